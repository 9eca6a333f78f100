#include "daw/DAWMonitor.h"
#include "support/daw/FakePgrep.h"
#include "support/logging/LogCapture.h"

#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

namespace {

// Ticks come from the test, not from the timer.
constexpr int kNoTimerTickMs = 3600 * 1000;
// Long enough for a killed check on a busy machine; the kill itself comes after 2 s.
constexpr int kWaitMs = 20000;
// The check time-out of steps that expect no kill: a fake pgrep may take seconds
// to start when every core is busy.
constexpr int kNoKillTimeoutMs = 60000;
const QStringList kPatterns { "Ableton", "REAPER", "Logic Pro", "BitwigStudio", "Cubase" };

void tick(DAWMonitor* monitor)
{
    QMetaObject::invokeMethod(monitor, "checkStatus", Qt::DirectConnection);
}

// Every check handled and its process gone.
bool settled(DAWMonitor* monitor)
{
    return monitor->findChildren<QProcess*>().isEmpty();
}

// A copy of sleep under another name, running until the test ends.
class NamedProcess
{
public:
    NamedProcess(const QTemporaryDir& dir, const QString& name)
    {
        const QString sleep = QStandardPaths::findExecutable(QStringLiteral("sleep"));
        const QString binary = dir.filePath(name);
        if (sleep.isEmpty() || !QFile::copy(sleep, binary))
            return;
        m_process.start(binary, { QStringLiteral("60") });
        m_started = m_process.waitForStarted();
    }
    ~NamedProcess()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    bool started() const { return m_started; }
    void stop()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

private:
    QProcess m_process;
    bool m_started = false;
};

} // namespace

// The monitor against a fake pgrep first on PATH, no pgrep at all, and the real one.
class tst_DAWMonitor : public QObject
{
    Q_OBJECT

private slots:
    void firstTickInsideStartReportsChangesOnce();
    void aNameCountsWhenItBeginsWithThePattern_data();
    void aNameCountsWhenItBeginsWithThePattern();
    void pgrepErrorsAndHangsMeanNotRunning();
    void noSecondCheckWhileOneIsInFlight();
    void aFloodOfOutputIsNeitherKeptNorLogged();
    void stopKillsRunningChecks();
    void missingPgrepReportsNotRunningAndChecksAgain();
    void realPgrepSeesACopiedBinaryNamedReaper();
    void instanceLivesWithTheMonitor();
};

void tst_DAWMonitor::firstTickInsideStartReportsChangesOnce()
{
    FakePgrep pgrep;
    QVERIFY(pgrep.isValid());
    pgrep.processes({ "Ableton Live 12 Suite", "reaper", "Logic Pro X", "Bitwig Studio" });
    LogCapture log;
    DAWMonitor monitor;
    monitor.setCheckTimeoutMs(kNoKillTimeoutMs);
    QSignalSpy ableton(&monitor, &DAWMonitor::abletonStatusChanged);
    QSignalSpy reaper(&monitor, &DAWMonitor::reaperStatusChanged);
    QSignalSpy logic(&monitor, &DAWMonitor::logicStatusChanged);
    QSignalSpy bitwig(&monitor, &DAWMonitor::bitwigStatusChanged);
    QSignalSpy cubase(&monitor, &DAWMonitor::cubaseStatusChanged);

    monitor.startMonitoring(kNoTimerTickMs);
    // The checks of the first tick are under way before startMonitoring returns.
    QCOMPARE(monitor.findChildren<QProcess*>().size(), kPatterns.size());
    QTRY_VERIFY_WITH_TIMEOUT(settled(&monitor), kWaitMs);
    QCOMPARE(ableton.size(), 1);
    QCOMPARE(ableton.first().first().toBool(), true);
    QCOMPARE(reaper.size(), 1); // "reaper" matches "REAPER": pgrep -i
    QCOMPARE(logic.size(), 1); // "Logic Pro X" contains "Logic Pro"
    QCOMPARE(bitwig.size(), 0); // the pattern is "BitwigStudio", without the blank
    QCOMPARE(cubase.size(), 0);
    QVERIFY(monitor.isAbletonRunning() && monitor.isReaperRunning() && monitor.isLogicRunning());
    QVERIFY(!monitor.isBitwigRunning() && !monitor.isCubaseRunning());
    const QStringList lines = log.messages(QStringLiteral("daw.monitor"));
    for (const char* line : { "Ableton status changed: Running", "Reaper status changed: Running",
             "Logic Pro status changed: Running",
             "Started DAW (Ableton, Reaper, Logic) monitoring with interval 3600000 ms" })
        QVERIFY2(lines.contains(QLatin1String(line)), line);
    QCOMPARE(lines.filter(QStringLiteral("status changed")).size(), 3);
    QCOMPARE(pgrep.refusedRuns(), 0);
    for (const QString& pattern : kPatterns)
        QCOMPARE(pgrep.runsFor(pattern), 1);

    // A second start neither restarts nor logs.
    log.clear();
    monitor.startMonitoring(500);
    QCOMPARE(
        monitor.findChild<QTimer*>(QLatin1String(DAWMonitor::kPollTimerName))->interval(), kNoTimerTickMs);
    QCOMPARE(log.messages(QStringLiteral("daw.monitor")), QStringList());
    QVERIFY(settled(&monitor));

    // The same result again: nothing; a change: its signal and line.
    tick(&monitor);
    QTRY_VERIFY_WITH_TIMEOUT(settled(&monitor), kWaitMs);
    QCOMPARE(ableton.size() + reaper.size() + logic.size(), 3);
    pgrep.processes({ "Ableton Live 12 Suite" });
    tick(&monitor);
    QTRY_VERIFY_WITH_TIMEOUT(settled(&monitor), kWaitMs);
    QCOMPARE(ableton.size(), 1);
    QCOMPARE(reaper.size(), 2);
    QCOMPARE(reaper.last().first().toBool(), false);
    QCOMPARE(logic.size(), 2);
    QVERIFY(log.messages(QStringLiteral("daw.monitor"))
                .contains(QStringLiteral("Reaper status changed: Stopped")));
}

