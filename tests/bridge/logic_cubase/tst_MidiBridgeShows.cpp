// Show-like runs of the Logic Pro and Cubase bridges on a simulated unit: presses
// in random order among kills and restarts of the DAW's process, freezes (the
// process stays, so the DAW is still judged there) and DAW switches.
#include "MidiBridgeRig.h"

#include "bridge/logic_cubase/CubaseManager.h"
#include "bridge/logic_cubase/DAWMonitorSeam.h"
#include "bridge/logic_cubase/KalderCubaseBridge.h"
#include "bridge/logic_cubase/KalderLogicBridge.h"
#include "bridge/logic_cubase/LogicManager.h"
#include "support/bridge/ShowSeeds.h"
#include "support/service/TestSettings.h"

#include <QRandomGenerator>
#include <QtTest>

namespace {
using namespace KalderEnums;

// The bridge's press step in reach of the test.
template <typename Bridge> class ShowBridge : public Bridge
{
public:
    using Bridge::Bridge;
    void press(KalderCommand command, const QVariantList& params)
    {
        this->runPress(command, QString(), params);
    }
};
} // namespace

class tst_MidiBridgeShows : public QObject
{
    Q_OBJECT
    std::unique_ptr<MidiBridgeRig> m_rig;

    struct Show
    {
        std::unique_ptr<KalderDAWBridge> bridge;
        std::function<void(KalderCommand, const QVariantList&)> press;
    };

    Show makeBridge(bool logic)
    {
        Show show;
        const QList<Marker> songs = MidiBridgeRig::songsAtSeconds({ 10, 20, 30, 40 });
        if (logic) {
            auto* b = new ShowBridge<KalderLogicBridge>(m_rig->getter());
            b->getLogicManager()->setMarkers(songs);
            show.press = [b](KalderCommand c, const QVariantList& p) { b->press(c, p); };
            show.bridge.reset(b);
        } else {
            auto* b = new ShowBridge<KalderCubaseBridge>(m_rig->getter());
            b->getCubaseManager()->setMarkers(songs);
            show.press = [b](KalderCommand c, const QVariantList& p) { b->press(c, p); };
            show.bridge.reset(b);
        }
        show.bridge->enableSync(true);
        show.bridge->refreshKalderConnection();
        show.bridge->connectToDAW();
        return show;
    }
    void setRunning(bool logic, bool running)
    {
        if (logic)
            m_rig->monitor().setLogicRunning(running);
        else
            m_rig->monitor().setCubaseRunning(running);
    }

private slots:
    void initTestCase()
    {
        TestSettings::useProductStore();
        m_rig = std::make_unique<MidiBridgeRig>();
        QVERIFY(m_rig->start());
    }
    void cleanupTestCase() { m_rig.reset(); }

    // After every press it was carried out or told; with the process gone it is
    // told as such and with the process there it is never told so; with the unit's
    // commands to the DAW off it is told that. After every
    // step the status is the process's; at the end of a run the unit's DAW code
    // is too. A failure names its seed (TALVIX_SHOW_SEED replays it).
    void randomShowsEndEveryPress_data()
    {
        QTest::addColumn<bool>("logic");
        QTest::newRow("Logic Pro") << true;
        QTest::newRow("Cubase") << false;
    }
    void randomShowsEndEveryPress()
    {
        QFETCH(bool, logic);
        const QString gone = QStringLiteral("%1 is not running").arg(logic ? "Logic Pro" : "Cubase");
        static const QList<QPair<KalderCommand, QVariantList>> kPresses { { FROM_KALDER_GOTO_NEXT,
                                                                              { 22, 0u } },
            { FROM_KALDER_GOTO_PREV, { 22, 0u } }, { FROM_KALDER_PLAY, { 22, 2u } },
            { FROM_KALDER_PLAY, { 22, 9u } }, { FROM_KALDER_PLAY_TRANSPORT, { 22 } },
            { FROM_KALDER_STOP, { 22 } }, { FROM_KALDER_FAST_FWD_START, {} },
            { FROM_KALDER_FAST_FWD_STOP, {} }, { FROM_KALDER_REFRESH, {} }, { FROM_KALDER_PANIC, {} } };
        constexpr int kSteps = 40;
        ShowTally tally;
        const QList<quint32> seeds = showSeeds(5);
        for (const quint32 seed : seeds) {
            QRandomGenerator rng(seed);
            setRunning(logic, true);
            Show show = makeBridge(logic);
            bool running = true;
            for (int step = 0; step < kSteps; ++step) {
                const QByteArray at = QStringLiteral("seed %1, step %2").arg(seed).arg(step).toUtf8();
                const int roll = int(rng.bounded(100));
                if (roll < 65) {
                    const auto& [command, params] = kPresses.at(int(rng.bounded(kPresses.size())));
                    QSignalSpy told(show.bridge.get(), &KalderDAWBridge::commandNotSent);
                    const KalderDAWBridge::PressTally before = show.bridge->pressTally();
                    show.press(command, params);
                    const KalderDAWBridge::PressTally after = show.bridge->pressTally();
                    QVERIFY2(after.taken == before.taken + 1, at);
                    QVERIFY2(after.carriedOut + after.notSent == after.taken, at);
                    QVERIFY2(show.bridge->pressesAwaitingOutcome() == 0, at);
                    const bool toldGone = !told.isEmpty() && told.first().at(1).toString() == gone;
                    QVERIFY2(toldGone == !running, at);
                } else if (roll < 72) {
                    // A press from the unit while its commands to the DAW are off: through
                    // the base's gates, told why, and counted like every other.
                    QSignalSpy told(show.bridge.get(), &KalderDAWBridge::commandNotSent);
                    const KalderDAWBridge::PressTally before = show.bridge->pressTally();
                    show.bridge->enableKalderToDAW(false);
                    emit m_rig->getter()()->nextRequested(22, 0);
                    // The unit's requests reach the bridge queued.
                    QCoreApplication::sendPostedEvents(show.bridge.get(), QEvent::MetaCall);
                    show.bridge->enableKalderToDAW(true);
                    const KalderDAWBridge::PressTally after = show.bridge->pressTally();
                    QVERIFY2(after.taken == before.taken + 1 && after.notSent == before.notSent + 1, at);
                    QVERIFY2(told.size() == 1
                            && told.first().at(1).toString().endsWith(QLatin1String("are turned off")),
                        at);
                } else if (roll < 80) {
                    running = !running; // killed, or started again
                    setRunning(logic, running);
                } else if (roll < 92) {
                    // Frozen: the process is still there, so nothing changes for the bridge.
                } else {
                    // Another DAW chosen and this one again: a new bridge, no notice.
                    tally.add(show.bridge->pressTally());
                    show = {};
                    show = makeBridge(logic);
                    QVERIFY2(show.bridge->notSentNotice().isEmpty(), at);
                }
                const bool linked = show.bridge->getConnectionStatus() == KalderDAWBridge::BOTH_CONNECTED;
                QVERIFY2(linked == running, at);
            }
            const QByteArray code = running ? QByteArray("4") : QByteArray("0");
            QVERIFY2(m_rig->dawCodeInNextPing() == code,
                QStringLiteral("seed %1, the unit's DAW code").arg(seed).toUtf8());
            tally.add(show.bridge->pressTally());
            show = {};
            QVERIFY(m_rig->flushDeviceThreads());
        }
        setRunning(logic, false);
        tally.print(logic ? "Logic Pro" : "Cubase", int(seeds.size()));
    }
};

QTEST_MAIN(tst_MidiBridgeShows)
#include "tst_MidiBridgeShows.moc"
