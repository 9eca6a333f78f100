/*
 * Keeps the per-DAW options the views edit, stores them, and passes them to whichever bridge is
 * active. A setter updates the field, the store and the bridge and then signals the views, while
 * the getters for live state ask the bridge each time. Whenever the DAW type, the selected unit or
 * its device changes, onBridgeChanged() drops the old links, makes new ones, announces the state
 * again and pushes the stored options. Saved options have to be loaded before the first binding,
 * because that binding already sends them out.
 */
#include "bridge/manager/DAWBridgeController.h"

#include "bridge/ICubaseBridgeMarkers.h"
#include "bridge/ILogicBridgeMarkers.h"
#include "bridge/IMarkerManager.h"
#include "bridge/IProtoolsBridgeOptions.h"
#include "bridge/IQlabBridgeOptions.h"
#include "bridge/KalderDAWBridge.h"
#include "bridge/logic_cubase/ClipboardMarkerParser.h"
#include "bridge/manager/BridgeModule.h"
#include "bridge/manager/BridgeOptionCodes.h"
#include "bridge/manager/BridgeSettings.h"
#include "bridge/manager/SavedMarkerLists.h"
#include "device/kalder/KalderDevice.h"
#include "device/thread/DeviceThreadController.h"
#include "settings/SettingsWriteCheck.h"

#include <QLoggingCategory>
#include <QMetaMethod>
#include <QSettings>

Q_LOGGING_CATEGORY(lcBridgeController, "bridge.controller")

namespace {
// These texts are the stored names: change one and the saved choice is no longer found, so the
// default applies. They are separate from the single map that BridgeSettings describes.
const QString kQlabCurrentFieldSource = QStringLiteral("daw/qlab/currentFieldSource");
const QString kQlabSelectedFieldSource = QStringLiteral("daw/qlab/selectedFieldSource");
const QString kQlabDurationFieldSource = QStringLiteral("daw/qlab/durationFieldSource");
const QString kQlabUseTopLevelForCurrent = QStringLiteral("daw/qlab/useTopLevelForCurrent");
const QString kQlabUseTopLevelForNext = QStringLiteral("daw/qlab/useTopLevelForNext");
const QString kQlabIsMaster = QStringLiteral("daw/qlab/isMaster");
const QString kQlabHandleCueLists = QStringLiteral("daw/qlab/handleCueLists");
const QString kQlabKnobJumpsCueLists = QStringLiteral("daw/qlab/knobJumpsCueLists");
const QString kQlabPrevCueListLanding = QStringLiteral("daw/qlab/prevCueListLanding");
const QString kQlabTopLevelHierarchyMode = QStringLiteral("daw/qlab/topLevelHierarchyMode");
const QString kQlabSendCueColor = QStringLiteral("daw/qlab/sendCueColor");
const QString kProtoolsIsMaster = QStringLiteral("daw/protools/isMaster");
const QString kProtoolsMarkerSortMode = QStringLiteral("daw/protools/markerSortMode");
const QString kLogicIsMaster = QStringLiteral("daw/logic/isMaster");
const QString kCubaseIsMaster = QStringLiteral("daw/cubase/isMaster");

const char* boolText(bool value)
{
    return value ? "true" : "false";
}

// Connects a signal the object may declare under this signature; false when it has none.
bool connectNamedSignal(QObject* sender, const char* signature, QObject* receiver, const char* method)
{
    // Uses the sender's runtime meta-object, so the caller needs no header that declares the
    // signal. Both signatures are normalised first, because the lookup compares exact text and a
    // stray space would miss.
    const QMetaObject* meta = sender->metaObject();
    const int signalIndex = meta->indexOfSignal(QMetaObject::normalizedSignature(signature).constData());
    if (signalIndex < 0)
        return false;
    const QMetaObject* receiverMeta = receiver->metaObject();
    // indexOfMethod() finds signals as well as slots, which lets connectBridgeSignals() chain a
    // bridge's signal straight to a signal of this class. A plain member function that is neither
    // a slot nor Q_INVOKABLE is not found.
    const int methodIndex = receiverMeta->indexOfMethod(QMetaObject::normalizedSignature(method).constData());
    if (methodIndex < 0)
        return false;
    return bool(QObject::connect(sender, meta->method(signalIndex), receiver, receiverMeta->method(methodIndex)));
}
} // namespace

