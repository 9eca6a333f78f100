// KalderDevice: what the unit sends on its own, decoding replies into the
// mirrors and the internal model, and reading the unit's content.

#include "device/kalder/KalderDevice.h"

#include "device/kalder/ConfigurationKeys.h"
#include "device/kalder/KalderInboundCommands.h"
#include "device/kalder/KalderReplyDecoder.h"
#include "device/protocol/CommandSequencer.h"
#include "logging/TrafficLog.h"
#include "platform/hostclock/HostClock.h"

#include <QLoggingCategory>
#include <QMetaObject>

#include <utility>

namespace {
// Internal linkage lets the device's other source define its own lcKalder under the same category
// name. Single events go to this category, while lines that repeat for each pad, track or field go
// to lcTrafficRecords and can be switched separately.
Q_LOGGING_CATEGORY(lcKalder, "device.kalder")

using Kind = KalderInboundCommands::Kind;
namespace Decoder = KalderReplyDecoder;

// Both limits are borrowed from the read-all plan, so the standalone walks further down stop at
// the same pad and wrap positions by the same modulus as a full read.
constexpr int kMaxPads = KalderReadAllPlan::kMaxPads;
constexpr int kPositionModulo = KalderReadAllPlan::kPositionModulo;
constexpr double kMicrosecondsPerSecond = 1e6;
} // namespace

// The model is created on first use and the same object is returned from then on, so the decoders
// below can dereference the result without a null check.
KalderDataModel* KalderDevice::internalModel()
{
    if (!m_dataModel)
        m_dataModel = new KalderDataModel(this);
    return m_dataModel;
}

// ---------------------------------------------------------------------------
// Inbound commands

bool KalderDevice::handleInboundCommand(quint8 commandId, const QList<QVariant>& values)
{
    // Taken first: the receipt time is what the spare aligns its playback on.
    const qint64 receiptUs = commandId == kMtcSyncCommandId ? HostClock::monotonicUs() : 0;
    // Interpretation only turns the raw values into an Event; the effects follow in the switch. An
    // empty result means the command was not recognised here, and returning false tells the caller
    // it is still unhandled.
    const std::optional<KalderInboundCommands::Event> event
        = KalderInboundCommands::interpret(commandId, values, sourceId());
    if (!event)
        return false;
    const KalderInboundCommands::Event& e = *event;
    switch (e.kind) {
    case Kind::PING:
        // Unlike IGNORED, which returns true at the end and so counts as consumed, a ping has to
        // be reported as unhandled or the heartbeat handler would not get it.
        return false; // the heartbeat handler owns it
    case Kind::DATA_AVAILABLE:
        // A notification without a value raises no signal but still counts as handled. The value
        // itself is only logged, because the signal carries no argument.
        if (!values.isEmpty()) {
            qCDebug(lcKalder) << "Data available notification:" << Decoder::toInteger(values.at(0));
            emit configChangedOnDevice();
        }
        break;
    case Kind::SETLIST_INFO:
        qCDebug(lcKalder) << "Unsolicited SETLIST_INFO notification — refreshing setlist";
        // Unsolicited data takes the same decoder as a requested reply, so mirrors, model and
        // listeners are updated alike whichever way the data arrived.
        handleSetlistInfo(values);
        break;
    case Kind::SETLIST_TRACK:
        qCDebug(lcKalder) << "Unsolicited SETLIST_TRACK notification";
        handleSetlistTrack(values);
        break;
    case Kind::PARAMETERS:
        handleParameters(values);
        break;
    case Kind::BUTTON:
        if (values.isEmpty()) {
            qCWarning(lcKalder) << "Received unsolicited BUTTON notification with empty payload";
            break;
        }
        qCDebug(lcKalder) << "Unsolicited BUTTON notification for index" << Decoder::toInteger(values.at(0))
                          << "(but using data)";
        // There is no request to take the pad index from, so the first value of the payload
        // supplies it. That is why the empty payload is turned away above, before at(0) is called.
        handleButtonConfig(values, int(Decoder::toInteger(values.at(0))));
        break;
    case Kind::PLAYHEAD_STATUS:
        // The unit may repeat its status, so the signal is raised only when the track differs from
        // the one held. With fewer than two values the event's track index is not used.
        if (values.size() >= 2 && e.trackIndex != m_currentTrack) {
            m_currentTrack = e.trackIndex;
            emit currentTrackChanged();
        }
        break;
    case Kind::MTC_SYNC:
        qCInfo(lcKalder) << "MTC_SYNC received, source:" << e.targetId << "tPlayRedodUs:" << e.timestamp
                         << "masterSamplesAtPlay:" << e.samples;
        // The receipt time was sampled at the top of this method, so the time spent on
        // interpreting and logging does not shift it.
        emit mtcSyncReceived(e.targetId, e.timestamp, e.samples, receiptUs);
        break;
    case Kind::SYNC:
        qCInfo(lcKalder) << "Sync received, source:" << e.targetId << "command:" << e.commandToSync
                         << "argument:" << e.argument << "go_timestamp:" << e.timestamp;
        emit syncReceived(e.targetId, e.commandToSync, e.argument, e.timestamp);
        break;
    case Kind::REFRESH:
        qCInfo(lcKalder) << "Refresh requested by device";
        emit refreshRequested();
        break;
    case Kind::PLAY:
        qCInfo(lcKalder) << "Play requested from device, target:" << e.targetId << "track:" << e.trackNumber;
        emit playRequested(e.trackNumber, e.targetId);
        break;
    case Kind::STOP:
        qCInfo(lcKalder) << "Stop requested from device, target:" << e.targetId;
        emit stopRequested(e.targetId);
        break;
    case Kind::PAUSE:
        qCInfo(lcKalder) << "Pause requested from device, target:" << e.targetId;
        emit pauseRequested(e.targetId);
        break;
    case Kind::FAST_FORWARD_START:
        qCInfo(lcKalder) << "Fast forward START requested from device";
        emit fastForwardStartRequested();
        break;
    case Kind::FAST_FORWARD_STOP:
        qCInfo(lcKalder) << "Fast forward STOP requested from device";
        emit fastForwardStopRequested();
        break;
    case Kind::REWIND_START:
        qCInfo(lcKalder) << "Rewind START requested from device";
        emit rewindStartRequested();
        break;
    case Kind::REWIND_STOP:
        qCInfo(lcKalder) << "Rewind STOP requested from device";
        emit rewindStopRequested();
        break;
    case Kind::PREVIOUS:
        qCInfo(lcKalder) << "Previous requested from device, target:" << e.targetId
                         << "currentTrackCrc:" << e.crc;
        emit previousRequested(e.targetId, e.crc);
        break;
    case Kind::NEXT:
        qCInfo(lcKalder) << "Next requested from device, target:" << e.targetId
                         << "currentTrackCrc:" << e.crc;
        emit nextRequested(e.targetId, e.crc);
        break;
    case Kind::PANIC:
        qCInfo(lcKalder) << "Panic requested from device";
        emit panicRequested();
        break;
    case Kind::PREV_CUE_LIST:
        qCInfo(lcKalder) << "Prev Cue List requested from device";
        emit prevCueListRequested(e.targetId);
        break;
    case Kind::NEXT_CUE_LIST:
        qCInfo(lcKalder) << "Next Cue List requested from device";
        emit nextCueListRequested(e.targetId);
        break;
    case Kind::IGNORED:
        break;
    }
    // Every kind that leaves the switch by break was dealt with here, including payloads that were
    // too short to act on.
    return true;
}

