/*
 * Runs VerifiedDownloader against a local HTTPS server, from the URL check through transfer,
 * digest and archive checks to the files in the target folder. A typical test serves a body, calls
 * runToEnd() and then reads the state, the signals and the folder. Tests of long time limits call
 * start() themselves and move a ManualTimeSource, so that minutes pass at once. Many failure texts
 * are compared word for word, so a reworded message in the downloader needs a change here too.
 * Archives come from the zip program or, where zip would not write such a thing, from ZipBuilder;
 * the tests also run chmod and sh.
 */
#include "UpdateServerFixture.h"
#include "ZipBuilder.h"
#include "logging/SecretRegistry.h"
#include "support/files/SmallDisk.h"
#include "support/logging/LogCapture.h"
#include "support/logging/SecretShapes.h"
#include "support/protocol/ManualTimeSource.h"
#include "update/Sha256.h"
#include "update/UpdateNetwork.h"
#include "update/VerifiedDownloader.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Real milliseconds: the test that uses it sets no manual clock and has to sit this time out.
constexpr int kShortTimeoutMs = 300;
// An upper limit only. Each wait ends as soon as its condition holds, so just a failing test takes
// the full 20 seconds.
constexpr int kAnswerWaitMs = 20000;

// A file that cannot be opened gives "<missing>", so a comparison tells it apart from an empty
// file and shows the reason in its output.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Makes the parent folders as needed, so a path may name a new folder. A failed QVERIFY marks the
// running test as failed but returns from this helper only; the caller goes on.
void writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// The hex text that start() takes as the expected digest of a body.
QString digest(const QByteArray& data)
{
    return QString::fromLatin1(Sha256::hex(data));
}

// A stand-in for unzip: a shell script, given unzip's arguments (-o -q archive -d folder).
QString extractorScript(const QTemporaryDir& dir, const QByteArray& body)
{
    // For the script body the arguments count as $1 -o, $2 -q, $3 the archive, $4 -d and $5 the
    // folder; a body that writes files needs "$5".
    const QString path = dir.filePath(QStringLiteral("fake-unzip"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write("#!/bin/sh\n" + body + "\n");
    // Closed before anyone runs it: that flushes the text, and a system may refuse to execute a
    // file still open for writing.
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// What the files below a folder hold.
qint64 treeBytes(const QString& path)
{
    qint64 total = 0;
    // Hidden files and sub-folders count too, so the sum also includes a work folder with a
    // leading dot.
    QDirIterator files(path, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        files.next();
        total += files.fileInfo().size();
    }
    return total;
}

// Hidden and System make dotted names, dangling links and special files show up as well. A
// left-over work folder or temporary archive therefore breaks a comparison with the expected
// names.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System);
}

// An archive made by Info-ZIP's own zip from a folder tree.
QByteArray zipOfTree(const QMap<QString, QByteArray>& files)
{
    // The keys are paths relative to the tree, the values the file contents.
    QTemporaryDir dir;
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        writeFile(dir.filePath(QStringLiteral("tree/") + it.key()), it.value());
    QProcess zip;
    // Run inside the tree on ".", zip stores names relative to it, such as Kalder2/sub/mapping.py.
    // The output lies beside the tree, so the archive does not take itself in.
    zip.setWorkingDirectory(dir.filePath(QStringLiteral("tree")));
    zip.start(
        QStringLiteral("zip"), { QStringLiteral("-q"), QStringLiteral("-r"), dir.filePath("out.zip"), "." });
    // A missing or failing zip program gives an empty array, which a caller can check before it
    // serves the archive.
    if (!zip.waitForFinished() || zip.exitCode() != 0)
        return {};
    return readFile(dir.filePath(QStringLiteral("out.zip")));
}

} // namespace

// Each test builds its downloader as a local variable, so it is gone before cleanup() takes the
// server and the folder away. Qt Test calls init() and cleanup() around each data row, not just
// around each function.
class tst_VerifiedDownloader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void aFileIsSavedUnderItsUrlName();
    void anArchiveIsUnpackedWithItsFolders();
    void digests_data();
    void digests();
    void refusedBeforeAnyTransfer_data();
    void refusedBeforeAnyTransfer();
    void aSecondStartWhileActiveIsRefusedSilently();
    void noPlantedSecretReachesTheMessage_data();
    void noPlantedSecretReachesTheMessage();
    void anUnwritableFolderFails_data();
    void anUnwritableFolderFails();
    void unsafeArchivesAreRefusedBeforeUnpacking_data();
    void unsafeArchivesAreRefusedBeforeUnpacking();
    void anExtractorWarningFails();
    void aFullDiskFailsAtOnceNamedAsSuch_data();
    void aFullDiskFailsAtOnceNamedAsSuch();
    void aFailedUnpackLeavesTheFolderAsItWas();
    void aLinkInTheFolderIsReplacedNotFollowed();
    void aLinkWhereTheFileGoesIsReplaced_data();
    void aLinkWhereTheFileGoesIsReplaced();
    void cancelMidTransferEndsIdleWithoutResult();
    void aStalledTransferFails();
    void withoutContentLengthProgressWaitsForTheEnd();
    void aBodyPastTheBoundIsRefusedAsItArrives_data();
    void aBodyPastTheBoundIsRefusedAsItArrives();
    void anUntrustedCertificateGetsNoRequest();
    void aRefusedSignedUrlKeepsItsQueryOutOfTheMessage_data();
    void aRefusedSignedUrlKeepsItsQueryOutOfTheMessage();
    void aTrickleIsCutByItsDeadline();
    void onlyASuccessStatusGivesAFile_data();
    void onlyASuccessStatusGivesAFile();
    void unendingHeadersEndAtTheirDeadline_data();
    void unendingHeadersEndAtTheirDeadline();
    void redirectsStayOnTheSignedHost_data();
    void redirectsStayOnTheSignedHost();
    void anArchiveThatUnpacksPastTheBoundIsStopped_data();
    void anArchiveThatUnpacksPastTheBoundIsStopped();
    void unzipIsStoppedAfterItsTimeLimit();

private:
    bool runToEnd(VerifiedDownloader& downloader, const QUrl& url, const QString& sha, const QString& folder);

    // Both are set between init() and cleanup() only. A _data function runs before the init() of
    // its first row, so it must not use them: rows hold plain values, and the test adds paths and
    // ports itself.
    std::unique_ptr<UpdateServerFixture> m_fixture;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_VerifiedDownloader::initTestCase()
{
    // A QSettings made without arguments finds its store by these two names, so they have to be
    // set before init() clears it.
    QCoreApplication::setOrganizationName(QStringLiteral("Talvix Controllers"));
    QCoreApplication::setApplicationName(QStringLiteral("TalvixLink"));
}

void tst_VerifiedDownloader::init()
{
    QSettings().clear();
    m_dir = std::make_unique<QTemporaryDir>();
    m_fixture = std::make_unique<UpdateServerFixture>();
    // A failed check in init() keeps the test function from running, so no test has to ask whether
    // the server is up.
    QVERIFY2(m_fixture->start(), qPrintable(m_fixture->errorString()));
}

// Runs after a failed test as well, so a folder that a test locked is unlocked even when a check
// returned early.
void tst_VerifiedDownloader::cleanup()
{
    m_fixture.reset();
    if (m_dir) {
        // Folders a test made read-only must go too.
        QProcess::execute(
            QStringLiteral("chmod"), { QStringLiteral("-R"), QStringLiteral("u+w"), m_dir->path() });
    }
    m_dir.reset();
}

// Starts a download and waits for its result signal. True means that it ended, in success or in
// failure, so the caller still has to check which. False means that start() refused it or that
// nothing came within kAnswerWaitMs; tests of a refusal therefore call start() directly.
bool tst_VerifiedDownloader::runToEnd(
    VerifiedDownloader& downloader, const QUrl& url, const QString& sha, const QString& folder)
{
    // The spies exist before start(), so a result signalled during that call would be counted as
    // well.
    QSignalSpy completed(&downloader, &VerifiedDownloader::completed);
    QSignalSpy failed(&downloader, &VerifiedDownloader::failed);
    if (!downloader.start(url, sha, folder))
        return false;
    return QTest::qWaitFor([&] { return completed.size() + failed.size() > 0; }, kAnswerWaitMs);
}

void tst_VerifiedDownloader::aFileIsSavedUnderItsUrlName()
{
    const QByteArray image(200000, '\x5a');
    m_fixture->serve(QStringLiteral("firmware/kalder2_v638.kfw"), image);
    // Neither folder level exists yet: the downloader has to make the path itself.
    const QString folder = m_dir->filePath(QStringLiteral("downloads/firmware"));
    LogCapture log;
    VerifiedDownloader downloader;
    // The spies in runToEnd() end with that call; these stay for the checks that follow.
    QSignalSpy completed(&downloader, &VerifiedDownloader::completed);
    QSignalSpy progress(&downloader, &VerifiedDownloader::progressChanged);
    // The query is added to show that the name comes from the path alone: the file is
    // kalder2_v638.kfw, with nothing of "?X-Signature=abc123" in it.
    const QUrl signedUrl = m_fixture->storageUrl(QStringLiteral("firmware/kalder2_v638.kfw")).toString()
        + QStringLiteral("?X-Signature=abc123");
    QVERIFY(runToEnd(downloader, signedUrl, digest(image), folder));

    QCOMPARE(downloader.state(), VerifiedDownloader::Completed);
    QCOMPARE(completed.size(), 1);
    const QString path = folder + QStringLiteral("/kalder2_v638.kfw");
    QCOMPARE(completed.first().at(0).toString(), path);
    QCOMPARE(downloader.resultPath(), path);
    QCOMPARE(readFile(path), image);
    QCOMPARE(downloader.progress(), 1.0);
    QVERIFY(!progress.isEmpty());
    // The signed query is not logged.
    QVERIFY(!log.containsMessage(QStringLiteral("app.verifieddownloader"), QStringLiteral("abc123")));

    // A path ending in "/" gives the fallback name; a second start from Completed is accepted.
    m_fixture->serve(QStringLiteral("firmware/"), image);
    // Runs on the same downloader and folder, so state left by the first download must not disturb
    // the second.
    QVERIFY(runToEnd(downloader, m_fixture->storageUrl(QStringLiteral("firmware/")), digest(image), folder));
    QCOMPARE(downloader.resultPath(), folder + QStringLiteral("/firmware.kfw"));
    QCOMPARE(readFile(folder + QStringLiteral("/firmware.kfw")), image);
}

void tst_VerifiedDownloader::anArchiveIsUnpackedWithItsFolders()
{
    const QByteArray archive = zipOfTree({ { QStringLiteral("Kalder2/__init__.py"), "init" },
        { QStringLiteral("Kalder2/sub/mapping.py"), "mapping" } });
    QVERIFY(!archive.isEmpty());
    // Upper-case suffix, and a query after it, still make an archive.
    m_fixture->serve(QStringLiteral("scripts/Kalder2_AbletonScripts_3.1.7.ZIP"), archive);
    const QString folder = m_dir->filePath(QStringLiteral("scripts/ableton"));
    // An older copy of a file in the archive: it must be replaced, so the check below expects
    // "init" and not "old".
    writeFile(folder + QStringLiteral("/Kalder2/__init__.py"), "old");

    VerifiedDownloader downloader;
    const QUrl url
        = m_fixture->storageUrl(QStringLiteral("scripts/Kalder2_AbletonScripts_3.1.7.ZIP")).toString()
        + QStringLiteral("?sig=1");
    QVERIFY(runToEnd(downloader, url, digest(archive), folder));
    QCOMPARE(downloader.state(), VerifiedDownloader::Completed);
    // For an archive the result is the folder it was unpacked into; for a single file it is that
    // file's path.
    QCOMPARE(downloader.resultPath(), folder);
    QCOMPARE(readFile(folder + QStringLiteral("/Kalder2/__init__.py")), QByteArray("init"));
    QCOMPARE(readFile(folder + QStringLiteral("/Kalder2/sub/mapping.py")), QByteArray("mapping"));
    QVERIFY(!QFile::exists(folder + QLatin1Char('/') + QLatin1String(VerifiedDownloader::kTempArchiveName)));
}

void tst_VerifiedDownloader::digests_data()
{
    const QByteArray image("kfw image bytes");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("lower case") << digest(image) << true;
    QTest::newRow("upper case") << digest(image).toUpper() << true;
    // Only the bare hex digits are accepted, in either case; a prefix is not stripped but makes
    // the digest a mismatch.
    QTest::newRow("with prefix") << QStringLiteral("sha256:") + digest(image) << false;
    // A missing digest does not switch the check off: it fails like a wrong one.
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("another file's") << digest("other") << false;
}

void tst_VerifiedDownloader::digests()
{
    QFETCH(QString, expected);
    QFETCH(bool, accepted);
    const QByteArray image("kfw image bytes");
    m_fixture->serve(QStringLiteral("a.kfw"), image);
    const QString folder = m_dir->filePath(QStringLiteral("fw"));
    VerifiedDownloader downloader;
    QSignalSpy failed(&downloader, &VerifiedDownloader::failed);
    // start() accepts even an empty or prefixed digest. The comparison comes once the body is in,
    // so each bad row ends with the same mismatch text and without a file.
    QVERIFY(runToEnd(downloader, m_fixture->storageUrl(QStringLiteral("a.kfw")), expected, folder));
    QCOMPARE(downloader.state(), accepted ? VerifiedDownloader::Completed : VerifiedDownloader::Error);
    QCOMPARE(QFile::exists(folder + QStringLiteral("/a.kfw")), accepted);
    if (!accepted) {
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().at(0).toString(),
            QStringLiteral("Download integrity check failed (SHA-256 mismatch). Please retry."));
    }
}

