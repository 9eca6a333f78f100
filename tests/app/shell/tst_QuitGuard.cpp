#include "app/shell/QuitGuard.h"
#include "app/shell/QuitSignals.h"
#include "app/shell/SystemTrayManager.h"
#include "support/protocol/ManualTimeSource.h"

#include <QApplication>
#include <QSignalSpy>
#include <QtTest>

#include <csignal>

namespace {
// A flash the test starts and ends, on a unit of a known name.
struct FakeFlash
{
    bool running = false;
    int stops = 0;

    QuitGuard::FlashActivity activity()
    {
        QuitGuard::FlashActivity flash;
        flash.running = [this] { return running; };
        flash.unitName = [] { return QStringLiteral("Stage Left"); };
        flash.stop = [this] {
            ++stops;
            running = false;
        };
        return flash;
    }
};

struct GuardRig
{
    std::shared_ptr<ManualTimeSource> clock = std::make_shared<ManualTimeSource>();
    FakeFlash flash;
    int quits = 0;
    QuitGuard guard { [this] { ++quits; }, clock };

    GuardRig() { guard.setFlashActivity(flash.activity()); }
    void startFlash()
    {
        flash.running = true;
        guard.onFlashActivityChanged();
    }
    void endFlash()
    {
        flash.running = false;
        guard.onFlashActivityChanged();
    }
};
} // namespace

// What quitting does while a unit's firmware is written: a user's quit asks
// (and tells which unit), a quit signal waits for the flash within its limit,
// and the signals reach the event loop through the handler's socket.
class tst_QuitGuard : public QObject
{
    Q_OBJECT

private slots:
    void withoutAFlashEveryQuitGoesAtOnce()
    {
        GuardRig rig;
        QVERIFY(rig.guard.requestQuit());
        QCOMPARE(rig.quits, 1);
        rig.guard.requestQuitFromSignal(SIGTERM);
        QCOMPARE(rig.quits, 2);
        QVERIFY(!rig.guard.isConfirmationOpen());
    }

    void aUsersQuitDuringAFlashAsksFirst_data()
    {
        QTest::addColumn<bool>("quitAnyway");
        QTest::newRow("keep running") << false;
        QTest::newRow("quit anyway") << true;
    }

    void aUsersQuitDuringAFlashAsksFirst()
    {
        QFETCH(bool, quitAnyway);
        GuardRig rig;
        rig.startFlash();
        QSignalSpy asked(&rig.guard, &QuitGuard::confirmationRequested);
        QVERIFY(!rig.guard.requestQuit());
        QCOMPARE(rig.quits, 0);
        QCOMPARE(asked.count(), 1);
        QVERIFY(rig.guard.isConfirmationOpen());
        QVERIFY(rig.guard.confirmationText().contains("The firmware of Stage Left is being updated"));
        if (quitAnyway) {
            rig.guard.confirmQuit();
            QCOMPARE(rig.flash.stops, 1);
            QCOMPARE(rig.quits, 1);
        } else {
            rig.guard.cancelQuit();
            QCOMPARE(rig.flash.stops, 0);
            QCOMPARE(rig.quits, 0);
            // The flash ends later: the quit the user took back stays taken back.
            rig.endFlash();
            QCOMPARE(rig.quits, 0);
        }
        QVERIFY(!rig.guard.isConfirmationOpen());
    }

    // Nothing left to answer once the flash is over; a second Quit goes at once.
    void theQuestionClosesWhenTheFlashEnds()
    {
        GuardRig rig;
        rig.startFlash();
        QVERIFY(!rig.guard.requestQuit());
        rig.endFlash();
        QVERIFY(!rig.guard.isConfirmationOpen());
        QCOMPARE(rig.quits, 0);
        QVERIFY(rig.guard.requestQuit());
        QCOMPARE(rig.quits, 1);
    }

    void aQuitSignalWaitsForTheFlash_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("the flash ends") << "ends";
        QTest::newRow("the limit passes") << "limit";
        QTest::newRow("a second signal") << "second";
    }

    void aQuitSignalWaitsForTheFlash()
    {
        QFETCH(QString, ending);
        GuardRig rig;
        rig.startFlash();
        rig.guard.requestQuitFromSignal(SIGTERM);
        QVERIFY(rig.guard.isWaitingForFlash());
        QVERIFY(!rig.guard.isConfirmationOpen());
        rig.clock->advanceMs(QuitGuard::kSignalFlashWaitMs - 1);
        QCOMPARE(rig.quits, 0);
        QCOMPARE(rig.flash.stops, 0);
        if (ending == "ends") {
            rig.endFlash();
            QCOMPARE(rig.flash.stops, 0);
        } else if (ending == "limit") {
            rig.clock->advanceMs(1);
            QCOMPARE(rig.flash.stops, 1);
        } else {
            rig.guard.requestQuitFromSignal(SIGINT);
            QCOMPARE(rig.flash.stops, 1);
        }
        QCOMPARE(rig.quits, 1);
        QVERIFY(!rig.guard.isWaitingForFlash());
        rig.clock->advanceMs(QuitGuard::kSignalFlashWaitMs);
        QCOMPARE(rig.quits, 1);
    }

    // The tray's Quit and a close of the window take the guard's way.
    void theTrayAsksWhileAFlashRuns()
    {
        SystemTrayManager tray(nullptr);
        FakeFlash flash;
        tray.quitGuard()->setFlashActivity(flash.activity());
        flash.running = true;
        QSignalSpy quitting(&tray, &SystemTrayManager::quitRequested);
        tray.quitFromTray();
        QCOMPARE(quitting.count(), 0);
        QVERIFY(tray.quitGuard()->isConfirmationOpen());
        tray.quitGuard()->cancelQuit();
        // Without a tray a close quits at once, but not during a flash.
        QVERIFY(!tray.handleCloseRequest());
        QVERIFY(tray.quitGuard()->isConfirmationOpen());
        QVERIFY(!tray.isQuitting());
        tray.quitGuard()->confirmQuit();
        QCOMPARE(flash.stops, 1);
        QCOMPARE(quitting.count(), 1);
        QVERIFY(tray.isQuitting());
        QVERIFY(tray.handleCloseRequest());
    }

    void aSignalReachesTheEventLoop_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    void aSignalReachesTheEventLoop()
    {
        QFETCH(int, signalNumber);
        QuitSignals quitSignals;
        QVERIFY(quitSignals.isInstalled());
        QSignalSpy requested(&quitSignals, &QuitSignals::quitRequested);
        ::raise(signalNumber);
        // Still here: the handler only wrote into the socket.
        QVERIFY(requested.wait());
        QCOMPARE(requested.count(), 1);
        QCOMPARE(requested.first().first().toInt(), signalNumber);
    }
};

QTEST_MAIN(tst_QuitGuard)
#include "tst_QuitGuard.moc"