// Reacts to the change bits the unit reports. One bit of kDataChangeMask is enough to start a read
// of all three parts; the single bits only show up in the log line. Flags outside the mask are
// ignored.
void KalderDevice::handleDataChangeFlags(int flags)
{
    if (!(flags & kDataChangeMask))
        return;
    // A change reported during a read is dropped, not queued. Calling readContent here would
    // cancel a running sequence and start over, so a unit that reports changes often could keep a
    // read from reaching its end.
    if (m_readAllInProgress) {
        qCDebug(lcKalder) << "Skipping readContent — already in progress";
        return;
    }
    qCInfo(lcKalder).noquote() << QStringLiteral(
        "Data change detected, reading: params=%1 buttons=%2 setlist=%3")
                                      .arg(flags & kParamsChangedBit ? 1 : 0)
                                      .arg(flags & kPadsChangedBit ? 1 : 0)
                                      .arg(flags & kSetlistsChangedBit ? 1 : 0);
    readContent(true, true, true);
}

// ---------------------------------------------------------------------------
// Decoders

void KalderDevice::handleParameters(const QList<QVariant>& values, bool announce)
{
    // The values are read in two ways: the first ten by position, the loop settings by key from
    // this map, where a missing key leaves the mirror as it was.
    const QVariantMap map = Decoder::parametersMap(values);
    // Each field is guarded by the number of values, so a short reply updates its leading fields
    // and leaves the rest alone. With n = 3, altDisplay, theme and brightness are stored and
    // everything from kalMode on keeps its value.
    const int n = int(values.size());
    auto integer = [&](int i) { return int(Decoder::toInteger(values.at(i))); };
    auto flag = [&](int i) { return Decoder::toFlag(values.at(i)); };
    if (n > 0) {
        // The mirror is stored before its signal, so a listener that reads it back gets the new
        // value. With announce false the mirrors and the model change silently, which
        // writeConfiguration uses after the unit has confirmed a write.
        storeParameter(m_altDisplay, integer(0));
        qCDebug(lcTrafficRecords) << "altDisplay:" << m_altDisplay;
        if (announce)
            emit altDisplayChanged();
    }
    if (n > 1) {
        // Logged before the store, unlike the neighbouring fields, so the line shows the incoming
        // and the previous theme side by side.
        qCDebug(lcTrafficRecords) << "theme:" << integer(1) << "m_theme:" << m_theme;
        storeParameter(m_theme, integer(1));
        if (announce)
            emit themeChanged();
    }
    if (n > 2) {
        storeParameter(m_brightness, integer(2));
        qCDebug(lcTrafficRecords) << "brightness:" << m_brightness;
        if (announce)
            emit brightnessChanged();
    }
    // This field is compared first, so kalModeChange is raised only for a real change; the other
    // announced fields signal on every reply, changed or not.
    if (n > 3 && integer(3) != m_kalmode) {
        storeParameter(m_kalmode, integer(3));
        qCDebug(lcTrafficRecords) << "kalMode:" << m_kalmode;
        if (announce)
            emit kalModeChange();
    }
    if (n > 4) {
        storeParameter(m_midiInActive, flag(4));
        qCDebug(lcTrafficRecords) << "midiInActive:" << m_midiInActive;
        if (announce)
            emit midiInActiveChanged();
    }
    if (n > 5) {
        storeParameter(m_showTrackNumber, flag(5));
        qCDebug(lcTrafficRecords) << "showTrackNumber:" << m_showTrackNumber;
        if (announce)
            emit showTrackNumberChanged();
    }
    if (n > 6) {
        storeParameter(m_errorOnDuplicate, flag(6));
        qCDebug(lcTrafficRecords) << "errorOnDuplicate:" << m_errorOnDuplicate;
        if (announce)
            emit errorOnDuplicateChanged();
    }
    // The three bank values and loopOnBeat have no signal of their own here. Listeners learn of
    // them through parametersReceived at the end.
    if (n > 7) {
        storeParameter(m_bankLockNumber, integer(7));
        qCDebug(lcTrafficRecords) << "bankLockNumber:" << m_bankLockNumber;
    }
    if (n > 8) {
        storeParameter(m_bankIndex, integer(8));
        qCDebug(lcTrafficRecords) << "bankIndex:" << m_bankIndex;
    }
    if (n > 9) {
        storeParameter(m_bankLock, flag(9));
        qCDebug(lcTrafficRecords) << "bankLock:" << (m_bankLock ? 1 : 0);
    }
    if (map.contains(ConfigurationKeys::kLoopCreate)) {
        storeParameter(m_loopCreate, map.value(ConfigurationKeys::kLoopCreate).toList());
        qCDebug(lcTrafficRecords) << "loopCreate:" << m_loopCreate;
        if (announce)
            emit loopCreateChanged();
    }
    if (map.contains(ConfigurationKeys::kLoopOnBeat)) {
        storeParameter(m_loopOnBeat, map.value(ConfigurationKeys::kLoopOnBeat).toBool());
        qCDebug(lcTrafficRecords) << "loopOnBeat:" << m_loopOnBeat;
    }
    qCDebug(lcTrafficRecords) << "Parameters updated from device";
    // The model gets the same values once the mirrors are done, and parametersReceived comes last,
    // so whoever handles that signal finds both up to date.
    Decoder::applyParameters(values, internalModel()->config());
    if (announce)
        emit parametersReceived(map);
}

