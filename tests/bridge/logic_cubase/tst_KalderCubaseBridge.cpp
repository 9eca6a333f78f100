/*
 * Drives a KalderCubaseBridge from end to end and checks two outputs: the MMC bytes it sends
 * towards Cubase, and the setlist and playhead reports that a simulated unit receives. One rig
 * lives through the whole run, while bridgeWith() builds a new bridge and a new MMC tap for a test
 * and cleanup() takes both down. Tests feed time code into the bridge's handlers, press commands
 * through the probe, then wait and read the tap or the rig. Expected Locates come from helpers
 * that work without the bridge, so a mistake in its arithmetic cannot appear on both sides of a
 * comparison.
 */
#include "MidiBridgeRig.h"

#include "bridge/logic_cubase/CubaseManager.h"
#include "bridge/logic_cubase/KalderCubaseBridge.h"
#include "bridge/mmcmtc/MMCController.h"
#include "bridge/mmcmtc/MTCSender.h"
#include "support/logging/LogCapture.h"
#include "support/service/TestSettings.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {
using namespace KalderEnums;
using Status = KalderDAWBridge::ConnectionStatus;
const QString kMmc = QStringLiteral("Talvix Bridge Cubase MMC");
const QString kMtc = QStringLiteral("Talvix Bridge Cubase MTC");
const QString kPlay = QStringLiteral("F0 7F 7F 06 02 F7");
const QString kStop = QStringLiteral("F0 7F 7F 06 01 F7");
const QString kFastForward = QStringLiteral("F0 7F 7F 06 04 F7");
const QString kRewind = QStringLiteral("F0 7F 7F 06 05 F7");
constexpr int kRate30 = 3;

// Builds the text of an expected Locate, with the rate code shifted above the five hour bits in
// the first time byte. For example locate(1, 0, 0, 29, 2) has the hour byte (2 << 5) | 1 = 65, so
// it reads F0 7F 7F 06 44 06 01 41 00 00 1D 00 F7. The text is put in upper case because it is
// compared as a string with the hex of the tapped messages.
QString locate(int h, int m, int s, int f, int rate = kRate30)
{
    return QStringLiteral("F0 7F 7F 06 44 06 01 %1 %2 %3 %4 00 F7")
        .arg((rate << 5) | h, 2, 16, QLatin1Char('0'))
        .arg(m, 2, 16, QLatin1Char('0'))
        .arg(s, 2, 16, QLatin1Char('0'))
        .arg(f, 2, 16, QLatin1Char('0'))
        .toUpper();
}
// An MMC Locate read by the MMC and SMPTE rules alone: F0 7F <device> 06 44 06 01
// hr mn sc fr sf F7, the hour byte carrying the rate code in bits 5 and 6.
struct DecodedLocate
{
    // Stays false, with the rate code at -1, when the bytes are not a Locate, so that a caller can
    // filter a mixed list of messages.
    bool valid = false;
    int rateCode = -1;
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int frames = 0;
};

// Reads a Locate back from hex text. A message of another length or with other fixed bytes, such
// as a Play or a Stop, comes back with valid false. The device byte and the subframe byte are not
// compared.
DecodedLocate decodeLocate(const QString& hexText)
{
    // fromHex() skips characters that are not hex digits, so the spaces between the bytes do no
    // harm.
    const QByteArray b = QByteArray::fromHex(hexText.toLatin1());
    DecodedLocate out;
    if (b.size() != 13 || quint8(b[0]) != 0xF0 || quint8(b[1]) != 0x7F || quint8(b[3]) != 0x06
        || quint8(b[4]) != 0x44 || quint8(b[5]) != 0x06 || quint8(b[6]) != 0x01 || quint8(b[12]) != 0xF7)
        return out;
    out.valid = true;
    // The hour byte holds two values: 0x41 gives rate code 2 from bits 5 and 6 and hour 1 from the
    // low five bits.
    out.rateCode = (quint8(b[7]) >> 5) & 0x03;
    out.hours = quint8(b[7]) & 0x1F;
    out.minutes = quint8(b[8]);
    out.seconds = quint8(b[9]);
    out.frames = quint8(b[10]);
    return out;
}

constexpr qint64 kTicksPerSecond = 960; // 480 a quarter at 120 BPM
// 3574517 / 960 is about 3723.455 s, which is 01:02:03 and a part of a second. From a start at
// zero that part falls in frame 10 at 24 fps, 11 at 25, 14 at 29.97 drop frame and 13 at 30, so a
// Locate counted at the wrong rate shows a wrong frame.
constexpr qint64 kSecondMarkerTicks = 3574517;

// A time as an exact fraction of seconds.
struct Seconds
{
    // Numerator and denominator stay apart because 29.97 fps is really 30000/1001, which a
    // floating-point value could not hold exactly. A marker that lies right on a frame boundary
    // could then be rounded into the frame before it.
    qint64 num = 0;
    qint64 den = 1;
};

// The labels of the frame that holds `t` at MTC rate code 0 to 3 (24, 25, 29.97 drop
// frame, 30), worked out here from SMPTE's rules: whole frames elapsed, and at 29.97
// drop frame the labels 00 and 01 skipped at every minute but each tenth.
DecodedLocate labelsAt(const Seconds& t, int rateCode)
{
    // Real frames per second as a fraction, indexed by the rate code. The code must be 0 to 3,
    // since nothing checks it here.
    static constexpr qint64 kNum[] = { 24, 25, 30000, 30 };
    static constexpr qint64 kDen[] = { 1, 1, 1001, 1 };
    // Frame labels in a counted second. Drop frame counts 30 labels a second although fewer real
    // frames pass, which is why it needs a table apart from the real rate.
    static constexpr int kLabels[] = { 24, 25, 30, 30 };
    // Multiplying before dividing keeps the fraction exact, and the integer division rounds down
    // to the frame that holds the time. The times used here stay far below the qint64 limit even
    // after the factor 30000.
    qint64 frames = (t.num * kNum[rateCode]) / (t.den * kDen[rateCode]);
    if (rateCode == 2) {
        // Ten minutes of drop frame hold 10 * 60 * 30 - 9 * 2 = 17982 real frames, because nine of
        // the ten minutes skip two labels.
        const qint64 tenMinutes = frames / 17982;
        const qint64 rest = frames % 17982;
        // Turns real frames into a label count by adding the skipped labels: 18 for each full ten
        // minutes and 2 for each later minute begun. The first minute has 1800 frames and the
        // others 1798, hence the shift by 2. Frame 1799 adds nothing and stays 00:00:59;29, while
        // frame 1800 becomes label 1802, which is 00:01:00;02.
        frames += 18 * tenMinutes + (rest > 1 ? 2 * ((rest - 2) / 1798) : 0);
    }
    const int perSecond = kLabels[rateCode];
    DecodedLocate out;
    out.valid = true;
    out.rateCode = rateCode;
    out.frames = int(frames % perSecond);
    out.seconds = int((frames / perSecond) % 60);
    out.minutes = int((frames / (perSecond * 60)) % 60);
    // The product with 3600 is taken in 64 bits, and the hours wrap at 24 as a time-of-day label
    // does.
    out.hours = int((frames / (qint64(perSecond) * 3600)) % 24);
    return out;
}

