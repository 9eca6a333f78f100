/*
 * Runs the Logic bridge from press to wire: a test feeds it timecode and presses through
 * LogicProbe, then compares the bytes on its MMC port and the messages that reached the simulated
 * unit. One MidiBridgeRig serves the whole run, while bridgeWith builds a bridge and a MIDI tap
 * for a test and cleanup drops them again. MIDI, device threads and timers work asynchronously, so
 * a test waits with settle or a QTRY macro before it compares. Calling drain first discards
 * earlier traffic, so that counts start from zero.
 */
#include "MidiBridgeRig.h"

#include "bridge/logic_cubase/DAWMonitorSeam.h"
#include "bridge/logic_cubase/KalderLogicBridge.h"
#include "bridge/logic_cubase/LogicManager.h"
#include "bridge/timecode/PositionTracker.h"
#include "daw/DAWMonitor.h"
#include "platform/hostclock/HostClock.h"
#include "support/daw/FakePgrep.h"
#include "support/logging/LogCapture.h"
#include "support/service/TestSettings.h"

#include <QTimer>
#include <QtTest>

namespace {
using namespace KalderEnums;
using Status = KalderDAWBridge::ConnectionStatus;
// The tap finds the bridge's output by this name, so it must equal the published port name
// exactly.
const QString kMmc = QStringLiteral("Talvix Bridge Logic MMC");
// These strings are compared as text with what MidiBridgeRig::hex makes of the received bytes, so
// upper case and single spaces matter.
const QString kPlay = QStringLiteral("F0 7F 7F 06 02 F7");
const QString kStop = QStringLiteral("F0 7F 7F 06 01 F7");
const QString kFastForward = QStringLiteral("F0 7F 7F 06 04 F7");
const QString kRewind = QStringLiteral("F0 7F 7F 06 05 F7");

// The hours byte carries the rate code of the store's rate in bits 5-6: 3 for its
// default 30 fps.
QString locate(int h, int m, int s, int f, int rate = 3)
{
    // With rate 3, locate(0, 0, 20, 0) has the hours byte 3 << 5 = 0x60 and the seconds byte 0x14,
    // giving "F0 7F 7F 06 44 06 01 60 00 14 00 00 F7". Hours must stay below 32 or they would run
    // into the rate bits. The final toUpper is needed because arg writes hex digits in lower case.
    return QStringLiteral("F0 7F 7F 06 44 06 01 %1 %2 %3 %4 00 F7")
        .arg((rate << 5) | h, 2, 16, QLatin1Char('0'))
        .arg(m, 2, 16, QLatin1Char('0'))
        .arg(s, 2, 16, QLatin1Char('0'))
        .arg(f, 2, 16, QLatin1Char('0'))
        .toUpper();
}
} // namespace

// The protected surface the tests drive directly.
class LogicProbe : public KalderLogicBridge
{
public:
    using KalderLogicBridge::connectDAWSignals;
    using KalderLogicBridge::KalderLogicBridge;
    using KalderLogicBridge::onMMCLocateReceived;
    using KalderLogicBridge::onMTCStarted;
    using KalderLogicBridge::onMTCStopped;
    using KalderLogicBridge::onMTCTimeCodeChanged;
    using KalderLogicBridge::translateKalderToDAW;

    // A press as the base's slots run one.
    void command(KalderCommand c, const QVariantList& params = {}) { runPress(c, QString(), params); }
    // Puts the bridge on a clock that stands still between calls, so time rules can be tested to
    // the millisecond without waiting.
    void setClockMs(qint64 ms)
    {
        m_nowMs = ms;
        // The lambda reads m_nowMs through this, so a later call moves the time the bridge sees.
        // The factor 1000 turns milliseconds into microseconds.
        setSteadyClock([this] { return m_nowMs * 1000; });
    }
    // Delivers a timecode by a direct call on the caller's thread, so index() can be compared
    // right after it.
    void at(int h, int m, int s, int f) { onMTCTimeCodeChanged(MidiBridgeRig::timeCode(h, m, s, f)); }
    // Is -1 while no marker is current, for example with the playhead before the first one.
    int index() const { return currentMarkerIndex; }
    bool ready() const { return m_logicSessionReady; }
    // Lists the bridge's own markers in its order. Command markers such as "(STOP)" and "(NEXT)"
    // are expected to be absent here.
    QStringList songNames() const
    {
        QStringList names;
        for (const Marker& m : markers)
            names << m.name;
        return names;
    }
    QTimer* suppressTimer() const { return m_playheadSuppressTimer; }
    PositionTracker* tracker() const { return m_positionTracker; }
    QTimer* windTimer() const { return m_windTimer; }

private:
    qint64 m_nowMs = 0;
};

