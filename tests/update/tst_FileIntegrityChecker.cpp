/*
 * Checks how FileIntegrityChecker lists the files the application caches and how it validates a
 * single file before use. The tests put real files into the application's data folder, call the
 * checker, and compare its return values, its signal and its log lines. initTestCase() finds that
 * folder once, after setting the names its path depends on, and init() deletes it whole before
 * each test and data row. Every test therefore starts from an empty installation and has to create
 * what it needs.
 */
#include "support/logging/LogCapture.h"
#include "update/FileIntegrityChecker.h"
#include "update/Sha256.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

namespace {

void writeFile(const QString& path, const QByteArray& data = "data")
{
    // Creates the parent folders first, since init() has removed them. The file is closed, and its
    // data flushed, when the QFile goes out of scope on return.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}

QStringList labels(const QList<FileIntegrityChecker::CacheEntry>& entries)
{
    QStringList result;
    for (const FileIntegrityChecker::CacheEntry& entry : entries)
        result.append(entry.label + QLatin1Char('|') + entry.category);
    // Sorted so that the order in which a folder is scanned does not matter. The sort goes by
    // character code, capitals first: "OLD.KFW" comes before "kalder2_v638.kfw", and expected
    // lists have to be written in that order.
    result.sort();
    return result;
}

} // namespace

class tst_FileIntegrityChecker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void aFreshInstallationMissesOnlyTheRegistry();
    void everythingPresentReportsNothingMissing();
    void scansFollowTheCacheLayout();
    void validateFileBeforeUse_data();
    void validateFileBeforeUse();
    void validateFileIntegrityComparesTheDigest_data();
    void validateFileIntegrityComparesTheDigest();

private:
    // Set once in initTestCase() and deleted with all its content by init() before each test.
    QString m_data;
};

void tst_FileIntegrityChecker::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Talvix Controllers"));
    QCoreApplication::setApplicationName(QStringLiteral("TalvixLink"));
    m_data = FileIntegrityChecker::appDataLocation();
    // init() deletes this folder recursively. If the path does not end in the application's name,
    // initTestCase() fails and Qt Test runs none of the tests, so nothing is deleted.
    QVERIFY(m_data.endsWith(QStringLiteral("TalvixLink")));
}

void tst_FileIntegrityChecker::init()
{
    QDir(m_data).removeRecursively();
}

void tst_FileIntegrityChecker::aFreshInstallationMissesOnlyTheRegistry()
{
    LogCapture log;
    FileIntegrityChecker checker;
    QSignalSpy finished(&checker, &FileIntegrityChecker::consistencyCheckFinished);
    // The registry file is expected even when absent. Firmware and script entries come from what
    // the scans find, so with both caches empty the list has one entry.
    const QList<FileIntegrityChecker::CacheEntry> entries = checker.checkConsistency();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().path, m_data + QStringLiteral("/compatibility_registry.json"));
    QVERIFY(!entries.first().present);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().at(0).toInt(), 1);
    // The second argument is the number of missing files: 1 here, 0 when everything is present.
    QCOMPARE(finished.first().at(1).toInt(), 1);
    QCOMPARE(finished.first().at(2).toStringList(), QStringList { QStringLiteral("registry") });
    QVERIFY(log.contains(QtInfoMsg,
        QStringLiteral(
            "found 1 missing files out of 1 expected cache files. Affected categories: registry")));
}

void tst_FileIntegrityChecker::everythingPresentReportsNothingMissing()
{
    // The content is just "data", not a registry document: the consistency check looks at
    // presence, not at what is inside.
    writeFile(m_data + QStringLiteral("/compatibility_registry.json"));
    writeFile(FileIntegrityChecker::firmwareCacheDir() + QStringLiteral("/kalder2_v638.kfw"));
    LogCapture log;
    FileIntegrityChecker checker;
    QSignalSpy finished(&checker, &FileIntegrityChecker::consistencyCheckFinished);
    // One entry for the registry and one for the cached firmware image.
    QCOMPARE(checker.checkConsistency().size(), 2);
    QCOMPARE(finished.first().at(1).toInt(), 0);
    QCOMPARE(finished.first().at(2).toStringList(), QStringList {});
    QVERIFY(log.contains(
        QtDebugMsg, QStringLiteral("Consistency check completed: all 2 cached files are present")));
}

