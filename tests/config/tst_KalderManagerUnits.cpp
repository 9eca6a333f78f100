// Whole units are read, written and read back over the simulated wire: thousands
// of requests, each paced by the transmit scheduler, whose tick is shortened here
// (a real unit's pace would make this file wait for well over a minute). The
// units' protocol timers run on virtual clocks: a busy machine may delay a
// reply, but only the test makes a request time out.
#include "config/KalderManager.h"
#include "config/KalderModule.h"
#include "config/ManagerUnitRig.h"
#include "config/TestKalderHost.h"
#include "device/kalder/KalderDataModel.h"
#include "device/kalder/KalderDevice.h"
#include "device/protocol/VProtocolV3.h"
#include "device/service/DeviceManagementService.h"
#include "device/service/DeviceRecordText.h"
#include "device/service/KnownDeviceRegistry.h"
#include "device/thread/DeviceThreadController.h"
#include "midi/MidiManager.h"
#include "support/kalder/PluggedKalder.h"
#include "support/kalder/SimulatedKalderContent.h"
#include "support/kalder/TestRegistries.h"
#include "support/logging/LogCapture.h"
#include "support/logging/ThreadSafeTestLog.h"
#include "support/protocol/ManualTimeSource.h"
#include "support/service/TestSettings.h"
#include "support/thread/DeviceThreadClock.h"

#include <QEventLoop>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

namespace {
// Every track of the three setlists tried three times.
constexpr int kMaxTimeoutsOfACutRead = 3 * 30;
} // namespace

using namespace units;

// The manager on the real device service, with simulated units on the MIDI and
// USB stand-ins: what each unit reports lands in its own state, progress,
// settling and conflicts, writes and their acknowledgements, failures, and the
// selection across restarts, departures and renamed ids.
class tst_KalderManagerUnits : public QObject
{
    Q_OBJECT

    MidiSystemFixture m_midi;

private slots:
    void initTestCase()
    {
        // Device threads log all through; Qt Test's logger is not safe against that.
        ThreadSafeTestLog::install();
        QVERIFY(loadTestRegistries());
    }

    void init()
    {
        m_midi.reset();
        UsbRegistryFixture::reset();
        TestSettings::useProductStore();
    }

