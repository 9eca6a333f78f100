/*
 * Shows QLab's state on the Kalder unit and keeps the unit told whether QLab answers. The cue
 * state manager signals a change; the handler stores the cue's id, updateDisplayField finds the
 * configured source and resolves name and colour, and notify sends the result through the device
 * controller. The last texts sent are remembered so repeats stay off the wire, and
 * sendCurrentStateToKalder forgets them to send everything anew. Apart from the status signal,
 * which the constructor connects, the handlers run only after connectDAWSignals.
 */
#include "KalderQlabBridge.h"

#include "device/thread/DeviceThreadController.h"
#include "numeric/CheckedInteger.h"

#include <cmath>
#include <optional>

Q_LOGGING_CATEGORY(catQlabBridge, "bridge.qlab")

namespace {
// Accelerator tuning of the QLab bridge's next and previous.
constexpr int kMaxSteps = 8;
constexpr double kMinRate = 3.0;
constexpr double kMaxRate = 25.0;
constexpr qint64 kMaxGapMs = 300;
constexpr double kAlphaRising = 0.3;
constexpr double kAlphaFalling = 0.9;
constexpr double kExponent = 1.7;
constexpr int kMasterSourceId = 0x12;
constexpr int kSpareSourceId = 0x14;
constexpr int kHexBase = 16;

const QString kPlayingTrack = QStringLiteral("QLAB_CUR_PLAYING_TRACK");
const QString kSelectedTrack = QStringLiteral("QLAB_CUR_SEL_TRACK");
const QString kDuration = QStringLiteral("QLAB_PLAYING_DURATION");
const QString kStatus = QStringLiteral("QLAB_PLAYING_STATUS");
const QString kCueList = QStringLiteral("QLAB_SEL_CUE_LIST");

// Marks a DAW event as being handled for as long as it lives.
class HandlingGuard
{
public:
    explicit HandlingGuard(std::atomic<bool>& flag)
        : m_flag(flag)
    {
        m_flag = true;
    }
    // Sets the flag to false rather than restoring an earlier value, so one guard must not live
    // inside another on the same flag.
    ~HandlingGuard() { m_flag = false; }
    HandlingGuard(const HandlingGuard&) = delete;
    HandlingGuard& operator=(const HandlingGuard&) = delete;

private:
    std::atomic<bool>& m_flag;
};

// The unit gets this checksum of the cue's id along with the name, not the id's text.
quint32 tokenOf(const QString& cueId)
{
    return QLabCueStateManager::calculateCRC32(cueId.toUtf8());
}
} // namespace

// The base class is initialised before m_target, so it reads host and ports from target before the
// move empties it.
KalderQlabBridge::KalderQlabBridge(DeviceGetter getter, QObject* parent, QlabTarget target)
    : KalderOscBridge(std::move(getter), OscServer::TCP, target.host, target.port, target.replyPort, parent)
    , encoderAccelerator(kMaxSteps, kMinRate, kMaxRate, kMaxGapMs, kAlphaRising, kAlphaFalling, kExponent)
    , m_target(std::move(target))
{
    if (m_target.timeSource)
        setTimeSource(m_target.timeSource);
    qlabInterface = new QlabInterface(qobject_cast<OscServer*>(transport), this, m_target.timeSource);
    if (qlabInterface->isQlabAvailable()) {
        connectToDAW();
        cueStateManager = new QLabCueStateManager(qlabInterface, this, m_target.timeSource);
        qCInfo(catQlabBridge) << "KalderQlabBridge initialized";
    } else {
        qCWarning(catQlabBridge) << "QLab not available on this platform (Windows/Linux)";
        // The state manager is made even where QLab cannot run, so the connect below has an object
        // to work on; only the link is left out.
        cueStateManager = new QLabCueStateManager(qlabInterface, this, m_target.timeSource);
    }
    // Connected here already, so the unit's DAW code can follow QLab before connectDAWSignals is
    // called.
    connect(cueStateManager, &QLabCueStateManager::qlabStatusChanged, this,
        &KalderQlabBridge::onQlabStatusChanged);
}

// Signals are cut first, so closing the link cannot call handlers of a bridge that is being taken
// down. The state manager was built on the interface's pointer and therefore goes before it.
KalderQlabBridge::~KalderQlabBridge()
{
    disconnectDAWSignals();
    disconnectQlabSignals();
    disconnectCueStateManagerSignals();
    if (DeviceThreadController* controller = deviceGetter ? deviceGetter() : nullptr)
        disconnect(controller, nullptr, this, nullptr);
    disconnectFromDAW();
    delete cueStateManager;
    cueStateManager = nullptr;
    delete qlabInterface;
    qlabInterface = nullptr;
    qCInfo(catQlabBridge) << "KalderQlabBridge destroyed";
}