// Gives a Locate as readable text, so that a failed comparison prints both time codes and their
// rate codes instead of just saying that two structs differ.
QString describe(const DecodedLocate& l)
{
    return QStringLiteral("%1:%2:%3:%4 at rate code %5")
        .arg(l.hours, 2, 10, QLatin1Char('0'))
        .arg(l.minutes, 2, 10, QLatin1Char('0'))
        .arg(l.seconds, 2, 10, QLatin1Char('0'))
        .arg(l.frames, 2, 10, QLatin1Char('0'))
        .arg(l.rateCode);
}

// A Cubase track list with its FrameType (none when null) and two markers, at
// `ticks` (480 a quarter, 120 BPM: 960 a second).
QString cubaseTrackList(const QString& frameType, const QList<qint64>& ticks)
{
    // The document is written in one piece: a setup object with the optional frame type, then the
    // node whose event list holds the markers. Markers are named "Song 1", "Song 2" and so on in
    // the order of the ticks given.
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<tracklist2>\n"
                                 "<obj class=\"PArrangeSetup\" ID=\"9\"><member name=\"Setup\">");
    // A null string leaves the element out, which is a different case from an element whose value
    // is "0" or empty.
    if (!frameType.isNull())
        xml += QStringLiteral("<int name=\"FrameType\" value=\"%1\"/>").arg(frameType);
    xml += QStringLiteral("<float name=\"SampleRate\" value=\"44100\"/></member></obj>"
                          "<obj class=\"MListNode\"><member name=\"Node\"><list name=\"Events\" type=\"obj\">");
    // The running number fills both places marked %2, so a marker's ID and the number in its name
    // agree.
    int n = 0;
    for (qint64 t : ticks)
        xml += QStringLiteral("<obj class=\"MMarkerEvent\"><float name=\"Start\" value=\"%1\"/>"
                              "<int name=\"ID\" value=\"%2\"/><string name=\"Name\" value=\"Song %2\" wide=\"true\"/></obj>")
                   .arg(t)
                   .arg(++n);
    return xml + QStringLiteral("</list></member></obj>\n</tracklist2>\n");
}

} // namespace

// Lets a Seconds value travel as a test data column. The macro specialises a Qt template, so it
// has to stand at global scope, outside the unnamed namespace that holds the type.
Q_DECLARE_METATYPE(Seconds)

class CubaseProbe : public KalderCubaseBridge
{
public:
    using KalderCubaseBridge::getCurrentDAWType;
    using KalderCubaseBridge::KalderCubaseBridge;
    using KalderCubaseBridge::onMTCStarted;
    using KalderCubaseBridge::onMTCStopped;
    using KalderCubaseBridge::onMTCTimeCodeChanged;
    using KalderCubaseBridge::translateKalderToDAW;

    // A press as the base's slots run one.
    void command(KalderCommand c, const QVariantList& params = {}) { runPress(c, QString(), params); }
    // Moves the playhead by calling the time code handler directly, with no MIDI and no waiting.
    // The frame rate given also tells the bridge which MTC rate it hears, so a test that expects
    // another rate code has to pass its fps.
    void at(int h, int m, int s, int f, int fps = 30)
    {
        onMTCTimeCodeChanged(MidiBridgeRig::timeCode(h, m, s, f, fps));
    }
    int index() const { return currentMarkerIndex; }
    int rateCode() const { return m_mtcRateCode; }
    bool loaded() const { return m_markersLoaded; }
    // Sets the current marker without moving the playhead, so that NEXT and PREV can be tried from
    // a chosen place, including -1 for none.
    void setCurrentIndex(int i) { currentMarkerIndex = i; }
};

// The Cubase bridge on a simulated unit, with the DAW process monitor double, a
// tap on its MMC output and MTC fed into its MTC input.
class tst_KalderCubaseBridge : public QObject
{
    Q_OBJECT
    std::unique_ptr<MidiBridgeRig> m_rig;
    std::unique_ptr<CubaseProbe> m_bridge;
    // The bridge asks for this through a function, so a test can unplug the unit by setting it to
    // null and refreshing the connection.
    DeviceThreadController* m_bound = nullptr; // the unit the bridge is bound to
    std::unique_ptr<MidiTap> m_tap;

    // Builds a connected bridge that already holds the given markers. The markers go into the
    // store before syncing and connecting, and the tap is made last, so mmc() starts out empty for
    // this bridge. A second call in the same test destroys the first bridge, and a reference from
    // the earlier call must not be used after it.
    CubaseProbe& bridgeWith(const QList<Marker>& markers, bool cubaseRunning = true)
    {
        m_rig->monitor().setCubaseRunning(cubaseRunning);
        m_bound = m_rig->controller();
        // The lambda reads m_bound at the time of each call and does not keep the pointer it had
        // here, which is what makes unplugging and plugging back possible.
        m_bridge = std::make_unique<CubaseProbe>([this] { return m_bound; });
        m_bridge->getCubaseManager()->setMarkers(markers);
        m_bridge->enableSync(true);
        m_bridge->refreshKalderConnection();
        m_bridge->connectToDAW();
        m_tap = std::make_unique<MidiTap>(m_rig->midi());
        // Failing to find the port just warns, because QVERIFY returns without a value and cannot
        // stand in a function that returns a reference. The test then fails at its own comparison
        // of messages.
        if (!m_tap->listen(kMmc))
            qWarning("no MMC port to tap");
        return *m_bridge;
    }
    // The messages tapped since bridgeWith(), as hex text in the form of kPlay and locate().
    QStringList mmc() const { return MidiBridgeRig::hex(m_tap->received()); }