    void twoUnitsReadEditWriteAndReadBack()
    {
        SimulatedKalder unitA;
        SimulatedKalder unitB;
        SimulatedKalderContent contentA(&unitA);
        SimulatedKalderContent contentB(&unitB);
        contentA.fillDistinct({ 3, 2 });
        contentB.fillDistinct({ 1 });
        contentB.model()->buttons()->getButton(2)->setName("BONLY");
        // Track notes as a unit holds them after any setlist write.
        for (KalderSetlist* setlist : contentA.model()->setlists()->setlists()) {
            for (int t = 0; t < setlist->trackCount(); ++t)
                setlist->getTrack(t)->setMidiNote(setlist->type() == KalderDataEnums::SLT_MIDI ? t + 1 : 0);
        }
        PluggedKalder a(m_midi, unitA);
        PluggedKalder b(m_midi, unitB, false, secondSpec());
        DeviceThreadClock clockA;
        DeviceThreadClock clockB;
        DeviceManagementService service;
        service.setControllerTxTickMs(kTxTickMs);
        QVERIFY(service.initialize());
        service.setControllerTimeSource(clockA.timeSource());
        a.plug();
        const QString idA = a.portA().persistentId();
        QVERIFY(startOnClock(service, idA, clockA));
        service.setControllerTimeSource(clockB.timeSource());
        b.plug();
        const QString idB = b.portA().persistentId();
        QVERIFY(startOnClock(service, idB, clockB));
        UNITS_COMPARE(service.availableDevices().size(), 2, kConnectTimeoutMs);

        TestKalderHost host(&service);
        auto clock = std::make_shared<ManualTimeSource>();
        KalderManager manager(&host);
        manager.setTimeSource(clock);
        QSignalSpy errors(&manager, &KalderManager::errorOccurred);

        // Unit B, read while selected, then A selected and read.
        manager.setConfigSelectedDeviceId(idB);
        manager.readContent();
        // Never edited, B's copy takes B's data once the read is whole: nothing to
        // prompt about or to send.
        UnitDataSession* stateB = manager.ensureSession(idB);
        UNITS_VERIFY(sameContent(stateB->editedModel(), contentB.model()), kReadTimeoutMs);
        QVERIFY(sameContent(stateB->unitModel(), contentB.model()));
        QVERIFY(*stateB->editedModel()->config() == *stateB->unitModel()->config());
        QVERIFY(!manager.padsModified());
        QVERIFY(!manager.setlistsModified());
        QVERIFY(!manager.configModified());
        manager.setConfigSelectedDeviceId(idA);
        UNITS_VERIFY(manager.ensureSession(idA)->unitModel()->buttons()->getButton(2)->name() != "BONLY",
            kDefaultWaitMs);
        UnitDataSession* stateA = manager.ensureSession(idA);
        manager.cachedButtons()->getButton(4)->setName("MINE");
        QVERIFY(manager.padsModified());
        QSignalSpy prompts(&manager, &KalderManager::deviceDataConflictDetected);
        QSignalSpy progress(&manager, &KalderManager::readAllProgressChanged);
        // The read ends with a snapshot of the unit's model, queued behind its last
        // reply; counted here after the manager has applied it (its connection is older).
        bool readSnapshotApplied = false;
        const auto* deviceA
            = qobject_cast<const KalderDevice*>(service.deviceController(idA)->deviceForSignalConnection());
        QVERIFY(deviceA);
        connect(
            deviceA, &KalderDevice::dataModelSnapshotReady, &manager,
            [&](const QVariantMap& snapshot) {
                KalderDataModel model;
                readSnapshotApplied = readSnapshotApplied
                    || (model.loadFromJsonObject(
                            snapshot.value(KalderDevice::kSnapshotDocumentKey).toJsonObject())
                        && sameContent(&model, contentA.model()));
            },
            Qt::QueuedConnection);
        manager.readContent();
        UNITS_VERIFY(readSnapshotApplied, kReadTimeoutMs);
        QVERIFY(sameContent(stateA->unitModel(), contentA.model()));
        QCOMPARE(int(stateA->unitModel()->config()->brightness()), 73);
        QVERIFY(manager.padsModified());

        // Progress is sampled on the manager's own clock: nothing until it ticks,
        // then the final counts at once.
        QCOMPARE(progress.size(), 0);
        clock->advanceMs(KalderManager::kProgressPollMs);
        QCOMPARE(progress.size(), 1);
        QVERIFY(!manager.isReadAllInProgress());
        QVERIFY(manager.readAllTotalCommandCount() > ButtonConfiguration::ButtonCount);
        QCOMPARE(manager.readAllRemainingCommandCount(), 0);
        clock->advanceMs(KalderManager::kProgressPollMs);
        QCOMPARE(progress.size(), 1);

        // Hundreds of replies, one evaluation, and nothing to ask: every field the
        // user did not edit took what was read, and the unit did not change the edited one.
        QCOMPARE(prompts.size(), 0);
        clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        QCOMPARE(prompts.size(), 0);
        QCOMPARE(manager.cachedButtons()->getButton(4)->name(), QStringLiteral("MINE"));
        QCOMPARE(padsUnlike(stateA->editedModel(), stateA->unitModel()), 1);
        manager.adoptDeviceData(true, true, true);
        QVERIFY(!manager.padsModified());
        QVERIFY(!manager.setlistsModified());
        QVERIFY(!manager.configModified());

        // B's replies reach only B's state, and raise nothing for the views.
        contentB.model()->buttons()->getButton(2)->setName("B2");
        QSignalSpy buttons(&manager, &KalderManager::buttonsChanged);
        const QString beforeA = stateA->unitModel()->toJsonString();
        service.deviceController(idB)->readContent();
        UNITS_COMPARE(
            stateB->editedModel()->buttons()->getButton(2)->name(), QStringLiteral("B2"), kReadTimeoutMs);
        QCOMPARE(stateB->unitModel()->buttons()->getButton(2)->name(), QStringLiteral("B2"));
        QCOMPARE(stateA->unitModel()->toJsonString(), beforeA);
        QCOMPARE(buttons.size(), 0);
        clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        QCOMPARE(prompts.size(), 0);

        // Edits raise the flags; writing clears them once the unit holds them.
        manager.cachedButtons()->getButton(3)->setName("SENT");
        manager.cachedSetlists()->getSetlist(0)->setName("Sent");
        manager.setBrightness(42);
        QVERIFY(manager.setlistsModified());
        QVERIFY(manager.configModified());
        manager.writePads();
        // An edit made after the write left is not what the unit acknowledges.
        manager.cachedButtons()->getButton(5)->setName("LATER");
        manager.writeSetlist();
        manager.writeConfiguration();
        UNITS_VERIFY(!manager.configModified(), kReadTimeoutMs);
        UNITS_VERIFY(!manager.setlistsModified(), kReadTimeoutMs);
        UNITS_COMPARE(
            stateA->unitModel()->buttons()->getButton(3)->name(), QStringLiteral("SENT"), kReadTimeoutMs);
        QVERIFY(stateA->unitModel()->buttons()->getButton(5)->name() != "LATER");
        QVERIFY(manager.padsModified());
        QVERIFY(manager.isButtonModified(5));
        QCOMPARE(contentA.model()->buttons()->getButton(3)->name(), QStringLiteral("SENT"));
        QCOMPARE(contentA.model()->setlists()->getSetlist(0)->name(), QStringLiteral("Sent"));
        QCOMPARE(int(contentA.model()->config()->brightness()), 42);
        QCOMPARE(errors.size(), 0);

        // Reading back gives the edits as written.
        manager.readContent();
        UNITS_VERIFY(sameContent(stateA->unitModel(), contentA.model()), kReadTimeoutMs);
        QCOMPARE(stateA->unitModel()->buttons()->getButton(3)->name(), QStringLiteral("SENT"));
        QCOMPARE(int(stateA->unitModel()->config()->brightness()), 42);
        QVERIFY(!manager.configModified());
        QVERIFY(!manager.setlistsModified());

        // A pad write the unit does not save keeps the flag and says which pads.
        // Writes wait for the read to end.
        UNITS_VERIFY(manager.canSendToUnit(), kReadTimeoutMs);
        const int savesA = unitA.receivedCount(SimulatedKalderContent::kButtonSave);
        contentA.injectFault(SimulatedKalderContent::kButtonSave, SimulatedKalderContent::Fault::NO_ANSWER);
        manager.writePads();
        QVERIFY(timeOutTheNext(unitA, SimulatedKalderContent::kButtonSave, savesA, clockA));
        auto padFailure = [&errors] {
            for (const QList<QVariant>& e : std::as_const(errors)) {
                const QString message = e.first().toString();
                if (message.startsWith("Writing the pads") && message.contains("pads not confirmed: 2"))
                    return true;
            }
            return false;
        };
        UNITS_VERIFY(padFailure(), kReadTimeoutMs);
        QVERIFY(manager.padsModified());
        // A write that failed runs no more: Send may try again.
        QVERIFY(!manager.writeRunning());
        QVERIFY(stateA->unitModel()->buttons()->getButton(5)->name() != "LATER");

        const QString inputName = service.midiManager(idA)->getConnectedInputPortName();
        QCOMPARE(manager.getInputPortForDevice(idA),
            QStringLiteral("Port #%1: %2")
                .arg(service.midiManager(idA)->inputPortList().indexOf(inputName))
                .arg(inputName));
        QVERIFY(manager.getOutputPortForDevice(idA).startsWith("Port #"));
    }

