/*
 * Turns stored values into a bool, a string or an integer, one reader for each. The readers share
 * one path: fetch the raw QVariant, return the caller's default silently when the key is absent,
 * accept the types and texts that fit, and send the rest through one warning to the default.
 * Nothing is written back, so a value that is refused stays in the store and warns again at the
 * next read.
 */
#include "app/shell/StoredSettings.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcStoredSettings, "app.controller")

namespace StoredSettings {

namespace {
void warnDefault(const QString& key, const QVariant& value)
{
    qCWarning(lcStoredSettings) << "Ignoring stored setting of the wrong type, using its default:" << key
                                << value;
}
} // namespace

bool readBool(const QSettings& settings, const QString& key, bool defaultValue)
{
    const QVariant value = settings.value(key);
    if (!value.isValid())
        return defaultValue;
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    // The ini format stores booleans as text.
    if (value.typeId() == QMetaType::QString) {
        // Trimmed and lowered, " TRUE " counts as true, while "yes" matches neither pair and ends
        // at the warning.
        const QString text = value.toString().trimmed().toLower();
        if (text == QLatin1String("true") || text == QLatin1String("1"))
            return true;
        if (text == QLatin1String("false") || text == QLatin1String("0"))
            return false;
    }
    if (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong) {
        const qlonglong number = value.toLongLong();
        // Numbers other than 0 and 1 are not taken as true: a stored 2 falls through to the
        // warning and the default.
        if (number == 0 || number == 1)
            return number == 1;
    }
    warnDefault(key, value);
    return defaultValue;
}

QString readString(const QSettings& settings, const QString& key, const QString& defaultValue)
{
    const QVariant value = settings.value(key);
    if (!value.isValid())
        return defaultValue;
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    warnDefault(key, value);
    return defaultValue;
}

int readInt(const QSettings& settings, const QString& key, int defaultValue, int minimum, int maximum)
{
    const QVariant value = settings.value(key);
    if (!value.isValid())
        return defaultValue;
    bool ok = false;
    const int number
        = value.typeId() == QMetaType::QString ? value.toString().trimmed().toInt(&ok) : value.toInt(&ok);
    // The type is checked besides ok because toInt() also converts other types: a stored double
    // 3.7 would pass as a number.
    const bool numeric = value.typeId() == QMetaType::QString || value.typeId() == QMetaType::Int
        || value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::UInt;
    // Both bounds are allowed values and nothing is clamped: with 1 to 10, a stored 10 is returned
    // and 11 gives the default.
    if (!numeric || !ok || number < minimum || number > maximum) {
        warnDefault(key, value);
        return defaultValue;
    }
    return number;
}

} // namespace StoredSettings
