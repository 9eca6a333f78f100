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

// Writes to the units and edits not sent, as the configuration manager reports them.
struct FakeUnits
{
    bool writing = false;
    QStringList unsent;
    // What Send First cannot send; empty: it sends everything and a write starts.
    QStringList refusals;
    int sends = 0;

    QuitGuard::WriteActivity writes()
    {
        QuitGuard::WriteActivity activity;
        activity.running = [this] { return writing; };
        activity.unitName = [] { return QStringLiteral("Stage Right"); };
        return activity;
    }
    QuitGuard::UnsentEdits edits()
    {
        QuitGuard::UnsentEdits edits;
        edits.units = [this] { return unsent; };
        edits.sendAll = [this] {
            ++sends;
            if (refusals.isEmpty())
                writing = true;
            return refusals;
        };
        return edits;
    }
};

struct GuardRig
{
    std::shared_ptr<ManualTimeSource> clock = std::make_shared<ManualTimeSource>();
    FakeFlash flash;
    FakeUnits units;
    int quits = 0;
    QuitGuard guard { [this] { ++quits; }, clock };

    GuardRig()
    {
        guard.setFlashActivity(flash.activity());
        guard.setWriteActivity(units.writes());
        guard.setUnsentEdits(units.edits());
    }
    void startWrite()
    {
        units.writing = true;
        guard.onWriteActivityChanged();
    }
    // The unit answered the last write; `sent` says whether it took the edits.
    void endWrite(bool sent = true)
    {
        units.writing = false;
        if (sent)
            units.unsent.clear();
        guard.onWriteActivityChanged();
    }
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

    // A quit during a Send waits for it to end, within a limit the user is told;
    // a user's quit asks first, a signal's does not.
    void aQuitDuringASendWaitsForItsEnd_data()
    {
        QTest::addColumn<bool>("fromSignal");
        QTest::addColumn<QString>("ending");
        QTest::newRow("Quit When Done, the Send ends") << false << "ends";
        QTest::newRow("Quit When Done, the limit passes") << false << "limit";
        QTest::newRow("Quit When Done, then Keep Running") << false << "keep running";
        QTest::newRow("Keep Running") << false << "not asked to wait";
        QTest::newRow("signal, the Send ends") << true << "ends";
        QTest::newRow("signal, the limit passes") << true << "limit";
        QTest::newRow("signal, a second signal") << true << "second";
    }

    void aQuitDuringASendWaitsForItsEnd()
    {
        QFETCH(bool, fromSignal);
        QFETCH(QString, ending);
        GuardRig rig;
        rig.startWrite();
        QVERIFY(rig.guard.wouldAsk());
        if (fromSignal) {
            rig.guard.requestQuitFromSignal(SIGTERM);
            QVERIFY(!rig.guard.isConfirmationOpen());
        } else {
            QSignalSpy asked(&rig.guard, &QuitGuard::confirmationRequested);
            QVERIFY(!rig.guard.requestQuit());
            QCOMPARE(asked.count(), 1);
            QCOMPARE(rig.guard.question(), QuitGuard::Question::WRITE);
            QCOMPARE(rig.guard.confirmationTitle(), QStringLiteral("Send in Progress"));
            QVERIFY(rig.guard.confirmationText().contains("sending edits to Stage Right"));
            QVERIFY(rig.guard.confirmationText().contains("at most 60 seconds"));
            QCOMPARE(rig.guard.quitAnswerText(), QStringLiteral("Quit When Done"));
            QVERIFY(rig.guard.sendFirstText().isEmpty());
            if (ending == "not asked to wait") {
                rig.guard.cancelQuit();
                rig.endWrite();
                rig.clock->advanceMs(QuitGuard::kWriteWaitMs);
                QCOMPARE(rig.quits, 0);
                QVERIFY(!rig.guard.isConfirmationOpen());
                return;
            }
            rig.guard.confirmQuit();
            // Waiting, the window says so and keeps one answer: keep running.
            QCOMPARE(rig.guard.question(), QuitGuard::Question::WAITING);
            QVERIFY(rig.guard.confirmationText().contains("Stage Right"));
            QVERIFY(rig.guard.quitAnswerText().isEmpty());
        }
        QVERIFY(rig.guard.isWaitingForWrite());
        rig.clock->advanceMs(QuitGuard::kWriteWaitMs - 1);
        QCOMPARE(rig.quits, 0);
        if (ending == "ends") {
            rig.endWrite();
        } else if (ending == "limit") {
            rig.clock->advanceMs(1);
        } else if (ending == "second") {
            rig.guard.requestQuitFromSignal(SIGINT);
        } else {
            rig.guard.cancelQuit();
            rig.endWrite();
            QCOMPARE(rig.quits, 0);
            QVERIFY(!rig.guard.isWaitingForWrite());
            return;
        }
        QCOMPARE(rig.quits, 1);
        QVERIFY(!rig.guard.isWaitingForWrite());
        QVERIFY(!rig.guard.isConfirmationOpen());
        rig.clock->advanceMs(QuitGuard::kWriteWaitMs);
        rig.endWrite();
        QCOMPARE(rig.quits, 1);
    }

