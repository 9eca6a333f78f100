/*
 * Tests the way from a raw reply, held as a flat list of QVariants, to the model objects. The
 * functions under test work in two layers: the decoding ones turn the list into a map or a small
 * record, and the apply ones write the values into a DeviceConfiguration, KalderButton or
 * SetlistDatabase. Numbers the model cannot hold still show in the parameter and track maps, while
 * the apply step refuses them with a warning and keeps the old value. Because a reply may be cut
 * short, several tests shorten a complete fixture and check which groups of fields survive.
 */
#include "device/kalder/DeviceConfiguration.h"
#include "device/kalder/KalderButton.h"
#include "device/kalder/KalderReplyDecoder.h"
#include "device/kalder/KalderSetlist.h"
#include "device/kalder/KalderTrack.h"
#include "device/kalder/SetlistDatabase.h"

#include <QtTest>

using namespace KalderReplyDecoder;

namespace {
// A full PARAMETERS reply with every field off its default.
QList<QVariant> fullParameters()
{
    // Only the position names a field: index 1 is the theme, 2 the brightness, 3 the mode, 4
    // midiInActive and 9 bankLock. Inserting a value here would shift the expectations of several
    // tests.
    QList<QVariant> v { 2, 1, 42, 14, 1, 1, 0, 2, 3, 1 };
    // The loop lengths take indexes 10 to 21 with the values 1 to 12, so a value tells its place:
    // the fourth row of three must read 10, 11, 12.
    for (int i = 0; i < kParameterLoopValues; ++i)
        v.append(i + 1);
    // Index 22, loopOnBeat, which brings the full reply to 23 values.
    v.append(1);
    return v;
}

QList<QVariant> fullButton()
{
    // Index 0 is the logical position, 1 the name, 2 the LED colour, 3 the trigger note and 6 its
    // cc. A list cut to 7 values loses the trigger group but keeps the name.
    QList<QVariant> v { 7, QStringLiteral("PLAY"), 3, 60, 127, 2, 11, 1 };
    // Four groups of five values follow, up to index 27. The note rises from 40, so the group at
    // position 3 holds 43 and a wrong stride would show.
    for (int k = 0; k < kButtonNoteCount; ++k)
        v << 40 + k << 100 << k << 9 << (k % 2);
    // The event group, indexes 28 to 32; 8 is the long release and 10 the alternative function.
    v << 4 << 6 << 7 << 8 << 10;
    return v;
}
} // namespace

class tst_KalderReplyDecoder : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls the slot ending in _data first, then runs the slot of the same name once per
    // row. The pair is matched by name, so both must be renamed together.
    void parametersTakeWhatTheListReaches_data();
    void parametersTakeWhatTheListReaches();
    void outOfRangeParametersStayOutOfTheModel();
    void buttonGroupsNeedTheirWholeGroup_data();
    void buttonGroupsNeedTheirWholeGroup();
    void buttonReplyFillsTheModelButton();
    void setlistInfoUsesCompleteRecordsOnly();
    void setlistInfoSkipsImpossibleRecords();
    void setlistInfoRebuildsTheDatabase();
    void setlistTrackNeedsSevenValues();
    void setlistTrackRefusesValuesTheTrackCannotHold();
};

void tst_KalderReplyDecoder::parametersTakeWhatTheListReaches_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("keys");
    const QStringList five { "altDisplay", "theme", "brightness", "kalMode", "midiInActive" };
    const QStringList ten = five
        + QStringList { "showTrackNumber", "errorOnDuplicate", "bankLockNumber", "bankIndex", "bankLock" };
    QTest::newRow("empty") << 0 << QStringList {};
    QTest::newRow("five") << 5 << five;
    // Of 21 values only 11 are loop lengths, one short of the table, so loopCreate is left out
    // whole instead of being padded.
    QTest::newRow("21: loop lengths incomplete") << 21 << ten;
    QTest::newRow("22: loop lengths whole") << 22 << ten + QStringList { "loopCreate" };
    QTest::newRow("23: loopOnBeat") << 23 << ten + QStringList { "loopCreate", "loopOnBeat" };
}

void tst_KalderReplyDecoder::parametersTakeWhatTheListReaches()
{
    QFETCH(int, count);
    QFETCH(QStringList, keys);
    const QList<QVariant> values = fullParameters().mid(0, count);
    const QVariantMap map = parametersMap(values);
    QStringList got = map.keys();
    got.sort();
    // The expected keys are written in reply order, while the map returns its keys sorted.
    keys.sort();
    QCOMPARE(got, keys);

    DeviceConfiguration config;
    // Read before the reply is applied, so the check below compares with the model's own default
    // and not with a copied literal. It works as long as that default is not 1 to 12.
    const QVariantList defaultLoops = config.loopCreate();
    applyParameters(values, &config);
    // Brightness sits at index 2 and so needs three values; 100 is what an untouched configuration
    // returns.
    QCOMPARE(config.brightness(), count > 2 ? 42 : 100);
    QCOMPARE(config.midiInActive(), count > 4);
    QCOMPARE(config.bankLock(), count > 9);
    QCOMPARE(config.loopCreate() != defaultLoops, count >= 22);
    QCOMPARE(config.loopOnBeat(), count >= 23);
    if (count >= 22)
        QCOMPARE(map.value("loopCreate").toList().at(3).toList(), (QVariantList { 10, 11, 12 }));
}

