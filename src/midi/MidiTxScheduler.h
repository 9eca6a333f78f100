#pragma once

#include "logging/LogBurstLimiter.h"

#include <QByteArray>
#include <QList>
#include <QObject>

#include <atomic>
#include <memory>

class MidiManager;
class MidiOutputGate;
class QTimer;

// Paces one unit's outgoing frames: critical frames are written at once, the
// rest leave from a queue at most FRAMES_PER_TICK every TICK_MS. Lives on the
// device thread; every call happens there.
//
// Feedback (a time or a level the next one of its kind replaces) is what a peer
// can flood: the queue holds at most MAX_QUEUED_FRAMES while feedback is in it,
// and when it is full the oldest feedback goes. Everything else (state changes,
// answers to the unit, configuration) is never dropped: it comes from our own
// bounded operations, so a frame queued after a flood leaves within
// MAX_QUEUED_FRAMES / FRAMES_PER_TICK ticks of the flood's end.
class MidiTxScheduler : public QObject
{
    Q_OBJECT

public:
    static constexpr int TICK_MS = 10;
    static constexpr int FRAMES_PER_TICK = 10;
    // A quarter of a second at the normal rate.
    static constexpr int MAX_QUEUED_FRAMES = 256;

    MidiTxScheduler(MidiManager* manager, QObject* parent = nullptr);
    ~MidiTxScheduler() override;

    // The pacing period (TICK_MS unless a test shortens it); at least 1 ms.
    void setTickMs(int tickMs);
    int tickMs() const;

    int pendingNormalFrames() const { return int(m_normal.size()); }
    int pendingFeedbackFrames() const { return m_feedbackQueued; }
    // Feedback frames dropped because the queue was full, since construction.
    quint64 droppedFeedbackFrames() const { return m_droppedFeedback; }
    // The deepest the queue has been; read from any thread (diagnostics, benchmarks).
    int peakQueuedFrames() const { return m_peakQueued.load(std::memory_order_relaxed); }
    bool isPumping() const;

public slots:
    bool enqueueCritical(const QByteArray& frame);
    void enqueueNormal(const QByteArray& frame);
    // Queued as enqueueNormal, but dropped first when the queue is full.
    void enqueueFeedback(const QByteArray& frame);
    void shutdown();

private slots:
    void pump();

private:
    struct Queued
    {
        QByteArray frame;
        bool feedback = false;
    };

    bool submit(const QByteArray& frame);
    void enqueue(const QByteArray& frame, bool feedback);
    // Makes room for one more frame; false when `feedback` itself is what goes.
    bool makeRoom(bool feedback);

    // The manager's output path, taken while the manager surely lives; it outlasts
    // the manager, so a send never reaches a destroyed manager.
    std::shared_ptr<MidiOutputGate> m_output;
    QList<QByteArray> m_critical;
    QList<Queued> m_normal;
    int m_feedbackQueued = 0;
    quint64 m_droppedFeedback = 0;
    std::atomic<int> m_peakQueued { 0 };
    QTimer* m_pumpTimer = nullptr;
    LogBurst m_dropLog;
};
