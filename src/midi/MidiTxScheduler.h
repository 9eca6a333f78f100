#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>

#include <memory>

class MidiManager;
class MidiOutputGate;
class QTimer;

// Paces one unit's outgoing frames: critical frames are written at once, the
// rest leave from a queue at most FRAMES_PER_TICK every TICK_MS. Lives on the
// device thread; every call happens there.
class MidiTxScheduler : public QObject
{
    Q_OBJECT

public:
    static constexpr int TICK_MS = 10;
    static constexpr int FRAMES_PER_TICK = 10;

    MidiTxScheduler(MidiManager* manager, QObject* parent = nullptr);
    ~MidiTxScheduler() override;

    // The pacing period (TICK_MS unless a test shortens it); at least 1 ms.
    void setTickMs(int tickMs);
    int tickMs() const;

    int pendingNormalFrames() const { return int(m_normal.size()); }
    bool isPumping() const;

public slots:
    bool enqueueCritical(const QByteArray& frame);
    void enqueueNormal(const QByteArray& frame);
    void shutdown();

private slots:
    void pump();

private:
    bool submit(const QByteArray& frame);

    // The manager's output path, taken while the manager surely lives; it outlasts
    // the manager, so a send never reaches a destroyed manager.
    std::shared_ptr<MidiOutputGate> m_output;
    QList<QByteArray> m_critical;
    QList<QByteArray> m_normal;
    QTimer* m_pumpTimer = nullptr;
};
