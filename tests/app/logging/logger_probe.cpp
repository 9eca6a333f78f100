// A minimal program start for the logger tests: sets the application identity,
// the filter rules and the log file exactly as the application does, then logs.
#include "app/logging/GoogleCloudLogger.h"
#include "app/logging/LogFileNotices.h"
#include "app/logging/Logger.h"
#include "logging/UrlRedaction.h"
#include "support/logging/SecretShapes.h"
#include "update/UpdateServerSettings.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSettings>
#include <QUrl>

Q_LOGGING_CATEGORY(lcProbeMidi, "midi.manager")
Q_LOGGING_CATEGORY(lcProbeDevice, "device.service")
Q_LOGGING_CATEGORY(lcProbeCloud, "app.cloudlogger")

namespace {
constexpr int kUploaderRunningExit = 3;
constexpr int kNoticeCountExit = 10; // plus the number of notices, when not one
constexpr int kNotFailingExit = 4;
}

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Talvix Controllers"));
    QCoreApplication::setApplicationName(QStringLiteral("TalvixLink"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.0"));
    Logger::setupFilterRules();
    const QString run = app.arguments().value(1);
    if (run == QLatin1String("full-disk")) {
        // The test puts a device that refuses every byte where the file goes.
        int notices = 0;
        QObject::connect(LogFileNotices::instance(), &LogFileNotices::writeFailed, &app, [&] { ++notices; });
        Logger::initLogFile();
        for (int i = 0; i < 3; ++i)
            qInfo() << "a line the disk cannot take" << i;
        QCoreApplication::processEvents();
        return notices == 1 ? 0 : kNoticeCountExit + notices;
    }
    if (run == QLatin1String("unopened")) {
        // The test gives a data folder nothing can be made in: told as a
        // failed write is, to a listener there now and to one that comes later.
        int notices = 0;
        QObject::connect(LogFileNotices::instance(), &LogFileNotices::writeFailed, &app, [&] { ++notices; });
        Logger::initLogFile();
        qInfo() << "a line no file takes";
        QCoreApplication::processEvents();
        const LogFile* file = Logger::logFile();
        if (!file || file->isOpen() || !file->isFailing() || file->failureReason().isEmpty())
            return kNotFailingExit;
        return notices == 1 ? 0 : kNoticeCountExit + notices;
    }
    if (run == QLatin1String("file-only")) {
        // The log file without the uploader: no worker thread exists to read settings.
        Logger::initLogFile();
        qInfo().noquote() << "probe run" << run;
        return GoogleCloudLogger::instance()->isRunning() ? kUploaderRunningExit : 0;
    }
    if (run == QLatin1String("secrets")) {
        // The secrets the program holds, from the settings, the environment
        // (the test sets the update secret) and a signer; each then quoted in
        // texts no shape rule would know, in every form a writer makes of it.
        const QStringList planted = app.arguments().mid(2);
        QSettings settings;
        settings.setValue(QStringLiteral("logging/appSecret"), planted.value(0));
        settings.setValue(QStringLiteral("logging/proxyUrl"),
            QStringLiteral("https://loguser:%1@127.0.0.1:9/log;AccountKey=%2")
                .arg(QString::fromLatin1(QUrl::toPercentEncoding(planted.value(1))), planted.value(2)));
        settings.sync();
        // The start's order: the environment's secret, the log file, then the
        // settings' secrets once they may be read.
        UpdateServerSettings::pinSecrets(false);
        Logger::initLogFile();
        UpdateServerSettings::pinSecrets(true);
        GoogleCloudLogger::pinSecrets();
        Logger::startCloudUploader();
        // A hostile signer's longest URLs come first: more values than are
        // remembered, so whatever is only remembered is pushed out.
        for (const QString& tag : { QStringLiteral("a"), QStringLiteral("b") })
            UrlRedaction::rememberUrlSecrets(
                QUrl(SecretShapes::floodingSignedUrl(tag)), QStringLiteral("fw.kfw"));
        UrlRedaction::rememberUrlSecrets(
            QUrl(QStringLiteral("https://storage.example/b/%1/fw.kfw?X-Goog-Signature=%2")
                     .arg(planted.value(4), planted.value(5))),
            QStringLiteral("fw.kfw"));
        GoogleCloudLogger* cloud = GoogleCloudLogger::instance();
        cloud->setEnabled(true);
        for (const QString& secret : planted) {
            const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(secret));
            const QString json = QString::fromUtf8(QJsonDocument(
                QJsonObject {
                    { QStringLiteral("v"), secret } }).toJson(QJsonDocument::Compact));
            qInfo().noquote() << "reply said" << secret << "then";
            qWarning() << "quoted" << secret;
            qCWarning(lcProbeDevice).noquote()
                << "encoded" << encoded << "twice" << QUrl::toPercentEncoding(encoded);
            qCritical().noquote() << "a peer's JSON" << json << "lower hex" << encoded.toLower();
        }
        cloud->flush();
        return 0;
    }
    Logger::init();
    qInfo().noquote() << "probe run" << run;
    qCDebug(lcProbeMidi) << "midi debug line";
    qCDebug(lcProbeDevice) << "device debug line";
    if (run == QLatin1String("handover")) {
        // What the handler passes on to the uploader, with debug uploads on.
        GoogleCloudLogger* cloud = GoogleCloudLogger::instance();
        cloud->setEnabled(true);
        cloud->setDebugLogsEnabled(true);
        qCDebug(lcProbeCloud) << "uploader debug line";
        qCWarning(lcProbeCloud) << "uploader warning line";
        qCDebug(lcProbeMidi) << "midi debug handed over";
        messageHandler(QtInfoMsg, QMessageLogContext(), QStringLiteral("line without category"));
        cloud->flush();
    }
    return 0;
}