// The Logic Pro bridge on a simulated unit, with the DAW process monitor double
// and a tap on its MMC output.
class tst_KalderLogicBridge : public QObject
{
    Q_OBJECT
    std::unique_ptr<MidiBridgeRig> m_rig;
    // Declared after m_rig, so it is destroyed before the rig whose controller and monitor it
    // uses.
    std::unique_ptr<LogicProbe> m_bridge;
    DeviceThreadController* m_bound = nullptr; // the unit the bridge is bound to
    std::unique_ptr<MidiTap> m_tap;

    // A connected bridge holding the markers, Logic running as asked.
    LogicProbe& bridgeWith(const QList<Marker>& markers, bool logicRunning = true)
    {
        // Set before the bridge exists, so the bridge finds Logic in the wanted state when it
        // connects instead of seeing it change.
        m_rig->monitor().setLogicRunning(logicRunning);
        m_bound = m_rig->controller();
        // The getter reads m_bound at the time of the call, so a test can unplug the unit by
        // setting that to null. On a second call within a test the new bridge is constructed
        // before the assignment destroys the old one, and a reference returned earlier is dead
        // from then on.
        m_bridge = std::make_unique<LogicProbe>([this] { return m_bound; });
        // The markers are in place before the connection, so the setlist that goes out on
        // connecting already holds them.
        m_bridge->getLogicManager()->setMarkers(markers);
        m_bridge->enableSync(true);
        m_bridge->refreshKalderConnection();
        m_bridge->connectToDAW();
        // The tap comes after connectToDAW because it looks the port up by name, and the port has
        // to be there by then.
        m_tap = std::make_unique<MidiTap>(m_rig->midi());
        // This only warns, because QVERIFY returns without a value and cannot stand in a function
        // that returns a reference.
        if (!m_tap->listen(kMmc))
            qWarning("no MMC port to tap");
        return *m_bridge;
    }
    // Holds what the tap has heard since bridgeWith, in order of arrival. It is not emptied
    // between presses, so tests with several steps skip the earlier messages with mid().
    QStringList mmc() const { return MidiBridgeRig::hex(m_tap->received()); }

private slots:
    // Runs once before the tests. If a check fails here, Qt Test skips all the test functions.
    void initTestCase()
    {
        TestSettings::useProductStore();
        m_rig = std::make_unique<MidiBridgeRig>();
        QVERIFY(m_rig->start());
    }
    // Qt Test calls this before each data row as well, so a row does not see the unit traffic of
    // the row before.
    void init()
    {
        TestSettings::useProductStore();
        QVERIFY(m_rig->drain());
    }
    void cleanup()
    {
        // The tap goes before the bridge whose port it listens to. Logic is switched off after the
        // bridge is gone, so no bridge reacts to it, and the flush lets work still queued on the
        // device threads finish before the next test.
        m_tap.reset();
        m_bridge.reset();
        m_rig->monitor().setLogicRunning(false);
        QVERIFY(m_rig->flushDeviceThreads());
    }
    void cleanupTestCase() { m_rig.reset(); }

    // The unit is unplugged mid-show and plugged back, as the bridge manager
    // binds it again: it gets the whole setlist and the current marker.
    void unitPluggedBackGetsTheSetlistAndPosition()
    {
        LogicProbe& b = bridgeWith(MidiBridgeRig::songsAtSeconds({ 10, 20, 30, 40 }));
        // 35 s lies between the songs at 30 s and 40 s, so the current index is 2.
        b.at(0, 0, 35, 0);
        QCOMPARE(b.index(), 2);
        QVERIFY(m_rig->settle());
        QCOMPARE(m_rig->unit().receivedCount(MidiBridgeRig::kTracklistNew) > 0, true);

        // Both ways to the unit are cut: the controller the bridge holds, and the one its getter
        // would return on the refresh.
        b.setDeviceController(nullptr);
        m_bound = nullptr;
        b.refreshKalderConnection();
        // Drops the lists of the first connection, so the counts below cover the second one alone.
        QVERIFY(m_rig->drain());
        m_bound = m_rig->controller();
        b.refreshKalderConnection();
        QVERIFY(m_rig->settle());
        // Each list sent holds all four songs.
        const int lists = m_rig->unit().receivedCount(MidiBridgeRig::kTracklistNew);
        // The number of lists sent on reconnecting is left open, so the tracks are checked against
        // it: two lists would have to bring eight.
        QVERIFY(lists >= 1);
        QCOMPARE(m_rig->received(MidiBridgeRig::kTracklistTrack).size(), 4 * lists);
        QVERIFY(!m_rig->playheadReports().isEmpty());
        // A report reads "state,index". The state is 0 while stopped and 2 once MTC runs, as
        // ownLocateSuppressesReports shows.
        QCOMPARE(m_rig->playheadReports().last(), QStringLiteral("0,2"));
    }