    // Edits not on their units: a user's quit asks to send them first, quit
    // anyway, or stay; a Send that leaves edits unsent asks again.
    void aQuitWithEditsNotSentAsks_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("Keep Running") << "keep running";
        QTest::newRow("Quit Anyway") << "quit anyway";
        QTest::newRow("Send First") << "send first";
        QTest::newRow("Send First, the unit is not connected") << "send first refused";
        QTest::newRow("Send First, the Send fails") << "send first fails";
    }

    void aQuitWithEditsNotSentAsks()
    {
        QFETCH(QString, answer);
        GuardRig rig;
        rig.units.unsent = QStringList { QStringLiteral("Stage Right: pads, setlists") };
        QVERIFY(rig.guard.wouldAsk());
        QVERIFY(!rig.guard.requestQuit());
        QCOMPARE(rig.guard.question(), QuitGuard::Question::UNSENT);
        QCOMPARE(rig.guard.confirmationTitle(), QStringLiteral("Edits Not Sent"));
        QVERIFY(rig.guard.confirmationText().contains("Stage Right: pads, setlists"));
        QCOMPARE(rig.guard.quitAnswerText(), QStringLiteral("Quit Anyway"));
        QCOMPARE(rig.guard.sendFirstText(), QStringLiteral("Send First"));
        QCOMPARE(rig.quits, 0);
        if (answer == "keep running") {
            rig.guard.cancelQuit();
            QCOMPARE(rig.quits, 0);
            QVERIFY(!rig.guard.isConfirmationOpen());
            return;
        }
        if (answer == "quit anyway") {
            rig.guard.confirmQuit();
            QCOMPARE(rig.quits, 1);
            QCOMPARE(rig.units.sends, 0);
            return;
        }
        if (answer == "send first refused")
            rig.units.refusals = QStringList { QStringLiteral("Stage Right: it is not connected") };
        rig.guard.sendFirst();
        QCOMPARE(rig.units.sends, 1);
        QCOMPARE(rig.quits, 0);
        if (answer == "send first refused") {
            // Nothing left for the units: the question stays and says why.
            QCOMPARE(rig.guard.question(), QuitGuard::Question::UNSENT);
            QVERIFY(rig.guard.confirmationText().contains("Not sent:\nStage Right: it is not connected"));
            rig.guard.confirmQuit();
            QCOMPARE(rig.quits, 1);
            return;
        }
        QCOMPARE(rig.guard.question(), QuitGuard::Question::WAITING);
        rig.endWrite(answer == "send first");
        if (answer == "send first") {
            QCOMPARE(rig.quits, 1);
            return;
        }
        // The unit did not take them: the user hears of the edits before they go.
        QCOMPARE(rig.quits, 0);
        QCOMPARE(rig.guard.question(), QuitGuard::Question::UNSENT);
        rig.guard.cancelQuit();
        QCOMPARE(rig.quits, 0);
    }

    // A quit signal asks nothing: edits not sent are lost, and the log says so.
    void aQuitSignalDoesNotWaitForEditsNotSent()
    {
        GuardRig rig;
        rig.units.unsent = QStringList { QStringLiteral("Stage Right: configuration") };
        rig.guard.requestQuitFromSignal(SIGTERM);
        QCOMPARE(rig.quits, 1);
        QVERIFY(!rig.guard.isConfirmationOpen());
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

    // Without a tray a close quits at once, but not during a Send or with edits not sent.
    void theCloseAsksWhileASendRunsOrEditsWait_data()
    {
        QTest::addColumn<bool>("writing");
        QTest::newRow("a Send runs") << true;
        QTest::newRow("edits not sent") << false;
    }

    void theCloseAsksWhileASendRunsOrEditsWait()
    {
        QFETCH(bool, writing);
        SystemTrayManager tray(nullptr);
        FakeUnits units;
        tray.quitGuard()->setWriteActivity(units.writes());
        tray.quitGuard()->setUnsentEdits(units.edits());
        units.writing = writing;
        if (!writing)
            units.unsent = QStringList { QStringLiteral("Stage Right: pads") };
        QSignalSpy quitting(&tray, &SystemTrayManager::quitRequested);
        QVERIFY(!tray.handleCloseRequest());
        QCOMPARE(
            tray.quitGuard()->question(), writing ? QuitGuard::Question::WRITE : QuitGuard::Question::UNSENT);
        QCOMPARE(quitting.count(), 0);
        tray.quitGuard()->confirmQuit();
        if (writing) {
            QCOMPARE(quitting.count(), 0);
            units.writing = false;
            tray.quitGuard()->onWriteActivityChanged();
        }
        QCOMPARE(quitting.count(), 1);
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
