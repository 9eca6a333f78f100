// MTC input, and Pro Tools' steps of the synced start of a master and a spare:
// move and confirm the playhead, launch play on the master and report its first
// time code, and start the spare with a time-stamped MTC burst.
#include "bridge/protools/KalderProtoolsBridge.h"

#include "bridge/mmcmtc/MMCController.h"
#include "bridge/mmcmtc/MTCSender.h"
#include "bridge/mmcmtc/MtcCodec.h"
#include "bridge/protools/PTSLManager.h"
#include "bridge/protools/SyncCatchUp.h"
#include "bridge/timecode/PositionTracker.h"
#include "bridge/timecode/TimeConverter.h"
#include "device/protocol/IProtocolTimeSource.h"
#include "device/thread/DeviceThreadController.h"
#include "platform/hostclock/HostClock.h"

#include <QPointer>
#include <QThread>
#include <QTimer>

using namespace KalderEnums;

namespace {
constexpr int kTwoDigits = 2;
constexpr qint64 kUsPerMs = 1000;
constexpr int kMaxLoggedStartChars = 32; // a start text from Pro Tools, bounded in the log

QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, kTwoDigits, 10, QLatin1Char('0'));
}
} // namespace

int KalderProtoolsBridge::sessionSampleRateOr48k() const
{
    const int rate = ptslManager->getSessionSampleRate();
    return rate > 0 ? rate : kFallbackSampleRate;
}

KalderProtoolsBridge::SessionTimecode KalderProtoolsBridge::sessionTimecode() const
{
    SessionTimecode s;
    s.sampleRate = sessionSampleRateOr48k();
    const FrameRateInfo rate = ptslManager->getSessionFrameRate();
    s.fps = rate.fps > 0 ? rate.fps : kFallbackFps;
    s.dropFrame = rate.dropFrame;
    s.rate = TimeConverter::frameRateFromFloat(s.fps, s.dropFrame);
    s.rateCode = MtcCodec::rateCodeFor(s.fps, s.dropFrame);
    const QString start = ptslManager->getSessionStartTime();
    TimeConverter::TimecodeComponents startTime;
    if (TimeConverter::parseTimecode(start, startTime))
        s.startFrame = TimeConverter::timecodeToFrames(startTime, s.rate);
    else if (!start.isEmpty())
        qCWarning(catProToolsBridge) << "Session start time not a time code - counting from 00:00:00:00:"
                                     << start.left(kMaxLoggedStartChars);
    return s;
}

// ---- MTC input -----------------------------------------------------------------------------

void KalderProtoolsBridge::onMTCTimeCodeChanged(const MTCHandler::TimeCode& tc)
{
    if (translatingToDAW || !dawToKalderEnabled)
        return;
    handlingDAWEvent = true;
    if (!mtcTrafficDetected.exchange(true)) {
        emit mtcTrafficDetectedChanged(true);
        qCInfo(catProToolsBridge) << "MTC traffic detected for the first time";
    }
    // Pro Tools sends the session's time code: samples count from the session start.
    const SessionTimecode session = sessionTimecode();
    const int sampleRate = session.sampleRate;
    const qint64 position = TimeConverter::componentsToSamples(
        { tc.hours, tc.minutes, tc.seconds, tc.frames, 0 }, sampleRate, session.rate, session.startFrame);
    const SyncedStart::State sync = syncNow();
    if (sync.side.wait() == DawSyncSide::Wait::FirstTimecode) {
        DeviceThreadController* c = deviceGetter ? deviceGetter() : nullptr;
        if (!c) {
            syncStep(SyncedStart::Event::FirstTimecodeTaken);
        } else if (c->areBothDevicesConnected()) {
            const qint64 target = sync.attempt.targetPosition;
            if (target >= 0 && qAbs(position - target) > sampleRate) {
                qCInfo(catProToolsBridge).noquote()
                    << role() + "[Sync] Stale MTC ignored:" << position << "target:" << target;
                handlingDAWEvent = false;
                return;
            }
            // Reported once, whichever thread's time code comes first, and only
            // for the attempt whose target it was checked against.
            if (syncStep(SyncedStart::Event::FirstTimecodeTaken, sync.generation).applied) {
                const qint64 tPlayRedodUs = tc.timestampUs + c->refClockDeltaUs();
                c->sendMTCSync(tPlayRedodUs, position);
                qCInfo(catProToolsBridge).noquote() << role() + "[Sync] First MTC reported: tPlayRedodUs"
                                                    << tPlayRedodUs << "samples" << position;
            }
        } else {
            syncStep(SyncedStart::Event::FirstTimecodeTaken);
            qCInfo(catProToolsBridge).noquote()
                << role() + "[Sync] MTC_SYNC skipped - the spare is no longer connected";
        }
    }
    positionTracker->updateMTCPosition(position);
    handlingDAWEvent = false;
}