void KalderQlabBridge::connectToDAW()
{
    if (!qlabInterface || !qlabInterface->isQlabAvailable())
        return;
    if (qlabInterface->connectToQlab(m_target.host, m_target.port, m_target.replyPort))
        qCInfo(catQlabBridge).noquote()
            << QStringLiteral("Connecting to QLab at %1:%2...").arg(m_target.host).arg(m_target.port);
}

// Closes the link only; signals stay connected, so the interface's disconnected signal can still
// reach the bridge if they were.
void KalderQlabBridge::disconnectFromDAW()
{
    if (qlabInterface) {
        qlabInterface->disconnectFromQlab();
        qCInfo(catQlabBridge) << "Disconnected from QLab";
    }
    encoderAccelerator.reset();
}

bool KalderQlabBridge::isDAWConnected() const
{
    return qlabInterface && qlabInterface->isConnected();
}

bool KalderQlabBridge::isDAWResponding() const
{
    return qlabInterface && qlabInterface->isResponding();
}

KalderEnums::DAWType KalderQlabBridge::getCurrentDAWType() const
{
    // A frozen QLab still accepts TCP: the unit is told QLab only once it answers.
    return isDAWConnected() && isDAWResponding() ? KalderEnums::DAW_QLAB : KalderEnums::DAW_NONE;
}

void KalderQlabBridge::onPingDataChanged(int dataChangeFlag)
{
    // The flag is tested as a bit, so a full state goes out whatever other bits come with it;
    // without that bit nothing is sent.
    if (dataChangeFlag & kFullStateFlag)
        sendCurrentStateToKalder();
}

void KalderQlabBridge::connectDAWSignals()
{
    KalderOscBridge::connectDAWSignals();
    connectQlabSignals();
    connectCueStateManagerSignals();
    // The link may have come up before these signals were connected, and then no connected signal
    // follows. The DAW code is therefore set here from the present state.
    if (DeviceThreadController* controller = deviceGetter ? deviceGetter() : nullptr)
        controller->setActiveDAW(getCurrentDAWType() == KalderEnums::DAW_QLAB ? kQlabDawCode : kNoDawCode);
}

// Mirrors connectDAWSignals and leaves the QLab link itself open; disconnectFromDAW closes that.
void KalderQlabBridge::disconnectDAWSignals()
{
    KalderOscBridge::disconnectDAWSignals();
    disconnectQlabSignals();
    disconnectCueStateManagerSignals();
    encoderAccelerator.reset();
}

void KalderQlabBridge::connectQlabSignals()
{
    if (!qlabInterface)
        return;
    // Unique connections let this run again without a handler being called twice for one signal.
    const auto unique = Qt::UniqueConnection;
    connect(qlabInterface, &QlabInterface::cueListsReceived, this, &KalderQlabBridge::onQlabCueListsReceived,
        unique);
    connect(qlabInterface, &QlabInterface::connected, this, &KalderQlabBridge::onQlabConnected, unique);
    connect(qlabInterface, &QlabInterface::disconnected, this, &KalderQlabBridge::onQlabDisconnected, unique);
    connect(
        qlabInterface, &QlabInterface::commandDropped, this, &KalderQlabBridge::onQlabCommandDropped, unique);
    connect(
        qlabInterface, &QlabInterface::refusalChanged, this, &KalderQlabBridge::onQlabRefusalChanged, unique);
    connect(
        qlabInterface, &QlabInterface::selectThenGoEnded, this, &KalderQlabBridge::onSelectThenGoEnded, unique);
    qCDebug(catQlabBridge) << "QLab signals connected";
}

void KalderQlabBridge::disconnectQlabSignals()
{
    if (!qlabInterface)
        return;
    // A GO still waiting for QLab goes with the link: it must not fire unseen.
    qlabInterface->abandonSelectThenGo(QString::fromLatin1(QlabInterface::kLinkClosed));
    disconnect(qlabInterface, nullptr, this, nullptr);
    qCDebug(catQlabBridge) << "QLab signals disconnected";
}

