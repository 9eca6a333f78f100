// What users did to their units and what they must find afterwards, end to end:
// simulated units on the real device service and the manager, a factory reset
// and an emptied unit among them, with Sends cut by an unplug.
#include "config/KalderManager.h"
#include "config/ManagerUnitRig.h"
#include "config/UnitDataSession.h"
#include "support/kalder/TestRegistries.h"
#include "support/logging/ThreadSafeTestLog.h"
#include "support/protocol/ManualTimeSource.h"
#include "support/service/TestSettings.h"

#include <QtTest>

using namespace units;

namespace {

constexpr int kEveryPart = KalderDevice::kDataChangeMask;

// The unit says its data changed; the next PING carries the news and the unit is read again.
void unitTellsItChanged(SimulatedKalder& unit, ServiceWithUnit& rig, int parts = kEveryPart)
{
    unit.setDataChangeFlag(parts);
    rig.clock().advanceMs(VProtocolV3::kHeartbeatIntervalMs);
}

// The manager's side of the unit equals what the unit holds, and no read runs.
bool readAsHeld(KalderManager& manager, const UnitDataSession* state, const SimulatedKalderContent& content)
{
    return manager.canSendToUnit() && sameContent(state->unitModel(), content.model())
        && *state->unitModel()->config() == *content.model()->config();
}

// A manager on its own clock, reading the plugged unit whole.
struct Story
{
    explicit Story(ServiceWithUnit& rig)
        : manager(&rig.host)
        , prompts(&manager, &KalderManager::deviceDataConflictDetected)
    {
        manager.setTimeSource(clock);
        manager.setConfigSelectedDeviceId(rig.id);
        manager.readContent();
    }
    const UnitDataSession* state() { return manager.ensureSession(manager.configSelectedDeviceId()); }
    // Lets the unit's replies settle, as the views wait before they ask.
    void settle() { clock->advanceMs(KalderManager::kDeviceDataSettleMs); }

    std::shared_ptr<ManualTimeSource> clock = std::make_shared<ManualTimeSource>();
    KalderManager manager;
    QSignalSpy prompts;
};

} // namespace

class tst_KalderManagerUnitStories : public QObject
{
    Q_OBJECT

    MidiSystemFixture m_midi;

private slots:
    void initTestCase()
    {
        ThreadSafeTestLog::install();
        QVERIFY(loadTestRegistries());
    }

    void init()
    {
        m_midi.reset();
        UsbRegistryFixture::reset();
        TestSettings::useProductStore();
    }

    // The unit is factory reset while the user holds edits: the reset is shown, the
    // user's edits stay in the copy (or are asked about), and a setlist the user never
    // touched is not brought back, neither in the copy nor by a Send.
    void aFactoryResetWithUnsentEditsIsShown()
    {
        SimulatedKalder unit;
        SimulatedKalderContent content(&unit);
        content.fillDistinct({ 3, 2 });
        ServiceWithUnit rig(m_midi, unit);
        QVERIFY(rig.plug());
        Story story(rig);
        UNITS_VERIFY(readAsHeld(story.manager, story.state(), content), kReadTimeoutMs);
        story.manager.cachedButtons()->getButton(4)->setName("MINE");
        story.manager.cachedSetlists()->getSetlist(0)->setName("Mine");
        QVERIFY(story.manager.padsModified());

        content.factoryReset();
        unitTellsItChanged(unit, rig);
        UNITS_VERIFY(readAsHeld(story.manager, story.state(), content), kReadTimeoutMs);
        story.settle();
        const bool asked = !story.prompts.isEmpty();
        // Every pad the user left alone shows the reset.
        for (int i = 0; i < ButtonConfiguration::ButtonCount; ++i) {
            if (i == 4)
                continue;
            QVERIFY2(*story.manager.cachedButtons()->getButton(i) == *content.model()->buttons()->getButton(i),
                qPrintable(QStringLiteral("pad %1").arg(i)));
        }
        QVERIFY(asked || story.manager.cachedButtons()->getButton(4)->name() == QLatin1String("MINE"));
        QVERIFY(!setlistNamesOf(story.manager.cachedSetlists()).contains(QStringLiteral("Set 1")));
        if (asked)
            story.manager.dismissDeviceDataConflict();

        story.manager.writePads();
        story.manager.writeSetlist();
        UNITS_VERIFY(!story.manager.writesInFlight(), kReadTimeoutMs);
        QVERIFY(!setlistNamesOf(content.model()->setlists()).contains(QStringLiteral("Set 1")));
        QCOMPARE(content.model()->buttons()->getButton(4)->name(), QStringLiteral("MINE"));
    }