    // The file a case names: a MIDI file made by csvmidi from CSV text, other
    // bytes as they stand, or nothing at all.
    QString markerFile(const QString& kind, const QString& content)
    {
        // The counter gives a new name on each call, so a test can hold two files at once.
        const QString base = m_dir.filePath(QString::number(++m_fileCount));
        // The path is well formed but nothing is written there, which makes the case of a file
        // that does not exist.
        if (kind == QLatin1String("missing"))
            return base + QStringLiteral(".mid");
        const bool viaCsv = kind == QLatin1String("csv");
        const QString path
            = base + (kind == QLatin1String("xml") ? QStringLiteral(".xml") : QStringLiteral(".mid"));
        QFile f(viaCsv ? base + QStringLiteral(".csv") : path);
        if (!f.open(QIODevice::WriteOnly))
            return {};
        f.write(content.toUtf8());
        // Closed before the converter starts, so that the text has left the write buffer and the
        // other process reads the whole of it.
        f.close();
        if (viaCsv) {
            QProcess csvmidi;
            csvmidi.start(QStringLiteral("csvmidi"), { f.fileName(), path });
            if (!csvmidi.waitForFinished(30000) || csvmidi.exitCode() != 0)
                qWarning() << "csvmidi failed:" << csvmidi.readAllStandardError();
        }
        return path;
    }
    // The names as the unit got them, in the order they arrived. The name is the third field of a
    // track message, and value() gives an empty name rather than failing when a message is
    // shorter.
    QStringList unitSetlistNames()
    {
        QStringList names;
        for (const QList<QByteArray>& fields : m_rig->received(MidiBridgeRig::kTracklistTrack))
            names << QString::fromUtf8(fields.value(2));
        return names;
    }
    static QStringList namesOf(const QList<Marker>& markers)
    {
        QStringList names;
        for (const Marker& m : markers)
            names << m.name;
        return names;
    }

    QTemporaryDir m_dir;
    int m_fileCount = 0;

private slots:
    void initTestCase()
    {
        TestSettings::useProductStore();
        m_rig = std::make_unique<MidiBridgeRig>();
        QVERIFY(m_rig->start());
    }
    // Draining here keeps what the unit received in one test out of the counts of the next.
    void init()
    {
        TestSettings::useProductStore();
        QVERIFY(m_rig->drain());
    }
    // The tap and the bridge go before the monitor is switched off, so no bridge is left to react
    // to that change. The device threads are flushed last, so that work still queued for the unit
    // does not run into the next test.
    void cleanup()
    {
        m_tap.reset();
        m_bridge.reset();
        m_rig->monitor().setCubaseRunning(false);
        QVERIFY(m_rig->flushDeviceThreads());
    }
    void cleanupTestCase() { m_rig.reset(); }

    // Cubase is judged there by its process alone. With the process gone a press
    // is told "not sent" and nothing goes out on the MMC port; with it back the
    // next press goes out and takes the notice away.
    void pressesWithTheDawGoneAreTold_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<QVariantList>("params");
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
        // Markers are loaded so that the missing process is the one reason for refusing the press.
        // Without markers a press is refused too, with another message, as
        // closedGateRefusesEverything() shows.
        CubaseProbe& b = bridgeWith(MidiBridgeRig::songsAtSeconds({ 10, 20, 30 }));
        m_rig->monitor().setCubaseRunning(false);
        QSignalSpy told(&b, &KalderDAWBridge::commandNotSent);
        b.command(KalderCommand(command), params);
        QCOMPARE(told.size(), 1);
        QCOMPARE(b.notSentNotice(), press + QStringLiteral(" not sent: Cubase is not running"));

