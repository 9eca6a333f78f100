#pragma once

#include <QMutex>
#include <QObject>
#include <QPointer>

#include <atomic>

class MMCController;

// Makes a DAW that chases MIDI Time Code lock to a time at a given moment: one full
// frame, then 0.4 s of quarter frames, each stamped with the host time at which it
// is to be delivered, all on an MMCController's virtual source.
class MTCSender : public QObject
{
    Q_OBJECT
public:
    explicit MTCSender(QObject* parent = nullptr);
    ~MTCSender() override;

    // hostTime 0 means now. The output's virtual source must be open. A burst still
    // running is aborted first: none of its messages is delivered after the new one
    // starts.
    void startBurst(int hours, int minutes, int seconds, int frames, double fps, bool dropFrame,
        MMCController* output, quint64 hostTime);
    bool isRunning() const;
    // Withdraws what of the burst has not yet gone to the MIDI system.
    void abort();

    static constexpr int kCompletionMs = 410;

signals:
    void burstFinished();

private:
    bool scheduleQuarterFrames(int hours, int minutes, int seconds, int frames, double fps, bool dropFrame,
        MMCController* output, quint64 baseHostTime, quint64 burstId);
    // Takes the current burst off its output; the latest host time it had handed over.
    quint64 withdrawCurrent();
    void finishBurst(quint64 burstId);

    std::atomic<bool> m_running { false };
    QMutex m_burstMutex; // guards m_burstId and m_output
    quint64 m_burstId = 0;
    QPointer<MMCController> m_output;
};