DAWBridgeController::DAWBridgeController(QObject* appController, QObject* parent)
    : QObject(parent)
    , m_appController(appController)
{
    qCInfo(lcBridgeController) << "DAWBridgeController created";
    // Created before anything else because onBridgeChanged() uses the parser without a null check
    // and may run before this constructor ends. As a child of this object it is deleted along with
    // it.
    m_clipboardParser = new ClipboardMarkerParser(this);
    connect(m_clipboardParser, &ClipboardMarkerParser::clipboardValidChanged, this,
        &DAWBridgeController::logicClipboardValidChanged);
    connect(m_clipboardParser, &ClipboardMarkerParser::markerCountChanged, this,
        &DAWBridgeController::logicClipboardMarkerCountChanged);
    connect(m_clipboardParser, &ClipboardMarkerParser::statusMessageChanged, this,
        &DAWBridgeController::logicClipboardStatusChanged);
    connect(m_clipboardParser, &ClipboardMarkerParser::columnCountChanged, this,
        &DAWBridgeController::logicColumnCountChanged);
    connect(m_clipboardParser, &ClipboardMarkerParser::suggestedNameColumnChanged, this,
        &DAWBridgeController::logicSuggestedNameColumnChanged);
    connect(m_clipboardParser, &ClipboardMarkerParser::suggestedPositionColumnChanged, this,
        &DAWBridgeController::logicSuggestedPositionColumnChanged);
    connect(m_clipboardParser, &ClipboardMarkerParser::clipboardPreviewRowsChanged, this,
        &DAWBridgeController::logicClipboardPreviewRowsChanged);
    connect(m_clipboardParser, &ClipboardMarkerParser::clipboardAllRowsChanged, this,
        &DAWBridgeController::logicClipboardAllRowsChanged);
    connect(m_clipboardParser, &ClipboardMarkerParser::columnTypesChanged, this,
        &DAWBridgeController::logicColumnTypesChanged);

    // Has to come before connectToBridgeManager() below, which sends the loaded fields to the
    // bridge at once; in the other order the bridge would get the fields' initial values.
    loadSettings();
    qCDebug(lcBridgeController) << "Loaded" << m_savedMarkerLists.size() << "saved marker lists";
    qCDebug(lcBridgeController) << "Loaded DAW settings from persistent storage";

    // The application controller declares this signal; a host without it has nothing to say.
    if (m_appController)
        connectNamedSignal(m_appController, "dawConnectionChanged(bool)", this, "onDAWConnectionChanged()");

    // Two ways lead to the same binding: at once when the module is ready, otherwise on its
    // signal. Until then manager() gives null, so the getters that ask a bridge answer false, 0 or
    // an empty value.
    BridgeModule* module = BridgeModule::instance();
    if (module->isInitialized()) {
        connectToBridgeManager();
    } else {
        qCDebug(lcBridgeController) << "BridgeModule not yet initialized - waiting for initialized() signal";
        connect(module, &BridgeModule::initialized, this, &DAWBridgeController::connectToBridgeManager,
            Qt::UniqueConnection);
    }
}

DAWBridgeController::~DAWBridgeController()
{
    qCInfo(lcBridgeController) << "DAWBridgeController destroyed";
    // Cuts the links while this object is still a complete DAWBridgeController; QObject's own
    // destructor would do so only after the members here are gone.
    disconnectBridgeSignals();
}

// ---------------------------------------------------------------------------
// Settings

void DAWBridgeController::loadSettings()
{
    // Fills the fields directly rather than through the setters, so nothing is written back, sent
    // to a bridge or announced. A default QSettings finds its place by the application's
    // organisation and name, which must be set before this runs.
    QSettings store;
    m_qlabCurrentFieldSource = store.value(kQlabCurrentFieldSource, QStringLiteral("running")).toString();
    m_qlabSelectedFieldSource = store.value(kQlabSelectedFieldSource, QStringLiteral("selected")).toString();
    m_qlabDurationFieldSource = store.value(kQlabDurationFieldSource, QStringLiteral("longestRunning")).toString();
    m_qlabUseTopLevelForCurrent = store.value(kQlabUseTopLevelForCurrent, false).toBool();
    m_qlabUseTopLevelForNext = store.value(kQlabUseTopLevelForNext, false).toBool();
    m_qlabIsMaster = store.value(kQlabIsMaster, true).toBool();
    m_qlabHandleCueLists = store.value(kQlabHandleCueLists, false).toBool();
    m_qlabKnobJumpsCueLists = store.value(kQlabKnobJumpsCueLists, false).toBool();
    m_qlabPrevCueListLanding = store.value(kQlabPrevCueListLanding, 0).toInt();
    m_qlabTopLevelHierarchyMode = store.value(kQlabTopLevelHierarchyMode, 0).toInt();
    m_qlabSendCueColor = store.value(kQlabSendCueColor, true).toBool();
    m_protoolsIsMaster = store.value(kProtoolsIsMaster, true).toBool();
    m_savedMarkerLists = SavedMarkerLists::validLists(store.value(kSavedMarkerListsKey));
    m_protoolsMarkerSortMode = store.value(kProtoolsMarkerSortMode, QStringLiteral("number")).toString();
    m_logicIsMaster = store.value(kLogicIsMaster, true).toBool();
    m_cubaseIsMaster = store.value(kCubaseIsMaster, true).toBool();
}

// Writes the whole QLab group from the fields, whichever option changed. A setter must therefore
// assign its field before it calls this, or the old value is stored again.
void DAWBridgeController::saveQlabSettings()
{
    QSettings store;
    store.setValue(kQlabCurrentFieldSource, m_qlabCurrentFieldSource);
    store.setValue(kQlabSelectedFieldSource, m_qlabSelectedFieldSource);
    store.setValue(kQlabDurationFieldSource, m_qlabDurationFieldSource);
    store.setValue(kQlabUseTopLevelForCurrent, m_qlabUseTopLevelForCurrent);
    store.setValue(kQlabUseTopLevelForNext, m_qlabUseTopLevelForNext);
    store.setValue(kQlabIsMaster, m_qlabIsMaster);
    store.setValue(kQlabHandleCueLists, m_qlabHandleCueLists);
    store.setValue(kQlabKnobJumpsCueLists, m_qlabKnobJumpsCueLists);
    store.setValue(kQlabPrevCueListLanding, m_qlabPrevCueListLanding);
    store.setValue(kQlabTopLevelHierarchyMode, m_qlabTopLevelHierarchyMode);
    store.setValue(kQlabSendCueColor, m_qlabSendCueColor);
    SettingsWriteCheck::commit(store, QStringLiteral("daw/qlab options"));
}

