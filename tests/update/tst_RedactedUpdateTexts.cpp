/*
 * Puts sample error texts that carry a credential through the updater's status text and the
 * driver's error callback, then looks for the token in that status and in the log file. The log is
 * opened once, under Qt's test paths, and each row appends to it, so a row notes the log's length
 * first and judges only what came after.
 */
#include "app/logging/Logger.h"
#include "support/logging/SecretShapes.h"
#include "update/AppUpdater.h"
#include "update/HeadlessUserDriver.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

// What the update panel shows and what the log file keeps of the framework's
// error texts: a signed URL or a credential in them, whatever its shape,
// leaves its token in neither.
class tst_RedactedUpdateTexts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void noTextKeepsTheToken_data();
    void noTextKeepsTheToken();

private:
    QString logText() const;
};

void tst_RedactedUpdateTexts::initTestCase()
{
    // Test mode must come before the log is opened: it moves AppDataLocation to a test directory,
    // away from the user's own log.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Talvix Controllers"));
    QCoreApplication::setApplicationName(QStringLiteral("TalvixLink"));
    Logger::initLogFile();
    QVERIFY(QFile::exists(QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                              .filePath(Logger::logFileName())));
}

QString tst_RedactedUpdateTexts::logText() const
{
    QFile file(QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                   .filePath(Logger::logFileName()));
    // An unreadable file gives empty text, in which no token can be found; the test therefore also
    // demands the two expected lines.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void tst_RedactedUpdateTexts::noTextKeepsTheToken_data()
{
    QTest::addColumn<QString>("text");
    for (const SecretShapes::Shape& shape : SecretShapes::all())
        QTest::newRow(shape.name) << shape.text;
}

void tst_RedactedUpdateTexts::noTextKeepsTheToken()
{
    QFETCH(QString, text);
    // Counted in characters of the decoded text, not in bytes, so that it fits the mid() below.
    const qsizetype logged = logText().size();
    AppUpdater updater;
    updater.notifyCheckError(text);
    QVERIFY(updater.updateStatus().startsWith(QStringLiteral("Update check failed: ")));
    QVERIFY2(!SecretShapes::holdsToken(updater.updateStatus()), qPrintable(updater.updateStatus()));

    // The driver's warning line, then the updater's own "Install error:" line.
    bool acknowledged = false;
    updater.userDriver()->showUpdaterError(
        { QStringLiteral("SUSparkleErrorDomain"), 7, text, QStringLiteral("NSErrorFailingURLKey=") + text },
        [&acknowledged] { acknowledged = true; });
    QVERIFY(acknowledged);
    const QString lines = logText().mid(logged);
    QVERIFY2(
        lines.contains(QStringLiteral("Updater error:")) && lines.contains(QStringLiteral("Install error:")),
        qPrintable(lines));
    QVERIFY2(!SecretShapes::holdsToken(lines), qPrintable(lines));
}

QTEST_GUILESS_MAIN(tst_RedactedUpdateTexts)
#include "tst_RedactedUpdateTexts.moc"
