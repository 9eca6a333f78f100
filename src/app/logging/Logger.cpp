#include "Logger.h"

#include "CloudLogFormat.h"
#include "GoogleCloudLogger.h"
#include "LogFile.h"
#include "LogFileNotices.h"
#include "logging/DeviceLogContext.h"
#include "logging/LogBurstLimiter.h"
#include "logging/UrlRedaction.h"
#include "platform/hostclock/WallClock.h"
#include "platform/sysinfo/SysCtl.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QLoggingCategory>
#include <QMutex>
#include <QStandardPaths>
#include <QSysInfo>

#include <atomic>
#include <cstring>
#include <optional>

namespace {

constexpr int kHeaderRuleWidth = 78;
constexpr int kInfoRuleWidth = 80;
constexpr std::size_t kBrandBufferSize = 128;
const char kCloudLoggerCategory[] = "app.cloudlogger";
const char kAppVersion[] = "1.2.0";

constexpr qint64 kMsPerSecond = 1000;
constexpr qint64 kSecondsPerMinute = 60;
constexpr qint64 kMinutesPerHour = 60;
constexpr qint64 kMsPerMinute = kMsPerSecond * kSecondsPerMinute;
constexpr qint64 kMsPerHour = kMsPerMinute * kMinutesPerHour;
constexpr qint64 kMsPerDay = kMsPerHour * 24;
constexpr int kMsDigits = 3;
constexpr int kDecimalBase = 10;
constexpr int kTimeFieldMaxWidth = 4;
// Time, level tag, the category's brackets, the spaces and the line feed.
constexpr qsizetype kLineOverhead = 32;
// "HH:mm:ss.zzz ": what two lines that say the same thing differ in.
constexpr qsizetype kTimePrefixBytes = 13;
// One line over and over (a peer's fault, a loop gone wrong) is written the
// first few times of each window, then counted.
constexpr int kShownRepeats = 3;
constexpr qint64 kRepeatWindowMs = 10'000;

// Guards the log file's creation and the repeat count below; held for a compare
// and a few stores, never across a write or the hand-over to the uploader.
// Not recursive: nothing called under it may log.
QMutex g_handlerLock;
LogFile* g_logFileObject = nullptr; // guarded by g_handlerLock; kept for the process
// Set once the file is open: lines are written without the lock.
std::atomic<LogFile*> g_logFile { nullptr };

// The line last written and how often it came since. Guarded by g_handlerLock.
struct Repeats
{
    QByteArray line; // with its time, which the comparison skips; its memory is reused
    QtMsgType type = QtInfoMsg;
    QString category; // taken when a repeat is first held back
    LogBurstLimiter burst { kRepeatWindowMs, kShownRepeats };
};
Repeats g_repeats;

// A note of how often the line before it came and was not written.
struct RepeatNote
{
    QtMsgType type = QtInfoMsg;
    QString category;
    QString message;
};

bool sameLine(const QByteArray& a, const QByteArray& b)
{
    return a.size() == b.size() && a.size() > kTimePrefixBytes
        && std::memcmp(a.constData() + kTimePrefixBytes, b.constData() + kTimePrefixBytes,
               size_t(a.size() - kTimePrefixBytes))
        == 0;
}

QString repeatText(const LogBurstLimiter::HeldBack& heldBack)
{
    return QStringLiteral("Last message repeated %1 more times in %2 s, not logged")
        .arg(heldBack.count)
        .arg(double(heldBack.spanMs) / double(kMsPerSecond), 0, 'f', 1);
}

const char* levelTagText(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "[debug]";
    case QtWarningMsg:
        return "[warn]";
    case QtCriticalMsg:
        return "[error]";
    case QtFatalMsg:
        return "[fatal]";
    case QtInfoMsg:
        return "[info]";
    }
    return "[log]";
}

void appendDigits(QByteArray& out, int value, int width)
{
    char digits[kTimeFieldMaxWidth];
    for (int i = width - 1; i >= 0; --i) {
        digits[i] = char('0' + value % kDecimalBase);
        value /= kDecimalBase;
    }
    out.append(digits, width);
}

