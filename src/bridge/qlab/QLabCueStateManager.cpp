/*
 * Keeps a local model of the QLab workspace and tracks which cues run and for how long. A
 * cue-lists reply replaces the tree and sends a detail request for each cue; the answers fill the
 * tree and the records in cueStates, and the last one triggers cueListLoaded. Start, stop and
 * running-cue messages update runningCueIds and a progress timer per cue, whose ticks choose the
 * longest running cue to show. Changes reported by QLab are gathered for a short window before
 * they are asked for. A disconnect empties the model.
 */
#include "QLabCueStateManager.h"

#include "bridge/qlab/QlabInterface.h"
#include "device/protocol/QtProtocolTimeSource.h"
#include "numeric/CheckedInteger.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

Q_LOGGING_CATEGORY(catCueStateMgr, "bridge.qlab.cuestate")

const QStringList QLabCueStateManager::kDetailKeys { "uniqueID", "number", "name", "displayName", "listName",
    "type", "colorName", "armed", "duration", "preWait", "postWait", "actionElapsed" };
// Asked for when a fired cue is in the tree but lacks one of its names.
const QStringList QLabCueStateManager::kNameInfoKeys { "name", "displayName", "listName", "number" };
const QStringList QLabCueStateManager::kFullInfoKeys { "uniqueID", "number", "name", "displayName",
    "listName", "type", "duration" };
// Asked for when a cue runs before its details have come.
const QStringList QLabCueStateManager::kDurationKeys { "duration", "postWait", "preWait", "actionElapsed" };

namespace {
const QString kUniqueId = QStringLiteral("uniqueID");
const QString kActionElapsed = QStringLiteral("actionElapsed");
constexpr double kMsPerSecond = 1000.0;
constexpr qint64 kUsPerMs = 1000;
// The polynomial in its bit-reversed form, which is why the table and the loop in calculateCRC32
// shift to the right.
constexpr quint32 kCrcPolynomial = 0xEDB88320u;
constexpr quint32 kCrcInit = 0xFFFFFFFFu;

// Works out at compile time what eight shifts do to each byte value, so calculateCRC32 can take a
// whole byte per step.
constexpr std::array<quint32, 256> makeCrcTable()
{
    std::array<quint32, 256> table {};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1u) ? (kCrcPolynomial ^ (c >> 1)) : (c >> 1);
        table[i] = c;
    }
    return table;
}
constexpr std::array<quint32, 256> kCrcTable = makeCrcTable();

QString textOf(const QJsonValue& v)
{
    return v.isString() ? v.toString() : QString();
}

// The local start time that QLab's "actionElapsed" gives; empty, with a warning,
// for a number that is no count of milliseconds on our clock (1e300).
// Such a number comes with every poll while the cue runs: logged once a burst.
std::optional<qint64> startFromElapsed(const QString& cueId, double seconds, qint64 nowMs, LogBurst& refusals)
{
    // With nowMs at 60000 and 2.5 seconds elapsed, ms is 2500 and the start is 57500. Both the
    // conversion and the subtraction are checked, since the number comes from outside.
    const std::optional<qint64> ms = CheckedInteger::truncated<qint64>(seconds * kMsPerSecond);
    qint64 start = 0;
    if (ms && !qSubOverflow(nowMs, *ms, &start))
        return start;
    if (refusals.admit())
        qCWarning(catCueStateMgr) << "Ignoring actionElapsed out of range for cue" << cueId << ":" << seconds;
    return std::nullopt;
}
} // namespace

// Ties the interface's signals to the handlers below, which do all later work. Without a time
// source of its own it uses the shared Qt one.
QLabCueStateManager::QLabCueStateManager(
    QlabInterface* qlab, QObject* parent, std::shared_ptr<IProtocolTimeSource> timeSource)
    : QObject(parent)
    , qlabInterface(qlab)
    , m_timeSource(timeSource ? std::move(timeSource) : QtProtocolTimeSource::shared())
    , m_elapsedRefusals(catCueStateMgr, "actionElapsed out of range ignored", QtWarningMsg,
          LogBurstLimiter::kDefaultWindowMs, [this] { return nowMs(); })
{
    // Without an interface nothing is connected and m_updateTimer stays null, which is why
    // onDisconnected tests it.
    if (!qlabInterface) {
        qCCritical(catCueStateMgr) << "QLabCueStateManager: qlabInterface is null!";
        return;
    }
    using Q = QlabInterface;
    using M = QLabCueStateManager;
    connect(qlab, &Q::cueListStructureReceived, this, &M::onCueListStructureReceived);
    connect(qlab, &Q::runningCuesReceived, this, &M::onRunningCuesReceived);
    connect(qlab, &Q::qlabStartReceived, this, &M::onStartReceived);
    connect(qlab, &Q::qlabStopReceived, this, &M::onStopReceived);
    connect(qlab, &Q::qlabPlayheadReceived, this, &M::onPlayheadReceived);
    connect(qlab, &Q::selectedCueChanged, this, &M::onSelectedCueReceived);
    connect(qlab, &Q::valuesForKeysReceived, this, &M::onValuesForKeysReceived);
    connect(qlab, &Q::connected, this, &M::onConnected);
    connect(qlab, &Q::disconnected, this, &M::onDisconnected);
    connect(qlab, &Q::qlabStatusChanged, this, &M::onQlabStatusChanged);
    connect(qlab, &Q::versionReceived, this, &M::onVersionReceived);
    connect(qlab, &Q::workspaceReceived, this, &M::onWorkspaceReceived);
    connect(qlab, &Q::cueUpdateDetected, this, &M::onCueUpdateDetected);
    connect(qlab, &Q::cueNotInWorkspace, this, &M::onCueNotInWorkspace);
    // One timer for the whole object. onCueUpdateDetected and onCueNotInWorkspace start it, and
    // when it fires requestUpdatedCues deals with all that has gathered.
    m_updateTimer = m_timeSource->createTimer(this, IProtocolTimeSource::TimerKind::SingleShot,
        IProtocolTimeSource::Precision::Coarse, [this] { requestUpdatedCues(); });
    qCInfo(catCueStateMgr) << "QLabCueStateManager created";
}