// Returns the twelve mirrored parameters as one copy.
KalderParameterValues KalderDevice::currentParameters() const
{
    // The lock is held over the whole copy, not taken per field, so another thread that changes
    // the mirrors under the same lock cannot slip in between two of them and leave a mix of old
    // and new.
    QMutexLocker lock(&m_parametersLock);
    KalderParameterValues values;
    values.theme = m_theme;
    values.brightness = m_brightness;
    values.altDisplay = m_altDisplay;
    values.kalMode = m_kalmode;
    values.midiInActive = m_midiInActive;
    values.showTrackNumber = m_showTrackNumber;
    values.errorOnDuplicate = m_errorOnDuplicate;
    values.bankIndex = m_bankIndex;
    values.bankLock = m_bankLock;
    values.bankLockNumber = m_bankLockNumber;
    values.loopCreate = m_loopCreate;
    values.loopOnBeat = m_loopOnBeat;
    return values;
}

// Decodes one pad into the model and announces it. The index comes from the caller: the pad asked
// for during a read, or the payload's first value for an unsolicited notification.
void KalderDevice::handleButtonConfig(const QList<QVariant>& values, int buttonIndex)
{
    if (values.isEmpty())
        return;
    // The range check protects the model lookup. An index outside 0 to kMaxPads - 1 leaves the
    // model untouched, yet the signal below is still raised with that index, so listeners must
    // check it themselves.
    if (buttonIndex >= 0 && buttonIndex < kMaxPads)
        Decoder::applyButton(values, internalModel()->buttons()->getButton(buttonIndex));
    else
        qCWarning(lcKalder) << "BUTTON data for index" << buttonIndex
                            << "outside the unit's pads - model unchanged";
    emit buttonConfigurationReceived(buttonIndex, Decoder::buttonMap(values, buttonIndex));
}

// Takes over the list of setlists. Besides the model it replaces the three mirrors that steer
// requestNextSetlistTrack, so calling it in the middle of a standalone walk changes where that
// walk ends.
void KalderDevice::handleSetlistInfo(const QList<QVariant>& values)
{
    const Decoder::SetlistInfo info = Decoder::decodeSetlistInfo(values);
    // The records follow one line each: the raw reply, as long as the unit
    // makes it, would repeat them all.
    qCDebug(lcTrafficRecords) << "Setlist count:" << info.setlistCount << "-" << values.size() << "fields";
    for (const Decoder::SetlistRecord& r : info.records)
        qCDebug(lcTrafficRecords).noquote() << QStringLiteral("[%1] %2 (%3). Type: %4")
                                                   .arg(r.index)
                                                   .arg(r.name)
                                                   .arg(r.trackCount)
                                                   .arg(r.type);
    qCDebug(lcTrafficRecords) << "Total setlist tracks across all setlists:" << info.totalTrackCount;
    // The mirrors are set before the signal because requestSetlistTracks goes on to use them as
    // soon as this method returns, and listeners may look at them as well.
    m_setlistCount = info.setlistCount;
    m_trackCounts = info.trackCounts;
    m_totalTrackCount = info.totalTrackCount;
    Decoder::applySetlistInfo(info, internalModel()->setlists());
    emit setlistInfoReceived(info.toMap());
}

void KalderDevice::handleSetlistTrack(const QList<QVariant>& values)
{
    const std::optional<Decoder::SetlistTrack> track = Decoder::decodeSetlistTrack(values);
    // A reply that does not decode changes nothing and raises no signal. The caller is not told,
    // so a standalone walk moves on to the next track just the same.
    if (!track)
        return;
    Decoder::applySetlistTrack(*track, internalModel()->setlists());
    qCDebug(lcTrafficRecords).noquote()
        << QStringLiteral("Setlist %1, Track %2: %3, Key: %4, Length: %5, BPM: %6")
               .arg(track->setlistIndex)
               .arg(track->trackIndex)
               .arg(track->name, track->key)
               .arg(track->length)
               .arg(track->bpm);
    emit setlistTrackReceived(track->trackIndex, track->toMap());
}