void KalderProtoolsBridge::onMTCStarted()
{
    qCInfo(catProToolsBridge) << "MTC playback started";
    if (translatingToDAW) {
        deferDawEvent([this] { onMTCStarted(); });
        return;
    }
    handlingDAWEvent = true;
    mtcPlaying = true;
    updatePlaybackState(false);
    ptslManager->setMTCActive(true);
    const SyncedStart::Result chase = syncStep(SyncedStart::Event::ChaseStarted);
    if (chase.applied) {
        if (DeviceThreadController* c = deviceGetter ? deviceGetter() : nullptr) {
            qCInfo(catProToolsBridge).noquote() << role() + "[Sync] Pro Tools plays - sending MTC_SYNC(0,0)";
            c->sendMTCSync(0, 0);
        } else {
            qCWarning(catProToolsBridge) << "[Sync] Pro Tools plays but the unit is gone - unlocking";
            syncUnlock(chase.now.generation);
        }
    }
    handlingDAWEvent = false;
}

void KalderProtoolsBridge::onMTCStopped()
{
    qCInfo(catProToolsBridge) << "MTC playback stopped";
    syncStep(SyncedStart::Event::TimecodeStopped);
    if (translatingToDAW) {
        deferDawEvent([this] { onMTCStopped(); });
        return;
    }
    handlingDAWEvent = true;
    mtcPlaying = false;
    ptslManager->setMTCActive(false);
    updatePlaybackState(false);
    handlingDAWEvent = false;
}

// ---- Moving and confirming -------------------------------------------------------------------

void KalderProtoolsBridge::syncMovePlayhead(int markerNumber)
{
    ptslManager->pausePolling();
    QPointer<KalderProtoolsBridge> self(this);
    const SyncedStart::Generation generation = syncNow().generation;
    ptslManager->checkTransportPlayingAsync([self, markerNumber, generation](bool playing) {
        if (!self)
            return;
        if (!self->syncNow().runs(generation)) {
            qCInfo(catProToolsBridge) << "[Sync] Move cancelled before the recall";
            return;
        }
        if (playing) {
            // Stopped for the move: a report of playing from before it is not the start's.
            self->ptslManager->togglePlayState([self](bool performed) {
                if (self && performed)
                    self->ptslPlaying = false;
            });
        }
        self->ptslManager->recallMarkerAsync(markerNumber, [self, generation](bool recalled) {
            // An older attempt's answer says nothing of where this one stands.
            if (!self)
                return;
            const SyncedStart::Result moved = self->syncStep(
                recalled ? SyncedStart::Event::MoveAnswered : SyncedStart::Event::MoveRefused, generation);
            if (!moved.applied)
                return;
            if (!moved.now.running()) {
                qCInfo(catProToolsBridge) << "[Sync] Move cancelled after the recall";
                return;
            }
            self->after(kSettleMs, [self, generation] {
                if (self)
                    self->syncStep(SyncedStart::Event::Settled, generation);
            });
            self->syncConfirmPosition();
        });
    });
}

void KalderProtoolsBridge::syncConfirmPosition()
{
    const SyncedStart::Result confirming = syncStep(SyncedStart::Event::Confirm);
    if (!confirming.applied) {
        qCInfo(catProToolsBridge).noquote() << role() + "[Sync] Confirmation skipped - start cancelled";
        return;
    }
    if (confirmation && syncNow().runs(confirmation->generation)) {
        qCWarning(catProToolsBridge) << "[Sync] A confirmation is still running - not starting another";
        return;
    }
    confirmation = Confirmation { confirming.now.generation, confirming.now.attempt.targetPosition,
        timeSource->nowUs(), std::nullopt };
    if (!confirmTimer)
        confirmTimer = timeSource->createTimer(this, IProtocolTimeSource::TimerKind::SingleShot,
            IProtocolTimeSource::Precision::Precise, [this] { confirmationPass(); });
    confirmationPass(); // the first read at once
}