void KalderQlabBridge::connectCueStateManagerSignals()
{
    if (!cueStateManager)
        return;
    using M = QLabCueStateManager;
    using B = KalderQlabBridge;
    // The constructor has already connected qlabStatusChanged; a plain connect would deliver that
    // signal twice.
    const auto unique = Qt::UniqueConnection;
    connect(cueStateManager, &M::qlabStatusChanged, this, &B::onQlabStatusChanged, unique);
    connect(cueStateManager, &M::playbackStateChanged, this, &B::onPlaybackStateChanged, unique);
    connect(cueStateManager, &M::longestRunningCueChanged, this, &B::onLongestRunningCueChanged, unique);
    connect(cueStateManager, &M::playheadChanged, this, &B::onPlayheadChanged, unique);
    connect(cueStateManager, &M::lastFiredTrackChanged, this, &B::onLastFiredTrackChanged, unique);
    connect(cueStateManager, &M::cueProgressUpdated, this, &B::onCueProgressUpdated, unique);
    connect(cueStateManager, &M::cueChanged, this, &B::onCueChanged, unique);
    qCDebug(catQlabBridge) << "Cue state manager signals connected";
}

void KalderQlabBridge::disconnectCueStateManagerSignals()
{
    if (!cueStateManager)
        return;
    // Takes away the constructor's status connection too, so QLab's status goes unheard until
    // connectCueStateManagerSignals runs again.
    disconnect(cueStateManager, nullptr, this, nullptr);
    qCDebug(catQlabBridge) << "Cue state manager signals disconnected";
}

// Options.

void KalderQlabBridge::setDisplaySource(DisplayField field, DisplaySource source)
{
    // Points at the member that holds this field's source; a field outside the three gives null
    // and changes nothing.
    DisplaySource* slot = field == FIELD_CURRENT ? &currentFieldSource
        : field == FIELD_SELECTED                ? &selectedFieldSource
        : field == FIELD_DURATION                ? &durationFieldSource
                                                 : nullptr;
    if (!slot)
        return;
    const char* label = field == FIELD_CURRENT ? "Current"
        : field == FIELD_SELECTED              ? "Selected"
                                               : "Duration";
    if (*slot == source) {
        qCInfo(catQlabBridge).noquote()
            << QStringLiteral("%1 field source already set to:").arg(QLatin1String(label)) << int(source)
            << "(no change)";
        return;
    }
    *slot = source;
    qCInfo(catQlabBridge).noquote() << QStringLiteral("%1 field source changed to:").arg(QLatin1String(label))
                                    << int(source);
    // Shows the new source at once instead of waiting for QLab's next change. If it resolves to
    // the text already shown, the send functions hold it back.
    updateDisplayField(field);
}

IQlabBridgeOptions::DisplaySource KalderQlabBridge::getDisplaySource(DisplayField field) const
{
    switch (field) {
    case FIELD_CURRENT:
        return currentFieldSource;
    case FIELD_SELECTED:
        return selectedFieldSource;
    case FIELD_DURATION:
        return durationFieldSource;
    }
    // Reached only by a value outside the enum's listed fields; updateDisplayField sends nothing
    // for this source.
    return SOURCE_NONE;
}

// Only stores the choice. What the unit shows stays until the field is next updated, and the new
// rule applies from then on.
void KalderQlabBridge::setUseHighestHierarchyForCurrent(bool use)
{
    useHighestHierarchyForCurrent = use;
    qCInfo(catQlabBridge) << "Current cue hierarchy mode:" << (use ? "Highest parent" : "Actual cue");
}

void KalderQlabBridge::setUseHighestHierarchyForNext(bool use)
{
    useHighestHierarchyForNext = use;
    qCInfo(catQlabBridge) << "Next cue hierarchy mode:" << (use ? "Highest parent" : "Actual cue");
}

void KalderQlabBridge::setHandleCueLists(bool handle)
{
    handleCueLists = handle;
    qCInfo(catQlabBridge) << "Handle cue lists navigation:" << (handle ? "true" : "false");
}

void KalderQlabBridge::setKnobJumpsCueLists(bool jumps)
{
    knobJumpsCueLists = jumps;
    qCInfo(catQlabBridge) << "Knob jumps cue lists:" << (jumps ? "true" : "false");
}

void KalderQlabBridge::setPrevCueListLanding(int landing)
{
    prevCueListLanding = landing;
    qCInfo(catQlabBridge) << "Prev cue list landing:"
                          << (landing == kLandOnLastCue ? "Last cue" : "First cue");
}

