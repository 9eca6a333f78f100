#include "Logger.h"

#include "CloudLogFormat.h"
#include "logging/DeviceLogContext.h"
#include "GoogleCloudLogger.h"
#include "platform/sysinfo/SysCtl.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QStandardPaths>
#include <QSysInfo>

#include <cerrno>

#include <unistd.h>

namespace {

constexpr int kKeptOldLogs = 4;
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

// Serialises the whole handler: file write and hand-over to the uploader.
// Not recursive: nothing called under it may log.
QMutex g_handlerLock;
QFile* g_logFile = nullptr; // guarded by g_handlerLock once the handler is installed

// One write() of the prepared line, straight to the kernel (the file is opened
// for appending, so lines of other writers never overlap it). A short write or
// a signal carries on with the rest; a failing file loses the line, never the
// caller.
void writeWhole(int fd, const QByteArray& line)
{
    const char* data = line.constData();
    qsizetype left = line.size();
    while (fd >= 0 && left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        data += written;
        left -= written;
    }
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

QString Logger::levelTag(QtMsgType type)
{
    return QString::fromLatin1(levelTagText(type));
}

QString Logger::formatLine(const QTime& time, QtMsgType type, const char* category, const QString& taggedMessage)
{
    return QString::fromUtf8(lineBytes(time.msecsSinceStartOfDay(), type, category, taggedMessage));
}

void Logger::rotateLogFiles(const QString& path)
{
    for (int n = kKeptOldLogs - 1; n >= 0; --n) {
        const QString source = n == 0 ? path : QStringLiteral("%1.%2").arg(path).arg(n);
        const QString target = QStringLiteral("%1.%2").arg(path).arg(n + 1);
        if (QFile::exists(source)) {
            QFile::remove(target);
            QFile::rename(source, target);
        }
    }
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
    lines << rule << QStringLiteral(" Talvix Link Log") << QStringLiteral(" Version: ") + appVersion()
          << QStringLiteral(" Date: ") + QDateTime::currentDateTime().toString(Qt::ISODate)
          << QStringLiteral(" OS: ") + osText() << QStringLiteral(" CPU: ") + cpuBrandString()
          << QStringLiteral(" Hostname: ") + QSysInfo::machineHostName()
          << QStringLiteral(" Kernel: ") + kernelText() << rule;
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QFile* Logger::logFile()
{
    return g_logFile;
}

void Logger::init()
{
    initLogFile();
    startCloudUploader();
}

void Logger::initLogFile()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(logFileName());
    rotateLogFiles(path);

    {
        QMutexLocker locker(&g_handlerLock);
        if (!g_logFile)
            g_logFile = new QFile(path);
        // Unbuffered: every line leaves in one write() of its own, with nothing left behind in the process.
        if (!g_logFile->isOpen() && g_logFile->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            g_logFile->write(headerBlock().toUtf8());
            g_logFile->flush();
        }
    }

    // Made before the handler is installed, so that it is never first made
    // inside the handler's lock.
    GoogleCloudLogger::instance();
    qInstallMessageHandler(messageHandler);

    const QString rule(kInfoRuleWidth, QLatin1Char('='));
    qInfo().noquote() << rule;
    qInfo() << "System Information - Version:" << appVersion();
    qInfo() << "System Information - Date:" << QDateTime::currentDateTime().toString(Qt::ISODate);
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
    // Everything but the write happens before the lock, so a line waits only for
    // the writes of others, never for their formatting. The uploader has a lock
    // of its own and never logs under it.
    const int msOfDay = localMsOfDay(QDateTime::currentMSecsSinceEpoch());
    const QString tag = DeviceLogContext::current();
    const QString tagged = tag.isEmpty() ? message : tag + QLatin1Char(' ') + message;
    QByteArray line = Logger::lineBytes(msOfDay, type, context.category, tagged);
    line.append('\n');

    {
        QMutexLocker locker(&g_handlerLock);
        if (g_logFile && g_logFile->isOpen())
            writeWhole(g_logFile->handle(), line); // in the file when the handler returns: the crash report reads it
    }

    const char* category = context.category ? context.category : "default";
    if (type == QtDebugMsg && qstrcmp(category, kCloudLoggerCategory) == 0)
        return;
    if (GoogleCloudLogger* cloud = GoogleCloudLogger::instance())
        cloud->logMessage(type, QString::fromUtf8(category), tagged);
}
