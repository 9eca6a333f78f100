#pragma once

#include <QString>
#include <QVariantMap>

// The bridge layer's persisted record, stored as one map under "bridge/settings"
// whose keys are the field names. A plain value: the module owns the one
// long-lived instance and the manager works on it in place. GUI thread only.
struct BridgeSettings
{
    static inline const QString kSettingsKey = QStringLiteral("bridge/settings");
    static constexpr int kDefaultThrottleIntervalMs = 100;
    static constexpr int kDefaultPtslPort = 31416;

    bool syncEnabled = true;
    bool kalderToDAWEnabled = true;
    bool dawToKalderEnabled = true;
    bool autoConnectToDAW = true;
    int throttleIntervalMs = kDefaultThrottleIntervalMs;
    QString bridgeSelectedDeviceId;
    QString qlabCurrentFieldSource = QStringLiteral("running");
    QString qlabSelectedFieldSource = QStringLiteral("selected");
    QString qlabDurationFieldSource = QStringLiteral("longestRunning");
    bool qlabUseTopLevelForCurrent = false;
    bool qlabUseTopLevelForNext = false;
    bool qlabIncludeGroups = false;
    QString qlabWorkspaceName;
    QString protoolsMarkerSortMode = QStringLiteral("time");
    QString protoolsMMCPortName = QStringLiteral("Talvix Bridge ProTools MMC");
    QString protoolsMTCPortName = QStringLiteral("Talvix Bridge ProTools MTC");
    bool protoolsEnablePTSL = true;
    QString protoolsPTSLHost = QStringLiteral("127.0.0.1");
    int protoolsPTSLPort = kDefaultPtslPort;
    QString logicMMCPortName = QStringLiteral("Talvix Bridge Logic MMC");
    QString logicMMCInputPortName = QStringLiteral("Talvix Bridge Logic MMC In");
    QString logicMTCPortName = QStringLiteral("Talvix Bridge Logic MTC");
    bool logicUseAppleScript = false;
    QString cubaseMMCPortName = QStringLiteral("Talvix Bridge Cubase MMC");
    QString cubaseMMCInputPortName = QStringLiteral("Talvix Bridge Cubase MMC In");
    QString cubaseMTCPortName = QStringLiteral("Talvix Bridge Cubase MTC");
    QString cubaseLastFilePath;
    bool cubaseIsMaster = true;

    bool operator==(const BridgeSettings& other) const;
    bool operator!=(const BridgeSettings& other) const { return !(*this == other); }

    // All 28 fields under their names.
    QVariantMap toVariantMap() const;
    // Takes every field the map holds, converted to the field's type; a field the
    // map lacks keeps its value. A value that does not convert gives false, 0 or
    // an empty text, with a warning naming the key.
    void loadFromVariantMap(const QVariantMap& map);
};
