/*
 * Checks a reader that answers from a cache at once and fills that cache through a child process.
 * Each test puts an archive into one shared temporary folder, or leaves it out, and asks rows().
 * That call returns what is known so far and may start a read. The test then waits for readEnded
 * or extensionChanged and asks rows() again for the outcome. Clock and unzip program are replaced
 * before the first rows() call, because that call can already start the child.
 */
#include "app/shell/BitwigExtensionReader.h"
#include "app/shell/ScriptDiscovery.h"
#include "support/protocol/ManualTimeSource.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Upper bound in real time. A wait ends as soon as its signal arrives, so a generous value costs
// time only when a test fails.
constexpr int kReadWaitMs = 20000;

// Creates missing parent folders, so a nested manifest can go straight into an empty staging
// folder. A failing QVERIFY here leaves this helper alone: the test is marked failed, but its
// caller runs on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The whole expected answer: one map with exactly these two keys. An empty version still makes a
// row, which is not the same as the empty list.
QVariantList row(const QString& version)
{
    return { QVariantMap {
        { QStringLiteral("name"), QStringLiteral("Kalder") }, { QStringLiteral("version"), version } } };
}
} // namespace

// The extension's version read by the real unzip in the background and cached
// by the archive's path, size and time.
class tst_BitwigExtensionReader : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString archive() const { return m_dir.filePath(QStringLiteral("Kalder.bwextension")); }

    // zip runs inside the staging folder so that the entry is stored as META-INF/MANIFEST.MF,
    // without the temporary path. The old archive is removed first because zip would otherwise
    // update it, or fail on a file that is no archive.
    void zipExtension(const QByteArray& manifest)
    {
        QTemporaryDir staging;
        writeFile(staging.filePath(QStringLiteral("META-INF/MANIFEST.MF")), manifest);
        QFile::remove(archive());
        QProcess zip;
        zip.setWorkingDirectory(staging.path());
        zip.start(QStringLiteral("zip"),
            { QStringLiteral("-q"), QStringLiteral("-r"), archive(), QStringLiteral("META-INF") });
        QVERIFY(zip.waitForFinished());
        QCOMPARE(zip.exitCode(), 0);
    }

    // Reads until the cache answers; the first call only starts the child.
    QVariantList readThrough(BitwigExtensionReader& reader)
    {
        // The spy has to exist before rows() starts the child. If nothing is being read after that
        // call, the wait is skipped; on a timeout the returned text matches no row, so the
        // comparison shows the reason.
        QSignalSpy ended(&reader, &BitwigExtensionReader::readEnded);
        const QVariantList first = reader.rows(m_dir.path());
        if (reader.isReading() && !ended.wait(kReadWaitMs))
            return { QStringLiteral("read did not end") };
        Q_UNUSED(first);
        return reader.rows(m_dir.path());
    }

