#include "daw/ScriptUpdateManager.h"
#include "support/daw/InstallKillTree.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtTest/QtTest>

#include <csignal>

namespace {

constexpr int kChildWaitMs = 120000;
// Kills fall over the whole install and a little past it.
constexpr double kKillSpan = 1.2;
constexpr int kSuiteSeeds = 4;

// TALVIX_KILL_SEED=<n> replays one seed, TALVIX_KILL_SEEDS=<count> runs 1 to count.
QList<quint32> killSeeds()
{
    bool ok = false;
    const uint one = qEnvironmentVariable("TALVIX_KILL_SEED").toUInt(&ok);
    if (ok)
        return { quint32(one) };
    const int count = qEnvironmentVariableIntValue("TALVIX_KILL_SEEDS", &ok);
    QList<quint32> seeds;
    for (int i = 1; i <= (ok && count > 0 ? count : kSuiteSeeds); ++i)
        seeds << quint32(i);
    return seeds;
}

} // namespace

// A real install in a child process, killed at random points, then the next
// start's recovery: every folder holds one whole version, nothing of the
// install's own is left, and the next install runs (no lock left holds it up).
class tst_ScriptInstallKills : public QObject
{
    Q_OBJECT

    // Starts the install; true once it has begun.
    bool startChild(QProcess& child, const QString& kind, const QString& root)
    {
        child.setProgram(QStringLiteral(SCRIPT_INSTALL_CHILD));
        child.setArguments({ kind, root });
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start();
        if (!child.waitForStarted(kChildWaitMs))
            return false;
        while (!child.canReadLine()) {
            if (!child.waitForReadyRead(kChildWaitMs))
                return false;
        }
        return child.readLine().trimmed() == "go";
    }

    // Empty when the install ran to its end.
    QString runWhole(const QString& kind, const QString& root, qint64* tookNs = nullptr)
    {
        QProcess child;
        if (!startChild(child, kind, root))
            return QStringLiteral("the install did not start");
        QElapsedTimer took;
        took.start();
        if (!child.waitForFinished(kChildWaitMs))
            return QStringLiteral("the install did not end");
        if (tookNs)
            *tookNs = took.nsecsElapsed();
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
            return QStringLiteral("the install failed: %1")
                .arg(QString::fromUtf8(child.readAllStandardError()));
        return {};
    }

private slots:
    void initTestCase() { InstallKillTree::nameApplication(); }

    void killedInstallsLeaveOneWholeVersion_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("folders replaced (Ableton)") << "ableton";
        QTest::newRow("folder merged (Reaper)") << "reaper";
    }
    void killedInstallsLeaveOneWholeVersion()
    {
        QFETCH(QString, kind);
        // How long a whole install takes here, now: kills fall within it.
        qint64 spanNs = 0;
        {
            QTemporaryDir root;
            const InstallKillTree tree(root.path());
            QVERIFY(tree.make());
            const QString failed = runWhole(kind, root.path(), &spanNs);
            QVERIFY2(failed.isEmpty(), qPrintable(failed));
            int version = 0;
            const QString wrong = tree.check(kind, &version);
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
            QCOMPARE(version, 2);
        }

        const QList<quint32> seeds = killSeeds();
        QStringList faults;
        int atVersion[3] = { 0, 0, 0 };
        for (const quint32 seed : seeds) {
            QTemporaryDir root;
            const InstallKillTree tree(root.path());
            QVERIFY(tree.make());
            QRandomGenerator random(seed);
            // Over the install as long as it takes now: the last whole one sets the span.
            const auto killAfterUs = quint64(random.bounded(double(spanNs) * kKillSpan / 1000.0));
            {
                QProcess child;
                QVERIFY(startChild(child, kind, root.path()));
                QThread::usleep(killAfterUs);
                ::kill(pid_t(child.processId()), SIGKILL);
                QVERIFY(child.waitForFinished(kChildWaitMs));
            }
            // The next start.
            {
                ScriptUpdateManager start;
            }
            int version = 0;
            QString wrong = tree.check(kind, &version);
            if (wrong.isEmpty()) {
                ++atVersion[version];
                // And the next install runs to its end.
                wrong = runWhole(kind, root.path(), &spanNs);
                if (wrong.isEmpty())
                    wrong = tree.check(kind, &version);
                if (wrong.isEmpty() && version != 2)
                    wrong = QStringLiteral("the next install left version %1").arg(version);
            }
            if (!wrong.isEmpty())
                faults << QStringLiteral("seed %1 (killed after %2 us): %3")
                              .arg(seed)
                              .arg(killAfterUs)
                              .arg(wrong);
        }
        for (const QString& fault : std::as_const(faults))
            qWarning().noquote() << fault;
        qInfo().noquote() << kind << ":" << faults.size() << "of" << seeds.size()
                          << "kills left a fault; after recovery" << atVersion[1] << "at version 1,"
                          << atVersion[2] << "at version 2";
        QCOMPARE(faults.size(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_ScriptInstallKills)
#include "tst_ScriptInstallKills.moc"