    void writesWaitForTheUnitsReadAndSentDataFollowsItAgain()
    {
        SimulatedKalder unit;
        SimulatedKalderContent content(&unit);
        content.fillDistinct({ 30 });
        for (KalderSetlist* setlist : content.model()->setlists()->setlists()) {
            for (int t = 0; t < setlist->trackCount(); ++t)
                setlist->getTrack(t)->setMidiNote(setlist->type() == KalderDataEnums::SLT_MIDI ? t + 1 : 0);
        }
        // A serial in digits: the unit's card shows it in hex.
        SimulatedUnit::Spec digits;
        digits.serialNumber = QStringLiteral("305419896");
        ServiceWithUnit rig(m_midi, unit, digits);
        QVERIFY(rig.plug());
        const QString id = rig.id;
        TestKalderHost& host = rig.host;
        auto clock = std::make_shared<ManualTimeSource>();
        KalderManager manager(&host);
        manager.setTimeSource(clock);
        QSignalSpy errors(&manager, &KalderManager::errorOccurred);
        QSignalSpy prompts(&manager, &KalderManager::deviceDataConflictDetected);
        QList<bool> sendable;
        connect(&manager, &KalderManager::canSendToUnitChanged, &manager,
            [&] { sendable << manager.canSendToUnit(); });
        manager.setConfigSelectedDeviceId(id);
        const UnitDataSession* state = manager.ensureSession(id);

        // Before the unit's first read the copy holds defaults: nothing is written.
        QVERIFY(!manager.canSendToUnit());
        manager.cachedButtons()->getButton(3)->setName("EARLY");
        LogCapture log;
        manager.writeSetlist();
        manager.writePads();
        manager.writeConfiguration();
        QCOMPARE(log.count(QtWarningMsg, "write refused: the unit's content has not been read yet"), 3);

        // Nor while the read runs.
        manager.readContent();
        QVERIFY(!manager.canSendToUnit());
        manager.writePads();
        QVERIFY(log.contains(QtWarningMsg, "Pads write refused: the unit's content is being read"));
        UNITS_VERIFY(manager.canSendToUnit(), kReadTimeoutMs);
        QCOMPARE(content.model()->setlists()->getSetlist(0)->trackCount(), 30);
        QCOMPARE(content.saveCount(SimulatedKalderContent::kSetlistSave), 0);
        QCOMPARE(content.saveCount(SimulatedKalderContent::kButtonSave), 0);
        // The copy took all of it but the pad edited before the read.
        QVERIFY(*state->editedModel()->setlists() == *content.model()->setlists());
        QVERIFY(*state->editedModel()->config() == *state->unitModel()->config());
        QCOMPARE(manager.cachedButtons()->getButton(3)->name(), QStringLiteral("EARLY"));
        QCOMPARE(manager.cachedButtons()->getButton(4)->name(), QStringLiteral("B4"));

        // Once sent, the copy counts as the unit's again and follows it. The
        // writes run from the first until the unit has answered the last.
        QList<bool> running;
        connect(&manager, &KalderManager::writeRunningChanged, &manager,
            [&] { running << manager.writeRunning(); });
        manager.setBrightness(42);
        manager.cachedSetlists()->getSetlist(0)->setName("Sent");
        QVERIFY(!manager.writeRunning());
        // A quit's prompt names the unit with its serial as the unit's card shows it.
        const QString serial = rig.service.deviceInfo(id).effectiveSerialNumber();
        QVERIFY(DeviceRecordText::serialAsShown(serial) != serial);
        const QString shownName = QStringLiteral("(S/N: %1)").arg(DeviceRecordText::serialAsShown(serial));
        QCOMPARE(manager.unsentEdits().size(), 1);
        QVERIFY2(manager.unsentEdits().first().contains(shownName), qPrintable(manager.unsentEdits().first()));
        manager.writePads();
        QVERIFY(manager.writeRunning());
        QVERIFY2(manager.writingUnitName().contains(shownName), qPrintable(manager.writingUnitName()));
        manager.writeSetlist();
        manager.writeConfiguration();
        UNITS_VERIFY(!manager.writeRunning(), kReadTimeoutMs);
        UNITS_VERIFY(!manager.padsModified() && !manager.setlistsModified() && !manager.configModified(),
            kReadTimeoutMs);
        QCOMPARE(running, (QList<bool> { true, false }));
        QCOMPARE(content.model()->buttons()->getButton(3)->name(), QStringLiteral("EARLY"));
        content.model()->buttons()->getButton(3)->setName("UNIT3");
        content.model()->config()->setBrightness(20);
        sendable.clear();
        // The unit reports its own change, in its next PING reply, and is read again.
        unit.setDataChangeFlag(KalderDevice::kDataChangeMask);
        rig.clock().advanceMs(VProtocolV3::kHeartbeatIntervalMs);
        UNITS_COMPARE(manager.cachedButtons()->getButton(3)->name(), QStringLiteral("UNIT3"), kReadTimeoutMs);
        UNITS_VERIFY(manager.canSendToUnit(), kReadTimeoutMs);
        QCOMPARE(manager.brightness(), 20);
        // That read, too, kept "Send to Kalder" off while it ran.
        QCOMPARE(sendable, (QList<bool> { false, true }));
        clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        QCOMPARE(prompts.size(), 0);
        QCOMPARE(errors.size(), 0);
    }

