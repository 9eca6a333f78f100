#pragma once

#include <QSettings>
#include <QString>

// Reads of the application's own settings that do not trust what is stored: a
// value of the wrong type reads as the default, with a warning.
namespace StoredSettings {

bool readBool(const QSettings& settings, const QString& key, bool defaultValue);
QString readString(const QSettings& settings, const QString& key, const QString& defaultValue);
// An integer in [minimum, maximum]; anything else reads as the default.
int readInt(const QSettings& settings, const QString& key, int defaultValue, int minimum, int maximum);

} // namespace StoredSettings