    // A setlist Send cut by an unplug right after the erase leaves the unit with no
    // setlists; back at its place the unit is read, and one Send puts the user's
    // setlists on it.
    void aSendCutAfterTheEraseIsPutRightByOneSend()
    {
        SimulatedKalder unit;
        SimulatedKalderContent content(&unit);
        content.fillDistinct({ 3, 3, 3 });
        ServiceWithUnit rig(m_midi, unit);
        QVERIFY(rig.plug());
        Story story(rig);
        UNITS_VERIFY(readAsHeld(story.manager, story.state(), content), kReadTimeoutMs);
        story.manager.cachedSetlists()->getSetlist(1)->setName("Renamed");
        QStringList expected = setlistNamesOf(story.manager.cachedSetlists());

        // The erase goes through; the first track written is never answered.
        content.injectFault(SimulatedKalderContent::kSetlistTrack, SimulatedKalderContent::Fault::NO_ANSWER, 1000);
        const int erases = unit.receivedCount(SimulatedKalderContent::kSetlistEraseAll);
        const int tracks = unit.receivedCount(SimulatedKalderContent::kSetlistTrack);
        story.manager.writeSetlist();
        UNITS_VERIFY(unit.receivedCount(SimulatedKalderContent::kSetlistTrack) > tracks, kReadTimeoutMs);
        QCOMPARE(unit.receivedCount(SimulatedKalderContent::kSetlistEraseAll), erases + 1);
        rig.plugged.unplug();
        UNITS_COMPARE(story.manager.configSelectedDeviceId(), QString(), kReadTimeoutMs);
        QCOMPARE(content.model()->setlists()->count(), 0);

        content.clearFaults();
        QVERIFY(rig.plugAgain());
        story.manager.setConfigSelectedDeviceId(rig.id);
        story.manager.readContent();
        UNITS_VERIFY(readAsHeld(story.manager, story.state(), content), kReadTimeoutMs);
        story.settle();
        QCOMPARE(story.prompts.size(), 0);
        QCOMPARE(setlistNamesOf(story.manager.cachedSetlists()), expected);
        QVERIFY(story.manager.setlistsModified());

        story.manager.writeSetlist();
        UNITS_VERIFY(!story.manager.setlistsModified() && !story.manager.writesInFlight(), kReadTimeoutMs);
        QCOMPARE(setlistNamesOf(content.model()->setlists()), expected);
        QCOMPARE(trackCounts(content.model()), (QList<int> { 3, 3, 3 }));
    }

    // A Send of pads and setlists cut in its pad part, before the setlists' erase
    // went out: the unit keeps its setlists, and so do the user's setlist edits,
    // still to send; one Send puts them on the unit.
    void aSendCutBeforeTheEraseKeepsTheSetlistEdits()
    {
        SimulatedKalder unit;
        SimulatedKalderContent content(&unit);
        content.fillDistinct({ 3, 3, 3 });
        ServiceWithUnit rig(m_midi, unit);
        QVERIFY(rig.plug());
        Story story(rig);
        UNITS_VERIFY(readAsHeld(story.manager, story.state(), content), kReadTimeoutMs);
        story.manager.cachedButtons()->getButton(4)->setName("MINE");
        story.manager.cachedSetlists()->getSetlist(1)->setName("Renamed");
        const QStringList expected = setlistNamesOf(story.manager.cachedSetlists());

        // The third pad written is never answered: the link goes while pads are written.
        const int pads = unit.receivedCount(SimulatedKalderContent::kButton);
        const int erases = unit.receivedCount(SimulatedKalderContent::kSetlistEraseAll);
        content.injectFault(SimulatedKalderContent::kButton, SimulatedKalderContent::Fault::NO_ANSWER, 1000, 2);
        story.manager.writePads();
        story.manager.writeSetlist();
        UNITS_VERIFY(unit.receivedCount(SimulatedKalderContent::kButton) >= pads + 3, kReadTimeoutMs);
        rig.plugged.unplug();
        UNITS_COMPARE(story.manager.configSelectedDeviceId(), QString(), kReadTimeoutMs);
        QCOMPARE(unit.receivedCount(SimulatedKalderContent::kSetlistEraseAll), erases);

        content.clearFaults();
        QVERIFY(rig.plugAgain());
        story.manager.setConfigSelectedDeviceId(rig.id);
        story.manager.readContent();
        UNITS_VERIFY(readAsHeld(story.manager, story.state(), content), kReadTimeoutMs);
        story.settle();
        QCOMPARE(story.prompts.size(), 0);
        QCOMPARE(setlistNamesOf(story.manager.cachedSetlists()), expected);
        QVERIFY(story.manager.setlistsModified());

        story.manager.writeSetlist();
        UNITS_VERIFY(!story.manager.setlistsModified() && !story.manager.writesInFlight(), kReadTimeoutMs);
        QCOMPARE(setlistNamesOf(content.model()->setlists()), expected);
    }

