/*
 * Checks how configuration, pad and setlist maps become what is written to the unit: flat lists
 * whose meaning lies in the position of a value, and an ordered list of command requests. The
 * functions with a _data suffix fill tables, and Qt Test runs the function of the same name once
 * per row, fetching the columns by name. Expected lists are written out in full or as a slice at a
 * stated position, so a value that is dropped, added or moved shows up. Setlist data runs through
 * two checks: accepted rows must also pass checkSetlistData, and refused rows must fail it with a
 * telling message.
 */
#include "device/kalder/KalderWritePlan.h"

#include <QtTest>

using namespace KalderWritePlan;

// Lets a QList of Request travel in a table column, since addColumn and QFETCH store values by
// their registered metatype.
Q_DECLARE_METATYPE(KalderWritePlan::Request)

namespace {
// The filler for loop cells that have no value: 4 stands in such a cell, not 0. Twelve cells
// follow the head of a configuration list, so fours(12) is an empty loop table.
QList<QVariant> fours(int n)
{
    return QList<QVariant>(n, 4);
}
// Five values for a note slot without data, in the order note, value, channel, cc, active. The
// channel default is 15 and the others are zero or false.
QList<QVariant> defaultNote()
{
    return { 0, 0, 15, 0, false };
}

// Reduces requests to their command names, so a wrong order or a missing request reads as two
// short string lists instead of nested values.
QStringList commands(const QList<Request>& requests)
{
    QStringList out;
    for (const Request& r : requests)
        out << r.command;
    return out;
}
} // namespace

class tst_KalderWritePlan : public QObject
{
    Q_OBJECT
private slots:
    void configurationValues_data();
    void configurationValues();
    void padQueueKeepsPadPositionsInOrder();
    void padValues_data();
    void padValues();
    void setlistWriteRequests_data();
    void setlistWriteRequests();
    void setlistDataTheUnitCannotHoldIsRefused_data();
    void setlistDataTheUnitCannotHoldIsRefused();
};

void tst_KalderWritePlan::configurationValues_data()
{
    QTest::addColumn<QVariantMap>("configuration");
    QTest::addColumn<QList<QVariant>>("expected");
    // Ten values come before the loop table: brightness at index 2 defaults to 100, and index 6 is
    // 1 because errorOnDuplicate is on unless switched off. With twelve loop cells and one closing
    // value the list has 10 + 12 + 1 = 23 entries.
    const QList<QVariant> head { 0, 0, 100, 0, 0, 0, 1, 0, 0, 0 };
    QTest::newRow("empty") << QVariantMap {} << head + fours(12) + QList<QVariant> { 0 };
    // A flag is sent as 1 or 0 whatever number it was given: showTrackNumber 5 goes out as 1.
    QTest::newRow("flags") << QVariantMap {
        { "midiInActive", true }, { "showTrackNumber", 5 }, { "errorOnDuplicate", false }
    } << QList<QVariant> { 0, 0, 100, 0, 1, 1, 0, 0, 0, 0 } + fours(12) + QList<QVariant> { 0 };
    // Brightness 150 and kalmode 14 must go out as given; limiting them here would change what the
    // caller asked for.
    QTest::newRow("no clamping") << QVariantMap { { "brightness", 150 }, { "kalmode", 14 } }
                                 << QList<QVariant> { 0, 0, 150, 14, 0, 0, 1, 0, 0, 0 } + fours(12)
            + QList<QVariant> { 0 };
    // Two rows of three fill the first six cells, and the other six keep the filler.
    QTest::newRow("two loop rows") << QVariantMap {
        { "loopCreate", QVariantList { QVariantList { 1, 2, 3 }, QVariantList { 4, 5, 6 } } }
    } << head + QList<QVariant> { 1, 2, 3, 4, 5, 6 } + fours(6) + QList<QVariant> { 0 };
    // A loop row takes exactly three cells. The short row {1} becomes 1, 4, 4, and {2, 3, 4, 5}
    // loses its 5, so a row of the wrong length cannot shift the one after it.
    QTest::newRow("ragged loop rows")
        << QVariantMap { { "loopCreate", QVariantList { QVariantList { 1 }, QVariantList { 2, 3, 4, 5 } } } }
        << head + QList<QVariant> { 1, 4, 4, 2, 3, 4 } + fours(6) + QList<QVariant> { 0 };
    // The elements must themselves be lists. Bare numbers form no row, so the table stays at its
    // twelve fillers.
    QTest::newRow("flat loop list") << QVariantMap { { "loopCreate", QVariantList { 1, 2, 3 } } }
                                    << head + fours(12) + QList<QVariant> { 0 };
    // The first three keys leave no trace in the list, while loopOnBeat sets the closing value to
    // 1.
    QTest::newRow("identity keys are not sent")
        << QVariantMap { { "serialNumber", 99 }, { "dateCode", 7 }, { "setlist", 3 }, { "loopOnBeat", true } }
        << head + fours(12) + QList<QVariant> { 1 };
}

