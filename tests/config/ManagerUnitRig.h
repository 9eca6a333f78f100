#pragma once

// A simulated unit on the real device service, the manager's host over it, and
// the waits of tests that run whole units: the units' protocol timers run on
// virtual clocks that move only when the test moves them.
#include "config/TestKalderHost.h"
#include "device/kalder/KalderDataModel.h"
#include "device/kalder/KalderDevice.h"
#include "device/protocol/VProtocolV3.h"
#include "device/service/DeviceManagementService.h"
#include "device/thread/DeviceThreadController.h"
#include "support/kalder/PluggedKalder.h"
#include "support/kalder/SimulatedKalderContent.h"
#include "support/thread/DeviceThreadClock.h"

#include <QEventLoop>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <vector>

namespace units {

constexpr int kTxTickMs = 1;
constexpr int kConnectTimeoutMs = 20000;
constexpr int kReadTimeoutMs = 60000;
constexpr qint64 kFirstHandshakeMs
    = VProtocolDevice::kStartupHandshakeDelayMs + VProtocolV3::kHandshakeStartDelayMs;

// What a QTRY_ macro allows when given no time-out.
constexpr int kDefaultWaitMs = 5000;
constexpr int kLookIntervalMs = 5;
// Steps of the virtual clock: shorter than a request time-out; enough for a
// silent unit's three PING time-outs and then some.
constexpr qint64 kClockStepMs = 100;
constexpr int kMaxClockSteps = 200;

// Waits in an event loop until `done` holds. The simulated units answer on this
// thread, and QTRY_ macros sleep 10 ms between looks: each of thousands of
// requests would wait out such a sleep. Here the units' events are handled as
// they come, and `done` is looked at every few milliseconds.
template <typename Done> bool waitUntil(Done done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer look;
    look.setInterval(kLookIntervalMs);
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        // As QTest::qWait does: objects let go of with deleteLater() go now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (done())
            loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    look.start();
    limit.start(timeoutMs);
    loop.exec();
    return done();
}

#define UNITS_VERIFY(expr, timeoutMs) QVERIFY2(waitUntil([&] { return bool(expr); }, timeoutMs), #expr)
#define UNITS_COMPARE(actual, expected, timeoutMs)                                                           \
    do {                                                                                                     \
        waitUntil([&] { return (actual) == (expected); }, timeoutMs);                                        \
        QCOMPARE(actual, expected);                                                                          \
    } while (false)

inline SimulatedUnit::Spec secondSpec()
{
    SimulatedUnit::Spec spec;
    spec.serialNumber = "KLD-0002";
    spec.locationId = 0x14200000;
    spec.port = SimulatedUnit::Port::B;
    spec.name = "Kalder Spare";
    return spec;
}

inline QList<int> trackCounts(const KalderDataModel* model)
{
    QList<int> counts;
    for (const KalderSetlist* setlist : model->setlists()->setlists())
        counts << setlist->trackCount();
    return counts;
}

inline int padsUnlike(const KalderDataModel* a, const KalderDataModel* b)
{
    int unlike = 0;
    for (int i = 0; i < ButtonConfiguration::ButtonCount; ++i)
        unlike += *a->buttons()->getButton(i) == *b->buttons()->getButton(i) ? 0 : 1;
    return unlike;
}

inline QStringList setlistNamesOf(const SetlistDatabase* database)
{
    QStringList names;
    for (const KalderSetlist* setlist : database->setlists())
        names.append(setlist->name());
    return names;
}

inline bool sameContent(const KalderDataModel* a, const KalderDataModel* b)
{
    return *a->buttons() == *b->buttons() && *a->setlists() == *b->setlists();
}

// Lets the start-up delays of the unit plugged last on `clock` pass, as soon as
// its controller has started.
inline bool startOnClock(DeviceManagementService& service, const QString& id, DeviceThreadClock& clock)
{
    const bool started = waitUntil(
        [&] {
            DeviceThreadController* controller = service.deviceController(id);
            if (!controller || !controller->isRunning())
                return false;
            clock.follow(controller);
            return clock.msUntilNextTimer() >= 0;
        },
        kConnectTimeoutMs);
    if (started)
        clock.advanceMs(kFirstHandshakeMs - clock.nowMs());
    return started;
}

// Once the unit has one more request of `command` than `before`, one the test
// made it leave unanswered, moves the unit's clock past that request's time-out.
inline bool timeOutTheNext(const SimulatedKalder& unit, quint8 command, int before, DeviceThreadClock& clock)
{
    if (!waitUntil([&] { return unit.receivedCount(command) > before; }, kReadTimeoutMs))
        return false;
    clock.advanceMs(VProtocolV3::kRequestTimeoutMs);
    return true;
}

// One simulated unit plugged into a running device service, and the host the
// manager is given over it. The unit's protocol timers run on a virtual clock,
// a fresh one for each plug, that moves only when the test moves it.
struct ServiceWithUnit
{
    ServiceWithUnit(MidiSystemFixture& midi, SimulatedKalder& unit, const SimulatedUnit::Spec& spec = {})
        : plugged(midi, unit, false, spec)
    {
        service.setControllerTxTickMs(kTxTickMs);
    }

    // True once the unit is connected; `id` is then its persistent id.
    bool plug() { return service.initialize() && plugAgain(); }

    // Plugs the unit in (again), once the service has let go of its last
    // controller, and waits until it is connected.
    bool plugAgain()
    {
        QSignalSpy connected(&service, &IDeviceManagementService::deviceConnected);
        if (!id.isEmpty() && !waitUntil([this] { return !service.deviceController(id); }, kConnectTimeoutMs))
            return false;
        clocks.push_back(std::make_unique<DeviceThreadClock>());
        service.setControllerTimeSource(clocks.back()->timeSource());
        plugged.plug();
        id = plugged.portA().persistentId();
        if (!startOnClock(service, id, clock()))
            return false;
        return !connected.isEmpty() || connected.wait(kConnectTimeoutMs);
    }

    // The virtual clock of the unit plugged last.
    DeviceThreadClock& clock() { return *clocks.back(); }

    // Moves time on in short steps, handling what the unit sends between them,
    // until `done` holds: for a silent unit running out of PINGs.
    template <typename Done> bool runClockUntil(Done done)
    {
        for (int step = 0; step < kMaxClockSteps; ++step) {
            if (waitUntil(done, kLookIntervalMs))
                return true;
            clock().advanceMs(kClockStepMs);
        }
        return waitUntil(done, kDefaultWaitMs);
    }

    PluggedKalder plugged;
    // Kept while the controllers made on them may still run.
    std::vector<std::unique_ptr<DeviceThreadClock>> clocks;
    DeviceManagementService service;
    TestKalderHost host { &service };
    QString id;
};

} // namespace units
