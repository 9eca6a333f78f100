/*
 * Sets up the MarkerStore base with its own settings key and logging category.
 */
#include "bridge/logic_cubase/LogicManager.h"

#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcLogicManager, "logic.manager")
}

LogicManager::LogicManager(QObject* parent)
    : MarkerStore(QString::fromLatin1(kSettingsKey), lcLogicManager, parent)
{
}