void tst_VerifiedDownloader::refusedBeforeAnyTransfer_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty") << QString() << "Invalid download URL.";
    QTest::newRow("http") << "http://127.0.0.1/a.kfw"
                          << "Download URL must use HTTPS protocol, got: http";
    QTest::newRow("ftp") << "ftp://127.0.0.1/a.kfw"
                         << "Download URL must use HTTPS protocol, got: ftp";
    // "%2E%2E" stands for "..", which as a file name would mean the folder above the target.
    QTest::newRow("dot-dot name") << "https://127.0.0.1/fw/%2E%2E"
                                  << "Download URL does not name a usable file";
    QTest::newRow("dot name") << "https://127.0.0.1/fw/%2e"
                              << "Download URL does not name a usable file";
    // The encoded slash keeps this one path part in the URL. Decoded it reads "../escape.kfw", so
    // the name has to be checked after decoding.
    QTest::newRow("encoded slash") << "https://127.0.0.1/fw/..%2Fescape.kfw"
                                   << "Download URL does not name a usable file";
    QTest::newRow("backslash") << "https://127.0.0.1/fw/..%5Cescape.kfw"
                               << "Download URL does not name a usable file";
    // A system call reads a path up to its first NUL, so "a", NUL, ".kfw" would name the file "a".
    QTest::newRow("NUL") << "https://127.0.0.1/fw/a%00.kfw"
                         << "Download URL does not name a usable file";
}

void tst_VerifiedDownloader::refusedBeforeAnyTransfer()
{
    QFETCH(QString, url);
    QFETCH(QString, message);
    VerifiedDownloader downloader;
    QSignalSpy failed(&downloader, &VerifiedDownloader::failed);
    QSignalSpy stateChanged(&downloader, &VerifiedDownloader::stateChanged);
    // The refusal is complete when start() returns: false, the state Error, one stateChanged and
    // one failed. No event loop has to run in between.
    QVERIFY(!downloader.start(QUrl(url), digest("x"), m_dir->filePath(QStringLiteral("fw"))));
    QCOMPARE(downloader.state(), VerifiedDownloader::Error);
    QCOMPARE(stateChanged.size(), 1);
    QCOMPARE(failed.size(), 1);
    // Just the start is compared, because the rows about file names go on with the name itself.
    QVERIFY2(
        failed.first().at(0).toString().startsWith(message), qPrintable(failed.first().at(0).toString()));
    QCOMPARE(downloader.errorMessage(), failed.first().at(0).toString());
    QCOMPARE(m_fixture->server().requests().size(), 0);
    // Even the target folder "fw" is not made for a refused URL.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList {});
}

