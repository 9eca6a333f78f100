/*
 * Critical frames go through submit() inside the caller's own call, while all others wait in
 * m_normal for a timer that enqueue() starts and pump() stops once the queue is empty.
 * m_feedbackQueued has to change together with m_normal, because makeRoom() relies on it to know
 * whether there is anything to drop. Both paths end in submit(), which checks a frame before it
 * reaches the output gate.
 */
#include "midi/MidiTxScheduler.h"

#include "midi/MidiManager.h"
#include "midi/MidiOutputGate.h"

#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>

Q_LOGGING_CATEGORY(lcTxScheduler, "midi.txscheduler")

namespace {
// Cast to char because QByteArray yields char: where that is signed, a plain 0xF0 (240) would
// never equal the stored byte (-16).
constexpr char SYSEX_START = char(0xF0);
constexpr char SYSEX_END = char(0xF7);
} // namespace

MidiTxScheduler::MidiTxScheduler(MidiManager* manager, QObject* parent)
    : QObject(parent)
    , m_output(manager ? manager->outputGate() : nullptr)
    , m_pumpTimer(new QTimer(this))
    , m_dropLog(lcTxScheduler, "Unit's queue full: oldest feedback frame dropped")
{
    m_pumpTimer->setInterval(TICK_MS);
    connect(m_pumpTimer, &QTimer::timeout, this, &MidiTxScheduler::pump);
}

MidiTxScheduler::~MidiTxScheduler() = default;

void MidiTxScheduler::setTickMs(int tickMs)
{
    // A zero interval would make QTimer fire on every pass of the event loop, and the pacing would
    // be gone.
    m_pumpTimer->setInterval(std::max(1, tickMs));
}

int MidiTxScheduler::tickMs() const
{
    return m_pumpTimer->interval();
}

bool MidiTxScheduler::isPumping() const
{
    return m_pumpTimer->isActive();
}

bool MidiTxScheduler::enqueueCritical(const QByteArray& frame)
{
    m_critical.append(frame);
    bool written = false;
    // The new frame is last in the list, so the result returned is its own.
    while (!m_critical.isEmpty())
        written = submit(m_critical.takeFirst());
    return written;
}

void MidiTxScheduler::enqueueNormal(const QByteArray& frame)
{
    enqueue(frame, false);
}

void MidiTxScheduler::enqueueFeedback(const QByteArray& frame)
{
    enqueue(frame, true);
}

void MidiTxScheduler::enqueue(const QByteArray& frame, bool feedback)
{
    if (m_normal.size() >= MAX_QUEUED_FRAMES && !makeRoom(feedback))
        return;
    m_normal.append({ frame, feedback });
    if (feedback)
        ++m_feedbackQueued;
    // A separate load and store is enough, as only the device thread writes the peak.
    if (m_normal.size() > m_peakQueued.load(std::memory_order_relaxed))
        m_peakQueued.store(int(m_normal.size()), std::memory_order_relaxed);
    if (!m_pumpTimer->isActive())
        m_pumpTimer->start();
}

bool MidiTxScheduler::makeRoom(bool feedback)
{
    // Only feedback is ever dropped: a frame of state waits beyond the bound.
    if (m_feedbackQueued == 0 && !feedback)
        return true;
    ++m_droppedFeedback;
    if (m_dropLog.admit())
        qCWarning(lcTxScheduler) << "Unit's queue full:" << m_normal.size()
                                 << "frames waiting - oldest feedback frame dropped";
    if (m_feedbackQueued == 0)
        return false; // the newcomer is the oldest feedback there is
    // The count is above zero here, so the search finds an entry and erase() never gets end().
    const auto oldest
        = std::find_if(m_normal.begin(), m_normal.end(), [](const Queued& q) { return q.feedback; });
    m_normal.erase(oldest);
    --m_feedbackQueued;
    return true;
}

void MidiTxScheduler::shutdown()
{
    m_pumpTimer->stop();
    m_normal.clear();
    m_feedbackQueued = 0;
    m_dropLog.finish();
}

void MidiTxScheduler::pump()
{
    while (!m_critical.isEmpty())
        submit(m_critical.takeFirst());
    // With 25 frames waiting, three ticks send 10, 10 and 5, and the third stops the timer. A
    // frame that submit() refuses still uses its place in the tick.
    for (int sent = 0; sent < FRAMES_PER_TICK && !m_normal.isEmpty(); ++sent) {
        const Queued next = m_normal.takeFirst();
        if (next.feedback)
            --m_feedbackQueued;
        submit(next.frame);
    }
    if (m_normal.isEmpty()) {
        m_pumpTimer->stop();
        m_dropLog.poll();
    }
}

bool MidiTxScheduler::submit(const QByteArray& frame)
{
    // A closed output refuses frames, yet pump() goes on emptying the queue.
    if (!m_output || m_output->isClosed())
        return false;
    if (frame.isEmpty()) {
        qCWarning(lcTxScheduler) << "Dropping empty MIDI frame";
        return false;
    }
    if (frame.at(0) == SYSEX_START && (frame.size() < 2 || frame.back() != SYSEX_END)) {
        qCWarning(lcTxScheduler) << "Dropping malformed SysEx frame: missing F7 end byte";
        return false;
    }
    return m_output->send(frame);
}
