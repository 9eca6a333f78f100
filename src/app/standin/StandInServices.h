#pragma once

#include <QHash>
#include <QObject>
#include <QStringList>

class QQmlEngine;
class StandInObject;

// The stand-in services of one QML engine, registered as the singletons of the
// module "TalvixLink" 1.0 under the names the views use. Each engine gets its own
// set, created on first use, so every Quick Test file starts from the defaults.
class StandInServices : public QObject
{
    Q_OBJECT

public:
    // Registers the singletons once per process; the names in `omitted` stay absent,
    // as optional modules are when they did not come up.
    static void registerSingletons(const QStringList& omitted = {});
    static QStringList singletonNames();

    // The set of this engine, created as the engine's child on first use.
    static StandInServices* of(QQmlEngine* engine);

    Q_INVOKABLE QObject* service(const QString& name) const;
    Q_INVOKABLE QObject* systemTray() const;
    // Back to the values of construction, call records cleared.
    Q_INVOKABLE void resetAll();

private:
    explicit StandInServices(QObject* parent);

    QHash<QString, StandInObject*> m_services;
    StandInObject* m_systemTray = nullptr;
};