void tst_KalderWritePlan::configurationValues()
{
    QFETCH(QVariantMap, configuration);
    QFETCH(QList<QVariant>, expected);
    const QList<QVariant> values = KalderWritePlan::configurationValues(configuration);
    // Ties the count worked out above to the constant, so a layout change has to touch both.
    QCOMPARE(values.size(), kConfigurationValueCount);
    QCOMPARE(values, expected);
}

void tst_KalderWritePlan::padQueueKeepsPadPositionsInOrder()
{
    const QVariantMap pad { { "name", "P" } };
    // As map keys these are text, where "12" sorts before "3", so the numeric order has to come
    // from the queue itself. Left out are keys that are no number or negative, the value 17 that
    // is no map, and the positions 0 and 6 although their maps are good.
    const QVariantMap pads { { "5", pad }, { "12", pad }, { "3", pad }, { "x7", pad }, { "4", 17 },
        { "0", pad }, { "6", pad }, { "-7", pad } };
    QList<int> order;
    for (const PadEntry& entry : padWriteQueue(pads))
        order << entry.first;
    QCOMPARE(order, (QList<int> { 3, 5, 12 }));

    QVariantMap all;
    for (int i = 0; i < 216; ++i)
        all.insert(QString::number(i), pad);
    // With 216 candidates 96 remain. The positions pinned below fit four in a row out of each
    // nine: 2 to 5, 11 to 14 and so on up to 209 to 212, which is 24 times 4.
    const QList<PadEntry> full = padWriteQueue(all);
    QCOMPARE(full.size(), 96);
    QCOMPARE(full.first().first, 2);
    QCOMPARE(full.at(4).first, 11);
    QCOMPARE(full.last().first, 212);
    QVERIFY(padWriteQueue({}).isEmpty());
}

