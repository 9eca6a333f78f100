// Pro Tools' memory-location replies read into markers, action markers and the
// discarded list, including replies that are malformed or huge.
#include "bridge/protools/MemoryLocationList.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using Type = KalderDAWBridge::ActionMarkerType;

// Qt Test runs each private slot as a test, and a slot whose name ends in _data fills the table
// for its namesake. parse is a static call on a text, so no test needs a peer, an event loop or an
// application object.
class tst_MemoryLocationList : public QObject
{
    Q_OBJECT

    static QString reply(const QJsonArray& locations)
    {
        // toJson gives UTF-8 bytes, hence fromUtf8 to get back the text that parse takes.
        return QString::fromUtf8(
            QJsonDocument(QJsonObject { { QStringLiteral("memory_locations"), locations } }).toJson());
    }

private slots:
    // One row per odd member. Where kept is false the last three columns are fillers, since the
    // test reads them only for a marker that was kept.
    void malformedMembers_data()
    {
        QTest::addColumn<QString>("element");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<int>("number");
        QTest::addColumn<qint64>("start");
        QTest::addColumn<QString>("name");
        // The start is wrapped in qint64 because Qt Test wants the streamed type to match the
        // column's; a bare 96000 would be an int.
        QTest::newRow("well formed")
            << R"({"name":"A","number":4,"start_time":"96000","reference":"MLR_Absolute"})" << true << 4
            << qint64(96000) << "A";
        QTest::newRow("negative start") << R"({"name":"A","number":1,"start_time":"-5","reference":"MLR_Absolute"})"
                                        << true << 1 << qint64(-5) << "A";
        // A start that can't be read costs the marker its position, not its place in the list: it
        // is kept at 0.
        QTest::newRow("start not decimal")
            << R"({"name":"A","number":1,"start_time":"00:00:01:00","reference":"MLR_Absolute"})" << true << 1
            << qint64(0) << "A";
        QTest::newRow("start a number, not text")
            << R"({"name":"A","number":1,"start_time":96000,"reference":"MLR_Absolute"})" << true << 1 << qint64(0)
            << "A";
        // Twenty nines exceed the largest qint64, 9223372036854775807. The expected start is 0,
        // not that limit.
        QTest::newRow("start out of range")
            << R"({"name":"A","number":1,"start_time":"99999999999999999999","reference":"MLR_Absolute"})" << true
            << 1 << qint64(0) << "A";
        // Text is not converted for the number: "7" gives 0, although the start is expected as
        // text.
        QTest::newRow("number as text") << R"({"name":"A","number":"7","start_time":"1","reference":"MLR_Absolute"})"
                                        << true << 0 << qint64(1) << "A";
        // A fraction is not rounded or cut to 2; it counts as no number, so 0.
        QTest::newRow("number a fraction")
            << R"({"name":"A","number":2.5,"start_time":"1","reference":"MLR_Absolute"})" << true << 0 << qint64(1)
            << "A";
        QTest::newRow("name not text") << R"({"name":["A"],"number":3,"start_time":"1","reference":"MLR_Absolute"})"
                                       << true << 3 << qint64(1) << "";
        // The reference alone decides whether a location is kept; every other member falls back to
        // 0 or an empty name.
        QTest::newRow("everything missing but the reference") << R"({"reference":"MLR_Absolute"})" << true << 0
                                                              << qint64(0) << "";
        QTest::newRow("reference missing") << R"({"name":"A","number":1,"start_time":"1"})" << false << 0
                                           << qint64(0) << "";
        // The reference is compared with its case.
        QTest::newRow("reference of another case")
            << R"({"name":"A","number":1,"start_time":"1","reference":"mlr_absolute"})" << false << 0 << qint64(0)
            << "";
    }
    void malformedMembers()
    {
        QFETCH(QString, element);
        QFETCH(bool, kept);
        QFETCH(int, number);
        QFETCH(qint64, start);
        QFETCH(QString, name);
        // The tested element is followed by a number, a text and a null. These are not objects and
        // must end up in neither list, so the two sizes below add up to 1, and the list still
        // counts as valid.
        const MemoryLocationList list
            = MemoryLocationList::parse(QStringLiteral(R"({"memory_locations":[%1, 5, "x", null]})").arg(element));
        QVERIFY(list.valid);
        QCOMPARE(list.markers.size(), kept ? 1 : 0);
        QCOMPARE(list.discarded.size(), kept ? 0 : 1);
        if (kept) {
            QCOMPARE(list.markers.first().number, number);
            QCOMPARE(list.markers.first().startSamples, start);
            QCOMPARE(list.markers.first().name, name);
        } else {
            // A discarded location is noted as "number: name". Both discarded rows therefore carry
            // number 1 and name A.
            QCOMPARE(list.discarded.first(), QStringLiteral("1: A"));
        }
    }