void tst_DAWMonitor::aNameCountsWhenItBeginsWithThePattern_data()
{
    QTest::addColumn<QString>("process");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("running");
    QTest::newRow("kernel thread oom_reaper") << "oom_reaper"
                                              << "REAPER" << false;
    QTest::newRow("REAPER") << "REAPER"
                            << "REAPER" << true;
    QTest::newRow("reaper, any case") << "reaper"
                                      << "REAPER" << true;
    QTest::newRow("Ableton Live 12 Suite") << "Ableton Live 12 Suite"
                                           << "Ableton" << true;
    QTest::newRow("Logic Pro X") << "Logic Pro X"
                                 << "Logic Pro" << true;
    QTest::newRow("Cubase 13") << "Cubase 13"
                               << "Cubase" << true;
    QTest::newRow("pattern inside a word") << "MyCubaseHelper"
                                           << "Cubase" << false;
}

void tst_DAWMonitor::aNameCountsWhenItBeginsWithThePattern()
{
    QFETCH(QString, process);
    QFETCH(QString, pattern);
    QFETCH(bool, running);
    FakePgrep pgrep;
    pgrep.processes({ process });
    DAWMonitor monitor;
    monitor.setCheckTimeoutMs(kNoKillTimeoutMs);
    monitor.startMonitoring(kNoTimerTickMs);
    QTRY_VERIFY_WITH_TIMEOUT(settled(&monitor), kWaitMs);
    const bool states[] = { monitor.isAbletonRunning(), monitor.isReaperRunning(), monitor.isLogicRunning(),
        monitor.isBitwigRunning(), monitor.isCubaseRunning() };
    for (int daw = 0; daw < kPatterns.size(); ++daw)
        QCOMPARE(states[daw], kPatterns[daw] == pattern && running);
}