QLabCueStateManager::~QLabCueStateManager()
{
    stopAllTimers();
    qCInfo(catCueStateMgr) << "QLabCueStateManager destroyed";
}

qint64 QLabCueStateManager::nowMs() const
{
    // The steady clock: a countdown must not move when the user sets the date.
    return m_timeSource->nowUs() / kUsPerMs;
}

// Returns the record of a cue and creates an empty one if needed, together with its entry in
// tokenIndex. Use the reference before cueStates changes again, as an insertion can move the
// records.
QLabCueStateManager::CueState& QLabCueStateManager::insertRecord(const QString& cueId)
{
    auto it = cueStates.find(cueId);
    if (it != cueStates.end())
        return *it;
    const quint32 token = calculateCRC32(cueId.toUtf8());
    // Two ids can share one CRC32 token. The smaller id then keeps it, whichever details arrive
    // first, so a token names the same cue after each load.
    auto known = tokenIndex.find(token);
    if (known == tokenIndex.end())
        tokenIndex.insert(token, cueId);
    else if (cueId < *known)
        *known = cueId;
    return *cueStates.insert(cueId, CueState {});
}

// The texts whose change is told by cueChanged. Type, armed and the times are left out, so a
// change in those alone does not raise it.
QStringList QLabCueStateManager::shownTexts(const QLabCue& cue)
{
    return { cue.number, cue.name, cue.displayName, cue.listName, cue.colorName };
}

// Both are emptied together: a token left behind would lead to a cue that has no record.
void QLabCueStateManager::clearRecords()
{
    cueStates.clear();
    tokenIndex.clear();
}

// Never negative: 10 seconds long with 12 elapsed gives 0. A cue without a record gives 0 too.
double QLabCueStateManager::cueRemaining(const QString& cueId) const
{
    const auto it = cueStates.constFind(cueId);
    return it == cueStates.constEnd() ? 0.0 : std::max(it->duration - it->elapsed, 0.0);
}

// Collects ids from the top down. A cue without an id is skipped with its subtree, as it could not
// be asked for.
void QLabCueStateManager::collectCueIds(const QLabCue& cue, QStringList& ids) const
{
    if (cue.uniqueID.isEmpty())
        return;
    ids << cue.uniqueID;
    for (const QLabCue& child : cue.children)
        collectCueIds(child, ids);
}

// Maps each id to its position in the tree: path {1, 0, 3} is the fourth child of the first child
// of the second cue list. Positions stay right when a list detaches and its cues move in memory,
// which pointers would not.
void QLabCueStateManager::indexCues()
{
    cuePaths.clear();
    cuePathsStale = false;
    CuePath path;
    for (qsizetype i = 0; i < cueList.cueLists.size(); ++i) {
        path.append(int(i));
        indexCue(cueList.cueLists.at(i), path);
        path.removeLast();
    }
}

// Uses one path for the whole walk. Each append must be matched by a removeLast, or the paths of
// later siblings come out wrong.
void QLabCueStateManager::indexCue(const QLabCue& cue, CuePath& path)
{
    if (!cuePaths.contains(cue.uniqueID)) // a later cue with the same id is never found
        cuePaths.insert(cue.uniqueID, path);
    for (qsizetype i = 0; i < cue.children.size(); ++i) {
        path.append(int(i));
        indexCue(cue.children.at(i), path);
        path.removeLast();
    }
}

const QLabCue* QLabCueStateManager::findCueById(const QString& cueId) const
{
    // A const method cannot rebuild the index, so while it is stale the whole tree is searched;
    // the next mutableCue call brings the index up to date.
    if (cuePathsStale)
        return cueList.findCueByID(cueId);
    const auto it = cuePaths.constFind(cueId);
    if (it == cuePaths.constEnd())
        return nullptr;
    // A path has at least one entry, since indexCues appends the list's position before it calls
    // indexCue.
    const QLabCue* cue = &cueList.cueLists.at(it->at(0));
    for (qsizetype i = 1; i < it->size(); ++i)
        cue = &cue->children.at(it->at(i));
    return cue;
}

// The way to change a cue in the tree. It rebuilds a stale index first, then follows the path with
// non-const access.
QLabCue* QLabCueStateManager::mutableCue(const QString& cueId)
{
    if (cuePathsStale)
        indexCues();
    const auto it = cuePaths.constFind(cueId);
    if (it == cuePaths.constEnd())
        return nullptr;
    // Non-const access detaches what the tree still shares with the client's copy.
    QLabCue* cue = &cueList.cueLists[it->at(0)];
    for (qsizetype i = 1; i < it->size(); ++i)
        cue = &cue->children[it->at(i)];
    return cue;
}

