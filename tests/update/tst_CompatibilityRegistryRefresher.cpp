/*
 * Runs a CompatibilityRegistryRefresher against a loopback HTTPS fixture and checks what a fetch
 * leaves in the in-memory registry, in the cache file and in the refresher's signals. A test first
 * sets the fixture's answer, then builds the refresher on a registry and a cache path, attaches
 * signal spies and starts the fetch. The answer arrives while a spy's wait() runs the event loop,
 * so the spies have to be attached before that wait. init() replaces the fixture and the temporary
 * folder before each test, so no served answer or cached file carries over.
 */
#include "UpdateServerFixture.h"
#include "support/logging/LogCapture.h"
#include "support/update/RegistryDocuments.h"
#include "registry/CompatibilityRegistry.h"
#include "update/CompatibilityRegistryRefresher.h"
#include "update/SignedUrlResolver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

const char kAsset[] = "software/TalvixLink/compatibility_registry.json";
constexpr int kShortTimeoutMs = 300;

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, so comparing the result with a served document
    // fails for a missing cache just as it does for a wrong one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class tst_CompatibilityRegistryRefresher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void startsAtOnceAndEvery24Hours();
    void anAcceptedDocumentReplacesRegistryAndCache();
    void aLinkInTheCachesPlaceIsReplaced();
    void aRejectedDocumentLeavesBoth_data();
    void aRejectedDocumentLeavesBoth();
    void aFailedFetchOnAnEmptyRegistryIsShown();
    void aLateAnswerIsDropped();

private:
    // init() replaces both for each test function and each data row; m_cache is a path inside the
    // current m_dir and is worthless once that folder is gone.
    std::unique_ptr<UpdateServerFixture> m_fixture;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_cache;
};

void tst_CompatibilityRegistryRefresher::initTestCase()
{
    // QSettings() without arguments finds its store by these two names, so they have to be set
    // before init() clears it.
    QCoreApplication::setOrganizationName(QStringLiteral("Talvix Controllers"));
    QCoreApplication::setApplicationName(QStringLiteral("TalvixLink"));
}

void tst_CompatibilityRegistryRefresher::init()
{
    QSettings().clear();
    m_dir = std::make_unique<QTemporaryDir>();
    // The data folder itself is not created here. A test that finds the cache written without
    // making the folder first also shows that the refresher creates it.
    m_cache = m_dir->filePath(QStringLiteral("data/compatibility_registry.json"));
    m_fixture = std::make_unique<UpdateServerFixture>();
    QVERIFY2(m_fixture->start(), qPrintable(m_fixture->errorString()));
}

void tst_CompatibilityRegistryRefresher::startsAtOnceAndEvery24Hours()
{
    CompatibilityRegistry registry;
    m_fixture->serve(
        QLatin1String(kAsset), RegistryDocuments::stampedBytes(RegistryDocuments::minimal("2.0.49")));
    CompatibilityRegistryRefresher refresher(nullptr, &registry, m_cache);
    QSignalSpy updated(&refresher, &CompatibilityRegistryRefresher::registryUpdated);
    refresher.start();
    QCOMPARE(m_fixture->server().requests().size(), 0); // from the event loop, not inside start()
    // wait() returns as soon as the signal comes; the 20 seconds are only the limit after which
    // the test fails.
    QVERIFY(updated.wait(20000));
    QVERIFY(refresher.refreshTimer()->isActive());
    // 24 h x 60 min x 60 s x 1000 ms = 86400000.
    QCOMPARE(refresher.refreshTimer()->interval(), 86400000);
    // The whole list is compared, so a second signing request during the wait would fail here too.
    QCOMPARE(m_fixture->signedFiles(), QList<QByteArray> { kAsset });
}

void tst_CompatibilityRegistryRefresher::anAcceptedDocumentReplacesRegistryAndCache()
{
    CompatibilityRegistry registry;
    QVERIFY(
        registry.loadFromData(RegistryDocuments::stampedBytes(RegistryDocuments::minimal("2.0.48", "old")),
            CompatibilityRegistry::EmbeddedResource));
    QFile::remove(m_cache);
    const QByteArray cloud = RegistryDocuments::stampedBytes(RegistryDocuments::minimal("2.0.49", "cloud"));
    m_fixture->serve(QLatin1String(kAsset), cloud);

    CompatibilityRegistryRefresher refresher(nullptr, &registry, m_cache);
    // The registry already holds a document, so the flag starts out false; with an empty registry
    // it starts out true.
    QVERIFY(!refresher.registryLoadFailed());
    QSignalSpy updated(&refresher, &CompatibilityRegistryRefresher::registryUpdated);
    refresher.fetchCompatibilityRegistryFromCloud();
    // Pending is set inside the call: the event loop has not run yet, so no answer can have been
    // handled.
    QVERIFY(refresher.isFetchPending());
    QVERIFY(updated.wait(20000));
    QVERIFY(!refresher.isFetchPending());
    QCOMPARE(registry.schemaVersion(), QStringLiteral("2.0.49"));
    QCOMPARE(registry.activeSource(), CompatibilityRegistry::Cloud);
    QCOMPARE(registry.compatibleVersions(QStringLiteral("app_firmware"), QStringLiteral("marker")),
        QStringList { QStringLiteral("cloud") });
    // Compared byte for byte: the cache holds the document as it was served, not a re-serialised
    // form of it.
    QCOMPARE(readFile(m_cache), cloud);
}