    // The unit reports a change and its read is cut: neither the unit's model nor
    // the copy shows part of it, and a Send writes the last whole read with the edit.
    void cutReadLeavesTheSetlistsWhole()
    {
        SimulatedKalder unit;
        SimulatedKalderContent content(&unit);
        content.fillDistinct({ 10, 12, 8 });
        ServiceWithUnit rig(m_midi, unit);
        QVERIFY(rig.plug());
        auto clock = std::make_shared<ManualTimeSource>();
        KalderManager manager(&rig.host);
        manager.setTimeSource(clock);
        QSignalSpy prompts(&manager, &KalderManager::deviceDataConflictDetected);
        manager.setConfigSelectedDeviceId(rig.id);
        manager.readContent();
        UNITS_VERIFY(manager.canSendToUnit(), kReadTimeoutMs);
        const UnitDataSession* state = manager.ensureSession(rig.id);
        UNITS_COMPARE(trackCounts(state->editedModel()), (QList<int> { 10, 12, 8 }), kReadTimeoutMs);

        content.injectFault(
            SimulatedKalderContent::kSetlistTrack, SimulatedKalderContent::Fault::NO_ANSWER, 1000, 4);
        int asked = unit.receivedCount(SimulatedKalderContent::kSetlistTrack);
        // The next PING reply carries the change.
        unit.setDataChangeFlag(KalderDevice::kSetlistsChangedBit);
        rig.clock().advanceMs(VProtocolV3::kHeartbeatIntervalMs);
        // Four tracks come back, then every request and its retries go unanswered
        // until the read gives up: each times out when the clock moves, once the
        // unit has it.
        asked += 4;
        for (int timeouts = 0;; ++timeouts) {
            UNITS_VERIFY(unit.receivedCount(SimulatedKalderContent::kSetlistTrack) > asked
                    || !manager.transferFailures().isEmpty(),
                kReadTimeoutMs);
            if (!manager.transferFailures().isEmpty())
                break;
            QVERIFY2(timeouts < kMaxTimeoutsOfACutRead, "the cut read never ends");
            asked = unit.receivedCount(SimulatedKalderContent::kSetlistTrack);
            rig.clock().advanceMs(VProtocolV3::kRequestTimeoutMs);
        }
        UNITS_VERIFY(manager.canSendToUnit(), kReadTimeoutMs);
        QCOMPARE(trackCounts(state->unitModel()), (QList<int> { 10, 12, 8 }));
        QCOMPARE(trackCounts(state->editedModel()), (QList<int> { 10, 12, 8 }));
        clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        QCOMPARE(prompts.size(), 0);

        content.clearFaults();
        manager.cachedSetlists()->getSetlist(1)->setName("Renamed");
        manager.writeSetlist();
        UNITS_COMPARE(content.saveCount(SimulatedKalderContent::kSetlistSave), 1, kReadTimeoutMs);
        UNITS_VERIFY(!manager.setlistsModified(), kReadTimeoutMs);
        QCOMPARE(trackCounts(content.model()), (QList<int> { 10, 12, 8 }));
        QCOMPARE(content.model()->setlists()->getSetlist(1)->name(), QStringLiteral("Renamed"));
    }

    // A setlist write erases the unit's setlists first: cut by an unplug after the
    // first one, the unit holds one, and the copy keeps all three, still to send.
    void aCutSetlistWriteKeepsWhatItErased()
    {
        SimulatedKalder unit;
        SimulatedKalderContent content(&unit);
        content.fillDistinct({ 3, 3, 3 });
        ServiceWithUnit rig(m_midi, unit);
        QVERIFY(rig.plug());
        auto clock = std::make_shared<ManualTimeSource>();
        KalderManager manager(&rig.host);
        manager.setTimeSource(clock);
        QSignalSpy prompts(&manager, &KalderManager::deviceDataConflictDetected);
        manager.setConfigSelectedDeviceId(rig.id);
        manager.readContent();
        UNITS_VERIFY(manager.canSendToUnit(), kReadTimeoutMs);
        UNITS_COMPARE(manager.cachedSetlists()->count(), 3, kReadTimeoutMs);
        const QStringList names = setlistNamesOf(manager.cachedSetlists());

        // The tracks of the first setlist arrive, then nothing more.
        content.injectFault(
            SimulatedKalderContent::kSetlistTrack, SimulatedKalderContent::Fault::NO_ANSWER, 1000, 3);
        const int infos = unit.receivedCount(SimulatedKalderContent::kSetlistInfo);
        manager.cachedSetlists()->getSetlist(0)->setName("Renamed");
        manager.writeSetlist();
        UNITS_VERIFY(unit.receivedCount(SimulatedKalderContent::kSetlistInfo) > infos, kReadTimeoutMs);
        UNITS_VERIFY(unit.receivedCount(SimulatedKalderContent::kSetlistTrack) > 3, kReadTimeoutMs);
        rig.plugged.unplug();
        UNITS_COMPARE(manager.configSelectedDeviceId(), QString(), kReadTimeoutMs);
        QCOMPARE(content.model()->setlists()->count(), 1);

        content.clearFaults();
        QVERIFY(rig.plugAgain());
        manager.setConfigSelectedDeviceId(rig.id);
        manager.readContent();
        UNITS_VERIFY(manager.canSendToUnit(), kReadTimeoutMs);
        UNITS_COMPARE(manager.setlists()->count(), 1, kReadTimeoutMs);
        QStringList expected = names;
        expected[0] = QStringLiteral("Renamed");
        QCOMPARE(setlistNamesOf(manager.cachedSetlists()), expected);
        QVERIFY(manager.setlistsModified());
        clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        QCOMPARE(prompts.size(), 0);

        manager.writeSetlist();
        UNITS_VERIFY(!manager.setlistsModified(), kReadTimeoutMs);
        QCOMPARE(setlistNamesOf(content.model()->setlists()), expected);
    }

    // A completed Send of long setlists leaves nothing modified and asks nothing,
    // at once and after the unit is read again: the write carries no track notes,
    // and the copy numbers them as the unit does.
    void sentSetlistsAreTheUnitsAtOnce()
    {
        SimulatedKalder unit;
        SimulatedKalderContent content(&unit);
        content.fillDistinct({ 30, 30, 30 });
        ServiceWithUnit rig(m_midi, unit);
        QVERIFY(rig.plug());
        auto clock = std::make_shared<ManualTimeSource>();
        KalderManager manager(&rig.host);
        manager.setTimeSource(clock);
        QSignalSpy prompts(&manager, &KalderManager::deviceDataConflictDetected);
        manager.setConfigSelectedDeviceId(rig.id);
        manager.readContent();
        UNITS_VERIFY(manager.canSendToUnit(), kReadTimeoutMs);
        const UnitDataSession* state = manager.ensureSession(rig.id);
        UNITS_COMPARE(trackCounts(state->editedModel()), (QList<int> { 30, 30, 30 }), kReadTimeoutMs);

        manager.cachedSetlists()->getSetlist(0)->setName("Sent");
        QVERIFY(manager.setlistsModified());
        manager.writeSetlist();
        UNITS_COMPARE(content.saveCount(SimulatedKalderContent::kSetlistSave), 1, kReadTimeoutMs);
        UNITS_VERIFY(!manager.setlistsModified(), kReadTimeoutMs);
        clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        QCOMPARE(prompts.size(), 0);

        manager.readContent();
        UNITS_VERIFY(*state->unitModel()->setlists() == *content.model()->setlists(), kReadTimeoutMs);
        UNITS_VERIFY(manager.canSendToUnit(), kReadTimeoutMs);
        clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        QCOMPARE(prompts.size(), 0);
        QVERIFY(!manager.setlistsModified());
    }