// The file name the message quotes is the signer's: a value it handed out
// goes from the message in whatever form the name holds it.
void tst_VerifiedDownloader::noPlantedSecretReachesTheMessage_data()
{
    QTest::addColumn<int>("form");
    // One row for each form that SecretShapes lists, so a form added there is tested here without
    // a change. The form travels as an int because that is the column's type.
    for (const SecretShapes::NamedForm& f : SecretShapes::forms())
        QTest::newRow(f.name) << int(f.form);
}

void tst_VerifiedDownloader::noPlantedSecretReachesTheMessage()
{
    QFETCH(int, form);
    // The registry is shared by the whole process. The guard empties it on an early return too, so
    // the planted value cannot redact text in later tests.
    const auto forget = qScopeGuard([] { SecretRegistry::clearForTest(); });
    // The plus, the equals sign, the semicolon and the quote are characters that encodings write
    // in different ways, so an encoded form can differ from the plain text.
    const QString secret = QStringLiteral("Zq8+w=k;3\"xQ7");
    SecretRegistry::remember(secret);
    // The backslash makes the name unusable, which forces the message that quotes it.
    // Percent-encoding keeps the whole text, with any slash in it, inside one path part.
    const QByteArray name = QUrl::toPercentEncoding(
        SecretShapes::written(secret, SecretShapes::Form(form)) + QStringLiteral("\\x.kfw"));
    const QUrl url = QUrl::fromEncoded("https://127.0.0.1/fw/" + name);
    QVERIFY(url.isValid());
    VerifiedDownloader downloader;
    QSignalSpy failed(&downloader, &VerifiedDownloader::failed);
    QVERIFY(!downloader.start(url, digest("x"), m_dir->filePath(QStringLiteral("fw"))));
    QCOMPARE(failed.size(), 1);
    const QString message = downloader.errorMessage();
    // The marker has to stand right where the name begins, so the whole planted value was replaced
    // and not just a piece of it.
    QVERIFY2(message.startsWith(QStringLiteral("Download URL does not name a usable file: <redacted>")),
        qPrintable(message));
    // Searches the message for the value in any of the known forms; an empty result means that
    // none was found, otherwise the text goes into the failure output.
    const QString found = SecretShapes::findAnyForm(message, secret);
    QVERIFY2(found.isEmpty(), qPrintable(found));
}

void tst_VerifiedDownloader::aSecondStartWhileActiveIsRefusedSilently()
{
    // This reply stays incomplete, so the first download is still active when the second start()
    // comes.
    m_fixture->serve(QStringLiteral("slow.kfw"), LoopbackHttpsServer::partial(QByteArray(1000, 'a'), 10));
    LogCapture log;
    VerifiedDownloader downloader;
    QVERIFY(downloader.start(m_fixture->storageUrl(QStringLiteral("slow.kfw")), digest("x"), m_dir->path()));
    // Made after the first start(), so they count only what the refused call does, which must be
    // nothing.
    QSignalSpy stateChanged(&downloader, &VerifiedDownloader::stateChanged);
    QSignalSpy failed(&downloader, &VerifiedDownloader::failed);
    QVERIFY(
        !downloader.start(m_fixture->storageUrl(QStringLiteral("other.kfw")), digest("x"), m_dir->path()));
    QCOMPARE(downloader.state(), VerifiedDownloader::Downloading);
    QCOMPARE(stateChanged.size(), 0);
    QCOMPARE(failed.size(), 0);
    // The state is logged as a number, 1 for Downloading, so a new order of the enum would change
    // this text. The blank before the bracket belongs to it.
    QVERIFY(log.contains(
        QtWarningMsg, QStringLiteral("start() called while already active (state: 1 ). Ignored.")));
}

void tst_VerifiedDownloader::anUnwritableFolderFails_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("blocked");
    QTest::addColumn<QString>("message");
    const QByteArray archive = zipOfTree({ { QStringLiteral("a.txt"), "a" } });
    // The third column names what is blocked. A plain file is written under its own name, an
    // archive first under the temporary name, so each row blocks a different path.
    QTest::newRow("file") << "a.kfw" << QByteArray("image") << "a.kfw"
                          << "Failed to write file to: %1/a.kfw";
    QTest::newRow("archive") << "s.zip" << archive << VerifiedDownloader::kTempArchiveName
                             << "Failed to write zip to: %1/download_tmp.zip";
}

void tst_VerifiedDownloader::anUnwritableFolderFails()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, body);
    QFETCH(QString, blocked);
    QFETCH(QString, message);
    m_fixture->serve(name, body);
    const QString folder = m_dir->filePath(QStringLiteral("locked"));
    // Read-only stops an ordinary user; a folder in the file's place stops root too.
    writeFile(folder + QLatin1Char('/') + blocked + QStringLiteral("/keep"), "x");
    // Set after the blocking folder is in place, since nothing can be added to the folder
    // afterwards. cleanup() gives the write permission back.
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    VerifiedDownloader downloader;
    QSignalSpy failed(&downloader, &VerifiedDownloader::failed);
    QVERIFY(runToEnd(downloader, m_fixture->storageUrl(name), digest(body), folder));
    QCOMPARE(downloader.state(), VerifiedDownloader::Error);
    QCOMPARE(failed.size(), 1);
    const QString text = failed.first().at(0).toString();
    // The bracket opens the detail that follows the path. It may differ between a read-only folder
    // and a name taken by a folder, so the comparison stops there.
    QVERIFY2(text.startsWith(message.arg(folder) + " ("), qPrintable(text));
}