int localMsOfDay(qint64 utcMs)
{
    const qint64 offsetMs
        = qint64(CloudLogFormat::localOffsetSeconds(QDateTime::fromMSecsSinceEpoch(utcMs, Qt::UTC))) * kMsPerSecond;
    const qint64 ms = (utcMs + offsetMs) % kMsPerDay;
    return int(ms < 0 ? ms + kMsPerDay : ms);
}

QString appVersion()
{
    const QString v = QCoreApplication::applicationVersion();
    return v.isEmpty() ? QString::fromLatin1(kAppVersion) : v;
}

QString osText()
{
    return QSysInfo::prettyProductName() + QLatin1String(" (") + QSysInfo::currentCpuArchitecture()
        + QLatin1Char(')');
}

QString kernelText()
{
    return QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion();
}

} // namespace

QByteArray Logger::lineBytes(int msOfDay, QtMsgType type, const char* category, const QString& taggedMessage)
{
    const QByteArray message = taggedMessage.toUtf8();
    const bool named = category && qstrcmp(category, "default") != 0;
    QByteArray line;
    line.reserve(kLineOverhead + message.size() + (named ? qsizetype(qstrlen(category)) : 0));
    appendDigits(line, msOfDay / kMsPerHour, 2);
    line.append(':');
    appendDigits(line, msOfDay / kMsPerMinute % kMinutesPerHour, 2);
    line.append(':');
    appendDigits(line, msOfDay / kMsPerSecond % kSecondsPerMinute, 2);
    line.append('.');
    appendDigits(line, msOfDay % kMsPerSecond, kMsDigits);
    line.append(' ');
    line.append(levelTagText(type));
    if (named) {
        line.append(" <");
        line.append(category);
        line.append('>');
    }
    line.append(' ');
    line.append(message);
    return line;
}

QString Logger::defaultFilterRules()
{
    return QStringLiteral("*.debug=false\n"
                          "qml.debug=true\n"
                          "js.debug=true\n"
                          "app.*.debug=true\n"
                          "bridge.*.debug=true\n"
                          "device.*.debug=true\n");
}

void Logger::setupFilterRules()
{
    QLoggingCategory::setFilterRules(defaultFilterRules());
    const QByteArray env = qgetenv("TALVIXLINK_LOG_RULES");
    if (!env.isEmpty())
        QLoggingCategory::setFilterRules(QString::fromLocal8Bit(env));
}

QString Logger::logFileName()
{
    return QStringLiteral("talvix_link.log");
}

QString Logger::formatLine(const QTime& time, QtMsgType type, const char* category, const QString& taggedMessage)
{
    return QString::fromUtf8(lineBytes(time.msecsSinceStartOfDay(), type, category, taggedMessage));
}

void Logger::rotateLogFiles(const QString& path)
{
    LogFile::rotate(path);
}

QString Logger::cpuBrandString()
{
    char buffer[kBrandBufferSize] = {};
    std::size_t size = sizeof buffer;
    if (SysCtl::sysctlByName("machdep.cpu.brand_string", buffer, &size) != 0)
        return QStringLiteral("Unknown Processor");
    return QString::fromLocal8Bit(buffer, int(qstrnlen(buffer, sizeof buffer)));
}