    // After a confirmed write the unit's side shows what the unit holds, the
    // user is told once which names changed on the way, and the next read brings
    // no surprise: neither a conflict nor other names.
    void aWriteShowsTheNamesAsTheUnitHoldsThem()
    {
        SimulatedKalder unit;
        SimulatedKalderContent content(&unit);
        content.fillDistinct({ 2 });
        ServiceWithUnit rig(m_midi, unit);
        QVERIFY(rig.plug());
        auto clock = std::make_shared<ManualTimeSource>();
        KalderManager manager(&rig.host);
        manager.setTimeSource(clock);
        QSignalSpy prompts(&manager, &KalderManager::deviceDataConflictDetected);
        QSignalSpy notices(&manager, &KalderManager::unitNamesNoticeChanged);
        manager.setConfigSelectedDeviceId(rig.id);
        manager.readContent();
        UNITS_VERIFY(manager.canSendToUnit(), kReadTimeoutMs);
        const UnitDataSession* state = manager.ensureSession(rig.id);
        UNITS_COMPARE(trackCounts(state->editedModel()), (QList<int> { 2 }), kReadTimeoutMs);

        manager.cachedSetlists()->getSetlist(0)->setName(QStringLiteral("Καλησπέρα Αθ"));
        manager.cachedSetlists()->getSetlist(0)->getTrack(1)->setName(QStringLiteral("東京 Night"));
        manager.cachedButtons()->getButton(3)->setName(QStringLiteral("Πίσω"));
        manager.writeSetlist();
        manager.writePads();
        UNITS_COMPARE(content.saveCount(SimulatedKalderContent::kSetlistSave), 1, kReadTimeoutMs);
        UNITS_COMPARE(content.saveCount(SimulatedKalderContent::kButtonSave), 1, kReadTimeoutMs);
        UNITS_COMPARE(
            state->unitModel()->setlists()->getSetlist(0)->name(), QStringLiteral(" "), kReadTimeoutMs);
        UNITS_COMPARE(state->unitModel()->buttons()->getButton(3)->name(), QString(), kReadTimeoutMs);
        QCOMPARE(
            state->unitModel()->setlists()->getSetlist(0)->getTrack(1)->name(), QStringLiteral(" Night"));
        QCOMPARE(content.model()->setlists()->getSetlist(0)->name(), QStringLiteral(" "));
        QCOMPARE(state->unitModel()->buttons()->getButton(3)->name(),
            content.model()->buttons()->getButton(3)->name());
        // Confirmed, the names count as what the unit holds, in the edited copy
        // too: nothing is left to send, and the notice says what changed.
        QCOMPARE(manager.cachedSetlists()->getSetlist(0)->name(), QStringLiteral(" "));
        QCOMPARE(manager.cachedSetlists()->getSetlist(0)->getTrack(1)->name(), QStringLiteral(" Night"));
        QCOMPARE(manager.cachedButtons()->getButton(3)->name(), QString());
        QVERIFY(!manager.setlistsModified());
        QVERIFY(!manager.padsModified());
        UNITS_VERIFY(manager.unitNamesNotice().contains("Pad PREV (ABLETON, Bank 1)"), kReadTimeoutMs);
        const int told = int(notices.size());
        QVERIFY(told >= 1 && told <= 2);

        manager.readContent();
        UNITS_VERIFY(manager.canSendToUnit(), kReadTimeoutMs);
        clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        QCOMPARE(prompts.size(), 0);
        QVERIFY(*state->unitModel()->setlists() == *content.model()->setlists());
        QCOMPARE(state->unitModel()->buttons()->getButton(3)->name(), QString());
        QCOMPARE(notices.size(), told); // a read tells nothing again
    }

    // A name the unit could not hold, once sent and confirmed, is what the unit
    // holds: the unit's later change of it (a rename, a deleted setlist) reaches
    // the copy with no prompt, and the next Send does not write the old name back.
    void aNameTheUnitCouldNotHoldGivesWayToTheUnitsLaterChange_data()
    {
        QTest::addColumn<bool>("setlist");
        QTest::newRow("a pad, renamed on the unit") << false;
        QTest::newRow("a setlist's track, the setlist deleted on the unit") << true;
    }

    void aNameTheUnitCouldNotHoldGivesWayToTheUnitsLaterChange()
    {
        QFETCH(bool, setlist);
        SimulatedKalder unit;
        SimulatedKalderContent content(&unit);
        content.fillDistinct({ 2, 2 });
        ServiceWithUnit rig(m_midi, unit);
        QVERIFY(rig.plug());
        auto clock = std::make_shared<ManualTimeSource>();
        KalderManager manager(&rig.host);
        manager.setTimeSource(clock);
        QSignalSpy prompts(&manager, &KalderManager::deviceDataConflictDetected);
        manager.setConfigSelectedDeviceId(rig.id);
        manager.readContent();
        UNITS_VERIFY(manager.canSendToUnit(), kReadTimeoutMs);
        const UnitDataSession* state = manager.ensureSession(rig.id);
        UNITS_COMPARE(trackCounts(state->editedModel()), (QList<int> { 2, 2 }), kReadTimeoutMs);
        const quint8 save
            = setlist ? SimulatedKalderContent::kSetlistSave : SimulatedKalderContent::kButtonSave;

        if (setlist) {
            manager.cachedSetlists()->getSetlist(1)->getTrack(0)->setName(QStringLiteral("Ωμ Intro"));
            manager.writeSetlist();
        } else {
            manager.cachedButtons()->getButton(13)->setName(QStringLiteral("g2Ωμ"));
            manager.writePads();
        }
        UNITS_COMPARE(content.saveCount(save), 1, kReadTimeoutMs);
        UNITS_VERIFY(!manager.setlistsModified() && !manager.padsModified(), kReadTimeoutMs);
        if (setlist) {
            QCOMPARE(manager.cachedSetlists()->getSetlist(1)->getTrack(0)->name(), QStringLiteral(" Intro"));
            content.model()->setlists()->removeSetlist(1);
        } else {
            QCOMPARE(manager.cachedButtons()->getButton(13)->name(), QStringLiteral("g2"));
            content.model()->buttons()->getButton(13)->setName(QStringLiteral("Kick"));
        }

        manager.readContent();
        UNITS_VERIFY(
            manager.canSendToUnit() && sameContent(state->unitModel(), content.model()), kReadTimeoutMs);
        clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        QCOMPARE(prompts.size(), 0);
        QVERIFY(!manager.setlistsModified());
        QVERIFY(!manager.padsModified());
        // Another edit sent: the unit keeps its own change.
        if (setlist) {
            QCOMPARE(manager.cachedSetlists()->count(), 1);
            manager.cachedSetlists()->getSetlist(0)->setName(QStringLiteral("Other"));
            manager.writeSetlist();
        } else {
            QCOMPARE(manager.cachedButtons()->getButton(13)->name(), QStringLiteral("Kick"));
            manager.cachedButtons()->getButton(14)->setName(QStringLiteral("Other"));
            manager.writePads();
        }
        UNITS_COMPARE(content.saveCount(save), 2, kReadTimeoutMs);
        if (setlist) {
            QCOMPARE(setlistNamesOf(content.model()->setlists()), QStringList { QStringLiteral("Other") });
        } else {
            QCOMPARE(content.model()->buttons()->getButton(13)->name(), QStringLiteral("Kick"));
            QCOMPARE(content.model()->buttons()->getButton(14)->name(), QStringLiteral("Other"));
        }
    }

