/*
 * Runs ScriptDiscovery against folders built afresh in temporary directories, so the expected rows
 * are known exactly. The Reaper test writes plain config.lua files; the Bitwig tests mostly pack a
 * manifest with the zip program and let the reader unpack it through unzip, so both programs have
 * to be installed. Results are lists of name and version maps, and a version that cannot be read
 * shows as an empty string in a row that is still there. The last two tests pass their own wait
 * time, and one its own unzip, to choose which limit ends the run.
 */
#include "app/shell/ScriptDiscovery.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// The parent folders are made first because QFile creates a file but not the folders above it. The
// function has to return void, as a failing QVERIFY leaves it with a plain return.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Builds a Bitwig extension archive with the real zip, the manifest given.
bool zipExtension(const QString& folder, const QByteArray& manifest)
{
    QTemporaryDir staging;
    writeFile(staging.filePath(QStringLiteral("META-INF/MANIFEST.MF")), manifest);
    QProcess zip;
    // zip stores names relative to its working directory, so the entry becomes
    // META-INF/MANIFEST.MF with no temporary path in front.
    zip.setWorkingDirectory(staging.path());
    zip.start(QStringLiteral("zip"),
        { QStringLiteral("-q"), QStringLiteral("-r"),
            QDir(folder).filePath(QLatin1String(ScriptDiscovery::kBitwigExtensionFile)),
            QStringLiteral("META-INF") });
    // waitForFinished also gives false when zip could not be started, so the exit code is read
    // only after a finished run.
    return zip.waitForFinished() && zip.exitCode() == 0;
}

// Rows are compared as whole maps, so an additional key in a real row would fail the tests as
// well.
QVariantMap row(const QString& name, const QString& version)
{
    return { { QStringLiteral("name"), name }, { QStringLiteral("version"), version } };
}
} // namespace

// Finding the Reaper scripts and reading the Bitwig extension through unzip.
class tst_ScriptDiscovery : public QObject
{
    Q_OBJECT

private slots:
    void reaperFoldersInNameOrder()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath("b/config.lua"), "config.SCRIPT_VERSION = \"1.0.0\"\n");
        // The assignment stands on the second line with no blanks around its equals sign, and must
        // still give 2.1.0.
        writeFile(dir.filePath("A/config.lua"), "local x = 1\nconfig.SCRIPT_VERSION=\"2.1.0\"\n");
        // A version in single quotes is not read, yet the folder keeps its row, with an empty
        // version.
        writeFile(dir.filePath("c/config.lua"), "config.SCRIPT_VERSION = '3.0.0'\n");
        // This and the next two give no row: a folder without config.lua, a hidden folder, and a
        // file lying loose beside the script folders.
        writeFile(dir.filePath("no-config/readme.txt"), "");
        writeFile(dir.filePath(".hidden/config.lua"), "config.SCRIPT_VERSION = \"9.9.9\"\n");
        writeFile(dir.filePath("loose.lua"), "config.SCRIPT_VERSION = \"8.8.8\"\n");

        const QVariantList expected { row("A", "2.1.0"), row("b", "1.0.0"), row("c", "") };
        QCOMPARE(ScriptDiscovery::readReaperScripts(dir.path()), expected);
        QVERIFY(ScriptDiscovery::readReaperScripts(dir.filePath("missing")).isEmpty());
        QVERIFY(ScriptDiscovery::readReaperScripts(QString()).isEmpty());
    }

    void bitwigVersionThroughUnzip_data()
    {
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<QString>("version");
        QTest::newRow("third line") << QByteArray(
            "Manifest-Version: 1.0\nCreated-By: test\nImplementation-Version: 1.4.2\n")
                                    << "1.4.2";
        // The key must match from the start of its line: this one contains it after "X-" and must
        // give no version.
        QTest::newRow("no key") << QByteArray("Manifest-Version: 1.0\nX-Implementation-Version: 1.4.2\n")
                                << "";
    }

    void bitwigVersionThroughUnzip()
    {
        QFETCH(QByteArray, manifest);
        QTemporaryDir dir;
        QVERIFY(zipExtension(dir.path(), manifest));
        const QVariantList rows = ScriptDiscovery::readBitwigExtensions(dir.path());
        // Has to pass before first() is called, which needs a list that is not empty.
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().toMap().value("name").toString(), "Kalder");
        QTEST(rows.first().toMap().value("version").toString(), "version");
    }

    void unreadableArchivesGiveAnEmptyVersion()
    {
        QTemporaryDir dir;
        QVERIFY(ScriptDiscovery::readBitwigExtensions(dir.path()).isEmpty()); // nothing there
        writeFile(
            dir.filePath(QLatin1String(ScriptDiscovery::kBitwigExtensionFile)), "this is not a zip archive");
        // Set before the call that warns. The test fails if the message never comes, so this also
        // checks that the failure is logged.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("unzip MANIFEST.MF failed, exit:"));
        QCOMPARE(ScriptDiscovery::readBitwigExtensions(dir.path()), QVariantList { row("Kalder", "") });
    }

    // A manifest that unpacks to megabytes from a small archive is no manifest
    // of ours: unzip is ended at the cap, its part not trusted, the memory
    // not spent.
    void aManifestPastItsCapIsNotRead()
    {
        constexpr qsizetype kUnpackedBytes = 16 * 1024 * 1024;
        constexpr int kLongWaitMs = 120000; // the cap, not the clock, must end it
        QTemporaryDir dir;
        // The good version line comes first, so a reader that used what arrived before the cap
        // would give 1.4.2 instead of an empty version. The 16 MiB of blanks behind it compress to
        // very little.
        QVERIFY(zipExtension(dir.path(),
            QByteArray("Implementation-Version: 1.4.2\n") + QByteArray(kUnpackedBytes, ' ') + '\n'));
        // The archive itself is smaller than the cap, so only the unpacked amount can exceed it.
        QVERIFY(QFileInfo(dir.filePath(QLatin1String(ScriptDiscovery::kBitwigExtensionFile))).size()
            < ScriptDiscovery::kMaxManifestBytes);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("MANIFEST.MF is larger than"));
        QCOMPARE(ScriptDiscovery::readBitwigExtensions(
                     dir.path(), QString::fromLatin1(ScriptDiscovery::kUnzipProgram), kLongWaitMs),
            QVariantList { row("Kalder", "") });
    }

    // An unzip that hangs is killed when the wait ends; its output is not trusted.
    void aHangingUnzipIsKilled()
    {
        QTemporaryDir dir;
        QVERIFY(zipExtension(dir.path(), "Implementation-Version: 1.4.2\n"));
        const QString fake = dir.filePath("hanging-unzip");
        // Prints a version at once and then hangs, so 6.6.6 would show up if partial output were
        // used. exec puts sleep in the shell's place: killing the started process ends the sleep
        // too, and no child is left for ten minutes.
        writeFile(fake, "#!/bin/sh\necho 'Implementation-Version: 6.6.6'\nexec sleep 600\n");
        QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        constexpr int kShortWaitMs = 300;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("did not finish within"));
        QCOMPARE(ScriptDiscovery::readBitwigExtensions(dir.path(), fake, kShortWaitMs),
            QVariantList { row("Kalder", "") });
    }
};

QTEST_GUILESS_MAIN(tst_ScriptDiscovery)
#include "tst_ScriptDiscovery.moc"
