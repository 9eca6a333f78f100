#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>

// Every child process of the program is made here. Its standard input is the
// null device, so a child that asks a question on its input (unzip on a full
// disk: "write error (disk full?).  Continue? (y/n/^C)") reads the end of its
// input and goes on or gives up at once, where an open write channel that
// nobody writes would keep it waiting for ever. What a child writes is read as
// it comes and kept within a cap, or not read at all: a channel nobody reads
// fills the process's buffer without bound.
namespace ChildProcess {

// A process to start as QProcess::start would, with no input; owned by
// `parent`, or by the caller when it has none. Its output is the caller's to
// read as it comes (CappedOutput, or a reader of its own).
QProcess* create(QObject* parent = nullptr);

// As create, for a child whose exit code alone counts (pgrep): what it writes
// goes to the null device.
QProcess* createWithoutOutput(QObject* parent = nullptr);

// One channel of a child read as its output comes, at most `cap` bytes kept.
// A reader that needs the whole output has no use for a part: past the cap,
// Kill ends the child (its finish then tells a crash); Drop keeps reading and
// counts what it dropped, for a child that must run to its end. A child of
// the process, so it goes with it.
class CappedOutput : public QObject
{
public:
    enum class PastCap { Kill, Drop };

    CappedOutput(QProcess* process, QProcess::ProcessChannel channel, qsizetype cap, PastCap pastCap);

    // What came so far, with what is waiting read first (call it once the
    // child has finished).
    QByteArray bytes();
    bool exceeded() const { return m_dropped > 0; }
    qint64 dropped() const { return m_dropped; }

private:
    void readAvailable();

    QProcess* m_process;
    QProcess::ProcessChannel m_channel;
    qsizetype m_cap;
    PastCap m_pastCap;
    QByteArray m_bytes;
    qint64 m_dropped = 0;
};

// What a run of a child may put in the log: texts are admitted until the
// budget is spent, then one note says how much more was not logged. A child
// that writes without end (100 MiB on dfu-util's standard error) costs a
// bounded amount of log.
class LogBudget
{
public:
    static constexpr qsizetype kDefaultChars = 16 * 1024;

    explicit LogBudget(qsizetype chars = kDefaultChars)
        : m_chars(chars)
    {
    }

    // For a new run.
    void reset();

    // The text to log: the text itself, its first part where the budget ends
    // within it, the note once the budget is spent, or empty after that.
    QString admit(const QString& text);

    // Once the run ends: how much went unlogged, or empty.
    QString closingNote() const;

private:
    qsizetype m_chars;
    qsizetype m_used = 0;
    qint64 m_unlogged = 0;
    bool m_noted = false;
};

} // namespace ChildProcess