    // A unit shown again while its read runs: the device's picture sent on
    // request holds part of that read and never becomes the base, and once the
    // read is cut a Send writes the last whole read with the user's edit.
    void aUnitShownAgainDuringItsReadKeepsItsLastWholeRead()
    {
        SimulatedKalder unitA;
        SimulatedKalder unitB;
        SimulatedKalderContent contentA(&unitA);
        SimulatedKalderContent contentB(&unitB);
        contentA.fillDistinct({ 20, 20, 20 });
        contentB.fillDistinct({ 1 });
        PluggedKalder a(m_midi, unitA);
        PluggedKalder b(m_midi, unitB, false, secondSpec());
        DeviceThreadClock clockA;
        DeviceThreadClock clockB;
        DeviceManagementService service;
        service.setControllerTxTickMs(kTxTickMs);
        QVERIFY(service.initialize());
        service.setControllerTimeSource(clockA.timeSource());
        a.plug();
        const QString idA = a.portA().persistentId();
        QVERIFY(startOnClock(service, idA, clockA));
        service.setControllerTimeSource(clockB.timeSource());
        b.plug();
        const QString idB = b.portA().persistentId();
        QVERIFY(startOnClock(service, idB, clockB));
        UNITS_COMPARE(service.availableDevices().size(), 2, kConnectTimeoutMs);
        TestKalderHost host(&service);
        KalderManager manager(&host);
        manager.setTimeSource(std::make_shared<ManualTimeSource>());
        manager.setConfigSelectedDeviceId(idA);
        manager.readContent();
        UNITS_VERIFY(manager.canSendToUnit(), kReadTimeoutMs);
        const UnitDataSession* session = manager.ensureSession(idA);
        UNITS_COMPARE(trackCounts(session->editedModel()), (QList<int> { 20, 20, 20 }), kReadTimeoutMs);
        manager.cachedSetlists()->getSetlist(1)->getTrack(4)->setName("Renamed");

        // Thirteen tracks of the second read come back, then the unit is silent.
        contentA.injectFault(
            SimulatedKalderContent::kSetlistTrack, SimulatedKalderContent::Fault::NO_ANSWER, 1000, 13);
        int asked = unitA.receivedCount(SimulatedKalderContent::kSetlistTrack);
        manager.readContent();
        UNITS_VERIFY(unitA.receivedCount(SimulatedKalderContent::kSetlistTrack) > asked + 13, kReadTimeoutMs);
        manager.setConfigSelectedDeviceId(idB);
        QSignalSpy shown(&manager, &KalderManager::buttonsChanged);
        manager.setConfigSelectedDeviceId(idA);
        UNITS_VERIFY(!shown.isEmpty(), kReadTimeoutMs);
        QCOMPARE(trackCounts(session->baseModel()), (QList<int> { 20, 20, 20 }));
        QCOMPARE(trackCounts(session->editedModel()), (QList<int> { 20, 20, 20 }));
        QVERIFY(!manager.canSendToUnit());

        // The read gives up, each request timing out once the unit has it.
        for (int timeouts = 0; manager.transferFailures().isEmpty(); ++timeouts) {
            QVERIFY2(timeouts < kMaxTimeoutsOfACutRead * 2, "the cut read never ends");
            asked = unitA.receivedCount(SimulatedKalderContent::kSetlistTrack);
            clockA.advanceMs(VProtocolV3::kRequestTimeoutMs);
            UNITS_VERIFY(unitA.receivedCount(SimulatedKalderContent::kSetlistTrack) > asked
                    || !manager.transferFailures().isEmpty(),
                kReadTimeoutMs);
        }
        UNITS_VERIFY(manager.canSendToUnit(), kReadTimeoutMs);
        contentA.clearFaults();
        manager.writeSetlist();
        UNITS_COMPARE(contentA.saveCount(SimulatedKalderContent::kSetlistSave), 1, kReadTimeoutMs);
        QCOMPARE(trackCounts(contentA.model()), (QList<int> { 20, 20, 20 }));
        QCOMPARE(contentA.model()->setlists()->getSetlist(1)->getTrack(4)->name(), QStringLiteral("Renamed"));
    }