void KalderProtoolsBridge::confirmationPass()
{
    if (!confirmation)
        return;
    const Confirmation c = *confirmation;
    const SyncedStart::State sync = syncNow();
    if (!sync.runs(c.generation) || sync.phase != SyncConfirming) {
        qCInfo(catProToolsBridge) << "[Sync] Confirmation ended - the start left the confirming state";
        endConfirmation();
        return;
    }
    const qint64 nowUs = timeSource->nowUs();
    if (!c.settlingSinceUs) {
        const qint64 elapsedMs = (nowUs - c.startedUs) / kUsPerMs;
        if (elapsedMs < kConfirmLimitMs) {
            // The poll's answer comes later on this thread: a read may still show
            // the one before, and the next pass sees the new one.
            ptslManager->pollCursorPositionNow();
            bool ok = false;
            const qint64 cursor = ptslManager->getCursorPosition().value.trimmed().toLongLong(&ok);
            if (!ok || cursor != c.target) {
                confirmTimer->start(kConfirmPassMs);
                return;
            }
            qCInfo(catProToolsBridge) << "[Sync] Position confirmed after" << elapsedMs << "ms";
        } else {
            qCWarning(catProToolsBridge) << "[Sync] Position confirmation timed out - going on";
        }
        confirmation->settlingSinceUs = nowUs;
    }
    const bool settled = sync.side.settled();
    if (!settled && (nowUs - *confirmation->settlingSinceUs) / kUsPerMs < kSettleCapMs) {
        confirmTimer->start(kSettleSleepMs);
        return;
    }
    qCInfo(catProToolsBridge) << (settled ? "[Sync] Settle time elapsed" : "[Sync] Settle wait ended");
    endConfirmation();
    onSyncPositionConfirmed(c.generation);
}

void KalderProtoolsBridge::endConfirmation()
{
    confirmation.reset();
    if (confirmTimer)
        confirmTimer->stop();
}

// ---- Executing -------------------------------------------------------------------------------

void KalderProtoolsBridge::syncExecute(qint64 targetPosition, qint64 goTimestampUs)
{
    Q_UNUSED(targetPosition)
    Q_UNUSED(goTimestampUs)
    DeviceThreadController* c = deviceGetter ? deviceGetter() : nullptr;
    const SyncedStart::Generation generation = syncNow().generation;
    if (c && c->isMaster()) {
        // The play toggle is never queued in a Pro Tools that did not answer the
        // move: it would start whenever that Pro Tools came back, alone. Nothing
        // played, so the next PLAY press is not held back.
        if (!launchPlay()) {
            QMetaObject::invokeMethod(
                this, [this, generation] { syncEndUnplayed(generation); }, Qt::QueuedConnection);
            return;
        }
        ptslManager->setMTCActive(true);
        QMetaObject::invokeMethod(
            this, [this, generation] { startMasterGuard(generation); }, Qt::QueuedConnection);
        return;
    }
    syncStep(SyncedStart::Event::Armed, generation);
    qCInfo(catProToolsBridge).noquote() << role() + "[Sync] Spare armed - waiting for the master's MTC_SYNC";
    QTimer* timer = syncTimeoutTimer;
    QMetaObject::invokeMethod(
        timer, [timer] { timer->start(); }, Qt::QueuedConnection);
}

QString KalderProtoolsBridge::unmovedReason() const
{
    return ptslManager->isResponding() ? QStringLiteral("Pro Tools did not answer the move in time")
                                       : reasonText(NotSentReason::NotResponding);
}