void tst_KalderReplyDecoder::outOfRangeParametersStayOutOfTheModel()
{
    DeviceConfiguration config;
    // A stored value other than the default 100 shows that a refusal keeps the current brightness
    // and does not reset it.
    config.setBrightness(42);
    QList<QVariant> values = fullParameters();
    values[2] = 150; // brightness
    values[1] = 257; // theme: would be 1 if wrapped to a byte
    values[10] = 0; // a loop length of 0 spoils the whole loop table
    // An expected message that never arrives fails the test, so these three lines demand three
    // warnings: brightness, theme and the loop table. They must be registered before the call that
    // logs them.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("out-of-range"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("out-of-range"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("out-of-range loop lengths"));
    applyParameters(values, &config);
    QCOMPARE(config.brightness(), 42);
    QCOMPARE(config.theme(), 0);
    QCOMPARE(config.loopRows()[0][0], DeviceConfiguration::DefaultLoopLength);
    QCOMPARE(config.kalmode(), KalderDataEnums::trackMode_cubase_marker); // the good fields still land
    // The map does no range check: it still reports 150 although the model kept 42.
    QCOMPARE(parametersMap(values).value("brightness").toInt(), 150);
}

void tst_KalderReplyDecoder::buttonGroupsNeedTheirWholeGroup_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("trigger");
    QTest::addColumn<bool>("notes");
    QTest::addColumn<bool>("events");
    QTest::newRow("10") << 10 << true << false << false;
    // The notes end after 28 values, which leaves only two of the five event values, so the event
    // group is dropped.
    QTest::newRow("30") << 30 << true << true << false;
    QTest::newRow("33") << 33 << true << true << true;
    QTest::newRow("7: trigger cut short") << 7 << false << false << false;
}

void tst_KalderReplyDecoder::buttonGroupsNeedTheirWholeGroup()
{
    QFETCH(int, count);
    QFETCH(bool, trigger);
    QFETCH(bool, notes);
    QFETCH(bool, events);
    // The second argument, 40, becomes buttonIndex; the 7 that opens the list is not used for it.
    const QVariantMap map = buttonMap(fullButton().mid(0, count), 40);
    QCOMPARE(map.value("buttonIndex").toInt(), 40);
    QCOMPARE(map.value("name").toString(), QStringLiteral("PLAY"));
    QCOMPARE(map.contains("triggerNote"), trigger);
    QCOMPARE(map.contains("midiNotes"), notes);
    QCOMPARE(map.contains("shortPress"), events);
    if (events)
        QCOMPARE(map.value("alternativeFunction").toInt(), 10);
    if (notes)
        QCOMPARE(map.value("midiNotes").toList().at(3).toMap().value("note").toInt(), 43);
    // An empty reply gives an empty map, without even the index that was passed in.
    QVERIFY(buttonMap({}, 1).isEmpty());
}

void tst_KalderReplyDecoder::buttonReplyFillsTheModelButton()
{
    KalderButton button;
    button.setIndex(2);
    QList<QVariant> values = fullButton();
    applyButton(values, &button);
    QCOMPARE(button.name(), QStringLiteral("PLAY"));
    QCOMPARE(int(button.ledColor()), 3);
    QCOMPARE(int(button.midiTrigger()->note()), 60);
    QCOMPARE(int(button.midiTrigger()->cc()), 11);
    QCOMPARE(int(button.midiNotes().at(2)->note()), 42);
    QCOMPARE(int(button.btnEvent()->longRelease()), 8);
    QCOMPARE(button.index(), 2); // the logical position is not the model's index

    // A garbled reply: a name too long, a colour and a note out of range.
    values[1] = QStringLiteral("TOOLONGNAME");
    values[2] = 99;
    values[3] = 200;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("name"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("LED colour"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("MIDI note"));
    applyButton(values, &button);
    // The refused fields keep what the first reply stored, so one bad value does not blank the
    // button.
    QCOMPARE(button.name(), QStringLiteral("PLAY"));
    QCOMPARE(int(button.ledColor()), 3);
    QCOMPARE(int(button.midiTrigger()->note()), 60);
}

void tst_KalderReplyDecoder::setlistInfoUsesCompleteRecordsOnly()
{
    // No values at all decode to zero setlists, which is a valid result and not an error.
    const SetlistInfo empty = decodeSetlistInfo({});
    QCOMPARE(empty.setlistCount, 0);
    QCOMPARE(empty.toMap().value("setlists").toList().size(), 0);

    // Count 3, two complete records, the third cut before its name.
    const SetlistInfo info = decodeSetlistInfo({ 3, 0, 5, 1, "Rock", 1, 7, 4, "Midi", 2, 9, 0 });
    // After the count, a record takes four values: index, track count, type and name. Three
    // records need 1 + 3 * 4 = 13 values and the list has 12, so setlistCount keeps the announced
    // 3 while records holds 2.
    QCOMPARE(info.setlistCount, 3);
    QCOMPARE(info.records.size(), 2);
    // 5 + 7; the 9 of the incomplete record is not added.
    QCOMPARE(info.totalTrackCount, 12);
    // The lookup key is the setlist index from the record.
    QCOMPARE(info.trackCounts.value(1), 7);
    const QVariantMap second = info.toMap().value("setlists").toList().at(1).toMap();
    QCOMPARE(second.value("name").toString(), QStringLiteral("Midi"));
    QCOMPARE(second.value("type").toInt(), 4);
}

void tst_KalderReplyDecoder::setlistInfoSkipsImpossibleRecords()
{
    // A record announcing 500 tracks is dropped alone: the next one is still read, and the total
    // counts only its 3 tracks.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Skipping setlist record 0"));
    const SetlistInfo info = decodeSetlistInfo({ 2, 0, 500, 1, "Huge", 1, 3, 1, "Fine" });
    QCOMPARE(info.records.size(), 1);
    QCOMPARE(info.totalTrackCount, 3);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("impossible setlist count"));
    QCOMPARE(decodeSetlistInfo({ -4 }).setlistCount, 0);
}

