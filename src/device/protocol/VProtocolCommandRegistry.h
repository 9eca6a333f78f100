#pragma once

#include "device/protocol/DeviceCommandSet.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QStringList>

// The command tables built from the embedded protocol schema: one standard set
// every device speaks and one set per device type, laid over the standard one.
//
// Loaded once on the GUI thread before any device thread exists, read without a
// lock afterwards (from every device thread): it must not be loaded again while
// engines run.
class VProtocolCommandRegistry : public QObject
{
    Q_OBJECT
public:
    // The resource the application loads at start-up.
    static constexpr const char* kEmbeddedSchemaPath
        = ":/TalvixLink/TalvixLinkContent/assets/vprotocol_v3.json";
    static constexpr const char* kStandardDeviceType = "standard";

    // The process-wide registry, created on the first call.
    static VProtocolCommandRegistry* instance();

    // A registry of its own (tests, tools); the program uses instance().
    explicit VProtocolCommandRegistry(QObject* parent = nullptr);

    bool loadSchema(const QString& path);
    bool loadSchemaFromData(const QByteArray& data);

    bool isLoaded() const { return m_loaded; }
    QString version() const { return m_version; }

    const DeviceCommandSet* getDeviceCommandSet(const QString& deviceType) const;
    // The standard commands overlaid by the device type's own, built anew on each call.
    DeviceCommandSet getMergedCommandSet(const QString& deviceType) const;
    QStringList availableDeviceTypes() const;

signals:
    void schemaLoaded();
    void schemaError(const QString& error);

private:
    bool parseProtocolDefinition(const QJsonObject& definition);
    CommandDefinition parseCommand(const QString& name, const QJsonObject& command) const;
    QList<PayloadField> parseParams(const QJsonArray& params) const;
    PayloadField parseField(const QJsonObject& field) const;

    bool m_loaded = false;
    QString m_version;
    QMap<QString, DeviceCommandSet> m_deviceSets; // sorted by device type
};
