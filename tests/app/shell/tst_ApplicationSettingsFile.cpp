#include "ApplicationRun.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSettings>
#include <QSysInfo>
#include <QtTest>

using namespace ApplicationRun;

namespace {
const char kSetAsideSuffix[] = ".unreadable";
const char kNotice[] = "Notice: Settings File Damaged";

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// Empty when a quit signal ended the run in order, else what happened.
QString quitInOrder(Run& run)
{
    if (!run.signalAndWait(SIGTERM))
        return QStringLiteral("still running after the quit signal");
    if (run.process().exitStatus() != QProcess::NormalExit || run.process().exitCode() != 0)
        return QStringLiteral("ended with status %1, exit code %2")
            .arg(int(run.process().exitStatus()))
            .arg(run.process().exitCode());
    return {};
}

// Qt's lock beside the settings file, as a write leaves it that cannot remove
// it: the process that wrote it is `pid`, alive or gone.
bool leaveSettingsLock(const Home& home, qint64 pid, uid_t owner)
{
    const QString path = home.settingsFile() + ".lock";
    // Not over a write of the program's own under way.
    if (!QTest::qWaitFor([&] { return !QFile::exists(path); }, kQuitTimeoutMs))
        return false;
    QFile file(path);
    const QByteArray text = QByteArray::number(pid) + '\n' + kApplication + '\n'
        + QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n'
        + QSysInfo::bootUniqueId() + '\n';
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && file.write(text) == text.size()
        && ::chown(QFile::encodeName(path).constData(), owner, owner) == 0;
}

qint64 goneProcessId()
{
    QProcess gone;
    gone.start(QStringLiteral("true"), {});
    if (!gone.waitForStarted())
        return 0;
    const qint64 pid = gone.processId();
    return gone.waitForFinished() ? pid : 0;
}

// Opens a folder or file to its owner alone, or to nobody for writing.
bool setWritable(const QString& path, bool writable)
{
    const QFileDevice::Permissions read = QFile::ReadOwner | QFile::ExeOwner;
    return QFile::setPermissions(path, writable ? read | QFile::WriteOwner : read);
}
} // namespace

// The application binary started on a damaged settings file, and quit where
// it cannot record its clean exit.
class tst_ApplicationSettingsFile : public QObject
{
    Q_OBJECT

private slots:
    // A line that runs on over the groups after it: the start reads those
    // groups as stored, the user is told, and the quit's writes keep them.
    void aLineThatRunsOnLosesNoGroupsAfterIt_data()
    {
        QTest::addColumn<QByteArray>("damagedLine");
        QTest::newRow("a quote left open") << QByteArray("x=\"\\xff\\xfe");
        QTest::newRow("a lone backslash at the line's end") << QByteArray("x=abc\\");
    }

    void aLineThatRunsOnLosesNoGroupsAfterIt()
    {
        QFETCH(QByteArray, damagedLine);
        Home home;
        QVERIFY(home.make());
        QVERIFY(QDir().mkpath(home.settingsFolder()));
        // Nothing between the damaged line and the next group: a blank line would end a backslash's run.
        const QByteArray damaged = "[app]\ncleanExit=true\n\n[bridge]\n" + damagedLine
            + "\n[kalder]\nbrightness=7\n\n[logging]\ndebugLogsEnabled=true\nmetricsEnabled=false\n\n"
              "[reaper]\nscriptFolder=/opt/reaper/scripts\n";
        QVERIFY(writeAll(home.settingsFile(), damaged));
        {
            Run run(home, false);
            QVERIFY2(run.waitUntilUp(home), qPrintable(home.log()));
            QCOMPARE(quitInOrder(run), QString());
        }
        const QString log = home.log();
        QVERIFY2(log.contains("Logging metrics: disabled | debug logs: enabled"), qPrintable(log));
        QCOMPARE(log.count(kNotice), 1);
        QVERIFY(log.contains("bridge/x"));
        QCOMPARE(readAll(home.settingsFile() + kSetAsideSuffix), damaged);
        const QSettings stored(home.settingsFile(), QSettings::IniFormat);
        QCOMPARE(stored.status(), QSettings::NoError);
        QCOMPARE(stored.value("logging/metricsEnabled").toString(), QStringLiteral("false"));
        QCOMPARE(stored.value("logging/debugLogsEnabled").toString(), QStringLiteral("true"));
        QCOMPARE(stored.value("reaper/scriptFolder").toString(), QStringLiteral("/opt/reaper/scripts"));
        QCOMPARE(stored.value("kalder/brightness").toString(), QStringLiteral("7"));
        QCOMPARE(stored.value("app/cleanExit").toString(), QStringLiteral("true"));
        QVERIFY(!stored.contains("bridge/x"));
    }

    // A file far past any settings file of ours: set aside whole and unread,
    // the start goes on with defaults, and nothing of it is written back.
    void aHugeSettingsFileIsSetAsideWhole()
    {
        Home home;
        QVERIFY(home.make());
        QVERIFY(QDir().mkpath(home.settingsFolder()));
        QByteArray huge(50 * 1024 * 1024, Qt::Uninitialized);
        QRandomGenerator random(59);
        random.fillRange(reinterpret_cast<quint32*>(huge.data()), huge.size() / sizeof(quint32));
        const QByteArray hash = sha256(huge);
        QVERIFY(writeAll(home.settingsFile(), huge));
        huge.clear();
        {
            Run run(home, false);
            QVERIFY2(run.waitUntilUp(home), qPrintable(home.log()));
            QCOMPARE(quitInOrder(run), QString());
        }
        const QString log = home.log();
        QCOMPARE(log.count(kNotice), 1);
        QVERIFY(!log.contains("Notice: Settings Not Saved"));
        QVERIFY(!log.contains("Not saved:"));
        QCOMPARE(sha256(readAll(home.settingsFile() + kSetAsideSuffix)), hash);
        // The quit's own settings, in a file of their size.
        QVERIFY(QFileInfo(home.settingsFile()).size() < 64 * 1024);
        const QSettings stored(home.settingsFile(), QSettings::IniFormat);
        QCOMPARE(stored.status(), QSettings::NoError);
        QCOMPARE(stored.value("app/cleanExit").toString(), QStringLiteral("true"));
        QVERIFY(!stored.childGroups().contains("General"));
    }

