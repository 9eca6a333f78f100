#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>

// Keeps the DAW position last reported by MIDI Time Code and the one last reported
// by the DAW's cursor, and announces whichever is newer. Newer is judged on the
// steady clock; the wall-clock time of each is kept only to be shown. Lives on
// its owner's thread.
class PositionTracker : public QObject
{
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;
    using SteadyClock = std::function<qint64()>; // milliseconds

    explicit PositionTracker(QObject* parent = nullptr);

    qint64 getLatestPosition() const;
    bool hasPosition() const;
    QString getLatestSource() const;
    QDateTime getLatestTimestamp() const;

    // Wall clock of the stored timestamps; tests pass their own.
    void setClock(Clock clock);
    // Steady clock that decides which came last; tests pass their own.
    void setSteadyClock(SteadyClock clock);

public slots:
    void updateMTCPosition(qint64 samples);
    void updateCursorPosition(qint64 samples);
    void reset();

signals:
    void latestPositionChanged(qint64 samples, const QString& source);

private:
    enum class Source { None, Mtc, Cursor };
    Source latestSource() const;
    void announceLatest();

    qint64 m_mtcPosition = -1;
    qint64 m_cursorPosition = -1;
    QDateTime m_mtcTimestamp;
    QDateTime m_cursorTimestamp;
    qint64 m_mtcSteadyMs = 0;
    qint64 m_cursorSteadyMs = 0;
    Clock m_clock;
    SteadyClock m_steadyClock;
};
