/*
 * Checks LogicMidiParser against two kinds of expected result: what midicsv reports for the same
 * file, and values worked out by hand. A test usually describes a song as CSV text, which csvmidi
 * turns into a MIDI file in a shared temporary directory; the parser then reads it by path or as
 * bytes, and the markers it returns are compared. For malformed input the tests patch bytes of
 * such a file or spell the bytes out. The byte helpers at the top find and rewrite chunk lengths
 * for those patches. Where one parser reads several files in turn, each parse must replace the
 * markers of the one before.
 */
#include "bridge/logic_cubase/LogicMidiParser.h"
#include "support/logging/LogCapture.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

namespace {

struct Expected
{
    QString name;
    quint64 tick = 0;
};

// What midicsv reports, in raw units: ticks and header bytes, with no conversion to time.
struct Reference
{
    // Kept in output order, track by track and not sorted by tick, since the parser's markers are
    // compared with these by index.
    QList<Expected> markers;
    QList<QPair<quint64, quint32>> tempos; // tick, microseconds per quarter
    int division = 0;
    // -1 means the file has no SMPTE offset event. Otherwise this is the raw byte: hours in the
    // low five bits, the frame-rate code in bits 5 and 6.
    int offsetHourByte = -1;
    int offsetMinutes = 0, offsetSeconds = 0, offsetFrames = 0;
};

// midicsv writes control bytes (also those inside UTF-8 sequences) as octal escapes.
QString unescape(const QString& latin1)
{
    // midicsv's output was decoded as Latin-1, so this conversion gives back exactly the bytes it
    // wrote.
    const QByteArray in = latin1.toLatin1();
    QByteArray out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        // Takes a backslash and three octal digits as one byte: \303 becomes 0xC3. Skipping three
        // characters, plus the loop's own step, consumes all four.
        if (in[i] == '\\' && i + 3 < in.size() + 0 && QByteArray("01234567").contains(in[i + 1])) {
            out.append(char(in.mid(i + 1, 3).toInt(nullptr, 8)));
            i += 3;
        } else if (in[i] == '\\' && i + 1 < in.size()) {
            // A backslash before anything else stands for the next character itself, so a doubled
            // backslash yields one.
            out.append(in[++i]);
        } else {
            out.append(in[i]);
        }
    }
    // Decoding waits until all bytes are collected, because one character may be spread over
    // several escapes: \303\251 is the single letter é.
    return QString::fromUtf8(out);
}

// Reads a file back with midicsv, the independent reference for what it holds.
Reference readWithMidicsv(const QString& path)
{
    // Nothing is reported from here if midicsv fails; the reference then simply stays empty, which
    // the caller has to check for.
    QProcess p;
    p.start(QStringLiteral("midicsv"), { path });
    p.waitForFinished(30000);
    Reference ref;
    const QString out = QString::fromLatin1(p.readAllStandardOutput());
    // The name is taken by pattern and not from the split fields, because a name may itself
    // contain a comma and a space. The greedy group runs to the last quote on the line.
    static const QRegularExpression marker(QStringLiteral("^\\d+, (\\d+), Marker_t, \"(.*)\"$"));
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        const QStringList f = line.split(QStringLiteral(", "));
        // Also drops the empty string that the split leaves after the final newline.
        if (f.size() < 3)
            continue;
        // Fields 3 to 5 of the header record are format, track count and division.
        if (f[2] == QLatin1String("Header"))
            ref.division = f[5].toInt();
        else if (f[2] == QLatin1String("Tempo"))
            ref.tempos.append({ f[1].toULongLong(), f[3].toUInt() });
        else if (f[2] == QLatin1String("SMPTE_offset")) {
            ref.offsetHourByte = f[3].toInt();
            ref.offsetMinutes = f[4].toInt();
            ref.offsetSeconds = f[5].toInt();
            ref.offsetFrames = f[6].toInt();
        } else if (f[2] == QLatin1String("Marker_t")) {
            const QRegularExpressionMatch m = marker.match(line);
            ref.markers.append({ unescape(m.captured(2)), m.captured(1).toULongLong() });
        }
    }
    // Tempos were gathered track by track, but referenceSeconds needs them in ascending tick
    // order. The stable sort keeps file order at equal ticks, so the later of two tempos on one
    // tick takes effect.
    std::stable_sort(
        ref.tempos.begin(), ref.tempos.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return ref;
}

