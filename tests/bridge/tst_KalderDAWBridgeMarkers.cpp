/*
 * Runs one bridge against a simulated unit and checks both ends. The static name and comment
 * parsers are compared by value tables, while markers, index and position are set on the bridge
 * and then judged by the frames the unit decoded. One rig serves the whole run, and the bridges
 * are renewed before each test, because the exact frame counts depend on a fresh start. Frames
 * reach the unit asynchronously, so the tests poll for a count before reading fields, whereas the
 * bridge's own index and recorded calls can be compared at once.
 */
#include "support/bridge/BridgeRig.h"
#include "support/kalder/TestRegistries.h"
#include "support/logging/LogCapture.h"

#include <QtTest>

namespace {
using namespace KalderEnums;
using Parsed = KalderDAWBridge::ParsedMarkerName;
using Action = KalderDAWBridge::ActionMarkerType;
constexpr quint8 kTracklistNew = 70;
constexpr quint8 kTracklistTrack = 71;
constexpr quint8 kPlayheadStatus = 67;

// An empty name is replaced by "Song" and the number, so this helper cannot build an unnamed
// marker.
Marker marker(int number, qint64 start, const QString& name = {})
{
    Marker m;
    m.number = number;
    m.startSamples = start;
    m.name = name.isEmpty() ? QStringLiteral("Song %1").arg(number) : name;
    return m;
}

// Numbers start at 1 but list indexes at 0: the entry at index 120 has number 121 and starts at
// 120 * 480000 = 57600000 samples.
QList<Marker> numbered(int count)
{
    QList<Marker> list;
    for (int i = 0; i < count; ++i)
        list << marker(i + 1, qint64(i) * 480000);
    return list;
}
} // namespace

// Lets the enum serve as a column type for QTest::addColumn and QFETCH.
Q_DECLARE_METATYPE(Action)

// Markers from the DAW to the unit: the name rule, the name and comment
// parsers, the marker in force at a position, the setlist and playhead
// frames the unit receives, and the action markers.
class tst_KalderDAWBridgeMarkers : public QObject
{
    Q_OBJECT
    std::unique_ptr<BridgeRig> m_rig;

    TestBridge& bridge() { return *m_rig->master().bridge; }
    SimulatedKalder& unit() { return m_rig->unit(); }

private slots:
    void initTestCase()
    {
        QVERIFY(loadTestRegistries());
        m_rig = std::make_unique<BridgeRig>(false);
        QVERIFY(m_rig->start());
    }
    // Qt Test calls this before each test function and again before each data row, so rows do not
    // inherit markers, index or frames from one another.
    void init()
    {
        QVERIFY(m_rig->drainUnit());
        m_rig->renewBridges();
    }
    void cleanupTestCase() { m_rig.reset(); }

