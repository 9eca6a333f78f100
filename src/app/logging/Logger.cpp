#include "Logger.h"

#include "DeviceLogContext.h"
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

namespace {

constexpr int kKeptOldLogs = 4;
constexpr int kHeaderRuleWidth = 78;
constexpr int kInfoRuleWidth = 80;
constexpr std::size_t kBrandBufferSize = 128;
const char kCloudLoggerCategory[] = "app.cloudlogger";
const char kAppVersion[] = "1.2.0";

// Serialises the whole handler: file write and hand-over to the uploader.
// Not recursive: nothing called under it may log.
QMutex g_handlerLock;
QFile* g_logFile = nullptr; // guarded by g_handlerLock once the handler is installed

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
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("[debug]");
    case QtWarningMsg:
        return QStringLiteral("[warn]");
    case QtCriticalMsg:
        return QStringLiteral("[error]");
    case QtFatalMsg:
        return QStringLiteral("[fatal]");
    case QtInfoMsg:
        return QStringLiteral("[info]");
    }
    return QStringLiteral("[log]");
}

QString Logger::formatLine(const QTime& time, QtMsgType type, const char* category, const QString& taggedMessage)
{
    QString categoryPart;
    if (category && qstrcmp(category, "default") != 0)
        categoryPart = QStringLiteral(" <%1>").arg(QString::fromUtf8(category));
    return QStringLiteral("%1 %2%3 %4")
        .arg(time.toString(QStringLiteral("HH:mm:ss.zzz")), levelTag(type), categoryPart, taggedMessage);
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
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(logFileName());
    rotateLogFiles(path);

    {
        QMutexLocker locker(&g_handlerLock);
        if (!g_logFile)
            g_logFile = new QFile(path);
        if (!g_logFile->isOpen() && g_logFile->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
            g_logFile->write(headerBlock().toUtf8());
            g_logFile->flush();
        }
    }

    // Made before the handler is installed, so that it is never first made
    // inside the handler's lock.
    GoogleCloudLogger* cloud = GoogleCloudLogger::instance();
    qInstallMessageHandler(messageHandler);
    if (cloud)
        cloud->init();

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

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Everything but the write happens before the lock, so a line waits only for
    // the writes of others, never for their formatting. The uploader has a lock
    // of its own and never logs under it.
    const QTime now = QTime::currentTime();
    const QString tag = DeviceLogContext::current();
    const QString tagged = tag.isEmpty() ? message : tag + QLatin1Char(' ') + message;
    QByteArray line = Logger::formatLine(now, type, context.category, tagged).toUtf8();
    line.append('\n');

    {
        QMutexLocker locker(&g_handlerLock);
        if (g_logFile && g_logFile->isOpen()) {
            g_logFile->write(line);
            g_logFile->flush(); // one flushed write a line: the crash report reads this file
        }
    }

    const char* category = context.category ? context.category : "default";
    if (type == QtDebugMsg && qstrcmp(category, kCloudLoggerCategory) == 0)
        return;
    if (GoogleCloudLogger* cloud = GoogleCloudLogger::instance())
        cloud->logMessage(type, QString::fromUtf8(category), tagged);
}