// ---------------------------------------------------------------------------
// Read bookkeeping shared by every read

void KalderDevice::beginRead(int total, int parts)
{
    // The generation number identifies the current read. sendRead and the sequencer handlers
    // remember the number they started under and drop whatever arrives after it has moved on.
    ++m_readGeneration;
    // What this read re-reads is no longer whole here until it ends: a snapshot
    // asked for meanwhile holds part old, part new.
    m_partsRead &= ~parts;
    // Remembered until the end, where finishRead either adds these bits to m_partsRead or leaves
    // them out.
    m_readingParts = parts;
    m_readAllInProgress = true;
    m_readAllTotal = total;
    m_readAllCompleted = 0;
    m_readFailures = 0;
    // A negative time means no progress has been reported yet, which lets the first update of this
    // read through the throttle in scheduleProgressUpdate.
    m_lastProgressUs = -1;
    m_readStartUs = timeSource()->nowUs();
}

// Common end of the read-all and the standalone walks. On success the parts count as whole again
// and a snapshot goes out; on failure listeners get the reason and no snapshot.
void KalderDevice::finishRead(bool succeeded, const QString& failure)
{
    // The flags come down before any signal is raised. A listener that starts the next standalone
    // read straight from readContentCompleted would otherwise be refused as if this one were still
    // running.
    m_readAllInProgress = false;
    m_isRequestingButtons = false;
    m_isRequestingSetlist = false;
    m_lastProgressUs = -1;
    // The end always reaches the listener, whatever the throttle says.
    QMetaObject::invokeMethod(this, "emitProgressOnMainThread", Qt::QueuedConnection);
    if (succeeded) {
        // Must come before the snapshot, which derives its content-read entry from m_partsRead.
        m_partsRead |= m_readingParts;
        logReadSummary();
        emit readContentCompleted();
        // The completion signal goes out first and the snapshot follows, marked as belonging to
        // the end of a read; requestSnapshot sends the same document without that mark.
        publishDataModelSnapshot(true);
        return;
    }
    // A snapshot now would hold a mix of old and new content: the listener keeps its
    // own, and these parts no longer count as read whole here.
    m_partsRead &= ~m_readingParts;
    qCWarning(lcKalder).noquote() << "Read of the unit failed:" << failure;
    emit readContentFailed(failure);
}

// Puts the engine's most recent failure into words for the listener. It describes the latest
// request only, so a caller that wants to report it later has to keep the text.
QString KalderDevice::lastRequestFailureText() const
{
    using Failure = IVProtocol::RequestFailure;
    // Without a protocol engine there is nothing to ask, and the missing connection is the answer.
    // NoAnswer and None leave the switch and share the closing sentence.
    switch (protocol() ? protocol()->lastRequestFailure() : Failure::NotAuthenticated) {
    case Failure::UnreadableAnswer:
        return QStringLiteral("the unit's replies could not be read");
    case Failure::AnswerWithoutData:
        return QStringLiteral("the unit answered without the data asked for");
    case Failure::NotAuthenticated:
        return QStringLiteral("the unit is not connected");
    case Failure::Incompatible:
        return QStringLiteral("the unit was judged incompatible, so its commands were refused");
    case Failure::NotSendable:
        return QStringLiteral("a request could not be sent");
    case Failure::NoAnswer:
    case Failure::None:
        break;
    }
    return QStringLiteral("the unit stopped answering");
}

// One line for a whole read: each record's own lines are traffic, off by default.
void KalderDevice::logReadSummary() const
{
    // Only the parts this read covered are listed, with the counts the device holds at the end. A
    // full read may give "Read parameters, 64 pads, 3 setlists with 40 tracks in 2.3 s".
    QStringList parts;
    if (m_readingParts & kParamsChangedBit)
        parts.append(QStringLiteral("parameters"));
    if (m_readingParts & kPadsChangedBit)
        parts.append(QStringLiteral("%1 pads").arg(m_buttonCount));
    if (m_readingParts & kSetlistsChangedBit)
        parts.append(QStringLiteral("%1 setlists with %2 tracks").arg(m_setlistCount).arg(m_totalTrackCount));
    // The clock counts microseconds, so an elapsed 2340000 becomes 2.34 and is printed as 2.3.
    const double seconds = double(timeSource()->nowUs() - m_readStartUs) / kMicrosecondsPerSecond;
    qCInfo(lcKalder).noquote() << QStringLiteral("Read %1 in %2 s")
                                      .arg(
                                          parts.join(QStringLiteral(", ")), QString::number(seconds, 'f', 1));
}

// Thins out progress signals, since a reply can arrive for every single pad and track. The
// counters have already moved when this is called, so a dropped update loses no progress, only one
// report of it.
void KalderDevice::scheduleProgressUpdate()
{
    const qint64 nowUs = timeSource()->nowUs();
    // The interval is given in milliseconds and the clock in microseconds, hence the factor 1000.
    // The check for a negative value comes first because -1 is a marker and not a time to
    // subtract.
    if (m_lastProgressUs >= 0 && nowUs - m_lastProgressUs < kProgressIntervalMs * 1000)
        return; // dropped, not deferred: the next reply or the end reports
    m_lastProgressUs = nowUs;
    // Queued, so the signal is raised from the event loop of the thread this object lives in and
    // not from inside the reply handler. Being called by name, emitProgressOnMainThread has to
    // stay invokable through the meta-object system.
    QMetaObject::invokeMethod(this, "emitProgressOnMainThread", Qt::QueuedConnection);
}