// Starts a load: saves what is shown now, swaps the tree, drops the records and asks for the
// details of each cue. The load ends in countCueRequestAnswered.
void QLabCueStateManager::onCueListStructureReceived(const QLabCueList& received)
{
    qCInfo(catCueStateMgr) << "Cue list structure received";
    // A cue still waiting for its values from the last load keeps what it showed before that.
    for (auto it = cueStates.cbegin(); it != cueStates.cend(); ++it)
        if (const QLabCue* cue = it->infoReceived ? findCueById(it.key()) : nullptr)
            m_shownBeforeReload.insert(it.key(), shownTexts(*cue));
    // Must come after the loop above, which reads the shown texts from the old tree.
    cueList = received;
    indexCues();
    // Takes infoReceived away from each cue, so a cue counts as unknown again until its new
    // details arrive.
    clearRecords();
    QStringList ids;
    for (const QLabCue& entry : std::as_const(cueList.cueLists))
        collectCueIds(entry, ids);
    // A refused cue still in the tree is QLab's to explain: no reload loop for it.
    const QSet<QString> inTree(ids.cbegin(), ids.cend());
    for (auto it = m_reloadedFor.begin(); it != m_reloadedFor.end();)
        it = inTree.contains(*it) ? std::next(it) : m_reloadedFor.erase(it);
    // Cues that left the workspace get no more answers to take their entry out, so it is removed
    // here.
    for (auto it = m_shownBeforeReload.begin(); it != m_shownBeforeReload.end();)
        it = inTree.contains(it.key()) ? std::next(it) : m_shownBeforeReload.erase(it);
    qCInfo(catCueStateMgr) << "Found" << ids.size() << "cues in structure, requesting details for each";
    // Set before the requests go out, so an answer that comes back during the loop is already
    // counted.
    pendingCueRequests = int(ids.size());
    for (const QString& id : std::as_const(ids))
        qlabInterface->requestValuesForKeys(id, kDetailKeys);
}

// Merges an answer into the tree and the record. Only the keys it contains are touched, so an
// answer to kDurationKeys leaves the names as they are.
void QLabCueStateManager::onValuesForKeysReceived(const QString& cueId, const QJsonObject& values)
{
    QLabCue* cue = mutableCue(cueId);
    if (!cue) {
        qCWarning(catCueStateMgr) << "Received valuesForKeys for unknown cue:" << cueId;
        return;
    }
    // A cue already shown before this reply: a change of what it shows is told.
    const bool known = cueStates.value(cueId).infoReceived;
    // After a reload the old texts come from m_shownBeforeReload. They are taken out, since only
    // the first answer is to be compared with them. For a cue never shown the list is empty and no
    // change is told.
    const QStringList shownBefore = known ? shownTexts(*cue) : m_shownBeforeReload.take(cueId);
    static const std::pair<QString, QString QLabCue::*> texts[] = {
        { QStringLiteral("uniqueID"), &QLabCue::uniqueID },
        { QStringLiteral("number"), &QLabCue::number },
        { QStringLiteral("name"), &QLabCue::name },
        { QStringLiteral("displayName"), &QLabCue::displayName },
        { QStringLiteral("listName"), &QLabCue::listName },
        { QStringLiteral("type"), &QLabCue::type },
        { QStringLiteral("colorName"), &QLabCue::colorName },
    };
    for (const auto& [key, field] : texts) {
        const auto found = values.constFind(key);
        if (found != values.constEnd())
            cue->*field = textOf(*found);
    }
    // The answer gave the cue another id, while the index still files its path under the old one.
    if (cue->uniqueID != cueId)
        cuePathsStale = true;
    if (values.contains(QLatin1String("armed")))
        cue->armed = values.value(QLatin1String("armed")).toBool(false);
    if (values.contains(QLatin1String("flagged")))
        cue->flagged = values.value(QLatin1String("flagged")).toBool(false);

    // Records are made as answers arrive. Until then a cue of the new tree has none, and
    // findCueIdByCrc32 does not find it.
    CueState& state = insertRecord(cueId);
    static const std::pair<QString, double CueState::*> numbers[] = {
        { QStringLiteral("duration"), &CueState::duration },
        { QStringLiteral("postWait"), &CueState::postWait },
        { QStringLiteral("preWait"), &CueState::preWait },
        { QStringLiteral("actionElapsed"), &CueState::elapsed },
    };
    for (const auto& [key, field] : numbers) {
        const auto found = values.constFind(key);
        if (found != values.constEnd())
            state.*field = found->toDouble(0.0);
    }
    state.infoReceived = true;
    // Copied because the signals below may run slots that change cueStates, which would leave
    // state pointing nowhere.
    const double duration = state.duration;
    qCDebug(catCueStateMgr) << "Cue updated in structure:" << cueId << "number:" << cue->number
                            << "name:" << cue->name << "displayName:" << cue->displayName
                            << "listName:" << cue->listName << "type:" << cue->type
                            << "duration:" << duration;

    // The fired cue was announced when it started, perhaps without its names; it is announced
    // again now that they are here.
    if (cueId == lastFiredTrackId
        && (values.contains(QLatin1String("name")) || values.contains(QLatin1String("displayName"))
            || values.contains(QLatin1String("listName"))))
        emit lastFiredTrackChanged(cueId);
    // Shown before, this load or the last: told when it shows otherwise now.
    if (!shownBefore.isEmpty() && shownBefore != shownTexts(*cue))
        emit cueChanged(cueId);
    // Goes out for each answer, also when the duration is the same as before.
    emit cueDurationUpdated(cueId, duration);

    countCueRequestAnswered();
    // Only counts down while something is pending, so other answers cannot take it below 0. From 2
    // the first answer gives 1 and the second gives 0 and the signal.
    if (pendingDurationRequests > 0 && --pendingDurationRequests == 0) {
        qCInfo(catCueStateMgr) << "All duration info requests complete";
        emit durationInfoComplete();
    }
}

// Takes the cue id from an event's first argument. The caller passes the two warnings and needs to
// test only for an empty result.
QString QLabCueStateManager::eventCueId(
    const QVariantList& args, const char* noArgs, const char* emptyId) const
{
    if (args.isEmpty()) {
        qCWarning(catCueStateMgr) << noArgs;
        return {};
    }
    const QString id = args.first().toString();
    if (id.isEmpty())
        qCWarning(catCueStateMgr) << emptyId;
    return id;
}