// The cache file linked to a text of the user's: the fetched document takes
// the link's place, and the text keeps its content and mode.
void tst_CompatibilityRegistryRefresher::aLinkInTheCachesPlaceIsReplaced()
{
    CompatibilityRegistry registry;
    const QString text = m_dir->filePath(QStringLiteral("notes.txt"));
    {
        QFile file(text);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("the user's text");
    }
    const auto shared = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
        | QFileDevice::ReadOther;
    QVERIFY(QFile::setPermissions(text, shared));
    // The link can only be made once its parent folder exists, and init() leaves that folder out.
    QVERIFY(QDir().mkpath(QFileInfo(m_cache).path()));
    QVERIFY(QFile::link(text, m_cache));
    const QByteArray cloud = RegistryDocuments::stampedBytes(RegistryDocuments::minimal("2.0.49", "cloud"));
    m_fixture->serve(QLatin1String(kAsset), cloud);

    CompatibilityRegistryRefresher refresher(nullptr, &registry, m_cache);
    QSignalSpy updated(&refresher, &CompatibilityRegistryRefresher::registryUpdated);
    refresher.fetchCompatibilityRegistryFromCloud();
    QVERIFY(updated.wait(20000));
    // Writing through the link would keep it a link and put the document into notes.txt, so the
    // link, the cache and the text are each checked.
    QVERIFY(!QFileInfo(m_cache).isSymLink());
    QCOMPARE(readFile(m_cache), cloud);
    QCOMPARE(readFile(text), QByteArray("the user's text"));
    // On Unix, QFile::permissions() also reports what the current user may do, as ReadUser and
    // WriteUser. Those bits are not part of the mode set above and are masked out before
    // comparing.
    QCOMPARE(QFile::permissions(text) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), shared);
}

void tst_CompatibilityRegistryRefresher::aRejectedDocumentLeavesBoth_data()
{
    QTest::addColumn<QByteArray>("body");
    QJsonObject tampered = RegistryDocuments::stamped(RegistryDocuments::minimal("2.0.50", "cloud"));
    // Changed after stamping, so the stamp no longer fits the content. Version 2.0.50 is newer
    // than the loaded 2.0.48, which leaves the checksum as the reason to reject it.
    tampered.insert(QStringLiteral("generatedAt"), QStringLiteral("2026-01-01T00:00:00Z"));
    // 2.0.47 is below the loaded 2.0.48 and its stamp is right, so only the version speaks against
    // it.
    QTest::newRow("older schema") << RegistryDocuments::stampedBytes(
        RegistryDocuments::minimal("2.0.47", "cloud"));
    QTest::newRow("checksum mismatch") << QJsonDocument(tampered).toJson();
    QTest::newRow("not JSON") << QByteArray("<html>Service unavailable</html>");
}

void tst_CompatibilityRegistryRefresher::aRejectedDocumentLeavesBoth()
{
    QFETCH(QByteArray, body);
    CompatibilityRegistry registry;
    const QByteArray cached = RegistryDocuments::stampedBytes(RegistryDocuments::minimal("2.0.48", "cached"));
    // Registry and cache file start from the same bytes, so a change to either one shows up
    // against "cached".
    QVERIFY(registry.loadFromData(cached, CompatibilityRegistry::LocalCache));
    QDir().mkpath(QFileInfo(m_cache).absolutePath());
    QFile file(m_cache);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(cached);
    file.close();
    m_fixture->serve(QLatin1String(kAsset), body);

    CompatibilityRegistryRefresher refresher(nullptr, &registry, m_cache);
    QSignalSpy failed(&refresher, &CompatibilityRegistryRefresher::refreshFailed);
    QSignalSpy loadFailed(&refresher, &CompatibilityRegistryRefresher::registryLoadFailedChanged);
    refresher.fetchCompatibilityRegistryFromCloud();
    QVERIFY(failed.wait(20000));
    QCOMPARE(registry.schemaVersion(), QStringLiteral("2.0.48"));
    QCOMPARE(registry.activeSourceLabel(), QStringLiteral("local cache"));
    QCOMPARE(readFile(m_cache), cached);
    QVERIFY(!refresher.registryLoadFailed());
    // A rejected document leaves the 2.0.48 one usable, so the refresh fails without the
    // load-failed state ever changing.
    QCOMPARE(loadFailed.size(), 0);
}