void tst_VerifiedDownloader::unsafeArchivesAreRefusedBeforeUnpacking_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QString>("reason");
    // A harmless entry goes in ahead of the bad one, so a check of the first entry alone would
    // pass. If anything were unpacked before the refusal, good.txt would give it away.
    const auto archiveOf = [](const ZipBuilder::Entry& bad) {
        ZipBuilder builder;
        builder.add("good.txt", "fine");
        builder.add(bad);
        return builder.archive();
    };
    // Goes into sub, back out, and then one level above the folder. It starts harmlessly, so the
    // parts after the first matter too.
    QTest::newRow("dot-dot part") << archiveOf({ "sub/../../escape.txt", "x" }) << "unsafe name";
    QTest::newRow("leading dot-dot") << archiveOf({ "../escape.txt", "x" }) << "unsafe name";
    QTest::newRow("absolute") << archiveOf({ "/tmp/escape.txt", "x" }) << "unsafe name";
    // In an entry marked as made on DOS the backslash separates folders, so this is
    // "../escape.txt" in another spelling.
    QTest::newRow("backslash dot-dot")
        << archiveOf({ "..\\escape.txt", "x", ZipBuilder::kHostDos }) << "unsafe name";
    QTest::newRow("drive letter") << archiveOf({ "C:escape.txt", "x" }) << "unsafe name";
    // The length is given because a plain literal would end at the NUL: "a", NUL and "b.txt" make
    // 7 bytes.
    QTest::newRow("NUL in name") << archiveOf({ QByteArray("a\0b.txt", 7), "x" }) << "unsafe name";
    // A link in a ZIP is an entry whose mode says link and whose data is the target, here /etc. A
    // later entry below it could then be written outside the folder.
    QTest::newRow("link") << archiveOf({ "link", "/etc", ZipBuilder::kHostUnix, ZipBuilder::kSymlinkMode })
                          << "holds a link";
    // unzip makes links of entries from these systems too (DOS when the mode looks like its own).
    const QList<QPair<const char*, quint16>> linkHosts { { "VMS", ZipBuilder::kHostVms },
        { "Atari", ZipBuilder::kHostAtari }, { "BeOS", ZipBuilder::kHostBeos },
        { "AtheOS", ZipBuilder::kHostAtheos }, { "DOS", ZipBuilder::kHostDos } };
    for (const auto& [system, host] : linkHosts) {
        // 0120644 is the link type 0120000 with the permissions 0644.
        QTest::addRow("link made on %s", system) << archiveOf({ "link", "/etc", host,
            host == ZipBuilder::kHostDos ? 0120644u : ZipBuilder::kSymlinkMode, true })
                                                 << "holds a link";
    }
    QTest::newRow("FIFO") << archiveOf({ "fifo", "x", ZipBuilder::kHostUnix, ZipBuilder::kFifoMode })
                          << "special file";
    // The ordinary mode is 0 here and tells nothing; only the extra field holds 0120777, a link. A
    // check of the header's mode alone would miss it.
    QTest::newRow("link in an ASi Unix field")
        << archiveOf({ "alink", "/etc", ZipBuilder::kHostUnix, 0, false, ZipBuilder::asiUnixField(0120777) })
        << "holds a link";
    // The plain name is harmless while the extra field carries a second one, "../escape.txt". Both
    // have to be checked, since an unpacker may use either.
    QTest::newRow("Unicode path with dot-dot") << archiveOf({ "safe.txt", "x", ZipBuilder::kHostUnix,
        ZipBuilder::kRegularFileMode, false, ZipBuilder::unicodePathField("safe.txt", "../escape.txt") })
                                               << "unsafe name";
    // A ZIP names each file twice, in the central directory and in the local header before its
    // data. Here only the local one leads outside.
    QTest::newRow("local name with dot-dot") << archiveOf(
        { "safe.txt", "x", ZipBuilder::kHostUnix, ZipBuilder::kRegularFileMode, false, {}, "../escape.txt" })
                                             << "unsafe name";
    ZipBuilder undercounted;
    undercounted.add("a.txt", "a");
    undercounted.add("b.txt", "b");
    undercounted.setEndCount(1);
    QTest::newRow("count 1 over 2 headers") << undercounted.archive() << "entry count";
    // 65,537 headers: a 16-bit count of 1, which unzip accepts as wrapped.
    ZipBuilder wrapped;
    // 65,537 modulo 65,536 is 1, so the low 16 bits of the real count agree with the stored count.
    // A check that compared just those bits would pass this archive.
    constexpr int kWrappedHeaders = 0x10001;
    for (int i = 0; i < kWrappedHeaders; ++i)
        wrapped.add(QByteArray::number(i), {});
    QTest::newRow("count 1 over 65,537 headers") << wrapped.archive() << "entry count";
    QTest::newRow("directory short of its end record")
        << ZipBuilder::shiftedDirectory() << "does not end at its end record";
    QTest::newRow("not a ZIP") << QByteArray("<html>not an archive</html>") << "not a ZIP archive";
    QTest::newRow("empty archive") << ZipBuilder().archive() << "empty";
    // Small archives whose entries say they unpack to more than the bound, together or alone.
    ZipBuilder declared;
    // Three claims of 200 MiB make 600 MiB, for three bytes of real data. The sum has to stay
    // above the downloader's default bound, so a higher default needs a larger claim here.
    constexpr qint64 kEntryClaim = 200 * 1024 * 1024;
    for (const QByteArray& name : { QByteArray("a.bin"), QByteArray("b.bin"), QByteArray("c.bin") })
        declared.add({ name, "x", ZipBuilder::kHostUnix, ZipBuilder::kRegularFileMode, false, {}, {}, false,
            kEntryClaim });
    QTest::newRow("sizes past the bound together") << declared.archive() << "unpacks to more than";
    // Claims almost 4 GiB for 4096 bytes of data. The value stays below 0xFFFFFFFF, which in a ZIP
    // size field points to a separate 64-bit size.
    QTest::newRow("one size past the bound") << archiveOf({ "huge.bin", QByteArray(4096, 0),
        ZipBuilder::kHostUnix, ZipBuilder::kRegularFileMode, false, {}, {}, false, 0xFFFFFFF0, true })
                                             << "unpacks to more than";
    QByteArray cut = archiveOf({ "b.txt", "y" });
    // The end record of a ZIP without a comment is 22 bytes long, so cutting 30 removes it whole,
    // with a piece of the directory before it.
    cut.chop(30);
    QTest::newRow("cut short") << cut << "not a ZIP archive";
    // unzip stops at the second of the two and says nothing that fits.
    const auto clashOf = [](const QList<QByteArray>& names) {
        ZipBuilder builder;
        for (const QByteArray& name : names)
            builder.add(name, name.endsWith('/') ? QByteArray() : QByteArray("x"));
        return builder.archive();
    };
    QTest::newRow("a file, then a folder of its name")
        << clashOf({ "scripts", "scripts/main.lua" }) << "a file and a folder of one name: scripts";
    // The reverse order: the first entry already needs Kalder/deep as a folder when the file of
    // that name comes. The clash must be found whichever comes first.
    QTest::newRow("a folder's file, then a file of its name")
        << clashOf({ "Kalder/deep/a.lua", "Kalder/deep" }) << "a file and a folder of one name: Kalder/deep";
    QTest::newRow("a file and a folder entry of one name")
        << clashOf({ "Kalder", "Kalder/" }) << "a file and a folder of one name: Kalder";
    // Without its "." part the second name is a/b/c.txt, which needs a/b as a folder. Names
    // therefore have to be compared after such parts are dropped.
    QTest::newRow("one name spelt with a dot part")
        << clashOf({ "a/b", "./a/b/c.txt" }) << "a file and a folder of one name: a/b";
}

void tst_VerifiedDownloader::unsafeArchivesAreRefusedBeforeUnpacking()
{
    QFETCH(QByteArray, archive);
    QFETCH(QString, reason);
    m_fixture->serve(QStringLiteral("pkg.zip"), archive);
    // The folder lies two levels down so that an escape shows: "../escape.txt" unpacked from
    // a/b/scripts would land in a/b, whose listing is checked at the end.
    const QString folder = m_dir->filePath(QStringLiteral("a/b/scripts"));
    VerifiedDownloader downloader;
    QSignalSpy failed(&downloader, &VerifiedDownloader::failed);
    // The digest is the archive's own, so the integrity check passes and the refusal has to come
    // from the check of the archive's contents.
    QVERIFY(runToEnd(downloader, m_fixture->storageUrl(QStringLiteral("pkg.zip")), digest(archive), folder));
    QCOMPARE(downloader.state(), VerifiedDownloader::Error);
    QCOMPARE(failed.size(), 1);
    QVERIFY2(failed.first().at(0).toString().contains(reason), qPrintable(failed.first().at(0).toString()));
    // Nothing unpacked, nothing left behind, nothing outside.
    QCOMPARE(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList {});
    QCOMPARE(QDir(m_dir->filePath(QStringLiteral("a/b"))).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
        QStringList { QStringLiteral("scripts") });
}

void tst_VerifiedDownloader::anExtractorWarningFails()
{
    // unzip unpacks this one but warns (exit 1) about its DOS separators.
    ZipBuilder builder;
    // One entry with a backslash and no "..": its name is harmless, so it gets past the archive
    // check and reaches unzip.
    builder.add({ "dir\\file.txt", "x", ZipBuilder::kHostDos });
    const QByteArray archive = builder.archive();
    m_fixture->serve(QStringLiteral("dos.zip"), archive);
    VerifiedDownloader downloader;
    QSignalSpy failed(&downloader, &VerifiedDownloader::failed);
    QVERIFY(runToEnd(
        downloader, m_fixture->storageUrl(QStringLiteral("dos.zip")), digest(archive), m_dir->path()));
    QCOMPARE(failed.size(), 1);
    // Any exit code but 0 would need its own reason to pass; 1 has none here, although unzip wrote
    // the file.
    QCOMPARE(
        failed.first().at(0).toString(), QStringLiteral("Extraction failed (exit code 1). Please retry."));
    QVERIFY(!QFile::exists(m_dir->filePath(QLatin1String(VerifiedDownloader::kTempArchiveName))));
}

