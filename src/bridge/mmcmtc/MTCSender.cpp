#include "MTCSender.h"

#include "bridge/mmcmtc/MMCController.h"
#include "bridge/mmcmtc/MtcCodec.h"
#include "platform/hostclock/HostClock.h"

#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>

Q_LOGGING_CATEGORY(lcMtcSender, "mtc.sender")

namespace {
// Burst ids are unique in the process, so two senders on one output never mix.
std::atomic<quint64> g_nextBurstId { 1 };
constexpr qint64 kNanosPerMilli = 1'000'000;
// A burst stamped for later stays running until its last piece has played.
constexpr qint64 kCompletionAfterLastPieceMs = 10;

QString two(int v)
{
    return QStringLiteral("%1").arg(v, 2, 10, QChar(u'0'));
}
} // namespace

MTCSender::MTCSender(QObject* parent)
    : QObject(parent)
{
    qCDebug(lcMtcSender) << "MTCSender created - using CoreMIDI pre-scheduling";
}

MTCSender::~MTCSender()
{
    qCDebug(lcMtcSender) << "MTCSender destroyed";
}

bool MTCSender::isRunning() const
{
    return m_running.load();
}

quint64 MTCSender::withdrawCurrent()
{
    QMutexLocker locker(&m_burstMutex);
    quint64 handedOver = 0;
    if (m_output && m_burstId != 0)
        handedOver = m_output->withdrawScheduled(m_burstId);
    m_burstId = 0;
    return handedOver;
}

void MTCSender::abort()
{
    if (m_running.exchange(false))
        qCInfo(lcMtcSender) << "Aborting MTC burst (quarter-frames not yet handed to CoreMIDI are withdrawn)";
    withdrawCurrent();
}

void MTCSender::startBurst(int hours, int minutes, int seconds, int frames, double fps, bool dropFrame,
    MMCController* output, quint64 hostTime)
{
    if (m_running.load())
        qCInfo(lcMtcSender) << "Aborting previous burst before starting new one";
    m_running.store(false);
    // Even a burst past its completion time may still hold pieces stamped for later.
    const quint64 oldBurstHandedOver = withdrawCurrent();

    qCInfo(lcMtcSender).noquote()
        << "[MTC Burst] Starting at"
        << QStringLiteral("%1:%2:%3:%4").arg(two(hours), two(minutes), two(seconds), two(frames))
        << "fps:" << fps << "drop:" << (dropFrame ? "true" : "false")
        << (hostTime != 0 ? "(timestamped)" : "(immediate)");
    if (!output) {
        qCWarning(lcMtcSender) << "[MTC Burst] No output controller provided";
        return;
    }
    const MtcCodec::BurstPlan plan = MtcCodec::planBurst(fps, dropFrame);
    if (!plan.valid) {
        qCWarning(lcMtcSender) << "[MTC Burst] Invalid frame rate:" << fps;
        return;
    }

    // Nothing of the old burst may play after the new one starts: its pieces already
    // with the MIDI system end at oldBurstHandedOver, so the new burst starts later.
    const quint64 now = HostClock::currentHostTime();
    quint64 base = hostTime != 0 ? hostTime : now;
    if (oldBurstHandedOver != 0 && base <= oldBurstHandedOver)
        base = oldBurstHandedOver + 1;
    const quint64 burstId = g_nextBurstId.fetch_add(1);

    const auto frame
        = MtcCodec::fullFrame({ hours, minutes, seconds, frames, MtcCodec::rateCodeFor(fps, dropFrame) });
    const std::vector<unsigned char> fullFrame(frame.begin(), frame.end());
    if (hostTime == 0 && base == now) {
        if (!output->sendRawMidi(fullFrame)) {
            qCWarning(lcMtcSender) << "[MTC Burst] Failed to send Full-Frame SysEx";
            return;
        }
        qCDebug(lcMtcSender) << "[MTC Burst] Full-Frame SysEx sent immediately (zero latency)";
    } else {
        if (!output->queueScheduledMidi(fullFrame, base, burstId)) {
            qCWarning(lcMtcSender) << "[MTC Burst] Failed to schedule Full-Frame SysEx";
            return;
        }
        qCDebug(lcMtcSender) << "[MTC Burst] Full-Frame SysEx scheduled at Mach timestamp:" << base;
    }
    {
        QMutexLocker locker(&m_burstMutex);
        m_burstId = burstId;
        m_output = output;
    }

    scheduleQuarterFrames(hours, minutes, seconds, frames, fps, dropFrame, output, base, burstId);
    m_running.store(true);
    qCInfo(lcMtcSender) << "[MTC Burst] Burst scheduled";

    // Counted from now, as the burst was queued now; a burst stamped for later runs
    // until its last piece has played.
    const quint64 lastPiece = base + HostClock::nanosToHostTime(quint64(plan.pieceCount - 1) * plan.periodNs);
    qint64 completionMs = kCompletionMs;
    if (lastPiece > now) {
        const qint64 untilLastMs = qint64(HostClock::hostTimeToNanos(lastPiece - now) / kNanosPerMilli);
        completionMs = std::max(completionMs, untilLastMs + kCompletionAfterLastPieceMs);
    }
    QTimer::singleShot(std::chrono::milliseconds(completionMs), Qt::PreciseTimer, this,
        [this, burstId] { finishBurst(burstId); });
}

bool MTCSender::scheduleQuarterFrames(int hours, int minutes, int seconds, int frames, double fps,
    bool dropFrame, MMCController* output, quint64 baseHostTime, quint64 burstId)
{
    qCDebug(lcMtcSender) << "[MTC Burst] Pre-scheduling 0.40 seconds of quarter-frames...";
    const HostClock::Timebase tb = HostClock::timebase();
    const MtcCodec::BurstPlan plan = MtcCodec::planBurst(fps, dropFrame);
    const auto pieces = MtcCodec::burstQuarterFrames(
        { hours, minutes, seconds, frames, plan.rateCode }, plan, baseHostTime, tb.numer, tb.denom);
    bool allQueued = true;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const std::vector<unsigned char> bytes(pieces[k].bytes.begin(), pieces[k].bytes.end());
        if (!output->queueScheduledMidi(bytes, pieces[k].hostTime, burstId)) {
            // A gap in the burst, not its end.
            qCWarning(lcMtcSender) << "[MTC Burst] Failed to schedule quarter-frame" << k;
            allQueued = false;
        }
    }
    qCInfo(lcMtcSender).nospace() << "[MTC Burst] Pre-scheduled " << pieces.size() << " quarter-frames ("
                                  << MtcCodec::kBurstSeconds << " seconds) via CoreMIDI kernel scheduler";
    return allQueued;
}

void MTCSender::finishBurst(quint64 burstId)
{
    {
        QMutexLocker locker(&m_burstMutex);
        // A completion of an earlier burst does not end a newer one.
        if (burstId != m_burstId)
            return;
    }
    if (!m_running.exchange(false))
        return;
    qCDebug(lcMtcSender) << "[MTC Burst] Burst duration completed, clearing scheduled flag";
    emit burstFinished();
}
