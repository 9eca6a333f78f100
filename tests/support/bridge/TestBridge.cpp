/*
 * Acts as a DAW bridge with no real DAW behind it: hooks called by the base leave a text in a call
 * list, and setters drive the base's link status and synced start. A command reaches
 * translateKalderToDAW, is stored with the flags of that moment, announced by signal, then ended
 * the way the test chose. In a synced start the position reply and the unlock are queued to the
 * event loop, so the hook that caused them returns first.
 */
#include "TestBridge.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QTimer>

TestBridge::TestBridge(DeviceGetter getter, QObject* parent)
    : KalderDAWBridge(std::move(getter), parent)
{
    qRegisterMetaType<TestBridge::Translation>();
}

void TestBridge::record(const QString& call)
{
    m_calls.append(call);
    emit called(call);
}

int TestBridge::callCount(const QString& call) const
{
    return int(m_calls.count(call));
}

// Drops only the call texts and translations. Held presses, the chosen press end and the link
// flags stay as they are.
void TestBridge::clearRecords()
{
    m_calls.clear();
    m_translations.clear();
}

void TestBridge::setDAWConnected(bool connected)
{
    // Stored before the status is recomputed, so isDAWConnected() already gives the new value
    // during the recomputation.
    m_dawConnected = connected;
    updateConnectionStatus();
}

void TestBridge::setDAWResponding(bool responding)
{
    m_dawResponding = responding;
    updateConnectionStatus();
}

bool TestBridge::isDAWResponding() const
{
    return m_dawResponding;
}

void TestBridge::connectToDAW()
{
    record(QStringLiteral("connectToDAW"));
    // The link is up at once, but the responding flag is left alone; a test sets that with
    // setDAWResponding().
    setDAWConnected(true);
}

void TestBridge::disconnectFromDAW()
{
    record(QStringLiteral("disconnectFromDAW"));
    setDAWConnected(false);
}

void TestBridge::setMarkers(const QList<Marker>& list)
{
    QMutexLocker lock(&markerMutex);
    markers = list;
}

QList<Marker> TestBridge::markerList() const
{
    QMutexLocker lock(&markerMutex);
    return markers;
}

void TestBridge::setActionMarkers(const QList<ActionMarker>& list)
{
    actionMarkers = list;
}

bool TestBridge::pingTimerRunning() const
{
    return dawPingTimer->isActive();
}
bool TestBridge::syncTimerRunning() const
{
    return syncTimeoutTimer->isActive();
}
int TestBridge::syncTimerIntervalMs() const
{
    return syncTimeoutTimer->interval();
}

// Replays events from a fresh start. SyncExecuting, for example, is reached by Abort, Begin,
// RequestGo and Go, without Confirm; a phase not tested for below stops after Begin.
void TestBridge::setSyncPhase(SyncPlayState phase)
{
    using E = SyncedStart::Event;
    syncStep(E::Abort);
    if (phase == SyncIdle)
        return;
    SyncedStart::Input begin;
    begin.attempt = { kPlayCommandId, 0, 0, 0 };
    syncStep(E::Begin, SyncedStart::kCurrent, {}, begin);
    if (phase == SyncConfirming)
        syncStep(E::Confirm);
    if (phase == SyncWaitingGo || phase == SyncExecuting)
        syncStep(E::RequestGo);
    if (phase == SyncExecuting)
        syncStep(E::Go);
}

void TestBridge::setSyncUnlockTimeUs(qint64 us)
{
    // Zero sends UnitChanged alone. Any other value, say 5000, first takes the handshake to
    // SyncExecuting and then sends Unlock with nowUs 5000.
    if (us == 0) {
        syncStep(SyncedStart::Event::UnitChanged);
        return;
    }
    setSyncPhase(SyncExecuting);
    SyncedStart::Input unlock;
    unlock.nowUs = us;
    syncStep(SyncedStart::Event::Unlock, SyncedStart::kCurrent, {}, unlock);
}

void TestBridge::expireSyncTimeout()
{
    // A timer left running could still expire later and call the handler a second time.
    syncTimeoutTimer->stop();
    onSyncTimeout();
}

