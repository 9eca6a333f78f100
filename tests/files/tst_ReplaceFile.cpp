#include "files/ReplaceFile.h"
#include "support/files/SmallDisk.h"

#include <QDir>
#include <QtTest>

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writePlain(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char('a' + i % 26);
    return bytes;
}

} // namespace

class tst_ReplaceFile : public QObject
{
    Q_OBJECT

private slots:
    // A write the disk cannot take leaves the old file as it was and says why,
    // whether the bytes sat in Qt's buffer until the end or went out before.
    void aFullDiskLeavesTheOldFile_data()
    {
        QTest::addColumn<bool>("byCopy");
        QTest::addColumn<qsizetype>("size");
        QTest::newRow("write, within Qt's buffer") << false << qsizetype(2028);
        QTest::newRow("write, past Qt's buffer") << false << qsizetype(300 * 1024);
        QTest::newRow("copy, within Qt's buffer") << true << qsizetype(2028);
        QTest::newRow("copy, past Qt's buffer") << true << qsizetype(300 * 1024);
    }

    void aFullDiskLeavesTheOldFile()
    {
        QFETCH(bool, byCopy);
        QFETCH(qsizetype, size);
        SmallDisk disk;
        QVERIFY(disk.isValid());
        QTemporaryDir elsewhere;
        const QString source = elsewhere.filePath("source");
        const QByteArray bytes = pattern(size);
        QVERIFY(writePlain(source, bytes));
        QVERIFY(QDir(disk.path()).mkdir("data"));
        const QString path = disk.filePath("data/settings.conf");
        const QByteArray old = "[app]\ncleanExit=true\n";
        QVERIFY(writePlain(path, old));
        const QString fresh = disk.filePath("data/fresh");

        QVERIFY(disk.fill());
        QString error;
        const auto replace = [&](const QString& target) {
            return byCopy ? ReplaceFile::copy(source, target, &error)
                          : ReplaceFile::write(target, bytes, &error);
        };
        const bool replaced = replace(path);
        QString freshError;
        std::swap(error, freshError);
        const bool created = replace(fresh);
        std::swap(error, freshError);
        disk.release();

        QVERIFY(!replaced);
        QVERIFY2(error.contains(disk.fullReason()), qPrintable(error));
        QCOMPARE(readAll(path), old);
        QVERIFY(!created);
        QVERIFY(!freshError.isEmpty());
        QVERIFY(!QFile::exists(fresh));
        // No temporary file of the failed writes is left to fill the disk.
        QCOMPARE(QDir(disk.filePath("data")).entryList(QDir::Files | QDir::Hidden),
            QStringList { "settings.conf" });

        // With room again the same call replaces it.
        QVERIFY2(replace(path), qPrintable(error));
        QCOMPARE(readAll(path), bytes);
    }

    // The new file has the asked permissions before it takes the old one's
    // place; without any, it keeps the old one's.
    void permissionsOfTheNewFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("secret");
        QVERIFY(writePlain(path, "old"));
        const auto ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
        const auto shared = ownerOnly | QFile::ReadGroup | QFile::ReadOther;
        QVERIFY(QFile::setPermissions(path, shared));
        QVERIFY(ReplaceFile::write(path, "kept", nullptr));
        QCOMPARE(QFile::permissions(path) & ~(QFile::ReadUser | QFile::WriteUser), shared);
        QVERIFY(ReplaceFile::write(path, "new", nullptr, { ownerOnly }));
        QCOMPARE(QFile::permissions(path) & ~(QFile::ReadUser | QFile::WriteUser), ownerOnly);
        QCOMPARE(readAll(path), QByteArray("new"));
    }

    // A link where the file goes (the user's copy linked in, or one left
    // dangling) is replaced by the new file: what it points to keeps its
    // content and mode, and nothing is made where a dangling one points.
    void aLinkIsReplacedNeverWrittenThrough_data()
    {
        QTest::addColumn<bool>("byCopy");
        QTest::addColumn<bool>("dangling");
        QTest::addColumn<bool>("withPermissions");
        QTest::addColumn<bool>("throughLink");
        QTest::newRow("write over a link to a file") << false << false << false << false;
        QTest::newRow("write over a dangling link") << false << true << false << false;
        QTest::newRow("write with permissions over a link") << false << false << true << false;
        QTest::newRow("copy over a link to a file") << true << false << false << false;
        QTest::newRow("copy over a dangling link") << true << true << false << false;
        QTest::newRow("copy with permissions over a link") << true << false << true << false;
        // A file the user chose: their link is theirs to follow.
        QTest::newRow("write through the link of a file the user chose") << false << false << false << true;
    }

    void aLinkIsReplacedNeverWrittenThrough()
    {
        QFETCH(bool, byCopy);
        QFETCH(bool, dangling);
        QFETCH(bool, withPermissions);
        QFETCH(bool, throughLink);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("users"));
        const QString users = dir.filePath("users/notes.txt");
        const auto shared = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
        if (!dangling) {
            QVERIFY(writePlain(users, "the user's text"));
            QVERIFY(QFile::setPermissions(users, shared));
        }
        QVERIFY(QDir(dir.path()).mkdir("own"));
        const QString path = dir.filePath("own/compatibility_registry.json");
        QVERIFY(QFile::link(users, path));
        const QString source = dir.filePath("source");
        QVERIFY(writePlain(source, "new content"));
        ReplaceFile::Options options;
        if (withPermissions)
            options.permissions = QFile::ReadOwner | QFile::WriteOwner;
        options.throughLink = throughLink;
        QString error;
        const bool done = byCopy ? ReplaceFile::copy(source, path, &error, options)
                                 : ReplaceFile::write(path, "new content", &error, options);
        QVERIFY2(done, qPrintable(error));
        if (throughLink) {
            QVERIFY(QFileInfo(path).isSymLink());
            QCOMPARE(readAll(users), QByteArray("new content"));
            QCOMPARE(QFile::permissions(users) & ~(QFile::ReadUser | QFile::WriteUser), shared);
            return;
        }
        QVERIFY(!QFileInfo(path).isSymLink());
        QCOMPARE(readAll(path), QByteArray("new content"));
        if (dangling) {
            QCOMPARE(QDir(dir.filePath("users")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), {});
        } else {
            QCOMPARE(readAll(users), QByteArray("the user's text"));
            QCOMPARE(QFile::permissions(users) & ~(QFile::ReadUser | QFile::WriteUser), shared);
        }
        if (withPermissions)
            QCOMPARE(QFile::permissions(path) & ~(QFile::ReadUser | QFile::WriteUser),
                QFile::ReadOwner | QFile::WriteOwner);
        // Nothing of the write stays beside it.
        QCOMPARE(QDir(dir.filePath("own")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
            QStringList { "compatibility_registry.json" });
    }

    // Nothing to write into, nothing to read: the reason, and no file made.
    void failuresBeforeAnyWrite()
    {
        QTemporaryDir dir;
        QString error;
        QVERIFY(!ReplaceFile::write(dir.filePath("no/such/folder/file"), "x", &error));
        QVERIFY(!error.isEmpty());
        error.clear();
        QVERIFY(!ReplaceFile::copy(dir.filePath("missing"), dir.filePath("copy"), &error));
        QVERIFY2(error.contains(dir.filePath("missing")), qPrintable(error));
        QVERIFY(!QFile::exists(dir.filePath("copy")));
    }
};

QTEST_GUILESS_MAIN(tst_ReplaceFile)
#include "tst_ReplaceFile.moc"