// Marks a cue as running as soon as QLab says so, without waiting for the next running-cues
// report. A cue without a record gets no timer or state, but cueStarted still goes out for it.
void QLabCueStateManager::onStartReceived(const QString&, const QVariantList& args)
{
    const QString id = eventCueId(
        args, "Start event received with no arguments", "Start event received with empty cue ID");
    if (id.isEmpty())
        return;
    qCInfo(catCueStateMgr) << "Cue started:" << id;
    auto it = cueStates.find(id);
    if (it != cueStates.end()) {
        it->isRunning = true;
        // The time of the message on our clock. It drives the elapsed time and also the grace
        // period in onRunningCuesReceived.
        it->startTimeMs = nowMs();
        it->elapsed = 0;
        runningCueIds.insert(id);
        startCueTimer(id);
        updatePlaybackState();
        updateLongestRunningCue();
        lastFiredTrackId = id;
        const QLabCue* cue = findCueById(id);
        // One missing name is enough to ask for the names again. A cue that the tree lacks is
        // asked for with the wider set of keys.
        if (cue && (cue->name.isEmpty() || cue->displayName.isEmpty() || cue->listName.isEmpty())) {
            qCDebug(catCueStateMgr) << "Requesting name info for fired cue:" << id;
            qlabInterface->requestValuesForKeys(id, kNameInfoKeys);
        } else if (!cue) {
            qCWarning(catCueStateMgr) << "Fired cue not found in structure, requesting full info:" << id;
            qlabInterface->requestValuesForKeys(id, kFullInfoKeys);
        }
        emit lastFiredTrackChanged(id);
        // Without details the duration is unknown, so no remaining time can be shown yet. The
        // request is counted for durationInfoComplete.
        if (!cueStates.value(id).infoReceived) {
            qlabInterface->requestValuesForKeys(id, kDurationKeys);
            ++pendingDurationRequests;
        }
    }
    emit cueStarted(id);
}

// Counterpart of onStartReceived. The record keeps its elapsed time; isRunning alone tells that
// the figure no longer counts.
void QLabCueStateManager::onStopReceived(const QString&, const QVariantList& args)
{
    const QString id
        = eventCueId(args, "Stop event received with no arguments", "Stop event received with empty cue ID");
    if (id.isEmpty())
        return;
    qCInfo(catCueStateMgr) << "Cue stopped:" << id;
    auto it = cueStates.find(id);
    if (it != cueStates.end()) {
        it->isRunning = false;
        runningCueIds.remove(id);
        stopCueTimer(id);
        updatePlaybackState();
        updateLongestRunningCue();
    }
    emit cueStopped(id);
}

// Playhead events and selection replies both end here. When both report the same cue, the second
// finds the id unchanged and no second playheadChanged goes out.
void QLabCueStateManager::movePlayhead(const QString& id, const char* logText)
{
    if (id == playheadCueId)
        return;
    playheadCueId = id;
    const QLabCue* cue = findCueById(id);
    qCInfo(catCueStateMgr) << logText << id << " - name" << (cue ? cue->name : QStringLiteral("(unknown)"));
    emit playheadChanged(id);
}

void QLabCueStateManager::onPlayheadReceived(const QString&, const QVariantList& args)
{
    const QString id = eventCueId(
        args, "Playhead event received with no arguments", "Playhead event received with empty cue ID");
    if (!id.isEmpty())
        movePlayhead(id, "Playhead moved to cue:");
}

void QLabCueStateManager::onSelectedCueReceived(const QJsonObject& cueObj)
{
    // Goes through QVariant so that an id sent as a number becomes text as well, where
    // QJsonValue::toString would give an empty string.
    const QString id = cueObj.value(kUniqueId).toVariant().toString();
    if (id.isEmpty()) {
        qCWarning(catCueStateMgr) << "Selected cue received with no uniqueID";
        return;
    }
    movePlayhead(id, "Selected cue changed to:");
}

// A key for the set of running cues: the ids sorted and joined, so B, A and A, B both give "A,B".
// Elapsed times are left out, or each report would look like a change.
QString QLabCueStateManager::calculateRunningCuesHash(const QJsonArray& runningCues)
{
    QStringList ids;
    ids.reserve(runningCues.size());
    for (const QJsonValue& v : runningCues) {
        const QString id = v.toObject().value(kUniqueId).toString();
        if (!id.isEmpty())
            ids << id;
    }
    ids.sort(Qt::CaseSensitive);
    return ids.join(QLatin1Char(','));
}