bool KalderProtoolsBridge::launchPlay()
{
    if (!syncNow().side.moveAnswered() || !ptslManager->isResponding()) {
        qCWarning(catProToolsBridge).noquote()
            << role() + "[Sync] Pro Tools did not answer the move - no play toggle sent";
        syncStep(SyncedStart::Event::Fail, SyncedStart::kCurrent, unmovedReason());
        return false;
    }
    // Launched before the toggle goes: its answer may come first on another
    // thread. The toggle's answer is what tells a late start of this one from
    // any other play: only it may be stopped.
    const SyncedStart::Generation generation = syncStep(SyncedStart::Event::Launch).now.generation;
    QPointer<KalderProtoolsBridge> self(this);
    const auto answered = [self, generation](SyncedStart::Event event) {
        if (self)
            self->syncStep(event, generation);
    };
    ptslManager->togglePlayState(
        [answered](bool performed) {
            answered(performed ? SyncedStart::Event::Performed : SyncedStart::Event::NotPerformed);
        },
        [self, answered] {
            // Lost on the way if Pro Tools answers everything else; held in a
            // frozen Pro Tools otherwise, to be performed when it thaws.
            if (self)
                answered(self->ptslManager->isResponding() ? SyncedStart::Event::NotPerformed
                                                           : SyncedStart::Event::Unanswered);
        });
    qCInfo(catProToolsBridge).noquote() << role() + "[Sync] Play launched";
    mmcPlayState = 1;
    startWindow();
    return true;
}

void KalderProtoolsBridge::startWindow()
{
    if (!startWindowTimer) {
        startWindowTimer = timeSource->createTimer(
            this, IProtocolTimeSource::TimerKind::SingleShot, IProtocolTimeSource::Precision::Coarse, [this] {
                // A late start is no start for the spare either: the side's wait
                // ends with the press's window. A Pro Tools that answers nothing
                // still holds the time code it was sent, to chase it as it thaws.
                SyncedStart::Input window;
                window.frozen = !ptslManager->isResponding();
                if (syncStep(SyncedStart::Event::WindowPassed, SyncedStart::kCurrent,
                        QStringLiteral("Pro Tools did not start within %1 ms").arg(kStartWindowMs), window)
                        .applied) {
                    // The launch counted on time code that never came: the polls
                    // watch the transport and the cursor again.
                    ptslManager->setMTCActive(mtcPlaying);
                    // Watched for a late start a while longer, then forgotten.
                    startWindowTimer->start(kAbandonedStartKeptMs);
                } else {
                    syncStep(SyncedStart::Event::Forget);
                }
            });
    }
    startWindowTimer->start(kStartWindowMs);
}

void KalderProtoolsBridge::followStartWindow()
{
    const SyncStartPress::State state = syncNow().press.state();
    if (startWindowTimer && state != SyncStartPress::State::Launched
        && state != SyncStartPress::State::Abandoned)
        startWindowTimer->stop();
}

void KalderProtoolsBridge::stopLateStart()
{
    sendPause(true);
}

void KalderProtoolsBridge::startMasterGuard(SyncedStart::Generation generation)
{
    // One guard per launch, bound to its attempt: the one before goes with it.
    syncGuardTimer = timeSource->createTimer(this, IProtocolTimeSource::TimerKind::SingleShot,
        IProtocolTimeSource::Precision::Precise, [this, generation] {
            if (syncNow().runs(generation)) {
                qCWarning(catProToolsBridge).noquote()
                    << role() + "[Sync] 1.5s guard timeout hit - unlocking without Spare feedback";
                syncUnlock(generation);
            }
        });
    syncGuardTimer->start(kMasterGuardMs);
}

void KalderProtoolsBridge::stopGuardTimer()
{
    if (syncGuardTimer)
        syncGuardTimer->stop();
}

void KalderProtoolsBridge::postUnlock(std::optional<SyncedStart::Generation> unlock)
{
    QMetaObject::invokeMethod(
        this,
        [this, unlock] {
            stopGuardTimer();
            if (unlock)
                syncUnlock(*unlock);
        },
        Qt::QueuedConnection);
}

std::optional<SyncedStart::Generation> KalderProtoolsBridge::runningAttempt() const
{
    const SyncedStart::State sync = syncNow();
    if (!sync.running())
        return std::nullopt;
    return sync.generation;
}

void KalderProtoolsBridge::onMTCSyncReceived(
    int sourceId, qint64 tPlayRedodUs, qint64 masterSamplesAtPlay, qint64 tRecMonotonicUs)
{
    handleMTCSync(deviceGetter ? deviceGetter() : nullptr, sourceId, tPlayRedodUs, masterSamplesAtPlay,
        tRecMonotonicUs);
}

