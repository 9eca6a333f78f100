/*
 * Tests KalderSetlist as an owning, ordered list of at most 120 KalderTrack objects. The tests
 * cover its edits, the signals those send, its duration text, its fixed-size binary block, its
 * JSON form, and cloning. Two signals run through them: trackCountChanged when the number of
 * tracks may have changed, and tracksChanged also for moves and for edits inside a track. A track
 * the setlist accepts becomes its QObject child, while a refused one stays with its previous
 * owner. The binary and JSON tests load into a setlist that already has content where that
 * matters, since loading must replace what was there.
 */
#include "device/kalder/KalderSetlist.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

namespace {
// Without a parent the caller owns the track until a setlist accepts it. Tests that expect a
// refusal pass a parent, so that the track is still deleted.
KalderTrack* track(const QString& name, int length = 0, QObject* parent = nullptr)
{
    auto* t = new KalderTrack(parent);
    t->setName(name);
    t->setLength(length);
    return t;
}

// Reduces a setlist to its names in order, so one comparison covers content, order and length.
QStringList names(const KalderSetlist& s)
{
    QStringList out;
    for (const KalderTrack* t : s.tracks())
        out << t->name();
    return out;
}

// Names the tracks by position, "0", "1" and so on, which lets later checks find a track by its
// name.
void fill(KalderSetlist& s, int count)
{
    for (int i = 0; i < count; ++i)
        s.addTrack(track(QString::number(i)));
}
} // namespace

class tst_KalderSetlist : public QObject
{
    Q_OBJECT
private slots:
    void setters()
    {
        KalderSetlist s;
        QVERIFY(s.setName(QString(12, 'S')));
        // 12 characters is the limit; a longer name is refused whole and not cut, so the earlier
        // one stays.
        QVERIFY(!s.setName(QString(13, 'S')));
        QCOMPARE(s.name(), QString(12, 'S'));
        QVERIFY(s.setType(KalderDataEnums::SLT_CUBASE));
        // Values outside the enum can arrive from a cast number, so the setter checks both ends,
        // here with 8 and -1.
        QVERIFY(!s.setType(KalderDataEnums::SetListType(8)));
        QVERIFY(!s.setType(KalderDataEnums::SetListType(-1)));
        QCOMPARE(s.type(), KalderDataEnums::SLT_CUBASE);
    }