    // A settings folder made read-only while the program runs: the quit cannot
    // record its clean exit and says so, the next start claims no crash from
    // that, and a real crash after it is still reported.
    void aCleanExitThatCannotBeRecordedIsNoCrash()
    {
        Home home;
        QVERIFY(home.make());
        const bool unprivileged = runningAsRoot();
        if (unprivileged)
            QVERIFY(home.giveRuntimeTo(kUnprivilegedId));
        {
            Run run(home, unprivileged);
            QVERIFY2(run.waitUntilUp(home), qPrintable(home.log()));
            // The folder first: a write under way as it turns may leave Qt's lock
            // file behind, and a later write waits for it as long as the file
            // itself can still be opened for writing.
            QVERIFY(setWritable(home.settingsFolder(), false));
            QVERIFY(setWritable(home.settingsFile(), false));
            QCOMPARE(quitInOrder(run), QString());
            QVERIFY(setWritable(home.settingsFolder(), true));
            QVERIFY(setWritable(home.settingsFile(), true));
        }
        QString log = home.log();
        QVERIFY2(log.contains("Not saved: app/cleanExit"), qPrintable(log));
        QVERIFY2(log.contains("its clean exit could not be recorded"), qPrintable(log));
        QVERIFY(log.contains("for the next start"));
        {
            Run next(home, unprivileged);
            QVERIFY2(next.waitUntilUp(home), qPrintable(home.log()));
            log = home.log();
            QVERIFY2(!log.contains("crash detected"), qPrintable(log));
            QVERIFY(log.contains("quit in order but could not record it"));
            // Killed: the next start must report it, whatever an earlier quit noted.
            QVERIFY(next.signalAndWait(SIGKILL));
        }
        Run afterCrash(home, unprivileged);
        QVERIFY2(afterCrash.waitUntilUp(home), qPrintable(home.log()));
        QVERIFY2(home.log().contains("crash detected"), qPrintable(home.log()));
        QCOMPARE(quitInOrder(afterCrash), QString());
    }

    void aSettingsLockThatCannotBeRemovedHoldsNothingUp_data()
    {
        QTest::addColumn<bool>("leftByThisRun");
        // A write under way as the folder turns read-only cannot remove its lock.
        QTest::newRow("left by this run, then the folder turned read-only") << true;
        QTest::newRow("left by a run killed during a write, in a read-only folder") << false;
    }

    // Qt's lock file beside the settings file, in a folder the program cannot
    // write: neither the start nor the quit waits for it, the unsaved settings
    // are told once, and the next start in a writable folder saves again.
    void aSettingsLockThatCannotBeRemovedHoldsNothingUp()
    {
        QFETCH(bool, leftByThisRun);
        Home home;
        QVERIFY(home.make());
        const bool unprivileged = runningAsRoot();
        const uid_t owner = unprivileged ? kUnprivilegedId : ::geteuid();
        if (unprivileged)
            QVERIFY(home.giveRuntimeTo(kUnprivilegedId));
        {
            Run first(home, unprivileged);
            QVERIFY2(first.waitUntilUp(home), qPrintable(home.log()));
            QCOMPARE(quitInOrder(first), QString());
        }
        if (!leftByThisRun) {
            QVERIFY(leaveSettingsLock(home, goneProcessId(), owner));
            QVERIFY(setWritable(home.settingsFolder(), false));
        }
        {
            Run run(home, unprivileged);
            QVERIFY2(run.waitUntilUp(home), qPrintable(home.log()));
            if (leftByThisRun) {
                QVERIFY(leaveSettingsLock(home, run.process().processId(), owner));
                QVERIFY(setWritable(home.settingsFolder(), false));
            }
            const QString ended = quitInOrder(run);
            QVERIFY(setWritable(home.settingsFolder(), true));
            QVERIFY2(ended.isEmpty(), qPrintable(ended));
        }
        const QString log = home.log();
        QVERIFY2(log.contains("Not saved: app/cleanExit — its lock file cannot be removed"), qPrintable(log));
        QCOMPARE(log.count("can be neither taken nor removed"), 1);
        QCOMPARE(log.count("Notice: Settings Not Saved"), 1);
        QVERIFY(log.contains("its clean exit could not be recorded"));

        Run next(home, unprivileged);
        QVERIFY2(next.waitUntilUp(home), qPrintable(home.log()));
        QVERIFY2(!home.log().contains("crash detected"), qPrintable(home.log()));
        QCOMPARE(quitInOrder(next), QString());
        QVERIFY(!home.log().contains("Not saved:"));
        QVERIFY(!QFile::exists(home.settingsFile() + ".lock"));
        // Owner, group and others; the user bits say what the test itself may do.
        const QFileDevice::Permissions modeBits(0x7077);
        QCOMPARE(QFile::permissions(home.settingsFile()) & modeBits, QFile::ReadOwner | QFile::WriteOwner);
    }
};

QTEST_GUILESS_MAIN(tst_ApplicationSettingsFile)
#include "tst_ApplicationSettingsFile.moc"