void tst_VerifiedDownloader::aFullDiskFailsAtOnceNamedAsSuch_data()
{
    QTest::addColumn<qint64>("roomLeft");
    QTest::addColumn<QString>("message");
    // The archive's first write already fails, so the message names the temporary archive and ends
    // in the detail after the bracket.
    QTest::newRow("no room for the archive")
        << qint64(0) << QStringLiteral("Failed to write zip to: %1/download_tmp.zip (");
    // unzip asks whether to go on when a write fails; with no input it gives up at once.
    QTest::newRow("no room for what it unpacks")
        << qint64(256 * 1024)
        << QStringLiteral(
               "Extraction failed (exit code 50): unzip says \"write error (disk full?)\": the disk is "
               "full. Free some space, then retry.");
}

void tst_VerifiedDownloader::aFullDiskFailsAtOnceNamedAsSuch()
{
    QFETCH(qint64, roomLeft);
    QFETCH(QString, message);
    const QByteArray archive = zipOfTree({ { QStringLiteral("big.bin"), QByteArray(3 * 1024 * 1024, 'z') },
        { QStringLiteral("small.txt"), "small" } });
    m_fixture->serve(QStringLiteral("pkg.zip"), archive);
    SmallDisk disk;
    QVERIFY(disk.isValid());
    const QString folder = disk.filePath(QStringLiteral("scripts"));
    // Written while there is still room; fill() comes later and leaves just roomLeft.
    writeFile(folder + QStringLiteral("/keep.txt"), "kept");

    VerifiedDownloader downloader;
    QSignalSpy failed(&downloader, &VerifiedDownloader::failed);
    QVERIFY(disk.fill(roomLeft));
    // The result is kept and checked later, so that release() is reached however the download
    // ended: a QVERIFY here would return before it.
    const bool ended
        = runToEnd(downloader, m_fixture->storageUrl(QStringLiteral("pkg.zip")), digest(archive), folder);
    disk.release();

    QVERIFY(ended);
    QCOMPARE(failed.size(), 1);
    const QString text = failed.first().at(0).toString();
    // The first row's text takes the folder for %1. The second has no marker; arg() then returns
    // it unchanged and just logs a warning.
    QVERIFY2(text.startsWith(message.arg(folder)), qPrintable(text));
    // Neither the temporary archive nor a half-written big.bin may stay, since they would go on
    // filling the disk.
    QCOMPARE(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System),
        QStringList { QStringLiteral("keep.txt") });
}

void tst_VerifiedDownloader::aFailedUnpackLeavesTheFolderAsItWas()
{
    // unzip writes both files, then fails (exit 2) on the second one's CRC.
    ZipBuilder builder;
    builder.add("good.txt", "new");
    builder.add(
        { "bad.txt", "broken", ZipBuilder::kHostUnix, ZipBuilder::kRegularFileMode, false, {}, {}, true });
    const QByteArray archive = builder.archive();
    m_fixture->serve(QStringLiteral("crc.zip"), archive);
    const QString folder = m_dir->filePath(QStringLiteral("scripts"));
    // Has the name of an entry that unzip unpacks without trouble. It can still read "old"
    // afterwards only if unpacking happens apart from this file, which is replaced after a full
    // success.
    writeFile(folder + QStringLiteral("/good.txt"), "old");
    writeFile(folder + QStringLiteral("/keep.txt"), "kept");

    VerifiedDownloader downloader;
    QSignalSpy failed(&downloader, &VerifiedDownloader::failed);
    QVERIFY(runToEnd(downloader, m_fixture->storageUrl(QStringLiteral("crc.zip")), digest(archive), folder));
    QCOMPARE(failed.size(), 1);
    QCOMPARE(
        failed.first().at(0).toString(), QStringLiteral("Extraction failed (exit code 2). Please retry."));
    QCOMPARE(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System),
        (QStringList { QStringLiteral("good.txt"), QStringLiteral("keep.txt") }));
    QCOMPARE(readFile(folder + QStringLiteral("/good.txt")), QByteArray("old"));
}

void tst_VerifiedDownloader::aLinkInTheFolderIsReplacedNotFollowed()
{
    // A link left in the folder (by an earlier archive, or anyone) must not carry
    // the next unpack outside it.
    const QString folder = m_dir->filePath(QStringLiteral("firmware"));
    const QString outside = m_dir->filePath(QStringLiteral("outside"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QDir().mkpath(outside));
    // The archive holds sub/evil.txt, and "sub" here leads to the other folder. A write that
    // followed the link would put the file there.
    QVERIFY(QFile::link(outside, folder + QStringLiteral("/sub")));
    writeFile(folder + QStringLiteral("/other.kfw"), "cached");
    const QByteArray archive
        = zipOfTree({ { QStringLiteral("sub/evil.txt"), "payload" }, { QStringLiteral("top.txt"), "top" } });
    m_fixture->serve(QStringLiteral("pkg.zip"), archive);

    VerifiedDownloader downloader;
    QVERIFY(runToEnd(downloader, m_fixture->storageUrl(QStringLiteral("pkg.zip")), digest(archive), folder));
    QCOMPARE(downloader.state(), VerifiedDownloader::Completed);
    QCOMPARE(downloader.resultPath(), folder);
    QCOMPARE(QDir(outside).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList {});
    QVERIFY(!QFileInfo(folder + QStringLiteral("/sub")).isSymLink());
    QCOMPARE(readFile(folder + QStringLiteral("/sub/evil.txt")), QByteArray("payload"));
    QCOMPARE(readFile(folder + QStringLiteral("/top.txt")), QByteArray("top"));
    // The unpacked entries are merged into the folder: a file that the archive does not name
    // survives, so the folder must not be swapped as a whole.
    QCOMPARE(readFile(folder + QStringLiteral("/other.kfw")), QByteArray("cached"));
    // QDir sorts by name unless told otherwise, so the expected names have to be listed in that
    // order.
    QCOMPARE(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System),
        (QStringList { QStringLiteral("other.kfw"), QStringLiteral("sub"), QStringLiteral("top.txt") }));
}

void tst_VerifiedDownloader::aLinkWhereTheFileGoesIsReplaced_data()
{
    QTest::addColumn<bool>("dangling");
    QTest::newRow("dangling link") << true;
    QTest::newRow("link to a user's file") << false;
}

// The file goes where the link stood; what the link points to, a file of the
// user's or nothing at all, stays so.
void tst_VerifiedDownloader::aLinkWhereTheFileGoesIsReplaced()
{
    QFETCH(bool, dangling);
    const QString folder = m_dir->filePath(QStringLiteral("downloads/firmware"));
    const QString outside = m_dir->filePath(QStringLiteral("outside/kalder2_v638.kfw"));
    QVERIFY(QDir().mkpath(folder));
    // The folder of the link's target exists in both rows. A write through the dangling link could
    // thus succeed and would show as a new file there.
    QVERIFY(QDir().mkpath(QFileInfo(outside).path()));
    // A mode with read access for group and others, so a change of the target's permissions
    // through the link would show in the last check.
    const QFileDevice::Permissions userMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    if (!dangling) {
        writeFile(outside, "the user's own");
        QVERIFY(QFile::setPermissions(outside, userMode));
    }
    const QString path = folder + QStringLiteral("/kalder2_v638.kfw");
    QVERIFY(QFile::link(outside, path));
    const QByteArray image(4096, '\x5a');
    m_fixture->serve(QStringLiteral("firmware/kalder2_v638.kfw"), image);

    VerifiedDownloader downloader;
    QVERIFY(runToEnd(downloader, m_fixture->storageUrl(QStringLiteral("firmware/kalder2_v638.kfw")),
        digest(image), folder));
    QCOMPARE(downloader.state(), VerifiedDownloader::Completed);
    // The path must now be a file of its own; reading the right bytes is not enough, because a
    // link would give those too.
    QVERIFY(!QFileInfo(path).isSymLink());
    QCOMPARE(readFile(path), image);
    if (dangling) {
        QVERIFY(!QFileInfo::exists(outside));
    } else {
        QCOMPARE(readFile(outside), QByteArray("the user's own"));
        // Qt adds the User flags for whoever runs the test to the owner's flags. They were not set
        // here, so they are masked out before the comparison.
        QCOMPARE(QFile::permissions(outside) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), userMode);
    }
}

