/*
 * Tests KalderTrack, the smallest model object: name, bpm, length, key and MIDI note. The tests
 * set the five fields through setters, a 31-byte block or JSON, and read them back through
 * getters, signals and both stored forms. A common rule runs through them: a value out of range is
 * refused and the old one kept, never cut or wrapped. TrackValues carries a complete set of
 * fields, so a test can compare a whole track with one expectation and notice a field that changed
 * by mistake.
 */
#include "device/kalder/KalderTrack.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

namespace {
// Plain copy of the five fields. The numbers are int, wider than the ranges a track accepts, and
// the defaulted comparison is what QCOMPARE uses.
struct TrackValues
{
    QString name;
    int bpm;
    int length;
    QString key;
    int note;
    bool operator==(const TrackValues&) const = default;
};

TrackValues valuesOf(const KalderTrack& t)
{
    return { t.name(), t.bpm(), t.length(), t.key(), t.midiNote() };
}

// Goes through the public setters and drops their results, so a value out of range would silently
// stay at what the track had before.
void apply(KalderTrack& t, const TrackValues& v)
{
    t.setName(v.name);
    t.setBpm(v.bpm);
    t.setLength(v.length);
    t.setKey(v.key);
    t.setMidiNote(v.note);
}

// QCOMPARE finds this overload by the type's namespace and prints it on a mismatch.
char* toString(const TrackValues& v)
{
    // Qt Test frees the text with delete[], which matches the allocation made by qstrdup.
    return qstrdup(qPrintable(
        QStringLiteral("{%1, %2, %3, %4, %5}").arg(v.name).arg(v.bpm).arg(v.length).arg(v.key).arg(v.note)));
}

// No field is at its default, so a field reset to empty or zero can be told from one that was
// kept.
const TrackValues Start { QStringLiteral("Intro"), 120, 200, QStringLiteral("Am"), 60 };
} // namespace

// Lets the struct travel in a QVariant as a test data column. The macro must stand outside the
// namespace and before the first use.
Q_DECLARE_METATYPE(TrackValues)

class tst_KalderTrack : public QObject
{
    Q_OBJECT
private slots:
    void defaults()
    {
        KalderTrack t;
        // A new track is 31 zero bytes, the same as an unused slot in a setlist's binary block.
        QCOMPARE(t.toBinary(), QByteArray(31, '\0'));
        // All five keys are written even when empty, and the MIDI note goes under "note", not
        // under its property name.
        QCOMPARE(t.toJson(),
            QJsonDocument::fromJson(R"({"name":"","bpm":0,"length":0,"key":"","note":0})").object());
        QCOMPARE(t.formattedLength(), QStringLiteral("0:00"));
    }

    void setterRanges_data()
    {
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("name 20") << QByteArray("name") << QVariant(QString(20, 'n')) << true;
        // The limit is 20, which leaves room for a closing zero in the 21-byte binary field.
        QTest::newRow("name 21") << QByteArray("name") << QVariant(QString(21, 'n')) << false;
        // Counted in UTF-16 units: ten guitars are twenty units.
        QTest::newRow("name 10 astral")
            << QByteArray("name") << QVariant(QString::fromUtf8("\xF0\x9F\x8E\xB8").repeated(10)) << true;
        // Eleven surrogate pairs are 22 units and exceed the limit, although only eleven
        // characters are visible.
        QTest::newRow("name 11 astral")
            << QByteArray("name") << QVariant(QString::fromUtf8("\xF0\x9F\x8E\xB8").repeated(11)) << false;
        QTest::newRow("key 5") << QByteArray("key") << QVariant(QStringLiteral("C#min")) << true;
        QTest::newRow("key 6") << QByteArray("key") << QVariant(QStringLiteral("C#minr")) << false;
        QTest::newRow("bpm 255") << QByteArray("bpm") << QVariant(255) << true;
        // The setter must see the full number: narrowed to a byte first, 300 would arrive as 44
        // and pass.
        QTest::newRow("bpm 300 not wrapped") << QByteArray("bpm") << QVariant(300) << false;
        QTest::newRow("length 65535") << QByteArray("length") << QVariant(65535) << true;
        QTest::newRow("length 70000 not wrapped") << QByteArray("length") << QVariant(70000) << false;
        QTest::newRow("note 127") << QByteArray("midiNote") << QVariant(127) << true;
        QTest::newRow("note 128") << QByteArray("midiNote") << QVariant(128) << false;
    }

