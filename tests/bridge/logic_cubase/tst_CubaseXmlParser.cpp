/*
 * Checks the reading of Cubase track archives: marker positions through the tempo map, frame and
 * sample rates, and the refusal of broken, foreign or oversized input. Small helpers build XML
 * fragments that document() wraps into an archive, and a fresh parser usually reads each one.
 * Several tests first ask xmllint whether the text is well-formed, so a mistake in a fixture is
 * not taken for one in the parser. The fixture files share one temporary folder.
 */
#include "bridge/logic_cubase/CubaseXmlParser.h"
#include "support/logging/LogCapture.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The events are written in the order given, not sorted by position, so a caller can build a track
// that is out of order.
QString tempoTrack(const QList<QPair<double, double>>& events) // bpm, ppq
{
    QString xml
        = QStringLiteral("<obj class=\"MTempoTrackEvent\" ID=\"1\"><list name=\"TempoEvent\" type=\"obj\">");
    for (const auto& e : events)
        xml += QStringLiteral("<obj class=\"MTempoEvent\"><float name=\"BPM\" value=\"%1\"/>"
                              "<float name=\"PPQ\" value=\"%2\"/></obj>")
                   .arg(e.first)
                   .arg(e.second);
    return xml + QStringLiteral("</list></obj>");
}

// A null start or name leaves the element out, while an empty name is written as an empty value;
// the two are different cases for the parser. A negative id leaves the ID out.
QString markerEvent(const QString& name, const QString& start, int id = -1)
{
    QString xml = QStringLiteral("<obj class=\"MMarkerEvent\">");
    if (!start.isNull())
        xml += QStringLiteral("<float name=\"Start\" value=\"%1\"/>").arg(start);
    if (id >= 0)
        xml += QStringLiteral("<int name=\"ID\" value=\"%1\"/>").arg(id);
    if (!name.isNull())
        xml += QStringLiteral("<string name=\"Name\" value=\"%1\" wide=\"true\"/>").arg(name);
    return xml + QStringLiteral("</obj>");
}

QString markerTrack(const QString& events)
{
    return QStringLiteral(
        "<obj class=\"MListNode\"><member name=\"Node\"><list name=\"Events\" type=\"obj\">%1</list>"
        "</member></obj>")
        .arg(events);
}

// A null argument omits that element, so a test can set one of the two and see the parser's
// default for the other.
QString setup(const QString& frameType, const QString& sampleRate)
{
    QString xml = QStringLiteral("<obj class=\"PArrangeSetup\" ID=\"9\"><member name=\"Setup\">");
    if (!frameType.isNull())
        xml += QStringLiteral("<int name=\"FrameType\" value=\"%1\"/>").arg(frameType);
    if (!sampleRate.isNull())
        xml += QStringLiteral("<float name=\"SampleRate\" value=\"%1\"/>").arg(sampleRate);
    return xml + QStringLiteral("</member></obj>");
}

QByteArray document(const QString& body)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<tracklist2>\n%1\n</tracklist2>\n")
        .arg(body)
        .toUtf8();
}

} // namespace

