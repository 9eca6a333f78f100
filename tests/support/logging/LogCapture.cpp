#include "support/logging/LogCapture.h"

#include <QtCore/QMutex>

namespace {

QMutex s_entriesLock;
QList<LogCapture::Entry> s_entries; // guarded by s_entriesLock

void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    QMutexLocker locker(&s_entriesLock);
    s_entries.append({ type, QString::fromUtf8(context.category ? context.category : ""), message });
}

} // namespace

LogCapture::LogCapture()
{
    clear();
    m_previous = qInstallMessageHandler(captureMessage);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
}

QList<LogCapture::Entry> LogCapture::entries() const
{
    QMutexLocker locker(&s_entriesLock);
    return s_entries;
}

qsizetype LogCapture::count(QtMsgType type, const QString& fragment) const
{
    QMutexLocker locker(&s_entriesLock);
    return std::count_if(s_entries.cbegin(), s_entries.cend(),
        [&](const Entry& entry) { return entry.type == type && entry.message.contains(fragment); });
}

QStringList LogCapture::messages(const QString& category) const
{
    QMutexLocker locker(&s_entriesLock);
    QStringList result;
    for (const Entry& entry : std::as_const(s_entries)) {
        if (entry.category == category)
            result << entry.message;
    }
    return result;
}

qsizetype LogCapture::problemCount() const
{
    QMutexLocker locker(&s_entriesLock);
    return std::count_if(s_entries.cbegin(), s_entries.cend(), [](const Entry& entry) {
        return entry.type == QtWarningMsg || entry.type == QtCriticalMsg || entry.type == QtFatalMsg;
    });
}

void LogCapture::clear()
{
    QMutexLocker locker(&s_entriesLock);
    s_entries.clear();
}