    // A configuration the unit confirmed is the unit's: shown again after
    // another unit, the copy holds it, unmarked, and nothing is left to send.
    void aSentConfigurationIsTheUnitsWhenShownAgain()
    {
        SimulatedKalder unit;
        SimulatedKalderContent content(&unit);
        content.fillDistinct({ 2 });
        ServiceWithUnit rig(m_midi, unit);
        QVERIFY(rig.plug());
        KalderManager manager(&rig.host);
        manager.setTimeSource(std::make_shared<ManualTimeSource>());
        manager.setConfigSelectedDeviceId(rig.id);
        manager.readContent();
        UNITS_VERIFY(manager.canSendToUnit(), kReadTimeoutMs);
        const int theme = manager.theme() == 0 ? 1 : 0;
        manager.setBrightness(42);
        manager.setTheme(theme);
        manager.writeConfiguration();
        UNITS_VERIFY(!manager.configModified(), kReadTimeoutMs);
        QCOMPARE(int(content.model()->config()->brightness()), 42);

        manager.setConfigSelectedDeviceId(QStringLiteral("usb:ANOTHER"));
        QSignalSpy shown(&manager, &KalderManager::buttonsChanged);
        manager.setConfigSelectedDeviceId(rig.id);
        UNITS_VERIFY(!shown.isEmpty(), kReadTimeoutMs);
        QCOMPARE(manager.brightness(), 42);
        QCOMPARE(manager.theme(), theme);
        QVERIFY(!manager.configModified());
        QCOMPARE(int(manager.ensureSession(rig.id)->baseModel()->config()->brightness()), 42);
    }

    // A failed read or write stays listed for the views, saying what did not
    // reach the unit, until the same kind of transfer succeeds on that unit.
    void failedTransfersStayUntilTheNextSuccess()
    {
        SimulatedKalder unit;
        SimulatedKalderContent content(&unit);
        content.fillDistinct({ 2 });
        ServiceWithUnit rig(m_midi, unit);
        QVERIFY(rig.plug());
        const QString id = rig.id;
        TestKalderHost& host = rig.host;
        KalderManager manager(&host);
        manager.setTimeSource(std::make_shared<ManualTimeSource>());
        manager.setConfigSelectedDeviceId(id);
        // Nothing is written before the unit's content has been read once.
        manager.readContent();
        UNITS_VERIFY(manager.canSendToUnit(), kReadTimeoutMs);
        QSignalSpy changed(&manager, &KalderManager::transferFailuresChanged);

        const int saves = unit.receivedCount(SimulatedKalderContent::kButtonSave);
        content.injectFault(SimulatedKalderContent::kButtonSave, SimulatedKalderContent::Fault::NO_ANSWER);
        manager.cachedButtons()->getButton(3)->setName("SENT");
        manager.writePads();
        QVERIFY(timeOutTheNext(unit, SimulatedKalderContent::kButtonSave, saves, rig.clock()));
        UNITS_COMPARE(manager.transferFailures().size(), 1, kReadTimeoutMs);
        QVERIFY(manager.transferFailures().first().startsWith("Writing the pads"));
        QVERIFY(manager.transferFailures().first().contains("pads not confirmed: 2, 3, 4, 5, 11"));
        // A whole unit's pads: the first few are named, the rest counted.
        QVERIFY2(manager.transferFailures().first().contains(
                     QRegularExpression("pads not confirmed: (\\d+, ){7}\\d+ and \\d+ more$")),
            qPrintable(manager.transferFailures().first()));

        content.injectFault(SimulatedKalderContent::kButton, SimulatedKalderContent::Fault::BARE_ACK, 3, 5);
        manager.readContent();
        UNITS_COMPARE(manager.transferFailures().size(), 2, kReadTimeoutMs);
        QVERIFY(manager.transferFailures().last().startsWith("Reading the unit"));

        // The pads reach the unit: their line goes, the read's stays.
        content.clearFaults();
        manager.writePads();
        UNITS_COMPARE(manager.transferFailures().size(), 1, kReadTimeoutMs);
        QVERIFY(manager.transferFailures().first().startsWith("Reading the unit"));
        manager.readContent();
        UNITS_VERIFY(manager.transferFailures().isEmpty(), kReadTimeoutMs);
        QCOMPARE(changed.size(), 4);
    }

    // A pad write cut by an unplug says so, as the configuration and setlist
    // writes do, with the count of pads the unit did not confirm.
    void aPadWriteCutByAnUnplugSaysTheConnectionWasLost()
    {
        SimulatedKalder unit;
        SimulatedKalderContent content(&unit);
        content.fillDistinct({ 2 });
        ServiceWithUnit rig(m_midi, unit);
        QVERIFY(rig.plug());
        KalderManager manager(&rig.host);
        manager.setTimeSource(std::make_shared<ManualTimeSource>());
        manager.setConfigSelectedDeviceId(rig.id);
        manager.readContent();
        UNITS_VERIFY(manager.canSendToUnit(), kReadTimeoutMs);
        QSignalSpy errors(&manager, &KalderManager::errorOccurred);

        // The unit takes three pads, then answers no more.
        content.injectFault(
            SimulatedKalderContent::kButton, SimulatedKalderContent::Fault::NO_ANSWER, 1000, 3);
        const int before = unit.receivedCount(SimulatedKalderContent::kButton);
        manager.cachedButtons()->getButton(3)->setName("CUT");
        manager.writePads();
        UNITS_VERIFY(unit.receivedCount(SimulatedKalderContent::kButton) >= before + 4, kReadTimeoutMs);
        rig.plugged.unplug();
        UNITS_VERIFY(!errors.isEmpty(), kReadTimeoutMs);
        const QString message = errors.first().first().toString();
        const QRegularExpressionMatch lost
            = QRegularExpression("^Writing the pads .+ failed: The connection to the unit was lost before it "
                                 "confirmed (\\d+) pads?\\. "
                                 "Write the pads again once it is back\\.$")
                  .match(message);
        QVERIFY2(lost.hasMatch(), qPrintable(message));
        QVERIFY2(lost.captured(1).toInt() >= 1, qPrintable(message));
        QVERIFY(!message.contains("pads not confirmed"));
    }