// Brings our running cues into line with QLab's report. An unchanged set takes the short way and
// only refreshes elapsed times; a changed one stops cues that are gone and starts those that are
// new.
void QLabCueStateManager::onRunningCuesReceived(const QJsonArray& runningCues)
{
    const QString key = calculateRunningCuesHash(runningCues);
    if (key == lastRunningCuesHash) {
        for (const QJsonValue& v : runningCues) {
            const QJsonObject o = v.toObject();
            auto it = cueStates.find(o.value(kUniqueId).toString());
            if (it != cueStates.end() && o.contains(kActionElapsed)) {
                const double s = o.value(kActionElapsed).toDouble();
                // Called here only as a range check. The start time stays as it was, and the next
                // timer tick works out elapsed from it again.
                if (startFromElapsed(it.key(), s, nowMs(), m_elapsedRefusals))
                    it->elapsed = s;
            }
        }
        return;
    }
    qCInfo(catCueStateMgr) << "Running cues changed:" << runningCues.size() << "cue(s)";
    QSet<QString> newIds;
    for (const QJsonValue& v : runningCues) {
        const QString id = v.toObject().value(kUniqueId).toString();
        if (!id.isEmpty())
            newIds.insert(id);
    }
    const qint64 now = nowMs();
    for (const QString& id : std::as_const(runningCueIds)) {
        if (newIds.contains(id))
            continue;
        auto it = cueStates.find(id);
        // The report may have been put together just before QLab started this cue. Within
        // kStartGraceMs of its start it is kept, or a fresh cue would flicker off and on.
        if (it != cueStates.end() && it->startTimeMs > 0 && now - it->startTimeMs <= kStartGraceMs) {
            qCDebug(catCueStateMgr)
                << "Keeping recently started cue in running list despite missing from update:" << id;
            newIds.insert(id);
            continue;
        }
        stopCueTimer(id);
        if (it != cueStates.end()) {
            it->isRunning = false;
            // A cleared start time makes the next run take a new start instead of counting on from
            // this one.
            it->startTimeMs = 0;
        }
    }
    // Replaced only now, as the loop above walks the old set.
    runningCueIds = newIds;
    for (const QJsonValue& v : runningCues) {
        const QJsonObject o = v.toObject();
        const QString id = o.value(kUniqueId).toString();
        auto it = id.isEmpty() ? cueStates.end() : cueStates.find(id);
        if (it == cueStates.end())
            continue;
        // A cue already running here keeps its start, so its countdown does not jump when another
        // cue joins or leaves. Otherwise the start is set back by the elapsed time QLab reports.
        if (!(it->isRunning && it->startTimeMs > 0)) {
            const double s = o.value(kActionElapsed).toDouble();
            const std::optional<qint64> start = o.contains(kActionElapsed)
                ? startFromElapsed(id, s, nowMs(), m_elapsedRefusals)
                : std::nullopt;
            if (start) {
                it->elapsed = s;
                it->startTimeMs = *start;
            } else {
                // Without a usable elapsed time the count begins at 0 from this moment.
                it->startTimeMs = nowMs();
                it->elapsed = 0;
            }
        }
        it->isRunning = true;
        // Replaces the timer of a cue that already has one, so each reported cue has exactly one.
        startCueTimer(id);
    }
    lastRunningCuesHash = key;
    requestDurationForRunningCues();
    updatePlaybackState();
    updateLongestRunningCue();
    emit runningCuesUpdated(runningCueIds);
}

// Asks for the times of running cues whose details have not come yet, and counts each request so
// that durationInfoComplete can be told after the last.
void QLabCueStateManager::requestDurationForRunningCues()
{
    if (!qlabInterface)
        return;
    for (const QString& id : std::as_const(runningCueIds)) {
        const auto it = cueStates.constFind(id);
        if (it != cueStates.constEnd() && !it->infoReceived) {
            qlabInterface->requestValuesForKeys(id, kDurationKeys);
            ++pendingDurationRequests;
        }
    }
}

// Derives the state from whether anything is in runningCueIds, so call it after that set has
// changed. Only a real change is told.
void QLabCueStateManager::updatePlaybackState()
{
    const PlaybackState state = runningCueIds.isEmpty() ? STOPPED : PLAYING;
    if (state == playbackState)
        return;
    playbackState = state;
    qCInfo(catCueStateMgr) << "Playback state changed to:" << (state == PLAYING ? "PLAYING" : "STOPPED");
    emit playbackStateChanged(state);
}

// Gives a cue its repeating progress timer and retires the one it had. The callback holds a copy
// of the id, since the caller's string may not last as long as the timer.
void QLabCueStateManager::startCueTimer(const QString& cueId)
{
    stopCueTimer(cueId);
    auto timer = m_timeSource->createTimer(this, IProtocolTimeSource::TimerKind::Repeating,
        IProtocolTimeSource::Precision::Coarse, [this, cueId] { updateCueProgress(cueId); });
    timer->start(kProgressIntervalMs);
    cueTimers[cueId] = std::move(timer);
    qCDebug(catCueStateMgr) << "Started timer for cue:" << cueId;
}

// Stops a timer now and destroys it later from the event loop. updateCueProgress can retire the
// very timer whose callback is running, and deleting it there would destroy the callback under its
// own feet.
void QLabCueStateManager::retireTimer(std::unique_ptr<IProtocolTimer> timer)
{
    timer->stop();
    // One queued call clears the whole list, so only the first timer to enter an empty list has to
    // post it.
    const bool first = retiredTimers.empty();
    retiredTimers.push_back(std::move(timer));
    if (first)
        QMetaObject::invokeMethod(
            this, [this] { retiredTimers.clear(); }, Qt::QueuedConnection);
}

void QLabCueStateManager::stopCueTimer(const QString& cueId)
{
    auto it = cueTimers.find(cueId);
    if (it == cueTimers.end())
        return;
    // Moved out before the erase, which would otherwise destroy the timer on the spot.
    std::unique_ptr<IProtocolTimer> timer = std::move(it->second);
    cueTimers.erase(it);
    retireTimer(std::move(timer));
    qCDebug(catCueStateMgr) << "Stopped timer for cue:" << cueId;
}

void QLabCueStateManager::stopAllTimers()
{
    qCDebug(catCueStateMgr) << "Stopping all timers (" << cueTimers.size() << ")";
    for (auto& [id, timer] : cueTimers)
        retireTimer(std::move(timer));
    // The map holds only null pointers by now; the timers themselves have moved to retiredTimers.
    cueTimers.clear();
}

// One tick of a cue's timer: works out its elapsed time, lets the longest cue be chosen again and
// tells the progress of the cues on display.
void QLabCueStateManager::updateCueProgress(const QString& cueId)
{
    auto it = cueStates.find(cueId);
    // A reload drops the records while timers run on, so a tick may find its cue gone. The timer
    // then retires itself.
    if (it == cueStates.end() || !it->isRunning) {
        stopCueTimer(cueId);
        return;
    }
    // Taken from the start time and not added up tick by tick, so late ticks of a coarse timer
    // cause no drift: start 57500 and now 60000 give 2.5 seconds.
    if (it->startTimeMs > 0)
        it->elapsed = double(nowMs() - it->startTimeMs) / kMsPerSecond;
    // Copied, because updateLongestRunningCue emits signals whose slots may change cueStates and
    // with it the iterator.
    const double elapsed = it->elapsed;
    const double duration = it->duration;
    const double remaining = std::max(duration - elapsed, 0.0);
    updateLongestRunningCue();
    if (cueId == longestRunningCueId)
        emit cueProgressUpdated(cueId, elapsed, remaining);
    // The last fired cue has its progress told as well. The test against longestRunningCueId keeps
    // it from being told twice when both are the same cue.
    if (!lastFiredTrackId.isEmpty() && cueId == lastFiredTrackId && cueId != longestRunningCueId)
        emit cueProgressUpdated(cueId, elapsed, remaining);
    // A duration of 0 means unknown or none, so such a cue keeps ticking. Only the timer ends
    // here: the cue counts as running until QLab reports otherwise.
    if (remaining <= 0 && duration > 0) {
        qCInfo(catCueStateMgr) << "Cue" << cueId << "completed (timer-detected)";
        stopCueTimer(cueId);
    }
}

