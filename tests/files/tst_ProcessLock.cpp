#include "files/ProcessLock.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {
constexpr int kProcessWaitMs = 30000;
constexpr int kShortWaitMs = 100;
} // namespace

// A lock file held only by a live process, with util-linux's flock as the other
// process: a file a kill left is taken over, one a live process holds never is.
class tst_ProcessLock : public QObject
{
    Q_OBJECT

private slots:
    void whatALockFileHoldsDoesNotCount_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty, as a kill right after its making leaves it") << QByteArray();
        QTest::newRow("naming a process") << QByteArray("1\ntalvixlink\nhost\n");
    }
    void whatALockFileHoldsDoesNotCount()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("folder.lock"));
        QFile left(path);
        QVERIFY(left.open(QIODevice::WriteOnly | QIODevice::NewOnly));
        left.write(content);
        left.close();

        ProcessLock lock(path);
        QCOMPARE(lock.tryLock(0), ProcessLock::Result::Locked);
        // A second holder in this process is refused as another process would be.
        ProcessLock second(path);
        QCOMPARE(second.tryLock(kShortWaitMs), ProcessLock::Result::HeldByAnother);
        lock.unlock();
        QVERIFY(!QFile::exists(path));
        QCOMPARE(second.tryLock(0), ProcessLock::Result::Locked);
    }

    void aLiveHolderKeepsItUntilItEnds()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("folder.lock"));
        QProcess holder;
        holder.setProcessChannelMode(QProcess::MergedChannels);
        holder.start(QStringLiteral("flock"),
            { QStringLiteral("--exclusive"), QStringLiteral("--no-fork"), path, QStringLiteral("sh"),
                QStringLiteral("-c"), QStringLiteral("echo held; exec sleep 600") });
        QVERIFY(holder.waitForStarted(kProcessWaitMs));
        QVERIFY(holder.waitForReadyRead(kProcessWaitMs));
        QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));

        ProcessLock lock(path);
        QCOMPARE(lock.tryLock(kShortWaitMs), ProcessLock::Result::HeldByAnother);
        holder.kill();
        QVERIFY(holder.waitForFinished(kProcessWaitMs));
        // Its file is still there; its hold went with it.
        QVERIFY(QFile::exists(path));
        QCOMPARE(lock.tryLock(0), ProcessLock::Result::Locked);
    }

    void aLinkInTheLocksPlaceIsRefused()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("folder.lock"));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere")), path));
        ProcessLock lock(path);
        QCOMPARE(lock.tryLock(0), ProcessLock::Result::Failed);
        QVERIFY(!lock.errorString().isEmpty());
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("elsewhere"))));
    }
};

QTEST_GUILESS_MAIN(tst_ProcessLock)
#include "tst_ProcessLock.moc"