void tst_VerifiedDownloader::cancelMidTransferEndsIdleWithoutResult()
{
    m_fixture->serve(QStringLiteral("big.kfw"), LoopbackHttpsServer::partial(QByteArray(100000, 'b'), 5000));
    VerifiedDownloader downloader;
    QSignalSpy completed(&downloader, &VerifiedDownloader::completed);
    QSignalSpy failed(&downloader, &VerifiedDownloader::failed);
    QVERIFY(downloader.start(m_fixture->storageUrl(QStringLiteral("big.kfw")), digest("x"), m_dir->path()));
    // Waits until the server has the request, so that cancel() meets a running transfer and not
    // one still being set up.
    QTRY_COMPARE(m_fixture->storageRequestCount(), 1);
    QCOMPARE(downloader.state(), VerifiedDownloader::Downloading);
    QSignalSpy stateChanged(&downloader, &VerifiedDownloader::stateChanged);
    // Takes effect at once: the state is Idle when the call returns, after a single stateChanged.
    downloader.cancel();
    QCOMPARE(downloader.state(), VerifiedDownloader::Idle);
    QCOMPARE(stateChanged.size(), 1);
    // A later download still works, and nothing of the cancelled one arrives.
    m_fixture->serve(QStringLiteral("next.kfw"), QByteArray("next"));
    QVERIFY(runToEnd(
        downloader, m_fixture->storageUrl(QStringLiteral("next.kfw")), digest("next"), m_dir->path()));
    // The spies were made before the first start(), so they cover both downloads. One completed
    // and no failed means that the cancelled one signalled neither.
    QCOMPARE(completed.size(), 1);
    QCOMPARE(failed.size(), 0);
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("big.kfw"))));
}

void tst_VerifiedDownloader::aStalledTransferFails()
{
    // A part of the body arrives and then nothing more, so the time limit for silence has to end
    // the transfer.
    m_fixture->serve(QStringLiteral("stuck.kfw"), LoopbackHttpsServer::partial(QByteArray(100000, 'b'), 100));
    VerifiedDownloader downloader;
    downloader.setNoDataTimeoutMs(kShortTimeoutMs);
    QSignalSpy failed(&downloader, &VerifiedDownloader::failed);
    QVERIFY(
        runToEnd(downloader, m_fixture->storageUrl(QStringLiteral("stuck.kfw")), digest("x"), m_dir->path()));
    QCOMPARE(downloader.state(), VerifiedDownloader::Error);
    QCOMPARE(failed.size(), 1);
    // Only the beginning is compared, so the way the message writes the duration is left open.
    QVERIFY2(
        failed.first().at(0).toString().startsWith(QStringLiteral("Download failed: No data received for")),
        qPrintable(failed.first().at(0).toString()));
}

void tst_VerifiedDownloader::withoutContentLengthProgressWaitsForTheEnd()
{
    const QByteArray image(300000, 'c');
    LoopbackHttpsServer::Reply reply = LoopbackHttpsServer::respond(200, image);
    // Without a length the receiver cannot know the total, so a share of it cannot be worked out
    // while bytes arrive.
    reply.withoutLength = true;
    m_fixture->serve(QStringLiteral("nolength.kfw"), reply);
    VerifiedDownloader downloader;
    QList<double> seen;
    connect(
        &downloader, &VerifiedDownloader::progressChanged, this, [&] { seen.append(downloader.progress()); });
    QVERIFY(runToEnd(
        downloader, m_fixture->storageUrl(QStringLiteral("nolength.kfw")), digest(image), m_dir->path()));
    QCOMPARE(downloader.state(), VerifiedDownloader::Completed);
    // Unknown totals change nothing; the end counts as the whole.
    QVERIFY(!seen.isEmpty());
    // Any value below 1.0 would be a guess at the total. Progress may be reported just once the
    // end is known, and then as the whole.
    for (double value : std::as_const(seen))
        QCOMPARE(value, 1.0);
}

void tst_VerifiedDownloader::aBodyPastTheBoundIsRefusedAsItArrives_data()
{
    QTest::addColumn<bool>("announced");
    QTest::newRow("length announced") << true;
    QTest::newRow("length not announced") << false;
}

void tst_VerifiedDownloader::aBodyPastTheBoundIsRefusedAsItArrives()
{
    QFETCH(bool, announced);
    constexpr qint64 kBound = 64 * 1024;
    // 256 KiB against a bound of 64 KiB. The digest used below is the body's own, so size is the
    // one reason to refuse it.
    const QByteArray image(4 * kBound, 'd');
    LoopbackHttpsServer::Reply reply = LoopbackHttpsServer::respond(200, image);
    // With a length the excess can be seen from the headers; without one it shows only when the
    // received bytes are counted. Both ways must give the same message.
    reply.withoutLength = !announced;
    m_fixture->serve(QStringLiteral("huge.kfw"), reply);
    VerifiedDownloader downloader;
    downloader.setMaxBodyBytes(kBound);
    QSignalSpy failed(&downloader, &VerifiedDownloader::failed);
    QVERIFY(runToEnd(
        downloader, m_fixture->storageUrl(QStringLiteral("huge.kfw")), digest(image), m_dir->path()));
    QCOMPARE(downloader.state(), VerifiedDownloader::Error);
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().at(0).toString(),
        QStringLiteral("Download failed: ") + ReplyGuard::bodyTooLargeText(kBound));
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("huge.kfw"))));

    // The bound of a real package: far above any image or archive, far below memory.
    QVERIFY(UpdateNetwork::kMaxPackageBytes >= 64 * 1024 * 1024);
}

// A peer whose certificate the system does not trust never reads a request.
void tst_VerifiedDownloader::anUntrustedCertificateGetsNoRequest()
{
    // Started apart from the fixture, so its certificate is not among those that the fixture's
    // setup covers.
    LoopbackHttpsServer untrusted;
    QVERIFY2(untrusted.start(), qPrintable(untrusted.errorString()));
    untrusted.setDefaultReply(LoopbackHttpsServer::respond(200, "image"));
    VerifiedDownloader downloader;
    QSignalSpy failed(&downloader, &VerifiedDownloader::failed);
    const QUrl url = untrusted.url(QStringLiteral("/firmware/k.kfw")).toString() + QStringLiteral("?sig=1");
    QVERIFY(runToEnd(downloader, url, digest("image"), m_dir->path()));
    QCOMPARE(failed.size(), 1);
    QVERIFY2(failed.first().at(0).toString().contains(
                 QStringLiteral("TLS handshake failed: the server's certificate is not from an authority")),
        qPrintable(failed.first().at(0).toString()));
    // The count is the point of the test: the connection has to end in the handshake, before the
    // path and its signed query are sent.
    QCOMPARE(untrusted.requests().size(), 0);
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("k.kfw"))));
}

// Storage refuses an expired or wrong signature with 403. The network layer's
// text quotes the URL decoded, where a blank or a quote can come before the
// signature: the message and the log name the URL's path only.
void tst_VerifiedDownloader::aRefusedSignedUrlKeepsItsQueryOutOfTheMessage_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<bool>("redirected");
    for (const UpdateServerFixture::SignedQuery& row : UpdateServerFixture::signedQueries()) {
        // Each query is tried twice: on the URL given to start() and on one that the server
        // redirects to, which the downloader sees only in the reply.
        QTest::addRow("%s", row.name) << row.query << false;
        QTest::addRow("%s, after a redirect", row.name) << row.query << true;
    }
}