void tst_DAWMonitor::pgrepErrorsAndHangsMeanNotRunning()
{
    FakePgrep pgrep;
    pgrep.processes({ "Cubase 13", "REAPER" });
    DAWMonitor monitor;
    monitor.setCheckTimeoutMs(kNoKillTimeoutMs);
    QSignalSpy cubase(&monitor, &DAWMonitor::cubaseStatusChanged);
    QSignalSpy reaper(&monitor, &DAWMonitor::reaperStatusChanged);
    monitor.startMonitoring(kNoTimerTickMs);
    QTRY_VERIFY_WITH_TIMEOUT(settled(&monitor), kWaitMs);
    QVERIFY(monitor.isCubaseRunning() && monitor.isReaperRunning());

    // An error exit of pgrep and a pgrep killed after its time-out.
    pgrep.exitWith(QStringLiteral("Cubase"), 3).hang({ QStringLiteral("REAPER") });
    monitor.setCheckTimeoutMs(DAWMonitor::kCheckTimeoutMs);
    tick(&monitor);
    QTRY_VERIFY_WITH_TIMEOUT(settled(&monitor), kWaitMs);
    QVERIFY(!monitor.isCubaseRunning());
    QVERIFY(!monitor.isReaperRunning());
    QCOMPARE(cubase.size(), 2);
    QCOMPARE(reaper.size(), 2);
    QCOMPARE(reaper.last().first().toBool(), false);

    // Once pgrep answers again the DAW is back.
    pgrep.hang({});
    monitor.setCheckTimeoutMs(kNoKillTimeoutMs);
    tick(&monitor);
    QTRY_VERIFY_WITH_TIMEOUT(settled(&monitor), kWaitMs);
    QVERIFY(monitor.isReaperRunning());
    QCOMPARE(reaper.size(), 3);
}

// Only pgrep's exit code counts: 64 MiB on each of its outputs is never kept
// (nothing of it is there to read when it ends) and never logged.
void tst_DAWMonitor::aFloodOfOutputIsNeitherKeptNorLogged()
{
    constexpr qint64 kFlood = 64 * 1024 * 1024;
    FakePgrep pgrep;
    QVERIFY(pgrep.isValid());
    pgrep.processes({ "REAPER" }).flood(QStringLiteral("REAPER"), kFlood);
    LogCapture capture;
    DAWMonitor monitor;
    monitor.setCheckTimeoutMs(kNoKillTimeoutMs);
    QList<qint64> keptAtTheEnd;
    const auto watchChecks = [&] {
        for (QProcess* check : monitor.findChildren<QProcess*>()) {
            connect(check, &QProcess::finished, this, [&keptAtTheEnd, check] {
                keptAtTheEnd << check->bytesAvailable() + check->readAllStandardError().size();
            });
        }
    };
    monitor.startMonitoring(kNoTimerTickMs);
    watchChecks(); // the first tick runs inside the start
    QTRY_VERIFY_WITH_TIMEOUT(settled(&monitor), kWaitMs);
    QCOMPARE(keptAtTheEnd.size(), kPatterns.size());
    QVERIFY(monitor.isReaperRunning());
    QCOMPARE(keptAtTheEnd, QList<qint64>(kPatterns.size(), 0));
    qint64 logged = 0;
    for (const LogCapture::Entry& entry : capture.entries())
        logged += entry.message.size();
    QVERIFY2(logged < 4096, qPrintable(QString::number(logged)));
}

void tst_DAWMonitor::noSecondCheckWhileOneIsInFlight()
{
    FakePgrep pgrep;
    pgrep.hang({ QStringLiteral("REAPER") });
    DAWMonitor monitor;
    monitor.setCheckTimeoutMs(kNoKillTimeoutMs);
    monitor.startMonitoring(kNoTimerTickMs);
    QTRY_COMPARE_WITH_TIMEOUT(monitor.findChildren<QProcess*>().size(), 1, kWaitMs);
    const QPointer<QProcess> hangingCheck = monitor.findChild<QProcess*>();
    for (int ticks = 1; ticks <= 2; ++ticks) {
        tick(&monitor);
        QTRY_COMPARE_WITH_TIMEOUT(monitor.findChildren<QProcess*>().size(), 1, kWaitMs);
        QCOMPARE(pgrep.runsFor(QStringLiteral("Cubase")), 1 + ticks);
    }
    // The first REAPER check is still the only one.
    QVERIFY(hangingCheck);
    QCOMPARE(pgrep.runsFor(QStringLiteral("REAPER")), 1);
    monitor.stopMonitoring();
    QTRY_VERIFY_WITH_TIMEOUT(settled(&monitor), kWaitMs);
}

