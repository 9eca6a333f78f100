/*
 * Turns the JSON list of known devices into DeviceProfile values. A caller asks profilesPath for
 * the file and hands it to loadProfiles, which passes a size limit to the reader; parseProfiles
 * then checks that the text is an array and fromJson converts each element. A file that cannot be
 * read or is no array ends in a warning and an empty list, so callers go on without profiles and
 * need no error path.
 */
#include "midi/DeviceProfile.h"

#include "files/BoundedRead.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcProfiles, "midi.deviceinfo")

namespace {

// A key that is absent or of another type reads as 0 or an empty string, and MidiDeviceInfo takes
// product id 0 as no port.
UsbPortProfile portFromJson(const QJsonObject& object)
{
    UsbPortProfile port;
    port.productId = object.value(QLatin1String("productId")).toInt();
    port.name = object.value(QLatin1String("name")).toString();
    port.description = object.value(QLatin1String("description")).toString();
    return port;
}

} // namespace

// Absent keys give 0, false or empty text rather than an error. The nested midiInterfaces object
// is read after the flat keys so that it can override them.
DeviceProfile DeviceProfile::fromJson(const QJsonObject& object)
{
    DeviceProfile profile;
    profile.name = object.value(QLatin1String("name")).toString();
    profile.manufacturer = object.value(QLatin1String("manufacturer")).toString();
    profile.model = object.value(QLatin1String("model")).toString();
    profile.vendorId = object.value(QLatin1String("vendorId")).toInt();
    profile.defaultInput = object.value(QLatin1String("defaultInput")).toInt();
    profile.defaultOutput = object.value(QLatin1String("defaultOutput")).toInt();
    profile.autoConnect = object.value(QLatin1String("autoConnect")).toBool();
    if (object.contains(QLatin1String("midiInterfaces"))) {
        const QJsonObject interfaces = object.value(QLatin1String("midiInterfaces")).toObject();
        if (interfaces.contains(QLatin1String("input"))) {
            const QJsonObject input = interfaces.value(QLatin1String("input")).toObject();
            profile.inputRequired = input.value(QLatin1String("required")).toBool();
            // The nested index wins when it is present: defaultInput 0 with portIndex 2 ends as 2,
            // while without portIndex the flat value stays.
            if (input.contains(QLatin1String("portIndex")))
                profile.defaultInput = input.value(QLatin1String("portIndex")).toInt();
        }
        if (interfaces.contains(QLatin1String("output"))) {
            const QJsonObject output = interfaces.value(QLatin1String("output")).toObject();
            profile.outputRequired = output.value(QLatin1String("required")).toBool();
            if (output.contains(QLatin1String("portIndex")))
                profile.defaultOutput = output.value(QLatin1String("portIndex")).toInt();
        }
    }
    if (object.contains(QLatin1String("usbPorts"))) {
        const QJsonObject ports = object.value(QLatin1String("usbPorts")).toObject();
        if (ports.contains(QLatin1String("portA")))
            profile.portA = portFromJson(ports.value(QLatin1String("portA")).toObject());
        if (ports.contains(QLatin1String("portB")))
            profile.portB = portFromJson(ports.value(QLatin1String("portB")).toObject());
    }
    return profile;
}

QList<DeviceProfile> DeviceProfile::parseProfiles(const QByteArray& json, const QString& origin)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // QJsonDocument::fromJson returns a null document on a syntax error, so this one test catches
    // broken text and a well-formed object alike; only the first has an error string to log.
    if (!document.isArray()) {
        qCWarning(lcProfiles) << "Device profiles are not a JSON array:" << origin
                              << (error.error != QJsonParseError::NoError ? error.errorString() : QString());
        return {};
    }
    QList<DeviceProfile> profiles;
    const QJsonArray array = document.array();
    for (const QJsonValue& element : array)
        profiles << fromJson(element.toObject());
    return profiles;
}

QString DeviceProfile::profilesPath()
{
    if (QFile::exists(RESOURCE_PATH))
        return RESOURCE_PATH;
    // In a macOS bundle the executable sits in Contents/MacOS, so the relative part leads to
    // Contents/Resources.
    return QCoreApplication::applicationDirPath() + BUNDLE_RELATIVE_PATH;
}

QList<DeviceProfile> DeviceProfile::loadProfiles(const QString& path)
{
    // A list of a few units' names and ports: some KiB.
    constexpr qint64 kMaxFileBytes = 1024 * 1024;
    const BoundedRead::FileRead read = BoundedRead::readFile(path, kMaxFileBytes);
    if (read.status == BoundedRead::FileRead::Status::NotOpened) {
        qCWarning(lcProfiles) << "Could not open profiles file:" << path;
        return {};
    }
    if (!read.ok()) {
        qCWarning(lcProfiles).noquote() << "Could not read profiles file:" << read.error;
        return {};
    }
    // The path goes along only to name the origin in the warning.
    const QList<DeviceProfile> profiles = parseProfiles(read.bytes, path);
    qCDebug(lcProfiles) << "Loaded" << profiles.size() << "device profiles from" << path;
    return profiles;
}