void KalderProtoolsBridge::handleMTCSync(DeviceThreadController* c, int sourceId, qint64 tPlayRedodUs,
    qint64 masterSamplesAtPlay, qint64 tRecMonotonicUs)
{
    if (!c)
        return;
    const bool endOfSync = tPlayRedodUs == 0 && masterSamplesAtPlay == 0;
    if (c->isMaster()) {
        if (!endOfSync)
            return;
        qCInfo(catProToolsBridge).noquote()
            << role(c) + "[Sync] Spare feedback received (source" << sourceId << ")";
        postUnlock(runningAttempt());
        return;
    }
    if (endOfSync) {
        qCInfo(catProToolsBridge).noquote() << role(c) + "[Sync] End-of-sync broadcast received";
        if (const std::optional<SyncedStart::Generation> attempt = runningAttempt())
            postUnlock(attempt);
        return;
    }
    // Only the master reports where it plays: anything else would start the spare off a guess.
    if (sourceId != kMasterSourceId) {
        qCWarning(catProToolsBridge).noquote()
            << role(c) + "[Sync] MTC_SYNC from source" << sourceId << "is not the master's - ignored";
        return;
    }
    const SyncedStart::Result reported = syncStep(SyncedStart::Event::MasterReported);
    if (!reported.applied) {
        qCInfo(catProToolsBridge).noquote()
            << role(c) + "[Sync] MTC_SYNC received but the spare is not waiting";
        return;
    }
    QTimer* timer = syncTimeoutTimer;
    QMetaObject::invokeMethod(
        timer, [timer] { timer->stop(); }, Qt::QueuedConnection);
    if (!c->isRefTimeValid())
        qCWarning(catProToolsBridge).noquote()
            << role(c) + "[Sync] Reference time not valid - correction is zero";
    const qint64 tRecRedodUs = tRecMonotonicUs + c->refClockDeltaUs();
    const int sampleRate = sessionSampleRateOr48k();
    const FrameRateInfo rate = ptslManager->getSessionFrameRate();
    const double fps = rate.fps > 0 ? rate.fps : kFallbackFps;
    const qint64 target = reported.now.attempt.targetPosition;
    if (qAbs(masterSamplesAtPlay - target) > qint64(kStaleSpareSeconds) * sampleRate) {
        qCWarning(catProToolsBridge).noquote() << role(c) + "[Sync] Stale MTC data suspected: master at"
                                               << masterSamplesAtPlay << "target" << target;
        masterSamplesAtPlay = target;
        tPlayRedodUs = tRecRedodUs;
    }
    qCInfo(catProToolsBridge).noquote() << role(c) + "[Sync] MTC_SYNC taken: tPlayRedodUs" << tPlayRedodUs
                                        << "tRecRedodUs" << tRecRedodUs << "samples" << masterSamplesAtPlay;
    const bool dropFrame = rate.dropFrame;
    const SyncedStart::Generation generation = reported.now.generation;
    QMetaObject::invokeMethod(
        this,
        [this, generation, tPlayRedodUs, tRecRedodUs, tRecMonotonicUs, masterSamplesAtPlay, sampleRate, fps,
            dropFrame] {
            scheduleCatchUp(generation, tPlayRedodUs, tRecRedodUs, tRecMonotonicUs, masterSamplesAtPlay,
                sampleRate, fps, dropFrame);
        },
        Qt::QueuedConnection);
}