    void nameRule_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        // The apostrophe, hyphen and exclamation mark vanish without a substitute. The spaces on
        // both sides of the hyphen stay, which is why the result has two in a row.
        QTest::newRow("punctuation dropped") << "Don't Stop - Live!"
                                             << "DONT STOP  LIVE";
        QTest::newRow("kept marks") << "[Intro] #1 & (A+B)/2"
                                    << "[INTRO] #1 & (A+B)/2";
        // Accented letters are removed, not mapped to their base letter: é does not become E, nor
        // Ö an O.
        QTest::newRow("accents dropped") << QString::fromUtf8("Café Ölund") << "CAF LUND";
        // The literal is split before the c because a hex escape takes in every hex digit that
        // follows, so \xB8c would be read as one escape.
        QTest::newRow("controls and emoji") << QString::fromUtf8("a\tb\n\xF0\x9F\x8E\xB8"
                                                                 "c")
                                            << "ABC";
        QTest::newRow("not trimmed") << "  x  "
                                     << "  X  ";
        QTest::newRow("empty") << ""
                               << "";
    }
    void nameRule()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        QCOMPARE(KalderDAWBridge::sanitizeMarkerName(name), shown);
    }

    // Excluded names are expected to come back with all four fields empty, so a caller gets no
    // partial song data from them.
    void markerNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("excluded");
        QTest::addColumn<Action>("action");
        QTest::addColumn<QStringList>("fields"); // name, bpm, key, duration
        const QStringList none { "", "", "", "" };
        // Surrounding spaces and letter case do not matter for the action tokens, but the token
        // has to be the whole name, as the "(STOP) intro" row shows.
        QTest::newRow("auto stop") << " (stop) " << true << Action::AutoStop << none;
        QTest::newRow("auto next") << "(NEXT)" << true << Action::AutoNext << none;
        QTest::newRow("token inside a song")
            << "(STOP) intro" << false << Action::None << QStringList { "(STOP) intro", "", "", "" };
        QTest::newRow("click track") << "_Click" << true << Action::None << none;
        QTest::newRow("loop") << "LOOP A" << true << Action::None << none;
        QTest::newRow("arrow") << ">> jump" << true << Action::None << none;
        // The prefix is tested on the raw name, before trimming. The leading space therefore keeps
        // this marker in the list, although its name comes back trimmed to "_Click".
        QTest::newRow("prefix needs the start")
            << " _Click" << false << Action::None << QStringList { "_Click", "", "", "" };
        QTest::newRow("prefix is case-sensitive")
            << "loop a" << false << Action::None << QStringList { "loop a", "", "", "" };
        // Unlike the prefixes above, reserved names match in either case.
        QTest::newRow("reserved ignores case") << "song end" << true << Action::None << none;
        // Semicolons separate name, tempo, key and duration. The BPM suffix is removed, and the
        // duration turns into seconds: 3 * 60 + 45 = 225.
        QTest::newRow("fields") << "Intro;128 BPM;A minor;3:45" << false << Action::None
                                << QStringList { "Intro", "128", "A minor", "225" };
        QTest::newRow("empty fields")
            << "Intro;;;" << false << Action::None << QStringList { "Intro", "", "", "" };
        // Seconds are taken modulo 60 without carrying into the minutes: 75 % 60 = 15, so the
        // result is 3 * 60 + 15 = 195, not 255.
        QTest::newRow("seconds wrap")
            << "X;;;3:75" << false << Action::None << QStringList { "X", "", "", "195" };
        // Only the two-part minutes and seconds form is converted; a duration with hours passes
        // through as text.
        QTest::newRow("three parts kept")
            << "X;;;1:02:03" << false << Action::None << QStringList { "X", "", "", "1:02:03" };
        // The minutes fail to parse and count as 0, leaving 0 * 60 + 5 = 5.
        QTest::newRow("non numbers count 0")
            << "X;;;ab:5" << false << Action::None << QStringList { "X", "", "", "5" };
        // The minutes do not fit a 32-bit int, so the conversion fails and gives 0, and only the
        // 30 seconds remain.
        QTest::newRow("overflow counts 0")
            << "X;;;99999999999:30" << false << Action::None << QStringList { "X", "", "", "30" };
        // The remainder keeps the sign of the dividend in C++: -70 % 60 = -10, so 1 * 60 - 10 =
        // 50.
        QTest::newRow("negative seconds")
            << "X;;;1:-70" << false << Action::None << QStringList { "X", "", "", "50" };
        // A duration without a colon is kept as it stands, here "3", and anything after the fourth
        // field is dropped.
        QTest::newRow("extra parts ignored")
            << "A;1;2;3;4;5" << false << Action::None << QStringList { "A", "1", "2", "3" };
        QTest::newRow("empty name") << "" << false << Action::None << none;
        QTest::newRow("only separators") << ";;;;;;;;" << false << Action::None << none;
        // Unpaired surrogates must survive unchanged: the parser does not apply the unit's
        // character rule, which belongs to sanitizeMarkerName.
        QTest::newRow("long and strange") << QString(5000, QChar(0xD800)) + ";" << false << Action::None
                                          << QStringList { QString(5000, QChar(0xD800)), "", "", "" };
    }
    void markerNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, excluded);
        QFETCH(Action, action);
        QFETCH(QStringList, fields);
        const Parsed p = KalderDAWBridge::parseMarkerName(name);
        QCOMPARE(p.excluded, excluded);
        QCOMPARE(p.actionType, action);
        QCOMPARE((QStringList { p.name, p.bpm, p.key, p.duration }), fields);
    }

    // "old" is the value each field holds before the call, so it marks the fields that the comment
    // must leave alone.
    void markerComments_data()
    {
        QTest::addColumn<QString>("comment");
        QTest::addColumn<QStringList>("fields"); // bpm, key, duration
        QTest::newRow("tagged lines")
            << "BPM: 120\nKey: Am\r\nLength: 4:05" << QStringList { "120", "Am", "245" };
        // Without tags, a single line is read by position as tempo, key and duration; 2:00 becomes
        // 120 seconds.
        QTest::newRow("single line") << "96;D;2:00" << QStringList { "96", "D", "120" };
        QTest::newRow("single line bpm") << "100 bpm" << QStringList { "100", "old", "old" };
        // A recognised tag takes precedence over the reading by position, so the value lands in
        // the key and not in the tempo.
        QTest::newRow("one tag, one line") << "key: F#" << QStringList { "old", "F#", "old" };
        // Both tags write the tempo, so 90 is stored first and then replaced by 91.
        QTest::newRow("later line wins") << "tempo: 90 BPM\nbpm: 91" << QStringList { "91", "old", "old" };
        // Only the first colon ends the tag. The rest, 1:30, is the value and gives 1 * 60 + 30 =
        // 90. A line with an empty tag or no colon changes nothing.
        QTest::newRow("lines without a tag")
            << "\n:x\nnothing\ntime:1:30" << QStringList { "old", "old", "90" };
        QTest::newRow("unknown tags") << "mood: dark\ncolour: red" << QStringList { "old", "old", "old" };
        QTest::newRow("empty") << "" << QStringList { "old", "old", "old" };
        QTest::newRow("binary junk") << QString::fromLatin1("\x01\x02:\x03\n\r\r;;:")
                                     << QStringList { "old", "old", "old" };
    }
    void markerComments()
    {
        QFETCH(QString, comment);
        QFETCH(QStringList, fields);
        Parsed p;
        p.name = "kept";
        // The parser writes into an existing result, so every field is filled beforehand to tell
        // "left alone" from "set to empty".
        p.bpm = p.key = p.duration = "old";
        KalderDAWBridge::parseMarkerComment(comment, p);
        QCOMPARE((QStringList { p.bpm, p.key, p.duration }), fields);
        QCOMPARE(p.name, QStringLiteral("kept"));
    }

    void positionGivesTheMarkerInForce()
    {
        TestBridge& b = bridge();
        // Out of order, as a DAW may list them; two start together.
        b.setMarkers({ marker(3, 96000), marker(1, 0), marker(2, 48000), marker(4, 96000) });
        // Before the first marker there is none in force and the result is null, so callers have
        // to check it before using it.
        QCOMPARE(b.findPreviousMarkerAroundPosition(-1), nullptr);
        QCOMPARE(b.findPreviousMarkerAroundPosition(47999)->number, 1);
        // A marker's start belongs to it: 47999 still gives marker 1, and 48000 already gives
        // marker 2.
        QCOMPARE(b.findPreviousMarkerAroundPosition(48000)->number, 2);
        const int atTie = b.findPreviousMarkerAroundPosition(200000)->number;
        // Markers 3 and 4 both start at 96000 and no order between them is promised, so either is
        // accepted.
        QVERIFY(atTie == 3 || atTie == 4);

        b.setPlaybackState(PLAYBACK_PLAYING);
        b.onPositionChanged(50000, "test");
        // The index counts in the order the list was given, not by start time: 50000 lies in
        // marker 2, which is the third entry.
        QCOMPARE(b.currentIndex(), 2);
        QTRY_COMPARE(
            unit().received(kPlayheadStatus).value(0).fields, (QList<QByteArray> { "18", "2", "2" }));
        b.onPositionChanged(60000, "test"); // same marker: nothing more
        b.onPositionChanged(-10, "test"); // before the first marker
        QCOMPARE(b.currentIndex(), -1);
        // The total of 2 stands for the reports at 50000 and -10; the one at 60000 adds no frame
        // because the marker did not change.
        QTRY_COMPARE(unit().receivedCount(kPlayheadStatus), 2);
        QCOMPARE(unit().received(kPlayheadStatus).last().fields, (QList<QByteArray> { "18", "2", "255" }));
    }

    void setlistAndPlayheadReachTheUnit()
    {
        TestBridge& b = bridge();
        Marker song = marker(7, 0, QStringLiteral("Don't Stop - Live!"));
        song.bpm = "128";
        song.key = "Am";
        song.duration = "225";
        b.setMarkers({ song, marker(9, 48000, QString::fromUtf8("Café")) });
        b.setCurrentIndex(1);
        b.sendSetlist();
        QTRY_COMPARE(unit().receivedCount(kTracklistTrack), 2);
        // sendSetlist sends a playhead frame along with the list, although no playback update was
        // asked for.
        QTRY_COMPARE(unit().receivedCount(kPlayheadStatus), 1);
        QCOMPARE(unit().received(kTracklistNew).value(0).fields, (QList<QByteArray> { "18", "2", "2" }));
        const auto tracks = unit().received(kTracklistTrack);
        QCOMPARE(tracks.size(), 2);
        // The third field is the list index 0, not the marker number 7. The name has passed the
        // name rule, and key, duration and tempo follow in that order.
        QCOMPARE(tracks.at(0).fields,
            (QList<QByteArray> { "18", "2", "0", "DONT STOP  LIVE", "Am", "225", "128" }));
        QCOMPARE(tracks.at(1).fields.value(3), QByteArray("CAF"));
        // Nothing has set this bridge playing, so the second field is 0, where it is 2 during
        // playback; the last field is the current index.
        QCOMPARE(unit().received(kPlayheadStatus).first().fields, (QList<QByteArray> { "18", "0", "1" }));

        // DAW to controller off: the playhead stays home, the setlist does not.
        b.enableDAWToKalder(false);
        b.updatePlaybackState(true);
        b.onCurrentMarkerChanged(0, 7);
        // The index follows the DAW even while sending is off, which is why the first frame after
        // switching it on again already names track 0.
        QCOMPARE(b.currentIndex(), 0);
        b.enableDAWToKalder(true);
        b.setPlaybackState(PLAYBACK_PLAYING);
        b.updatePlaybackState(true);
        // One frame came with the setlist and one after the switch went back on, so the two calls
        // made in between sent nothing.
        QTRY_COMPARE(unit().receivedCount(kPlayheadStatus), 2);
        QCOMPARE(unit().received(kPlayheadStatus).last().fields, (QList<QByteArray> { "18", "2", "0" }));
    }

    // Only the message is cut to the unit's 120 entries; the bridge keeps every
    // marker, and a current marker past those sent names no track.
    void longListsAreCutInTheMessageOnly()
    {
        TestBridge& b = bridge();
        // One marker more than the limit, with the current index on the one that is not sent.
        b.setMarkers(numbered(121));
        b.setCurrentIndex(120);
        LogCapture log;
        b.sendSetlist();
        QTRY_COMPARE(unit().receivedCount(kTracklistTrack), 120);
        QTRY_COMPARE(unit().receivedCount(kPlayheadStatus), 1);
        QCOMPARE(log.count(QtWarningMsg, "[→ Kalder] Marker list exceeds Kalder limit (120), truncating"), 1);
        QCOMPARE(unit().received(kTracklistNew).value(0).fields.value(2), QByteArray("120"));
        QCOMPARE(unit().receivedCount(kTracklistTrack), 120);
        QCOMPARE(unit().received(kPlayheadStatus).first().fields.value(2), QByteArray("255"));
        QCOMPARE(b.markerList().size(), 121);

        // The marker in force is still found beyond the 120th.
        b.onPositionChanged(120 * 480000 + 1, "test");
        // The position is one sample past the start of the entry at index 120, which the search
        // must find in the full list.
        QCOMPARE(b.currentIndex(), 120);
        // The index was already 120 through setCurrentIndex, yet the first position report still
        // sends a playhead frame.
        QTRY_COMPARE(unit().receivedCount(kPlayheadStatus), 2);
        QCOMPARE(unit().received(kPlayheadStatus).last().fields.value(2), QByteArray("255"));
    }

    // A byte of 255 means "no track". An index has to be both inside the list and among the 120
    // entries sent to be passed on as it is.
    void trackByte_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("byte");
        QTest::newRow("first") << 3 << 0 << 0;
        QTest::newRow("none") << 3 << -1 << 255;
        QTest::newRow("last sent") << 130 << 119 << 119;
        QTest::newRow("beyond those sent") << 130 << 127 << 255;
        QTest::newRow("beyond the byte") << 130 << 128 << 255;
        // setCurrentIndex does not clamp, so an index can outlive a longer list; the check against
        // the list size happens when the byte is worked out.
        QTest::newRow("stale index, list shrank") << 2 << 5 << 255;
    }
    void trackByte()
    {
        QFETCH(int, count);
        QFETCH(int, index);
        QFETCH(int, byte);
        bridge().setMarkers(numbered(count));
        bridge().setCurrentIndex(index);
        QCOMPARE(bridge().currentTrackByte(), byte);
    }

    // An empty list clears the unit's setlist instead of leaving the old songs shown.
    void anEmptyListClearsTheUnit()
    {
        TestBridge& b = bridge();
        b.setMarkers({});
        // The stale index must not reach the unit: with no entries, the playhead has to name no
        // track.
        b.setCurrentIndex(3);
        b.sendSetlist();
        // The checks below read without waiting, so they rely on the list frame having arrived
        // before the playhead frame.
        QTRY_COMPARE(unit().receivedCount(kPlayheadStatus), 1);
        QCOMPARE(unit().received(kTracklistNew).value(0).fields, (QList<QByteArray> { "18", "2", "0" }));
        QCOMPARE(unit().receivedCount(kTracklistTrack), 0);
        QCOMPARE(unit().received(kPlayheadStatus).first().fields.value(2), QByteArray("255"));

        TestBridge alone { {} };
        LogCapture log;
        alone.sendSetlist();
        QVERIFY(log.contains(QtInfoMsg, "Cannot send setlist - no device controller"));
    }

    // The marker sits at 48000. It fires when the previous position lies before it and the new one
    // is on or past it, provided the step is small enough to be playback.
    void actionMarkersFireOnceAsPlaybackCrossesThem_data()
    {
        QTest::addColumn<QList<qint64>>("positions");
        QTest::addColumn<int>("fired");
        QTest::newRow("crossing") << QList<qint64> { 47000, 49000 } << 1;
        QTest::newRow("crossing then on") << QList<qint64> { 47000, 48000, 48000, 49000, 60000 } << 1;
        // The first report after a stop only sets the starting point. The next step begins on the
        // marker, not before it, so it does not count as a crossing.
        QTest::newRow("starting on it") << QList<qint64> { 48000, 49000 } << 0;
        // The step passes 48000, but 96001 samples at once are treated as a jump, while the 2000
        // of the first row are playback.
        QTest::newRow("jump over it") << QList<qint64> { 0, 96001 } << 0;
        QTest::newRow("going back") << QList<qint64> { 49000, 47000 } << 0;
        // The step back to 47000 does not fire, but it puts the marker ahead again, so the second
        // pass fires too.
        QTest::newRow("twice through") << QList<qint64> { 47000, 49000, 47000, 49000 } << 2;
    }
    void actionMarkersFireOnceAsPlaybackCrossesThem()
    {
        QFETCH(QList<qint64>, positions);
        QFETCH(int, fired);
        TestBridge& b = bridge();
        ActionMarker stop;
        stop.type = Action::AutoStop;
        stop.samples = 48000;
        b.setActionMarkers({ stop });
        // The order matters: the tracked position is dropped only by a check made while stopped,
        // so playing is set after it.
        b.setPlaybackState(PLAYBACK_STOPPED);
        b.checkActionMarkerCrossing(0); // forget any earlier bridge's position
        b.setPlaybackState(PLAYBACK_PLAYING);
        for (qint64 p : positions)
            b.onPositionChanged(p, "test");
        QCOMPARE(b.callCount("executeActionMarker 1"), fired);

        // Stopped, nothing fires and the tracking starts over.
        b.setPlaybackState(PLAYBACK_STOPPED);
        // The same step fires during playback, so an unchanged count shows that the stopped state
        // alone holds it back.
        b.checkActionMarkerCrossing(47000);
        b.checkActionMarkerCrossing(49000);
        QCOMPARE(b.callCount("executeActionMarker 1"), fired);
    }
};

// Runs on a QCoreApplication, without a window system. The moc output is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_KalderDAWBridgeMarkers)
#include "tst_KalderDAWBridgeMarkers.moc"
