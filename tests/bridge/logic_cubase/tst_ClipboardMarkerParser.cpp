/*
 * Checks how copied marker tables become markers, from single cells up to the clipboard itself.
 * The first tests call the parser's column, timecode and line functions directly; the next ones
 * parse a whole table and then pick its name and position columns. The clipboard tests enable a
 * parser, copy text and compare the status, counts and signals that follow. They share the one
 * system clipboard, which is cleared before each test and each data row. The last test checks that
 * copied text stays out of the log.
 */
#include "bridge/logic_cubase/ClipboardMarkerParser.h"
#include "support/logging/LogCapture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Above U+FFFF, so it takes two QChars: a cell holding one lock is a string of length 2.
const QString kLock = QString::fromUcs4(U"\U0001F512");

QString table(const QList<QStringList>& rows)
{
    QStringList lines;
    for (const QStringList& row : rows)
        lines.append(row.join(QLatin1Char('\t')));
    return lines.join(QLatin1Char('\n'));
}

// The heading comes on top of the given number of rows. The modulo keeps the minutes below 60: row
// 5 is at 01:05:00:00.
QString markerTable(int rows)
{
    QList<QStringList> cells { { "Name", "Position" } };
    for (int i = 1; i <= rows; ++i)
        cells.append({ QStringLiteral("Song %1").arg(i),
            QStringLiteral("01:%1:00:00").arg(i % 60, 2, 10, QLatin1Char('0')) });
    return table(cells);
}

} // namespace

class tst_ClipboardMarkerParser : public QObject
{
    Q_OBJECT

    void copy(const QString& text)
    {
        QGuiApplication::clipboard()->setText(text);
        // Lets a queued change notification reach the parser before the caller looks at its state.
        QCoreApplication::processEvents();
    }

private slots:
    // A parser reads the clipboard as soon as it is enabled, so text left by an earlier test would
    // be taken as input.
    void init() { QGuiApplication::clipboard()->clear(); }

    void classifiesColumns_data()
    {
        QTest::addColumn<QStringList>("cells");
        QTest::addColumn<QString>("kind");
        // Two of the three cells are timecodes, which is more than half, so the heading does not
        // change the kind.
        QTest::newRow("timecodes with heading")
            << QStringList { "Position", "01:00:00:00", "01:00:10:00" } << "smpte";
        // One of two cells is not a majority, so the column stays text.
        QTest::newRow("exactly half") << QStringList { "Position", "01:00:00:00" } << "text";
        QTest::newRow("bar beat") << QStringList { "1 1 1 1", "5 1 1 1" } << "beatbar";
        // Bar positions are judged more strictly than timecodes: here two of three cells match and
        // the column is still text.
        QTest::newRow("bar beat with heading") << QStringList { "Bar", "1 1 1 1", "5 1 1 1" } << "text";
        QTest::newRow("locks") << QStringList { kLock, kLock } << "lock";
        // A cell of spaces counts as empty, and empty cells say nothing about the kind.
        QTest::newRow("empty cells") << QStringList { "", "  " } << "unknown";
        QTest::newRow("no cells") << QStringList {} << "unknown";
        QTest::newRow("timecode inside text") << QStringList { "at 1:02:03:04 ok", "00:00:05:00" } << "smpte";
    }

    void classifiesColumns()
    {
        QFETCH(QStringList, cells);
        QFETCH(QString, kind);
        ClipboardMarkerParser parser;
        QCOMPARE(parser.classifyColumn(cells), kind);
    }