void tst_DAWMonitor::stopKillsRunningChecks()
{
    FakePgrep pgrep;
    pgrep.processes({ "REAPER" });
    LogCapture log;
    DAWMonitor monitor;
    monitor.setCheckTimeoutMs(kNoKillTimeoutMs);
    QSignalSpy reaper(&monitor, &DAWMonitor::reaperStatusChanged);
    monitor.startMonitoring(kNoTimerTickMs);
    QTRY_VERIFY_WITH_TIMEOUT(settled(&monitor), kWaitMs);
    QVERIFY(monitor.isReaperRunning());

    pgrep.hang({ QStringLiteral("REAPER") });
    tick(&monitor);
    QTRY_COMPARE_WITH_TIMEOUT(pgrep.runsFor(QStringLiteral("REAPER")), 2, kWaitMs);
    monitor.stopMonitoring();
    // The killed check ended inside the stop.
    QCOMPARE(reaper.size(), 2);
    QVERIFY(!monitor.isReaperRunning());
    QCOMPARE(log.count(QtInfoMsg, QStringLiteral("Stopped DAW monitoring")), 1);

    // Not monitoring: no line, but running checks still die.
    tick(&monitor);
    QTRY_COMPARE_WITH_TIMEOUT(pgrep.runsFor(QStringLiteral("REAPER")), 3, kWaitMs);
    monitor.stopMonitoring();
    QCOMPARE(log.count(QtInfoMsg, QStringLiteral("Stopped DAW monitoring")), 1);
    QVERIFY(monitor.findChildren<QProcess*>().size() <= kPatterns.size());
    QTRY_VERIFY_WITH_TIMEOUT(settled(&monitor), kWaitMs);
}

void tst_DAWMonitor::missingPgrepReportsNotRunningAndChecksAgain()
{
    LogCapture log;
    DAWMonitor monitor;
    QSignalSpy reaper(&monitor, &DAWMonitor::reaperStatusChanged);
    {
        FakePgrep missing(FakePgrep::Mode::Missing);
        monitor.startMonitoring(kNoTimerTickMs);
        tick(&monitor);
        QTRY_VERIFY_WITH_TIMEOUT(settled(&monitor), kWaitMs);
    }
    QCOMPARE(log.count(QtWarningMsg, QStringLiteral("Could not start pgrep")), 1);
    QCOMPARE(reaper.size(), 0);

    // The failed checks left no DAW marked as in flight.
    FakePgrep pgrep;
    pgrep.processes({ "REAPER" });
    tick(&monitor);
    QTRY_COMPARE_WITH_TIMEOUT(reaper.size(), 1, kWaitMs);
    QVERIFY(monitor.isReaperRunning());
    QCOMPARE(pgrep.runsFor(QStringLiteral("REAPER")), 1);
    QTRY_VERIFY_WITH_TIMEOUT(settled(&monitor), kWaitMs);
}

void tst_DAWMonitor::realPgrepSeesACopiedBinaryNamedReaper()
{
    if (QStandardPaths::findExecutable(QStringLiteral("pgrep")).isEmpty())
        QFAIL("pgrep (procps) and sleep are needed: run scripts/setup");
    QTemporaryDir dir;
    // Linux also has a kernel thread of this name; a copy makes sure one runs here.
    NamedProcess oomReaper(dir, QStringLiteral("oom_reaper"));
    NamedProcess fakeReaper(dir, QStringLiteral("REAPER"));
    QVERIFY(oomReaper.started() && fakeReaper.started());

    DAWMonitor monitor;
    QSignalSpy reaper(&monitor, &DAWMonitor::reaperStatusChanged);
    monitor.startMonitoring(kNoTimerTickMs);
    QTRY_COMPARE_WITH_TIMEOUT(reaper.size(), 1, kWaitMs);
    QVERIFY(monitor.isReaperRunning());
    QTRY_VERIFY_WITH_TIMEOUT(settled(&monitor), kWaitMs);

    fakeReaper.stop();
    tick(&monitor);
    QTRY_COMPARE_WITH_TIMEOUT(reaper.size(), 2, kWaitMs);
    // Only "oom_reaper" is left, and it is not REAPER.
    QVERIFY(!monitor.isReaperRunning());
    QTRY_VERIFY_WITH_TIMEOUT(settled(&monitor), kWaitMs);
}

void tst_DAWMonitor::instanceLivesWithTheMonitor()
{
    QCOMPARE(DAWMonitor::instance(), nullptr);
    {
        FakePgrep pgrep;
        DAWMonitor monitor;
        QCOMPARE(DAWMonitor::instance(), &monitor);
        monitor.startMonitoring(kNoTimerTickMs);
    } // destroyed with checks running
    QCOMPARE(DAWMonitor::instance(), nullptr);
}

QTEST_GUILESS_MAIN(tst_DAWMonitor)
#include "tst_DAWMonitor.moc"
