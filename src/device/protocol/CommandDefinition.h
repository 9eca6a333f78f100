#pragma once

#include "device/protocol/CommandMessageType.h"
#include "device/protocol/PayloadField.h"

#include <QList>
#include <QString>
#include <QVariantMap>

// One command of the protocol schema: its id, name, priority, the sections it
// supports and the fields of each section's request and response.
struct CommandDefinition
{
    quint8 id = 0;
    QString name;
    QString description;
    CommandPriority priority = CommandPriority::Normal;
    bool hasNotify = false;
    bool hasRequestAck = false;
    bool hasRequestReply = false;
    QList<PayloadField> notifyRequestParams;
    QList<PayloadField> notifyResponseParams;
    QList<PayloadField> ackRequestParams;
    QList<PayloadField> ackResponseParams;
    QList<PayloadField> replyRequestParams;
    QList<PayloadField> replyResponseParams;

    // The request (true) or response (false) fields of a message type's section;
    // empty for a type outside the three kinds.
    const QList<PayloadField>& getPayloadFields(CommandMessageType type, bool request) const;

    // Binary (7-bit) codec over those fields.
    QByteArray encodePayload(const QList<QVariant>& values, CommandMessageType type, bool request) const;
    QList<QVariant> decodePayload(const QByteArray& bytes, CommandMessageType type, bool request) const;

    // Values paired with field names, in field order; surplus values are dropped.
    QVariantMap listToMap(const QList<QVariant>& values, CommandMessageType type, bool request) const;
    // One value per field: the map's, else an optional field's default, else invalid.
    QList<QVariant> mapToList(const QVariantMap& map, CommandMessageType type, bool request) const;

    // How many leading fields a payload of this section must carry at least:
    // everything up to the last field that is not optional.
    int requiredFieldCount(CommandMessageType type, bool request) const;
};