void tst_KalderWritePlan::padValues_data()
{
    QTest::addColumn<QVariantMap>("pad");
    // Where the expected slice starts in the pad list: 0 holds the index, 1 the name, 2 the
    // colour, 3 to 7 the trigger, 8 to 27 four notes of five values, and 28 to 32 the events.
    QTest::addColumn<int>("position");
    QTest::addColumn<QList<QVariant>>("expected");
    QTest::newRow("name cut to six") << QVariantMap { { "name", "ABCDEFGH" } } << 1
                                     << QList<QVariant> { "ABCDEF" };
    QTest::newRow("name of six") << QVariantMap { { "name", "ABCDEF" } } << 1 << QList<QVariant> { "ABCDEF" };
    const QString guitar = QString::fromUtf8("\xF0\x9F\x8E\xB8");
    // The guitar takes two UTF-16 units, so the name has seven. A plain cut at six would keep half
    // a pair; the whole character goes instead and five letters remain.
    QTest::newRow("name cut before a surrogate pair") << QVariantMap { { "name", "ABCDE" + guitar } } << 1
                                                      << QList<QVariant> { "ABCDE" };
    QTest::newRow("no name") << QVariantMap {} << 1 << QList<QVariant> { "" };
    // Colours keep their low 8 bits: 300 - 256 = 44, and -1 becomes 255.
    QTest::newRow("colour 300") << QVariantMap { { "ledColor", 300 } } << 2 << QList<QVariant> { 44 };
    QTest::newRow("colour -1") << QVariantMap { { "ledColor", -1 } } << 2 << QList<QVariant> { 255 };
    QTest::newRow("no trigger") << QVariantMap {} << 3 << defaultNote();
    // Defaults apply key by key, so a trigger that has just a note still gets channel 15.
    QTest::newRow("trigger with a note only")
        << QVariantMap { { "midiTrigger", QVariantMap { { "note", 60 } } } } << 3
        << QList<QVariant> { 60, 0, 15, 0, false };
    // 128 lies outside the 7-bit MIDI range and must pass through unchanged, neither masked to 0
    // nor limited to 127.
    QTest::newRow("any-value mark") << QVariantMap { { "midiTrigger", QVariantMap { { "value", 128 } } } }
                                    << 3 << QList<QVariant> { 0, 128, 15, 0, false };
    const QVariantMap n1 { { "note", 1 }, { "value", 2 }, { "channel", 3 }, { "cc", 11 },
        { "active", true } };
    const QList<QVariant> v1 { 1, 2, 3, 11, true };
    // The pad list has four note slots however many notes are given, so missing ones are filled
    // and the events stay at 28.
    QTest::newRow("two notes, two defaults") << QVariantMap { { "midiNote", QVariantList { n1, n1 } } } << 8
                                             << v1 + v1 + defaultNote() + defaultNote();
    // An empty midiNote counts as absent, and midiNotes is read in its place.
    QTest::newRow("midiNotes when midiNote is empty")
        << QVariantMap { { "midiNote", QVariantList {} }, { "midiNotes", QVariantList { n1, n1, n1 } } } << 8
        << v1 + v1 + v1 + defaultNote();
    // The fifth note differs from the others, so it would be noticed in any of the four slots; the
    // size check catches it if it were appended.
    QTest::newRow("five notes: four sent")
        << QVariantMap { { "midiNote", QVariantList { n1, n1, n1, n1, QVariantMap { { "note", 9 } } } } } << 8
        << v1 + v1 + v1 + v1;
    // The events go out in a fixed order, not in the order in which a map would sort its keys.
    QTest::newRow("events") << QVariantMap { { "btnEvent",
        QVariantMap { { "short_press", 4 }, { "double_press", 5 }, { "long_press", 6 }, { "long_release", 7 },
            { "alternative_function", 8 } } } }
                            << 28 << QList<QVariant> { 4, 5, 6, 7, 8 };
}

void tst_KalderWritePlan::padValues()
{
    QFETCH(QVariantMap, pad);
    QFETCH(int, position);
    QFETCH(QList<QVariant>, expected);
    // An index above 255 shows the narrowing: 257 - 256 = 1.
    const QList<QVariant> values = KalderWritePlan::padValues(257, pad);
    QCOMPARE(values.size(), kPadValueCount);
    QCOMPARE(values.first().toInt(), 1); // low 8 bits of the index
    // mid() returns a shorter list when it runs past the end, so a pad list that is too short
    // fails the comparison instead of reading beyond it.
    QCOMPARE(values.mid(position, expected.size()), expected);
}

