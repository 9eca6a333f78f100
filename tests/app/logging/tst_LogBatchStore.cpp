#include "app/logging/LogBatchStore.h"
#include "platform/hostclock/WallClock.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

constexpr qint64 kDayMs = 24 * 3600 * 1000;
constexpr qint64 kMaxAgeMs = 7 * kDayMs;
const QByteArray kBody = QByteArrayLiteral("{\"entries\":[]}");

} // namespace

// How old a waiting batch is, and so whether the purge takes it: on the steady
// clock, whatever the wall clock says or said when the file was stored.
class tst_LogBatchStore : public QObject
{
    Q_OBJECT

    qint64 m_steadyMs = 10 * kDayMs;
    QTemporaryDir m_dir;

    std::unique_ptr<LogBatchStore> makeStore()
    {
        auto store = std::make_unique<LogBatchStore>(m_dir.path());
        store->setSteadyClock([this] { return m_steadyMs; });
        return store;
    }
    int batchCount() const
    {
        return int(QDir(m_dir.path()).entryList({ "batch_*.json" }, QDir::Files).size());
    }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        for (const QString& name : QDir(m_dir.path()).entryList(QDir::Files))
            QVERIFY(QFile::remove(m_dir.filePath(name)));
    }
    void cleanup() { WallClock::setOffsetForTesting(0); }

    // A folder of the user's linked in the store's place, or the user's files
    // put in the store's own: only the store's own names are listed (and so
    // read and sent), purged or dropped for room, and a linked folder keeps
    // its mode.
    void onlyItsOwnFilesAreTouched_data()
    {
        QTest::addColumn<bool>("linked");
        QTest::newRow("a folder of the user's linked in its place") << true;
        QTest::newRow("the user's files in its own folder") << false;
    }
    void onlyItsOwnFilesAreTouched()
    {
        QFETCH(bool, linked);
        QTemporaryDir root;
        const QString users = root.filePath(QStringLiteral("Documents"));
        QVERIFY(QDir().mkpath(users));
        QVERIFY(::chmod(QFile::encodeName(users).constData(), 0755) == 0);
        const QByteArray usersBatch = QByteArrayLiteral("{\"entries\":[{\"note\":\"mine\"}]}");
        const QStringList usersNames { QStringLiteral("batch_notes.json"), QStringLiteral("batch_2024.json.bak"),
            QStringLiteral("rejected_ideas.json"), QStringLiteral("writing_draft.part") };
        for (const QString& name : usersNames) {
            QFile file(QDir(users).filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(usersBatch), usersBatch.size());
        }
        const QString folder = linked ? root.filePath(QStringLiteral("log_batches")) : users;
        if (linked)
            QVERIFY(QFile::link(users, folder));
        LogBatchStore store(folder, LogBatchStore::Cap { 1, LogBatchStore::Cap::kDefaultMaxBytes });
        store.setSteadyClock([this] { return m_steadyMs; });

        QVERIFY(store.ensureFolder());
        QVERIFY(store.write(kBody, 0));
        const QList<QFileInfo> pending = store.pendingFiles();
        QCOMPARE(pending.size(), 1);
        QVERIFY2(QRegularExpression(QStringLiteral("^batch_[0-9]+\\.json$")).match(pending.first().fileName()).hasMatch(),
            qPrintable(pending.first().fileName()));
        // Room for one more: the store's own batch goes, nothing else.
        QCOMPARE(store.makeRoom(kBody.size()).files, 1);
        QVERIFY(store.write(kBody, 0));
        m_steadyMs += 8 * kDayMs;
        QCOMPARE(store.purgeOlderThan(kMaxAgeMs).deleted, 1);

        QStringList left = QDir(users).entryList(QDir::Files | QDir::Hidden);
        left.sort();
        QStringList expected = usersNames;
        expected.sort();
        QCOMPARE(left, expected);
        for (const QString& name : usersNames) {
            QFile file(QDir(users).filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), usersBatch);
        }
        if (linked) {
            struct stat info = {};
            QVERIFY(::stat(QFile::encodeName(users).constData(), &info) == 0);
            QCOMPARE(int(info.st_mode & 0777), 0755);
        }
    }

    // A batch written in this run: a wall clock moved either way decides nothing.
    void writtenBatchAgesOnTheSteadyClock_data()
    {
        QTest::addColumn<qint64>("wallJumpMs");
        QTest::newRow("forward a year") << 365 * kDayMs;
        QTest::newRow("forward eight days") << 8 * kDayMs;
        QTest::newRow("back a year") << -365 * kDayMs;
    }
    void writtenBatchAgesOnTheSteadyClock()
    {
        QFETCH(qint64, wallJumpMs);
        auto store = makeStore();
        QVERIFY(store->write(kBody));
        m_steadyMs += 5 * 60 * 1000; // minutes old
        WallClock::setOffsetForTesting(wallJumpMs);
        QCOMPARE(store->purgeOlderThan(kMaxAgeMs).deleted, 0);
        QCOMPARE(batchCount(), 1);
        m_steadyMs += kMaxAgeMs;
        QCOMPARE(store->purgeOlderThan(kMaxAgeMs).deleted, 1);
        QCOMPARE(batchCount(), 0);
    }

    // A file of an earlier run: its stored date gives its age when it is first
    // seen, unless that date is in the future or too far back to be one of ours.
    void earlierRunsFileStartsWithItsStoredAge_data()
    {
        QTest::addColumn<qint64>("storedAgeMs"); // wall now minus the stored date
        QTest::addColumn<bool>("purgedAtOnce");
        QTest::newRow("six days") << 6 * kDayMs << false;
        QTest::newRow("eight days") << 8 * kDayMs << true;
        QTest::newRow("in the future") << -30 * kDayMs << false;
        QTest::newRow("far past") << 30 * 365 * kDayMs << false;
    }
    void earlierRunsFileStartsWithItsStoredAge()
    {
        QFETCH(qint64, storedAgeMs);
        QFETCH(bool, purgedAtOnce);
        const QString path = m_dir.filePath("batch_1.json");
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(kBody);
            QVERIFY(file.flush());
            QVERIFY(file.setFileTime(
                WallClock::nowUtc().addMSecs(-storedAgeMs), QFileDevice::FileModificationTime));
        }
        auto store = makeStore();
        QCOMPARE(store->purgeOlderThan(kMaxAgeMs).deleted, purgedAtOnce ? 1 : 0);
        if (purgedAtOnce)
            return;
        // Seen once, the file ages on the steady clock; its date is not read again.
        WallClock::setOffsetForTesting(400 * kDayMs);
        const qint64 ageAtFirstSight
            = storedAgeMs < 0 || storedAgeMs > LogBatchStore::kMaxStoredAgeMs ? 0 : storedAgeMs;
        m_steadyMs += kMaxAgeMs - ageAtFirstSight;
        QCOMPARE(store->purgeOlderThan(kMaxAgeMs).deleted, 0);
        m_steadyMs += 1;
        QCOMPARE(store->purgeOlderThan(kMaxAgeMs).deleted, 1);
    }
};

QTEST_GUILESS_MAIN(tst_LogBatchStore)
#include "tst_LogBatchStore.moc"