    // A unit that stops answering has lost its link as an unplugged one has:
    // nothing of this link's reads counts, and no read of it runs.
    void aSilentUnitLosesItsLinkAsAnUnpluggedOne()
    {
        SimulatedKalder unit;
        SimulatedKalderContent content(&unit);
        content.fillDistinct({ 2 });
        ServiceWithUnit rig(m_midi, unit);
        QVERIFY(rig.plug());
        KalderManager manager(&rig.host);
        manager.setTimeSource(std::make_shared<ManualTimeSource>());
        manager.setConfigSelectedDeviceId(rig.id);
        manager.readContent();
        UNITS_VERIFY(manager.canSendToUnit(), kReadTimeoutMs);
        const UnitDataSession* session = manager.ensureSession(rig.id);
        QCOMPARE(session->readThisLink(), UnitDataSession::kAllAreas);

        unit.setSilent(true);
        QVERIFY(rig.runClockUntil([&] {
            return !rig.service.deviceController(rig.id)
                || !rig.service.deviceController(rig.id)->isAuthenticated();
        }));
        UNITS_COMPARE(manager.configSelectedDeviceId(), QString(), kReadTimeoutMs);
        QVERIFY(rig.service.deviceController(rig.id));
        QCOMPARE(session->readThisLink(), UnitDataSession::Areas());
        QVERIFY(!session->unitReadRunning());
        QVERIFY(!manager.canSendToUnit());
    }

    // A read that failed while the unit was not shown is kept with the unit and
    // told when it is shown: its pads are then defaults, not the unit's.
    void aReadThatFailedBeforeTheUnitWasShownIsToldWhenItIs()
    {
        SimulatedKalder unit;
        SimulatedKalderContent content(&unit);
        content.fillDistinct({ 2 });
        ServiceWithUnit rig(m_midi, unit);
        QVERIFY(rig.plug());
        KalderManager manager(&rig.host);
        manager.setTimeSource(std::make_shared<ManualTimeSource>());
        content.injectFault(SimulatedKalderContent::kButton, SimulatedKalderContent::Fault::BARE_ACK, 1000);
        // Attached, not selected; the unit's read starts without the views.
        UNITS_VERIFY(manager.availableDevices().size() == 1, kReadTimeoutMs);
        QCoreApplication::processEvents();
        rig.service.deviceController(rig.id)->readContent();
        UNITS_VERIFY(!manager.transferFailures().isEmpty(), kReadTimeoutMs);
        QVERIFY(manager.transferFailures().first().startsWith("Reading the unit"));
        QCOMPARE(manager.unitNamesNotice(), QString());

        manager.setConfigSelectedDeviceId(rig.id);
        QVERIFY2(
            manager.unitNamesNotice().contains("Reading the unit"), qPrintable(manager.unitNamesNotice()));
        QVERIFY(manager.unitNamesNotice().contains("defaults where it was never read"));

        // A read that succeeds clears it.
        content.clearFaults();
        manager.dismissUnitNamesNotice();
        manager.readContent();
        UNITS_VERIFY(manager.canSendToUnit(), kReadTimeoutMs);
        UNITS_VERIFY(manager.transferFailures().isEmpty(), kReadTimeoutMs);
        manager.setConfigSelectedDeviceId(QString());
        manager.setConfigSelectedDeviceId(rig.id);
        QCOMPARE(manager.unitNamesNotice(), QString());
    }

    void selectionFollowsTheUnit()
    {
        SimulatedKalder unit;
        ServiceWithUnit rig(m_midi, unit);
        QVERIFY(rig.plug());
        const QString id = rig.id;
        TestKalderHost& host = rig.host;
        PluggedKalder& plugged = rig.plugged;
        DeviceManagementService& service = rig.service;
        KalderModule* module = KalderModule::instance();

        // Selected by hand, kept across a restart, back once it is attached.
        QVERIFY(module->initialize(&host));
        module->kalderManager()->setConfigSelectedDeviceId(id);
        module->saveSettings();
        module->shutdown();
        QVERIFY(module->initialize(&host));
        KalderManager* manager = module->kalderManager();
        UNITS_COMPARE(manager->configSelectedDeviceId(), id, kDefaultWaitMs);

        // A departure drops the selection but keeps the unit remembered.
        plugged.unplug();
        UNITS_COMPARE(manager->configSelectedDeviceId(), QString(), kDefaultWaitMs);
        QVERIFY(module->knownDeviceRegistry()->isKnown(id));
        QVERIFY(rig.plugAgain());
        UNITS_COMPARE(manager->configSelectedDeviceId(), id, kConnectTimeoutMs);

        // Losing authentication does the same: the silent unit's PINGs time out.
        unit.setSilent(true);
        QVERIFY(rig.runClockUntil([&] { return manager->configSelectedDeviceId().isEmpty(); }));
        QVERIFY(module->knownDeviceRegistry()->isKnown(id));
        unit.setSilent(false);
        plugged.unplug();
        UNITS_VERIFY(!service.isDeviceConnected(id), kDefaultWaitMs);
        QVERIFY(rig.plugAgain());
        UNITS_COMPARE(manager->configSelectedDeviceId(), id, kConnectTimeoutMs);

        // Cleared by hand, it is forgotten and not selected again.
        manager->setConfigSelectedDeviceId(QString());
        QVERIFY(!module->knownDeviceRegistry()->isKnown(id));
        plugged.unplug();
        UNITS_VERIFY(!service.isDeviceConnected(id), kDefaultWaitMs);
        QVERIFY(rig.plugAgain());
        QCoreApplication::processEvents();
        QCOMPARE(manager->configSelectedDeviceId(), QString());

        // Remembered under an old id with the same serial: healed and selected.
        const QString serial = service.deviceInfo(id).effectiveSerialNumber();
        QVERIFY(!serial.isEmpty());
        module->shutdown();
        plugged.unplug();
        UNITS_VERIFY(!service.isDeviceConnected(id), kDefaultWaitMs);
        {
            KnownDeviceRegistry registry(KalderModule::kRegistryGroup);
            registry.clear();
            registry.addDevice("usb:STALE", serial, "Kalder");
        }
        QVERIFY(module->initialize(&host));
        LogCapture log;
        QVERIFY(rig.plugAgain());
        UNITS_COMPARE(module->kalderManager()->configSelectedDeviceId(), id, kConnectTimeoutMs);
        QCOMPARE(log.count(QtInfoMsg, "Healing stale persistentId (kalder KDR) for serial:"), 1);
        QVERIFY(module->knownDeviceRegistry()->isKnown(id));
        QVERIFY(!module->knownDeviceRegistry()->isKnown("usb:STALE"));
        KalderModule::destroyInstance();
    }
};

QTEST_GUILESS_MAIN(tst_KalderManagerUnits)
#include "tst_KalderManagerUnits.moc"