// Each DAW has its own save method, so a change to one leaves the keys of the others alone.
void DAWBridgeController::saveProtoolsSettings()
{
    QSettings store;
    store.setValue(kProtoolsIsMaster, m_protoolsIsMaster);
    store.setValue(kProtoolsMarkerSortMode, m_protoolsMarkerSortMode);
    SettingsWriteCheck::commit(store, QStringLiteral("daw/protools options"));
}

void DAWBridgeController::saveLogicSettings()
{
    QSettings store;
    store.setValue(kLogicIsMaster, m_logicIsMaster);
    SettingsWriteCheck::commit(store, QStringLiteral("daw/logic options"));
}

void DAWBridgeController::saveCubaseSettings()
{
    QSettings store;
    store.setValue(kCubaseIsMaster, m_cubaseIsMaster);
    SettingsWriteCheck::commit(store, QStringLiteral("daw/cubase options"));
}

void DAWBridgeController::saveMarkerLists()
{
    QSettings store;
    store.setValue(kSavedMarkerListsKey, m_savedMarkerLists);
    SettingsWriteCheck::commit(store, QStringLiteral("saved marker lists"));
}

// ---------------------------------------------------------------------------
// The bridges

BridgeManager* DAWBridgeController::manager() const
{
    // Null when there is no application controller, when the module is not initialised, or when it
    // has no manager. The pointer is asked for on each call and not kept, so callers see a
    // shutdown of the module at once.
    if (!m_appController)
        return nullptr;
    BridgeModule* module = BridgeModule::instance();
    return module->isInitialized() ? module->bridgeManager() : nullptr;
}

KalderDAWBridge* DAWBridgeController::currentBridge() const
{
    BridgeManager* bridges = manager();
    return bridges ? bridges->currentBridge() : nullptr;
}

KalderDAWBridge* DAWBridgeController::bridgeOfType(BridgeManager::DAWType type) const
{
    BridgeManager* bridges = manager();
    return bridges ? bridges->bridgeOfType(type) : nullptr;
}

IQlabBridgeOptions* DAWBridgeController::qlabOptions() const
{
    // dynamic_cast gives null for a null bridge as well as for one that does not implement the
    // interface, so callers need a single check. The three accessors below work the same way.
    return dynamic_cast<IQlabBridgeOptions*>(bridgeOfType(BridgeManager::DAW_QLAB));
}

IProtoolsBridgeOptions* DAWBridgeController::protoolsOptions() const
{
    return dynamic_cast<IProtoolsBridgeOptions*>(bridgeOfType(BridgeManager::DAW_PROTOOLS));
}

ILogicBridgeMarkers* DAWBridgeController::logicMarkers() const
{
    return dynamic_cast<ILogicBridgeMarkers*>(bridgeOfType(BridgeManager::DAW_LOGIC));
}

ICubaseBridgeMarkers* DAWBridgeController::cubaseMarkers() const
{
    return dynamic_cast<ICubaseBridgeMarkers*>(bridgeOfType(BridgeManager::DAW_CUBASE));
}

QList<Marker> DAWBridgeController::logicMarkerList() const
{
    ILogicBridgeMarkers* logic = logicMarkers();
    IMarkerManager* markers = logic ? logic->logicMarkerManager() : nullptr;
    // A missing bridge, a bridge without the interface and a missing marker manager all end in an
    // empty list, so callers need not tell them apart.
    return markers ? markers->markersAsLocated() : QList<Marker>();
}

QList<Marker> DAWBridgeController::cubaseMarkerList() const
{
    ICubaseBridgeMarkers* cubase = cubaseMarkers();
    IMarkerManager* markers = cubase ? cubase->cubaseMarkerManager() : nullptr;
    return markers ? markers->markersAsLocated() : QList<Marker>();
}

// ---------------------------------------------------------------------------
// Getters

bool DAWBridgeController::syncEnabled() const
{
    // Reads the live bridge and not the stored settings, so without a current bridge this is false
    // even where the saved switch is on. The next four getters follow the same rule.
    KalderDAWBridge* bridge = currentBridge();
    return bridge && bridge->isSyncEnabled();
}

bool DAWBridgeController::kalderToDAWEnabled() const
{
    KalderDAWBridge* bridge = currentBridge();
    return bridge && bridge->isKalderToDAWEnabled();
}

bool DAWBridgeController::dawToKalderEnabled() const
{
    KalderDAWBridge* bridge = currentBridge();
    return bridge && bridge->isDAWToKalderEnabled();
}

bool DAWBridgeController::dawConnected() const
{
    KalderDAWBridge* bridge = currentBridge();
    return bridge && bridge->isDAWConnected();
}

