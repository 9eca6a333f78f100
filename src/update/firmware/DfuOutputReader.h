#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// One redraw of dfu-util's progress bar.
struct DfuProgressLine
{
    QString phase; // "Erase" or "Download"
    int percent = 0;
};

// Cuts dfu-util's standard output into lines and picks out the progress bars.
// dfu-util redraws its bar with carriage returns, so each redraw counts as a line;
// an unfinished line waits for the next chunk, up to kMaxLineBytes: a longer one
// is no line of dfu-util's and is dropped up to its end.
class DfuOutputReader
{
public:
    // dfu-util's longest lines (a device listing) are a few hundred bytes.
    static constexpr qsizetype kMaxLineBytes = 4096;

    static inline const QString PHASE_ERASE = QStringLiteral("Erase");
    static inline const QString PHASE_DOWNLOAD = QStringLiteral("Download");

    // The progress lines that this chunk completed, in order.
    QList<DfuProgressLine> feed(const QByteArray& chunk);
    // The run ended: its last line counts even without a line end.
    QList<DfuProgressLine> finish();
    void clear()
    {
        m_buffer.clear();
        m_skippingLine = false;
    }
    // Bytes of an unfinished line held for the next chunk.
    qsizetype pendingBytes() const { return m_buffer.size(); }

    // True for an "Erase" or "Download" bar; a percentage too large for an int reads as 0.
    static bool parseProgressLine(const QString& line, int& percent, QString& phase);
    // Erase fills 0 to 50 and download 50 to 100; -1 for any other phase.
    static int calculateOverallProgress(const QString& phase, int percent);

private:
    QByteArray m_buffer;
    // The unfinished line outgrew kMaxLineBytes: what follows up to its end is dropped.
    bool m_skippingLine = false;
};