void KalderDevice::emitProgressOnMainThread()
{
    emit readAllProgressChanged();
}

// Hands the whole model over as one document, together with what the receiver needs to judge it:
// whether a read has just ended and which parts were read completely.
void KalderDevice::publishDataModelSnapshot(bool readEnded)
{
    qCDebug(lcTrafficRecords) << "Publishing data model snapshot to main thread";
    // The receiver gets a JSON value and no pointer to the model, so replies decoded later do not
    // change a document already handed out.
    const QJsonObject document = internalModel()->toJsonObject();
    // The content counts as read only if every bit of kDataChangeMask is set in m_partsRead. While
    // a part is being read again, or after its read failed, its bit is missing and the entry is
    // false; the last entry shows which parts are there.
    emit dataModelSnapshotReady(QVariantMap { { kSnapshotDocumentKey, document },
        { kSnapshotContentReadKey, (m_partsRead & kDataChangeMask) == kDataChangeMask },
        { kSnapshotReadEndedKey, readEnded }, { kSnapshotPartsReadKey, m_partsRead & kDataChangeMask } });
    qCDebug(lcTrafficRecords) << "Data model snapshot published successfully";
}

// May be called at any time, also during a read. The snapshot is then sent at once with the
// affected parts marked as not whole, rather than being held back until the read ends.
void KalderDevice::requestSnapshot()
{
    publishDataModelSnapshot(false);
}

// ---------------------------------------------------------------------------
// Read-all

void KalderDevice::readContent(bool readParams, bool readButtons, bool readSetlist)
{
    // The sequencer is reused, so a run still under way is stopped before the flags, the plan and
    // the generation it depends on are replaced.
    if (m_readAllSequencer && m_readAllSequencer->state() == CommandSequencer::State::Running)
        m_readAllSequencer->cancel();
    m_readParams = readParams;
    m_readButtons = readButtons;
    m_readSetlist = readSetlist;
    // The pad and track counts are kept on purpose: they are the only basis for the estimate below
    // until the unit reports new ones.
    m_setlistCount = 0;
    // The total is a first estimate from the counts of an earlier read. The plan can correct it
    // during the run through estimatedTotal.
    beginRead(KalderReadAllPlan::requestCount(
                  readParams, readButtons, readSetlist, m_buttonCount, m_totalTrackCount),
        (readParams ? kParamsChangedBit : 0) | (readButtons ? kPadsChangedBit : 0)
            | (readSetlist ? kSetlistsChangedBit : 0));
    // With nothing to read no sequence would start, and none would end the read, so the flag
    // raised by beginRead is taken back here. Neither the completed nor the failed signal is
    // raised.
    if (!readParams && !readButtons && !readSetlist) {
        m_readAllInProgress = false;
        return;
    }
    // Each read gets a fresh plan that holds its position in the run. It has to exist before
    // start, because the step generator goes through m_readPlan.
    m_readPlan = std::make_unique<KalderReadAllPlan>(
        readParams, readButtons, readSetlist, m_buttonCount, m_totalTrackCount);

    // Sequencer and connections are made once and kept for later reads. Connecting on each call
    // would run the handlers several times for one event.
    if (!m_readAllSequencer) {
        m_readAllSequencer = new CommandSequencer(this, this);
        connect(
            m_readAllSequencer, &CommandSequencer::progressChanged, this, [this](int completed, int total) {
                // Once a standalone read has moved the generation on, the counters belong to that
                // read and a late report from the sequencer must not overwrite them.
                if (m_sequencerGeneration != m_readGeneration)
                    return;
                m_readAllCompleted = completed;
                m_readAllTotal = total;
                scheduleProgressUpdate();
            });
        connect(m_readAllSequencer, &CommandSequencer::sequenceCompleted, this, [this](bool success) {
            if (m_sequencerGeneration != m_readGeneration)
                return; // a standalone read has taken over since
            qCInfo(lcKalder) << "Read-all sequence completed, success:" << success;
            // Success from the sequencer means that it reached its end, not that every reply was
            // usable. A run that ends with two entries in m_readFailures is therefore reported as
            // failed, with the text "2 of its requests got no usable answer".
            const bool complete = success && m_readFailures == 0;
            QString failure;
            if (success)
                failure = QStringLiteral("%1 of its requests got no usable answer").arg(m_readFailures);
            else if (!isConnected())
                failure = QStringLiteral("the connection to the unit was lost");
            else
                failure = lastRequestFailureText();
            finishRead(complete, failure);
        });
        connect(m_readAllSequencer, &CommandSequencer::sequenceCancelled, this, [this] {
            qCInfo(lcKalder) << "Read-all sequence cancelled";
            if (m_sequencerGeneration != m_readGeneration)
                return;
            // A cancelled run takes its flags down without finishRead, so it raises neither the
            // completed nor the failed signal. Its parts stay unread, since beginRead removed them
            // from m_partsRead.
            m_readAllInProgress = false;
            m_isRequestingButtons = false;
            m_isRequestingSetlist = false;
        });
    }
    // Ties the sequencer to this read. Without it the handlers above would compare against the
    // previous generation and ignore every event of the run.
    m_sequencerGeneration = m_readGeneration;
    m_readAllSequencer->setEstimatedTotal(m_readAllTotal);
    m_readAllSequencer->setStepGenerator(
        [this](
            int completed, bool ok, const QList<QVariant>& values) -> std::optional<CommandSequencer::Step> {
            // One call does two jobs: the plan takes in the outcome of the request just finished,
            // says which decoder its reply needs, and names the next request.
            const KalderReadAllPlan::Step step = m_readPlan->advance(completed, ok, values);
            if (step.decode != KalderReadAllPlan::Reply::NONE) {
                // A reply without values counts as a failure even if the engine reports success.
                // The run goes on, and the count makes the read fail at its end.
                if (ok && !values.isEmpty())
                    decodeReadReply(step.decode, step.padIndex, values);
                else
                    ++m_readFailures;
            }
            // An estimate from the plan replaces the total outright. Only without one does a retry
            // add a step, so a total of 40 becomes 41 and the completed count cannot run past it.
            if (step.estimatedTotal)
                m_readAllSequencer->setEstimatedTotal(*step.estimatedTotal);
            else if (step.retry) // the repeated request is one more step of the run
                m_readAllSequencer->setEstimatedTotal(m_readAllSequencer->estimatedTotal() + 1);
            // Returning no step is how the sequencer learns that the run is over.
            if (!step.next)
                return std::nullopt;
            return CommandSequencer::Step { step.next->command, step.next->values,
                CommandMessageType::RequestWithReply, Decoder::echoedRequestValues(step.next->command) };
        });
    m_readAllSequencer->start();
}