    void setterRanges()
    {
        QFETCH(QByteArray, property);
        QFETCH(QVariant, value);
        QFETCH(bool, accepted);
        KalderTrack t;
        // Every accepted row differs from these values, so exactly one changed signal is due; an
        // equal value would send none.
        apply(t, Start);
        QSignalSpy changed(&t, &KalderTrack::changed);
        bool result = false;
        if (property == "name")
            result = t.setName(value.toString());
        else if (property == "key")
            result = t.setKey(value.toString());
        else if (property == "bpm")
            result = t.setBpm(value.toInt());
        else if (property == "length")
            result = t.setLength(value.toInt());
        else
            result = t.setMidiNote(value.toInt());
        QCOMPARE(result, accepted);
        QCOMPARE(changed.count(), accepted ? 1 : 0);
        // An accepted value is read back through the property system, which also covers the
        // property's name and getter. After a refusal the whole track is compared.
        if (accepted)
            QCOMPARE(t.property(property), value);
        else
            QCOMPARE(valuesOf(t), Start);
    }

    void changeEmitsFieldSignalThenChanged()
    {
        KalderTrack t;
        QStringList order;
        connect(&t, &KalderTrack::lengthChanged, this, [&] { order << "length"; });
        connect(&t, &KalderTrack::changed, this, [&] { order << "changed"; });
        QVERIFY(t.setLength(300));
        QCOMPARE(t.formattedLength(), QStringLiteral("5:00"));
        // Setting the same value again succeeds but sends nothing, so the list below still holds a
        // single pair of signals.
        QVERIFY(t.setLength(300));
        // The field's own signal comes first and the general one second.
        QCOMPARE(order, (QStringList { "length", "changed" }));
    }

    // The JSON form follows every change, however it is made, even to a listener
    // of the change itself.
    void jsonFollowsEveryChange()
    {
        KalderTrack track;
        track.setName("One");
        // Reads the JSON early on purpose: if a form were kept from this call and not renewed, the
        // later checks would see old values.
        QCOMPARE(track.toJson().value("name").toString(), QStringLiteral("One"));
        QString heard;
        // The listener reads the JSON while the setter is still running, so the JSON must be
        // current before bpmChanged is sent, not after.
        connect(&track, &KalderTrack::bpmChanged, this,
            [&] { heard = QString::number(track.toJson().value("bpm").toInt()); });
        track.setBpm(97);
        QCOMPARE(heard, QStringLiteral("97"));
        track.setKey("Am");
        track.setLength(200);
        track.setMidiNote(5);
        QCOMPARE(track.toJson(),
            (QJsonObject {
                { "name", "One" }, { "bpm", 97 }, { "length", 200 }, { "key", "Am" }, { "note", 5 } }));
        // Changes that do not come through single setters must show as well: first a JSON read,
        // then a binary one.
        track.fromJson(
            QJsonObject { { "name", "Two" }, { "bpm", 80 }, { "length", 1 }, { "key", "C" }, { "note", 0 } });
        QCOMPARE(track.toJson().value("name").toString(), QStringLiteral("Two"));
        QCOMPARE(track.toJson().value("bpm").toInt(), 80);
        // The block of a blank track brings all fields back to empty or zero.
        QVERIFY(track.fromBinary(KalderTrack().toBinary(), 0));
        QCOMPARE(track.toJson(), KalderTrack().toJson());
    }

