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

// A real install in a child process, killed at random points, then a start
// killed in its recovery, then the next start's recovery: every folder holds
// one whole version, nothing of the install's own is left (an empty folder
// neither), and the next install runs (no lock left holds it up).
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

    // Empty when the install (or the recovery) ran to its end.
    QString runWhole(const QString& kind, const QString& root, qint64* tookNs = nullptr)
    {
        QProcess child;
        if (!startChild(child, kind, root))
            return QStringLiteral("the %1 child did not start").arg(kind);
        QElapsedTimer took;
        took.start();
        if (!child.waitForFinished(kChildWaitMs))
            return QStringLiteral("the %1 child did not end").arg(kind);
        if (tookNs)
            *tookNs = took.nsecsElapsed();
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
            return QStringLiteral("the %1 child failed: %2")
                .arg(kind, QString::fromUtf8(child.readAllStandardError()));
        return {};
    }

    // Kills the child after a time drawn from [0, span * kKillSpan); true when
    // it was still running then (the kill landed).
    bool killWithin(
        const QString& kind, const QString& root, qint64 spanNs, QRandomGenerator& random, quint64* afterUs)
    {
        *afterUs = quint64(random.bounded(double(spanNs) * kKillSpan / 1000.0));
        QProcess child;
        if (!startChild(child, kind, root))
            return false;
        QThread::usleep(*afterUs);
        // An ended child is not sent the signal: its pid may be another's by now.
        const bool ended = child.waitForFinished(0);
        if (!ended)
            ::kill(pid_t(child.processId()), SIGKILL);
        if (!child.waitForFinished(kChildWaitMs))
            return false;
        return !ended && child.exitStatus() == QProcess::CrashExit;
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
        const QString recover = QStringLiteral("recover");
        // How long a whole install, and a recovery of one killed halfway,
        // take here, now: kills fall within them.
        qint64 spanNs = 0;
        qint64 recoverySpanNs = 0;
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
        {
            QTemporaryDir root;
            const InstallKillTree tree(root.path());
            QVERIFY(tree.make());
            QRandomGenerator half(0);
            quint64 afterUs = 0;
            killWithin(kind, root.path(), spanNs / 2, half, &afterUs);
            const QString failed = runWhole(recover, root.path(), &recoverySpanNs);
            QVERIFY2(failed.isEmpty(), qPrintable(failed));
        }

        const QList<quint32> seeds = killSeeds();
        QStringList faults;
        int atVersion[3] = { 0, 0, 0 };
        QMap<QString, int> stoppedWhere;
        int recoveriesKilled = 0;
        for (const quint32 seed : seeds) {
            QTemporaryDir root;
            const InstallKillTree tree(root.path());
            QVERIFY(tree.make());
            QRandomGenerator random(seed);
            // Over the install as long as it takes now: the last whole one sets the span.
            quint64 killAfterUs = 0;
            if (killWithin(kind, root.path(), spanNs, random, &killAfterUs))
                ++stoppedWhere[tree.whereStopped(kind)];
            else
                ++stoppedWhere[QStringLiteral("after its end (not killed)")];
            // A start killed in its recovery, then the next start.
            quint64 recoveryKillAfterUs = 0;
            if (killWithin(recover, root.path(), recoverySpanNs, random, &recoveryKillAfterUs))
                ++recoveriesKilled;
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
                faults << QStringLiteral("seed %1 (killed after %2 us, its recovery after %3 us): %4")
                              .arg(seed)
                              .arg(killAfterUs)
                              .arg(recoveryKillAfterUs)
                              .arg(wrong);
        }
        for (const QString& fault : std::as_const(faults))
            qWarning().noquote() << fault;
        QStringList where;
        for (auto it = stoppedWhere.cbegin(); it != stoppedWhere.cend(); ++it)
            where << QStringLiteral("%1 %2").arg(it.value()).arg(it.key());
        qInfo().noquote() << kind << ":" << faults.size() << "of" << seeds.size()
                          << "kills left a fault; after recovery" << atVersion[1] << "at version 1,"
                          << atVersion[2] << "at version 2";
        qInfo().noquote() << kind << ": the install stopped" << where.join(QStringLiteral(", ")) << ";"
                          << recoveriesKilled << "of" << seeds.size() << "recoveries killed too";
        QCOMPARE(faults.size(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_ScriptInstallKills)
#include "tst_ScriptInstallKills.moc"