void tst_KalderWritePlan::setlistWriteRequests_data()
{
    QTest::addColumn<QVariantMap>("data");
    QTest::addColumn<QList<Request>>("expected");
    // One track has a note and the other has none, so the rows below tell kept, defaulted and
    // numbered notes apart.
    const QVariantMap a { { "name", "A" }, { "key", "C" }, { "length", 180 }, { "bpm", 120 }, { "note", 9 } };
    const QVariantMap b { { "name", "B" }, { "key", "Dm" }, { "length", 200 }, { "bpm", 90 } };
    const Request erase { "SETLIST_ERASE_ALL", {} };
    const Request save { "SETLIST_SAVE", {} };
    // Erase and save frame the write even with nothing between them.
    QTest::newRow("empty") << QVariantMap { { "setlists", QVariantList {} }, { "count", 0 } }
                           << QList<Request> { erase, save };
    // The stored tracksNum 7 and count 3 contradict the data on purpose: the info request carries
    // 2, counted from the tracks themselves. A track request holds position, key, length, bpm,
    // name and note, and the missing note of the second track goes out as 0.
    QTest::newRow("type 1 keeps notes")
        << QVariantMap { { "setlists",
                             QVariantList { QVariantMap { { "name", "Set" }, { "type", 1 },
                                 { "tracks", QVariantList { a, b } }, { "tracksNum", 7 } } } },
               { "count", 3 } }
        << QList<Request> { erase, { "SETLIST_TRACK", { 0, "C", 180, 120, "A", 9 } },
               { "SETLIST_TRACK", { 1, "Dm", 200, 90, "B", 0 } }, { "SETLIST_INFO", { 0, 2, 1, "Set" } },
               save };
    // For type 4 the note is the track position plus one, so the stored 9 of the first track is
    // replaced by 1.
    QTest::newRow("MIDI setlist numbers its notes")
        << QVariantMap { { "setlists",
               QVariantList {
                   QVariantMap { { "name", "M" }, { "type", 4 }, { "tracks", QVariantList { a, b } } } } } }
        << QList<Request> { erase, { "SETLIST_TRACK", { 0, "C", 180, 120, "A", 1 } },
               { "SETLIST_TRACK", { 1, "Dm", 200, 90, "B", 2 } }, { "SETLIST_INFO", { 0, 2, 4, "M" } },
               save };
    // The variant holds a typed list of maps here instead of a QVariantList, and both must be read
    // alike.
    QTest::newRow("setlists as a list of maps")
        << QVariantMap { { "setlists",
                             QVariant::fromValue(QList<QVariantMap> {
                                 QVariantMap { { "name", "L" }, { "type", 0 }, { "tracks", QVariantList { b } } } }) },
               { "count", qint64(1) } }
        << QList<Request> { erase, { "SETLIST_TRACK", { 0, "Dm", 200, 90, "B", 0 } },
               { "SETLIST_INFO", { 0, 1, 0, "L" } }, save };
    // A setlist without tracks still sends its info, with missing numbers as 0. Track positions
    // restart at 0 in the next setlist, and its info request, index 1, follows its tracks.
    QTest::newRow("empty tracks and a bare track")
        << QVariantMap { { "setlists",
               QVariantList { QVariantMap { { "name", "E" } },
                   QVariantMap { { "name", "F" }, { "tracks", QVariantList { QVariantMap {} } } } } } }
        << QList<Request> { erase, { "SETLIST_INFO", { 0, 0, 0, "E" } },
               { "SETLIST_TRACK", { 0, "", 0, 0, "", 0 } }, { "SETLIST_INFO", { 1, 1, 0, "F" } }, save };
}

void tst_KalderWritePlan::setlistWriteRequests()
{
    QFETCH(QVariantMap, data);
    QFETCH(QList<Request>, expected);
    const QList<Request> got = KalderWritePlan::setlistWriteRequests(data);
    QCOMPARE(commands(got), commands(expected));
    QCOMPARE(got, expected);
    // The error list is optional, so null is a valid argument.
    QVERIFY(checkSetlistData(data, nullptr));
}

void tst_KalderWritePlan::setlistDataTheUnitCannotHoldIsRefused_data()
{
    QTest::addColumn<QVariantMap>("data");
    QTest::addColumn<QString>("error");
    // One more than the eight setlists that are accepted; the next row is likewise one over the
    // limit of 120 tracks.
    QVariantList nine;
    for (int i = 0; i < 9; ++i)
        nine.append(QVariantMap { { "name", "S" } });
    QTest::newRow("nine setlists") << QVariantMap { { "setlists", nine } } << "9 setlists";
    QTest::newRow("121 tracks") << QVariantMap {
        { "setlists", QVariantList { QVariantMap { { "tracks", QVariantList(121, QVariantMap {}) } } } }
    } << "121 tracks";
    QTest::newRow("not a list") << QVariantMap { { "setlists", "all of them" } } << "not a list";
    // The outer list is well formed, but its element is no map, so the check has to look inside.
    QTest::newRow("element not a setlist")
        << QVariantMap { { "setlists", QVariantList { 5 } } } << "not a setlist";
}

void tst_KalderWritePlan::setlistDataTheUnitCannotHoldIsRefused()
{
    QFETCH(QVariantMap, data);
    QFETCH(QString, error);
    QStringList errors;
    QVERIFY(!checkSetlistData(data, &errors));
    // Looks for a fragment in the joined messages, so the wording around it and further errors may
    // change freely.
    QVERIFY2(errors.join('\n').contains(error), qPrintable(errors.join('\n')));
}

// Runs on a QCoreApplication and needs no display. The moc output is included below because the
// class with Q_OBJECT is declared in this source file.
QTEST_GUILESS_MAIN(tst_KalderWritePlan)
#include "tst_KalderWritePlan.moc"