// Finds the outermost cue around cueId that is not a cue list. With group G in a list, H in G and
// C in H, the answer for both C and H is G.
const QLabCue* QLabCueStateManager::findHighestNonCueListParent(
    const QString& cueId, const QLabCue& node) const
{
    if (node.type != kCueListType) {
        if (node.uniqueID == cueId)
            return nullptr;
        if (node.findCueByID(cueId))
            return &node;
    }
    for (const QLabCue& child : node.children) {
        if (const QLabCue* found = findHighestNonCueListParent(cueId, child))
            return found;
        // Reached for a cue that stands directly in a list: the call above returned null for it,
        // and as findCueByID also matches the node itself, the cue is returned as its own parent.
        if (child.type != kCueListType && child.findCueByID(cueId))
            return &child;
    }
    return nullptr;
}

// The figure by which running cues are compared: the time left of the outermost group if that has
// a duration, else the cue's own. A cue with 5 seconds left in a group of 30 with 10 elapsed
// counts as 20.
double QLabCueStateManager::parentRemainingTime(const QString& cueId) const
{
    const auto own = cueStates.constFind(cueId);
    if (own == cueStates.constEnd())
        return 0;
    const QLabCue* parent = nullptr;
    for (const QLabCue& entry : cueList.cueLists) {
        parent = findHighestNonCueListParent(cueId, entry);
        if (parent)
            break;
    }
    if (parent) {
        const auto p = cueStates.constFind(parent->uniqueID);
        if (p != cueStates.constEnd() && p->duration > 0)
            return std::max(p->duration - p->elapsed, 0.0);
    }
    return std::max(own->duration - own->elapsed, 0.0);
}

// Chooses the cue whose countdown is displayed. It runs on each tick and after each change of the
// running set, and is silent unless the choice changes.
void QLabCueStateManager::updateLongestRunningCue()
{
    const QString current = longestRunningCueId;
    const bool currentLive
        = !current.isEmpty() && runningCueIds.contains(current) && cueStates.contains(current);
    // A cue that has stopped or lost its record counts as 0 and so cannot hold the display.
    const double currentValue = currentLive ? parentRemainingTime(current) : 0.0;
    QString best;
    double bestValue = 0;
    for (const QString& id : std::as_const(runningCueIds)) {
        if (!cueStates.contains(id)) {
            qCWarning(catCueStateMgr) << "Running cue" << id << "not found in state map - skipping";
            continue;
        }
        const double v = parentRemainingTime(id);
        // The comparison includes equality so that a cue with 0 left, such as one of unknown
        // duration, can still be chosen when nothing better runs.
        if (v >= bestValue) {
            best = id;
            bestValue = v;
        }
    }
    // With nothing running best is empty, and the last chosen cue stays as it was.
    if (best.isEmpty() || best == current)
        return;
    // Hysteresis: a cue shown with a second or more left keeps the display unless
    // another outlasts it by more than a second.
    if (!current.isEmpty() && runningCueIds.contains(current) && currentValue >= kSwitchMarginSeconds
        && bestValue - currentValue <= kSwitchMarginSeconds)
        return;
    // With a margin of 1 second, a shown cue at 8.0 keeps its place against one at 8.6 and gives
    // way to one at 9.5. At 0.4 left it gives way to any cue that has at least as much.
    longestRunningCueId = best;
    qCInfo(catCueStateMgr) << "Longest running cue changed to:" << best
                           << "with parent remaining time:" << bestValue << "seconds";
    emit longestRunningCueChanged(best);
    // Looked up after the signal, whose slots may have changed cueStates. The display gets its
    // figures at once instead of at the next tick, and they are the cue's own, not those of the
    // group that decided the choice.
    const auto it = cueStates.constFind(best);
    if (it != cueStates.constEnd())
        emit cueProgressUpdated(best, it->elapsed, std::max(it->duration - it->elapsed, 0.0));
}

// Like findHighestNonCueListParent, but over all cue lists. A cue directly in a list gives itself;
// an unknown id or a top-level cue list gives null.
const QLabCue* QLabCueStateManager::getHighestHierarchyParent(const QString& cueId) const
{
    if (!findCueById(cueId))
        return nullptr;
    for (const QLabCue& entry : cueList.cueLists) {
        if (!entry.findCueByID(cueId))
            continue;
        if (const QLabCue* found = findHighestNonCueListParent(cueId, entry))
            return found;
    }
    return nullptr;
}

// Searches at any depth, unlike QLabCueList::getCueListContaining. The id of a cue list gives that
// list itself.
const QLabCue* QLabCueStateManager::getParentCueList(const QString& cueId) const
{
    for (const QLabCue& entry : cueList.cueLists)
        if (entry.findCueByID(cueId))
            return &entry;
    return nullptr;
}

// Takes the id of a cue at any depth, where the method of that name in QLabCueList wants the id of
// a list. There is no wrap-around: going back from list 0 gives -1 and so null.
const QLabCue* QLabCueStateManager::getAdjacentCueList(const QString& cueId, bool next) const
{
    const QList<QLabCue>& lists = cueList.cueLists;
    for (qsizetype i = 0; i < lists.size(); ++i) {
        if (!lists.at(i).findCueByID(cueId))
            continue;
        const qsizetype target = next ? i + 1 : i - 1;
        return target >= 0 && target < lists.size() ? &lists.at(target) : nullptr;
    }
    return nullptr;
}