// Sends a read-all reply to the same decoders the standalone reads use, so both ways of reading
// leave mirrors, model and signals in the same state.
void KalderDevice::decodeReadReply(
    KalderReadAllPlan::Reply reply, int padIndex, const QList<QVariant>& values)
{
    switch (reply) {
    case KalderReadAllPlan::Reply::PARAMETERS:
        handleParameters(values);
        break;
    case KalderReadAllPlan::Reply::PAD_COUNT:
        // The count is taken from the plan, which has already seen this reply in advance, so the
        // number kept here is the one the plan works with.
        m_buttonCount = m_readPlan->padCount();
        break;
    case KalderReadAllPlan::Reply::PAD:
        handleButtonConfig(values, padIndex);
        break;
    case KalderReadAllPlan::Reply::SETLIST_INFO:
        handleSetlistInfo(values);
        break;
    case KalderReadAllPlan::Reply::SETLIST_TRACK:
        handleSetlistTrack(values);
        break;
    case KalderReadAllPlan::Reply::NONE:
        break;
    }
}

// ---------------------------------------------------------------------------
// Standalone reads: one part at a time, each walking its own requests

bool KalderDevice::sendRead(const QString& command, const QList<QVariant>& values,
    std::function<void(bool, const QList<QVariant>&)> done)
{
    // A completion of a read that has since been replaced must not walk the new one.
    const quint64 generation = m_readGeneration;
    // Shared with the callback, which may run before readCommand returns. It shows afterwards
    // whether the outcome has been delivered already.
    auto ran = std::make_shared<bool>(false);
    // A reply that describes another pad or track than the one asked for is not taken.
    const bool sent = readCommand(command, values, Decoder::echoedRequestValues(command),
        [this, generation, ran, done](bool ok, const QList<QVariant>& v) {
            *ran = true;
            // The flag above is set even for a replaced read; only passing the outcome on depends
            // on the generation.
            if (generation == m_readGeneration)
                done(ok, v);
        });
    // A request that was refused without a callback is reported as failed here, so a walk does not
    // wait for an answer that cannot come. It also means that done may have run before sendRead
    // returns, and callers must have their state ready.
    if (!sent && !*ran && generation == m_readGeneration)
        done(false, {});
    return sent;
}

// A single request outside the read bookkeeping: it moves no generation, reports no progress and
// changes no part bits. On failure the mirrors keep their values and nothing is signalled.
void KalderDevice::requestConfiguration()
{
    readCommand(QStringLiteral("PARAMETERS"), {}, [this](bool ok, const QList<QVariant>& values) {
        if (ok)
            handleParameters(values);
    });
    qCDebug(lcTrafficRecords) << "Sent configuration request";
}

// Refreshes only the pad count, for a caller that starts the walk separately with
// startRequestingButtonConfigs.
void KalderDevice::requestButtonCount()
{
    auto done = std::make_shared<bool>(false);
    auto onReply = [this, done](bool ok, const QList<QVariant>& values) {
        // The handler can be reached from the engine and from the direct call at the end. The
        // exchange lets the first one through and turns the other away, so a late call cannot
        // overwrite the result.
        if (std::exchange(*done, true))
            return;
        if (ok && !values.isEmpty()) {
            m_buttonCount = int(Decoder::toInteger(values.at(0)));
            qCDebug(lcTrafficRecords) << "Button count:" << m_buttonCount;
            return;
        }
        // A failure sets the count to zero instead of keeping the old one, so a walk started
        // afterwards finds no pads to ask for.
        qCWarning(lcKalder) << "Failed to get button count";
        m_buttonCount = 0;
    };
    if (!readCommand(QStringLiteral("BUTTON_NUMBER"), {}, onReply))
        onReply(false, {}); // without an engine nothing would ever answer
}

// Walks the pads using the count already held, without asking the unit for it. As beginRead is not
// called, m_readAllInProgress stays false and the walk reports no progress for single pads.
void KalderDevice::startRequestingButtonConfigs()
{
    if (m_readAllInProgress) {
        qCWarning(lcKalder) << "Read all in progress, skipping standalone button request";
        return;
    }
    m_buttonReadIndex = 0;
    m_isRequestingButtons = true;
    m_buttonFailureCount = 0;
    requestNextButton();
}