void KalderQlabBridge::setTopLevelHierarchyMode(int mode)
{
    // highestAncestor reads this at each lookup. Any value but kTopLevelIsCueList counts as the
    // top-level cue, there and in the log.
    topLevelHierarchyMode = mode;
    qCInfo(catQlabBridge) << "Top level hierarchy mode:"
                          << (mode == kTopLevelIsCueList ? "Cue List" : "Top Level Cue");
}

// While this is off, resolveCueColorHex gives 0 for every cue. Switching it sends nothing by
// itself.
void KalderQlabBridge::setSendCueColor(bool send)
{
    sendCueColor = send;
    qCInfo(catQlabBridge) << "Send cue color:" << (send ? "true" : "false");
}

// Only reports the cue through commandTranslated; nothing goes to the unit from here. Missing
// members read as empty text.
void KalderQlabBridge::translateQlabToKalder(const QJsonObject& cue)
{
    const QString number = cue.value(QLatin1String("number")).toString();
    const QString name = cue.value(QLatin1String("name")).toString();
    const QString type = cue.value(QLatin1String("type")).toString();
    qCDebug(catQlabBridge) << "QLab cue selected:" << number << name << "(" << type << ")";
    emit commandTranslated(QStringLiteral("QLab→Kalder"), QStringLiteral("Cue: %1 - %2").arg(number, name));
}

// Display fields.

QString KalderQlabBridge::cueListDisplayName(const QString& name)
{
    if (name.size() <= kCueListNameUnits)
        return name;
    // The limit counts UTF-16 units. If the last unit kept were the first half of a surrogate
    // pair, as with an emoji across the limit, the cut moves one unit back so no half character is
    // sent.
    const int cut
        = name.at(kCueListNameUnits - 1).isHighSurrogate() ? kCueListNameUnits - 1 : kCueListNameUnits;
    return name.left(cut);
}

uint KalderQlabBridge::colorValue(const QString& hex)
{
    bool ok = false;
    // The first character is skipped unread, as the "#" of "#FF8000", which gives 0xFF8000. Text
    // that is not hexadecimal, or a value beyond 32 bits, gives 0.
    const qulonglong value = hex.mid(1).toULongLong(&ok, kHexBase);
    return ok && value <= 0xFFFFFFFFull ? uint(value) : 0u;
}

// Uses cueStateManager without a check, so callers must have made sure it is there. May return
// null, and callers then fall back to the cue itself.
const QLabCue* KalderQlabBridge::highestAncestor(const QString& cueId) const
{
    return topLevelHierarchyMode == kTopLevelIsCueList ? cueStateManager->getParentCueList(cueId)
                                                       : cueStateManager->getHighestHierarchyParent(cueId);
}

// An empty id gives an empty name, which clears the display, while an id the state manager does
// not know gives "(unknown)".
QString KalderQlabBridge::resolveCueName(const QString& cueId, bool useHighest) const
{
    if (cueId.isEmpty() || !cueStateManager)
        return {};
    const QLabCue* cue = cueStateManager->findCueById(cueId);
    if (useHighest) {
        // An ancestor is named by the first of name, display name and list name that is not empty;
        // its number is not used.
        if (const QLabCue* ancestor = highestAncestor(cueId))
            return !ancestor->name.isEmpty()       ? ancestor->name
                : !ancestor->displayName.isEmpty() ? ancestor->displayName
                                                   : ancestor->listName;
        return cue ? cue->name : QStringLiteral("(unknown)");
    }
    if (!cue)
        return QStringLiteral("(unknown)");
    if (!cue->name.isEmpty())
        return cue->name;
    if (!cue->displayName.isEmpty())
        return cue->displayName;
    if (!cue->listName.isEmpty())
        return cue->listName;
    // Last resort for a cue without any kind of name: its number.
    return cue->number;
}

uint KalderQlabBridge::resolveCueColorHex(const QString& cueId, bool useHighest) const
{
    if (!sendCueColor || cueId.isEmpty() || !cueStateManager)
        return 0;
    const QLabCue* cue = cueStateManager->findCueById(cueId);
    // Without an ancestor the cue's own colour stays, matching the fallback in resolveCueName.
    if (useHighest)
        if (const QLabCue* ancestor = highestAncestor(cueId))
            cue = ancestor;
    return cue ? colorValue(cue->colorHex()) : 0;
}