bool DAWBridgeController::dawResponding() const
{
    KalderDAWBridge* bridge = currentBridge();
    return bridge && bridge->isDAWResponding();
}

bool DAWBridgeController::protoolsSessionLoaded() const
{
    // Asks for the Pro Tools bridge by type and takes its responding state as the sign of a loaded
    // session. onBridgeChanged() announces the same value, so the two must stay in step.
    KalderDAWBridge* bridge = bridgeOfType(BridgeManager::DAW_PROTOOLS);
    return bridge && bridge->isDAWResponding();
}

bool DAWBridgeController::protoolsMtcTrafficDetected() const
{
    IProtoolsBridgeOptions* protools = protoolsOptions();
    return protools && protools->isMTCTrafficDetected();
}

QString DAWBridgeController::protoolsMtcTrafficStatus() const
{
    // The text follows from the traffic flag alone, so having no Pro Tools bridge also gives the
    // "No MTC traffic" text.
    if (protoolsMtcTrafficDetected())
        return tr("MTC traffic confirmed, marker tracker features activated");
    return tr("No MTC traffic. Either: \n   - Pro Tools never played \n   - MTC MIDI Port is not assigned to "
              "the MTC "
              "generator port)");
}

QStringList DAWBridgeController::protoolsDiscardedMarkers() const
{
    IProtoolsBridgeOptions* protools = protoolsOptions();
    return protools ? protools->discardedMarkers() : QStringList();
}

bool DAWBridgeController::logicClipboardValid() const
{
    return m_clipboardParser && m_clipboardParser->clipboardValid();
}

int DAWBridgeController::logicClipboardMarkerCount() const
{
    return m_clipboardParser ? m_clipboardParser->markerCount() : 0;
}

QString DAWBridgeController::logicClipboardStatus() const
{
    return m_clipboardParser ? m_clipboardParser->statusMessage() : tr("Clipboard not available");
}

QVariantList DAWBridgeController::logicImportedMarkers() const
{
    return SavedMarkerLists::markerRows(logicMarkerList(), true);
}

int DAWBridgeController::logicImportedMarkerCount() const
{
    ILogicBridgeMarkers* logic = logicMarkers();
    IMarkerManager* markers = logic ? logic->logicMarkerManager() : nullptr;
    // Asks the marker manager for its count, which avoids building the rows of
    // logicImportedMarkers() just to measure them.
    return markers ? markers->getMarkerCount() : 0;
}

int DAWBridgeController::cubaseMarkerCount() const
{
    ICubaseBridgeMarkers* cubase = cubaseMarkers();
    IMarkerManager* markers = cubase ? cubase->cubaseMarkerManager() : nullptr;
    return markers ? markers->getMarkerCount() : 0;
}

bool DAWBridgeController::cubaseFileLoaded() const
{
    // There is no separate loaded flag: a file that gave no markers counts as not loaded, whatever
    // cubaseFilePath() returns.
    return cubaseMarkerCount() > 0;
}

QString DAWBridgeController::cubaseFilePath() const
{
    ICubaseBridgeMarkers* cubase = cubaseMarkers();
    IMarkerManager* markers = cubase ? cubase->cubaseMarkerManager() : nullptr;
    return markers ? markers->getLastFilePath() : QString();
}

QVariantList DAWBridgeController::cubaseImportedMarkers() const
{
    return SavedMarkerLists::markerRows(cubaseMarkerList(), false);
}

int DAWBridgeController::logicColumnCount() const
{
    return m_clipboardParser ? m_clipboardParser->columnCount() : 0;
}

int DAWBridgeController::logicSuggestedNameColumn() const
{
    return m_clipboardParser ? m_clipboardParser->suggestedNameColumn() : -1;
}

int DAWBridgeController::logicSuggestedPositionColumn() const
{
    return m_clipboardParser ? m_clipboardParser->suggestedPositionColumn() : -1;
}

QVariantList DAWBridgeController::logicClipboardPreviewRows() const
{
    return m_clipboardParser ? m_clipboardParser->clipboardPreviewRows() : QVariantList();
}

QVariantList DAWBridgeController::logicClipboardAllRows() const
{
    return m_clipboardParser ? m_clipboardParser->clipboardAllRows() : QVariantList();
}

QStringList DAWBridgeController::logicColumnTypes() const
{
    return m_clipboardParser ? m_clipboardParser->columnTypes() : QStringList();
}

// ---------------------------------------------------------------------------
// Setters

// The three switches belong to the bridge settings: the manager's setters store
// them there, so a choice survives a DAW switch and a restart.
void DAWBridgeController::setSyncEnabled(bool enabled)
{
    // Without a current bridge the call ends here, so the choice is neither stored nor announced.
    BridgeManager* bridges = manager();
    if (!bridges || !bridges->currentBridge())
        return;
    bridges->setSyncEnabled(enabled);
    // Carries what the bridge reports after the call and not the argument, so a view that is bound
    // to it shows the state really in force. It is sent even when the switch did not change.
    emit syncEnabledChanged(bridges->currentBridge()->isSyncEnabled());
}

