#pragma once

#include <QtGlobal>

// The kind of a protocol command call, and the schema section that describes it.
enum class CommandMessageType : qint32 {
    Notification = 0, // "notify": sent without any answer
    RequestWithAck = 1, // "request_ack": a write the unit answers with an ACK
    RequestWithReply = 2, // "request_reply": a read the unit answers with data
};

// Critical commands leave on the engine's time-critical path.
enum class CommandPriority : qint32 {
    Normal = 0,
    Critical = 1,
};
