/*
 * Drives one or two hosts against the same simulated unit and gives tests ways to wait for traffic
 * that crosses threads. The constructor creates no host, so start() has to come before the calls
 * that need one: it plugs the unit, then builds and starts the hosts. Waiting goes through
 * waitUntil, which keeps the calling thread's event loop running between checks. settleUnit sends
 * numbered markers behind the queued traffic, drainUnit builds on it, and deliver drains between
 * attempts. Both hosts share the unit's received list and the marker counter.
 */
#include "BridgeRig.h"

#include "support/kalder/ScaledTimeSource.h"
#include "support/logging/ThreadSafeTestLog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <memory>

namespace {
constexpr quint8 kHostDeviceId = 16;
constexpr int kEventSliceMs = 5;
// The settle marker: a display selection, which no bridge sends, carrying a
// number of the rig's own.
constexpr quint8 kMarkerCommand = 46;
const char* const kMarkerName = "DISPLAY_SELECTION";
// Markers are compared as decimal text: the first one sent is 2047934464, the second 2047934465.
constexpr quint32 kFirstMarker = 0x7A110000;
constexpr int kMarkerField = 0;
// A marker not heard by then is sent again once the link is up: one sent while
// the host was re-authenticating never left it.
constexpr int kMarkerResendMs = 1000;
} // namespace

BridgeRig::BridgeRig(bool withSpare, int speedUp)
    : m_plugged(m_midi, m_unit, withSpare)
    , m_withSpare(withSpare)
    , m_speedUp(speedUp)
{
    // The hosts' device threads log all the time, between cases too.
    ThreadSafeTestLog::install();
}

BridgeRig::~BridgeRig()
{
    // The bridge goes first because its getter holds a raw pointer to the controller. The manager
    // is unregistered while both it and the controller still exist. A host that was never created
    // holds null pointers and is passed over.
    for (Host* host : { &m_master, &m_spare }) {
        host->bridge.reset();
        if (host->controller) {
            host->controller->unregisterDirectMidiTarget(host->manager.get());
            host->controller->stop();
        }
    }
}

void BridgeRig::createHost(Host& host, SimulatedKalder::Port port)
{
    const bool portA = port == SimulatedKalder::PortA;
    host.manager = std::make_unique<MidiManager>();
    const QString name = m_plugged.portName(port);
    host.manager->connectInput(name);
    host.manager->connectOutput(name);
    const QString id = portA ? m_plugged.portA().persistentId() : m_plugged.portB()->persistentId();
    host.controller.reset(DeviceThreadController::create(
        QString::fromLatin1(DeviceThreadController::kKalderDeviceType), host.manager.get(), kHostDeviceId,
        portA ? SimulatedUnit::PORT_A_PRODUCT_ID : SimulatedUnit::PORT_B_PRODUCT_ID,
        SimulatedUnit::PORT_A_PRODUCT_ID, id, nullptr));
    host.controller->setTimeSource(std::make_shared<ScaledTimeSource>(m_speedUp));
    host.controller->setMasterMode(portA);
    DeviceThreadController* controller = host.controller.get();
    host.bridge = std::make_unique<TestBridge>([controller] { return controller; });
}

bool BridgeRig::start()
{
    // The unit is plugged before createHost asks for its port names and ids, and both hosts exist
    // before either controller starts.
    m_plugged.plug();
    createHost(m_master, SimulatedKalder::PortA);
    if (m_withSpare)
        createHost(m_spare, SimulatedKalder::PortB);
    m_master.controller->start();
    if (m_withSpare)
        m_spare.controller->start();
    return waitUntil([this] {
        const bool masterUp = m_master.controller->isCompatible();
        if (!m_withSpare)
            return masterUp;
        return masterUp && m_spare.controller->isCompatible()
            && m_master.controller->areBothDevicesConnected()
            && m_spare.controller->areBothDevicesConnected();
    });
}