    void readsTimecodes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QList<int>>("fields");
        QTest::addColumn<qint64>("samples");
        // Without a semicolon the rate is 25 frames a second and a subframe is a hundredth of a
        // frame: 1 s + 12.5 / 25 s = 1.5 s, which is 72000 samples.
        QTest::newRow("subframes 50")
            << "00:00:01:12.50" << true << QList<int> { 0, 0, 1, 12, 50 } << qint64(72000);
        QTest::newRow("one frame") << "00:00:00:01" << true << QList<int> { 0, 0, 0, 1, 0 } << qint64(1920);
        // A subframe is 1920 / 100 = 19.2 samples, cut to 19.
        QTest::newRow("one subframe")
            << "00:00:00:00.01" << true << QList<int> { 0, 0, 0, 0, 1 } << qint64(19);
        QTest::newRow("one digit hour")
            << " 1:02:03:04 " << true << QList<int> { 1, 2, 3, 4, 0 } << qint64(3723.16 * 48000);
        // The digits after the point are a count, not a decimal fraction: ".5" is 5 subframes, not
        // 50. They last 5 / 2500 s, since a second has 25 * 100 subframes.
        QTest::newRow("fraction not scaled") << "01:02:03:04.5" << true << QList<int> { 1, 2, 3, 4, 5 }
                                             << qint64((3723.16 + 5 / 2500.0) * 48000);
        // Only the first two digits count, so ".123" gives 12 subframes.
        QTest::newRow("three fraction digits") << "01:02:03:04.123" << true << QList<int> { 1, 2, 3, 4, 12 }
                                               << qint64((3723.16 + 12 / 2500.0) * 48000);
        // A refused timecode still leaves the numbers it read in the fields, and these are
        // compared. The sample column is not used for such rows.
        QTest::newRow("hour 24") << "24:00:00:00" << false << QList<int> { 24, 0, 0, 0, 0 } << qint64(0);
        QTest::newRow("minute 60") << "01:60:00:00" << false << QList<int> { 1, 60, 0, 0, 0 } << qint64(0);
        // Drop-frame labels at 30000/1001 frames a second: 01:00:00;00 is frame 107892,
        // 107892 * 1601.6 = 172799827.2 samples, so its first sample is 172799828.
        QTest::newRow("drop frame") << "01:00:00;00" << true << QList<int> { 1, 0, 0, 0, 0 }
                                    << qint64(172799828);
        // Frame 1800, exactly 2882880 samples, and half of 1601.6 more.
        QTest::newRow("drop frame, subframes 50")
            << "00:01:00;02.50" << true << QList<int> { 0, 1, 0, 2, 50 } << qint64(2882880 + 800);
    }

    void readsTimecodes()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(QList<int>, fields);
        QFETCH(qint64, samples);
        ClipboardMarkerParser parser;
        ClipboardMarkerParser::SMPTETime time;
        QCOMPARE(parser.parseSMPTE(text, time), valid);
        if (!fields.isEmpty())
            QCOMPARE(
                QList<int>({ time.hours, time.minutes, time.seconds, time.frames, time.subframes }), fields);
        if (valid)
            QCOMPARE(ClipboardMarkerParser::timecodeToSamples(time), samples);
    }

    void lineMarkers_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("name"); // empty: no marker
        QTest::addColumn<QList<int>>("timecode");
        // The lock and the timecode cell are taken out; every other cell, bar positions included,
        // is joined into the name with single spaces.
        QTest::newRow("columns joined") << (kLock + "\t1 1 1 1\t01:00:02:00.00\tChorus\t4 0 0 0")
                                        << "1 1 1 1 Chorus 4 0 0 0" << QList<int> { 1, 0, 2, 0 };
        // The earlier time wins, not the first column: 00:59:00:00 is taken although 01:00:00:00
        // stands before it.
        QTest::newRow("earliest timecode") << "Intro\t01:00:00:00\t00:59:00:00"
                                           << "Intro" << QList<int> { 0, 59, 0, 0 };
        // A timecode of zero counts as no position, so the line gives no marker.
        QTest::newRow("only zero") << "Start\t00:00:00:00"
                                   << "" << QList<int> {};
        QTest::newRow("no name") << "01:00:00:00\t"
                                 << "" << QList<int> {};
        QTest::newRow("only locks") << (kLock + kLock) << "" << QList<int> {};
    }

    void lineMarkers()
    {
        QFETCH(QString, line);
        QFETCH(QString, name);
        QFETCH(QList<int>, timecode);
        ClipboardMarkerParser parser;
        Marker marker;
        // An empty expected name stands for a refused line, so one column gives both the return
        // value and the name.
        QCOMPARE(parser.parseMarkerLine(line, marker), !name.isEmpty());
        if (name.isEmpty())
            return;
        QCOMPARE(marker.name, name);
        QCOMPARE(
            QList<int>({ marker.smpteHours, marker.smpteMinutes, marker.smpteSeconds, marker.smpteFrames }),
            timecode);
    }

    void mappedImport()
    {
        ClipboardMarkerParser parser;
        // Only Intro and Verse have both a name and a usable position. The rows without a name, at
        // zero and with the word "later" are dropped one by one without failing the import.
        QVERIFY(parser.parseClipboardText(
            table({ { "Name", "Position" }, { "Intro", "01:00:00:00" }, { "Verse", "01:00:30:00" },
                { "", "01:01:00:00" }, { "Zero", "00:00:00:00" }, { "Bad", "later" } })));
        QCOMPARE(parser.suggestedNameColumn(), 0);
        QCOMPARE(parser.suggestedPositionColumn(), 1);
        const QList<Marker> markers = parser.getParsedMarkersWithMapping(0, 1);
        QCOMPARE(markers.size(), 2);
        QCOMPARE(markers[0].name, QStringLiteral("Intro"));
        QCOMPARE(markers[0].number, 1);
        QCOMPARE(markers[0].startSamples, qint64(3600) * 48000);
        // Numbers count the markers that were kept, from 1, and not the table rows.
        QCOMPARE(markers[1].number, 2);
        QCOMPARE(markers[1].startSamples, qint64(3630) * 48000);

        // One column cannot serve as both name and position, and a negative index selects no
        // column. Each of these gives an empty list.
        for (const auto& mapping : QList<QPair<int, int>> { { 1, 1 }, { -1, 1 }, { 0, -2 } })
            QVERIFY(parser.getParsedMarkersWithMapping(mapping.first, mapping.second).isEmpty());
    }

    void wideRows()
    {
        ClipboardMarkerParser parser;
        // The second row has six cells, the heading three. The columns on offer stop at four, and
        // every displayed row is brought to that width.
        QVERIFY(parser.parseClipboardText(
            table({ { "a", "b", "c" }, { "x", "1", "2", "3", "01:00:00:01", "Far" } })));
        QCOMPARE(parser.columnCount(), 4);
        QCOMPARE(parser.columnTypes().size(), 4);
        for (const QVariant& row : parser.clipboardAllRows())
            QCOMPARE(row.toStringList().size(), 4);
        // The mapping still reaches the cells behind the displayed four: index 5 is "Far" and
        // index 4 its timecode. The heading row has neither cell and gives no marker.
        const QList<Marker> markers = parser.getParsedMarkersWithMapping(5, 4);
        QCOMPARE(markers.size(), 1);
        QCOMPARE(markers[0].name, QStringLiteral("Far"));
    }

    // What the user reads for a table: its rows without the heading line, and when
    // no row gives a marker, why.
    void statusTellsWhatTheRowsGive_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("count");
        QTest::newRow("drop-frame positions")
            << table({ { "Name", "Position" }, { "Intro", "01:00:00;00" }, { "Verse", "01:00:30;00" } })
            << "2 markers ready" << 2;
        // The count is 2 although no marker comes out: it counts the table rows, and the status
        // gives the reason.
        QTest::newRow("only zero positions")
            << table({ { "Name", "Position" }, { "Start", "00:00:00:00" }, { "Top", "00:00:00:00" } })
            << "2 rows detected - no row has a name and a position after 00:00:00:00" << 2;
        QTest::newRow("no names") << table({ { "", "01:00:00:00" }, { "", "01:00:01:00" } })
                                  << "2 rows detected - no column of marker names" << 2;
        // The carriage returns must not end up in the cells, and the line break at the end adds no
        // row: four lines less the heading are 3.
        QTest::newRow("CRLF, heading counted out")
            << QStringLiteral("Pos\tName\r\n01:00:00:00\tA\r\n01:00:10:00\tB\r\n01:00:20:00\tC\r\n")
            << "3 markers ready" << 3;
    }
    void statusTellsWhatTheRowsGive()
    {
        QFETCH(QString, text);
        QFETCH(QString, status);
        QFETCH(int, count);
        ClipboardMarkerParser parser;
        parser.setEnabled(true);
        copy(text);
        QVERIFY(parser.clipboardValid());
        QCOMPARE(parser.statusMessage(), status);
        QCOMPARE(parser.markerCount(), count);
    }

    void dropFrameRowsImport()
    {
        ClipboardMarkerParser parser;
        QVERIFY(parser.parseClipboardText(
            table({ { "Name", "Position" }, { "Verse", "00:01:00;02" }, { "Intro", "00:00:59;29" } })));
        QCOMPARE(parser.suggestedPositionColumn(), 1);
        // The rows keep the order of the table: Verse stays first although Intro is one frame
        // earlier.
        const QList<Marker> markers = parser.getParsedMarkersWithMapping(0, 1);
        QCOMPARE(markers.size(), 2);
        // Frames 1800 and 1799: 2882880 samples, and 1601.6 fewer rounded up.
        QCOMPARE(markers[0].startSamples, qint64(2882880));
        QCOMPARE(markers[1].startSamples, qint64(2881279));
        // The marker keeps the label as it was written, 00:01:00;02, and not a timecode worked out
        // again from the samples.
        QCOMPARE((QList<int> { markers[0].smpteMinutes, markers[0].smpteSeconds, markers[0].smpteFrames }),
            (QList<int> { 1, 0, 2 }));
        // No reason is given when the mapping yields markers.
        QCOMPARE(parser.noMarkerReason(0, 1), QString());
    }

    void watchesTheClipboard()
    {
        ClipboardMarkerParser parser;
        QSignalSpy valid(&parser, &ClipboardMarkerParser::clipboardValidChanged);
        QSignalSpy count(&parser, &ClipboardMarkerParser::markerCountChanged);
        QSignalSpy columns(&parser, &ClipboardMarkerParser::columnCountChanged);
        QSignalSpy ready(&parser, &ClipboardMarkerParser::markersReady);

        copy(markerTable(20));
        QVERIFY(!parser.clipboardValid()); // disabled: nothing happens
        // Enabling reads what is already on the clipboard; the table was copied while the parser
        // was off.
        parser.setEnabled(true);
        QVERIFY(parser.clipboardValid());
        QCOMPARE(parser.markerCount(), 20); // the heading line is no row
        QCOMPARE(parser.statusMessage(), QStringLiteral("20 markers ready"));
        QCOMPARE(ready.size(), 1);

        // The three counts are added up, so a single extra signal from any of the spies shows.
        const int signalsSoFar = int(valid.size() + count.size() + columns.size());
        copy(markerTable(20)); // same text: no work, no signal
        parser.checkClipboard();
        QCOMPARE(int(valid.size() + count.size() + columns.size()), signalsSoFar);

        // The count follows the table now on the clipboard.
        copy(markerTable(5));
        QCOMPARE(parser.markerCount(), 5);
        copy(markerTable(1));
        QCOMPARE(parser.statusMessage(), QStringLiteral("1 marker ready"));

        // Text that is no table makes the clipboard invalid and sets the count to 0.
        copy(QStringLiteral("just a line of text"));
        QVERIFY(!parser.clipboardValid());
        QCOMPARE(parser.markerCount(), 0);
        QCOMPARE(parser.statusMessage(), QStringLiteral("No valid markers"));
        QCOMPARE(parser.columnCount(), 2); // the last table's layout stays

        copy(table({ { "Bar", "Len" }, { "1 1 1 1", "4 0 0 0" } }));
        // Both lines are counted here: with no timecode column the first line is not taken off as
        // a heading, unlike in the tables above.
        QCOMPARE(parser.statusMessage(),
            QStringLiteral("2 rows detected - no column of time code positions (HH:MM:SS:FF)"));

        // Off and on again with the clipboard unchanged changes nothing.
        const QString status = parser.statusMessage();
        // Created after the status has settled, so it records only what switching off and on
        // emits.
        QSignalSpy statusSpy(&parser, &ClipboardMarkerParser::statusMessageChanged);
        parser.setEnabled(false);
        parser.setEnabled(true);
        QCOMPARE(parser.statusMessage(), status);
        QCOMPARE(statusSpy.size(), 0);

        copy(QString());
        QCOMPARE(parser.statusMessage(), QStringLiteral("Clipboard empty"));
    }

    void clipboardTextNeverReachesTheLog()
    {
        // Debug messages are switched on so that they are searched as well. The rules apply to the
        // whole process, which is why they are cleared at the end.
        QLoggingCategory::setFilterRules(QStringLiteral("ClipboardMarkerParser.debug=true"));
        LogCapture log;
        {
            ClipboardMarkerParser parser;
            parser.setEnabled(true);
            copy(table({ { "Name", "Position" }, { "UNIQUE-CELL-7f3a", "01:00:00:00" },
                { "Other", "nonsense-9c1d" } }));
            QVERIFY(parser.clipboardValid());
            QCOMPARE(parser.getParsedMarkersWithMapping(0, 1).size(), 1);
            Marker m;
            // The zero timecode makes this line a refused one, which covers what is logged on that
            // path.
            parser.parseMarkerLine(QStringLiteral("UNIQUE-CELL-7f3a\t00:00:00:00"), m);
        }
        // With nothing captured the loop below would pass without checking anything.
        QVERIFY(!log.entries().isEmpty());
        for (const LogCapture::Entry& e : log.entries()) {
            QVERIFY2(!e.message.contains(QStringLiteral("UNIQUE-CELL-7f3a")), qPrintable(e.message));
            QVERIFY2(!e.message.contains(QStringLiteral("nonsense-9c1d")), qPrintable(e.message));
        }
        QLoggingCategory::setFilterRules(QString());
    }
};

QTEST_MAIN(tst_ClipboardMarkerParser)
#include "tst_ClipboardMarkerParser.moc"