void DAWBridgeController::setKalderToDAWEnabled(bool enabled)
{
    BridgeManager* bridges = manager();
    if (!bridges || !bridges->currentBridge())
        return;
    bridges->setKalderToDAWEnabled(enabled);
    // Read back from the bridge for the same reason as in setSyncEnabled().
    emit kalderToDAWEnabledChanged(bridges->currentBridge()->isKalderToDAWEnabled());
}

void DAWBridgeController::setDawToKalderEnabled(bool enabled)
{
    BridgeManager* bridges = manager();
    if (!bridges || !bridges->currentBridge())
        return;
    bridges->setDAWToKalderEnabled(enabled);
    emit dawToKalderEnabledChanged(bridges->currentBridge()->isDAWToKalderEnabled());
}

// The common path of the QLab options that are numbers or switches. Without a QLab bridge the
// value is still stored and announced, and applyQlabSettingsToBridge() delivers it once such a
// bridge is bound.
template <typename T, typename Apply>
void DAWBridgeController::applyQlabOption(
    T& field, const T& value, Apply apply, void (DAWBridgeController::*changed)(T))
{
    // An equal value stops here, which also ends the echo when a view writes back the value it was
    // just told.
    if (field == value)
        return;
    // Assigned first because saveQlabSettings() writes from the fields, and because a slot on the
    // signal below may read the getter and must find the new value.
    field = value;
    if (IQlabBridgeOptions* qlab = qlabOptions())
        apply(qlab);
    saveQlabSettings();
    // The pointer to member selects the signal; calling it is an ordinary emission, since emit
    // itself expands to nothing.
    emit(this->*changed)(value);
}

// A template of its own because the text signals take a const QString&, which does not match
// void(T) with T as QString. The steps and their order are those of applyQlabOption().
template <typename Apply>
void DAWBridgeController::applyQlabText(
    QString& field, const QString& value, Apply apply, void (DAWBridgeController::*changed)(const QString&))
{
    if (field == value)
        return;
    field = value;
    if (IQlabBridgeOptions* qlab = qlabOptions())
        apply(qlab);
    saveQlabSettings();
    emit(this->*changed)(value);
}

void DAWBridgeController::setQlabCurrentFieldSource(const QString& source)
{
    // The text is stored and announced as given, and only the bridge receives a code. An unlisted
    // text such as "other" is kept as "other", while the bridge gets SOURCE_RUNNING_CUE. The
    // lambda may hold the text by reference because it is called before this method returns.
    applyQlabText(
        m_qlabCurrentFieldSource, source,
        [&source](IQlabBridgeOptions* q) {
            q->setDisplaySource(IQlabBridgeOptions::CURRENT_DISPLAY, BridgeOptionCodes::currentFieldSource(source));
        },
        &DAWBridgeController::qlabCurrentFieldSourceChanged);
}

void DAWBridgeController::setQlabSelectedFieldSource(const QString& source)
{
    applyQlabText(
        m_qlabSelectedFieldSource, source,
        [&source](IQlabBridgeOptions* q) {
            // Has to use the table of the selected field: currentFieldSource() does not list
            // "selected" and would answer with the running cue.
            q->setDisplaySource(IQlabBridgeOptions::SELECTED_DISPLAY, BridgeOptionCodes::selectedFieldSource(source));
        },
        &DAWBridgeController::qlabSelectedFieldSourceChanged);
}

void DAWBridgeController::setQlabDurationFieldSource(const QString& source)
{
    applyQlabText(
        m_qlabDurationFieldSource, source,
        [&source](IQlabBridgeOptions* q) {
            // "playhead" gives SOURCE_PLAYHEAD_DURATION here; in the other two tables it is
            // unknown and would fall back to a cue code.
            q->setDisplaySource(IQlabBridgeOptions::DURATION_DISPLAY, BridgeOptionCodes::durationFieldSource(source));
        },
        &DAWBridgeController::qlabDurationFieldSourceChanged);
}

void DAWBridgeController::setQlabUseTopLevelForCurrent(bool useTop)
{
    // T is deduced from the field, the value and the signal at once, so all three must have
    // exactly the same type; an int passed for a bool field would not compile.
    applyQlabOption(
        m_qlabUseTopLevelForCurrent, useTop, [useTop](IQlabBridgeOptions* q) { q->setUseHighestHierarchyForCurrent(useTop); },
        &DAWBridgeController::qlabUseTopLevelForCurrentChanged);
}

void DAWBridgeController::setQlabUseTopLevelForNext(bool useTop)
{
    applyQlabOption(
        m_qlabUseTopLevelForNext, useTop, [useTop](IQlabBridgeOptions* q) { q->setUseHighestHierarchyForNext(useTop); },
        &DAWBridgeController::qlabUseTopLevelForNextChanged);
}

void DAWBridgeController::setQlabHandleCueLists(bool handle)
{
    applyQlabOption(
        m_qlabHandleCueLists, handle, [handle](IQlabBridgeOptions* q) { q->setHandleCueLists(handle); },
        &DAWBridgeController::qlabHandleCueListsChanged);
}

void DAWBridgeController::setQlabKnobJumpsCueLists(bool enabled)
{
    applyQlabOption(
        m_qlabKnobJumpsCueLists, enabled, [enabled](IQlabBridgeOptions* q) { q->setKnobJumpsCueLists(enabled); },
        &DAWBridgeController::qlabKnobJumpsCueListsChanged);
}