// The one place where a field's source becomes a message. It reads the stored cue ids, so handlers
// must store a new id before they call it.
void KalderQlabBridge::updateDisplayField(DisplayField field)
{
    if (!dawToKalderEnabled)
        return;
    if (field != FIELD_CURRENT && field != FIELD_SELECTED && field != FIELD_DURATION) {
        qCWarning(catQlabBridge) << "Unknown display field:" << int(field);
        return;
    }
    const DisplaySource source = getDisplaySource(field);
    // The selected field follows the "next" option; for the duration field the value has no
    // effect.
    const bool useHighest
        = field == FIELD_CURRENT ? useHighestHierarchyForCurrent : useHighestHierarchyForNext;
    switch (source) {
    case SOURCE_NONE:
        qCDebug(catQlabBridge) << "  -> Source is NONE, not sending anything";
        return;
    case SOURCE_RUNNING_CUE:
    case SOURCE_SELECTED_CUE:
    case SOURCE_LAST_FIRED_CUE: {
        const QString id = source == SOURCE_RUNNING_CUE ? runningCueId
            : source == SOURCE_SELECTED_CUE             ? selectedCueId
                                                        : lastFiredCueId;
        const QString name = resolveCueName(id, useHighest);
        const uint colour = resolveCueColorHex(id, useHighest);
        const char* what = source == SOURCE_RUNNING_CUE ? "  -> Sending running track:"
            : source == SOURCE_SELECTED_CUE             ? "  -> Sending selected cue:"
                                                        : "  -> Sending last fired:";
        qCDebug(catQlabBridge) << what << name << id;
        // A cue has no duration text to offer, so the duration field with one of these sources
        // sends nothing.
        if (field == FIELD_CURRENT)
            sendRunningTrackToKalder(name, id, colour);
        else if (field == FIELD_SELECTED)
            sendSelectedCueToKalder(name, id, colour);
        return;
    }
    case SOURCE_LONGEST_RUNNING_DURATION: {
        qCDebug(catQlabBridge) << "  -> Sending longest running duration";
        // The reverse case: a duration source chosen for a name field sends nothing.
        if (field != FIELD_DURATION || !cueStateManager)
            return;
        double e = 0, r = 0, t = 0;
        // When no duration is available nothing is sent, so the unit keeps the last one it was
        // given.
        if (cueStateManager->getLongestRunningCueDuration(e, r, t)) {
            qCDebug(catQlabBridge) << "     Elapsed:" << e << "Remaining:" << r << "Total:" << t;
            sendDurationToKalder(e, r, t);
        } else {
            qCDebug(catQlabBridge) << "     No longest running cue data available";
        }
        return;
    }
    case SOURCE_PLAYHEAD_DURATION: {
        qCDebug(catQlabBridge) << "  -> Sending playhead duration";
        if (field != FIELD_DURATION || !cueStateManager)
            return;
        double e = 0, r = 0, t = 0;
        if (cueStateManager->getPlayheadCueDuration(e, r, t))
            sendDurationToKalder(e, r, t);
        return;
    }
    case SOURCE_LAST_FIRED_DURATION: {
        qCDebug(catQlabBridge) << "  -> Sending last fired duration";
        if (field != FIELD_DURATION || !cueStateManager)
            return;
        const QString id = cueStateManager->getLastFiredTrackId();
        if (id.isEmpty())
            return;
        const QLabCueStateManager::CueState state = cueStateManager->cueState(id);
        // A cue without a length has no remaining time to show.
        if (state.duration <= 0)
            return;
        // Elapsed time can run slightly past the length: 10.4 s of a 10 s cue gives 0 remaining,
        // not -0.4.
        const double remaining = std::max(0.0, state.duration - state.elapsed);
        qCDebug(catQlabBridge) << "     Elapsed:" << state.elapsed << "Remaining:" << remaining
                               << "Total:" << state.duration;
        sendDurationToKalder(state.elapsed, remaining, state.duration);
        return;
    }
    }
    // The cases above all return, so only a value outside them gets here.
    qCWarning(catQlabBridge) << "  -> Unknown source:" << int(source);
}

void KalderQlabBridge::notify(const QString& commandName, QVariantList values)
{
    DeviceThreadController* controller = deviceGetter ? deviceGetter() : nullptr;
    if (!controller)
        return;
    // The source id has to come first, ahead of the command's own values. The role is asked for at
    // each send, so a change between master and spare shows from the next message on.
    values.prepend(controller->isMaster() ? kMasterSourceId : kSpareSourceId);
    controller->sendNotification(commandName, values);
}