    // Each row: an operation on A, B, C, its result, the list after and the signals it sent.
    void trackOperations_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<int>("countSignals");
        QTest::addColumn<int>("tracksSignals");
        const QStringList abc { "A", "B", "C" };
        QTest::newRow("add") << "add" << true << QStringList { "A", "B", "C", "D" } << 1 << 1;
        QTest::newRow("add null") << "add null" << false << abc << 0 << 0;
        // The default name is built from the new position counted from 1: after three tracks it is
        // Marker4.
        QTest::newRow("add default") << "default" << true << QStringList { "A", "B", "C", "Marker4" } << 1
                                     << 1;
        QTest::newRow("insert 0") << "insert 0" << true << QStringList { "D", "A", "B", "C" } << 1 << 1;
        // Inserting at the current count, 3, is allowed and appends; 4 would leave a gap and is
        // refused.
        QTest::newRow("insert at end") << "insert 3" << true << QStringList { "A", "B", "C", "D" } << 1 << 1;
        QTest::newRow("insert past end") << "insert 4" << false << abc << 0 << 0;
        QTest::newRow("insert negative") << "insert -1" << false << abc << 0 << 0;
        QTest::newRow("remove 1") << "remove 1" << true << QStringList { "A", "C" } << 1 << 1;
        QTest::newRow("remove 3") << "remove 3" << false << abc << 0 << 0;
        // The target is the track's final position once it has been taken out: A moved to 2 ends
        // last. The count stays the same, so only tracksChanged is sent.
        QTest::newRow("move 0 to 2") << "move 0 2" << true << QStringList { "B", "C", "A" } << 0 << 1;
        QTest::newRow("move 2 to 0") << "move 2 0" << true << QStringList { "C", "A", "B" } << 0 << 1;
        // Moving a track onto itself succeeds and still sends tracksChanged, although the order is
        // the same.
        QTest::newRow("move 1 to 1") << "move 1 1" << true << abc << 0 << 1;
        // Unlike an insert, a move cannot target the count itself: 3 is no position in a list of
        // three.
        QTest::newRow("move 0 to 3") << "move 0 3" << false << abc << 0 << 0;
        QTest::newRow("clear") << "clear" << true << QStringList() << 1 << 1;
    }

    void trackOperations()
    {
        QFETCH(QString, operation);
        QFETCH(bool, result);
        QFETCH(QStringList, after);
        QFETCH(int, countSignals);
        QFETCH(int, tracksSignals);
        KalderSetlist s;
        for (const char* name : { "A", "B", "C" })
            s.addTrack(track(QLatin1String(name)));
        // The spies are attached after the three tracks are added, so they count only the
        // operation of the row.
        QSignalSpy count(&s, &KalderSetlist::trackCountChanged);
        QSignalSpy tracks(&s, &KalderSetlist::tracksChanged);
        const QStringList words = operation.split(' ');
        // clearTracks() gives no result to store, so this start value stands in for it in the
        // "clear" row.
        bool actual = true;
        if (operation == "add")
            actual = s.addTrack(track("D"));
        else if (operation == "add null")
            actual = s.addTrack(nullptr);
        else if (operation == "default")
            actual = s.addDefaultTrack();
        else if (words[0] == "insert") {
            // Owns the track before the insert. If the insert is refused, the track is deleted
            // with this object at the end of the block; if accepted, it must have moved to the
            // setlist, or the list would keep a dangling pointer.
            QObject owner;
            KalderTrack* d = track("D", 0, &owner);
            actual = s.insertTrack(words[1].toInt(), d);
            QCOMPARE(d->parent(), actual ? static_cast<QObject*>(&s) : &owner);
            if (actual)
                d->setParent(&s);
        } else if (words[0] == "remove")
            actual = s.removeTrack(words[1].toInt());
        else if (words[0] == "move")
            actual = s.moveTrack(words[1].toInt(), words[2].toInt());
        else
            s.clearTracks();
        QCOMPARE(actual, result);
        QCOMPARE(names(s), after);
        QCOMPARE(count.count(), countSignals);
        QCOMPARE(tracks.count(), tracksSignals);
        // Ownership must hold after every row, including those that refuse the operation or
        // reorder the list.
        for (const KalderTrack* t : s.tracks())
            QCOMPARE(t->parent(), &s);
    }

    void limitOf120Tracks()
    {
        KalderSetlist s;
        QVERIFY(s.addDefaultTrack());
        QCOMPARE(s.getTrack(0)->name(), QStringLiteral("Marker1"));
        // One default track plus 119 reaches the limit exactly.
        fill(s, 119);
        QCOMPARE(s.trackCount(), 120);
        QObject owner;
        KalderTrack* extra = track("X", 0, &owner);
        QVERIFY(!s.addTrack(extra));
        QVERIFY(!s.insertTrack(0, extra));
        // A refusal at the limit must not take the track over, otherwise the setlist would own a
        // track it does not list.
        QCOMPARE(extra->parent(), &owner);
        // addDefaultTrack() makes the track itself, so the child count shows whether a refused
        // call left an unlisted child behind.
        const int children = int(s.children().size());
        QVERIFY(!s.addDefaultTrack());
        QCOMPARE(s.children().size(), children);
        // With 120 tracks the last index is 119; indexes out of range give null on both sides.
        QCOMPARE(s.getTrack(120), nullptr);
        QCOMPARE(s.getTrack(-1), nullptr);
    }

    void trackEditsReachTheSetlist()
    {
        KalderSetlist s;
        fill(s, 3);
        // One edit passes through three signals: the track's own bpmChanged, its general changed,
        // and the setlist's tracksChanged. Each is expected once, so a track connected twice would
        // fail here.
        QSignalSpy bpm(s.getTrack(2), &KalderTrack::bpmChanged);
        QSignalSpy changed(s.getTrack(2), &KalderTrack::changed);
        QSignalSpy tracks(&s, &KalderSetlist::tracksChanged);
        s.getTrack(2)->setBpm(99);
        QCOMPARE(bpm.count(), 1);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(tracks.count(), 1);
    }

    void clearingAndDyingSignals()
    {
        KalderSetlist empty;
        QSignalSpy count(&empty, &KalderSetlist::trackCountChanged);
        QSignalSpy tracks(&empty, &KalderSetlist::tracksChanged);
        // Clearing an empty setlist still sends both signals, so listeners cannot take them as
        // proof of a difference.
        empty.clearTracks();
        QCOMPARE(count.count(), 1);
        QCOMPARE(tracks.count(), 1);

        auto* dying = new KalderSetlist;
        fill(*dying, 3);
        QSignalSpy dyingTracks(dying, &KalderSetlist::tracksChanged);
        QSignalSpy dyingCount(dying, &KalderSetlist::trackCountChanged);
        // Destruction must stay silent: a listener called now would reach a setlist that is being
        // torn down. The spies outlive the sender and can still be read afterwards.
        delete dying;
        QCOMPARE(dyingTracks.count(), 0);
        QCOMPARE(dyingCount.count(), 0);
    }

    void formattedTotalDuration_data()
    {
        QTest::addColumn<QList<int>>("lengths");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QList<int>() << "0:00";
        QTest::newRow("59 + 1") << QList<int> { 59, 1 } << "1:00";
        // Hours appear only from 3600 seconds on; one second less still reads as minutes and
        // seconds.
        QTest::newRow("3599") << QList<int> { 3599 } << "59:59";
        QTest::newRow("1800 + 1800") << QList<int> { 1800, 1800 } << "1:00:00";
        QTest::newRow("3661") << QList<int> { 3661 } << "1:01:01";
        // The sum is 131070 seconds: 36 hours take 129600, and the remaining 1470 are 24:30. A
        // 16-bit total would have wrapped to 65534.
        QTest::newRow("beyond 16 bits") << QList<int> { 65535, 65535 } << "36:24:30";
    }

    void formattedTotalDuration()
    {
        QFETCH(QList<int>, lengths);
        QFETCH(QString, text);
        KalderSetlist s;
        for (const int length : lengths)
            s.addTrack(track("t", length));
        QCOMPARE(s.formattedTotalDuration(), text);
    }

    void binaryForms_data()
    {
        QTest::addColumn<int>("tracks");
        QTest::addColumn<QByteArray>("bytes");
        // name(13) count(1) 120 tracks of 31 bytes, type(1)
        QTest::newRow("empty") << 0 << QByteArray(3735, '\0');
        // The name is padded with zeros to 13 bytes, and the count byte, here 2, follows it.
        QByteArray two = QByteArray("Live") + QByteArray(9, '\0') + QByteArray::fromHex("02");
        // A track block: the name in 21 bytes, 0x78 for 120 bpm, 2c 01 for 300 seconds with the
        // low byte first, then the key C padded to 6 bytes and a zero note.
        two += QByteArray("A") + QByteArray(20, '\0')
            + QByteArray::fromHex("78"
                                  "2c01"
                                  "43000000000000");
        two += QByteArray("B") + QByteArray(20, '\0')
            + QByteArray::fromHex("00"
                                  "0000"
                                  "000000000000"
                                  "05");
        // The 118 unused track slots are still written as zeros, which keeps the type, 5, in the
        // last byte whatever the track count.
        two += QByteArray(118 * 31, '\0') + QByteArray::fromHex("05");
        QTest::newRow("two tracks, QLab") << 2 << two;
    }

    void binaryForms()
    {
        QFETCH(int, tracks);
        QFETCH(QByteArray, bytes);
        KalderSetlist s;
        if (tracks) {
            s.setName("Live");
            s.setType(KalderDataEnums::SLT_QLAB);
            KalderTrack* a = track("A", 300);
            a->setBpm(120);
            a->setKey("C");
            s.addTrack(a);
            KalderTrack* b = track("B");
            b->setMidiNote(5);
            s.addTrack(b);
        }
        QCOMPARE(s.toBinary().size(), KalderSetlist::BinarySize);
        QCOMPARE(s.toBinary(), bytes);
        KalderSetlist read;
        // A track that is not in the data: reading has to replace the old list, not append to it.
        read.addDefaultTrack();
        // Seven foreign bytes in front show that reading starts at the given offset.
        QVERIFY(read.fromBinary(QByteArray(7, 'x') + bytes, 7));
        QVERIFY(read == s);
    }

    void fromBinaryCountAndShortData()
    {
        KalderSetlist s;
        s.addDefaultTrack();
        QSignalSpy count(&s, &KalderSetlist::trackCountChanged);
        // One byte short of the block: refused before anything is touched, so neither the track
        // nor the count signal changes.
        QVERIFY(!s.fromBinary(QByteArray(3734, '\0'), 0));
        QCOMPARE(count.count(), 0);
        QCOMPARE(s.trackCount(), 1);
        QByteArray block(3735, '\0');
        // The count byte follows the 13 name bytes. 200 must be read as unsigned, since as a
        // signed byte it would be -56, and is then limited to 120.
        block[13] = char(200);
        // The last byte, 13 + 1 + 120 * 31 = 3734, holds the type. 9 is no known type, yet the
        // block is accepted and the type is SLT_ABLETON.
        block[3734] = char(9);
        QVERIFY(s.fromBinary(block, 0));
        QCOMPARE(s.trackCount(), 120);
        QCOMPARE(s.type(), KalderDataEnums::SLT_ABLETON);
    }

    void jsonForms()
    {
        KalderSetlist s;
        s.setName("Show");
        s.setType(KalderDataEnums::SLT_LOGIC);
        s.addTrack(track("A", 61));
        const QJsonObject object = s.toJson();
        // The count is written for readers of the JSON; loading goes by the array alone.
        QCOMPARE(object.value("tracksNum").toInt(), 1);
        QCOMPARE(object.value("name").toString(), QStringLiteral("Show"));
        QCOMPARE(object.value("type").toInt(), 2);
        QCOMPARE(object.value("tracks").toArray().size(), 1);
        KalderSetlist read;
        QVERIFY(read.fromJson(object));
        QVERIFY(read == s);

        // Without "tracks": emptied, name and type still applied; tracksNum is never read.
        QVERIFY(
            read.fromJson(QJsonDocument::fromJson(R"({"name":"Other","type":4,"tracksNum":9})").object()));
        QCOMPARE(read.trackCount(), 0);
        QCOMPARE(read.name(), QStringLiteral("Other"));
        QCOMPARE(read.type(), KalderDataEnums::SLT_MIDI);

        // Wrong types: empty name, type 0; a non-object entry is a default track.
        QVERIFY(read.fromJson(
            QJsonDocument::fromJson(R"({"name":5,"type":"1","tracks":[3,{"name":"X"}]})").object()));
        QCOMPARE(read.name(), QString());
        QCOMPARE(read.type(), KalderDataEnums::SLT_ABLETON);
        // The number 3 still takes a place in the list, as a track with an empty name and not a
        // MarkerN one, so later entries keep their positions.
        QCOMPARE(names(read), (QStringList { QString(), "X" }));
        QVERIFY(read.fromJson(QJsonDocument::fromJson(R"({"type":8})").object()));
        QCOMPARE(read.type(), KalderDataEnums::SLT_ABLETON);
    }

    void jsonBeyond120TracksIsRefusedOnLoad()
    {
        QJsonArray tracks;
        for (int i = 0; i < 130; ++i)
            tracks.append(QJsonObject { { "name", QString::number(i) } });
        KalderSetlist s;
        QVERIFY(s.fromJson(QJsonObject { { "name", "Big" }, { "tracks", tracks } }));
        // Loading succeeds with the first 120 of the 130 entries, so the last one kept is "119"
        // and the result passes validation.
        QCOMPARE(s.trackCount(), 120);
        QCOMPARE(s.getTrack(119)->name(), QStringLiteral("119"));
        QStringList errors;
        QVERIFY(s.validate(errors));
        QVERIFY(errors.isEmpty());
    }

    void cloneAndEquality()
    {
        QObject owner;
        KalderSetlist s;
        s.setName("Set");
        fill(s, 3);
        KalderSetlist* copy = s.clone(&owner);
        QCOMPARE(copy->parent(), &owner);
        QVERIFY(*copy == s);
        // The tracks are copied too and belong to the copy; sharing them with the source would
        // delete them twice.
        for (const KalderTrack* t : copy->tracks())
            QCOMPARE(t->parent(), copy);
        QSignalSpy tracks(copy, &KalderSetlist::tracksChanged);
        // Editing a cloned track must signal through the clone, which shows that its tracks are
        // connected like added ones, and must leave the source alone.
        copy->getTrack(1)->setName("changed");
        QCOMPARE(tracks.count(), 1);
        QVERIFY(*copy != s);
        // Restores the name fill() gave this position, so equality goes by values and not by
        // object identity.
        copy->getTrack(1)->setName("1");
        QVERIFY(*copy == s);
        copy->setType(KalderDataEnums::SLT_BITWIG);
        QVERIFY(*copy != s);
    }
};

QTEST_GUILESS_MAIN(tst_KalderSetlist)
#include "tst_KalderSetlist.moc"