class tst_CubaseXmlParser : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_files = 0;

    // Every fixture is also checked by xmllint, the independent reader.
    bool xmllintAccepts(const QByteArray& xml)
    {
        // The counter gives every document its own file name, doc1.xml, doc2.xml and so on, within
        // the shared folder.
        const QString path = m_dir.filePath(QStringLiteral("doc%1.xml").arg(++m_files));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write(xml);
        f.close();
        QProcess p;
        // With --noout only the exit code tells the result, and --nonet keeps xmllint from loading
        // anything over the network.
        p.start(QStringLiteral("xmllint"), { QStringLiteral("--noout"), QStringLiteral("--nonet"), path });
        p.waitForFinished(30000);
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // A skip in initTestCase skips all tests of the class, including those that do not call
        // xmllint.
        if (QStandardPaths::findExecutable(QStringLiteral("xmllint")).isEmpty())
            QSKIP("xmllint is not installed (scripts/setup installs it)");
    }

    void markersThroughTheTempoMap_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QList<qint64>>("samples");
        QTest::addColumn<QList<int>>("timecode"); // h, m, s, f of the first marker

        // A beat has 480 ticks. Ticks 0 to 1920 are 4 beats at 120 BPM, or 2 s; the 480 ticks up
        // to 2400 are one beat at 60 BPM, or 1 s. Together 3 s * 48000 = 144000 samples.
        QTest::newRow("tempo map") << document(
            tempoTrack({ { 120, 0 }, { 60, 1920 } }) + markerTrack(markerEvent("Verse", "2400", 1)))
                                   << QList<qint64> { 144000 } << QList<int> { 0, 0, 3, 0 };
        // The same map with its events reversed and placed after the marker: positions can only be
        // converted once the whole document is read and the tempo events are sorted.
        QTest::newRow("tempo track after the events")
            << document(
                   markerTrack(markerEvent("Verse", "2400", 1)) + tempoTrack({ { 60, 1920 }, { 120, 0 } }))
            << QList<qint64> { 144000 } << QList<int> { 0, 0, 3, 0 };
        // At the default 120 BPM, 976 ticks are 976 / 960 s, or 48800 samples. The 800 samples
        // past the full second are half a frame at 30 a second, cut to frame 0.
        QTest::newRow("no tempo track") << document(markerTrack(markerEvent("A", "976", 1)))
                                        << QList<qint64> { 48800 } << QList<int> { 0, 0, 1, 0 };
        // A negative start is moved to 0 and the marker is kept.
        QTest::newRow("at or below zero") << document(markerTrack(markerEvent("A", "-5", 1)))
                                          << QList<qint64> { 0 } << QList<int> { 0, 0, 0, 0 };
        // Before the first tempo event the tempo is 120 BPM.
        QTest::newRow("lead-in at 120 BPM")
            << document(tempoTrack({ { 60, 960 } }) + markerTrack(markerEvent("A", "480", 1)))
            << QList<qint64> { 24000 } << QList<int> { 0, 0, 0, 15 };
        // The lead-in takes 960 ticks at 120 BPM, or 1 s, and the next 480 ticks at 60 BPM take
        // another second: 96000 samples.
        QTest::newRow("after a late first tempo")
            << document(tempoTrack({ { 60, 960 } }) + markerTrack(markerEvent("A", "1440", 1)))
            << QList<qint64> { 96000 } << QList<int> { 0, 0, 2, 0 };
        // The expected timecode belongs to A, which comes second in the document but starts first.
        QTest::newRow("sorted by start")
            << document(markerTrack(markerEvent("B", "1920", 2) + markerEvent("A", "960", 1)))
            << QList<qint64> { 48000, 96000 } << QList<int> { 0, 0, 1, 0 };
        // The rate is cut to 44100 before it is used, so one second gives exactly 44100 samples.
        QTest::newRow("sample rate 44100")
            << document(setup("1", "44100.7") + markerTrack(markerEvent("A", "960", 1)))
            << QList<qint64> { 44100 } << QList<int> { 0, 0, 1, 0 };
        // The tracklist2 element need not be the root of the document.
        QTest::newRow("nested tracklist2") << QStringLiteral("<archive><tracklist2>%1</tracklist2></archive>")
                                                  .arg(markerTrack(markerEvent("A", "960", 1)))
                                                  .toUtf8()
                                           << QList<qint64> { 48000 } << QList<int> { 0, 0, 1, 0 };
    }

    void markersThroughTheTempoMap()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QList<qint64>, samples);
        QFETCH(QList<int>, timecode);
        QVERIFY(xmllintAccepts(xml));
        CubaseXmlParser parser;
        // On failure the parser's own message is shown in the test output.
        QVERIFY2(parser.parse(xml), qPrintable(parser.getLastError()));
        const QList<Marker> markers = parser.getMarkers();
        QList<qint64> starts;
        for (const Marker& m : markers)
            starts.append(m.startSamples);
        QCOMPARE(starts, samples);
        const Marker& first = markers.first();
        QCOMPARE(QList<int>({ first.smpteHours, first.smpteMinutes, first.smpteSeconds, first.smpteFrames }),
            timecode);
        // Part of a frame is dropped and not kept as subframes; the 976-tick row, half a frame
        // past a second, depends on this.
        QCOMPARE(first.smpteSubframes, 0);
    }

    void numbersAndSkippedMarkers()
    {
        // A has an ID and B has none. The third marker has an empty name and the fourth no start,
        // so both are left out.
        const QByteArray xml = document(markerTrack(markerEvent("A", "100", 5) + markerEvent("B", "200")
            + markerEvent("", "300", 7) + markerEvent("C", QString(), 8)));
        QVERIFY(xmllintAccepts(xml));
        CubaseXmlParser parser;
        QVERIFY(parser.parse(xml));
        const QList<Marker> markers = parser.getMarkers();
        QCOMPARE(markers.size(), 2);
        QCOMPARE(markers[0].number, 5);
        QCOMPARE(markers[1].number, 2); // one collected so far, plus one
    }

    void frameTypes_data()
    {
        QTest::addColumn<QString>("frameType");
        QTest::addColumn<int>("fps");
        QTest::addColumn<bool>("warns");
        // Types 0, 1, 2 and 5 are known, and 5 gives 30 like 2. Any other value tried here also
        // falls back to 30, but with a warning, and does not fail the parse.
        QTest::newRow("0") << "0" << 24 << false;
        QTest::newRow("1") << "1" << 25 << false;
        QTest::newRow("2") << "2" << 30 << false;
        QTest::newRow("5") << "5" << 30 << false;
        QTest::newRow("7") << "7" << 30 << true;
        QTest::newRow("-1") << "-1" << 30 << true;
        QTest::newRow("not a number") << "abc" << 30 << true;
    }

    void frameTypes()
    {
        QFETCH(QString, frameType);
        QFETCH(int, fps);
        QFETCH(bool, warns);
        // Must exist before the parse, since the warning is logged during it.
        LogCapture log;
        CubaseXmlParser parser;
        QVERIFY(parser.parse(document(setup(frameType, QString()))));
        QCOMPARE(parser.getFrameRate(), fps);
        QCOMPARE(log.contains(QtWarningMsg, QStringLiteral("Unknown FrameType:")), warns);
    }

    void sampleRates_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("rate");
        // The fraction is cut off, not rounded: 44100.9 gives 44100.
        QTest::newRow("fraction") << "44100.9" << 44100;
        // Rates that are zero, negative, unreadable or too large for an int are replaced by 48000
        // instead of failing the parse.
        QTest::newRow("zero") << "0" << 48000;
        QTest::newRow("negative") << "-96000" << 48000;
        QTest::newRow("not a number") << "fast" << 48000;
        QTest::newRow("huge") << "1e300" << 48000;
    }

    void sampleRates()
    {
        QFETCH(QString, value);
        QFETCH(int, rate);
        CubaseXmlParser parser;
        QVERIFY(parser.parse(document(setup(QString(), value))));
        QCOMPARE(parser.getSampleRate(), rate);
    }

    void failures_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("error");
        QTest::newRow("broken") << QByteArray("<tracklist2>\n<obj class=\"MMarkerEvent\">\n</tracklist2>")
                                << QStringLiteral("XML parse error at line 3:");
        QTest::newRow("ends early") << QByteArray("<tracklist2>\n<list name=\"Events\">")
                                    << QStringLiteral("XML parse error at line 2:");
        // This text is well-formed, so the failure has to come from the search for the tracklist2
        // element.
        QTest::newRow("other root") << QByteArray("<project><obj class=\"MMarkerEvent\"/></project>")
                                    << QStringLiteral(
                                           "Not a valid Cubase tracklist2 document (root element not found)");
    }

    void failures()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QString, error);
        // xmllint must refuse exactly the rows that expect a parse error; the row with another
        // root has to pass it.
        QCOMPARE(xmllintAccepts(xml), !error.startsWith(QStringLiteral("XML parse error")));
        CubaseXmlParser parser;
        QVERIFY(!parser.parse(xml));
        // Only the beginning is compared, as the XML reader's own wording follows the line number.
        QVERIFY2(parser.getLastError().startsWith(error), qPrintable(parser.getLastError()));
        QVERIFY(parser.getMarkers().isEmpty());
    }

    void emptyInputs()
    {
        CubaseXmlParser parser;
        QVERIFY(!parser.parseData(QByteArray()));
        QCOMPARE(parser.getLastError(), QStringLiteral("Input data is empty"));
        const QString missing = m_dir.filePath(QStringLiteral("missing.xml"));
        QVERIFY(!parser.parseFile(missing));
        // The message gives the file name without its folder.
        QCOMPARE(parser.getLastError(), QStringLiteral("Cannot open missing.xml: No such file or directory"));
    }

    // Read whole only up to its bound: one byte past it is refused by its size
    // (sparse, never read); a large project's archive is read.
    void sizeBound_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("read");
        QTest::newRow("large project") << qint64(12) * 1024 * 1024 << true;
        // The bound is 32 MiB, or 33554432 bytes, so this size is the 33554433 named in the
        // expected message.
        QTest::newRow("one past the bound") << CubaseXmlParser::kMaxFileBytes + 1 << false;
    }
    void sizeBound()
    {
        QFETCH(qint64, size);
        QFETCH(bool, read);
        const QString path = m_dir.filePath(QStringLiteral("large%1.xml").arg(size));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        if (read) {
            // Tracks full of audio events around the marker track, as a real archive holds.
            const QByteArray event("<obj class=\"MAudioEvent\"><float name=\"Start\" value=\"1920\"/></obj>");
            QByteArray events;
            // The filler reaches at least half the size and is written twice, before and after the
            // markers, so the file ends up larger than the size asked for.
            while (events.size() < size / 2)
                events += event;
            const QByteArray filler = "<list name=\"Events\" type=\"obj\">" + events + "</list>";
            const QByteArray markers
                = markerTrack(markerEvent("Intro", "0") + markerEvent("Verse", "1920")).toUtf8();
            QVERIFY(f.write(document(QString::fromUtf8(filler + markers + filler))) > size);
        } else {
            QVERIFY(f.resize(size));
        }
        f.close();
        CubaseXmlParser parser;
        QCOMPARE(parser.parseFile(path), read);
        if (read) {
            // Exactly the two markers come out: the audio events have a Start too but must not be
            // taken for markers.
            QCOMPARE(parser.getMarkers().size(), 2);
        } else {
            QVERIFY2(
                parser.getLastError().contains(QStringLiteral("is too large (33554433 bytes; at most 32 MiB)")),
                qPrintable(parser.getLastError()));
            QVERIFY(parser.getMarkers().isEmpty());
        }
    }

    void entities()
    {
        // Internal entities expand (also nested); an external one is never fetched.
        const QString secret = m_dir.filePath(QStringLiteral("secret.txt"));
        QFile f(secret);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("TOPSECRET");
        f.close();
        // The name refers to outer, which itself refers to inner, so "Verse One" needs two levels
        // of expansion.
        const QByteArray internal
            = QStringLiteral("<?xml version=\"1.0\"?>\n<!DOCTYPE tracklist2 [\n<!ENTITY inner \"Verse\">\n"
                             "<!ENTITY outer \"&inner; One\">\n]>\n<tracklist2>%1</tracklist2>\n")
                  .arg(markerTrack(markerEvent("&outer;", "960", 1)))
                  .toUtf8();
        QVERIFY(xmllintAccepts(internal));
        CubaseXmlParser parser;
        QVERIFY2(parser.parse(internal), qPrintable(parser.getLastError()));
        QCOMPARE(parser.getMarkers().value(0).name, QStringLiteral("Verse One"));

        const QByteArray external = QStringLiteral(
            "<?xml version=\"1.0\"?>\n<!DOCTYPE tracklist2 [\n<!ENTITY ext SYSTEM \"file://%1\">\n]>\n"
            "<tracklist2><list name=\"Events\"><obj class=\"MMarkerEvent\">"
            "<float name=\"Start\" value=\"960\"/><string name=\"Name\" value=\"x\"/>&ext;</obj>"
            "</list></tracklist2>\n")
                                        .arg(secret)
                                        .toUtf8();
        // The return value is left open: the parser may refuse the document or skip the entity, as
        // long as the file's text is in no marker name.
        parser.parse(external);
        for (const Marker& m : parser.getMarkers())
            QVERIFY(!m.name.contains(QStringLiteral("TOPSECRET")));

        // A billion laughs stops at the expansion limit instead of growing without bound.
        QString laughs
            = QStringLiteral("<?xml version=\"1.0\"?>\n<!DOCTYPE tracklist2 [\n<!ENTITY l0 \"ha\">\n");
        // Each level holds ten references to the one below, so l10 would expand to 10^10 copies of
        // "ha".
        for (int i = 1; i <= 10; ++i)
            laughs += QStringLiteral("<!ENTITY l%1 \"&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;\">\n")
                          .arg(i)
                          .arg(i - 1);
        laughs += QStringLiteral("]>\n<tracklist2>%1</tracklist2>\n")
                      .arg(markerTrack(markerEvent("&l10;", "960", 1)));
        QVERIFY(!parser.parse(laughs.toUtf8()));
        QVERIFY(parser.getLastError().startsWith(QStringLiteral("XML parse error")));
    }

    void signatureAndTempoEvents()
    {
        // The event with BPM 0 is dropped, which leaves the one at 90. Of the two time signatures
        // the later in the document, 6/8, is the one reported.
        const QByteArray xml = document(tempoTrack({ { 0, 100 }, { 90, 0 } })
            + QStringLiteral("<obj class=\"MSignatureTrackEvent\"><list name=\"SignatureEvent\" type=\"obj\">"
                             "<obj class=\"MTimeSignatureEvent\"><int name=\"Numerator\" value=\"3\"/>"
                             "<int name=\"Denominator\" value=\"4\"/></obj>"
                             "<obj class=\"MTimeSignatureEvent\"><int name=\"Numerator\" value=\"6\"/>"
                             "<int name=\"Denominator\" value=\"8\"/></obj></list></obj>"));
        CubaseXmlParser parser;
        QVERIFY(parser.parse(xml));
        QCOMPARE(parser.getTempoEvents().size(), 1); // a BPM of 0 is no tempo
        QCOMPARE(parser.getTimeSignature().numerator, 6);
        QCOMPARE(parser.getTimeSignature().denominator, 8);
    }
};

// Nothing here needs a window or the clipboard, so a QCoreApplication is enough and the test runs
// without a display.
QTEST_GUILESS_MAIN(tst_CubaseXmlParser)
#include "tst_CubaseXmlParser.moc"