void DAWBridgeController::setQlabPrevCueListLanding(int landing)
{
    // The number goes to the field, the bridge and the store unchanged, and its meaning is left to
    // the bridge. The hierarchy mode below is handled the same way.
    applyQlabOption(
        m_qlabPrevCueListLanding, landing, [landing](IQlabBridgeOptions* q) { q->setPrevCueListLanding(landing); },
        &DAWBridgeController::qlabPrevCueListLandingChanged);
}

void DAWBridgeController::setQlabTopLevelHierarchyMode(int mode)
{
    applyQlabOption(
        m_qlabTopLevelHierarchyMode, mode, [mode](IQlabBridgeOptions* q) { q->setTopLevelHierarchyMode(mode); },
        &DAWBridgeController::qlabTopLevelHierarchyModeChanged);
}

void DAWBridgeController::setQlabSendCueColor(bool enabled)
{
    applyQlabOption(
        m_qlabSendCueColor, enabled, [enabled](IQlabBridgeOptions* q) { q->setSendCueColor(enabled); },
        &DAWBridgeController::qlabSendCueColorChanged);
}

// Shared by the four master switches. The field is set, saved and announced before the bridge is
// touched, so code that asks this controller for the role during the refresh, as BridgeModuleRoles
// does for three of the DAWs, gets the new answer.
void DAWBridgeController::applyMasterOption(bool& field, bool isMaster, BridgeManager::DAWType type,
    void (DAWBridgeController::*save)(), void (DAWBridgeController::*changed)(bool))
{
    // Setting the same role again must not cause another refresh of the unit's connection.
    if (field == isMaster)
        return;
    field = isMaster;
    (this->*save)();
    emit(this->*changed)(isMaster);
    if (KalderDAWBridge* bridge = bridgeOfType(type)) {
        // The mode goes first: refreshing before it was set would renew the connection with the
        // old role.
        bridge->setMasterMode(isMaster);
        bridge->refreshKalderConnection();
    }
}

void DAWBridgeController::setQlabIsMaster(bool isMaster)
{
    // The save method writes all QLab options, not just this one, so the other fields go to the
    // store with it.
    applyMasterOption(m_qlabIsMaster, isMaster, BridgeManager::DAW_QLAB, &DAWBridgeController::saveQlabSettings,
        &DAWBridgeController::qlabIsMasterChanged);
}

void DAWBridgeController::setProtoolsIsMaster(bool isMaster)
{
    // saveProtoolsSettings() stores the marker order together with the role.
    applyMasterOption(m_protoolsIsMaster, isMaster, BridgeManager::DAW_PROTOOLS,
        &DAWBridgeController::saveProtoolsSettings, &DAWBridgeController::protoolsIsMasterChanged);
}

void DAWBridgeController::setLogicIsMaster(bool isMaster)
{
    applyMasterOption(m_logicIsMaster, isMaster, BridgeManager::DAW_LOGIC, &DAWBridgeController::saveLogicSettings,
        &DAWBridgeController::logicIsMasterChanged);
}

void DAWBridgeController::setCubaseIsMaster(bool isMaster)
{
    // BridgeSettings holds a cubaseIsMaster field too; this setter does not touch it and writes
    // "daw/cubase/isMaster".
    applyMasterOption(m_cubaseIsMaster, isMaster, BridgeManager::DAW_CUBASE,
        &DAWBridgeController::saveCubaseSettings, &DAWBridgeController::cubaseIsMasterChanged);
}

void DAWBridgeController::setProtoolsMarkerSortMode(const QString& mode)
{
    // Compared before the assignment, since afterwards the two would always be equal. When "time"
    // is set twice, the second call sends SORT_BY_START_TIME to the bridge again but neither saves
    // nor signals.
    const bool changed = mode != m_protoolsMarkerSortMode;
    if (changed)
        m_protoolsMarkerSortMode = mode;
    // Sent also when unchanged: the bridge decides whether to re-sort.
    if (IProtoolsBridgeOptions* protools = protoolsOptions())
        protools->setMarkerSortMode(BridgeOptionCodes::markerSortMode(mode));
    if (!changed)
        return;
    saveProtoolsSettings();
    emit protoolsMarkerSortModeChanged(mode);
}