void tst_CompatibilityRegistryRefresher::aFailedFetchOnAnEmptyRegistryIsShown()
{
    CompatibilityRegistry registry;
    // The signer itself answers with 500, so the fetch ends before there is a storage address to
    // ask.
    m_fixture->signerAnswers(QLatin1String(kAsset), LoopbackHttpsServer::respond(500));
    CompatibilityRegistryRefresher refresher(nullptr, &registry, m_cache);
    // Nothing loaded when it is made: shown as failed from the start.
    QVERIFY(refresher.registryLoadFailed());
    QSignalSpy failed(&refresher, &CompatibilityRegistryRefresher::refreshFailed);
    refresher.fetchCompatibilityRegistryFromCloud();
    QVERIFY(failed.wait(20000));
    QVERIFY(refresher.registryLoadFailed());

    // A good document later clears it.
    QSignalSpy loadFailed(&refresher, &CompatibilityRegistryRefresher::registryLoadFailedChanged);
    // A new fixture drops the 500 answer. The assignment destroys the old one before start()
    // brings up its successor.
    m_fixture = std::make_unique<UpdateServerFixture>();
    QVERIFY(m_fixture->start());
    m_fixture->serve(
        QLatin1String(kAsset), RegistryDocuments::stampedBytes(RegistryDocuments::minimal("2.0.49")));
    QSignalSpy updated(&refresher, &CompatibilityRegistryRefresher::registryUpdated);
    refresher.fetchCompatibilityRegistryFromCloud();
    QVERIFY(updated.wait(20000));
    QVERIFY(!refresher.registryLoadFailed());
    // The spy was attached after the first failure, so the one change it counts is the flag going
    // from true to false.
    QCOMPARE(loadFailed.size(), 1);
}

void tst_CompatibilityRegistryRefresher::aLateAnswerIsDropped()
{
    CompatibilityRegistry registry;
    QVERIFY(registry.loadFromData(RegistryDocuments::stampedBytes(RegistryDocuments::minimal("2.0.48")),
        CompatibilityRegistry::EmbeddedResource));
    const QByteArray cloud = RegistryDocuments::stampedBytes(RegistryDocuments::minimal("2.0.49"));
    // The storage sends half the document and falls silent past the refresh's time-out.
    m_fixture->serve(QLatin1String(kAsset), LoopbackHttpsServer::partial(cloud, cloud.size() / 2));

    LogCapture log;
    CompatibilityRegistryRefresher refresher(nullptr, &registry, m_cache);
    // Cuts the wait to 300 ms; the answer stalls for good, so the time-out is what ends this
    // fetch.
    refresher.setFetchTimeoutMs(kShortTimeoutMs);
    QSignalSpy failed(&refresher, &CompatibilityRegistryRefresher::refreshFailed);
    refresher.fetchCompatibilityRegistryFromCloud();
    QVERIFY(failed.wait(20000));
    QCOMPARE(failed.first().at(0).toString(), QStringLiteral("The registry fetch timed out."));
    QVERIFY(log.contains(
        QtWarningMsg, QStringLiteral("Compatibility registry cloud fetch timed out (30 seconds)")));
    QVERIFY(!refresher.isFetchPending());
    // One storage request shows that the fetch got past the signer and was not repeated after
    // timing out. It has to be counted before the second fetch adds its own.
    QCOMPARE(m_fixture->storageRequestCount(), 1);

    // The next fetch is answered; the timed-out one never lands.
    m_fixture->serve(QLatin1String(kAsset), cloud);
    QSignalSpy updated(&refresher, &CompatibilityRegistryRefresher::registryUpdated);
    refresher.fetchCompatibilityRegistryFromCloud();
    QVERIFY(updated.wait(20000));
    // Had the abandoned fetch still delivered something, one of the two counts would be 2.
    QCOMPARE(updated.size(), 1);
    QCOMPARE(failed.size(), 1);
    QCOMPARE(registry.schemaVersion(), QStringLiteral("2.0.49"));
}

QTEST_GUILESS_MAIN(tst_CompatibilityRegistryRefresher)
#include "tst_CompatibilityRegistryRefresher.moc"
