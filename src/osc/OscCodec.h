#pragma once

#include "osc/OscMessage.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// OSC 1.0 packets of one message: plain functions, no state. Every tag of the
// OSC 1.0 core and of the common extensions (h d S c r m t T F N I) plus blobs.
namespace OscCodec {

// The encoded packet: padded address, type tag string, arguments big-endian.
QByteArray encode(const OscMessage& message);
// The same packet written into `packet`, reusing its memory when it is ours alone.
void encode(const OscMessage& message, QByteArray& packet);

// Parses one packet. Nothing is read past its end; a bundle, a truncated or
// misaligned packet, a missing comma, a string without its NUL, a blob past the
// end, an unknown tag or bytes after the last argument fail with a reason and
// leave the message without values. The message's list is reused.
bool decode(QByteArrayView packet, OscMessage& message, QString* error = nullptr);

} // namespace OscCodec
