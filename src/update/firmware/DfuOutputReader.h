#pragma once

#include <QByteArray>
#include <QByteArrayView>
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

// Picks dfu-util's complaints out of its standard error, line by line: "dfu-util:"
// and the message, or a bare "Error: ..." line. Warnings and the DFU suffix
// remarks that every run of a bare image gives are no complaint, unless they name
// a failure. An error is a line that starts "error" or "dfuERROR", or carries one
// of dfu-util 0.11's failure texts (a device it cannot open, a lost device, a DFU
// status, a file it refuses): whatever its exit code, such a run failed. What is
// kept is printable and at most kMaxComplaintChars long.
class DfuErrorReader
{
public:
    static constexpr qsizetype kMaxComplaintChars = 200;

    void feed(QByteArrayView chunk);
    // The run ended: its last line counts even without a line end.
    void finish();
    void clear() { *this = {}; }

    // The last complaint, the reason dfu-util gave for its exit code.
    QString lastComplaint() const { return m_lastComplaint; }
    // The last error told, but the leave request's status error.
    QString lastError() const { return m_lastError; }
    // The status error dfu-util tells when the unit restarts on the leave
    // request before answering; empty when it did not tell it.
    QString leaveRemark() const { return m_leaveRemark; }

    // A line's complaint without the tool's name; empty when it is none.
    static QString complaintOf(QByteArrayView line);

private:
    void note(QByteArrayView line);

    QByteArray m_line; // an unfinished line
    QString m_lastComplaint;
    QString m_lastError;
    QString m_leaveRemark;
};
