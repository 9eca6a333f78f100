#pragma once

#include "bridge/ICubaseBridgeMarkers.h"
#include "bridge/ILogicBridgeMarkers.h"
#include "bridge/IMarkerManager.h"
#include "bridge/IProtoolsBridgeOptions.h"
#include "bridge/IQlabBridgeOptions.h"
#include "support/bridge/TestBridge.h"

#include <QStringList>

// A marker manager that holds its list in memory.
class TestMarkerManager : public IMarkerManager
{
public:
    QList<Marker> getMarkers() const override { return m_markers; }
    int getMarkerCount() const override { return int(m_markers.size()); }
    void setMarkers(const QList<Marker>& markers) override { m_markers = markers; }
    QString getLastFilePath() const override { return m_lastFilePath; }
    void setLastFilePath(const QString& path) { m_lastFilePath = path; }

private:
    QList<Marker> m_markers;
    QString m_lastFilePath;
};

// The test bridge with every DAW-specific operation the bridge views reach
// (QLab options, Pro Tools sort mode, MTC traffic and discarded markers, the
// Logic and Cubase marker managers). Each call is kept, in order, as a short
// text in optionCalls(); the base's own calls stay in calls().
class OptionsTestBridge : public TestBridge,
                          public IQlabBridgeOptions,
                          public IProtoolsBridgeOptions,
                          public ILogicBridgeMarkers,
                          public ICubaseBridgeMarkers
{
    Q_OBJECT
public:
    explicit OptionsTestBridge(DeviceGetter getter, QObject* parent = nullptr);

    QStringList optionCalls() const { return m_optionCalls; }
    void clearOptionCalls() { m_optionCalls.clear(); }
    TestMarkerManager& markerManager() { return m_markerManager; }
    // What loadMarkerFile finds in any file: these markers, or nothing readable.
    void setMarkerFileContent(bool readable, const QList<Marker>& markers = {});
    void setMTCTrafficDetected(bool detected);
    void setDiscardedMarkers(const QStringList& markers);

    // Its DAW answers as soon as it is connected.
    void connectToDAW() override;
    void disconnectFromDAW() override;

    void setDisplaySource(DisplayField field, DisplaySource source) override;
    void setUseHighestHierarchyForCurrent(bool use) override;
    void setUseHighestHierarchyForNext(bool use) override;
    void setHandleCueLists(bool handle) override;
    void setKnobJumpsCueLists(bool jumps) override;
    void setSendCueColor(bool send) override;
    void setPrevCueListLanding(int landing) override;
    void setTopLevelHierarchyMode(int mode) override;

    void setMarkerSortMode(MarkerSortMode mode) override;
    bool isMTCTrafficDetected() const override { return m_mtcTraffic; }
    QStringList discardedMarkers() const override { return m_discarded; }

    IMarkerManager* logicMarkerManager() const override;
    void onMarkerListChanged() override;
    IMarkerManager* cubaseMarkerManager() const override;
    bool loadMarkerFile(const QString& filePath) override;
    QString markerFileError() const override
    {
        return m_fileReadable ? QString() : QStringLiteral("unreadable");
    }
    void clearMarkers() override;

signals:
    void mtcTrafficDetectedChanged(bool detected);
    void discardedMarkersChanged(const QStringList& markers);

private:
    void note(const QString& call) { m_optionCalls.append(call); }

    QStringList m_optionCalls;
    mutable TestMarkerManager m_markerManager;
    bool m_fileReadable = true;
    QList<Marker> m_fileMarkers;
    bool m_mtcTraffic = false;
    QStringList m_discarded;
};
