/*
 * Creates child processes that have no input and bounds what their output costs. CappedOutput
 * collects one channel up to a number of bytes, while LogBudget separately rations the characters
 * logged: admit for each text, closingNote at the end of the run, reset before the next.
 */
#include "ChildProcess.h"

namespace ChildProcess {

QProcess* create(QObject* parent)
{
    auto* process = new QProcess(parent);
    process->setStandardInputFile(QProcess::nullDevice());
    return process;
}

QProcess* createWithoutOutput(QObject* parent)
{
    QProcess* process = create(parent);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    return process;
}

CappedOutput::CappedOutput(
    QProcess* process, QProcess::ProcessChannel channel, qsizetype cap, PastCap pastCap)
    : QObject(process)
    , m_process(process)
    , m_channel(channel)
    , m_cap(cap)
    , m_pastCap(pastCap)
{
    // Emitted inside waitForFinished too, so a blocking caller is read as it goes.
    connect(process,
        channel == QProcess::StandardOutput ? &QProcess::readyReadStandardOutput
                                            : &QProcess::readyReadStandardError,
        this, &CappedOutput::readAvailable);
}

void CappedOutput::readAvailable()
{
    // The channel is emptied even past the cap, so QProcess's own buffer does not grow.
    const QByteArray chunk = m_channel == QProcess::StandardOutput ? m_process->readAllStandardOutput()
                                                                   : m_process->readAllStandardError();
    // With a cap of 10 and 8 bytes held, a chunk of 5 finds room for 2 and adds 3 to the dropped
    // count.
    const qsizetype room = qMax<qsizetype>(0, m_cap - m_bytes.size());
    m_bytes.append(chunk.first(qMin(room, chunk.size())));
    if (chunk.size() <= room)
        return;
    const bool first = m_dropped == 0;
    m_dropped += chunk.size() - room;
    // Only the first overflow kills. The state test matters because bytes() may read the remainder
    // after the child has ended.
    if (first && m_pastCap == PastCap::Kill && m_process->state() != QProcess::NotRunning)
        m_process->kill();
}

QByteArray CappedOutput::bytes()
{
    readAvailable();
    return m_bytes;
}

void LogBudget::reset()
{
    m_used = 0;
    m_unlogged = 0;
    m_noted = false;
}

QString LogBudget::admit(const QString& text)
{
    const qsizetype room = m_chars - m_used;
    if (text.size() <= room) {
        m_used += text.size();
        return text;
    }
    // With 10 characters allowed and 8 used, a text of 5 logs 2 and counts 3 here.
    m_unlogged += text.size() - qMax<qsizetype>(0, room);
    if (room > 0) {
        m_used = m_chars;
        m_noted = true;
        return text.left(room) + QStringLiteral("… (the rest of this run's output is not logged)");
    }
    // The note appears once per run, either behind a cut text or alone when an earlier text filled
    // the budget exactly.
    if (m_noted)
        return {};
    m_noted = true;
    return QStringLiteral("(the rest of this run's output is not logged)");
}

QString LogBudget::closingNote() const
{
    if (m_unlogged == 0)
        return {};
    return QStringLiteral("%1 more characters of output were not logged").arg(m_unlogged);
}

} // namespace ChildProcess
