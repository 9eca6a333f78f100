/*
 * Moves markers into the Logic bridge from the clipboard or a saved list, and into the Cubase
 * bridge from a marker file. The Logic paths check their input and the active bridge first and
 * return without a change signal when something is lacking. They then fill the marker manager,
 * tell the bridge and emit the signal last. Saved lists live in m_savedMarkerLists as maps built
 * by SavedMarkerLists and are written out after each change. The Cubase import differs in that it
 * emits signals even when the read failed.
 */
#include "bridge/ICubaseBridgeMarkers.h"
#include "bridge/ILogicBridgeMarkers.h"
#include "bridge/IMarkerManager.h"
#include "bridge/KalderDAWBridge.h"
#include "bridge/logic_cubase/ClipboardMarkerParser.h"
#include "bridge/manager/BridgeModule.h"
#include "bridge/manager/DAWBridgeController.h"
#include "bridge/manager/IBridgeModuleHost.h"
#include "bridge/manager/SavedMarkerLists.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcMarkerImports, "bridge.controller")

void DAWBridgeController::connectToDAW()
{
    // With no current bridge the request is dropped without a log line or signal.
    if (KalderDAWBridge* bridge = currentBridge())
        bridge->connectToDAW();
}

void DAWBridgeController::disconnectFromDAW()
{
    if (KalderDAWBridge* bridge = currentBridge())
        bridge->disconnectFromDAW();
}

void DAWBridgeController::importLogicClipboardMarkers(int nameCol, int posCol)
{
    // The null test comes first, so the parser is only asked about the clipboard when there is
    // one.
    if (!m_clipboardParser || !m_clipboardParser->clipboardValid()) {
        qCWarning(lcMarkerImports) << "Cannot import - clipboard not valid";
        return;
    }
    // The bridge is looked up before parsing, so no work is done when there is nowhere to put the
    // markers.
    ILogicBridgeMarkers* logic = logicMarkers();
    if (!logic) {
        qCWarning(lcMarkerImports) << "Cannot import - Logic bridge not active";
        return;
    }
    const QList<Marker> markers = m_clipboardParser->getParsedMarkersWithMapping(nameCol, posCol);
    if (markers.isEmpty()) {
        qCWarning(lcMarkerImports) << "No markers to import";
        // The pop-up has closed: without this the user learns nothing of why.
        QString reason = m_clipboardParser->noMarkerReason(nameCol, posCol);
        // The parser's reason becomes a sentence start: "no time column" would show as "No time
        // column". An empty reason gives the general text instead.
        reason = reason.isEmpty() ? QStringLiteral("The chosen columns give no marker")
                                  : reason.left(1).toUpper() + reason.mid(1);
        // The host may be null; the log line above is then the only trace.
        if (IBridgeModuleHost* host = BridgeModule::instance()->host())
            host->showNotification(
                QStringLiteral("No Markers Imported"), reason, IBridgeModuleHost::NOTIFY_WARNING);
        return;
    }
    IMarkerManager* manager = logic->logicMarkerManager();
    if (!manager)
        return;
    // The manager gets the list before the bridge is told, so a bridge that reads its manager in
    // onMarkerListChanged finds the new markers. loadMarkerList keeps the same order.
    manager->setMarkers(markers);
    logic->onMarkerListChanged();
    qCInfo(lcMarkerImports) << "Imported" << markers.size() << "markers from clipboard"
                            << "(nameCol=" << nameCol << "posCol=" << posCol << ")";
    emit logicImportedMarkersChanged();
}

void DAWBridgeController::clearLogicImportedMarkers()
{
    // Without a Logic bridge nothing changes, so no signal goes out either.
    ILogicBridgeMarkers* logic = logicMarkers();
    if (!logic)
        return;
    logic->clearMarkers();
    emit logicImportedMarkersChanged();
}

void DAWBridgeController::importCubaseMarkerFile(const QString& filePath)
{
    ICubaseBridgeMarkers* cubase = cubaseMarkers();
    if (!cubase) {
        qCWarning(lcMarkerImports) << "Cannot import Cubase markers - bridge not active";
        return;
    }
    // A file that could not be read is not the last file imported.
    const bool read = cubase->loadMarkerFile(filePath);
    if (read) {
        BridgeModule* module = BridgeModule::instance();
        // Only the path changes in this copy, so the other settings keep their values. The copy
        // must be set back on the module before saveSettings, or the new path would not be part of
        // what is saved.
        BridgeSettings settings = module->settings();
        settings.cubaseLastFilePath = filePath;
        module->setSettings(settings);
        module->saveSettings();
    } else {
        qCWarning(lcMarkerImports) << "Cubase marker file could not be read, keeping the markers held before";
        // The file dialog has closed: without this the user learns nothing of why.
        if (IBridgeModuleHost* host = BridgeModule::instance()->host())
            host->showNotification(QStringLiteral("Marker File Not Read"), cubase->markerFileError(),
                IBridgeModuleHost::NOTIFY_WARNING);
    }
    // Both signals also follow a failed read. The loaded state is asked for afresh instead of
    // being taken from the read result, because markers from an earlier file may still be held.
    // The path signal goes out on success alone.
    emit cubaseMarkersChanged();
    emit cubaseFileLoadedChanged(cubaseFileLoaded());
    if (read)
        emit cubaseFilePathChanged(filePath);
}