// Walks the tracks by the setlist and track counts already held, without requesting SETLIST_INFO
// first. Like the pad walk above it is refused while a read is in progress, because both would
// move the same cursors.
void KalderDevice::startRequestingSetlistTracks()
{
    if (m_readAllInProgress) {
        qCWarning(lcKalder) << "Read all in progress, skipping standalone setlist request";
        return;
    }
    m_trackReadIndex = 0;
    m_isRequestingSetlist = true;
    m_trackFailureCount = 0;
    m_skippedTracks = 0;
    requestNextSetlistTrack();
}

// The reply is only logged; nothing is stored or signalled, and a failure passes silently.
void KalderDevice::requestSetlistNumber(quint8 setlist)
{
    readCommand(QStringLiteral("SETLIST_NUMBER"), { setlist }, [](bool ok, const QList<QVariant>& values) {
        if (ok && !values.isEmpty())
            qCDebug(lcTrafficRecords) << "Setlist number:" << Decoder::toInteger(values.at(0));
    });
}

// Reads all pads in two stages: BUTTON_NUMBER gives the count, and its reply starts the walk in
// requestNextButton, where each answer triggers the next request. The read ends in finishRead on
// every path that is not overtaken by a newer read.
void KalderDevice::requestButtonConfigs()
{
    if (m_readAllInProgress) {
        qCWarning(lcKalder) << "Read all in progress, skipping standalone button request";
        return;
    }
    m_buttonReadIndex = 0;
    m_buttonCount = 0;
    m_buttonFailureCount = 0;
    // The total is unknown until the count arrives, so the read begins with zero and gets its real
    // total in the reply handler.
    beginRead(0, kPadsChangedBit);
    sendRead(QStringLiteral("BUTTON_NUMBER"), {}, [this](bool ok, const QList<QVariant>& values) {
        if (!ok || values.isEmpty()) {
            qCWarning(lcKalder) << "Failed to get button count";
            // An empty reply is not a failure in the engine's eyes, so lastRequestFailureText
            // would have nothing fitting to say; that case gets its own wording.
            finishRead(false,
                QStringLiteral("the unit did not report its pad count: %1")
                    .arg(ok ? QStringLiteral("its reply was empty") : lastRequestFailureText()));
            return;
        }
        m_buttonCount = int(Decoder::toInteger(values.at(0)));
        qCDebug(lcKalder) << "Button count:" << m_buttonCount;
        emit buttonCountReceived(m_buttonCount);
        // Limited in the same way as the walk: a negative count gives 0 and one above kMaxPads
        // gives kMaxPads, so the progress ends exactly where the requests do.
        m_readAllTotal = qBound(0, m_buttonCount, kMaxPads);
        m_readAllCompleted = 0;
        scheduleProgressUpdate();
        m_buttonReadIndex = 0;
        m_isRequestingButtons = true;
        m_buttonFailureCount = 0;
        requestNextButton();
    });
}

// One step of the pad walk: sends the request for m_buttonReadIndex and returns. The callback
// moves the index and calls this method again, so no more than one BUTTON request of the walk is
// open at a time.
void KalderDevice::requestNextButton()
{
    if (!m_isRequestingButtons)
        return;
    // Also the way out for a unit without pads: with a count of zero the first call lands here,
    // and the read ends successfully without a single request.
    if (m_buttonReadIndex >= kMaxPads || m_buttonReadIndex >= m_buttonCount) {
        qCDebug(lcKalder) << "Finished requesting all" << m_buttonReadIndex << "button configs";
        m_isRequestingButtons = false;
        finishRead(true);
        return;
    }
    const int index = m_buttonReadIndex;
    const bool sent = sendRead(
        QStringLiteral("BUTTON"), { index }, [this, index](bool ok, const QList<QVariant>& values) {
            if (ok) {
                handleButtonConfig(values, index);
                m_buttonFailureCount = 0;
                // False when the walk was started by startRequestingButtonConfigs, which sets up
                // no progress counters.
                if (m_readAllInProgress) {
                    ++m_readAllCompleted;
                    scheduleProgressUpdate();
                }
                ++m_buttonReadIndex;
                requestNextButton();
                return;
            }
            qCWarning(lcKalder) << "Failed to get button config for index" << index;
            // The comparison uses the count before it is raised, so a pad gets its first attempt
            // plus kReadRetries repeats. With a value of 2, the third failure in a row ends the
            // walk. The index has not moved, so the call asks for the same pad again.
            if (m_buttonFailureCount++ < kReadRetries) {
                requestNextButton();
                return;
            }
            qCCritical(lcKalder) << "Button request sequence aborted after" << m_buttonFailureCount
                                 << "consecutive failures";
            finishRead(false, QStringLiteral("pad %1 could not be read: %2").arg(index).arg(lastRequestFailureText()));
        });
    // By now the failure callback may have run and ended the read through finishRead, which lowers
    // the flag. Testing flag and index keeps that failure from being reported a second time.
    if (!sent && m_isRequestingButtons && m_buttonReadIndex == index) {
        qCCritical(lcKalder) << "Failed to queue BUTTON request for index" << index;
        finishRead(false, QStringLiteral("the pad requests could not be sent: %1").arg(lastRequestFailureText()));
    }
}

void KalderDevice::requestSetlist()
{
    qCInfo(lcKalder) << "Reading setlist from device";
    requestSetlistTracks();
}

