/*
 * Stores settings through default-constructed QSettings objects; the sync after a save lets a
 * write error reach the returned status.
 */
#include "support/firmware/TestUpdateHost.h"

#include <QSettings>

bool TestUpdateHost::saveSetting(const QString& key, const QVariant& value)
{
    ++saveCount;
    QSettings settings;
    settings.setValue(key, value);
    settings.sync();
    return settings.status() == QSettings::NoError;
}

QVariant TestUpdateHost::loadSetting(const QString& key, const QVariant& defaultValue) const
{
    return QSettings().value(key, defaultValue);
}