private slots:
    // The folder lives as long as the test object, so an archive left by one test would be found
    // by the next, such as the one that expects none.
    void init()
    {
        for (const QString& name : QDir(m_dir.path()).entryList(QDir::Files))
            QFile::remove(m_dir.filePath(name));
    }

    void noRowBeforeTheFirstReadEnds()
    {
        zipExtension("Manifest-Version: 1.0\nImplementation-Version: 1.4.2\n");
        BitwigExtensionReader reader;
        QSignalSpy changed(&reader, &BitwigExtensionReader::extensionChanged);
        QCOMPARE(reader.rows(m_dir.path()), QVariantList());
        QVERIFY(reader.isReading());
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, kReadWaitMs);
        QCOMPARE(reader.rows(m_dir.path()), row("1.4.2"));
        QVERIFY(!reader.isReading()); // the same archive is not read again
    }

    void results_data()
    {
        QTest::addColumn<QByteArray>("archiveBytes");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("warning");
        QTest::newRow("not a zip") << QByteArray("this is not a zip archive") << ""
                                   << "unzip MANIFEST.MF failed, exit:";
        // Empty bytes are a marker: results() then builds a real archive whose manifest lacks the
        // line.
        QTest::newRow("no version line") << QByteArray() << ""
                                         << "Implementation-Version not found";
    }

    void results()
    {
        QFETCH(QByteArray, archiveBytes);
        QFETCH(QString, version);
        QFETCH(QString, warning);
        // The manifest has the wanted name inside a longer one, so a plain text search would
        // wrongly answer 9 instead of the empty version.
        if (archiveBytes.isEmpty())
            zipExtension("Manifest-Version: 1.0\nX-Implementation-Version: 9\n");
        else
            writeFile(archive(), archiveBytes);
        BitwigExtensionReader reader;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));
        QCOMPARE(readThrough(reader), row(version));
    }

    void aChangedArchiveIsReadAgain()
    {
        zipExtension("Implementation-Version: 1.0.0\n");
        BitwigExtensionReader reader;
        QCOMPARE(readThrough(reader), row("1.0.0"));
        zipExtension("Implementation-Version: 1.10.0\n");
        // Made after the first read has ended, so it can only see the signal of the second.
        QSignalSpy changed(&reader, &BitwigExtensionReader::extensionChanged);
        // The previous answer stands until the new read ends.
        QCOMPARE(reader.rows(m_dir.path()), row("1.0.0"));
        QVERIFY(reader.isReading());
        QVERIFY(changed.wait(kReadWaitMs));
        QCOMPARE(reader.rows(m_dir.path()), row("1.10.0"));
    }

    void noArchiveNoRow()
    {
        BitwigExtensionReader reader;
        QCOMPARE(reader.rows(m_dir.path()), QVariantList());
        QCOMPARE(reader.rows(QString()), QVariantList());
        QVERIFY(!reader.isReading());
    }

    // The limit passes while the event loop is held up after the child has ended:
    // the answer is taken, not thrown away as a hang.
    void aChildThatEndedWhileTheLoopWasBusyIsNotKilled()
    {
        // rows() starts nothing without an archive. Its 1.0.0 differs from the 2.0.0 that the
        // script prints, so the final row tells whose output was taken.
        zipExtension("Implementation-Version: 1.0.0\n");
        const QString pidFile = m_dir.filePath(QStringLiteral("unzip.pid"));
        const QString fakeUnzip = m_dir.filePath(QStringLiteral("quick-unzip"));
        writeFile(fakeUnzip,
            QByteArray("#!/bin/sh\necho $$ > '") + pidFile.toUtf8()
                + "'\necho 'Implementation-Version: 2.0.0'\n");
        // A newly written file is not executable, and the reader has to start this one directly.
        QVERIFY(QFile::setPermissions(fakeUnzip, QFile::permissions(fakeUnzip) | QFileDevice::ExeOwner));
        auto clock = std::make_shared<ManualTimeSource>();
        BitwigExtensionReader reader;
        reader.setTimeSource(clock);
        reader.setUnzipProgram(fakeUnzip);
        QSignalSpy ended(&reader, &BitwigExtensionReader::readEnded);
        QCOMPARE(reader.rows(m_dir.path()), QVariantList());
        // No event is handled until the child has gone.
        QDeadlineTimer deadline(kReadWaitMs);
        QString pid;
        while (!deadline.hasExpired()) {
            QFile file(pidFile);
            if (pid.isEmpty() && file.open(QIODevice::ReadOnly))
                pid = QString::fromLatin1(file.readAll().trimmed());
            // The pid file may be seen while still empty; pid then stays empty and the next round
            // reads it again. A child that has ended shows as state Z until its parent collects
            // it, and has no stat file after that.
            if (!pid.isEmpty()) {
                QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
                if (!stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z "))
                    break;
            }
            QThread::msleep(5);
        }
        QVERIFY(!deadline.hasExpired());
        clock->advanceMs(BitwigExtensionReader::kUnzipTimeoutMs);
        // The end may be signalled inside advanceMs() or later from the event loop. wait() alone
        // would miss a signal that had already come.
        QVERIFY(ended.count() == 1 || ended.wait(kReadWaitMs));
        QCOMPARE(reader.rows(m_dir.path()), row("2.0.0"));
    }

    // A manifest of 16 MiB in a small archive: unzip is ended at the cap, its
    // output never read whole, and no version is taken from it. The kill
    // timer is on a clock that does not move, so only the cap can end it.
    void aManifestPastItsCapIsNotRead()
    {
        zipExtension(
            QByteArray("Implementation-Version: 1.4.2\n") + QByteArray(16 * 1024 * 1024, ' ') + '\n');
        // Blanks compress to almost nothing. With the archive itself below the cap, the unpacked
        // output is what exceeds it. The version line comes first in that output, yet the row
        // stays without a version.
        QVERIFY(QFileInfo(archive()).size() < ScriptDiscovery::kMaxManifestBytes);
        BitwigExtensionReader reader;
        reader.setTimeSource(std::make_shared<ManualTimeSource>());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("MANIFEST.MF is larger than"));
        QCOMPARE(readThrough(reader), row(""));
    }

    void aProgramThatCannotStartGivesNoVersion()
    {
        zipExtension("Implementation-Version: 1.0.0\n");
        BitwigExtensionReader reader;
        // A failed start still has to end the read and leave a row with an empty version, just as
        // a damaged archive does.
        reader.setUnzipProgram(m_dir.filePath(QStringLiteral("no-such-unzip")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("unzip MANIFEST.MF failed"));
        QCOMPARE(readThrough(reader), row(""));
    }
};

QTEST_GUILESS_MAIN(tst_BitwigExtensionReader)
#include "tst_BitwigExtensionReader.moc"