// Reads the setlists in two stages, like the pads: SETLIST_INFO delivers the track count of each
// setlist, and the walk over those counts follows from its reply.
void KalderDevice::requestSetlistTracks()
{
    if (m_readAllInProgress) {
        qCWarning(lcKalder) << "Read all in progress, skipping standalone setlist request";
        return;
    }
    m_trackReadIndex = 0;
    m_totalTrackCount = 0;
    m_trackFailureCount = 0;
    m_setlistReadIndex = 0;
    // The counts of the previous read are dropped before the request, so nothing of them is left
    // if the unit does not answer.
    m_trackCounts.clear();
    m_skippedTracks = 0;
    beginRead(0, kSetlistsChangedBit);
    sendRead(QStringLiteral("SETLIST_INFO"), {}, [this](bool ok, const QList<QVariant>& values) {
        if (!ok || values.isEmpty()) {
            qCWarning(lcKalder) << "Failed to get setlist track count";
            finishRead(false,
                QStringLiteral("the unit did not list its setlists: %1")
                    .arg(ok ? QStringLiteral("its reply was empty") : lastRequestFailureText()));
            return;
        }
        // Fills m_setlistCount, m_trackCounts and m_totalTrackCount, which the lines below and the
        // walk depend on, so it has to run first.
        handleSetlistInfo(values);
        qCDebug(lcKalder) << "Total tracks across all" << m_setlistCount << "setlists:" << m_totalTrackCount;
        m_readAllTotal = m_totalTrackCount;
        m_readAllCompleted = 0;
        scheduleProgressUpdate();
        m_setlistReadIndex = 0;
        m_trackReadIndex = 0;
        m_isRequestingSetlist = true;
        m_trackFailureCount = 0;
        requestNextSetlistTrack();
    });
}

// One step of a walk with two cursors, the setlist and the track within it. With track counts of
// 2, 0 and 1 the requests are (0,0), (0,1) and (2,0).
void KalderDevice::requestNextSetlistTrack()
{
    if (!m_isRequestingSetlist)
        return;
    while (m_setlistReadIndex < m_setlistCount) {
        // A setlist without an entry in the counts is treated as empty. The loop then passes over
        // it without a request, which is why this is a loop and not a single test.
        const int tracks = m_trackCounts.value(m_setlistReadIndex, 0);
        if (m_trackReadIndex < tracks) {
            const int track = m_trackReadIndex;
            const int setlist = m_setlistReadIndex;
            // Only the remainders go into the request, while the cursors keep the full positions;
            // the callback gets the full track index.
            const bool sent = sendRead(QStringLiteral("SETLIST_TRACK"),
                { setlist % kPositionModulo, track % kPositionModulo },
                [this, track](
                    bool ok, const QList<QVariant>& values) { onSetlistTrackRead(track, ok, values); });
            // As with the pads, the failure callback may already have moved a cursor or ended the
            // read. Only an unsent request that still stands at the same position is reported
            // here.
            if (!sent && m_isRequestingSetlist && m_trackReadIndex == track
                && m_setlistReadIndex == setlist) {
                qCCritical(lcKalder) << "Failed to queue SETLIST_TRACK request for index" << track;
                finishRead(false,
                    QStringLiteral("the setlist requests could not be sent: %1").arg(lastRequestFailureText()));
            }
            return;
        }
        qCDebug(lcTrafficRecords) << "Finished requesting all" << tracks << "tracks for setlist"
                                  << m_setlistReadIndex;
        // The setlist cursor moves here and nowhere else in the walk; onSetlistTrackRead advances
        // just the track and leaves it to this loop to notice the end of a setlist.
        ++m_setlistReadIndex;
        m_trackReadIndex = 0;
    }
    qCDebug(lcKalder) << "Finished requesting all tracks from all setlists";
    m_isRequestingSetlist = false;
    // Skipped tracks do not stop the walk, but they make the read as a whole fail, so the setlists
    // do not count as read and no snapshot is published. The cause given is that of the last
    // skipped track.
    if (m_skippedTracks > 0)
        finishRead(false,
            (m_skippedTracks == 1 ? QStringLiteral("1 track could not be read")
                                  : QStringLiteral("%1 tracks could not be read").arg(m_skippedTracks))
                + QStringLiteral(": ") + m_skippedTrackCause);
    else
        finishRead(true);
}

// Takes the outcome of one track request and resumes the walk. Unlike a pad, a track that keeps
// failing is skipped instead of ending the read, so the remaining tracks still reach the model.
void KalderDevice::onSetlistTrackRead(int track, bool ok, const QList<QVariant>& values)
{
    if (ok) {
        handleSetlistTrack(values);
        m_trackFailureCount = 0;
        if (m_readAllInProgress) {
            ++m_readAllCompleted;
            scheduleProgressUpdate();
        }
        ++m_trackReadIndex;
        requestNextSetlistTrack();
        return;
    }
    qCWarning(lcKalder) << "Failed to get setlist track config for index" << track << "of setlist"
                        << m_setlistReadIndex;
    // The old value is compared, so the track is given up once kReadRetries repeats have failed as
    // well. Below that limit the cursor stays, and the call at the end repeats the request.
    if (m_trackFailureCount++ >= kReadRetries) {
        qCCritical(lcKalder) << "Skipping track" << track << "after failures";
        ++m_trackReadIndex;
        ++m_skippedTracks;
        // Kept now because the requests that follow would replace the engine's last failure before
        // the walk is over.
        m_skippedTrackCause = lastRequestFailureText();
        if (m_readAllInProgress)
            ++m_readAllCompleted; // counted, so the progress still reaches its end
        // The next track starts with its full number of retries.
        m_trackFailureCount = 0;
    }
    requestNextSetlistTrack();
}
