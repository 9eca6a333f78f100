#include "app/standin/StandInApplicationController.h"

#include <QQuickItem>

Q_LOGGING_CATEGORY(lcStandInController, "app.controller")

void StandInApplicationController::dismissCrashNotification()
{
    record(QStringLiteral("dismissCrashNotification"));
    if (!m_previousCrashDetected)
        return;
    m_previousCrashDetected = false;
    m_crashMessage.clear();
    emit crashDetectedChanged();
}

void StandInApplicationController::setFiltersChildMouseEvents(QObject* item, bool filter)
{
    record(QStringLiteral("setFiltersChildMouseEvents"), { QVariant::fromValue(item), filter });
    if (!item)
        return;
    if (auto* quickItem = qobject_cast<QQuickItem*>(item)) {
        quickItem->setFiltersChildMouseEvents(filter);
        return;
    }
    qCWarning(lcStandInController) << "Failed to set filtersChildMouseEvents: item is not a QQuickItem:"
                                   << item;
}

bool StandInApplicationController::startScriptUpdate(const QString& type)
{
    record(QStringLiteral("startScriptUpdate"), { type });
    return false;
}