    void formattedLength_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "0:00";
        QTest::newRow("65") << 65 << "1:05";
        // Minutes never roll over into hours here, unlike in the setlist's total: an hour reads
        // 60:00.
        QTest::newRow("3600") << 3600 << "60:00";
        // 1092 * 60 = 65520, with 15 seconds left, at the largest length a track accepts.
        QTest::newRow("65535") << 65535 << "1092:15";
    }

    void formattedLength()
    {
        QFETCH(int, seconds);
        QFETCH(QString, text);
        KalderTrack t;
        t.setLength(seconds);
        QCOMPARE(t.formattedLength(), text);
    }

    void binaryRoundTrip_data()
    {
        QTest::addColumn<TrackValues>("values");
        QTest::addColumn<QByteArray>("bytes");
        // name(21) bpm(1) length(2, low first) key(6) note(1)
        QTest::newRow("length 1") << TrackValues { {}, 0, 1, {}, 0 }
                                  << QByteArray(21, '\0')
                + QByteArray::fromHex("00"
                                      "0100"
                                      "000000000000"
                                      "00");
        // 0x1234 has two different bytes, so a swapped byte order would show: the low byte 34
        // comes first.
        QTest::newRow("full") << TrackValues { QStringLiteral("Intro"), 120, 0x1234, QStringLiteral("Am"),
            60 }
                              << QByteArray("Intro") + QByteArray(16, '\0')
                + QByteArray::fromHex("78"
                                      "3412"
                                      "416d00000000"
                                      "3c");
        // The largest accepted fields: 20 letters and a 5-letter key each leave one zero at the
        // end of their field, and ff, ffff and 7f are the number limits.
        QTest::newRow("20-letter name keeps a zero")
            << TrackValues { QString(20, 'N'), 255, 65535, QStringLiteral("C#min"), 127 }
            << QByteArray(20, 'N')
                + QByteArray::fromHex("00"
                                      "ff"
                                      "ffff"
                                      "43236d696e00"
                                      "7f");
        // Ten guitars are forty UTF-8 bytes: five whole ones fit in 21 bytes.
        QTest::newRow("astral name cut at a character")
            << TrackValues { QString::fromUtf8("\xF0\x9F\x8E\xB8").repeated(10), 1, 2, {}, 3 }
            << QByteArray::fromHex("f09f8eb8").repeated(5)
                + QByteArray::fromHex("00"
                                      "01"
                                      "0200"
                                      "000000000000"
                                      "03");
    }

    void binaryRoundTrip()
    {
        QFETCH(TrackValues, values);
        QFETCH(QByteArray, bytes);
        KalderTrack t;
        apply(t, values);
        QCOMPARE(t.toBinary(), bytes);
        KalderTrack read;
        QVERIFY(read.fromBinary(bytes, 0));
        TrackValues expected = values;
        // Reading stops at the first zero within the 21 name bytes. For the ten guitars this gives
        // five, so that row does not get its full name back; the other fields must.
        expected.name = QString::fromUtf8(bytes.left(21).constData());
        QCOMPARE(valuesOf(read), expected);
    }

    void fromBinaryRefusals()
    {
        KalderTrack t;
        apply(t, Start);
        QSignalSpy changed(&t, &KalderTrack::changed);
        QVERIFY(!t.fromBinary(QByteArray(30, '\0'), 0));
        // 31 bytes are there, but from offset 1 only 30 remain, so the offset counts in the size
        // check.
        QVERIFY(!t.fromBinary(QByteArray(31, '\0'), 1));
        QCOMPARE(changed.count(), 0);
        // 21 letters without a zero byte and a 6-letter key: both refused, the rest read.
        const QByteArray block = QByteArray(21, 'A')
            + QByteArray::fromHex("5a"
                                  "0a00")
            + QByteArray("ABCDEF") + QByteArray::fromHex("80");
        // The read still succeeds: an unfit field does not reject the block, only a short one
        // does.
        QVERIFY(t.fromBinary(block, 0));
        // bpm 0x5a (90) and length 0a 00 (10) are taken. The last byte, 0x80, is 128 and above the
        // note limit, so the note also stays at 60.
        QCOMPARE(valuesOf(t), (TrackValues { Start.name, 0x5a, 10, Start.key, Start.note }));
    }

    void fromJson_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<TrackValues>("expected");
        // A missing key resets its field to the default, unlike a value out of range, which keeps
        // the old one.
        QTest::newRow("empty object") << QByteArray("{}") << TrackValues { {}, 0, 0, {}, 0 };
        QTest::newRow("all keys") << QByteArray(
            R"({"name":"Outro","bpm":90,"length":61,"key":"F","note":12})")
                                  << TrackValues { "Outro", 90, 61, "F", 12 };
        // Out of range: refused and kept, never narrowed (300 would be 44, 70000 would be 4464).
        QTest::newRow("bpm 300 refused")
            << QByteArray(R"({"name":"Intro","bpm":300,"length":200,"key":"Am","note":60})") << Start;
        QTest::newRow("length 70000 refused")
            << QByteArray(R"({"name":"Intro","bpm":120,"length":70000,"key":"Am","note":60})") << Start;
        QTest::newRow("note 128 refused")
            << QByteArray(R"({"name":"Intro","bpm":120,"length":200,"key":"Am","note":128})") << Start;
        QTest::newRow("long name kept")
            << QByteArray(R"({"name":"123456789012345678901","bpm":120,"length":200,"key":"Am","note":60})")
            << Start;
        // Only "note" is read. It is missing here, so the note falls to 0 and neither keeps 60 nor
        // takes 5.
        QTest::newRow("midiNote key ignored")
            << QByteArray(R"({"name":"Intro","bpm":120,"length":200,"key":"Am","midiNote":5})")
            << TrackValues { "Intro", 120, 200, "Am", 0 };
        QTest::newRow("true as 1") << QByteArray(
            R"({"name":"Intro","bpm":true,"length":200,"key":"Am","note":60})")
                                   << TrackValues { "Intro", 1, 200, "Am", 60 };
        // Wrong types count like missing keys: the text "120" is not parsed, and 2.5 gives 0
        // instead of being rounded.
        QTest::newRow("wrong types") << QByteArray(
            R"({"name":7,"bpm":"120","length":null,"key":[],"note":2.5})")
                                     << TrackValues { {}, 0, 0, {}, 0 };
        // Not as toJson writes them: read key by key, and written again as toJson writes.
        QTest::newRow("whole numbers as decimals")
            << QByteArray(R"({"name":"Outro","bpm":90.0,"length":61,"key":"F","note":12})")
            << TrackValues { "Outro", 90, 61, "F", 12 };
        // An unknown key changes nothing, even one that resembles a property: the note stays 12.
        QTest::newRow("a key beside all")
            << QByteArray(R"({"name":"Outro","bpm":90,"length":61,"key":"F","note":12,"midiNote":5})")
            << TrackValues { "Outro", 90, 61, "F", 12 };
    }

    void fromJson()
    {
        QFETCH(QByteArray, document);
        QFETCH(TrackValues, expected);
        KalderTrack t;
        // Starting from filled fields separates "kept" from "reset" in the expected values.
        apply(t, Start);
        QVERIFY(t.fromJson(QJsonDocument::fromJson(document).object()));
        QCOMPARE(valuesOf(t), expected);
        QStringList errors;
        QVERIFY(t.validate(errors));
        // The JSON a read leaves is the one its fields build, to the byte.
        KalderTrack built;
        // A second track gets the same values through setters, so the JSON after a read can be
        // checked against one that never saw the document.
        apply(built, expected);
        QCOMPARE(t.toJson(), built.toJson());
        QCOMPARE(QJsonDocument(t.toJson()).toJson(), QJsonDocument(built.toJson()).toJson());
        QCOMPARE(t.toJson().value("bpm").toVariant(), built.toJson().value("bpm").toVariant());
        // Picks a bpm that surely differs from the current one, so the setter really changes it.
        // The JSON must then follow and not stay at what the read left.
        t.setBpm(t.bpm() == 7 ? 8 : 7);
        QCOMPARE(t.toJson().value("bpm").toInt(), int(t.bpm()));
    }

    void jsonRoundTripCloneAndEquality()
    {
        QObject owner;
        KalderTrack t;
        // Letters beyond ASCII and the highest note check that the JSON round trip loses nothing.
        apply(t, { QString::fromUtf8("Ünïcödé"), 140, 3599, QStringLiteral("Eb"), 127 });
        KalderTrack read;
        read.fromJson(t.toJson());
        QVERIFY(read == t);
        KalderTrack* copy = t.clone(&owner);
        QCOMPARE(copy->parent(), &owner);
        QVERIFY(*copy == t);
        // Key comparison is case-sensitive, so Eb and eb make two different tracks.
        copy->setKey(QStringLiteral("eb"));
        QVERIFY(*copy != t);
    }
};

// Runs the slots under a QCoreApplication, which is enough for signals and spies without a GUI.
QTEST_GUILESS_MAIN(tst_KalderTrack)
#include "tst_KalderTrack.moc"