    // The unit answers no erase and the link goes: whether the unit erased is not
    // known until it is read again; holding its setlists as they were, the user's
    // edits of them stay to send.
    void anEraseNotAnsweredKeepsTheSetlistEdits()
    {
        SimulatedKalder unit;
        SimulatedKalderContent content(&unit);
        content.fillDistinct({ 3, 3, 3 });
        ServiceWithUnit rig(m_midi, unit);
        QVERIFY(rig.plug());
        Story story(rig);
        UNITS_VERIFY(readAsHeld(story.manager, story.state(), content), kReadTimeoutMs);
        story.manager.cachedSetlists()->getSetlist(1)->setName("Renamed");
        story.manager.cachedSetlists()->getSetlist(2)->tracks().at(0)->setName("Retitled");
        const QStringList expected = setlistNamesOf(story.manager.cachedSetlists());

        content.injectFault(
            SimulatedKalderContent::kSetlistEraseAll, SimulatedKalderContent::Fault::NO_ANSWER, 1000);
        const int erases = unit.receivedCount(SimulatedKalderContent::kSetlistEraseAll);
        story.manager.writeSetlist();
        UNITS_VERIFY(unit.receivedCount(SimulatedKalderContent::kSetlistEraseAll) > erases, kReadTimeoutMs);
        rig.plugged.unplug();
        UNITS_COMPARE(story.manager.configSelectedDeviceId(), QString(), kReadTimeoutMs);
        content.clearFaults();
        QVERIFY(rig.plugAgain());
        story.manager.setConfigSelectedDeviceId(rig.id);
        story.manager.readContent();
        UNITS_VERIFY(readAsHeld(story.manager, story.state(), content), kReadTimeoutMs);
        story.settle();
        QCOMPARE(story.prompts.size(), 0);
        QCOMPARE(setlistNamesOf(story.manager.cachedSetlists()), expected);
        QCOMPARE(story.manager.cachedSetlists()->getSetlist(2)->tracks().at(0)->name(), QStringLiteral("Retitled"));
        QVERIFY(story.manager.setlistsModified());

        story.manager.writeSetlist();
        UNITS_VERIFY(!story.manager.setlistsModified() && !story.manager.writesInFlight(), kReadTimeoutMs);
        QCOMPARE(setlistNamesOf(content.model()->setlists()), expected);
    }

    // A renamed setlist is sent, then the unit is factory reset: the setlist is gone
    // from the app, nothing is asked, and nothing is left to send back.
    void aSentSetlistGoesWithAFactoryReset()
    {
        SimulatedKalder unit;
        SimulatedKalderContent content(&unit);
        content.fillDistinct({ 2, 2 });
        ServiceWithUnit rig(m_midi, unit);
        QVERIFY(rig.plug());
        Story story(rig);
        UNITS_VERIFY(readAsHeld(story.manager, story.state(), content), kReadTimeoutMs);
        story.manager.cachedSetlists()->getSetlist(0)->setName("Renamed");
        story.manager.writeSetlist();
        UNITS_VERIFY(!story.manager.setlistsModified() && !story.manager.writesInFlight(), kReadTimeoutMs);
        QCOMPARE(content.model()->setlists()->getSetlist(0)->name(), QStringLiteral("Renamed"));

        content.factoryReset();
        unitTellsItChanged(unit, rig);
        UNITS_VERIFY(readAsHeld(story.manager, story.state(), content), kReadTimeoutMs);
        story.settle();
        QCOMPARE(story.prompts.size(), 0);
        QCOMPARE(story.manager.cachedSetlists()->count(), 0);
        QVERIFY(!story.manager.setlistsModified());
        QVERIFY(!story.manager.padsModified());
        QVERIFY(!story.manager.configModified());
    }

    // Every setlist deleted and sent; then a pad changed on the unit reaches the copy,
    // and a later Send of pads keeps the unit's change.
    void anEmptiedUnitStillFollowsItsPads()
    {
        SimulatedKalder unit;
        SimulatedKalderContent content(&unit);
        content.fillDistinct({ 2, 1 });
        ServiceWithUnit rig(m_midi, unit);
        QVERIFY(rig.plug());
        Story story(rig);
        UNITS_VERIFY(readAsHeld(story.manager, story.state(), content), kReadTimeoutMs);
        while (story.manager.cachedSetlists()->count() > 0)
            story.manager.cachedSetlists()->removeSetlist(0);
        story.manager.writeSetlist();
        UNITS_VERIFY(!story.manager.setlistsModified() && !story.manager.writesInFlight(), kReadTimeoutMs);
        QCOMPARE(content.model()->setlists()->count(), 0);

        content.model()->buttons()->getButton(7)->setName("UNIT");
        unitTellsItChanged(unit, rig, KalderDevice::kPadsChangedBit);
        UNITS_COMPARE(story.manager.cachedButtons()->getButton(7)->name(), QStringLiteral("UNIT"), kReadTimeoutMs);
        UNITS_VERIFY(readAsHeld(story.manager, story.state(), content), kReadTimeoutMs);

        story.manager.cachedButtons()->getButton(3)->setName("MINE");
        story.manager.writePads();
        UNITS_VERIFY(!story.manager.padsModified() && !story.manager.writesInFlight(), kReadTimeoutMs);
        QCOMPARE(content.model()->buttons()->getButton(7)->name(), QStringLiteral("UNIT"));
        QCOMPARE(content.model()->buttons()->getButton(3)->name(), QStringLiteral("MINE"));
        story.settle();
        QCOMPARE(story.prompts.size(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_KalderManagerUnitStories)
#include "tst_KalderManagerUnitStories.moc"