void KalderProtoolsBridge::scheduleCatchUp(SyncedStart::Generation generation, qint64 tPlayRedodUs,
    qint64 tRecRedodUs, qint64 tRecMonotonicUs, qint64 masterSamplesAtPlay, int sampleRate, double fps,
    bool dropFrame)
{
    if (!syncNow().side.moveAnswered() || !ptslManager->isResponding()) {
        // As the master's toggle: no time code to chase for a Pro Tools that
        // would chase it whenever it comes back, alone.
        qCWarning(catProToolsBridge).noquote()
            << role() + "[Sync] Pro Tools did not answer the move - no MTC burst sent";
        syncStep(SyncedStart::Event::Fail, generation, unmovedReason());
        endSpareStart(generation);
        return;
    }
    const HostClock::Timebase timebase = HostClock::timebase();
    const qint64 nowTicks = qint64(HostClock::currentHostTime());
    const qint64 nowUs = TimeConverter::monotonicUs();
    const SyncCatchUp plan = SyncCatchUp::compute(
        tPlayRedodUs, tRecRedodUs, tRecMonotonicUs, masterSamplesAtPlay, sampleRate, fps, nowUs);
    if (plan.negativeClamped)
        qCWarning(catProToolsBridge).noquote() << role() + "[Sync] Reference delta may be stale: tRecRedodUs"
                                               << tRecRedodUs << "before tPlayRedodUs" << tPlayRedodUs;
    const auto parts = TimeConverter::samplesToComponents(plan.targetSamples, sampleRate,
        TimeConverter::frameRateFromFloat(fps, dropFrame), sessionTimecode().startFrame);
    const qint64 burstTicks
        = nowTicks + SyncCatchUp::usToHostTicks(plan.delayUs, timebase.numer, timebase.denom);
    // The chase is this attempt's, or nothing is sent.
    if (!syncStep(SyncedStart::Event::LaunchChase, generation).applied)
        return;
    mtcSender->startBurst(parts.hours, parts.minutes, parts.seconds, parts.frames, fps, dropFrame,
        mmcController, quint64(qMax<qint64>(1, burstTicks)));
    mmcPlayState = 1;
    qCInfo(catProToolsBridge).noquote() << role() + "[Sync] MTC burst scheduled (+300ms) →"
                                        << QStringLiteral("%1:%2:%3:%4")
                                               .arg(twoDigits(parts.hours), twoDigits(parts.minutes),
                                                   twoDigits(parts.seconds), twoDigits(parts.frames));
    // Nothing answers a burst: a late chase of it is told from a play made in
    // Pro Tools only when Pro Tools answers nothing at the window's end, frozen
    // with the burst in it; only then is it watched for.
    startWindow();
    startSpareGuard(generation);
}

void KalderProtoolsBridge::startSpareGuard(SyncedStart::Generation generation)
{
    after(kSpareGuardMs, [this, generation] {
        endSpareStart(generation,
            QStringLiteral("[Sync] Guard timeout: MTC never arrived after burst - ending the start"));
    });
}

void KalderProtoolsBridge::endSpareStart(SyncedStart::Generation generation, const QString& why)
{
    // Only for the attempt still executing.
    if (!syncStep(SyncedStart::Event::ChaseEnded, generation).applied)
        return;
    if (!why.isEmpty())
        qCWarning(catProToolsBridge).noquote() << role() + why;
    if (DeviceThreadController* c = deviceGetter ? deviceGetter() : nullptr) {
        // The master waits for this report; the unit's end-of-sync unlocks both.
        c->sendMTCSync(0, 0);
    } else {
        qCWarning(catProToolsBridge) << "[Sync] Device disconnected - force-unlocking";
        syncUnlock(generation);
    }
}

// ---- Fallback and cleanup --------------------------------------------------------------------

void KalderProtoolsBridge::syncFallbackExecute(int markerIndex)
{
    DeviceThreadController* c = deviceGetter ? deviceGetter() : nullptr;
    if (c && !c->isMaster()) {
        const bool moved = syncStep(SyncedStart::Event::Stopped).now.side.moveAnswered();
        qCWarning(catProToolsBridge).noquote()
            << role() + "[Sync] Spare: MTC_SYNC timeout - unlocking without catch-up";
        syncStep(SyncedStart::Event::Fail, SyncedStart::kCurrent,
            moved ? QStringLiteral("the master host did not start") : unmovedReason());
        return;
    }
    qCWarning(catProToolsBridge).noquote()
        << role() + "[Sync] Master fallback execution for marker index:" << markerIndex
        << "- playhead already positioned, starting play without burst";
    if (launchPlay())
        ptslManager->setMTCActive(true);
}

void KalderProtoolsBridge::syncCleanup()
{
    // The confirmation runs on the bridge's clock, on its thread; cleanup may come
    // from the unit's device thread.
    if (QThread::currentThread() == thread())
        endConfirmation();
    else
        QMetaObject::invokeMethod(
            this, [this] { endConfirmation(); }, Qt::QueuedConnection);
    ptslManager->resumePolling();
}
