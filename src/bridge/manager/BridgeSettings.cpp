/*
 * Turns the settings record into a map and back through one visitor that pairs each key with its
 * field. Saving, loading and comparing all walk that list, and a value of another type is
 * converted on the way in.
 */
#include "bridge/manager/BridgeSettings.h"

#include <QLoggingCategory>
#include <QMetaType>

Q_LOGGING_CATEGORY(lcBridgeSettings, "bridge.module")

namespace {

// One table of the fields, so the map form, the reader and equality cannot drift apart.
template <typename Visitor>
void visitFields(BridgeSettings& s, Visitor&& visit)
{
    // Each key is the stored name: a renamed key no longer finds the saved value, and a field left
    // out here is neither stored, loaded nor compared.
    visit("syncEnabled", s.syncEnabled);
    visit("kalderToDAWEnabled", s.kalderToDAWEnabled);
    visit("dawToKalderEnabled", s.dawToKalderEnabled);
    visit("autoConnectToDAW", s.autoConnectToDAW);
    visit("throttleIntervalMs", s.throttleIntervalMs);
    visit("bridgeSelectedDeviceId", s.bridgeSelectedDeviceId);
    visit("qlabCurrentFieldSource", s.qlabCurrentFieldSource);
    visit("qlabSelectedFieldSource", s.qlabSelectedFieldSource);
    visit("qlabDurationFieldSource", s.qlabDurationFieldSource);
    visit("qlabUseTopLevelForCurrent", s.qlabUseTopLevelForCurrent);
    visit("qlabUseTopLevelForNext", s.qlabUseTopLevelForNext);
    visit("qlabIncludeGroups", s.qlabIncludeGroups);
    visit("qlabWorkspaceName", s.qlabWorkspaceName);
    visit("protoolsMarkerSortMode", s.protoolsMarkerSortMode);
    visit("protoolsMMCPortName", s.protoolsMMCPortName);
    visit("protoolsMTCPortName", s.protoolsMTCPortName);
    visit("protoolsEnablePTSL", s.protoolsEnablePTSL);
    visit("protoolsPTSLHost", s.protoolsPTSLHost);
    visit("protoolsPTSLPort", s.protoolsPTSLPort);
    visit("logicMMCPortName", s.logicMMCPortName);
    visit("logicMMCInputPortName", s.logicMMCInputPortName);
    visit("logicMTCPortName", s.logicMTCPortName);
    visit("logicUseAppleScript", s.logicUseAppleScript);
    visit("cubaseMMCPortName", s.cubaseMMCPortName);
    visit("cubaseMMCInputPortName", s.cubaseMMCInputPortName);
    visit("cubaseMTCPortName", s.cubaseMTCPortName);
    visit("cubaseLastFilePath", s.cubaseLastFilePath);
    visit("cubaseIsMaster", s.cubaseIsMaster);
}

// Writes out on every path, so a bad value never leaves the earlier one standing. For an int field
// the text "250" gives 250 and true, while "abc" gives 0 and false.
template <typename T>
bool convert(const QVariant& value, T& out)
{
    const QMetaType target = QMetaType::fromType<T>();
    if (value.metaType() == target) {
        out = value.value<T>();
        return true;
    }
    // This judges the two types only; the content can still fail to convert below.
    if (!value.canConvert(target)) {
        out = T();
        return false;
    }
    // convert() changes the variant in place and the map's value is const, hence the copy.
    QVariant copy = value;
    const bool ok = copy.convert(target);
    out = ok ? copy.value<T>() : T();
    return ok;
}

} // namespace

bool BridgeSettings::operator==(const BridgeSettings& other) const
{
    // Builds two maps per call, and covers exactly the fields listed in visitFields().
    return toVariantMap() == other.toVariantMap();
}

QVariantMap BridgeSettings::toVariantMap() const
{
    QVariantMap map;
    // The cast lets the one visitor serve a const method; the lambda takes each field by const
    // reference and changes none.
    visitFields(const_cast<BridgeSettings&>(*this),
        [&map](const char* key, const auto& field) { map.insert(QLatin1String(key), field); });
    return map;
}

void BridgeSettings::loadFromVariantMap(const QVariantMap& map)
{
    visitFields(*this, [&map](const char* key, auto& field) {
        const auto it = map.constFind(QLatin1String(key));
        // The return leaves only the lambda, so the visit goes on with the next field.
        if (it == map.constEnd())
            return;
        if (!convert(it.value(), field))
            qCWarning(lcBridgeSettings) << "Stored bridge setting has the wrong type, using empty value:" << key;
    });
}
