// The cached registry at start-up: embedded copy first, then the cache, which
// is deleted when the registry will not have it.

#include "registry/CompatibilityRegistry.h"
#include "support/logging/LogCapture.h"
#include "support/update/RegistryDocuments.h"
#include "update/CompatibilityRegistryCache.h"
#include "update/UpdateNetwork.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

using Registry = CompatibilityRegistry;
namespace Docs = RegistryDocuments;

// Rows write their bytes to a temporary file, load the embedded document, then hand registry and
// path to loadInto(). The return value, the file's presence, the warning count and the active
// source are checked together, because a refused cache has to change all of them and leave the
// embedded answers in place.
class tst_CompatibilityRegistryCache : public QObject
{
    Q_OBJECT

private slots:
    void startUpLoadsOrRemovesTheCache_data();
    void startUpLoadsOrRemovesTheCache();
    void missingCacheIsPassedOverQuietly();
};

void tst_CompatibilityRegistryCache::startUpLoadsOrRemovesTheCache_data()
{
    QTest::addColumn<QByteArray>("cached");
    QTest::addColumn<bool>("accepted");

    // The stamp has to come before the edit: the stored checksum then belongs to the old content
    // and no longer matches.
    QJsonObject tampered = Docs::stamped(Docs::minimal("2.0.49"));
    tampered.insert("generatedAt", "2026-12-01T00:00:00Z");

    QTest::newRow("newer valid copy") << Docs::stampedBytes(Docs::minimal("2.0.49", "cached")) << true;
    // An equal version is accepted and a lower one refused, so 2.0.48 passes here and 2.0.47 fails
    // below. These numbers are tied to the embedded document's version and must move with it.
    QTest::newRow("same version as embedded")
        << Docs::stampedBytes(Docs::minimal("2.0.48", "cached")) << true;
    // The explicit length of 10 is needed because the text starts with a zero byte, where a plain
    // C string would end at once and give an empty array.
    QTest::newRow("not JSON") << QByteArray("\x00\xff garbage", 10) << false;
    QTest::newRow("truncated") << Docs::stampedBytes(Docs::minimal("2.0.49")).chopped(5) << false;
    QTest::newRow("checksum mismatch") << QJsonDocument(tampered).toJson() << false;
    QTest::newRow("checksum missing") << QJsonDocument(Docs::minimal("2.0.49")).toJson() << false;
    QTest::newRow("older than embedded") << Docs::stampedBytes(Docs::minimal("2.0.47")) << false;
    // As large as the network copy may be, and one byte more: refused unread.
    const auto padded = [](qint64 size) {
        // Trailing spaces are legal JSON whitespace, so the padded document stays valid and size
        // alone decides between the two rows.
        QByteArray bytes = Docs::stampedBytes(Docs::minimal("2.0.49", "cached"));
        return bytes + QByteArray(qsizetype(size - bytes.size()), ' ');
    };
    QTest::newRow("at the network bound") << padded(UpdateNetwork::kMaxDocumentBytes) << true;
    QTest::newRow("past the network bound") << padded(UpdateNetwork::kMaxDocumentBytes + 1) << false;
    // Stamped, so that the missing axes are the reason for refusal and not the checksum.
    QTest::newRow("axes missing") << Docs::stampedBytes(QJsonObject { { "schemaVersion", "2.0.49" } })
                                  << false;
}

void tst_CompatibilityRegistryCache::startUpLoadsOrRemovesTheCache()
{
    QFETCH(QByteArray, cached);
    QFETCH(bool, accepted);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(CompatibilityRegistryCache::kFileName);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(cached);
    // Closing flushes the buffered bytes, so loadInto() finds the whole file on disk.
    file.close();

    Registry registry;
    QVERIFY(registry.loadFromResource());
    // Capture starts after the embedded load, which keeps that load's messages out of the count.
    LogCapture log;
    QCOMPARE(CompatibilityRegistryCache::loadInto(registry, path), accepted);

    QCOMPARE(QFile::exists(path), accepted);
    QCOMPARE(log.count(QtWarningMsg, "Invalid cache registry removed:"), accepted ? 0 : 1);
    QCOMPARE(registry.activeSource(), accepted ? Registry::LocalCache : Registry::EmbeddedResource);
    // The "marker" answer shows which document is in use: "cached" can come from the file alone,
    // and the embedded copy gives an empty list.
    QCOMPARE(registry.compatibleVersions("app_firmware", "marker"),
        accepted ? QStringList { "cached" } : QStringList {});
    // The shipped answers stay when the cache is refused.
    QCOMPARE(registry.isCompatible("app_firmware", "1.2.0", "6.3.8"), true);
}

void tst_CompatibilityRegistryCache::missingCacheIsPassedOverQuietly()
{
    QTemporaryDir folder;
    Registry registry;
    QVERIFY(registry.loadFromResource());
    LogCapture log;
    // False is also the answer for an absent file, so the return value alone does not tell that a
    // cache was removed.
    QVERIFY(!CompatibilityRegistryCache::loadInto(registry, folder.filePath("absent.json")));
    QCOMPARE(log.entries().size(), 0);
    QCOMPARE(registry.activeSource(), Registry::EmbeddedResource);
}

QTEST_GUILESS_MAIN(tst_CompatibilityRegistryCache)
#include "tst_CompatibilityRegistryCache.moc"
