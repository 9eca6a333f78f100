/*
 * Turns a JSON protocol schema into lookup tables of commands, one set per device type. Loading
 * from a path reads the file under a size cap and passes the bytes on to the parser, which
 * descends from definition to command to parameter list to single field. The finished sets land in
 * m_deviceSets, the one store that the query methods read, so a load has to come before any useful
 * query. A merged set is a copy of the standard set with the device type's own entries written
 * over it.
 */
#include "device/protocol/VProtocolCommandRegistry.h"

#include "files/BoundedRead.h"

#include <QFile>
#include <QJsonDocument>
#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcCommandRegistry, "device.vprotocol.registry")

constexpr quint32 kByteMask = 0xFF;
constexpr qsizetype kRangeElements = 2;

const QString kCritical = QStringLiteral("critical");
const QString kStringType = QStringLiteral("string");
const QString kNotify = QStringLiteral("notify");
const QString kRequestAck = QStringLiteral("request_ack");
const QString kRequestReply = QStringLiteral("request_reply");
const QString kRequestParams = QStringLiteral("request_params");
const QString kResponseParams = QStringLiteral("response_params");

// Keeps the low eight bits of a JSON number, so 258 becomes 2. A missing or non-numeric value
// reads as 0, the default of toInteger().
quint8 lowByte(const QJsonValue& value)
{
    return quint8(quint32(value.toInteger()) & kByteMask);
}

} // namespace

// The local static is initialised exactly once even if several threads make the first call
// together. It gets no parent, so no QObject tree deletes it.
VProtocolCommandRegistry* VProtocolCommandRegistry::instance()
{
    // Created on first use and kept for the life of the process.
    static auto* registry = new VProtocolCommandRegistry();
    return registry;
}

VProtocolCommandRegistry::VProtocolCommandRegistry(QObject* parent)
    : QObject(parent)
{
}

bool VProtocolCommandRegistry::loadSchema(const QString& path)
{
    // The schema of every command is some tens of KiB.
    constexpr qint64 kMaxSchemaBytes = 4 * 1024 * 1024;
    // The reader tells a file that could not be opened from its other failures, which is why two
    // checks follow with different messages.
    const BoundedRead::FileRead read = BoundedRead::readFile(path, kMaxSchemaBytes);
    if (read.status == BoundedRead::FileRead::Status::NotOpened) {
        qCWarning(lcCommandRegistry) << "Failed to open schema file:" << path;
        emit schemaError(QStringLiteral("Failed to open schema file: ") + path);
        return false;
    }
    if (!read.ok()) {
        qCWarning(lcCommandRegistry).noquote() << "Failed to read schema file:" << read.error;
        emit schemaError(QStringLiteral("Failed to read schema file: ") + read.error);
        return false;
    }
    return loadSchemaFromData(read.bytes);
}

// Works on bytes, so a schema can also be loaded without a file. The checks on syntax, root type
// and definition list all return before m_deviceSets is touched, so input rejected by them leaves
// the earlier tables in place.
bool VProtocolCommandRegistry::loadSchemaFromData(const QByteArray& data)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        qCWarning(lcCommandRegistry) << "JSON parse error:" << parseError.errorString();
        emit schemaError(QStringLiteral("JSON parse error: ") + parseError.errorString());
        return false;
    }
    if (!document.isObject()) {
        emit schemaError(QStringLiteral("Schema root must be an object"));
        return false;
    }
    // toArray() yields an empty array for a missing key and for a value of another type, so the
    // single check below covers both cases as well as an empty list.
    const QJsonArray definitions = document.object().value(QStringLiteral("protocol_definitions")).toArray();
    if (definitions.isEmpty()) {
        emit schemaError(QStringLiteral("No protocol_definitions found in schema"));
        return false;
    }

    // Starts from an empty map so that device types absent from the new schema do not linger.
    m_deviceSets.clear();
    for (const QJsonValue& definition : definitions) {
        if (!parseProtocolDefinition(definition.toObject()))
            return false;
    }

    // The flag is raised before the signal, so a directly connected slot already finds isLoaded()
    // true and the map filled.
    m_loaded = true;
    qCInfo(lcCommandRegistry) << "Loaded VProtocol schema with" << m_deviceSets.size() << "device types";
    emit schemaLoaded();
    return true;
}

// Fills a local set and stores it as the last step, so a definition without a device name adds
// nothing to the map. A second definition of the same device type replaces the first.
bool VProtocolCommandRegistry::parseProtocolDefinition(const QJsonObject& definition)
{
    DeviceCommandSet set;
    set.version = definition.value(QStringLiteral("version")).toString();
    set.deviceType = definition.value(QStringLiteral("device")).toString();
    set.deviceId = lowByte(definition.value(QStringLiteral("device_id")));
    set.features = definition.value(QStringLiteral("features")).toObject();
    set.name = set.deviceType;

    if (set.deviceType.isEmpty()) {
        qCWarning(lcCommandRegistry) << "Device type missing in protocol definition";
        return false;
    }
    // The registry's version() is that of the standard definition; the other definitions keep
    // theirs in their own set.
    if (set.deviceType == QLatin1String(kStandardDeviceType))
        m_version = set.version;

    const QJsonObject commands = definition.value(QStringLiteral("commands")).toObject();
    for (auto it = commands.constBegin(); it != commands.constEnd(); ++it) {
        const CommandDefinition command = parseCommand(it.key(), it.value().toObject());
        // Two indexes over one command: id to definition for incoming bytes, name to id for
        // lookups by name. The id has already been cut to eight bits, so ids in the schema must
        // differ within that range.
        set.commands.insert(command.id, command);
        set.commandIds.insert(command.name, command.id);
    }

    qCDebug(lcCommandRegistry) << "Loaded device type" << set.deviceType << "with" << set.commands.size()
                        << "commands";
    m_deviceSets.insert(set.deviceType, set);
    return true;
}