void DAWBridgeController::applyQlabSettingsToBridge()
{
    // Sends every QLab field in one go, for a bridge that may not know them yet. Nothing is saved
    // or announced, because the fields themselves do not change. A new QLab option has to be added
    // here as well as to its setter, or it would reach the bridge only when the user changes it.
    IQlabBridgeOptions* qlab = qlabOptions();
    KalderDAWBridge* bridge = bridgeOfType(BridgeManager::DAW_QLAB);
    if (!qlab || !bridge) {
        qCWarning(lcBridgeController) << "Cannot apply QLab settings - bridge is null";
        return;
    }
    qlab->setDisplaySource(
        IQlabBridgeOptions::CURRENT_DISPLAY, BridgeOptionCodes::currentFieldSource(m_qlabCurrentFieldSource));
    qlab->setDisplaySource(
        IQlabBridgeOptions::SELECTED_DISPLAY, BridgeOptionCodes::selectedFieldSource(m_qlabSelectedFieldSource));
    qlab->setDisplaySource(
        IQlabBridgeOptions::DURATION_DISPLAY, BridgeOptionCodes::durationFieldSource(m_qlabDurationFieldSource));
    qlab->setUseHighestHierarchyForCurrent(m_qlabUseTopLevelForCurrent);
    qlab->setUseHighestHierarchyForNext(m_qlabUseTopLevelForNext);
    // Set through KalderDAWBridge, which is why two pointers are needed. Unlike
    // applyMasterOption(), no refresh of the unit's connection follows.
    bridge->setMasterMode(m_qlabIsMaster);
    qlab->setHandleCueLists(m_qlabHandleCueLists);
    qlab->setKnobJumpsCueLists(m_qlabKnobJumpsCueLists);
    qlab->setPrevCueListLanding(m_qlabPrevCueListLanding);
    qlab->setTopLevelHierarchyMode(m_qlabTopLevelHierarchyMode);
    qlab->setSendCueColor(m_qlabSendCueColor);
    qCInfo(lcBridgeController) << "Applied QLab settings - current:" << m_qlabCurrentFieldSource
                         << "selected:" << m_qlabSelectedFieldSource << "duration:" << m_qlabDurationFieldSource
                         << "topCurrent:" << boolText(m_qlabUseTopLevelForCurrent)
                         << "topNext:" << boolText(m_qlabUseTopLevelForNext) << "master:" << boolText(m_qlabIsMaster);
}

void DAWBridgeController::applyProtoolsSettings()
{
    IProtoolsBridgeOptions* protools = protoolsOptions();
    if (!protools) {
        qCWarning(lcBridgeController) << "Cannot apply ProTools settings - bridge is null";
        return;
    }
    // Sends the marker order only; the master role reaches the Pro Tools bridge through
    // onBridgeChanged() or its setter.
    protools->setMarkerSortMode(BridgeOptionCodes::markerSortMode(m_protoolsMarkerSortMode));
    qCDebug(lcBridgeController) << "Applied ProTools settings - marker sort mode:" << m_protoolsMarkerSortMode;
}

// ---------------------------------------------------------------------------
// Binding to the active bridge

void DAWBridgeController::connectToBridgeManager()
{
    BridgeModule* module = BridgeModule::instance();
    BridgeManager* bridges = module->bridgeManager();
    if (!bridges) {
        qCWarning(lcBridgeController) << "BridgeManager is null - cannot connect signals!";
        return;
    }
    // Unique connections make a second run harmless: without them each manager signal would run
    // onBridgeChanged() twice.
    connect(bridges, &BridgeManager::dawTypeChanged, this, &DAWBridgeController::onBridgeChanged,
        Qt::UniqueConnection);
    connect(bridges, &BridgeManager::bridgeSelectedDeviceIdChanged, this, &DAWBridgeController::onBridgeChanged,
        Qt::UniqueConnection);
    // A remembered unit plugged in after start keeps its id: its device object is new.
    connect(bridges, &BridgeManager::selectedDeviceConnected, this, &DAWBridgeController::onBridgeChanged,
        Qt::UniqueConnection);
    // Called once by hand because the manager's signals tell only of later changes; a bridge
    // chosen before this point would otherwise stay without links and options.
    onBridgeChanged();
}

void DAWBridgeController::onBridgeChanged()
{
    qCInfo(lcBridgeController) << "Bridge changed, reconnecting signals";
    // The links are cut before they are made again because connectBridgeSignals() does not use
    // unique connections. When only the unit changed and the bridge is the same, a second set
    // would deliver each signal twice.
    disconnectBridgeSignals();
    connectBridgeSignals();

    KalderDAWBridge* bridge = currentBridge();
    // Announced whether or not the values differ, as they now describe another binding. With no
    // current bridge all five are false.
    emit syncEnabledChanged(bridge && bridge->isSyncEnabled());
    emit kalderToDAWEnabledChanged(bridge && bridge->isKalderToDAWEnabled());
    emit dawToKalderEnabledChanged(bridge && bridge->isDAWToKalderEnabled());
    emit dawConnectionChanged(bridge && bridge->isDAWConnected());
    emit dawRespondingChanged(bridge && bridge->isDAWResponding());

    // The test keeps the warning in applyQlabSettingsToBridge() out of the log when another DAW is
    // in use.
    if (bridgeOfType(BridgeManager::DAW_QLAB))
        applyQlabSettingsToBridge();

    if (KalderDAWBridge* protools = bridgeOfType(BridgeManager::DAW_PROTOOLS)) {
        if (IProtoolsBridgeOptions* options = protoolsOptions())
            options->setMarkerSortMode(BridgeOptionCodes::markerSortMode(m_protoolsMarkerSortMode));
        emit protoolsSessionLoadedChanged(protools->isDAWResponding());
        emit protoolsSessionNameChanged(QString());
        emit protoolsMtcTrafficDetectedChanged(protoolsMtcTrafficDetected());
        emit protoolsDiscardedMarkersChanged(protoolsDiscardedMarkers());
        protools->setMasterMode(m_protoolsIsMaster);
        // The smallest and largest round trip belong to one binding. Without the reset, a 0.8 ms
        // minimum from the earlier unit would stay on show beside a new unit that never gets below
        // 3 ms.
        m_rtt = ClockSyncStatistics();
        emit protoolsRttChanged();
    }

    KalderDAWBridge* logic = bridgeOfType(BridgeManager::DAW_LOGIC);
    // Called with false as well, so that leaving Logic switches the clipboard parser off again.
    m_clipboardParser->setEnabled(logic != nullptr);
    if (logic) {
        emit logicImportedMarkersChanged();
        // As for the other DAWs, the role comes from this controller's stored option, so a newly
        // bound bridge does not stay on its own initial mode.
        logic->setMasterMode(m_logicIsMaster);
    }

    // The marker list, the loaded state and the path are announced together because all three are
    // read from this bridge's marker manager.
    if (KalderDAWBridge* cubase = bridgeOfType(BridgeManager::DAW_CUBASE)) {
        emit cubaseMarkersChanged();
        emit cubaseFileLoadedChanged(cubaseFileLoaded());
        emit cubaseFilePathChanged(cubaseFilePath());
        cubase->setMasterMode(m_cubaseIsMaster);
    }
}

