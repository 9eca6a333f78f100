/*
 * Converts a command's payload between bytes, lists of values and maps keyed by field name. Each
 * conversion fetches its section's fields from getPayloadFields and pairs them with values by
 * position, so the order of the fields is what holds the forms together. A map can be encoded
 * through mapToList and then encodePayload, and decoded values can be named by listToMap. Problems
 * are logged and show in the result; no error is returned.
 */
#include "device/protocol/CommandDefinition.h"

#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcCodec, "device.vprotocol.registry")

const QList<PayloadField> kNoFields;
} // namespace

const QList<PayloadField>& CommandDefinition::getPayloadFields(CommandMessageType type, bool request) const
{
    switch (type) {
    case CommandMessageType::Notification:
        return request ? notifyRequestParams : notifyResponseParams;
    case CommandMessageType::RequestWithAck:
        return request ? ackRequestParams : ackResponseParams;
    case CommandMessageType::RequestWithReply:
        return request ? replyRequestParams : replyResponseParams;
    }
    // Reached only by a value outside the enumerators, such as a cast integer. The result is a
    // reference, so the empty list must outlive the call.
    return kNoFields;
}

QByteArray CommandDefinition::encodePayload(
    const QList<QVariant>& values, CommandMessageType type, bool request) const
{
    const QList<PayloadField>& fields = getPayloadFields(type, request);
    QByteArray out;
    // The shorter list decides: with 3 fields and 2 values, two are written and the third is left
    // out without a warning.
    const qsizetype count = qMin(fields.size(), values.size());
    for (qsizetype i = 0; i < count; ++i)
        out.append(fields.at(i).encode(values.at(i)));
    return out;
}

QList<QVariant> CommandDefinition::decodePayload(
    const QByteArray& bytes, CommandMessageType type, bool request) const
{
    const QList<PayloadField>& fields = getPayloadFields(type, request);
    QList<QVariant> values;
    values.reserve(fields.size());
    qint32 position = 0;
    for (const PayloadField& field : fields) {
        // Once the bytes run out, an optional field is still passed to decode and gets its entry,
        // while a required one ends the list, which is then shorter than the field list.
        if (position >= bytes.size() && !field.optional) {
            qCWarning(lcCodec) << "Incomplete payload for command" << name;
            break;
        }
        values.append(field.decode(bytes, position));
    }
    return values;
}

QVariantMap CommandDefinition::listToMap(
    const QList<QVariant>& values, CommandMessageType type, bool request) const
{
    const QList<PayloadField>& fields = getPayloadFields(type, request);
    QVariantMap map;
    const qsizetype count = qMin(fields.size(), values.size());
    for (qsizetype i = 0; i < count; ++i)
        map.insert(fields.at(i).name, values.at(i));
    return map;
}

QList<QVariant> CommandDefinition::mapToList(
    const QVariantMap& map, CommandMessageType type, bool request) const
{
    const QList<PayloadField>& fields = getPayloadFields(type, request);
    QList<QVariant> values;
    values.reserve(fields.size());
    for (const PayloadField& field : fields) {
        const auto it = map.constFind(field.name);
        // Presence of the key decides, not its value: an invalid QVariant in the map is passed on
        // and does not bring in the default.
        if (it != map.cend()) {
            values.append(it.value());
        } else if (field.optional) {
            values.append(field.defaultValue);
        } else {
            qCWarning(lcCodec) << "Missing required field" << field.name << "for command" << name;
            // The invalid value keeps the field's place; without it, later values would move to
            // the wrong fields.
            values.append(QVariant());
        }
    }
    return values;
}

int CommandDefinition::requiredFieldCount(CommandMessageType type, bool request) const
{
    const QList<PayloadField>& fields = getPayloadFields(type, request);
    // For required, optional, required, optional the answer is 3: the third field can only be
    // reached past the second.
    for (qsizetype i = fields.size(); i > 0; --i) {
        if (!fields.at(i - 1).optional)
            return int(i);
    }
    return 0;
}