    void notAListAtAll_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("not JSON") << QStringLiteral("{\"memory_locations\":[");
        QTest::newRow("no member") << QStringLiteral(R"({"locations":[]})");
        QTest::newRow("member not an array") << QStringLiteral(R"({"memory_locations":"[]"})");
        // The right object inside an array does not count: the top level itself must be the
        // object.
        QTest::newRow("top level array") << QStringLiteral(R"([{"memory_locations":[]}])");
    }
    void notAListAtAll()
    {
        QFETCH(QString, text);
        const MemoryLocationList list = MemoryLocationList::parse(text);
        QVERIFY(!list.valid);
        QVERIFY(list.markers.isEmpty() && list.actionMarkers.isEmpty() && list.discarded.isEmpty());
    }

    // Five locations are split as two action markers, one skipped name and two markers. The
    // skipped one is not reported as discarded either.
    void actionsSkipsAndSongData()
    {
        QJsonArray locations;
        auto add = [&](const QString& name, int number, const QString& start, const QString& comments = {}) {
            locations.append(QJsonObject { { "name", name }, { "number", number }, { "start_time", start },
                { "reference", "MLR_Absolute" }, { "comments", comments } });
        };
        // The action names match whatever their case, and the next one also with blanks around it.
        add("(STOP)", 1, "500");
        add(" (next) ", 2, "100");
        add("_hidden", 3, "50");
        // Values in the name win over those in the comments: bpm 120 and not 90, key Am and not C.
        // The duration 3:05 becomes 3 * 60 + 5 = 185 seconds, as text.
        add("Song;120 BPM;Am;3:05", 4, "10", "90;C");
        add("Plain", 5, "20", "bpm: 100\nkey: D");
        const MemoryLocationList list = MemoryLocationList::parse(reply(locations));
        QCOMPARE(list.actionMarkers.size(), 2);
        // Action markers stay in the order of the reply: the one at 500 comes before the one at
        // 100.
        QCOMPARE(list.actionMarkers.at(0).type, Type::AutoStop);
        QCOMPARE(list.actionMarkers.at(0).samples, qint64(500));
        QCOMPARE(list.actionMarkers.at(1).type, Type::AutoNext);
        QCOMPARE(list.markers.size(), 2);
        QVERIFY(list.discarded.isEmpty());
        const Marker song = list.markers.at(0);
        QCOMPARE(song.name, QStringLiteral("Song"));
        QCOMPARE(song.bpm, QStringLiteral("120"));
        QCOMPARE(song.key, QStringLiteral("Am"));
        QCOMPARE(song.duration, QStringLiteral("185"));
        QCOMPARE(list.markers.at(1).bpm, QStringLiteral("100"));
        QCOMPARE(list.markers.at(1).key, QStringLiteral("D"));
    }

    void thousandsOfLocationsBeyondTheAskedPage()
    {
        // A reply holds at most the 1000 asked for; one that holds more is read up to there.
        constexpr int kCount = 5000;
        constexpr int kAsked = 1000;
        QJsonArray locations;
        // Odd numbers are absolute, even ones are not. The first 1000 entries, 0 to 999, thus hold
        // 500 markers and 500 discarded locations.
        for (int i = 0; i < kCount; ++i)
            locations.append(QJsonObject { { "name", QStringLiteral("M%1").arg(i) }, { "number", i },
                { "start_time", QString::number(i * 10) }, { "reference", i % 2 ? "MLR_Absolute" : "MLR_Bar" } });
        const MemoryLocationList list = MemoryLocationList::parse(reply(locations));
        QCOMPARE(list.markers.size(), kAsked / 2);
        QCOMPARE(list.discarded.size(), kAsked / 2);
        QCOMPARE(list.discarded.first(), QStringLiteral("0: M0"));
        // The limit counts locations read, not markers kept: a limit on markers would run on to
        // number 1999, while this one ends at 999.
        QCOMPARE(list.markers.last().number, kAsked - 1);
    }
};

QTEST_APPLESS_MAIN(tst_MemoryLocationList)
#include "tst_MemoryLocationList.moc"