CommandDefinition VProtocolCommandRegistry::parseCommand(
    const QString& name, const QJsonObject& command) const
{
    CommandDefinition definition;
    definition.id = lowByte(command.value(QStringLiteral("id")));
    definition.name = name;
    definition.description = command.value(QStringLiteral("description")).toString();
    // Only the exact, case-sensitive text selects Critical; a missing or different value gives
    // Normal.
    definition.priority = command.value(QStringLiteral("priority")).toString() == kCritical
        ? CommandPriority::Critical
        : CommandPriority::Normal;

    // Handles one message kind: its flag and its two parameter lists. An absent key leaves all
    // three as they were created. A key holding an empty object still sets the flag, so a command
    // without parameters counts as supporting that kind.
    const auto parseSection = [&](const QString& key, bool& present, QList<PayloadField>& requestParams,
                                  QList<PayloadField>& responseParams) {
        if (!command.contains(key))
            return;
        present = true;
        const QJsonObject section = command.value(key).toObject();
        requestParams = parseParams(section.value(kRequestParams).toArray());
        responseParams = parseParams(section.value(kResponseParams).toArray());
    };
    parseSection(
        kNotify, definition.hasNotify, definition.notifyRequestParams, definition.notifyResponseParams);
    parseSection(
        kRequestAck, definition.hasRequestAck, definition.ackRequestParams, definition.ackResponseParams);
    parseSection(kRequestReply, definition.hasRequestReply, definition.replyRequestParams,
        definition.replyResponseParams);
    return definition;
}

// Keeps the order of the array: the field at index i comes from element i.
QList<PayloadField> VProtocolCommandRegistry::parseParams(const QJsonArray& params) const
{
    QList<PayloadField> fields;
    fields.reserve(params.size());
    for (const QJsonValue& param : params)
        fields.append(parseField(param.toObject()));
    return fields;
}

PayloadField VProtocolCommandRegistry::parseField(const QJsonObject& object) const
{
    PayloadField field;
    field.name = object.value(QStringLiteral("name")).toString();
    field.type = object.value(QStringLiteral("type")).toString();
    field.optional = object.value(QStringLiteral("optional")).toBool();
    field.ref = object.value(QStringLiteral("$ref")).toString();
    // A field described only by a reference has no type of its own and is treated as a string; the
    // reference text stays in field.ref. An explicit type takes precedence.
    if (field.type.isEmpty() && !field.ref.isEmpty())
        field.type = kStringType;

    // Presence is tested first here and below, so an absent key leaves the field's initial value
    // instead of overwriting it with null or 0.
    if (object.contains(QStringLiteral("default")))
        field.defaultValue = object.value(QStringLiteral("default")).toVariant();
    if (object.contains(QStringLiteral("range"))) {
        const QJsonValue range = object.value(QStringLiteral("range"));
        // Bounds are taken only from a two-element array: [0, 127] gives rangeMin 0 and rangeMax
        // 127. Any other shape leaves both untouched, and a bound that is not a whole number reads
        // as 0.
        if (range.isArray() && range.toArray().size() == kRangeElements) {
            field.rangeMin = range.toArray().at(0).toInt();
            field.rangeMax = range.toArray().at(1).toInt();
        }
    }
    if (object.contains(QStringLiteral("maxLength")))
        field.maxLength = object.value(QStringLiteral("maxLength")).toInt();
    if (object.contains(QStringLiteral("enum"))) {
        const QJsonArray values = object.value(QStringLiteral("enum")).toArray();
        for (const QJsonValue& value : values)
            field.enumValues.append(value.toString());
    }
    return field;
}

// Returns a pointer into m_deviceSets, or null for an unknown type. It stays valid only until the
// next load clears the map, so do not keep it across one.
const DeviceCommandSet* VProtocolCommandRegistry::getDeviceCommandSet(const QString& deviceType) const
{
    const auto it = m_deviceSets.constFind(deviceType);
    return it == m_deviceSets.cend() ? nullptr : &it.value();
}

DeviceCommandSet VProtocolCommandRegistry::getMergedCommandSet(const QString& deviceType) const
{
    DeviceCommandSet merged;
    if (const DeviceCommandSet* standard = getDeviceCommandSet(QLatin1String(kStandardDeviceType)))
        merged = *standard;

    // The standard set needs no overlay on itself.
    if (deviceType == QLatin1String(kStandardDeviceType))
        return merged;
    const DeviceCommandSet* device = getDeviceCommandSet(deviceType);
    // An unknown type gets the plain standard set, still carrying the standard set's own type, id
    // and name.
    if (!device)
        return merged;

    merged.deviceType = device->deviceType;
    merged.deviceId = device->deviceId;
    merged.name = device->name;
    merged.features = device->features;
    // Entries are written over the copy: an id or name found in both sets ends up with the device
    // type's entry, and those found only in the standard set remain.
    for (auto it = device->commands.cbegin(); it != device->commands.cend(); ++it)
        merged.commands.insert(it.key(), it.value());
    for (auto it = device->commandIds.cbegin(); it != device->commandIds.cend(); ++it)
        merged.commandIds.insert(it.key(), it.value());
    return merged;
}

// Sorted by name, since the keys come from a QMap; the standard type is listed too when the schema
// defines it.
QStringList VProtocolCommandRegistry::availableDeviceTypes() const
{
    return m_deviceSets.keys();
}