// Sums the stretches of constant tempo up to the tick. With division 480, tempo 500000 at tick 0
// and 1000000 at 1920, tick 2880 gives 1920 ticks in 2.0 s plus 960 ticks in 2.0 s, so 4.0 s.
// Needs sorted tempos and a division in ticks per quarter, not an SMPTE one.
double referenceSeconds(const Reference& ref, quint64 tick)
{
    double seconds = 0;
    quint64 last = 0;
    // MIDI's default of 120 BPM, which holds until the first tempo event.
    double tempo = 500000;
    for (const auto& t : ref.tempos) {
        if (t.first > tick)
            break;
        seconds += double(t.first - last) * tempo / 1e6 / ref.division;
        last = t.first;
        tempo = t.second;
    }
    return seconds + double(tick - last) * tempo / 1e6 / ref.division;
}

// The caller must make sure four bytes exist at this offset. The casts through quint8 matter where
// char is signed: a byte of 0x80 or more would otherwise be sign-extended and spill ones into the
// higher bytes.
quint32 be32(const QByteArray& b, qsizetype at)
{
    return (quint32(quint8(b[at])) << 24) | (quint32(quint8(b[at + 1])) << 16)
        | (quint32(quint8(b[at + 2])) << 8) | quint32(quint8(b[at + 3]));
}

// Overwrites four bytes in place, most significant first, so the array keeps its size and later
// offsets stay valid.
void setBe32(QByteArray& b, qsizetype at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (24 - 8 * i)) & 0xFF);
}

// Offset of the n-th "MTrk" chunk header.
qsizetype trackOffset(const QByteArray& file, int n)
{
    // The first track follows 8 bytes of chunk header and 6 of header data. This holds only for
    // files with a header length of 6 and no foreign chunk between the tracks, so take offsets
    // before splicing such things in.
    qsizetype at = 14;
    // Each step passes the chunk's id and length (8 bytes) and its data. The result points at the
    // id, so the length is at +4 and the events start at +8.
    for (int i = 0; i < n; ++i)
        at += 8 + be32(file, at + 4);
    return at;
}

} // namespace