void tst_KalderReplyDecoder::setlistInfoRebuildsTheDatabase()
{
    SetlistDatabase database;
    // Three old setlists against two new ones: a rebuild that only overwrote by position would
    // leave the third behind.
    database.addSetlist(database.createSetlist("Old", 0));
    database.addSetlist(database.createSetlist("Older", 0));
    database.addSetlist(database.createSetlist("Oldest", 0));
    applySetlistInfo(decodeSetlistInfo({ 2, 0, 5, 1, "Rock", 1, 0, 4, "Midi" }), &database);
    QCOMPARE(database.count(), 2);
    QCOMPARE(database.getSetlist(0)->name(), QStringLiteral("Rock"));
    QCOMPARE(int(database.getSetlist(1)->type()), 4);
    QCOMPARE(database.getSetlist(0)->trackCount(), 0); // tracks come with SETLIST_TRACK

    // An empty reply is applied like any other and empties the database.
    applySetlistInfo(decodeSetlistInfo({}), &database);
    QCOMPARE(database.count(), 0);
}

void tst_KalderReplyDecoder::setlistTrackNeedsSevenValues()
{
    // Six values lack the closing MIDI note, so the result tests false and must not be
    // dereferenced.
    QVERIFY(!decodeSetlistTrack({ 0, 0, "C", 180, 120, "Intro" }));
    SetlistDatabase database;
    database.addSetlist(database.createSetlist("Set", 1));
    // The length is the fourth value, the bpm the fifth and the MIDI note the last.
    const auto track = decodeSetlistTrack({ 0, 0, "Am", 185, 128, "Intro", 5 });
    QVERIFY(track);
    applySetlistTrack(*track, &database);
    QCOMPARE(database.getSetlist(0)->trackCount(), 1);
    KalderTrack* t = database.getSetlist(0)->getTrack(0);
    QCOMPARE(t->name(), QStringLiteral("Intro"));
    QCOMPARE(int(t->length()), 185);
    QCOMPARE(int(t->midiNote()), 5);
    QCOMPARE(track->toMap().value("setlistNumber").toInt(), 0);

    // A setlist the database does not have: nothing changes.
    applySetlistTrack(*decodeSetlistTrack({ 4, 0, "C", 1, 1, "X", 0 }), &database);
    QCOMPARE(database.count(), 1);
}

void tst_KalderReplyDecoder::setlistTrackRefusesValuesTheTrackCannotHold()
{
    SetlistDatabase database;
    database.addSetlist(database.createSetlist("Set", 1));
    // Stores valid numbers first, so the refusals below have something to keep.
    applySetlistTrack(*decodeSetlistTrack({ 0, 0, "C", 100, 120, "Song", 1 }), &database);
    const auto wild = decodeSetlistTrack({ 0, 0, "C", 70000, 300, "Song", 1 });
    // Decoding passes 300 on unchanged; the range is checked only when the track is applied.
    QCOMPARE(wild->toMap().value("bpm").toInt(), 300);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("track length"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("track bpm"));
    applySetlistTrack(*wild, &database);
    KalderTrack* t = database.getSetlist(0)->getTrack(0);
    QCOMPARE(int(t->bpm()), 120); // not 44
    // 70000 cut to 16 bits would have given 4464.
    QCOMPARE(int(t->length()), 100);
}

// Supplies a main() with a QCoreApplication, so no display is needed. The .moc include below must
// stay, because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(tst_KalderReplyDecoder)
#include "tst_KalderReplyDecoder.moc"