        m_rig->monitor().setCubaseRunning(true);
        b.command(FROM_KALDER_PLAY_TRANSPORT, { 22 });
        QVERIFY(b.notSentNotice().isEmpty());
        // The MMC port carries that Play alone: nothing of the press before it.
        QTRY_VERIFY(!mmc().isEmpty());
        QCOMPARE(mmc(), QStringList { kPlay });
    }

    // The unit is unplugged mid-show and plugged back, as the bridge manager
    // binds it again: it gets the whole setlist and the current marker.
    void unitPluggedBackGetsTheSetlistAndPosition()
    {
        CubaseProbe& b = bridgeWith(MidiBridgeRig::songsAtSeconds({ 10, 20, 30, 40 }));
        b.at(0, 0, 35, 0);
        // The song at 30 s has index 2 and the one at 40 s is not reached yet, so 35 s belongs to
        // index 2.
        QCOMPARE(b.index(), 2);
        QVERIFY(m_rig->settle());
        QCOMPARE(m_rig->unit().receivedCount(MidiBridgeRig::kTracklistNew) > 0, true);

        b.setDeviceController(nullptr);
        // From here the bridge's function returns null as well, so the refresh that follows finds
        // no unit.
        m_bound = nullptr;
        b.refreshKalderConnection();
        // Throws away what the unit got before and during the unplugging, so the messages counted
        // below come from the new binding.
        QVERIFY(m_rig->drain());
        m_bound = m_rig->controller();
        b.refreshKalderConnection();
        QVERIFY(m_rig->settle());
        // Each list sent holds all four songs.
        const int lists = m_rig->unit().receivedCount(MidiBridgeRig::kTracklistNew);
        // The list may be sent more than once on binding, so the test asks for at least one and
        // then checks that the tracks are a whole multiple of four.
        QVERIFY(lists >= 1);
        QCOMPARE(m_rig->received(MidiBridgeRig::kTracklistTrack).size(), 4 * lists);
        QVERIFY(!m_rig->playheadReports().isEmpty());
        QCOMPARE(m_rig->playheadReports().last(), QStringLiteral("0,2"));
    }

    void portsAppearByName()
    {
        // Cubase is not running here, and the ports have to be there all the same.
        bridgeWith({}, false);
        QVERIFY(MidiSystemFixture::findSource(kMmc) != 0);
        QVERIFY(MidiSystemFixture::findDestination(kMtc) != 0);
        // MMC goes one way, out of the bridge, so there must be no input port to match the output.
        QCOMPARE(MidiSystemFixture::findDestination(QStringLiteral("Talvix Bridge Cubase MMC In")),
            MIDIEndpointRef(0));
    }

    // Cubase shows itself to the unit as Logic Pro, and only while it holds markers.
    void presentsAsLogicOnlyWithMarkers()
    {
        CubaseProbe& empty = bridgeWith({});
        QCOMPARE(empty.getCurrentDAWType(), DAW_NONE);
        // The connection counts as complete even with no markers. The type shown to the unit is
        // what depends on them, and it goes out as a code in the ping: 0 without markers and 4
        // with one.
        QCOMPARE(empty.getConnectionStatus(), Status::BOTH_CONNECTED);
        QCOMPARE(m_rig->dawCodeInNextPing(), QByteArray("0"));
        CubaseProbe& full = bridgeWith(MidiBridgeRig::songsAtSeconds({ 10 }));
        QCOMPARE(full.getCurrentDAWType(), DAW_LOGIC);
        QCOMPARE(m_rig->dawCodeInNextPing(), QByteArray("4"));
    }

    void repeatedConnectsReactOnce()
    {
        CubaseProbe& b = bridgeWith({}, false);
        // bridgeWith() has connected once already, so these make three connects. If each one added
        // its own handler, the start of Cubase would be logged three times.
        b.connectToDAW();
        b.connectToDAW();
        LogCapture log;
        m_rig->monitor().setCubaseRunning(true);
        QCOMPARE(log.count(QtInfoMsg, "Cubase started"), 1);
        b.disconnectFromDAW();
        // After the disconnect the bridge must ignore the monitor, so this change leaves no log
        // line.
        m_rig->monitor().setCubaseRunning(false);
        QCOMPARE(log.count(QtInfoMsg, "Cubase stopped"), 0);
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
        // Indexes 3 and 4 both start at 40 s, and the later one wins.
        QTest::newRow("equal timecodes: the last")
            << QList<int> { 10, 20, 30, 40, 40, 50 } << 40 << 4 << "0,4";
    }
    void currentMarkerFollowsTimeCode()
    {
        QFETCH(QList<int>, seconds);
        QFETCH(int, at);
        QFETCH(int, index);
        QFETCH(QString, report);
        CubaseProbe& b = bridgeWith(MidiBridgeRig::songsAtSeconds(seconds));
        // Puts the playhead first where the expected marker is not current, so that the move below
        // is a real change and gives exactly one report. For the case before all markers that is
        // 10 s, which makes index 0 current. For the others it is 0 s, before the first marker.
        b.at(0, 0, index == -1 ? 10 : 0, 0);
        QVERIFY(m_rig->drain());
        b.at(0, 0, at, 0);
        QCOMPARE(b.index(), index);
        QVERIFY(m_rig->settle());
        QCOMPARE(m_rig->playheadReports(), QStringList { report });
    }

    // A shorter list replaces the markers while the playhead stands still: the
    // current marker is found again from the playhead, so NEXT goes on from it.
    void currentMarkerIsFoundAgainInAShorterList()
    {
        CubaseProbe& b = bridgeWith(MidiBridgeRig::songsAtSeconds({ 10, 20, 30, 40, 50 }));
        b.at(0, 0, 45, 0);
        QCOMPARE(b.index(), 3);
        QVERIFY(m_rig->drain());

        b.getCubaseManager()->setMarkers(MidiBridgeRig::songsAtSeconds({ 10, 50, 60 }));
        b.onMarkerListChanged();
        // At 45 s the new list has passed just the marker at 10 s, so index 3 becomes 0. The old
        // index would lie outside a list of three.
        QCOMPARE(b.index(), 0);
        QVERIFY(m_rig->settle());
        QCOMPARE(m_rig->playheadReports().last(), QStringLiteral("0,0"));
        b.command(FROM_KALDER_GOTO_NEXT, { 18, 0 });
        // The index moves with the press itself and does not wait for time code to arrive from the
        // new place.
        QCOMPARE(b.index(), 1);
        QTRY_VERIFY(!mmc().isEmpty());
        QCOMPARE(mmc().first(), locate(0, 0, 50, 0, 3));
    }

    // Real MTC at 25 fps from the sender: rate code 1 and the store's 25 fps, once.
    void mtcAt25FpsSetsTheRateOnce()
    {
        CubaseProbe& b = bridgeWith(MidiBridgeRig::songsAtSeconds({ 1, 2 }));
        MMCController feeder;
        QVERIFY(feeder.openVirtualPort(QStringLiteral("Test MTC Feed")));
        MidiTap feed(m_rig->midi());
        QVERIFY(feed.listen(QStringLiteral("Test MTC Feed")));
        // Time code takes the real route here: the sender writes to the feeder's port, and the tap
        // passes it on to the bridge's MTC input. It arrives asynchronously, which is why the
        // checks below wait.
        QVERIFY(feed.forwardTo(kMtc));
        LogCapture log;
        MTCSender sender;
        QSignalSpy done(&sender, &MTCSender::burstFinished);
        sender.startBurst(0, 0, 1, 0, 25.0, false, &feeder, 0);
        QVERIFY(done.wait(5000));
        QTRY_COMPARE(b.rateCode(), 1);
        QCOMPARE(b.getCubaseManager()->getFrameRate(), 25);
        QTRY_VERIFY(b.index() >= 0);
        // A burst holds many messages at the same rate, but the change of rate is logged a single
        // time.
        QCOMPARE(log.count(QtInfoMsg, "MTC rate code now"), 1);
        b.command(FROM_KALDER_GOTO_NEXT, { 18, 0 });
        QTRY_VERIFY(!mmc().isEmpty());
        QCOMPARE(mmc().first(), locate(0, 0, 2, 0, 1));
    }

    void autostopOnlyWhileMtcRuns()
    {
        QList<Marker> list = MidiBridgeRig::songsAtSeconds({ 10, 60 });
        // The name of the marker is what makes it stop the transport. The same positions are
        // played twice below, first without and then with MTC started.
        list[1].name = QStringLiteral("(STOP)");
        CubaseProbe& b = bridgeWith(list);
        b.at(0, 0, 59, 20);
        b.at(0, 1, 0, 5);
        b.onMTCStarted();
        b.at(0, 0, 59, 20);
        b.at(0, 1, 0, 5);
        // Going on past the marker must not send a second Stop, as the list compared below has one
        // entry.
        b.at(0, 1, 0, 10);
        QVERIFY(m_rig->settle());
        QCOMPARE(mmc(), QStringList { kStop });
    }

    // A marker file replaces the store's list, offset, rate and path and sends the
    // list to the unit in time order (names as the unit shows them); a failed
    // read leaves all of it as it was.
    void loadMarkerFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QStringList>("setlist");
        QTest::addColumn<int>("frameRate");
        QTest::addColumn<int>("offsetHours");
        // csvmidi rows are track, tick and event. The header gives format 1, three tracks and 480
        // ticks a quarter, so with the tempo of 500000 microseconds used below, 960 ticks are one
        // second.
        const QString header = QStringLiteral("0, 0, Header, 1, 3, 480\n1, 0, Start_track\n");
        const QString end = QStringLiteral("0, 0, End_of_file\n");
        const QStringList before { QStringLiteral("Song 1") };
        // The offset's hour byte 33 is (1 << 5) | 1, which means 25 fps and hour 1, and both
        // values are expected in the store.
        QTest::newRow("in order, 25 fps offset")
            << "csv"
            << (header
                   + "1, 0, SMPTE_offset, 33, 0, 0, 0, 0\n1, 0, Tempo, 500000\n1, 0, End_track\n"
                     "2, 0, Start_track\n2, 960, Marker_t, \"Intro\"\n2, 1920, Marker_t, \"Verse\"\n"
                     "2, 1920, End_track\n3, 0, Start_track\n3, 0, End_track\n"
                   + end)
            << true << QStringList { "Intro", "Verse" } << QStringList { "INTRO", "VERSE" } << 25 << 1;
        // The store keeps the markers in the order of the file, Chorus before Intro, while the
        // unit gets them by time: Intro at 1 s and Chorus at 4 s.
        QTest::newRow("out of order across tracks")
            << "csv"
            << (header
                   + "1, 0, Tempo, 500000\n1, 0, End_track\n"
                     "2, 0, Start_track\n2, 3840, Marker_t, \"Chorus\"\n2, 3840, End_track\n"
                     "3, 0, Start_track\n3, 960, Marker_t, \"Intro\"\n3, 960, End_track\n"
                   + end)
            << true << QStringList { "Chorus", "Intro" } << QStringList { "INTRO", "CHORUS" } << 30 << 0;
        QTest::newRow("no markers")
            << "csv"
            << (header
                   + "1, 0, Tempo, 500000\n1, 0, End_track\n2, 0, Start_track\n"
                     "2, 0, Note_on_c, 0, 60, 100\n2, 480, Note_off_c, 0, 60, 0\n2, 480, End_track\n"
                     "3, 0, Start_track\n3, 0, End_track\n"
                   + end)
            << false << before << QStringList() << 24 << 0;
        // The cases that fail expect 24 fps, the value the test puts in the store beforehand. It
        // differs from the 25 and 30 of the files that load, so a partly applied import would
        // show.
        QTest::newRow("missing file")
            << "missing" << QString() << false << before << QStringList() << 24 << 0;
        QTest::newRow("not a MIDI file")
            << "bytes"
            << "MThd but nothing after" << false << before << QStringList() << 24 << 0;
        QTest::newRow("broken XML") << "xml"
                                    << "<tracklist><list name=\"Markers\">" << false << before
                                    << QStringList() << 24 << 0;
    }
    void loadMarkerFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, content);
        QFETCH(bool, loaded);
        QFETCH(QStringList, stored);
        QFETCH(QStringList, setlist);
        QFETCH(int, frameRate);
        QFETCH(int, offsetHours);
        if (kind == QLatin1String("csv")
            && QStandardPaths::findExecutable(QStringLiteral("csvmidi")).isEmpty())
            QSKIP("csvmidi is not installed (scripts/setup installs it)");
        const QString path = markerFile(kind, content);
        QVERIFY(!path.isEmpty());
        // This one song, the path and the rate below make up the earlier state that a failed read
        // must leave alone.
        CubaseProbe& b = bridgeWith(MidiBridgeRig::songsAtSeconds({ 5 }));
        CubaseManager* store = b.getCubaseManager();
        const QString previousPath = QStringLiteral("/shows/previous.mid");
        store->setLastFilePath(previousPath);
        store->setFrameRate(24);
        QVERIFY(m_rig->drain());

        QCOMPARE(b.loadMarkerFile(path), loaded);
        QCOMPARE(namesOf(store->getMarkers()), stored);
        QCOMPARE(store->getLastFilePath(), loaded ? path : previousPath);
        QCOMPARE(store->getFrameRate(), frameRate);
        QCOMPARE(store->getSMPTEOffsetHours(), offsetHours);
        // Holds in both outcomes, since a failed read leaves the old marker in place and still
        // counted as loaded.
        QVERIFY(b.loaded());
        QVERIFY(m_rig->settle());
        QCOMPARE(unitSetlistNames(), setlist);
        // One load sends one list, and a failed one sends none, counted from the drain above.
        QCOMPARE(m_rig->received(MidiBridgeRig::kTracklistNew).size(), loaded ? 1 : 0);
    }

    // A file without an SMPTE offset after one with an offset: the old offset
    // goes, so the new file's start marker (00:00:00:00, sample 0) is located at
    // 00:00:00:00 and not at the previous file's 01:00:00:00; and so does the
    // old offset's frame rate: the store takes the rate of the MTC heard.
    void importWithoutOffsetClearsThePreviousOne_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("content");
        QTest::newRow("MIDI file without an offset")
            << "csv"
            << QStringLiteral("0, 0, Header, 1, 2, 480\n1, 0, Start_track\n1, 0, Tempo, 500000\n1, 0, End_track\n"
                              "2, 0, Start_track\n2, 0, Marker_t, \"Start\"\n2, 960, Marker_t, \"Verse\"\n"
                              "2, 960, End_track\n0, 0, End_of_file\n");
        QTest::newRow("Cubase XML file")
            << "xml"
            << QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<tracklist2><obj class=\"MListNode\">"
                              "<member name=\"Node\"><list name=\"Events\" type=\"obj\">"
                              "<obj class=\"MMarkerEvent\"><float name=\"Start\" value=\"0\"/>"
                              "<int name=\"ID\" value=\"1\"/><string name=\"Name\" value=\"Start\" wide=\"true\"/></obj>"
                              "<obj class=\"MMarkerEvent\"><float name=\"Start\" value=\"960\"/>"
                              "<int name=\"ID\" value=\"2\"/><string name=\"Name\" value=\"Verse\" wide=\"true\"/></obj>"
                              "</list></member></obj></tracklist2>\n");
    }
    void importWithoutOffsetClearsThePreviousOne()
    {
        QFETCH(QString, kind);
        QFETCH(QString, content);
        // Asked for the XML case too, because the first file of the test, the one with the offset,
        // is made by csvmidi.
        if (QStandardPaths::findExecutable(QStringLiteral("csvmidi")).isEmpty())
            QSKIP("csvmidi is not installed (scripts/setup installs it)");
        // The offset's hour byte 97 is (3 << 5) | 1: hour 1 at 30 fps. The rate differs on purpose
        // from the 25 fps of the MTC, so one left over from this file can be told apart.
        const QString withOffset = markerFile("csv",
            QStringLiteral("0, 0, Header, 0, 1, 480\n1, 0, Start_track\n1, 0, SMPTE_offset, 97, 0, 0, 0, 0\n"
                           "1, 0, Marker_t, \"Top\"\n1, 0, End_track\n0, 0, End_of_file\n"));
        const QString next = markerFile(kind, content);
        CubaseProbe& b = bridgeWith(MidiBridgeRig::songsAtSeconds({ 5 }));
        CubaseManager* store = b.getCubaseManager();
        b.at(0, 0, 1, 0, 25); // Cubase runs at 25 fps
        QVERIFY(b.loadMarkerFile(withOffset));
        QCOMPARE(store->getSMPTEOffsetHours(), 1);
        QCOMPARE(store->getFrameRate(), 30); // the offset's own

        QVERIFY(b.loadMarkerFile(next));
        QCOMPARE(store->getFrameRate(), 25);
        QCOMPARE(namesOf(store->getMarkers()).first(), QStringLiteral("Start"));
        QCOMPARE((QList<int> { store->getSMPTEOffsetHours(), store->getSMPTEOffsetMinutes(),
                     store->getSMPTEOffsetSeconds(), store->getSMPTEOffsetFrames() }),
            (QList<int> { 0, 0, 0, 0 }));
        b.command(FROM_KALDER_PLAY, { 18, 0 });
        // Playing a track sends Stop, Locate and Play, so the Locate is the second message.
        QTRY_COMPARE(mmc().size(), 3);
        QCOMPARE(mmc().at(1), locate(0, 0, 0, 0, 1)); // at the 25 fps code of the MTC
    }

    // A drop-frame file (an offset with rate code 2, or a -29 division) is counted
    // in drop-frame labels and located with the 30 drop rate code. By hand: 1.0 s
    // is 29.97 frames, so frame 29 of 01:00:00;00; frame 1800 of a -29 division
    // (100 ticks a frame) is 00:01:00;02.
    void dropFrameFileIsLocatedAsDropFrame_data()
    {
        QTest::addColumn<QString>("csv");
        QTest::addColumn<QString>("located");
        // The hour byte 65 is (2 << 5) | 1, drop frame at hour 1. The file names no tempo, so the
        // MIDI default of 120 BPM holds and tick 960 lies one second in.
        QTest::newRow("offset with rate code 2") << QStringLiteral(
            "0, 0, Header, 0, 1, 480\n1, 0, Start_track\n1, 0, SMPTE_offset, 65, 0, 0, 0, 0\n"
            "1, 960, Marker_t, \"Song\"\n1, 1000, End_track\n0, 0, End_of_file\n")
                                                 << locate(1, 0, 0, 29, 2);
        // The division 58212 is 0xE364: the high byte E3 is -29 as a signed value and the low byte
        // 64 is 100 ticks a frame. Tick 180000 is therefore frame 1800.
        QTest::newRow("-29 division") << QStringLiteral(
            "0, 0, Header, 0, 1, 58212\n1, 0, Start_track\n"
            "1, 180000, Marker_t, \"Song\"\n1, 180100, End_track\n"
            "0, 0, End_of_file\n") << locate(0, 1, 0, 2, 2);
    }
    void dropFrameFileIsLocatedAsDropFrame()
    {
        QFETCH(QString, csv);
        QFETCH(QString, located);
        if (QStandardPaths::findExecutable(QStringLiteral("csvmidi")).isEmpty())
            QSKIP("csvmidi is not installed (scripts/setup installs it)");
        const QString file = markerFile("csv", csv);
        CubaseProbe& b = bridgeWith(MidiBridgeRig::songsAtSeconds({ 5 }));
        QVERIFY(b.loadMarkerFile(file));
        // No MTC is fed in this test, so the rate code 2 expected in the Locate can come from
        // nothing but the file.
        b.command(FROM_KALDER_PLAY, { 18, 0 });
        QTRY_COMPARE(mmc().size(), 3);
        QCOMPARE(mmc().at(1), located);
    }

    void autonextIsLoggedAndTellsTheUnit()
    {
        QList<Marker> list = MidiBridgeRig::songsAtSeconds({ 10, 60 });
        list[1].name = QStringLiteral("(NEXT)");
        CubaseProbe& b = bridgeWith(list);
        LogCapture log;
        b.onMTCStarted();
        b.at(0, 0, 59, 20);
        b.at(0, 1, 0, 5);
        QVERIFY(m_rig->settle());
        // The marker at 60 s is announced to the unit once, and nothing goes to the DAW, as the
        // empty MMC list below requires.
        QCOMPARE(m_rig->received(MidiBridgeRig::kAutoNext).size(), 1);
        QCOMPARE(log.count(QtInfoMsg, "AUTONEXT marker"), 1);
        QCOMPARE(mmc(), QStringList());
    }

    void commandsBecomeMmc_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<QVariantList>("params");
        QTest::addColumn<bool>("mtcRunning");
        QTest::addColumn<int>("current");
        QTest::addColumn<QStringList>("bytes");
        // The second parameter is the index of the track, so 2 plays the song at 30 s. Stop goes
        // out first, before the playhead is moved.
        QTest::newRow("play track, also while playing")
            << int(FROM_KALDER_PLAY) << QVariantList { 18, 2 } << true << -1
            << QStringList { kStop, locate(0, 0, 30, 0), kPlay };
        // Three songs have the indexes 0 to 2, so 3 is past the end and must send nothing.
        QTest::newRow("play past the list")
            << int(FROM_KALDER_PLAY) << QVariantList { 18, 3 } << false << -1 << QStringList();
        QTest::newRow("transport play")
            << int(FROM_KALDER_PLAY) << QVariantList { 18 } << false << -1 << QStringList { kPlay };
        // PLAY without a track sends nothing while MTC runs, whereas PLAY_TRANSPORT below sends
        // Play even then.
        QTest::newRow("transport play while playing")
            << int(FROM_KALDER_PLAY) << QVariantList { 18 } << true << -1 << QStringList();
        QTest::newRow("play transport")
            << int(FROM_KALDER_PLAY_TRANSPORT) << QVariantList { 18 } << true << -1 << QStringList { kPlay };
        // STOP works as a toggle: with the transport stopped it sends Play.
        QTest::newRow("stop while stopped")
            << int(FROM_KALDER_STOP) << QVariantList { 18 } << false << -1 << QStringList { kPlay };
        QTest::newRow("stop while playing")
            << int(FROM_KALDER_STOP) << QVariantList { 18 } << true << -1 << QStringList { kStop };
        QTest::newRow("fast forward") << int(FROM_KALDER_FAST_FWD_START) << QVariantList() << false << -1
                                      << QStringList { kFastForward };
        QTest::newRow("rewind") << int(FROM_KALDER_FAST_RWD_START) << QVariantList() << false << -1
                                << QStringList { kRewind };
        QTest::newRow("next from none") << int(FROM_KALDER_GOTO_NEXT) << QVariantList { 18, 0 } << false << -1
                                        << QStringList { locate(0, 0, 10, 0), kPlay };
        // NEXT does not wrap round, so at the last song nothing is sent.
        QTest::newRow("next at the last")
            << int(FROM_KALDER_GOTO_NEXT) << QVariantList { 18, 0 } << false << 2 << QStringList();
        QTest::newRow("previous at 0") << int(FROM_KALDER_GOTO_PREV) << QVariantList { 18, 0 } << false << 0
                                       << QStringList { locate(0, 0, 10, 0), kPlay };
        // With no current marker PREV goes to the last song, while at index 0 it stays on the
        // first and locates it again.
        QTest::newRow("previous with none") << int(FROM_KALDER_GOTO_PREV) << QVariantList { 18, 0 } << false
                                            << -1 << QStringList { locate(0, 0, 30, 0), kPlay };
        QTest::newRow("previous") << int(FROM_KALDER_GOTO_PREV) << QVariantList { 18, 0 } << false << 2
                                  << QStringList { locate(0, 0, 20, 0), kPlay };
        QTest::newRow("restart") << int(FROM_KALDER_RESTART) << QVariantList() << false << -1
                                 << QStringList();
        QTest::newRow("panic") << int(FROM_KALDER_PANIC) << QVariantList() << false << -1 << QStringList();
    }
    void commandsBecomeMmc()
    {
        QFETCH(int, command);
        QFETCH(QVariantList, params);
        QFETCH(bool, mtcRunning);
        QFETCH(int, current);
        QFETCH(QStringList, bytes);
        CubaseProbe& b = bridgeWith(MidiBridgeRig::songsAtSeconds({ 10, 20, 30 }));
        // Started before the press, because several rows depend on whether the transport is
        // running at that moment.
        if (mtcRunning)
            b.onMTCStarted();
        b.setCurrentIndex(current);
        LogCapture log;
        b.command(KalderCommand(command), params);
        // The Play after a Locate is sent later than the press, so the test waits for its log line
        // before comparing. A row with a single message or none has no such Play to wait for.
        if (bytes.size() > 1 && bytes.last() == kPlay)
            QTRY_VERIFY(log.contains(QtInfoMsg, "Delayed PLAY sent"));
        QVERIFY(m_rig->settle());
        QTRY_COMPARE(mmc().size(), bytes.size());
        QCOMPARE(mmc(), bytes);
    }

    // The transport state is remembered when the wind button goes down, and its release sends Play
    // or Stop to match.
    void windReleaseRestoresTheTransport_data()
    {
        QTest::addColumn<bool>("playing");
        QTest::addColumn<QString>("release");
        QTest::newRow("pressed while playing") << true << kPlay;
        QTest::newRow("pressed while stopped") << false << kStop;
    }
    void windReleaseRestoresTheTransport()
    {
        QFETCH(bool, playing);
        QFETCH(QString, release);
        CubaseProbe& b = bridgeWith(MidiBridgeRig::songsAtSeconds({ 10 }));
        if (playing)
            b.onMTCStarted();
        b.command(FROM_KALDER_FAST_RWD_START);
        b.onMTCStopped(); // what the DAW does meanwhile does not count
        b.command(FROM_KALDER_FAST_RWD_STOP);
        QTRY_COMPARE(mmc(), (QStringList { kRewind, release }));
    }

    // Locates carry the store's offset and the last MTC rate code (3 until MTC came).
    void locateValues_data()
    {
        QTest::addColumn<qint64>("samples");
        QTest::addColumn<int>("offsetHours");
        QTest::addColumn<QString>("bytes");
        // The sample count is at 48000 a second: 4344000 / 48000 is 90.5 s, so 00:01:30 and frame
        // 15 at 30 fps.
        QTest::newRow("from samples") << qint64(4344000) << 0 << locate(0, 1, 30, 15);
        QTest::newRow("offset 01:00:00:00") << qint64(0) << 1 << locate(1, 0, 0, 0);
        // 172800000 / 48000 is 3600 s, and one hour on top of 23 makes 24, which has to come out
        // as hour 0.
        QTest::newRow("offset 23:00:00:00 wraps") << qint64(172800000) << 23 << locate(0, 0, 0, 0);
    }
    void locateValues()
    {
        QFETCH(qint64, samples);
        QFETCH(int, offsetHours);
        QFETCH(QString, bytes);
        Marker m;
        m.name = QStringLiteral("X");
        m.startSamples = samples;
        CubaseProbe& b = bridgeWith({ m });
        b.getCubaseManager()->setSMPTEOffset(offsetHours, 0, 0, 0);
        b.command(FROM_KALDER_GOTO_NEXT, { 18, 0 });
        // NEXT sends a Locate and then a Play, so the Locate is the first of two messages.
        QTRY_COMPARE(mmc().size(), 2);
        QCOMPARE(mmc().first(), bytes);
    }

    // With Cubase's MTC heard at another rate than the marker file's, a Locate's labels
    // and its rate bits count at one rate, the MTC's: every file rate against every MTC
    // rate, the expected labels worked out from where the marker lies.
    void locatesCountAtTheRateOfTheirBits_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("content");
        QTest::addColumn<Seconds>("offset"); // the timeline's start, as the file names it
        QTest::addColumn<int>("mtcRate");
        // 3600 s, on a frame boundary at every rate but 29.97; and 3574517/960 s, far
        // from every boundary, where the labels of any two rates differ.
        const QList<qint64> ticks { 3456000, kSecondMarkerTicks };
        struct File
        {
            QString name;
            QString kind;
            QString content;
            Seconds offset;
        };
        QList<File> files;
        const QString frameTypes[] = { "0", "1", "2", "3", "4", "5", "6", "7", QString() };
        for (const QString& type : frameTypes)
            files.append({ type.isNull() ? QStringLiteral("XML without FrameType")
                                         : QStringLiteral("XML FrameType %1").arg(type),
                QStringLiteral("xml"), cubaseTrackList(type, ticks), Seconds { 0, 1 } });
        // SMPTE offset 01:00:00:00 with its rate in the hour byte's bits 5 and 6.
        const struct
        {
            const char* name;
            int code;
            // Where the offset lies in real seconds. One hour of drop-frame labels is 6 * 17982 =
            // 107892 real frames, each lasting 1001/30000 s, which makes 3599.9964 s and not 3600.
            Seconds offset;
        } offsets[] = { { "MIDI file, 24 fps offset", 0, { 3600, 1 } }, { "MIDI file, 25 fps offset", 1, { 3600, 1 } },
            { "MIDI file, 29.97 drop-frame offset", 2, { 107892 * 1001, 30000 } },
            { "MIDI file, 30 fps offset", 3, { 3600, 1 } } };
        for (const auto& o : offsets)
            files.append({ QString::fromLatin1(o.name), QStringLiteral("csv"),
                QStringLiteral("0, 0, Header, 0, 1, 480\n1, 0, Start_track\n1, 0, SMPTE_offset, %1, 0, 0, 0, 0\n"
                               "1, %2, Marker_t, \"Song 1\"\n1, %3, Marker_t, \"Song 2\"\n1, %3, End_track\n"
                               "0, 0, End_of_file\n")
                    .arg((o.code << 5) | 1)
                    .arg(ticks.at(0))
                    .arg(ticks.at(1)),
                o.offset });
        const char* mtcNames[] = { "24", "25", "29.97 drop frame", "30" };
        // Pairs each file with the four MTC rates, so a file whose own rate equals the MTC's is
        // tested next to those where the two differ.
        for (const File& f : std::as_const(files)) {
            for (int code = 0; code < 4; ++code)
                QTest::addRow("%s, MTC at %s", qPrintable(f.name), mtcNames[code])
                    << f.kind << f.content << f.offset << code;
        }
    }

    void locatesCountAtTheRateOfTheirBits()
    {
        QFETCH(QString, kind);
        QFETCH(QString, content);
        QFETCH(Seconds, offset);
        QFETCH(int, mtcRate);
        if (kind == QLatin1String("csv") && QStandardPaths::findExecutable(QStringLiteral("csvmidi")).isEmpty())
            QSKIP("csvmidi is not installed (scripts/setup installs it)");
        const QString path = markerFile(kind, content);
        CubaseProbe& b = bridgeWith(MidiBridgeRig::songsAtSeconds({ 5 }));
        QVERIFY(b.loadMarkerFile(path));
        // The rate is set in the time code by hand, because an fps number alone cannot tell 29.97
        // drop frame from 30: both count 30 here.
        MTCHandler::TimeCode heard;
        heard.rate = MTCHandler::FrameRate(mtcRate);
        heard.fps = mtcRate == 0 ? 24 : mtcRate == 1 ? 25 : 30;
        // Fed after the import, so that the rate heard has to take over from the one the file
        // brought.
        b.onMTCTimeCodeChanged(heard);
        QCOMPARE(b.rateCode(), mtcRate);

        // Two presses go from no current marker to the first one and then to the second, so the
        // Locates arrive in the order of the markers.
        b.command(FROM_KALDER_GOTO_NEXT, { 18, 0 });
        b.command(FROM_KALDER_GOTO_NEXT, { 18, 0 });
        QList<DecodedLocate> located;
        // The condition is evaluated again until it holds, so the list is cleared each time or the
        // same Locates would be counted twice. Play messages may lie among them, and
        // decodeLocate() marks those as not valid.
        QTRY_VERIFY([&] {
            located.clear();
            for (const QString& message : mmc()) {
                const DecodedLocate l = decodeLocate(message);
                if (l.valid)
                    located << l;
            }
            return located.size() == 2;
        }());
        const Seconds at[] = { { 3600, 1 }, { kSecondMarkerTicks, kTicksPerSecond } };
        for (int i = 0; i < 2; ++i) {
            // The marker's place on the DAW's timeline: the offset, then its start.
            const Seconds t { offset.num * at[i].den + at[i].num * offset.den, offset.den * at[i].den };
            const DecodedLocate expected = labelsAt(t, mtcRate);
            QCOMPARE(describe(located.at(i)), describe(expected));
        }
    }

    void closedGateRefusesEverything()
    {
        // Cubase is running, so the empty marker list is what holds the presses back. Each of the
        // five must be warned about and tallied, and no byte may reach the MMC port.
        CubaseProbe& b = bridgeWith({});
        LogCapture log;
        for (KalderCommand c : { FROM_KALDER_PLAY_TRANSPORT, FROM_KALDER_STOP, FROM_KALDER_GOTO_NEXT,
                 FROM_KALDER_FAST_FWD_START, FROM_KALDER_PLAY })
            b.command(c, { 18, 0 });
        QCOMPARE(log.count(QtWarningMsg, "not sent: no Cubase markers are loaded"), 5);
        QCOMPARE(b.pressTally().notSent, 5u);
        QVERIFY(m_rig->settle());
        QCOMPARE(m_tap->count(), 0);
    }

    // Clearing always empties the unit's setlist and reports no track.
    void clearEmptiesTheUnitsSetlist()
    {
        CubaseProbe& b = bridgeWith(MidiBridgeRig::songsAtSeconds({ 10, 20 }));
        // Makes the first song current, so that clearing has a position to take back from the
        // unit.
        b.at(0, 0, 15, 0);
        QVERIFY(m_rig->drain());
        b.clearMarkers();
        QVERIFY(!b.loaded());
        QVERIFY(m_rig->settle());
        QCOMPARE(m_rig->received(MidiBridgeRig::kTracklistNew).size(), 1);
        // The message that opens a list ends with the number of tracks. An empty setlist is
        // therefore a list of 0 with no track messages after it.
        QCOMPARE(m_rig->received(MidiBridgeRig::kTracklistNew).first().last(), QByteArray("0"));
        QCOMPARE(m_rig->playheadReports().last(), QStringLiteral("0,255"));
        QCOMPARE(m_rig->received(MidiBridgeRig::kTracklistTrack).size(), 0);
    }
};

// The generated moc code is included below because the test class, with its Q_OBJECT macro, is
// defined in this source file and not in a header.
QTEST_MAIN(tst_KalderCubaseBridge)
#include "tst_KalderCubaseBridge.moc"