void KalderQlabBridge::sendRunningTrackToKalder(const QString& name, const QString& cueId, uint colour)
{
    // Empty and null names are the same name.
    if (name.isEmpty() ? lastSentRunningName.isEmpty() : name == lastSentRunningName)
        return;
    // Remembered even if notify finds no device; sendCurrentStateToKalder clears it, so the name
    // can go out again later.
    lastSentRunningName = name;
    qCDebug(catQlabBridge) << "[→ Kalder] Running Track:" << name << "color:" << Qt::hex << colour;
    notify(kPlayingTrack, { name, tokenOf(cueId), colour });
}

void KalderQlabBridge::sendSelectedCueToKalder(const QString& name, const QString& cueId, uint colour)
{
    // Name and id are both compared, so moving between two cues of the same name still reaches the
    // unit, with the new token.
    const bool sameName = name.isEmpty() ? lastSentSelectedName.isEmpty() : name == lastSentSelectedName;
    const bool sameId = cueId.isEmpty() ? lastSentSelectedId.isEmpty() : cueId == lastSentSelectedId;
    if (sameName && sameId)
        return;
    lastSentSelectedName = name;
    lastSentSelectedId = cueId;
    qCDebug(catQlabBridge) << "[→ Kalder] Selected Cue:" << name << "color:" << Qt::hex << colour;
    notify(kSelectedTrack, { name, tokenOf(cueId), colour });
}

void KalderQlabBridge::sendDurationToKalder(double elapsed, double remaining, double total)
{
    // QLab's durations are peer numbers: one beyond int (1e300) is refused, not cast.
    const std::optional<int> remainingSeconds = CheckedInteger::truncated<int>(remaining);
    const std::optional<int> totalSeconds = CheckedInteger::truncated<int>(total);
    if (!remainingSeconds || !totalSeconds) {
        // Progress repeats the same values twice a second: one warning for the run of them.
        if (!durationRefused)
            qCWarning(catQlabBridge) << "Duration not sent to the unit, out of range - remaining:" << remaining
                                     << "total:" << total;
        durationRefused = true;
        return;
    }
    durationRefused = false;
    // Elapsed is only logged, and as a double, so it needs no range check.
    qCDebug(catQlabBridge) << "[→ Kalder] Duration - Elapsed:" << std::trunc(elapsed) << "Total:" << *totalSeconds;
    notify(kDuration, { *remainingSeconds, *totalSeconds });
}

// Keeps no last value, so each call sends, even when the state is the same as before.
void KalderQlabBridge::sendPlaybackStateToKalder(int state)
{
    qCDebug(catQlabBridge) << "[→ Kalder] Playback State:" << (state == 1 ? "PLAYING" : "STOPPED");
    notify(kStatus, { state });
}

void KalderQlabBridge::sendSelectedCueListToKalder(const QString& name, uint colour)
{
    // Compares the full names and shortens only what is sent, so two long names that differ beyond
    // the cut still count as a change.
    if (name.isEmpty() ? lastSentCueListName.isEmpty() : name == lastSentCueListName)
        return;
    lastSentCueListName = name;
    qCDebug(catQlabBridge) << "[→ Kalder] Selected Cue List:" << name << "color:" << Qt::hex << colour;
    notify(kCueList, { cueListDisplayName(name), colour });
}

// Logs only. The unit learns of QLab's status through updateConnectionStatus, which the handler
// calls next.
void KalderQlabBridge::sendQlabStatusToKalder(bool status)
{
    qCDebug(catQlabBridge) << "[→ Kalder] QLab Status:" << (status ? "ACTIVE" : "INACTIVE");
}

// Logs only. The last fired cue reaches the unit through a display field that has it as its
// source.
void KalderQlabBridge::sendLastFiredTrackToKalder(const QString& name)
{
    if (name.isEmpty() ? lastSentLastFiredName.isEmpty() : name == lastSentLastFiredName)
        return;
    lastSentLastFiredName = name;
    qCDebug(catQlabBridge) << "[→ Kalder] Last Fired:" << name;
}

void KalderQlabBridge::sendSelectedCueListFor(const QString& cueId)
{
    // A cue in no known list gives an empty name and colour 0, which clears a list name shown
    // before.
    const QLabCue* list = cueStateManager ? cueStateManager->getParentCueList(cueId) : nullptr;
    sendSelectedCueListToKalder(list ? list->name : QString(), list ? colorValue(list->colorHex()) : 0u);
}

// Handlers of QLab's state.

bool KalderQlabBridge::handlersOpen() const
{
    // Changes that arrive while either condition fails are dropped here, not queued.
    return dawToKalderEnabled && !translatingToDAW;
}