void TestBridge::translateKalderToDAW(
    KalderEnums::KalderCommand command, const QString& commandName, const QVariantList& params)
{
    // The flags are copied before any signal goes out, because slots may change them. The values
    // must follow the field order of Translation.
    const Translation t { command, commandName, params, translatingToDAW, handlingDAWEvent, syncRunning() };
    m_translations.append(t);
    record(QStringLiteral("translate %1").arg(commandName));
    emit translated(t);
    // Read after translated() was emitted, so a slot on that signal can still choose how this very
    // press ends.
    switch (m_pressEnd) {
    case PressEnd::CarriedOut:
        carriedOut();
        break;
    case PressEnd::NotSent:
        notSent(m_notSentReason);
        break;
    case PressEnd::Held:
        m_heldPresses.append(holdPress());
        break;
    case PressEnd::Forgotten:
        break;
    }
    // What a bridge that synchronises its starts does with a PLAY of a song for both hosts.
    if (m_syncsPlayPresses && command == KalderEnums::FROM_KALDER_PLAY && params.size() == 2
        && isSyncEligible(params.at(0).toInt()))
        beginSyncedCommand(kPlayCommandId, params.at(1).toInt());
}

void TestBridge::connectDAWSignals()
{
    record(QStringLiteral("connectDAWSignals"));
    connect(this, &TestBridge::dawEvent, this, &TestBridge::onDAWEvent, Qt::UniqueConnection);
    DeviceThreadController* c = deviceGetter ? deviceGetter() : nullptr;
    // With no handler or controller, only dawEvent is connected. A handler first set after this
    // gets no presses until the DAW signals are connected again.
    if (!m_devicePress || !c)
        return;
    // Replaces the connection of an earlier call, so that repeated connects do not run the handler
    // several times for one PLAY.
    disconnect(m_devicePressConnection);
    m_devicePressConnection
        = connectOnDeviceThread(c, &DeviceThreadController::playRequested, this, &TestBridge::onDeviceThreadPress);
}

void TestBridge::disconnectDAWSignals()
{
    record(QStringLiteral("disconnectDAWSignals"));
    disconnect(this, &TestBridge::dawEvent, this, &TestBridge::onDAWEvent);
    disconnect(m_devicePressConnection);
    m_devicePressConnection = {};
}

void TestBridge::onDeviceThreadPress(uint, int)
{
    // A copy: the handler must not depend on the bridge once it runs.
    const std::function<void()> handler = m_devicePress;
    if (handler)
        handler();
}

void TestBridge::onDAWEvent()
{
    if (translatingToDAW) {
        // Leaves a trace, so a test can tell an ignored event from one that never arrived.
        record(QStringLiteral("dawEvent ignored"));
        return;
    }
    // Raised before record(), so slots on called() and commands sent from m_duringDAWEvent see it
    // too.
    handlingDAWEvent = true;
    record(QStringLiteral("dawEvent"));
    if (m_duringDAWEvent)
        m_duringDAWEvent();
    handlingDAWEvent = false;
}

void TestBridge::sendCurrentStateToKalder()
{
    record(QStringLiteral("sendCurrentStateToKalder"));
}
void TestBridge::sendDAWPing()
{
    record(QStringLiteral("sendDAWPing"));
}

void TestBridge::syncMovePlayhead(int markerNumber)
{
    record(QStringLiteral("syncMovePlayhead %1").arg(markerNumber));
    // ConfirmLate and NeverConfirm do the same here; they differ only in whether the test calls
    // confirmPosition() later.
    if (m_syncAnswer == SyncAnswer::ConfirmAtOnce)
        QMetaObject::invokeMethod(
            this, [this] { confirmPosition(); }, Qt::QueuedConnection);
}

void TestBridge::confirmPosition()
{
    syncConfirmPosition();
    onSyncPositionConfirmed();
}

void TestBridge::syncConfirmPosition()
{
    record(QStringLiteral("syncConfirmPosition"));
    syncStep(SyncedStart::Event::Confirm);
}

void TestBridge::syncExecute(qint64 targetPosition, qint64 goTimestampUs)
{
    record(QStringLiteral("syncExecute %1 %2").arg(targetPosition).arg(goTimestampUs));
    // Armed is sent inside this call, ahead of the queued unlock. A waiting host is still unlocked
    // unless the test turns that off with setUnlockAfterExecute(false).
    if (m_waitingForMTC)
        syncStep(SyncedStart::Event::Armed);
    if (m_unlockAfterExecute)
        QMetaObject::invokeMethod(
            this, [this] { syncUnlock(); }, Qt::QueuedConnection);
}

void TestBridge::syncFallbackExecute(int markerIndex)
{
    record(QStringLiteral("syncFallbackExecute %1").arg(markerIndex));
}
void TestBridge::syncCleanup()
{
    record(QStringLiteral("syncCleanup"));
}
void TestBridge::abortSyncMTCWait()
{
    record(QStringLiteral("abortSyncMTCWait"));
}

void TestBridge::executeActionMarker(ActionMarkerType type)
{
    record(QStringLiteral("executeActionMarker %1").arg(int(type)));
}