QString Logger::headerBlock()
{
    const QString rule(kHeaderRuleWidth, QLatin1Char('='));
    QStringList lines;
    lines << rule << QStringLiteral(" Talvix Link Log")
          << QStringLiteral(" Version: ") + appVersion()
          // rule-exception(wall-clock): the date in the log file's header, shown
          << QStringLiteral(" Date: ") + WallClock::nowLocal().toString(Qt::ISODate)
          << QStringLiteral(" OS: ") + osText() << QStringLiteral(" CPU: ") + cpuBrandString()
          << QStringLiteral(" Hostname: ") + QSysInfo::machineHostName()
          << QStringLiteral(" Kernel: ") + kernelText() << rule;
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

LogFile* Logger::logFile()
{
    QMutexLocker locker(&g_handlerLock);
    return g_logFileObject;
}

void Logger::init()
{
    initLogFile();
    startCloudUploader();
}

void Logger::initLogFile()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QString path = QDir(folder).filePath(logFileName());
    LogFileNotices* notices = LogFileNotices::instance();

    LogFile* file = nullptr;
    {
        QMutexLocker locker(&g_handlerLock);
        if (!g_logFileObject) {
            g_logFileObject = new LogFile(path);
            g_logFileObject->setFailureListener(
                [notices, path](const QString& reason) { emit notices->writeFailed(path, reason); });
        }
        file = g_logFileObject;
    }
    // Rotates the earlier runs' files, then one unbuffered write() a line. Out
    // of the lock: a file that cannot be made is told to the listener, which
    // may log. Start-up opens it once, on one thread.
    if (!file->isOpen() && file->open(headerBlock().toUtf8()))
        g_logFile.store(file, std::memory_order_release);

    // Made before the handler is installed, so that it is never first made
    // inside the handler's lock.
    GoogleCloudLogger::instance();
    qInstallMessageHandler(messageHandler);

    const QString rule(kInfoRuleWidth, QLatin1Char('='));
    qInfo().noquote() << rule;
    qInfo() << "System Information - Version:" << appVersion();
    // rule-exception(wall-clock): the date in the system lines, shown
    qInfo() << "System Information - Date:" << WallClock::nowLocal().toString(Qt::ISODate);
    qInfo() << "System Information - OS:" << QSysInfo::prettyProductName() << "("
            << QSysInfo::currentCpuArchitecture() << ")";
    qInfo() << "System Information - CPU:" << cpuBrandString();
    qInfo() << "System Information - Hostname:" << QSysInfo::machineHostName();
    qInfo() << "System Information - Kernel:" << kernelText();
    qInfo().noquote() << rule;
}

void Logger::startCloudUploader()
{
    // Started once the block above is written: its worker logs from its own thread
    // (an upload paused, stale batches purged), which would land inside the block.
    if (GoogleCloudLogger* cloud = GoogleCloudLogger::instance())
        cloud->init();
}

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Only the repeat check takes the lock: a line never waits for another's
    // formatting, write or hand-over. The uploader has a lock of its own and
    // never logs under it.
    // rule-exception(wall-clock): the time of day of a log line, shown
    const int msOfDay = localMsOfDay(WallClock::msecsSinceEpoch());
    const QString tag = DeviceLogContext::current();
    // Scrubbed before anything else reads it: the file, the repeat check and
    // the uploader see one text, without any secret the program knows of.
    const QString tagged = UrlRedaction::forText(tag.isEmpty() ? message : tag + QLatin1Char(' ') + message);
    QByteArray line = Logger::lineBytes(msOfDay, type, context.category, tagged);
    line.append('\n');
    const char* category = context.category ? context.category : "default";

    std::optional<RepeatNote> note;
    bool shown = true;
    {
        QMutexLocker locker(&g_handlerLock);
        const bool same = sameLine(line, g_repeats.line);
        const LogBurstLimiter::HeldBack heldBack = g_repeats.burst.takeHeldBack(!same);
        if (heldBack.count > 0)
            note = RepeatNote { g_repeats.type, g_repeats.category, repeatText(heldBack) };
        if (!same) {
            // Copied into the buffer kept for it: sharing the caller's line would
            // have the next thread free it, and frees across threads are slow.
            g_repeats.line.resize(line.size());
            std::memcpy(g_repeats.line.data(), line.constData(), size_t(line.size()));
            g_repeats.type = type;
            g_repeats.category.clear();
        }
        shown = g_repeats.burst.admit() > 0;
        if (!shown && g_repeats.category.isEmpty())
            g_repeats.category = QString::fromUtf8(category);
    }
    // In the file when the handler returns: the crash report reads it. The count
    // of the lines before goes in the same write, so nothing comes between.
    if (LogFile* file = g_logFile.load(std::memory_order_acquire); file && (note || shown)) {
        if (note) {
            QByteArray lines
                = Logger::lineBytes(msOfDay, note->type, qPrintable(note->category), note->message);
            lines.append('\n');
            if (shown)
                lines.append(line);
            file->append(lines);
        } else {
            file->append(line);
        }
    }

    GoogleCloudLogger* cloud = GoogleCloudLogger::instance();
    if (!cloud)
        return;
    if (note && !(note->type == QtDebugMsg && note->category == QLatin1String(kCloudLoggerCategory)))
        cloud->logMessage(note->type, note->category, note->message);
    if (!shown || (type == QtDebugMsg && qstrcmp(category, kCloudLoggerCategory) == 0))
        return;
    cloud->logMessage(type, QString::fromUtf8(category), tagged);
}