bool BridgeRig::settleHost(Host& host, SimulatedKalder::Port port)
{
    DeviceThreadController* controller = host.controller.get();
    const auto linkUp
        = [controller] { return controller->protocolState() == IVProtocol::ConnectionState::Authenticated; };
    // Any of this round's markers will do: each was sent after all that was queued before.
    QList<QByteArray> sent;
    const auto heard = [this, port, &sent] {
        for (const SimulatedKalder::Received& rx : m_unit.received(kMarkerCommand)) {
            if (rx.port == port && sent.contains(rx.fields.value(kMarkerField)))
                return true;
        }
        return false;
    };
    QElapsedTimer waited;
    waited.start();
    // The 10000 ms limit is checked as a round begins, so a round entered at 9500 ms may wait 500
    // ms for the link and then up to 1000 ms more for the marker.
    while (waited.elapsed() <= kConnectTimeoutMs) {
        if (!waitUntil(linkUp, int(kConnectTimeoutMs - waited.elapsed())))
            return false;
        // The counter serves both hosts and is not reset between calls, so a marker left in the
        // received list by an earlier settle does not match this call's list.
        const quint32 marker = kFirstMarker + quint32(m_lastMarker++);
        sent << QByteArray::number(marker);
        controller->sendNotification(QString::fromLatin1(kMarkerName), { QVariant::fromValue(marker) });
        if (waitUntil(heard, kMarkerResendMs))
            return true;
    }
    return false;
}

// A host without a controller counts as settled, so before start() this returns true at once.
bool BridgeRig::settleUnit()
{
    if (m_master.controller && !settleHost(m_master, SimulatedKalder::PortA))
        return false;
    return !m_spare.controller || settleHost(m_spare, SimulatedKalder::PortB);
}

bool BridgeRig::drainUnit()
{
    if (!settleUnit())
        return false;
    m_unit.clearReceived();
    return true;
}

bool BridgeRig::deliver(const std::function<void()>& send, const std::function<bool()>& arrived)
{
    constexpr int kAttempts = 3;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // A resend starts from a cleared received list, so leftovers of the broken attempt cannot
        // satisfy an `arrived` that reads it.
        if (attempt > 0 && !drainUnit())
            return false;
        // Atomic because the direct connection runs the slot on whichever thread emits. Shared
        // ownership keeps the counter valid for a slot still running there when this function
        // returns.
        auto falls = std::make_shared<std::atomic_int>(0);
        QList<QMetaObject::Connection> watches;
        for (Host* host : { &m_master, &m_spare }) {
            DeviceThreadController* controller = host->controller.get();
            if (!controller)
                continue;
            watches << QObject::connect(
                controller, &DeviceThreadController::protocolStateChanged, controller,
                [controller, falls] {
                    if (controller->protocolState() != IVProtocol::ConnectionState::Authenticated)
                        falls->fetch_add(1);
                },
                Qt::DirectConnection);
        }
        send();
        // A fallen link ends the wait early. The result is dropped because `arrived` is asked
        // again below: what came in counts even if a link fell meanwhile.
        waitUntil([&] { return arrived() || falls->load() > 0; });
        for (const QMetaObject::Connection& watch : std::as_const(watches))
            QObject::disconnect(watch);
        if (arrived())
            return true;
        if (falls->load() == 0)
            return false;
        qInfo("A host's link fell while the unit was sent to; sending again");
    }
    return false;
}

void BridgeRig::renewBridges()
{
    for (Host* host : { &m_master, &m_spare }) {
        if (!host->controller)
            continue;
        DeviceThreadController* controller = host->controller.get();
        // The new bridge is built before the assignment destroys the old one, so both exist for a
        // moment on the same controller.
        host->bridge = std::make_unique<TestBridge>([controller] { return controller; });
    }
}

void BridgeRig::enableBridges()
{
    for (Host* host : { &m_master, &m_spare }) {
        if (!host->bridge)
            continue;
        host->bridge->enableSync(true);
        host->bridge->refreshKalderConnection();
    }
}

bool BridgeRig::flushDeviceThreads()
{
    for (Host* host : { &m_master, &m_spare }) {
        QObject* device = host->controller ? host->controller->device() : nullptr;
        if (!device)
            continue;
        // Events of equal priority are handled in posting order, so the flag is set after what was
        // posted to the device earlier. It is shared so that a call handled after a timeout still
        // has a valid flag to write.
        auto handled = std::make_shared<std::atomic_bool>(false);
        QMetaObject::invokeMethod(
            device, [handled] { handled->store(true); }, Qt::QueuedConnection);
        if (!waitUntil([&] { return handled->load(); }))
            return false;
    }
    return true;
}

bool BridgeRig::waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    // The condition is asked before the clock, so one that already holds succeeds even with a
    // negative limit, which settleHost can pass when its time has just run out. Events are
    // delivered during each slice, so slots on this thread can run inside the wait.
    while (!done()) {
        if (waited.elapsed() > timeoutMs)
            return false;
        QEventLoop slice;
        QTimer::singleShot(kEventSliceMs, &slice, &QEventLoop::quit);
        slice.exec();
    }
    return true;
}