void KalderQlabBridge::onQlabStatusChanged(bool status)
{
    // The unit's DAW code follows whether QLab answers, whatever the DAW→Kalder direction.
    if (!handlersOpen()) {
        // With the display direction off, the connection status is still passed on; during a
        // translation to the DAW even that is left out.
        if (!translatingToDAW)
            updateConnectionStatus();
        return;
    }
    HandlingGuard guard(handlingDAWEvent);
    qCDebug(catQlabBridge) << "QLab status changed:" << (status ? "ACTIVE" : "INACTIVE");
    sendQlabStatusToKalder(status);
    updateConnectionStatus();
}

void KalderQlabBridge::onQlabCommandDropped(const QString& commandName, const QString& reason)
{
    // Inside a press the translation tells it once, under the press's name.
    if (translatingPress) {
        // The first reason is kept: later drops within the same press do not overwrite it.
        if (droppedReason.isEmpty())
            droppedReason = reason;
        return;
    }
    // A command of the bridge's own, not a press: told the same way.
    pressNotSent(openPress(pressName(commandName)), reason);
}

void KalderQlabBridge::onQlabRefusalChanged(const QString& reason)
{
    // The page says why QLab shows as not connected; the refusal itself has
    // already taken the DAW side down (QLab no longer counts as responding).
    if (!reason.isEmpty())
        emit bridgeError(reason);
    updateConnectionStatus();
}

void KalderQlabBridge::onPlaybackStateChanged(QLabCueStateManager::PlaybackState state)
{
    if (!handlersOpen())
        return;
    HandlingGuard guard(handlingDAWEvent);
    qCDebug(catQlabBridge) << "Bridge playback state changed:" << state;
    // The unit knows only playing and stopped, so any state other than PLAYING is sent as stopped.
    playbackState = state == QLabCueStateManager::PLAYING ? KalderEnums::PLAYBACK_PLAYING
                                                          : KalderEnums::PLAYBACK_STOPPED;
    sendPlaybackStateToKalder(int(playbackState.load()));
}

void KalderQlabBridge::onLongestRunningCueChanged(const QString& cueId)
{
    if (!handlersOpen() || !cueStateManager)
        return;
    HandlingGuard guard(handlingDAWEvent);
    runningCueId = cueId;
    // Keeps the cue's own name whatever the hierarchy option says; updateDisplayField resolves
    // again with that option for the unit.
    runningCueName = resolveCueName(cueId, false);
    qCDebug(catQlabBridge) << "Longest running cue changed:" << runningCueName << "ID:" << cueId;
    if (currentFieldSource == SOURCE_RUNNING_CUE)
        updateDisplayField(FIELD_CURRENT);
    if (selectedFieldSource == SOURCE_RUNNING_CUE)
        updateDisplayField(FIELD_SELECTED);
}

// Does not check handlersOpen or set the handling flag; onPlayheadChanged does both before it
// calls this.
void KalderQlabBridge::applyPlayhead(const QString& cueId)
{
    selectedCueId = cueId;
    selectedCueName = resolveCueName(cueId, false);
    qCDebug(catQlabBridge) << "Playhead changed:" << selectedCueName << "ID:" << cueId;
    if (currentFieldSource == SOURCE_SELECTED_CUE)
        updateDisplayField(FIELD_CURRENT);
    if (selectedFieldSource == SOURCE_SELECTED_CUE)
        updateDisplayField(FIELD_SELECTED);
    if (durationFieldSource == SOURCE_PLAYHEAD_DURATION)
        updateDisplayField(FIELD_DURATION);
    // The playhead may have moved to another list. The list's name goes out regardless of the
    // display sources, but only if it changed.
    sendSelectedCueListFor(cueId);
}

void KalderQlabBridge::onPlayheadChanged(const QString& cueId)
{
    if (!handlersOpen() || !cueStateManager)
        return;
    HandlingGuard guard(handlingDAWEvent);
    applyPlayhead(cueId);
}

void KalderQlabBridge::onLastFiredTrackChanged(const QString& cueId)
{
    if (!handlersOpen() || !cueStateManager)
        return;
    HandlingGuard guard(handlingDAWEvent);
    lastFiredCueId = cueId;
    lastFiredCueName = resolveCueName(cueId, false);
    qCDebug(catQlabBridge) << "Last fired track changed:" << lastFiredCueName;
    // Forgetting what was shown lets a cue that fires again reach the unit again.
    if (currentFieldSource == SOURCE_LAST_FIRED_CUE) {
        lastSentRunningName.clear();
        updateDisplayField(FIELD_CURRENT);
    }
    if (selectedFieldSource == SOURCE_LAST_FIRED_CUE) {
        lastSentSelectedName.clear();
        updateDisplayField(FIELD_SELECTED);
    }
    if (durationFieldSource == SOURCE_LAST_FIRED_DURATION)
        updateDisplayField(FIELD_DURATION);
    sendLastFiredTrackToKalder(lastFiredCueName);
}

