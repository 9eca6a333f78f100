/*
 * Converts the settings record to and from the map the host stores. Both directions walk the field
 * list in visitFields(), one inserting values and the other looking them up by key. Reading is
 * tolerant field by field: a value that readBool() or readInt() refuses is logged and leaves its
 * field alone, while the remaining fields are still read.
 */
#include "update/firmware/UpdateSettings.h"

#include <QLoggingCategory>

#include <cmath>
#include <limits>
#include <type_traits>

Q_LOGGING_CATEGORY(lcUpdateSettings, "update.module")

namespace {

// Every field once, in stored order, so the map and the record cannot drift apart.
template <typename Settings, typename Visitor> void visitFields(Settings& s, Visitor&& visit)
{
    // The strings are the stored keys, so renaming one makes values saved under the old name go
    // unread. A new field has to be bool or int, the two types fromVariantMap() has readers for.
    visit("autoCheckForUpdates", s.autoCheckForUpdates);
    visit("autoDownloadUpdates", s.autoDownloadUpdates);
    visit("notifyOnUpdateAvailable", s.notifyOnUpdateAvailable);
    visit("updateCheckIntervalHours", s.updateCheckIntervalHours);
    visit("dfuFlashTimeoutSeconds", s.dfuFlashTimeoutSeconds);
    visit("verifyFlashAfterWrite", s.verifyFlashAfterWrite);
    visit("eraseBeforeFlash", s.eraseBeforeFlash);
    visit("flashRetryCount", s.flashRetryCount);
    visit("bootToDfuDelayMs", s.bootToDfuDelayMs);
    visit("autoStartFlashOnDfuEntry", s.autoStartFlashOnDfuEntry);
    visit("debugLogging", s.debugLogging);
    visit("updateHistoryCount", s.updateHistoryCount);
    visit("showDetailedProgress", s.showDetailedProgress);
    visit("firmwareAutoMode", s.firmwareAutoMode);
}

// Bool is not listed, so readInt() refuses a bool stored under an integer key although QVariant
// could convert it to 1.
bool isNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// A stored bool, or its text form ("true"/"false"), as some settings stores keep it.
bool readBool(const QVariant& value, bool& out)
{
    if (value.typeId() == QMetaType::Bool) {
        out = value.toBool();
        return true;
    }
    if (value.typeId() == QMetaType::QString) {
        // Case and outer blanks do not matter, so " TRUE " reads as true, while "1" or "yes" is
        // refused and leaves out unchanged.
        const QString text = value.toString().trimmed().toLower();
        if (text == QLatin1String("true") || text == QLatin1String("false")) {
            out = text == QLatin1String("true");
            return true;
        }
    }
    return false;
}

// A whole number within int, stored as a number or as its decimal text.
bool readInt(const QVariant& value, int& out)
{
    if (!isNumber(value) && value.typeId() != QMetaType::QString)
        return false;
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
        // Tested before the conversion, which could turn 2.5 into a whole number. 24.0 passes, NaN
        // fails because it is unequal to itself, and infinity fails the range test.
        const double number = value.toDouble();
        if (std::trunc(number) != number || number < std::numeric_limits<int>::min()
            || number > std::numeric_limits<int>::max())
            return false;
    }
    bool ok = false;
    // Read in 64 bits so that the range can be tested: the text 3000000000 converts, but exceeds
    // 2147483647 and is refused instead of wrapping.
    const qlonglong number = value.toLongLong(&ok);
    if (!ok || number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        return false;
    out = int(number);
    return true;
}

} // namespace

QVariantMap UpdateSettings::toVariantMap() const
{
    QVariantMap map;
    visitFields(*this, [&map](const char* key, const auto& field) {
        map.insert(QLatin1String(key), QVariant::fromValue(field));
    });
    return map;
}

void UpdateSettings::fromVariantMap(const QVariantMap& map)
{
    visitFields(*this, [&map](const char* key, auto& field) {
        const auto it = map.constFind(QLatin1String(key));
        // Leaves the lambda for this key; the visit goes on with the next field.
        if (it == map.constEnd())
            return;
        bool accepted = false;
        // Decided at compile time because the lambda is instantiated for bool& and int&, and the
        // call to the other type's reader would not compile.
        if constexpr (std::is_same_v<std::decay_t<decltype(field)>, bool>)
            accepted = readBool(*it, field);
        else
            accepted = readInt(*it, field);
        if (!accepted)
            qCWarning(lcUpdateSettings) << "Update setting" << key << "has the wrong type, keeping" << field;
    });
}
