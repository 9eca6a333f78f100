#include "settings/SettingsLockFile.h"
#include "settings/SettingsWriteCheck.h"
#include "support/daw/Unprivileged.h"
#include "support/files/SmallDisk.h"
#include "support/logging/LogCapture.h"

#include <QLockFile>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <atomic>
#include <thread>

namespace {
// A write and a read that do not wait for the lock are done in milliseconds.
constexpr int kWriteBoundMs = 30000;

bool setFolderWritable(const QString& folder, bool writable)
{
    const QFileDevice::Permissions read = QFile::ReadOwner | QFile::ExeOwner;
    return QFile::setPermissions(folder, writable ? read | QFile::WriteOwner : read);
}

// The lock file as a run killed during a write leaves it.
bool writeLockOfAGoneProcess(const QString& path)
{
    QProcess gone;
    gone.start(QStringLiteral("true"), {});
    if (!gone.waitForStarted())
        return false;
    const qint64 pid = gone.processId();
    if (!gone.waitForFinished())
        return false;
    QFile file(path);
    const QByteArray text = QByteArray::number(pid) + "\nTalvixLink\n" + QSysInfo::machineHostName().toUtf8()
        + '\n' + QSysInfo::machineUniqueId() + '\n' + QSysInfo::bootUniqueId() + '\n';
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && file.write(text) == text.size();
}
} // namespace

// A settings write that does not reach its file is told as such, never as
// saved, and announced once for the user; one that does reach it passes.
class tst_SettingsWriteCheck : public QObject
{
    Q_OBJECT

private slots:
    void init() { SettingsWriteCheck::instance()->reset(); }

    void aWriteThatReachesItsFilePasses()
    {
        QTemporaryDir dir;
        QSettings settings(dir.filePath("ok.conf"), QSettings::IniFormat);
        settings.setValue("a", 1);
        QSignalSpy failed(SettingsWriteCheck::instance(), &SettingsWriteCheck::writeFailed);
        QVERIFY(SettingsWriteCheck::commit(settings, "a"));
        QCOMPARE(failed.count(), 0);
        QVERIFY(SettingsWriteCheck::instance()->failedFile().isEmpty());
        QCOMPARE(QSettings(dir.filePath("ok.conf"), QSettings::IniFormat).value("a").toInt(), 1);
    }