    // Logic is judged there by its process alone. With the process gone a press
    // is told "not sent" and nothing goes out on the MMC port; with it back the
    // next press goes out and takes the notice away.
    void pressesWithTheDawGoneAreTold_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<QVariantList>("params");
        // The word with which the notice must begin; the test joins it to the fixed rest of the
        // text.
        QTest::addColumn<QString>("press");
        QTest::newRow("next") << int(FROM_KALDER_GOTO_NEXT) << QVariantList { 22, 0u } << "NEXT";
        QTest::newRow("play a track") << int(FROM_KALDER_PLAY) << QVariantList { 22, 1u } << "PLAY";
        QTest::newRow("stop") << int(FROM_KALDER_STOP) << QVariantList { 22 } << "STOP";
    }
    void pressesWithTheDawGoneAreTold()
    {
        QFETCH(int, command);
        QFETCH(QVariantList, params);
        QFETCH(QString, press);
        LogicProbe& b = bridgeWith(MidiBridgeRig::songsAtSeconds({ 10, 20, 30 }));
        // Logic disappears after the bridge has connected, so the press has to be refused on the
        // present state and not on the one found at connecting.
        m_rig->monitor().setLogicRunning(false);
        QSignalSpy told(&b, &KalderDAWBridge::commandNotSent);
        b.command(KalderCommand(command), params);
        QCOMPARE(told.size(), 1);
        QCOMPARE(b.notSentNotice(), press + QStringLiteral(" not sent: Logic Pro is not running"));

        m_rig->monitor().setLogicRunning(true);
        b.command(FROM_KALDER_PLAY_TRANSPORT, { 22 });
        QVERIFY(b.notSentNotice().isEmpty());
        // The MMC port carries that Play alone: nothing of the press before it.
        QTRY_VERIFY(!mmc().isEmpty());
        QCOMPARE(mmc(), QStringList { kPlay });
    }

    void portsAppearByName()
    {
        // Logic is not running here, so the ports must appear without it. An endpoint of 0 means
        // that no port of that name exists.
        bridgeWith({}, false);
        QVERIFY(MidiSystemFixture::findSource(kMmc) != 0);
        QVERIFY(MidiSystemFixture::findDestination(QStringLiteral("Talvix Bridge Logic MTC")) != 0);
        QVERIFY(MidiSystemFixture::findDestination(QStringLiteral("Talvix Bridge Logic MMC In")) != 0);
        m_bridge->disconnectFromDAW();
        QCOMPARE(MidiSystemFixture::findSource(kMmc), MIDIEndpointRef(0));
    }

    // Logic starts after the bridge: the unit is told LogicPro and gets the
    // stored setlist; Logic quits and comes back: told None, then the setlist again.
    void logicStartAndStopDriveTheUnit()
    {
        LogicProbe& b = bridgeWith(MidiBridgeRig::songsAtSeconds({ 10, 20 }), false);
        QVERIFY(!b.ready());
        QCOMPARE(b.getConnectionStatus(), Status::KALDER_ONLY);
        QCOMPARE(m_rig->dawCodeInNextPing(), QByteArray("0"));
        QVERIFY(m_rig->settle());
        // An online unit gets no setlist as long as Logic is absent, although the markers are
        // already stored.
        QCOMPARE(m_rig->unit().receivedCount(MidiBridgeRig::kTracklistNew), 0);

        m_rig->monitor().setLogicRunning(true);
        QCOMPARE(b.getConnectionStatus(), Status::BOTH_CONNECTED);
        QCOMPARE(m_rig->dawCodeInNextPing(), QByteArray("4"));
        QVERIFY(m_rig->settle());
        QVERIFY(m_rig->unit().receivedCount(MidiBridgeRig::kTracklistNew) >= 1);

        m_rig->monitor().setLogicRunning(false);
        QCOMPARE(b.getConnectionStatus(), Status::KALDER_ONLY);
        QCOMPARE(m_rig->dawCodeInNextPing(), QByteArray("0"));
        QVERIFY(m_rig->drain());

        // The capture starts after the first setlist went out, so the line waited for below can
        // come only from the second start.
        LogCapture log;
        m_rig->monitor().setLogicRunning(true);
        QTRY_VERIFY(log.contains(QtInfoMsg, "Sent setlist with 2 tracks"));
        QCOMPARE(m_rig->dawCodeInNextPing(), QByteArray("4"));
    }

    // The base connects the DAW signals again on every wiring of the unit; a status
    // change must still be handled once.
    void repeatedConnectsReactOnce()
    {
        LogicProbe& b = bridgeWith(MidiBridgeRig::songsAtSeconds({ 10 }), false);
        // These two calls come on top of the connections made in bridgeWith. Qt runs a slot once
        // per connection, so without protection against duplicates the counts below would exceed
        // 1.
        b.connectDAWSignals();
        b.connectDAWSignals();
        LogCapture log;
        m_rig->monitor().setLogicRunning(true);
        QCOMPARE(log.count(QtInfoMsg, "Logic Pro started"), 1);
        QCOMPARE(log.count(QtInfoMsg, "Set active DAW on device (connection established)"), 1);
    }

    // The real monitor over a fake pgrep reaches the bridge through the seam.
    void realMonitorReachesTheBridge()
    {
        FakePgrep pgrep;
        QVERIFY(pgrep.isValid());
        pgrep.processes({ QStringLiteral("Logic Pro") });
        // Takes the rig's monitor double out, so that the bridge below meets the real DAWMonitor.
        // The double is put back at the end because later tests share the rig.
        DAWMonitorSeam::setOverride(nullptr);
        {
            // Locals are destroyed in reverse order, so the bridge goes before the monitor. The
            // block ends both before the double returns.
            DAWMonitor monitor;
            LogicProbe bridge(m_rig->getter());
            bridge.connectToDAW();
            QVERIFY(!bridge.ready());
            // Polls every 50 ms. Until a poll has found the process the bridge must not be ready,
            // which the check above pins down.
            monitor.startMonitoring(50);
            QTRY_VERIFY(bridge.ready());
            QVERIFY(bridge.isDAWConnected());
            monitor.stopMonitoring();
        }
        DAWMonitorSeam::setOverride(&m_rig->monitor());
    }

    void currentMarkerFollowsTimeCode_data()
    {
        QTest::addColumn<QList<int>>("seconds");
        QTest::addColumn<int>("at");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("report");
        QTest::newRow("between") << QList<int> { 10, 20 } << 15 << 0 << "0,0";
        QTest::newRow("exactly on") << QList<int> { 10, 20 } << 20 << 1 << "0,1";
        // No current marker is index -1 in the bridge and 255 in the report to the unit.
        QTest::newRow("before all") << QList<int> { 10, 20 } << 5 << -1 << "0,255";
        QTest::newRow("equal timecodes: the first")
            << QList<int> { 10, 20, 30, 40, 40, 50 } << 40 << 3 << "0,3";
    }
    void currentMarkerFollowsTimeCode()
    {
        QFETCH(QList<int>, seconds);
        QFETCH(int, at);
        QFETCH(int, index);
        QFETCH(QString, report);
        LogicProbe& b = bridgeWith(MidiBridgeRig::songsAtSeconds(seconds));
        // Start away from the expected index, so a change is reported.
        b.at(0, 0, index == -1 ? 10 : 0, 0);
        // Discards the report of the starting position, so exactly one is expected afterwards.
        QVERIFY(m_rig->drain());
        b.at(0, 0, at, 0);
        QCOMPARE(b.index(), index);
        QVERIFY(m_rig->settle());
        QCOMPARE(m_rig->playheadReports(), QStringList { report });
    }

    // A shorter list replaces the markers while the playhead stands still: the
    // current marker is found again from the playhead, so NEXT goes on from it
    // at once instead of doing nothing until the timecode moves.
    void currentMarkerIsFoundAgainInAShorterList()
    {
        LogicProbe& b = bridgeWith(MidiBridgeRig::songsAtSeconds({ 10, 20, 30, 40, 50 }));
        // 45 s is past the fourth song at 40 s, hence index 3. In the new list the same playhead
        // lies between 10 s and 50 s, hence index 0, and NEXT must locate to 50 s.
        b.at(0, 0, 45, 0);
        QCOMPARE(b.index(), 3);
        QVERIFY(m_rig->drain());

        b.getLogicManager()->setMarkers(MidiBridgeRig::songsAtSeconds({ 10, 50, 60 }));
        // No timecode follows the new list, so the index compared next can come only from the
        // playhead position the bridge remembers.
        b.onMarkerListChanged();
        QCOMPARE(b.index(), 0);
        QVERIFY(m_rig->settle());
        QCOMPARE(m_rig->playheadReports().last(), QStringLiteral("0,0"));
        b.command(FROM_KALDER_GOTO_NEXT, { 18, 0 });
        QCOMPARE(b.index(), 1);
        QTRY_COMPARE(mmc(), QStringList { locate(0, 0, 50, 0) });

        b.clearMarkers();
        QCOMPARE(b.index(), -1);
    }

    // After its own Locate the bridge holds reports back for 400 ms, then sends
    // exactly one with the state of that moment.
    void ownLocateSuppressesReports()
    {
        LogicProbe& b = bridgeWith(MidiBridgeRig::songsAtSeconds({ 10, 20, 30 }));
        b.at(0, 0, 10, 0);
        QVERIFY(m_rig->drain());
        // The spy is in place before the press that starts the timer, so the timeout cannot be
        // missed.
        QSignalSpy ended(b.suppressTimer(), &QTimer::timeout);
        b.command(FROM_KALDER_GOTO_NEXT, { 18, 0 });
        QCOMPARE(b.index(), 1);
        b.onMTCStarted();
        // The playhead passes song 1 and reaches song 2 while reports are held back.
        b.at(0, 0, 20, 5);
        b.at(0, 0, 30, 0);
        QVERIFY(m_rig->settle());
        QCOMPARE(m_rig->playheadReports(), QStringList());
        QVERIFY(ended.wait(2000));
        QVERIFY(m_rig->settle());
        // State 2 is playing and index 2 is the song at 30 s. Index 1, which the NEXT had set, is
        // never reported.
        QCOMPARE(m_rig->playheadReports(), QStringList { "2,2" });
    }

    void autostopFiresOnceOnForwardSteps_data()
    {
        QTest::addColumn<QList<int>>("frames"); // playhead in frames from 00:00:00:00 at 30 fps
        QTest::addColumn<int>("stops");
        // The marker sits at frame 1800. The step from 1790 to 1805 crosses it, the one from 1805
        // to 1810 does not, so one Stop is expected.
        QTest::newRow("forward across") << QList<int> { 59 * 30 + 20, 60 * 30 + 5, 60 * 30 + 10 } << 1;
        // 1500 to 2100 also passes frame 1800, but a step of 600 frames counts as a jump and not
        // as playing across.
        QTest::newRow("jump of 20 s") << QList<int> { 50 * 30, 70 * 30 } << 0;
        QTest::newRow("backwards") << QList<int> { 60 * 30 + 5, 59 * 30 + 20 } << 0;
    }
    void autostopFiresOnceOnForwardSteps()
    {
        QFETCH(QList<int>, frames);
        QFETCH(int, stops);
        QList<Marker> list = MidiBridgeRig::songsAtSeconds({ 10, 60 });
        // The name alone turns the marker into a command, and it then drops out of the song list
        // checked below.
        list[1].name = QStringLiteral("(STOP)");
        LogicProbe& b = bridgeWith(list);
        QCOMPARE(b.songNames(), QStringList { "Song 1" });
        b.onMTCStarted();
        // Frame 1805 becomes 1805 / 30 = 60 s, which is 1 min 0 s, with 5 frames left.
        for (int f : frames)
            b.at(0, f / 30 / 60, (f / 30) % 60, f % 30);
        QVERIFY(m_rig->settle());
        QCOMPARE(mmc().count(kStop), stops);
    }

    // A crossed "(NEXT)" tells the unit to move on, once; stepping back over it does nothing.
    void autonextTellsTheUnitOnce()
    {
        QList<Marker> list = MidiBridgeRig::songsAtSeconds({ 10, 60, 90 });
        list[1].name = QStringLiteral("(NEXT)");
        LogicProbe& b = bridgeWith(list);
        // The third marker keeps its name and moves up to second place once the command marker is
        // taken out.
        QCOMPARE(b.songNames(), (QStringList { "Song 1", "Song 3" }));
        b.onMTCStarted();
        b.at(0, 0, 59, 20);
        // The step from 00:59:20 to 01:00:05 crosses the marker at 60 s. The next step starts
        // behind it, and the last one runs backwards.
        b.at(0, 1, 0, 5);
        b.at(0, 1, 0, 10);
        b.at(0, 0, 59, 20);
        QVERIFY(m_rig->settle());
        QCOMPARE(m_rig->received(MidiBridgeRig::kAutoNext).size(), 1);
        // The bridge sends Logic nothing; moving on is left to the unit.
        QCOMPARE(mmc(), QStringList());
    }

    // A new bridge must not carry the last one's crossing position over.
    void aNewBridgeStartsItsOwnCrossingCheck()
    {
        QList<Marker> list = MidiBridgeRig::songsAtSeconds({ 10, 60 });
        list[1].name = QStringLiteral("(STOP)");
        LogicProbe& first = bridgeWith(list);
        first.onMTCStarted();
        first.at(0, 0, 59, 20);
        // From here on first refers to a destroyed bridge. If its last position, 59:20, were kept,
        // the first timecode of the second bridge would look like a 15 frame step across the
        // marker and send a Stop.
        LogicProbe& second = bridgeWith(list);
        second.onMTCStarted();
        second.at(0, 1, 0, 5);
        QVERIFY(m_rig->settle());
        QCOMPARE(mmc().count(kStop), 0);
    }

    // Clipboard markers carry samples at 25 fps: frames 25 to 29 sort wrong by samples.
    void markersWithTimecodesSortByTimecode()
    {
        Marker late;
        late.name = QStringLiteral("Late");
        late.smpteSeconds = 1;
        late.smpteFrames = 27;
        // 48000 + 51840 = 99840 samples, more than the 96000 of Early, although 00:00:01:27 comes
        // before 00:00:02:00. Sorting by samples would therefore swap the two.
        late.startSamples = 48000 + 27 * 48000 / 25;
        Marker early;
        early.name = QStringLiteral("Early");
        early.smpteSeconds = 2;
        early.startSamples = 96000;
        LogicProbe& b = bridgeWith({ early, late });
        QCOMPARE(b.songNames(), (QStringList { "Late", "Early" }));
    }

    void commandsBecomeMmc_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<QVariantList>("params");
        QTest::addColumn<bool>("mtcRunning");
        QTest::addColumn<QStringList>("bytes");
        const QString songTwo = locate(0, 0, 20, 0);
        // The second parameter is a track index from 0, so 1 means the song at 20 s.
        QTest::newRow("play track") << int(FROM_KALDER_PLAY) << QVariantList { 18, 1 } << false
                                    << QStringList { songTwo, kPlay };
        // The index is taken modulo 256: 257 - 256 = 1.
        QTest::newRow("play track 257 is track 1")
            << int(FROM_KALDER_PLAY) << QVariantList { 18, 257 } << false << QStringList { songTwo, kPlay };
        // With three songs the last index is 2, so 3 must send neither a Locate nor a Play.
        QTest::newRow("play past the list")
            << int(FROM_KALDER_PLAY) << QVariantList { 18, 3 } << false << QStringList();
        QTest::newRow("transport play")
            << int(FROM_KALDER_PLAY) << QVariantList { 18 } << false << QStringList { kPlay };
        // PLAY without a track sends nothing while MTC runs, whereas PLAY_TRANSPORT in the row
        // after next sends its Play regardless.
        QTest::newRow("transport play while playing")
            << int(FROM_KALDER_PLAY) << QVariantList { 18 } << true << QStringList();
        QTest::newRow("play transport")
            << int(FROM_KALDER_PLAY_TRANSPORT) << QVariantList { 18 } << true << QStringList { kPlay };
        // STOP works as a toggle: it starts a stopped transport and stops a running one.
        QTest::newRow("stop while stopped")
            << int(FROM_KALDER_STOP) << QVariantList { 18 } << false << QStringList { kPlay };
        QTest::newRow("stop while playing")
            << int(FROM_KALDER_STOP) << QVariantList { 18 } << true << QStringList { kStop };
        // Without a current marker the index is -1, so one further is 0, the first song.
        QTest::newRow("next from none") << int(FROM_KALDER_GOTO_NEXT) << QVariantList { 18, 0 } << false
                                        << QStringList { locate(0, 0, 10, 0) };
        QTest::newRow("refresh") << int(FROM_KALDER_REFRESH) << QVariantList() << false << QStringList();
        QTest::newRow("pause") << int(FROM_KALDER_PAUSE) << QVariantList() << false << QStringList();
        QTest::newRow("panic") << int(FROM_KALDER_PANIC) << QVariantList() << false << QStringList();
        QTest::newRow("cue list") << int(FROM_KALDER_GOTO_NEXT_CUE_LIST) << QVariantList { 18 } << false
                                  << QStringList();
    }
    void commandsBecomeMmc()
    {
        QFETCH(int, command);
        QFETCH(QVariantList, params);
        QFETCH(bool, mtcRunning);
        QFETCH(QStringList, bytes);
        LogicProbe& b = bridgeWith(MidiBridgeRig::songsAtSeconds({ 10, 20, 30 }));
        if (mtcRunning)
            b.onMTCStarted();
        LogCapture log;
        b.command(KalderCommand(command), params);
        // For a track that exists the Play follows its Locate with a delay, so the test waits for
        // the log line before it compares the bytes.
        if (bytes.contains(kPlay) && command == FROM_KALDER_PLAY && params.size() == 2)
            QTRY_VERIFY(log.contains(QtInfoMsg, "Delayed PLAY sent"));
        else
            QCoreApplication::processEvents();
        QTRY_COMPARE(mmc().size(), bytes.size());
        QCOMPARE(mmc(), bytes);
    }

    // The Play after a PLAY's Locate waits 100 ms, and is dropped when Logic's MTC
    // started meanwhile.
    void delayedPlayTiming()
    {
        LogicProbe& b = bridgeWith(MidiBridgeRig::songsAtSeconds({ 10, 20, 30 }));
        LogCapture log;
        // Taken before the press and on the same host clock as the tap's arrival stamps, so the
        // two can be subtracted.
        const quint64 pressedNs = HostClock::hostTimeToNanos(HostClock::currentHostTime());
        b.command(FROM_KALDER_PLAY, { 18, 2 });
        QTRY_COMPARE(m_tap->count(), 2);
        QCOMPARE(mmc(), (QStringList { locate(0, 0, 30, 0), kPlay }));
        const quint64 playNs = HostClock::hostTimeToNanos(m_tap->received().at(1).arrival);
        // Checks the lower limit alone, 100 ms in nanoseconds, since a busy machine may deliver
        // later.
        QVERIFY2(playNs - pressedNs >= 100'000'000, qPrintable(QString::number(playNs - pressedNs)));

        b.command(FROM_KALDER_PLAY, { 18, 0 });
        // MTC starts while the second Play is still waiting. Its Locate has gone out already, so
        // that is all that follows the first two messages.
        b.onMTCStarted();
        QTRY_VERIFY(log.contains(QtInfoMsg, "MTC already running - delayed PLAY not sent"));
        QCOMPARE(mmc().mid(2), QStringList { locate(0, 0, 10, 0) });
    }

    void windRepeatsUntilRelease_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("stop");
        QTest::addColumn<QString>("bytes");
        QTest::newRow("forward") << int(FROM_KALDER_FAST_FWD_START) << int(FROM_KALDER_FAST_FWD_STOP)
                                 << kFastForward;
        QTest::newRow("rewind, released by the other stop")
            << int(FROM_KALDER_FAST_RWD_START) << int(FROM_KALDER_FAST_FWD_STOP) << kRewind;
    }
    void windRepeatsUntilRelease()
    {
        QFETCH(int, start);
        QFETCH(int, stop);
        QFETCH(QString, bytes);
        LogicProbe& b = bridgeWith(MidiBridgeRig::songsAtSeconds({ 10 }));
        b.command(KalderCommand(start));
        // One press must bring at least three messages, which shows that the timer repeats the
        // command.
        QTRY_VERIFY(m_tap->count() >= 3);
        b.command(KalderCommand(stop));
        QTRY_VERIFY(!b.windTimer()->isActive());
        const QStringList heard = mmc();
        // All messages heard are the same command, so neither the other direction nor a Stop is
        // mixed in.
        QCOMPARE(heard.count(bytes), heard.size());
        const auto stamps = m_tap->received();
        for (int i = 1; i < stamps.size(); ++i)
            QVERIFY(stamps.at(i).arrival >= stamps.at(i - 1).arrival);
    }

    // Playing inside marker 3: to its start, within 1000 ms one back, after 1001 ms
    // to the start again. Stopped: a moved playhead goes to the start, an unmoved one back.
    void gotoPreviousRules()
    {
        LogicProbe& b = bridgeWith(MidiBridgeRig::songsAtSeconds({ 10, 20, 30, 40, 50 }));
        b.setClockMs(5000);
        b.onMTCStarted();
        b.at(0, 0, 45, 0);
        // 45 s lies in the song at 40 s. PREV at 5000 ms goes to 40 s, at 6000 ms, exactly 1000 ms
        // later, back to 30 s, and at 7001 ms to 30 s again because 1001 ms have passed.
        QCOMPARE(b.index(), 3);
        b.command(FROM_KALDER_GOTO_PREV, { 18, 0 });
        b.setClockMs(6000);
        b.command(FROM_KALDER_GOTO_PREV, { 18, 0 });
        QCOMPARE(b.index(), 2);
        b.setClockMs(7001);
        b.command(FROM_KALDER_GOTO_PREV, { 18, 0 });
        QTRY_COMPARE(m_tap->count(), 3);
        QCOMPARE(mmc(), (QStringList { locate(0, 0, 40, 0), locate(0, 0, 30, 0), locate(0, 0, 30, 0) }));

        b.onMTCStopped();
        // The first PREV returns to the start of the song at 30 s. The next two find the playhead
        // unmoved and step to 20 s and 10 s, and the last stays at the first song.
        b.at(0, 0, 35, 0); // the user moved the playhead
        b.command(FROM_KALDER_GOTO_PREV, { 18, 0 });
        b.command(FROM_KALDER_GOTO_PREV, { 18, 0 });
        b.command(FROM_KALDER_GOTO_PREV, { 18, 0 });
        b.command(FROM_KALDER_GOTO_PREV, { 18, 0 });
        QTRY_COMPARE(m_tap->count(), 7);
        QCOMPARE(mmc().mid(3),
            (QStringList {
                locate(0, 0, 30, 0), locate(0, 0, 20, 0), locate(0, 0, 10, 0), locate(0, 0, 10, 0) }));
    }

    // Commands run on the unit's device thread; the position tracker lives on the
    // bridge's, so the cursor position of a Locate while stopped is posted there.
    void locateTellsTheTrackerOnTheBridgesThread()
    {
        LogicProbe& b = bridgeWith(MidiBridgeRig::songsAtSeconds({ 10, 20 }));
        // Atomic because the lambda would write them from another thread if the signal were
        // emitted there.
        std::atomic<QThread*> seenOn { nullptr };
        std::atomic<qint64> position { -1 };
        // A direct connection runs the lambda on the thread that emits, so seenOn records where
        // the tracker was really called.
        connect(
            b.tracker(), &PositionTracker::latestPositionChanged, this,
            [&](qint64 samples, const QString&) {
                seenOn = QThread::currentThread();
                position = samples;
            },
            Qt::DirectConnection);
        std::unique_ptr<QThread> device(QThread::create([&b] { b.command(FROM_KALDER_PLAY, { 18, 1 }); }));
        device->start();
        // wait() blocks this thread without running its events, so a call posted to it is handled
        // only once QTRY_COMPARE below spins the event loop.
        QVERIFY(device->wait(10000));
        QTRY_COMPARE(position.load(), qint64(20) * MidiBridgeRig::kSampleRate);
        QCOMPARE(seenOn.load(), QThread::currentThread());
        QTRY_COMPARE(mmc().size(), 2); // the Locate and the delayed Play
    }

    void locateValues_data()
    {
        QTest::addColumn<qint64>("samples");
        QTest::addColumn<int>("seconds"); // the marker's own timecode, 0 for none
        QTest::addColumn<QString>("bytes");
        // 4344000 / 48000 = 90.5 s, and half a second at 30 fps is 15 frames, so 00:01:30:15.
        QTest::newRow("from samples") << qint64(4344000) << 0 << locate(0, 1, 30, 15);
        // The marker's own timecode wins over its samples, which would have given a position near
        // zero.
        QTest::newRow("own timecode") << qint64(1) << 10 << locate(0, 0, 10, 0);
        QTest::newRow("96000 samples") << qint64(96000) << 0 << locate(0, 0, 2, 0);
    }
    void locateValues()
    {
        QFETCH(qint64, samples);
        QFETCH(int, seconds);
        QFETCH(QString, bytes);
        Marker m;
        m.name = QStringLiteral("X");
        m.startSamples = samples;
        m.smpteSeconds = seconds;
        LogicProbe& b = bridgeWith({ m });
        b.command(FROM_KALDER_GOTO_NEXT, { 18, 0 });
        QTRY_COMPARE(mmc(), QStringList { bytes });
    }

    // The Locate's rate bits name the rate its time counts in.
    void locateRateBitsFollowTheRate_data()
    {
        QTest::addColumn<int>("fps");
        QTest::addColumn<QString>("bytes");
        // 96000 samples at 48 kHz: 2 s; at 29.97 drop frame 59.94 frames, so 00:00:01;29.
        QTest::newRow("24") << 24 << locate(0, 0, 2, 0, 0);
        QTest::newRow("25") << 25 << locate(0, 0, 2, 0, 1);
        // 29 stands for 29.97 drop frame. Its rate code 2 makes the hours byte 0x40, where 25 fps
        // gives 0x20 and 30 fps 0x60.
        QTest::newRow("29.97 drop") << 29 << locate(0, 0, 1, 29, 2);
        QTest::newRow("30") << 30 << locate(0, 0, 2, 0, 3);
    }
    void locateRateBitsFollowTheRate()
    {
        QFETCH(int, fps);
        QFETCH(QString, bytes);
        Marker m;
        m.name = QStringLiteral("X");
        m.startSamples = 96000;
        LogicProbe& b = bridgeWith({ m });
        // The rate changes after the marker is stored. The marker has samples and no timecode, so
        // the position must be worked out at the new rate.
        b.getLogicManager()->setFrameRate(fps);
        b.command(FROM_KALDER_GOTO_NEXT, { 18, 0 });
        QTRY_COMPARE(mmc(), QStringList { bytes });
    }

    void closedGateRefusesEverything()
    {
        LogicProbe& b = bridgeWith(MidiBridgeRig::songsAtSeconds({ 10, 20 }), false);
        LogCapture log;
        for (KalderCommand c : { FROM_KALDER_PLAY_TRANSPORT, FROM_KALDER_STOP, FROM_KALDER_GOTO_NEXT,
                 FROM_KALDER_FAST_FWD_START })
            b.command(c, { 18, 0 });
        // Track 1 exists in the list, so the refusal comes from the missing process and not from
        // the index. With the four presses of the loop this makes five.
        b.command(FROM_KALDER_PLAY, { 18, 1 });
        QCOMPARE(log.count(QtWarningMsg, "not sent: Logic Pro is not running"), 5);
        QCOMPARE(b.pressTally().notSent, 5u);
        QVERIFY(m_rig->settle());
        QCOMPARE(m_tap->count(), 0);
    }

    // Clearing with the unit connected replaces the unit's setlist by an empty one.
    void clearEmptiesTheUnitsSetlist()
    {
        LogicProbe& b = bridgeWith(MidiBridgeRig::songsAtSeconds({ 10, 20 }));
        // Removes the setlist sent on connecting, so the single list counted below is the one from
        // clearing.
        QVERIFY(m_rig->drain());
        b.clearMarkers();
        QVERIFY(m_rig->settle());
        QCOMPARE(m_rig->received(MidiBridgeRig::kTracklistNew).size(), 1);
        // The last field of this message is the number of tracks: "0" here and "1" after the
        // import at the end.
        QCOMPARE(m_rig->received(MidiBridgeRig::kTracklistNew).first().last(), QByteArray("0"));
        QCOMPARE(b.getLogicManager()->getMarkerCount(), 0);
        // The session stays ready: markers imported afterwards are sent.
        QVERIFY(b.ready());
        b.getLogicManager()->setMarkers(MidiBridgeRig::songsAtSeconds({ 5 }));
        b.onMarkerListChanged();
        QVERIFY(m_rig->settle());
        QCOMPARE(m_rig->received(MidiBridgeRig::kTracklistNew).last().last(), QByteArray("1"));
    }
};

// QTEST_MAIN supplies the application object whose event loop the waiting macros need. The moc
// file is included here because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_MAIN(tst_KalderLogicBridge)
#include "tst_KalderLogicBridge.moc"