// Returns the direct parent, which may be a cue list. The node passed in is never compared itself,
// so asking for its own id gives null.
const QLabCue* QLabCueStateManager::findParentCue(const QString& cueId, const QLabCue& node) const
{
    for (const QLabCue& child : node.children) {
        if (child.uniqueID == cueId)
            return &node;
        if (const QLabCue* found = findParentCue(cueId, child))
            return found;
    }
    return nullptr;
}

bool QLabCueStateManager::getLongestRunningCueDuration(
    double& elapsed, double& remaining, double& total) const
{
    const auto it
        = longestRunningCueId.isEmpty() ? cueStates.constEnd() : cueStates.constFind(longestRunningCueId);
    if (it == cueStates.constEnd()) {
        // The outputs are set on failure too, so a caller that ignores the result shows zeros and
        // not old figures.
        elapsed = remaining = total = 0;
        return false;
    }
    elapsed = it->elapsed;
    remaining = std::max(it->duration - it->elapsed, 0.0);
    total = it->duration;
    return true;
}

bool QLabCueStateManager::getPlayheadCueDuration(double& elapsed, double& remaining, double& total) const
{
    const auto it = playheadCueId.isEmpty() ? cueStates.constEnd() : cueStates.constFind(playheadCueId);
    if (it == cueStates.constEnd()) {
        elapsed = remaining = total = 0;
        return false;
    }
    total = it->duration;
    // A cue that is not running is shown as ready to start: nothing elapsed and its whole duration
    // left, whatever its last run left in the record.
    elapsed = it->isRunning ? it->elapsed : 0.0;
    remaining = it->isRunning ? std::max(it->duration - it->elapsed, 0.0) : it->duration;
    // Before the details arrive the figures are filled in but reported as not valid.
    return it->infoReceived;
}

// The common CRC-32, for which "123456789" gives 0xCBF43926. The unit's tokens are compared with
// this value, so it must not change on one side only.
quint32 QLabCueStateManager::calculateCRC32(const QByteArray& data)
{
    if (data.isEmpty())
        return 0;
    quint32 crc = kCrcInit;
    // The low byte of crc, mixed with the data byte, picks the table entry; the other three bytes
    // move down by one.
    for (const char byte : data)
        crc = kCrcTable[(crc ^ quint8(byte)) & 0xFFu] ^ (crc >> 8);
    return crc ^ kCrcInit;
}

// Returns an empty id for a token that no record has. Where two ids share a token, it is the one
// insertRecord settled on.
QString QLabCueStateManager::findCueIdByCrc32(quint32 crc) const
{
    return tokenIndex.value(crc);
}

// Ends all runs without telling anyone; sending signals is left to the caller. Durations and
// elapsed times stay in the records.
void QLabCueStateManager::clearRunningStates()
{
    stopAllTimers();
    for (CueState& state : cueStates) {
        state.isRunning = false;
        state.startTimeMs = 0;
    }
    runningCueIds.clear();
    longestRunningCueId.clear();
}

void QLabCueStateManager::onCueUpdateDetected(const QString& cueId)
{
    // QLab may send many while a cue is edited: each cue is asked for once a window.
    if (!m_updatedCues.contains(cueId)) {
        // Past kMaxUpdatedCues the list stops growing, and one request for the whole tree replaces
        // the single ones.
        if (m_updatedCues.size() < kMaxUpdatedCues)
            m_updatedCues << cueId;
        else
            m_treeOutdated = true;
    }
    // A running timer is left alone. Starting it again with each update would put the request off
    // for as long as someone keeps editing.
    if (!m_updateTimer->isActive())
        m_updateTimer->start(kUpdateWindowMs);
}

// Counts down the requests of a load and finishes it on the last one. Once at 0 it ignores further
// answers, so cueListLoaded goes out once per load.
void QLabCueStateManager::countCueRequestAnswered()
{
    if (pendingCueRequests <= 0 || --pendingCueRequests > 0)
        return;
    const int n = int(cueStates.size());
    qCInfo(catCueStateMgr) << "All cue initialization requests complete. Loaded" << n << "cues";
    qCInfo(catCueStateMgr) << "Requesting currently selected cue...";
    // Asked for only now, when the tree has its names and movePlayhead can find the cue.
    qlabInterface->requestSelectedCue();
    emit cueListLoaded(n);
}

// QLab has refused a cue that our tree still holds, which suggests the tree is out of date. It is
// loaded again, but only once for the same cue as long as new trees keep containing it.
void QLabCueStateManager::onCueNotInWorkspace(const QString& cueId)
{
    if (!findCueById(cueId))
        return; // gone already
    // Its details will not come: the load it was part of completes without them.
    if (!cueStates.value(cueId).infoReceived)
        countCueRequestAnswered();
    if (m_reloadedFor.contains(cueId)) {
        qCWarning(catCueStateMgr) << "QLab refuses cue" << cueId << "although its cue lists hold it";
        return;
    }
    m_reloadedFor.insert(cueId);
    qCInfo(catCueStateMgr) << "QLab no longer has cue" << cueId << "- asking for the cue lists again";
    m_treeOutdated = true;
    if (!m_updateTimer->isActive())
        m_updateTimer->start(kUpdateWindowMs);
}