void tst_VerifiedDownloader::aRefusedSignedUrlKeepsItsQueryOutOfTheMessage()
{
    QFETCH(QByteArray, query);
    QFETCH(bool, redirected);
    const QUrl storage = m_fixture->storageUrl(QStringLiteral("firmware/k.kfw"));
    QUrl url = storage.toString() + QString::fromLatin1(query);
    if (redirected) {
        // The first URL's signature is fine; the one it redirects to is refused.
        m_fixture->serve(QStringLiteral("firmware/k.kfw"),
            LoopbackHttpsServer::redirect(302, "/storage/firmware/refused.kfw" + query));
        m_fixture->serve(QStringLiteral("firmware/refused.kfw"), LoopbackHttpsServer::respond(403));
        // This first signature differs from the one searched for below, so a hit could come only
        // from the refused URL.
        url = storage.toString() + QStringLiteral("?X-Goog-Signature=0k");
    } else {
        m_fixture->serve(QStringLiteral("firmware/k.kfw"), LoopbackHttpsServer::respond(403));
    }
    LogCapture log;
    VerifiedDownloader downloader;
    QSignalSpy failed(&downloader, &VerifiedDownloader::failed);
    QVERIFY(runToEnd(downloader, url, digest("x"), m_dir->path()));
    QCOMPARE(failed.size(), 1);
    const QString message = failed.first().at(0).toString();
    QVERIFY2(!message.contains(QLatin1String(UpdateServerFixture::kSignature)), qPrintable(message));
    // The address in the message starts with its scheme but must not go on to the storage path, so
    // the path is missing as well as the query.
    QVERIFY2(
        message.startsWith(QStringLiteral("Download failed: HTTP 403 (ContentAccessDenied) for https://"))
            && !message.contains(QStringLiteral("/storage/firmware/")),
        qPrintable(message));
    QVERIFY2(!message.contains(QLatin1Char('?')), qPrintable(message));
    QCOMPARE(downloader.errorMessage(), message);
    QVERIFY(log.contains(QtCriticalMsg, message));
    // Looks through all captured entries, not just the one with the message, so a debug line that
    // quoted the URL would fail the test too.
    for (const LogCapture::Entry& entry : log.entries())
        QVERIFY2(!entry.message.contains(QLatin1String(UpdateServerFixture::kSignature)),
            qPrintable(entry.message));
}

// Every arriving byte restarts the network layer's own time-out: a peer that
// sends one byte at a time is ended by the overall deadline, which fits the
// length it announced.
void tst_VerifiedDownloader::aTrickleIsCutByItsDeadline()
{
    constexpr qint64 kAnnounced = 100000;
    m_fixture->serve(
        QStringLiteral("slow.kfw"), LoopbackHttpsServer::trickle(QByteArray(kAnnounced, 't'), 10));
    const auto clock = std::make_shared<ManualTimeSource>();
    VerifiedDownloader downloader;
    // Set before start(), so that the deadline runs on the manual clock from the beginning.
    downloader.setTimeSource(clock);
    QSignalSpy failed(&downloader, &VerifiedDownloader::failed);
    QSignalSpy progress(&downloader, &VerifiedDownloader::progressChanged);
    QVERIFY(downloader.start(m_fixture->storageUrl(QStringLiteral("slow.kfw")), digest("x"), m_dir->path()));
    // The first bytes are in: the deadline now counts the announced length.
    QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty(), kAnswerWaitMs);
    const qint64 deadline = ReplyGuard::deadlineMs(kAnnounced);
    // Tests the exact edge: one millisecond before the deadline the download must still run, and
    // the next one ends it. processEvents() gives a timer that fired too early the chance to show.
    clock->advanceMs(deadline - 1);
    QCoreApplication::processEvents();
    QCOMPARE(failed.size(), 0);
    QCOMPARE(downloader.state(), VerifiedDownloader::Downloading);
    clock->advanceMs(1);
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, kAnswerWaitMs);
    QCOMPARE(failed.first().at(0).toString(),
        QStringLiteral("Download failed: ") + ReplyGuard::deadlineText(deadline));
    QCOMPARE(downloader.state(), VerifiedDownloader::Error);
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("slow.kfw"))));

    // The bound of a body at the package cap is finite, and counts the cap at the stated rate.
    QVERIFY(ReplyGuard::deadlineMs(UpdateNetwork::kMaxPackageBytes)
        >= UpdateNetwork::kMaxPackageBytes / ReplyGuard::kMinimumBytesPerSecond * 1000);
    // The upper limit is two hours, 7,200,000 milliseconds.
    QVERIFY(ReplyGuard::deadlineMs(UpdateNetwork::kMaxPackageBytes) < 2 * 60 * 60 * 1000);
}

// A body under a status outside 200-299 is no file, even one whose digest
// matches: the failure names the status, or the redirect loop.
void tst_VerifiedDownloader::onlyASuccessStatusGivesAFile_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("failure");
    // Codes of the 3xx range that must not be followed as redirects, up to its last number.
    for (const int status : { 300, 304, 306, 399 }) {
        // arg() replaces the lowest marker left. Here %1 becomes the status, so 304 gives "HTTP
        // 304 (not a success status)", and %2 stays for the port, which is known only once the
        // server runs.
        QTest::addRow("%d", status) << status
                                    << QStringLiteral("Download failed: HTTP %1 (not a success status) for "
                                                      "https://127.0.0.1:%2")
                                           .arg(status);
    }
    QTest::newRow("redirect loop on the signed host")
        << 302
        << QStringLiteral("Download failed: Redirect loop: more than %1 redirects for "
                          "https://127.0.0.1:%2")
               .arg(ReplyGuard::kMaxRedirects);
}

void tst_VerifiedDownloader::onlyASuccessStatusGivesAFile()
{
    QFETCH(int, status);
    QFETCH(QString, failure);
    const QByteArray image("image under a status that is no success");
    // The redirect leads back to the same path, so each request gets the same answer until the
    // limit of redirects is passed.
    if (status == 302)
        m_fixture->serve(QStringLiteral("k.kfw"), LoopbackHttpsServer::redirect(302, "/storage/k.kfw"));
    else
        m_fixture->serve(QStringLiteral("k.kfw"),
            LoopbackHttpsServer::respond(status, status == 304 ? QByteArray() : image));
    VerifiedDownloader downloader;
    QSignalSpy failed(&downloader, &VerifiedDownloader::failed);
    // HTTP allows no body under 304, so that row serves none and gives the digest of empty data.
    // The digest fits in the status rows, which leaves the status as the reason to fail.
    QVERIFY(runToEnd(downloader, m_fixture->storageUrl(QStringLiteral("k.kfw")),
        digest(status == 304 ? QByteArray() : image), m_dir->path()));
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().at(0).toString(), failure.arg(m_fixture->storageUrl(QString()).port()));
    QCOMPARE(downloader.state(), VerifiedDownloader::Error);
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("k.kfw"))));
}

// Header bytes without end grow in memory until the headers end; their own
// deadline, from the request's sending, ends them.
void tst_VerifiedDownloader::unendingHeadersEndAtTheirDeadline_data()
{
    QTest::addColumn<LoopbackHttpsServer::Flood>("flood");
    QTest::newRow("header lines without end") << LoopbackHttpsServer::Flood::HeaderLines;
    QTest::newRow("a header line without end") << LoopbackHttpsServer::Flood::HeaderLine;
}

void tst_VerifiedDownloader::unendingHeadersEndAtTheirDeadline()
{
    QFETCH(LoopbackHttpsServer::Flood, flood);
    m_fixture->serve(QStringLiteral("k.kfw"), LoopbackHttpsServer::flood(flood));
    const auto clock = std::make_shared<ManualTimeSource>();
    VerifiedDownloader downloader;
    downloader.setTimeSource(clock);
    QSignalSpy failed(&downloader, &VerifiedDownloader::failed);
    QVERIFY(downloader.start(m_fixture->storageUrl(QStringLiteral("k.kfw")), digest("x"), m_dir->path()));
    // Both conditions are needed. More than 1 MiB sent shows that the headers are really
    // streaming, and a next timer of exactly kHeaderTimeoutMs shows that the deadline is set with
    // its full time left.
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture->server().floodedBytes() > 1024 * 1024
            && clock->msUntilNextTimer() == ReplyGuard::kHeaderTimeoutMs,
        kAnswerWaitMs);
    clock->advanceMs(ReplyGuard::kHeaderTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, kAnswerWaitMs);
    QCOMPARE(failed.first().at(0).toString(),
        QStringLiteral("Download failed: ") + ReplyGuard::headersText(ReplyGuard::kHeaderTimeoutMs));
    QCOMPARE(downloader.state(), VerifiedDownloader::Error);
}