// The two numbers in the signal are ignored, and the durations are read afresh from the state
// manager.
void KalderQlabBridge::onCueProgressUpdated(const QString& cueId, double, double)
{
    if (!handlersOpen() || !cueStateManager)
        return;
    HandlingGuard guard(handlingDAWEvent);
    if (durationFieldSource == SOURCE_LONGEST_RUNNING_DURATION)
        updateDisplayField(FIELD_DURATION);
    // Only the last fired cue's own progress moves its duration, whereas the longest-running
    // duration is refreshed on progress of any cue.
    if (durationFieldSource == SOURCE_LAST_FIRED_DURATION && cueId == cueStateManager->getLastFiredTrackId())
        updateDisplayField(FIELD_DURATION);
}

// A cue edited in QLab: every display that shows it, or a group or cue list
// above it, is told again; those whose text did not change send nothing.
void KalderQlabBridge::onCueChanged(const QString& cueId)
{
    if (!handlersOpen() || !cueStateManager)
        return;
    HandlingGuard guard(handlingDAWEvent);
    qCDebug(catQlabBridge) << "Cue changed in QLab:" << cueId;
    // Resolves the three stored names again without checking which cue was edited, since the
    // change may be in a group or list above them.
    runningCueName = resolveCueName(runningCueId, false);
    selectedCueName = resolveCueName(selectedCueId, false);
    lastFiredCueName = resolveCueName(lastFiredCueId, false);
    // Duration sources carry no cue text, so an edited name or colour does not concern them.
    const auto showsCue = [](DisplaySource source) {
        return source == SOURCE_RUNNING_CUE || source == SOURCE_SELECTED_CUE || source == SOURCE_LAST_FIRED_CUE;
    };
    if (showsCue(currentFieldSource))
        updateDisplayField(FIELD_CURRENT);
    if (showsCue(selectedFieldSource))
        updateDisplayField(FIELD_SELECTED);
    sendSelectedCueListFor(selectedCueId);
}

void KalderQlabBridge::onQlabCueListsReceived(const QJsonArray&) { }

void KalderQlabBridge::onQlabConnected()
{
    qCInfo(catQlabBridge) << "QLab connected";
    // Connected is not answering: the status change tells the unit once QLab answers.
    if (DeviceThreadController* controller = deviceGetter ? deviceGetter() : nullptr)
        controller->setActiveDAW(getCurrentDAWType() == KalderEnums::DAW_QLAB ? kQlabDawCode : kNoDawCode);
    // Asks for the current state, since QLab's signals otherwise tell only of changes after the
    // connect.
    qlabInterface->requestSelectedCue();
    qlabInterface->requestCueLists();
    updateConnectionStatus();
}

void KalderQlabBridge::onQlabDisconnected()
{
    qCInfo(catQlabBridge) << "QLab disconnected";
    if (DeviceThreadController* controller = deviceGetter ? deviceGetter() : nullptr)
        controller->setActiveDAW(kNoDawCode);
    updateConnectionStatus();
}

// Sends the whole picture to a unit that may have lost it, for example when a ping asks for the
// full state. Without a device or with the display direction off it returns before anything is
// forgotten.
void KalderQlabBridge::sendCurrentStateToKalder()
{
    if (!dawToKalderEnabled || !(deviceGetter && deviceGetter()))
        return;
    qCDebug(catQlabBridge) << "Sending current QLab state to Kalder";
    // These must be cleared before the updates below; otherwise names that have not changed would
    // be taken as already shown and held back.
    lastSentRunningName.clear();
    lastSentSelectedName.clear();
    lastSentLastFiredName.clear();
    lastSentCueListName.clear();
    lastMessageSentMs.clear();
    sendPlaybackStateToKalder(int(playbackState.load()));
    updateDisplayField(FIELD_CURRENT);
    updateDisplayField(FIELD_SELECTED);
    updateDisplayField(FIELD_DURATION);
    sendSelectedCueListFor(selectedCueId);
    qCInfo(catQlabBridge) << "Initial QLab state sent to Kalder";
}