// Runs when the window closes. It asks for the values of the changed cues, or for the whole tree
// if one of them is not in it.
void QLabCueStateManager::requestUpdatedCues()
{
    // Both members are emptied first, so updates that arrive while the requests go out are kept
    // for the next window.
    const QStringList ids = std::exchange(m_updatedCues, {});
    bool outdated = std::exchange(m_treeOutdated, false);
    QStringList known;
    for (const QString& id : ids) {
        // A cue the tree lacks is new (or moved in): only the whole tree places it.
        if (findCueById(id))
            known << id;
        else
            outdated = true;
    }
    // A reload asks for the details of each cue anyway, so the known ids need no requests of their
    // own.
    if (outdated) {
        qCInfo(catCueStateMgr) << "QLab's workspace changed - asking for the cue lists again";
        qlabInterface->requestCueLists();
        return;
    }
    for (const QString& id : std::as_const(known)) {
        qCDebug(catCueStateMgr) << "Cue changed in QLab, asking for its values:" << id;
        qlabInterface->requestValuesForKeys(id, kDetailKeys);
    }
}

// Resets everything learned from QLab, so a later connection starts from nothing. New members that
// hold workspace state belong in here too.
void QLabCueStateManager::onDisconnected()
{
    qCInfo(catCueStateMgr) << "QLab disconnected - clearing all state";
    m_updatedCues.clear();
    m_treeOutdated = false;
    m_reloadedFor.clear();
    m_shownBeforeReload.clear();
    if (m_updateTimer)
        m_updateTimer->stop();
    stopAllTimers();
    clearRunningStates();
    cueList.clear();
    cuePaths.clear();
    cuePathsStale = false;
    clearRecords();
    // Set directly, without playbackStateChanged; listeners learn of it through the two signals at
    // the end.
    playbackState = STOPPED;
    lastRunningCuesHash.clear();
    playheadCueId.clear();
    longestRunningCueId.clear();
    lastFiredTrackId.clear();
    pendingCueRequests = 0;
    pendingDurationRequests = 0;
    // Emitted after everything is empty, so a slot that asks for cues or times finds none of the
    // old ones.
    emit cueListCleared();
    emit disconnected();
}

// Rebuilds the records from the tree alone, with infoReceived still false and no times in them.
void QLabCueStateManager::initializeCueStates()
{
    clearRecords();
    for (const QLabCue& entry : std::as_const(cueList.cueLists))
        addCueToStateMap(entry);
}

void QLabCueStateManager::addCueToStateMap(const QLabCue& cue)
{
    if (cue.uniqueID.isEmpty())
        return;
    insertRecord(cue.uniqueID);
    for (const QLabCue& child : cue.children)
        addCueToStateMap(child);
}

// Only passes the news on, as do the three handlers after it; the cue lists are not asked for
// here.
void QLabCueStateManager::onConnected()
{
    qCInfo(catCueStateMgr) << "QLab connected";
    emit connected();
}

void QLabCueStateManager::onQlabStatusChanged(bool status)
{
    qCInfo(catCueStateMgr) << "QLab status changed:" << (status ? "active" : "inactive");
    emit qlabStatusChanged(status);
}

void QLabCueStateManager::onVersionReceived(const QString& version)
{
    qCInfo(catCueStateMgr) << "QLab version:" << version;
    emit versionReceived(version);
}

void QLabCueStateManager::onWorkspaceReceived(const QString& workspaceId)
{
    qCInfo(catCueStateMgr) << "QLab workspace:" << workspaceId;
    emit workspaceReceived(workspaceId);
}

void QLabCueStateManager::printCueList() const
{
    qCInfo(catCueStateMgr) << "========== CUE LIST WITH RETRIEVED INFORMATION ==========";
    qCInfo(catCueStateMgr) << "Workspace ID:" << cueList.workspaceId;
    // Counts the records and not the tree, so during a load it is lower than the number of cues
    // printed below.
    qCInfo(catCueStateMgr) << "Total cues loaded:" << cueStates.size();
    qCInfo(catCueStateMgr) << "";
    for (const QLabCue& entry : cueList.cueLists)
        printCueHierarchy(entry, 0);
    // Turned into a plain C string because the debug stream puts quotes around a QString.
    qCInfo(catCueStateMgr) << QString(56, QLatin1Char('=')).toLatin1().constData();
}

// Prints a cue and its subtree, a line each, such as [12] ID "Intro" - Type: Audio - Duration:
// 3.50s. The name comes first here, where QLabCue::printHierarchy prefers displayName.
void QLabCueStateManager::printCueHierarchy(const QLabCue& cue, int depth) const
{
    if (cue.uniqueID.isEmpty())
        return;
    const QString label = !cue.name.isEmpty() ? cue.name
        : !cue.displayName.isEmpty()          ? cue.displayName
        : !cue.listName.isEmpty()             ? cue.listName
                                              : QStringLiteral("(unnamed)");
    QString line = QStringLiteral("%1[%2] %3 ")
                       .arg(QString(2 * depth, QLatin1Char(' ')),
                           cue.number.isEmpty() ? QStringLiteral("no num") : cue.number, cue.uniqueID)
        + QLatin1Char('"') + label + QLatin1Char('"')
        + QStringLiteral(" - Type: %1").arg(cue.type.isEmpty() ? QStringLiteral("Unknown") : cue.type);
    const auto it = cueStates.constFind(cue.uniqueID);
    if (it != cueStates.constEnd()) {
        // A duration of 0 is left out, as it cannot be told from one not received yet.
        if (it->duration > 0)
            line += QStringLiteral(" - Duration: %1s").arg(it->duration, 0, 'f', 2);
        if (cue.armed)
            line += QStringLiteral(" [ARMED]");
        if (it->isRunning)
            line += QStringLiteral(" [RUNNING - Elapsed: %1s]").arg(it->elapsed, 0, 'f', 2);
    } else if (cue.armed) {
        // Armed is part of the tree and not of the record, so it is shown even before the cue has
        // one.
        line += QStringLiteral(" [ARMED]");
    }
    qCInfo(catCueStateMgr).noquote() << line;
    for (const QLabCue& child : cue.children)
        printCueHierarchy(child, depth + 1);
}
