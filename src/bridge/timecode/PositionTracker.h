#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>

// Keeps the DAW position last reported by MIDI Time Code and the one last reported
// by the DAW's cursor, and announces whichever is newer. Lives on its owner's thread.
class PositionTracker : public QObject
{
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    explicit PositionTracker(QObject* parent = nullptr);

    qint64 getLatestPosition() const;
    bool hasPosition() const;
    QString getLatestSource() const;
    QDateTime getLatestTimestamp() const;

    // Wall clock of the stored timestamps; tests pass their own.
    void setClock(Clock clock);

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
    Clock m_clock;
};
