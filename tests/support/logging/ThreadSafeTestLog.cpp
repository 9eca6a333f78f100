#include "support/logging/ThreadSafeTestLog.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QThread>
#include <QtCore/QtMessageHandler>

#include <atomic>

namespace {

std::atomic<QThread*> s_mainThread { nullptr };
std::atomic<QtMessageHandler> s_before { nullptr };
std::atomic<std::FILE*> s_out { nullptr };

// The level as Qt Test's plain output names it.
const char* levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "QDEBUG";
    case QtInfoMsg:
        return "QINFO ";
    case QtWarningMsg:
        return "QWARN ";
    case QtCriticalMsg:
        return "QCRITICAL";
    case QtFatalMsg:
        return "QFATAL";
    }
    return "QSYSTEM";
}

void writeLine(std::FILE* out, QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QString thread = QThread::currentThread()->objectName();
    QByteArray line = levelName(type);
    line += " : [";
    line += thread.isEmpty() ? QByteArrayLiteral("other thread") : thread.toUtf8();
    line += "] ";
    if (context.category && qstrcmp(context.category, "default") != 0) {
        line += context.category;
        line += ": ";
    }
    line += message.toUtf8();
    line += '\n';
    // One write per line: the stream's lock keeps it whole among Qt Test's own lines.
    std::fwrite(line.constData(), 1, size_t(line.size()), out);
    std::fflush(out);
}

void route(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Qt hands out its default handler as the one before when none was installed.
    if (QThread::currentThread() == s_mainThread.load())
        s_before.load()(type, context, message);
    else
        writeLine(s_out.load(), type, context, message);
}

} // namespace

void ThreadSafeTestLog::install(std::FILE* out)
{
    // Set before the handler goes in: the other threads may log at once.
    if (out)
        s_out = out;
    else if (!s_out.load())
        s_out = stderr;
    s_mainThread = QThread::currentThread();
    const QtMessageHandler before = qInstallMessageHandler(route);
    if (before != route)
        s_before = before;
}
