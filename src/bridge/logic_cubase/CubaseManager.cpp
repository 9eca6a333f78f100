/*
 * Supplies the shared marker store with Cubase's settings key and log category.
 */
#include "bridge/logic_cubase/CubaseManager.h"

#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcCubaseManager, "cubase.manager")
}

CubaseManager::CubaseManager(QObject* parent)
    : MarkerStore(QString::fromLatin1(kSettingsKey), lcCubaseManager, parent)
{
}
