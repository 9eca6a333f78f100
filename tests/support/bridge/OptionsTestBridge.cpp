/*
 * Records what a view asks of its bridge and plays back the state a test has prepared. The option
 * setters leave a line of text and change nothing else. Marker loading takes its result from
 * setMarkerFileContent, not from disk, and puts it in the single marker manager that the Logic and
 * Cubase getters share, so a list set through one is seen through the other.
 */
#include "OptionsTestBridge.h"

OptionsTestBridge::OptionsTestBridge(DeviceGetter getter, QObject* parent)
    : TestBridge(std::move(getter), parent)
{
}

void OptionsTestBridge::connectToDAW()
{
    // Set ahead of the base's connect, so the DAW already counts as responding while that runs;
    // disconnectFromDAW undoes the two in reverse order.
    setDAWResponding(true);
    TestBridge::connectToDAW();
}

void OptionsTestBridge::disconnectFromDAW()
{
    TestBridge::disconnectFromDAW();
    setDAWResponding(false);
}

void OptionsTestBridge::setMarkerFileContent(bool readable, const QList<Marker>& markers)
{
    m_fileReadable = readable;
    m_fileMarkers = markers;
}

void OptionsTestBridge::setMTCTrafficDetected(bool detected)
{
    // Stored before the signal goes out, so a slot that asks isMTCTrafficDetected() gets the new
    // value. The signal is sent even when the value is unchanged.
    m_mtcTraffic = detected;
    emit mtcTrafficDetectedChanged(detected);
}

void OptionsTestBridge::setDiscardedMarkers(const QStringList& markers)
{
    m_discarded = markers;
    emit discardedMarkersChanged(markers);
}

void OptionsTestBridge::setDisplaySource(DisplayField field, DisplaySource source)
{
    note(QStringLiteral("displaySource %1 %2").arg(int(field)).arg(int(source)));
}
void OptionsTestBridge::setUseHighestHierarchyForCurrent(bool use)
{
    // The bool is written as a number: true gives "topCurrent 1", false "topCurrent 0".
    note(QStringLiteral("topCurrent %1").arg(use));
}
void OptionsTestBridge::setUseHighestHierarchyForNext(bool use)
{
    note(QStringLiteral("topNext %1").arg(use));
}
void OptionsTestBridge::setHandleCueLists(bool handle)
{
    note(QStringLiteral("handleCueLists %1").arg(handle));
}
void OptionsTestBridge::setKnobJumpsCueLists(bool jumps)
{
    note(QStringLiteral("knobJumpsCueLists %1").arg(jumps));
}
void OptionsTestBridge::setSendCueColor(bool send)
{
    note(QStringLiteral("sendCueColor %1").arg(send));
}
void OptionsTestBridge::setPrevCueListLanding(int landing)
{
    note(QStringLiteral("prevCueListLanding %1").arg(landing));
}
void OptionsTestBridge::setTopLevelHierarchyMode(int mode)
{
    note(QStringLiteral("topLevelHierarchyMode %1").arg(mode));
}
void OptionsTestBridge::setMarkerSortMode(MarkerSortMode mode)
{
    note(QStringLiteral("sortMode %1").arg(int(mode)));
}

IMarkerManager* OptionsTestBridge::logicMarkerManager() const
{
    return &m_markerManager;
}
void OptionsTestBridge::onMarkerListChanged()
{
    note(QStringLiteral("onMarkerListChanged"));
}
IMarkerManager* OptionsTestBridge::cubaseMarkerManager() const
{
    return &m_markerManager;
}

bool OptionsTestBridge::loadMarkerFile(const QString& filePath)
{
    note(QStringLiteral("loadMarkerFile %1").arg(filePath));
    // A failed load has already been noted, and it leaves the earlier markers and file path in
    // place.
    if (!m_fileReadable)
        return false;
    m_markerManager.setMarkers(m_fileMarkers);
    m_markerManager.setLastFilePath(filePath);
    return true;
}

void OptionsTestBridge::clearMarkers()
{
    note(QStringLiteral("clearMarkers"));
    // The last file path stays, so getLastFilePath() still names the loaded file after a clear.
    m_markerManager.setMarkers({});
}