void DAWBridgeController::clearCubaseMarkers()
{
    ICubaseBridgeMarkers* cubase = cubaseMarkers();
    if (!cubase)
        return;
    cubase->clearMarkers();
    emit cubaseMarkersChanged();
    // The state is known after clearing, so false is passed directly. The remembered
    // cubaseLastFilePath is not touched here.
    emit cubaseFileLoadedChanged(false);
}

// Names need not be unique: a second list with the same name becomes a separate entry, since
// loading and deleting go by index. An empty name is ignored silently.
void DAWBridgeController::saveMarkerList(const QString& name)
{
    if (name.isEmpty())
        return;
    // With nine lists held a tenth is still accepted; with ten held the next is refused.
    if (m_savedMarkerLists.size() >= SavedMarkerLists::kMaxLists) {
        qCWarning(lcMarkerImports) << "Cannot save marker list - limit reached (10)";
        return;
    }
    ILogicBridgeMarkers* logic = logicMarkers();
    if (!logic) {
        qCWarning(lcMarkerImports) << "Cannot save - Logic bridge not active";
        return;
    }
    IMarkerManager* manager = logic->logicMarkerManager();
    if (!manager)
        return;
    const QList<Marker> markers = manager->getMarkers();
    if (markers.isEmpty()) {
        qCWarning(lcMarkerImports) << "Cannot save empty marker list";
        return;
    }
    // The new list is added to a copy, so a refusal for size leaves the held lists as they were.
    QVariantList lists = m_savedMarkerLists;
    lists.append(SavedMarkerLists::makeList(name, markers));
    // The bound covers all lists together, including the new one. A total of exactly
    // kMaxStoredBytes still passes.
    if (SavedMarkerLists::storedBytes(lists) > SavedMarkerLists::kMaxStoredBytes) {
        qCWarning(lcMarkerImports).nospace()
            << "Cannot save marker list - too large for the settings (saved lists hold "
            << SavedMarkerLists::kMaxStoredBytes / 1024 << " KiB at most)";
        return;
    }
    m_savedMarkerLists = lists;
    saveMarkerLists();
    qCInfo(lcMarkerImports) << "Saved marker list:" << name << "with" << markers.size() << "markers";
    emit savedMarkerListsChanged();
}

// The index is the position in m_savedMarkerLists, from 0. Every refusal leaves the manager's
// markers untouched.
void DAWBridgeController::loadMarkerList(int index)
{
    if (index < 0 || index >= m_savedMarkerLists.size()) {
        qCWarning(lcMarkerImports) << "Invalid marker list index:" << index;
        return;
    }
    ILogicBridgeMarkers* logic = logicMarkers();
    if (!logic) {
        qCWarning(lcMarkerImports) << "Cannot load - Logic bridge not active";
        return;
    }
    IMarkerManager* manager = logic->logicMarkerManager();
    if (!manager)
        return;
    // An entry that is not a map converts to an empty map, so it ends at the empty-list warning
    // below.
    const QVariantMap entry = m_savedMarkerLists.at(index).toMap();
    const QVariantList stored = entry.value(SavedMarkerLists::kMarkersKey).toList();
    const QString name = entry.value(SavedMarkerLists::kNameKey).toString();
    if (stored.isEmpty()) {
        qCWarning(lcMarkerImports) << "Marker list" << name << "is empty";
        return;
    }
    // The whole list is rebuilt before the manager is called, so it never receives part of a list.
    QList<Marker> markers;
    for (const QVariant& item : stored)
        markers.append(SavedMarkerLists::fromStoredMarker(item.toMap()));
    manager->setMarkers(markers);
    logic->onMarkerListChanged();
    qCInfo(lcMarkerImports) << "Loaded marker list:" << name << "with" << markers.size() << "markers";
    emit logicImportedMarkersChanged();
}

void DAWBridgeController::deleteMarkerList(int index)
{
    if (index < 0 || index >= m_savedMarkerLists.size()) {
        qCWarning(lcMarkerImports) << "Invalid marker list index:" << index;
        return;
    }
    // The name is read before the removal because the log line below still needs it.
    const QString name = m_savedMarkerLists.at(index).toMap().value(SavedMarkerLists::kNameKey).toString();
    // Later lists move down by one: after index 2 is deleted, the former index 3 answers to 2.
    // Indexes held from before the signal are therefore out of date.
    m_savedMarkerLists.removeAt(index);
    saveMarkerLists();
    qCInfo(lcMarkerImports) << "Deleted marker list:" << name;
    emit savedMarkerListsChanged();
}