// The storage check applies to the URL the signer named: a redirect may move
// the download on that host only, and to https only.
void tst_VerifiedDownloader::redirectsStayOnTheSignedHost_data()
{
    QTest::addColumn<QString>("location"); // %1: the server's port
    QTest::addColumn<QString>("failure"); // empty: followed
    QTest::newRow("same host, other path") << "/storage/moved.kfw" << QString();
    QTest::newRow("same host, absolute") << "https://127.0.0.1:%1/storage/moved.kfw" << QString();
    // It leads to the same machine and port, but the host is compared by name, so another name is
    // refused.
    QTest::newRow("another host name") << "https://localhost:%1/storage/moved.kfw"
                                       << "Download failed: Redirect to another host refused: "
                                          "https://localhost:%1";
    QTest::newRow("http on the same host") << "http://127.0.0.1:%1/storage/moved.kfw"
                                           << "Download failed: Redirect to a non-HTTPS address refused: "
                                              "http://127.0.0.1:%1";
}

void tst_VerifiedDownloader::redirectsStayOnTheSignedHost()
{
    QFETCH(QString, location);
    QFETCH(QString, failure);
    const QString port = QString::number(m_fixture->storageUrl(QString()).port());
    const QByteArray image("moved image");
    // The row without %1 passes through arg() unchanged. The added signature must not show up in a
    // refusal, which the exact comparison of the text below makes sure of.
    m_fixture->serve(QStringLiteral("k.kfw"),
        LoopbackHttpsServer::redirect(302, location.arg(port).toUtf8() + "?X-Goog-Signature=5ec7e7"));
    m_fixture->serve(QStringLiteral("moved.kfw"), image);
    VerifiedDownloader downloader;
    QSignalSpy failed(&downloader, &VerifiedDownloader::failed);
    QVERIFY(
        runToEnd(downloader, m_fixture->storageUrl(QStringLiteral("k.kfw")), digest(image), m_dir->path()));
    int movedRequests = 0;
    for (const LoopbackHttpsServer::Request& request : m_fixture->server().requests())
        movedRequests += request.path() == "/storage/moved.kfw" ? 1 : 0;
    if (failure.isEmpty()) {
        QCOMPARE(downloader.state(), VerifiedDownloader::Completed);
        // The file keeps the name from the URL given to start(), k.kfw, and not moved.kfw from the
        // redirect.
        QCOMPARE(readFile(m_dir->filePath(QStringLiteral("k.kfw"))), image);
        QCOMPARE(movedRequests, 1);
    } else {
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().at(0).toString(), failure.arg(port));
        // A refused address gets no request at all: the decision is made on the redirect itself,
        // before anything is sent there.
        QCOMPARE(movedRequests, 0);
    }
}

// Sizes in an archive's headers can lie: unzip writes what the data holds. The
// unpack folder is watched while unzip writes and measured when it ends; past
// the bound unzip is stopped and nothing stays behind.
void tst_VerifiedDownloader::anArchiveThatUnpacksPastTheBoundIsStopped_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QByteArray>("extractor"); // a stand-in's script, or empty for unzip
    constexpr qint64 kRealBytes = 8 * 1024 * 1024;
    ZipBuilder bomb;
    bomb.add("readme.txt", "small");
    // Holds 8 MiB of zeros while its headers claim 1000 bytes, so the check of declared sizes lets
    // it through and only the written bytes show the truth.
    bomb.add({ "big.bin", QByteArray(kRealBytes, 0), ZipBuilder::kHostUnix, ZipBuilder::kRegularFileMode,
        false, {}, {}, false, 1000, true });
    const QByteArray archive = bomb.archive();
    // The archive must stay small, so that the unpacked size and not the download itself is what
    // passes the limit.
    QVERIFY(archive.size() < 64 * 1024);
    QTest::newRow("unzip, sizes that lie") << archive << QByteArray();
    // Writes 2 MiB, twice the bound of the test, and then stays alive. With exec the sleep
    // replaces the shell, so stopping the one process leaves no child behind.
    QTest::newRow("an extractor that keeps writing")
        << archive << QByteArray("head -c 2097152 /dev/zero > \"$5/big.bin\" && exec sleep 600");
}

void tst_VerifiedDownloader::anArchiveThatUnpacksPastTheBoundIsStopped()
{
    QFETCH(QByteArray, archive);
    QFETCH(QByteArray, extractor);
    constexpr qint64 kBound = 1024 * 1024;
    m_fixture->serve(QStringLiteral("bomb.zip"), archive);
    const QString folder = m_dir->filePath(QStringLiteral("scripts"));
    writeFile(folder + QStringLiteral("/keep.txt"), "kept");
    QTemporaryDir tools;
    const auto clock = std::make_shared<ManualTimeSource>();
    VerifiedDownloader downloader;
    // In the unzip row nobody moves this clock, so a timed check cannot fire; the excess must be
    // found when unzip has ended.
    downloader.setTimeSource(clock);
    downloader.setMaxUnpackedBytes(kBound);
    if (!extractor.isEmpty())
        downloader.setExtractorProgram(extractorScript(tools, extractor));
    QSignalSpy failed(&downloader, &VerifiedDownloader::failed);
    QVERIFY(downloader.start(m_fixture->storageUrl(QStringLiteral("bomb.zip")), digest(archive), folder));
    if (!extractor.isEmpty()) {
        // It has written past the bound and goes on running: the next check stops it.
        QTRY_VERIFY_WITH_TIMEOUT(treeBytes(folder) > kBound, kAnswerWaitMs);
        // Passing the bound is not noticed by itself: a failure comes only with the next timed
        // check, which the clock then triggers.
        QCOMPARE(failed.size(), 0);
        clock->advanceMs(VerifiedDownloader::kUnpackCheckIntervalMs);
    }
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, kAnswerWaitMs);
    QCOMPARE(failed.first().at(0).toString(),
        QStringLiteral("Extraction stopped: the archive unpacks to more than %1 bytes.").arg(kBound));
    QCOMPARE(downloader.state(), VerifiedDownloader::Error);
    // The unpack folder, with all that it held, and the temporary archive are gone; the file that
    // was there before stays.
    QCOMPARE(entriesOf(folder), QStringList { QStringLiteral("keep.txt") });
}

void tst_VerifiedDownloader::unzipIsStoppedAfterItsTimeLimit()
{
    const QByteArray archive = zipOfTree({ { QStringLiteral("a.txt"), "a" } });
    m_fixture->serve(QStringLiteral("s.zip"), archive);
    const QString folder = m_dir->filePath(QStringLiteral("scripts"));
    QTemporaryDir tools;
    const auto clock = std::make_shared<ManualTimeSource>();
    VerifiedDownloader downloader;
    downloader.setTimeSource(clock);
    // Writes nothing, so the size checks find no reason to stop it and only the time limit can.
    downloader.setExtractorProgram(extractorScript(tools, "exec sleep 600"));
    QSignalSpy failed(&downloader, &VerifiedDownloader::failed);
    QVERIFY(downloader.start(m_fixture->storageUrl(QStringLiteral("s.zip")), digest(archive), folder));
    // The manual clock may move only once unpacking has begun. Moved earlier, it would use up the
    // time of the download instead.
    QTRY_COMPARE_WITH_TIMEOUT(downloader.state(), VerifiedDownloader::Extracting, kAnswerWaitMs);
    // One millisecond short of the limit the extractor must still be running; the next one ends
    // it.
    clock->advanceMs(VerifiedDownloader::kExtractionTimeoutMs - 1);
    QCoreApplication::processEvents();
    QCOMPARE(failed.size(), 0);
    clock->advanceMs(1);
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, kAnswerWaitMs);
    QCOMPARE(
        failed.first().at(0).toString(), QStringLiteral("Extraction did not finish within 120 seconds."));
    QCOMPARE(entriesOf(folder), QStringList {});
}

// No window is needed, but an application object is: the network replies, the extractor process
// and the signal waits all depend on its event loop.
QTEST_GUILESS_MAIN(tst_VerifiedDownloader)
#include "tst_VerifiedDownloader.moc"