class tst_LogicMidiParser : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Numbers the files, so that no test overwrites or reads back another's.
    int m_files = 0;

    // Returns the path of the MIDI file, or an empty string when the CSV cannot be opened. If
    // csvmidi exits with an error, its message is logged and the path is still returned, so
    // callers must check what they then read.
    QString writeCsv(const QString& csv)
    {
        const QString base = m_dir.filePath(QStringLiteral("f%1").arg(++m_files));
        QFile f(base + QStringLiteral(".csv"));
        if (!f.open(QIODevice::WriteOnly))
            return {};
        f.write(csv.toUtf8());
        // Closing flushes the text to disk before the other process opens the file.
        f.close();
        QProcess p;
        p.start(QStringLiteral("csvmidi"), { base + QStringLiteral(".csv"), base + QStringLiteral(".mid") });
        p.waitForFinished(30000);
        if (p.exitCode() != 0)
            qWarning() << "csvmidi failed:" << p.readAllStandardError();
        return base + QStringLiteral(".mid");
    }

    // For tests that patch bytes or call parseData directly. An unreadable file gives an empty
    // array.
    QByteArray smf(const QString& csv)
    {
        QFile f(writeCsv(csv));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // The common base for patched files: the tempo sits in the first track, both markers in the
    // second. Intro at tick 960 is 1.0 s and Verse at 1920 is 2.0 s. The splicing tests rely on
    // this layout and on the names.
    static QString introFile()
    {
        return QStringLiteral("0, 0, Header, 1, 2, 480\n"
                              "1, 0, Start_track\n1, 0, Tempo, 500000\n1, 0, End_track\n"
                              "2, 0, Start_track\n2, 960, Marker_t, \"Intro\"\n2, 1920, Marker_t, \"Verse\"\n"
                              "2, 2000, End_track\n0, 0, End_of_file\n");
    }

private slots:
    // A skip here makes Qt Test skip the whole class, since nearly all the tests build their input
    // with csvmidi.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        if (QStandardPaths::findExecutable(QStringLiteral("csvmidi")).isEmpty())
            QSKIP("csvmidi is not installed (scripts/setup installs it)");
    }

    void readsWhatMidicsvReads_data()
    {
        QTest::addColumn<QString>("csv");
        const QString end = QStringLiteral("0, 0, End_of_file\n");
        // To reach the markers at ticks 48 and 96 the parser has to step over notes, a SysEx block
        // and a program change, which carries one data byte where a note has two.
        QTest::newRow("format 0, running status, SysEx")
            << (QStringLiteral("0, 0, Header, 0, 1, 96\n1, 0, Start_track\n"
                               "1, 0, Note_on_c, 0, 60, 100\n1, 10, Note_on_c, 0, 62, 100\n"
                               "1, 20, System_exclusive, 5, 1, 2, 3, 4, 247\n"
                               "1, 48, Marker_t, \"A\"\n1, 50, Program_c, 0, 5\n1, 96, Marker_t, \"B\"\n"
                               "1, 100, End_track\n")
                   + end);
        // The first track's tempos must time markers in the other tracks. Bridge, at tick 4000 in
        // track 3, is expected after Chorus at 4800 in track 2: markers come in track order, not
        // time order.
        QTest::newRow("format 1, tempos in the conductor track")
            << (QStringLiteral(
                    "0, 0, Header, 1, 3, 480\n1, 0, Start_track\n1, 0, Tempo, 500000\n"
                    "1, 1920, Tempo, 1000000\n1, 3840, Tempo, 250000\n1, 3840, End_track\n"
                    "2, 0, Start_track\n2, 960, Marker_t, \"Intro\"\n2, 2880, Marker_t, \"Verse\"\n"
                    "2, 4800, Marker_t, \"Chorus\"\n2, 4800, End_track\n"
                    "3, 0, Start_track\n3, 100, Note_on_c, 1, 40, 90\n3, 4000, Marker_t, \"Bridge\"\n"
                    "3, 4100, End_track\n")
                   + end);
        // Hour byte 33 is 0x21: 25 fps and hour 1, so the offset is 01:02:03:04. The first marker
        // lies 0.6 s or 15 frames later, at 01:02:03:19. The marker with the empty name still
        // counts and takes a number.
        QTest::newRow("UTF-8 and empty names, SMPTE offset")
            << (QStringLiteral(
                    "0, 0, Header, 1, 2, 480\n1, 0, Start_track\n"
                    "1, 0, SMPTE_offset, 33, 2, 3, 4, 0\n1, 0, Tempo, 600000\n1, 0, End_track\n"
                    "2, 0, Start_track\n2, 480, Marker_t, \"Café ♪ Übergang\"\n"
                    "2, 720, Marker_t, \"\"\n2, 100000, Marker_t, \"Late\"\n2, 100000, End_track\n")
                   + end);
    }

    void readsWhatMidicsvReads()
    {
        QFETCH(QString, csv);
        const QString path = writeCsv(csv);
        const Reference ref = readWithMidicsv(path);
        // Stops here if midicsv gave no usable output, so a broken reference is not mistaken for a
        // parser error.
        QVERIFY(!ref.markers.isEmpty());

        LogicMidiParser parser;
        QVERIFY2(parser.parseFile(path), qPrintable(parser.getLastError()));
        const QList<Marker> markers = parser.getMarkers();
        QCOMPARE(markers.size(), ref.markers.size());

        // Without an offset the timecode runs at 30 fps. The arithmetic below counts frames
        // without skipping labels, so drop-frame offsets (rate code 2) belong in markerTimecodes,
        // not in this test's rows.
        const int fps
            = ref.offsetHourByte < 0 ? 30 : QList<int> { 24, 25, 30, 30 }[(ref.offsetHourByte >> 5) & 3];
        // The offset is turned into a frame count so that it can be added to the marker's frames
        // and split again with the carries right.
        const qint64 offsetFrames = ref.offsetHourByte < 0
            ? 0
            : ((qint64(ref.offsetHourByte & 0x1F) * 3600 + ref.offsetMinutes * 60 + ref.offsetSeconds) * fps
                + ref.offsetFrames);
        for (int i = 0; i < markers.size(); ++i) {
            const Marker& m = markers[i];
            QCOMPARE(m.name, ref.markers[i].name);
            QCOMPARE(m.number, i + 1);
            const double seconds = referenceSeconds(ref, ref.markers[i].tick);
            // Truncated, not rounded, and compared exactly, so the parser has to cut the fraction
            // the same way.
            QCOMPARE(m.startSamples, qint64(seconds * 48000));
            // Only whole frames count here; the remainder would be the subframes, which this test
            // does not compare.
            const qint64 frames = offsetFrames + qint64(std::floor(seconds * fps));
            QCOMPARE(m.smpteFrames, int(frames % fps));
            QCOMPARE(m.smpteSeconds, int((frames / fps) % 60));
            QCOMPARE(m.smpteMinutes, int((frames / fps / 60) % 60));
            QCOMPARE(m.smpteHours, int((frames / fps / 3600) % 24));
        }
        if (ref.offsetHourByte >= 0) {
            QCOMPARE(parser.getSMPTEOffset().hours, ref.offsetHourByte & 0x1F);
            QCOMPARE(parser.getSMPTEOffset().fps, fps);
        }
    }

    // The expected values stand on their own, without referenceSeconds, so a mistake in that
    // helper cannot hide one in the parser.
    void workedCases()
    {
        LogicMidiParser parser;
        QVERIFY(parser.parseData(smf(introFile())));
        QList<Marker> m = parser.getMarkers();
        QCOMPARE(m.size(), 2);
        QCOMPARE(m[0].name, QStringLiteral("Intro"));
        // 960 ticks at 480 a quarter are two quarters of 0.5 s, so 1 s or 48000 samples.
        QCOMPARE(m[0].startSamples, qint64(48000));
        QCOMPARE(QList<int>({ m[0].smpteHours, m[0].smpteMinutes, m[0].smpteSeconds, m[0].smpteFrames,
                     m[0].smpteSubframes }),
            QList<int>({ 0, 0, 1, 0, 0 }));

        // Tick 720 at the default tempo: 0.75 s, frame 22 and half a frame at 30 fps.
        QVERIFY(parser.parseData(
            smf(QStringLiteral("0, 0, Header, 0, 1, 480\n1, 0, Start_track\n"
                               "1, 720, Marker_t, \"M\"\n1, 800, End_track\n0, 0, End_of_file\n"))));
        m = parser.getMarkers();
        QCOMPARE(m[0].startSamples, qint64(36000));
        QCOMPARE(m[0].smpteFrames, 22);
        // Subframes are hundredths of a frame.
        QCOMPARE(m[0].smpteSubframes, 50);

        // 60 BPM from the start; a later change does not move an earlier marker.
        QVERIFY(parser.parseData(smf(QStringLiteral("0, 0, Header, 0, 1, 480\n1, 0, Start_track\n"
                                                    "1, 0, Tempo, 1000000\n1, 960, Marker_t, \"M\"\n"
                                                    "1, 1000, Tempo, 250000\n1, 1440, Marker_t, \"N\"\n"
                                                    "1, 1500, End_track\n0, 0, End_of_file\n"))));
        m = parser.getMarkers();
        // Two quarters of 1 s each. Applying the later tempo of 250000 to the whole song would
        // give 24000 instead.
        QCOMPARE(m[0].startSamples, qint64(96000));
        // 1000 ticks at 60 BPM, then 440 at 240 BPM.
        QCOMPARE(m[1].startSamples, qint64((1000.0 / 480 + 440.0 / 480 * 0.25) * 48000));
    }

    // The rate code is in bits 5 and 6, the hour in the low five: 0x61 is code 3 and hour 1, 0x21
    // code 1, 0x01 code 0. Code 2, drop frame, is tested in markerTimecodes.
    void smpteOffset_data()
    {
        QTest::addColumn<int>("hourByte");
        QTest::addColumn<int>("fps");
        QTest::newRow("0x61") << 0x61 << 30;
        QTest::newRow("0x21") << 0x21 << 25;
        QTest::newRow("0x01") << 0x01 << 24;
    }

    void smpteOffset()
    {
        QFETCH(int, hourByte);
        QFETCH(int, fps);
        LogicMidiParser parser;
        QVERIFY(parser.parseData(
            smf(QStringLiteral("0, 0, Header, 0, 1, 480\n1, 0, Start_track\n"
                               "1, 0, SMPTE_offset, %1, 0, 0, 0, 0\n"
                               "1, 960, Marker_t, \"M\"\n1, 1000, End_track\n0, 0, End_of_file\n")
                    .arg(hourByte))));
        const LogicMidiParser::SMPTEOffset offset = parser.getSMPTEOffset();
        QCOMPARE(offset.hours, 1);
        QCOMPARE(offset.fps, fps);
        // The offset moves the timecode, never the sample position.
        const Marker m = parser.getMarkers().value(0);
        QCOMPARE(m.startSamples, qint64(48000));
        // The marker lies exactly one second in, so the frame field is 0 and the expected timecode
        // is the same at each of the three rates.
        QCOMPARE(QList<int>({ m.smpteHours, m.smpteMinutes, m.smpteSeconds, m.smpteFrames }),
            QList<int>({ 1, 0, 1, 0 }));
    }

    // Marker timecodes worked out by hand. Drop frame runs 30000/1001 frames a
    // second: 120 s are 3596.40 frames, 1800 in minute 60 and 1798 in minute 61,
    // so frame 3596 is label 1798 of minute 61: 01:01:59;28. In a format 2 file
    // each pattern has its own tempo map: 960 ticks at 60 BPM are 2.0 s.
    void markerTimecodes_data()
    {
        QTest::addColumn<QString>("csv");
        QTest::addColumn<QList<qint64>>("samples");
        // Hours, minutes, seconds, frames and subframes, one list per marker.
        QTest::addColumn<QList<QList<int>>>("hmsfs");
        const QString end = QStringLiteral("0, 0, End_of_file\n");
        // A takes 0.5 s for its first quarter and 0.25 s for its second: 0.75 s, or 22.5 frames at
        // 30 fps. Merging both tracks' tempos as readWithMidicsv does would put B at 1.25 s.
        QTest::newRow("format 2, a tempo map per pattern")
            << (QStringLiteral("0, 0, Header, 2, 2, 480\n"
                               "1, 0, Start_track\n1, 0, Tempo, 500000\n1, 480, Tempo, 250000\n"
                               "1, 960, Marker_t, \"A\"\n1, 1000, End_track\n"
                               "2, 0, Start_track\n2, 0, Tempo, 1000000\n2, 960, Marker_t, \"B\"\n"
                               "2, 1000, End_track\n")
                   + end)
            << QList<qint64> { 36000, 96000 } << QList<QList<int>> { { 0, 0, 0, 22, 50 }, { 0, 0, 2, 0, 0 } };
        // Hour byte 65 is 0x41: rate code 2 and hour 1. 115200 ticks are 240 quarters of 0.5 s,
        // hence 120 s.
        QTest::newRow("drop-frame offset, rate code 2")
            << (QStringLiteral("0, 0, Header, 0, 1, 480\n1, 0, Start_track\n"
                               "1, 0, SMPTE_offset, 65, 0, 0, 0, 0\n"
                               "1, 115200, Marker_t, \"M\"\n1, 115300, End_track\n")
                   + end)
            << QList<qint64> { 120 * 48000 } << QList<QList<int>> { { 1, 1, 59, 28, 40 } };
        // 0xE364: 29.97 drop frame, 100 ticks a frame; frame 1800 is 00:01:00;02.
        QTest::newRow("-29 division") << (QStringLiteral("0, 0, Header, 0, 1, 58212\n1, 0, Start_track\n"
                                                         "1, 180000, Marker_t, \"M\"\n1, 180100, End_track\n")
            + end) << QList<qint64> { 2882880 }
                                      << QList<QList<int>> { { 0, 1, 0, 2, 0 } };
    }
    void markerTimecodes()
    {
        QFETCH(QString, csv);
        QFETCH(QList<qint64>, samples);
        QFETCH(QList<QList<int>>, hmsfs);
        LogicMidiParser parser;
        QVERIFY2(parser.parseFile(writeCsv(csv)), qPrintable(parser.getLastError()));
        const QList<Marker> m = parser.getMarkers();
        QCOMPARE(m.size(), samples.size());
        for (int i = 0; i < m.size(); ++i) {
            // One sample of slack, since a time built on 30000/1001 may fall just below a whole
            // sample before it is truncated. The timecode must match exactly.
            QVERIFY2(
                qAbs(m[i].startSamples - samples[i]) <= 1, qPrintable(QString::number(m[i].startSamples)));
            // The outer parentheses are needed: the preprocessor would take the commas inside the
            // braces as separators between macro arguments.
            QCOMPARE((QList<int> { m[i].smpteHours, m[i].smpteMinutes, m[i].smpteSeconds, m[i].smpteFrames,
                         m[i].smpteSubframes }),
                hmsfs[i]);
        }
    }

    // A name is UTF-8 when its bytes are, else Latin-1; a byte-order mark before it
    // is not part of it. csvmidi writes the octal escapes as the bytes they name.
    void markerNames_data()
    {
        QTest::addColumn<QString>("escaped");
        QTest::addColumn<QString>("name");
        // The doubled backslashes pass the octal escapes on to csvmidi instead of letting the C++
        // compiler resolve them.
        QTest::newRow("UTF-8") << "Caf\\303\\251 d\\303\\251j\\303\\240" << QStringLiteral("Café déjà");
        QTest::newRow("Latin-1") << "Caf\\351 d\\351j\\340" << QStringLiteral("Café déjà");
        QTest::newRow("byte-order mark") << "\\357\\273\\277Intro" << QStringLiteral("Intro");
        // 0xFC (\374) cannot occur in UTF-8, so the name is Latin-1 even though a UTF-8 mark
        // precedes it; the mark is still removed.
        QTest::newRow("mark before Latin-1") << "\\357\\273\\277Fl\\374gel" << QStringLiteral("Flügel");
        // 0xC3 opens a two-byte sequence that never ends, so the whole name is read as Latin-1,
        // where that byte is Ã.
        QTest::newRow("cut UTF-8 sequence") << "Ende \\303" << QStringLiteral("Ende Ã");
    }
    void markerNames()
    {
        QFETCH(QString, escaped);
        QFETCH(QString, name);
        LogicMidiParser parser;
        QVERIFY(parser.parseFile(writeCsv(QStringLiteral("0, 0, Header, 0, 1, 480\n1, 0, Start_track\n"
                                                         "1, 480, Marker_t, \"%1\"\n1, 500, End_track\n"
                                                         "0, 0, End_of_file\n")
                                              .arg(escaped))));
        QCOMPARE(parser.getMarkers().value(0).name, name);
    }

    // Hour byte 119 is 0x77: 30 fps and hour 23. One second after 23:59:59:29 the hour must return
    // to 0, not reach 24.
    void offsetWrapsAtMidnight()
    {
        LogicMidiParser parser;
        QVERIFY(parser.parseData(
            smf(QStringLiteral("0, 0, Header, 0, 1, 480\n1, 0, Start_track\n"
                               "1, 0, SMPTE_offset, 119, 59, 59, 29, 0\n"
                               "1, 960, Marker_t, \"M\"\n1, 1000, End_track\n0, 0, End_of_file\n"))));
        const Marker m = parser.getMarkers().value(0);
        QCOMPARE(QList<int>({ m.smpteHours, m.smpteMinutes, m.smpteSeconds, m.smpteFrames }),
            QList<int>({ 0, 0, 0, 29 }));
    }

    // Each case edits its own copy of the base file, so the changes do not add up.
    void splicedFiles()
    {
        const QByteArray base = smf(introFile());
        LogicMidiParser parser;

        // An unknown chunk before the tracks takes no track slot.
        QByteArray unknown = base;
        // The size is given because the literal holds zero bytes, at which a plain C string would
        // end: 4 bytes of id, 4 of length and 3 of data. If the chunk used up one of the two
        // declared tracks, the track with the markers would go unread.
        unknown.insert(14, QByteArray("XFIH\x00\x00\x00\x03\x01\x02\x03", 11));
        QVERIFY(parser.parseData(unknown));
        QCOMPARE(parser.getMarkers().size(), 2);

        // Padding after End of Track inside the chunk: the next track starts where the length says.
        QByteArray padded = base;
        const qsizetype first = trackOffset(padded, 0);
        const quint32 len = be32(padded, first + 4);
        padded.insert(first + 8 + len, QByteArray(5, '\0'));
        // The length grows with the padding, so the five bytes belong to the first track. A parser
        // that went on right after End of Track would look for the next chunk inside them.
        setBe32(padded, first + 4, len + 5);
        QVERIFY(parser.parseData(padded));
        QCOMPARE(parser.getMarkers().size(), 2);

        // A header length of 8: the two extra bytes are skipped.
        QByteArray longHeader = base;
        setBe32(longHeader, 4, 8);
        longHeader.insert(14, QByteArray("\x00\x00", 2));
        QVERIFY(parser.parseData(longHeader));
        QCOMPARE(parser.getMarkers().size(), 2);

        // Division 0, also as an SMPTE division without ticks, is refused.
        for (const QByteArray& division : { QByteArray("\x00\x00", 2), QByteArray("\x80\x00", 2) }) {
            QByteArray zero = base;
            zero.replace(12, 2, division);
            QVERIFY(!parser.parseData(zero));
            QVERIFY(parser.getLastError().contains(QStringLiteral("division")));
        }

        // Cut inside the second marker's payload: the track ends, the first marker stays.
        const qsizetype verse = base.indexOf("Verse");
        // Keeps only "Ve" of a name declared as five bytes long. The parse still succeeds.
        QVERIFY(parser.parseData(base.left(verse + 2)));
        QCOMPARE(parser.getMarkers().size(), 1);

        // Huge lengths: a track length past the data and a meta length of 0x0FFFFFFF.
        QByteArray hugeTrack = base;
        // The track then simply ends with the data, so both markers are found.
        setBe32(hugeTrack, trackOffset(hugeTrack, 1) + 4, 0xFFFFFFFFu);
        QVERIFY(parser.parseData(hugeTrack));
        QCOMPARE(parser.getMarkers().size(), 2);
        QByteArray hugeMeta = base;
        const qsizetype intro = hugeMeta.indexOf("Intro");
        // The byte before the name is its length, 5; four bytes of variable-length number replace
        // it. The payload now runs past the data, which ends the track, so Verse is lost along
        // with Intro.
        hugeMeta.replace(intro - 1, 1, QByteArray("\xFF\xFF\xFF\x7F", 4));
        QVERIFY(parser.parseData(hugeMeta));
        QCOMPARE(parser.getMarkers().size(), 0);

        // A delta time of five bytes is refused and ends the track.
        QByteArray longDelta = base;
        const qsizetype second = trackOffset(longDelta, 1);
        // The track data opens with Intro's delta time, 960, stored in two bytes (0x87 0x40). Five
        // bytes replace them, so the chunk length grows by 3.
        longDelta.replace(second + 8, 2, QByteArray("\x81\x81\x81\x81\x01", 5));
        setBe32(longDelta, second + 4, be32(longDelta, second + 4) + 3);
        QVERIFY(parser.parseData(longDelta));
        QCOMPARE(parser.getMarkers().size(), 0);
    }

    // An SMPTE-based division (bit 15 set: minus the frame rate in the high byte,
    // ticks per frame in the low one) times the markers by frames; tempo does not
    // move them. csvmidi takes the division as the unsigned header word.
    void smpteDivisionTimesByFrames_data()
    {
        QTest::addColumn<int>("division");
        QTest::addColumn<int>("tick");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<int>("fps");
        // 0xE7 is -25 as a signed byte and 0x28 is 40, so 1000 ticks are 25 frames, or 1 s.
        QTest::newRow("25 fps x 40, 0xE728") << 0xE728 << 1000 << 1.0 << 25;
        QTest::newRow("24 fps x 4, 0xE804") << 0xE804 << 96 << 1.0 << 24;
        QTest::newRow("30 fps x 80, 0xE250") << 0xE250 << 4800 << 2.0 << 30;
        // 30 frames of 1001/30000 s last 1.001 s. The header reports this rate as 29.
        QTest::newRow("29.97 fps x 100, 0xE364") << 0xE364 << 3000 << 1.001 << 29;
    }
    void smpteDivisionTimesByFrames()
    {
        QFETCH(int, division);
        QFETCH(int, tick);
        QFETCH(double, seconds);
        QFETCH(int, fps);
        LogicMidiParser parser;
        // The tempo of 1000000 is there to be ignored. The first arg() fills %1, the second both
        // places of %2.
        QVERIFY(parser.parseFile(writeCsv(QStringLiteral("0, 0, Header, 1, 2, %1\n"
                                                         "1, 0, Start_track\n1, 0, Tempo, 1000000\n1, 0, End_track\n"
                                                         "2, 0, Start_track\n2, %2, Marker_t, \"M\"\n"
                                                         "2, %2, End_track\n0, 0, End_of_file\n")
                                              .arg(division)
                                              .arg(tick))));
        QCOMPARE(parser.getHeader().smpteFormat, fps);
        QCOMPARE(parser.getHeader().ticksPerFrame, division & 0xFF);
        const QList<Marker> m = parser.getMarkers();
        QCOMPARE(m.size(), 1);
        QVERIFY2(qAbs(m[0].startSamples - qint64(seconds * 48000)) <= 1, qPrintable(QString::number(m[0].startSamples)));
        QCOMPARE(m[0].smpteSeconds, int(seconds));
    }

    // The high byte of an SMPTE division names no frame rate, or a frame has no tick.
    void badSmpteDivisionIsRefused_data()
    {
        QTest::addColumn<int>("division");
        // 0xE6 is -26, which is no SMPTE rate. 0xE700 is a valid 25 fps with 0 ticks a frame, and
        // the 0x80 of the last row is -128, whose negation does not fit a signed byte.
        QTest::newRow("26 fps") << 0xE628;
        QTest::newRow("no ticks per frame") << 0xE700;
        QTest::newRow("-128 fps") << 0x8028;
    }
    void badSmpteDivisionIsRefused()
    {
        QFETCH(int, division);
        QByteArray file = smf(introFile());
        // Bytes 12 and 13 hold the division, high byte first.
        file[12] = char(division >> 8);
        file[13] = char(division & 0xFF);
        // Set up before the parse so that the warning can be captured.
        LogCapture log;
        LogicMidiParser parser;
        QVERIFY(!parser.parseData(file));
        QVERIFY(parser.getLastError().startsWith(QStringLiteral("Invalid MIDI division")));
        QVERIFY(log.contains(QtWarningMsg, QStringLiteral("Invalid MIDI division")));
    }

    void tempoOfZeroIsIgnored()
    {
        QByteArray file
            = smf(QStringLiteral("0, 0, Header, 0, 1, 480\n1, 0, Start_track\n1, 0, Tempo, 1000000\n"
                                 "1, 960, Marker_t, \"M\"\n1, 1000, End_track\n0, 0, End_of_file\n"));
        // Finds the tempo event by its type and length bytes; the three bytes after them are the
        // tempo itself.
        const qsizetype tempo = file.indexOf(QByteArray("\xFF\x51\x03", 3));
        file.replace(tempo + 3, 3, QByteArray(3, '\0'));
        LogCapture log;
        LogicMidiParser parser;
        QVERIFY(parser.parseData(file));
        // With the tempo dropped, the default of 0.5 s a quarter applies: 960 ticks are 1 s. The
        // unpatched file would give 96000.
        QCOMPARE(parser.getMarkers().value(0).startSamples, qint64(48000));
        QVERIFY(log.contains(QtWarningMsg, QStringLiteral("tempo of 0")));
    }

    void refusals_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("error");
        QTest::newRow("RIFF") << QByteArray("RIFF\x00\x00\x00\x06", 8)
                              << QStringLiteral("Invalid MIDI header: expected 'MThd', got 'RIFF'");
        // With fewer than four bytes there is no id to quote, so the message shows an empty one.
        QTest::newRow("short") << QByteArray("MTh")
                               << QStringLiteral("Invalid MIDI header: expected 'MThd', got ''");
        // The message names offset 8, where the header data begins, and not 10, where the bytes
        // run out.
        QTest::newRow("cut header") << QByteArray("MThd\x00\x00\x00\x06\x00\x01", 10)
                                    << QStringLiteral("Unexpected end of data at offset 8");
        // The declared length decides: it is below the six bytes a header needs, although six
        // bytes do follow.
        QTest::newRow("header length 2") << QByteArray("MThd\x00\x00\x00\x02\x00\x01\x00\x01\x01\xe0", 14)
                                         << QStringLiteral("Invalid MIDI header length: 2");
        QTest::newRow("empty") << QByteArray() << QStringLiteral("Data is empty");
    }

    void refusals()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, error);
        LogicMidiParser parser;
        QVERIFY(!parser.parseData(data));
        QCOMPARE(parser.getLastError(), error);
    }

    void missingFile()
    {
        LogicMidiParser parser;
        const QString path = m_dir.filePath(QStringLiteral("absent.mid"));
        QVERIFY(!parser.parseFile(path));
        // The message names the file without its directory.
        QCOMPARE(parser.getLastError(), QStringLiteral("Cannot open absent.mid: No such file or directory"));
    }

    // A file is read whole only up to its bound: one just past it is refused by
    // its size (sparse, never read); a song-sized file of notes and markers is read.
    void sizeBound_data()
    {
        QTest::addColumn<qint64>("noteBytes");
        QTest::addColumn<bool>("read");
        QTest::newRow("song-sized") << qint64(6) * 1024 * 1024 << true;
        QTest::newRow("one past the bound") << LogicMidiParser::kMaxFileBytes + 1 << false;
    }
    void sizeBound()
    {
        QFETCH(qint64, noteBytes);
        QFETCH(bool, read);
        // The size in the name keeps the two rows' files apart.
        const QString path = m_dir.filePath(QStringLiteral("large%1.mid").arg(noteBytes));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        if (read) {
            // One track: a marker, then notes at delta 0 (running status), then a marker.
            QByteArray track("\x00\xff\x06\x05Intro\x00\x90\x3c\x64", 13);
            // Delta, key and velocity without a status byte: the note relies on the 0x90 before it
            // still being in force.
            const QByteArray note("\x00\x3c\x64", 3);
            track.reserve(qsizetype(noteBytes) + 32);
            while (track.size() < noteBytes)
                track += note;
            // 0x83 0x60 is a delta of 3 * 128 + 96 = 480 ticks. Finding Verse shows that the
            // parser read through all the notes.
            track += QByteArray("\x83\x60\xff\x06\x05Verse\x00\xff\x2f\x00", 14);
            QByteArray file("MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xe0MTrk", 18);
            QByteArray length(4, 0);
            setBe32(length, 0, quint32(track.size()));
            QCOMPARE(f.write(file + length + track), qint64(22 + track.size()));
        } else {
            // Sets the size without writing data. The file has no MIDI header, so the expected
            // size error also shows that the size is checked before the content.
            QVERIFY(f.resize(noteBytes));
        }
        f.close();
        LogicMidiParser parser;
        QCOMPARE(parser.parseFile(path), read);
        if (read) {
            QCOMPARE(parser.getMarkers().size(), 2);
        } else {
            QVERIFY2(
                parser.getLastError().contains(QStringLiteral("is too large (16777217 bytes; at most 16 MiB)")),
                qPrintable(parser.getLastError()));
        }
    }

    // A file that declares no tracks is valid: the parse succeeds with an empty list.
    void trackCountZeroHasNoMarkers()
    {
        LogicMidiParser parser;
        QVERIFY(parser.parseData(QByteArray("MThd\x00\x00\x00\x06\x00\x00\x00\x00\x01\xe0", 14)));
        QVERIFY(parser.getMarkers().isEmpty());
    }

    void formatTimecode()
    {
        LogicMidiParser parser;
        // Hundredths are cut off, not rounded, which would give 1:15.26.
        QCOMPARE(parser.formatTimecode(75.256), QStringLiteral("1:15.25"));
        // Minutes run on past 59, as there is no hour field: 3725 s is 62 * 60 + 5.
        QCOMPARE(parser.formatTimecode(3725.0), QStringLiteral("62:05.00"));
    }
};

// Runs on QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_LogicMidiParser)
#include "tst_LogicMidiParser.moc"