void DAWBridgeController::connectBridgeSignals()
{
    KalderDAWBridge* bridge = currentBridge();
    if (!bridge)
        return;
    // The slot takes no arguments and asks the bridge itself, so this signal serves only as a
    // prompt to look again.
    connect(bridge, &KalderDAWBridge::connectionStatusChanged, this, &DAWBridgeController::onDAWConnectionChanged);
    // Comparing the pointers tells whether the current bridge is the Pro Tools one; the traffic,
    // discarded-marker and clock links below are for that bridge alone.
    if (bridge != bridgeOfType(BridgeManager::DAW_PROTOOLS))
        return;
    // The interface supplies these signals as signature texts, so they are matched by name at run
    // time and forwarded directly to this class's own signals. The parameter lists must agree, or
    // Qt refuses the connection.
    connectNamedSignal(bridge, IProtoolsBridgeOptions::kMtcTrafficSignal, this,
        "protoolsMtcTrafficDetectedChanged(bool)");
    connectNamedSignal(bridge, IProtoolsBridgeOptions::kDiscardedMarkersSignal, this,
        "protoolsDiscardedMarkersChanged(QStringList)");
    // The forwarded signals report only changes from now on, so the present values are sent once
    // here.
    emit protoolsMtcTrafficDetectedChanged(protoolsMtcTrafficDetected());
    emit protoolsDiscardedMarkersChanged(protoolsDiscardedMarkers());

    // The unit as the bridge's getter yields it, asked afresh.
    BridgeManager* bridges = manager();
    DeviceThreadController* unit = bridges ? bridges->selectedDeviceController() : nullptr;
    // No selected unit, no device object and a device of another class all end in null, and then
    // no round-trip figures are collected.
    auto* device = unit ? qobject_cast<KalderDevice*>(unit->deviceForSignalConnection()) : nullptr;
    if (!device)
        return;
    // Kept next to the connection so that onClockSyncUpdated() can tell this device from one bound
    // earlier; disconnectBridgeSignals() resets both together.
    m_clockSyncDevice = device;
    // Queued so that the slot runs from this object's own event loop whichever thread the device
    // emits in, since m_rtt has no lock.
    m_clockSyncConnection = connect(device, &KalderDevice::clockSyncUpdated, this,
        &DAWBridgeController::onClockSyncUpdated, Qt::QueuedConnection);
}

void DAWBridgeController::disconnectBridgeSignals()
{
    // Without an application controller manager() is always null, so no bridge or device was ever
    // linked.
    if (!m_appController)
        return;
    // The null signal and slot cut every link from this bridge to this object, including those
    // made by signature; the bridge's links to other receivers stay.
    if (KalderDAWBridge* bridge = currentBridge())
        disconnect(bridge, nullptr, this, nullptr);
    // This link starts at the device and not at the bridge, so the call above does not reach it.
    if (m_clockSyncConnection)
        disconnect(m_clockSyncConnection);
    m_clockSyncConnection = {};
    m_clockSyncDevice.clear();
}

void DAWBridgeController::onDAWConnectionChanged()
{
    // Both values are announced on each change, and each is asked from the bridge at this moment.
    emit dawConnectionChanged(dawConnected());
    emit dawRespondingChanged(dawResponding());
}

void DAWBridgeController::onClockSyncUpdated(
    qint64 offsetUs, qint64 rttUs, double jitterMs, double stdDevMs, double percentAbove5ms)
{
    // Disconnecting does not recall a call that is already queued, so the sender is compared with
    // the device now bound. sender() is null when the method is called directly, and such a call
    // is let through.
    Q_UNUSED(offsetUs)
    // Queued: the unit may have been unbound since this was sent.
    if (sender() && sender() != m_clockSyncDevice)
        return;
    // With a minimum of 3.0 and a maximum of 4.0, an rttUs of 2500 becomes 2.5 ms, the new
    // minimum, and the maximum stays. An rttUs of 0 still replaces the last round trip and the
    // spread, but neither extreme.
    m_rtt.update(rttUs, jitterMs, stdDevMs, percentAbove5ms);
    emit protoolsRttChanged();
}