    // A folder that cannot be made (a file stands in its place) refuses the
    // write even to root, as a read-only folder refuses it to a user.
    void aWriteThatCannotReachItsFileFailsAndIsAnnouncedOnce()
    {
        QTemporaryFile notAFolder;
        QVERIFY(notAFolder.open());
        QSettings first(notAFolder.fileName() + "/first.conf", QSettings::IniFormat);
        QSettings second(notAFolder.fileName() + "/second.conf", QSettings::IniFormat);
        QSignalSpy failed(SettingsWriteCheck::instance(), &SettingsWriteCheck::writeFailed);
        LogCapture log;

        first.setValue("bridge/settings", 1);
        QVERIFY(!SettingsWriteCheck::commit(first, "bridge/settings"));
        second.setValue("app/cleanExit", true);
        QVERIFY(!SettingsWriteCheck::commit(second, "app/cleanExit"));

        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.first().first().toString(), first.fileName());
        QCOMPARE(SettingsWriteCheck::instance()->failedFile(), first.fileName());
        QVERIFY(log.contains(QtWarningMsg, "Not saved: bridge/settings"));
        QVERIFY(log.contains(QtWarningMsg, "Not saved: app/cleanExit"));
        QVERIFY(log.contains(QtWarningMsg, first.fileName()));
    }

    // A full disk: Qt's own save keeps the old file and reports the write, so
    // it is told as not saved, whether the bytes sat in Qt's write buffer or
    // went out before; with room again the next write puts all of it on disk.
    void aWriteTheDiskCannotHoldIsNotSaved_data()
    {
        QTest::addColumn<int>("keys");
        QTest::newRow("within Qt's buffer") << 40;
        QTest::newRow("past Qt's buffer") << 4000;
    }

    void aWriteTheDiskCannotHoldIsNotSaved()
    {
        QFETCH(int, keys);
        SmallDisk disk;
        QVERIFY(disk.isValid());
        const QString path = disk.filePath("full.conf");
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue("app/cleanExit", true);
        QVERIFY(SettingsWriteCheck::commit(settings, "app/cleanExit"));
        const auto onDisk = [&] {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const QByteArray before = onDisk();
        QSignalSpy failed(SettingsWriteCheck::instance(), &SettingsWriteCheck::writeFailed);
        LogCapture log;

        QVERIFY(disk.fill());
        for (int i = 0; i < keys; ++i)
            settings.setValue(
                QStringLiteral("markers/m%1").arg(i), QStringLiteral("marker number %1").arg(i));
        const bool saved = SettingsWriteCheck::commit(settings, "markers");
        const QByteArray whileFull = onDisk();
        disk.release();

        QVERIFY(!saved);
        QCOMPARE(whileFull, before);
        QCOMPARE(failed.count(), 1);
        QVERIFY(log.contains(QtWarningMsg, "Not saved: markers"));
        settings.setValue("app/cleanExit", false);
        QVERIFY(SettingsWriteCheck::commit(settings, "app/cleanExit"));
        const QByteArray after = onDisk();
        QVERIFY(after.contains("cleanExit=false"));
        QVERIFY(after.contains(QStringLiteral("m%1=marker number %1\n").arg(keys - 1).toUtf8()));
    }

    // The marker writer commits on a thread of its own: the announcement still
    // reaches the views' thread.
    void aFailureOnAnotherThreadIsAnnouncedOnTheInstancesThread()
    {
        QTemporaryFile notAFolder;
        QVERIFY(notAFolder.open());
        QSignalSpy failed(SettingsWriteCheck::instance(), &SettingsWriteCheck::writeFailed);
        bool committed = true;
        std::thread writer([&] {
            QSettings settings(notAFolder.fileName() + "/markers.conf", QSettings::IniFormat);
            settings.setValue("markers", "x");
            committed = SettingsWriteCheck::commit(settings, "markers");
        });
        writer.join();
        QVERIFY(!committed);
        QVERIFY(failed.wait());
        QCOMPARE(failed.count(), 1);
    }

    void aLockFileThatCannotBeRemovedHoldsNothingUp_data()
    {
        QTest::addColumn<bool>("leftByThisRun");
        // A write under way as its folder turns read-only cannot remove its lock.
        QTest::newRow("left by a write of this run") << true;
        QTest::newRow("left by a run killed during a write") << false;
    }

    // A lock file in a folder that turned read-only: a write and every later
    // QSettings fail at once in place of waiting for it, the failure is told,
    // the values stay for the run, and once the folder may be written again
    // they reach the file and the file has its permissions back.
    void aLockFileThatCannotBeRemovedHoldsNothingUp()
    {
        if (Unprivileged::isRoot()) {
            QString output;
            QVERIFY2(Unprivileged::rerunCurrentTest(output), qPrintable(output));
            return;
        }
        QFETCH(bool, leftByThisRun);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("TalvixLink.conf");
        const QString lockPath = SettingsLockFile::pathFor(path);
        {
            QSettings settings(path, QSettings::IniFormat);
            settings.setValue("a", 1);
            QVERIFY(SettingsWriteCheck::commit(settings, "a"));
        }
        const QFileDevice::Permissions permissions = QFile::permissions(path);
        if (leftByThisRun) {
            QLockFile lock(lockPath);
            QVERIFY(lock.tryLock(0));
            QVERIFY(setFolderWritable(dir.path(), false));
            lock.unlock();
        } else {
            QVERIFY(writeLockOfAGoneProcess(lockPath));
            QVERIFY(setFolderWritable(dir.path(), false));
        }
        QVERIFY(QFile::exists(lockPath));

        QSignalSpy failed(SettingsWriteCheck::instance(), &SettingsWriteCheck::writeFailed);
        LogCapture log;
        std::atomic<bool> done { false };
        bool committed = true;
        QVariant seen;
        std::thread writer([&] {
            {
                QSettings settings(path, QSettings::IniFormat);
                settings.setValue("b", 2);
                committed = SettingsWriteCheck::commit(settings, "b");
            }
            // A QSettings that still holds unsaved values writes them as it opens.
            seen = QSettings(path, QSettings::IniFormat).value("b");
            done = true;
        });
        if (!QTest::qWaitFor([&] { return done.load(); }, kWriteBoundMs)) {
            // Let the waiting write end before the test fails.
            setFolderWritable(dir.path(), true);
            QFile::remove(lockPath);
            writer.join();
            QFAIL("a settings write waited for a lock file it can neither take nor remove");
        }
        writer.join();
        QVERIFY(!committed);
        QCOMPARE(seen.toInt(), 2);
        QVERIFY(failed.count() == 1 || failed.wait());
        QCOMPARE(failed.first().first().toString(), path);
        QVERIFY(log.contains(QtWarningMsg, "Not saved: b — its lock file cannot be removed"));
        QCOMPARE(log.count(QtWarningMsg, "can be neither taken nor removed"), 1);

        QVERIFY(setFolderWritable(dir.path(), true));
        {
            QSettings settings(path, QSettings::IniFormat);
            settings.setValue("c", 3);
            QVERIFY(SettingsWriteCheck::commit(settings, "c"));
        }
        QVERIFY(!QFile::exists(lockPath));
        QCOMPARE(QFile::permissions(path), permissions);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray stored = file.readAll();
        QVERIFY2(
            stored.contains("a=1") && stored.contains("b=2") && stored.contains("c=3"), stored.constData());
    }
};

QTEST_GUILESS_MAIN(tst_SettingsWriteCheck)
#include "tst_SettingsWriteCheck.moc"