void tst_FileIntegrityChecker::scansFollowTheCacheLayout()
{
    const QString firmware = FileIntegrityChecker::firmwareCacheDir();
    writeFile(firmware + QStringLiteral("/kalder2_v638.kfw"));
    // The suffix is matched without regard to case, so this one is listed; notes.txt and the
    // folder named folder.kfw below are not.
    writeFile(firmware + QStringLiteral("/OLD.KFW"));
    writeFile(firmware + QStringLiteral("/notes.txt"));
    QDir().mkpath(firmware + QStringLiteral("/folder.kfw"));
    const QString scripts = FileIntegrityChecker::scriptsCacheDir();
    writeFile(scripts + QStringLiteral("/ableton/Kalder2.zip"));
    writeFile(scripts + QStringLiteral("/ableton/Kalder2/__init__.py"));
    // Scripts are listed from an application's folder and from one level below it. This file lies
    // two levels below and must not appear.
    writeFile(scripts + QStringLiteral("/ableton/Kalder2/deeper/too_deep.py"));
    writeFile(scripts + QStringLiteral("/reaper/kalder.lua"));
    writeFile(scripts + QStringLiteral("/bitwig/Kalder.bwextension"));
    // Script folder names are matched by case: "Ableton" is scanned but gets the category
    // script_unknown. The test needs a file system that keeps "ableton" and "Ableton" apart.
    writeFile(scripts + QStringLiteral("/Ableton/capital.py"));

    QCOMPARE(labels(FileIntegrityChecker::scanFirmwareCache()),
        (QStringList { QStringLiteral("Firmware (OLD.KFW)|firmware"),
            QStringLiteral("Firmware (kalder2_v638.kfw)|firmware") }));
    // A label carries the bare file name, so Kalder2/__init__.py shows up as "__init__.py" without
    // its subfolder.
    QCOMPARE(labels(FileIntegrityChecker::scanScriptsCache()),
        (QStringList { QStringLiteral("Script (Ableton) capital.py|script_unknown"),
            QStringLiteral("Script (ableton) Kalder2.zip|script_ableton"),
            QStringLiteral("Script (ableton) __init__.py|script_ableton"),
            QStringLiteral("Script (bitwig) Kalder.bwextension|script_bitwig"),
            QStringLiteral("Script (reaper) kalder.lua|script_reaper") }));
}

void tst_FileIntegrityChecker::validateFileBeforeUse_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("context");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("line");
    QTest::newRow("empty path") << QString() << "flash" << false
                                << "validateFileBeforeUse called with empty path";
    QTest::newRow("missing") << "missing.kfw"
                             << "flash" << false << "file no longer exists [flash] | path:";
    // With an empty context the bracketed part is left out of the log line altogether, where
    // "flash" gives "[flash]".
    QTest::newRow("folder, no context") << "folder"
                                        << "" << false << "path is not a regular file | path:";
    QTest::newRow("file") << "file.kfw"
                          << "flash" << true << "File validation succeeded [flash] | path:";
}

void tst_FileIntegrityChecker::validateFileBeforeUse()
{
    QFETCH(QString, path);
    QFETCH(QString, context);
    QFETCH(bool, valid);
    QFETCH(QString, line);
    writeFile(m_data + QStringLiteral("/file.kfw"));
    QDir().mkpath(m_data + QStringLiteral("/folder"));
    // An empty path stays empty; joined to the data folder it would name that folder and miss the
    // empty-path case.
    const QString full = path.isEmpty() ? path : m_data + QLatin1Char('/') + path;
    LogCapture log;
    QCOMPARE(FileIntegrityChecker::validateFileBeforeUse(full, context), valid);
    QVERIFY2(log.containsMessage(QStringLiteral("app.fileintegrity"), line),
        qPrintable(log.messages(QStringLiteral("app.fileintegrity")).join('\n')));
}

void tst_FileIntegrityChecker::validateFileIntegrityComparesTheDigest_data()
{
    const QString digest = QString::fromLatin1(Sha256::hex("firmware image"));
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("valid");
    QTest::newRow("bare") << digest << true;
    QTest::newRow("prefixed") << QStringLiteral("sha256:") + digest << true;
    // toUpper() covers the prefix and the hex digits alike, so both have to be compared without
    // regard to case.
    QTest::newRow("upper case, prefix too") << (QStringLiteral("SHA256:") + digest).toUpper() << true;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("prefix alone") << QStringLiteral("sha256:") << false;
    QTest::newRow("another digest") << QString::fromLatin1(Sha256::hex("other")) << false;
    // A SHA-256 digest has 64 hex digits; 63 matching ones must not pass as a match.
    QTest::newRow("cut short") << digest.left(63) << false;
}

void tst_FileIntegrityChecker::validateFileIntegrityComparesTheDigest()
{
    QFETCH(QString, expected);
    QFETCH(bool, valid);
    const QString path = m_data + QStringLiteral("/image.kfw");
    // The same bytes that the data function hashed for "digest"; the two texts have to be changed
    // together.
    writeFile(path, "firmware image");
    QCOMPARE(FileIntegrityChecker::validateFileIntegrity(path, expected), valid);
    // A missing file fails whatever digest is expected, the right one included.
    QVERIFY(!FileIntegrityChecker::validateFileIntegrity(m_data + QStringLiteral("/gone.kfw"), expected));
}

QTEST_GUILESS_MAIN(tst_FileIntegrityChecker)
#include "tst_FileIntegrityChecker.moc"
