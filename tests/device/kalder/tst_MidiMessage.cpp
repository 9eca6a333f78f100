/*
 * Pins down the five-field MIDI message: its defaults, setter ranges, binary and JSON forms, and
 * equality. The helpers turn a message into a list of five ints and back, so that whole messages
 * can be compared at once. The same limits are tried by three routes, which answer differently: a
 * setter returns false, while the binary and JSON readers skip the bad field and still return
 * true. Several cases start from values that are not the defaults, to tell a field that was kept
 * from one that was reset.
 */
#include "device/kalder/MidiMessage.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

namespace {
// Malformed text parses to an empty object without an error, so a slip in a literal shows up as a
// failed comparison.
QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// note, channel, value, cc, active as one comparable tuple.
QList<int> fields(const MidiMessage& m)
{
    return { m.note(), m.channel(), m.value(), int(m.cc()), m.active() ? 1 : 0 };
}

// The inverse of fields(). Setter results are dropped, so an out-of-range entry would leave the
// old value in place; pass values in range.
void setFields(MidiMessage& m, const QList<int>& f)
{
    m.setNote(f[0]);
    m.setChannel(f[1]);
    m.setValue(f[2]);
    m.setCc(KalderDataEnums::MidiCCType(f[3]));
    m.setActive(f[4] != 0);
}
} // namespace

class tst_MidiMessage : public QObject
{
    Q_OBJECT
private slots:
    void defaults()
    {
        MidiMessage m;
        QCOMPARE(fields(m), (QList<int> { 0, 15, 0, 9, 0 }));
        // One byte per field in the order of fields(): 0f is channel 15 and 09 is the cc type.
        QCOMPARE(m.toBinary(), QByteArray::fromHex("000f000900"));
        // The active flag is written as the number 0, not as a JSON boolean, and the two do not
        // compare equal.
        QCOMPARE(m.toJson(), json(R"({"note":0,"channel":15,"value":0,"cc":9,"active":0})"));
        QStringList errors;
        QVERIFY(m.validate(errors));
        QVERIFY(errors.isEmpty());
    }

    void setterRanges_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("note 127") << "note" << 127 << true;
        QTest::newRow("note 128") << "note" << 128 << false;
        // Narrowed to 8 bits first, 300 would become 44 and pass, so the range must be checked on
        // the full int.
        QTest::newRow("note 300 not wrapped") << "note" << 300 << false;
        QTest::newRow("note -1") << "note" << -1 << false;
        QTest::newRow("channel 15") << "channel" << 15 << true;
        QTest::newRow("channel 16") << "channel" << 16 << false;
        // The value field reaches one further than a note, up to 128, which marks any value.
        QTest::newRow("value any") << "value" << 128 << true;
        QTest::newRow("value 129") << "value" << 129 << false;
        QTest::newRow("cc 7") << "cc" << 7 << false;
        QTest::newRow("cc 8") << "cc" << 8 << true;
        // The cc check goes by the range 8 to 13, so a number without an enumerator is accepted
        // too.
        QTest::newRow("cc 10 unnamed") << "cc" << 10 << true;
        QTest::newRow("cc 13") << "cc" << 13 << true;
        QTest::newRow("cc 14") << "cc" << 14 << false;
    }

    void setterRanges()
    {
        QFETCH(QString, field);
        QFETCH(int, value);
        QFETCH(bool, accepted);
        MidiMessage m;
        // Start away from the defaults: channel 15 is a default, and setting it on a fresh message
        // would change nothing and fire no signal.
        m.setNote(5);
        m.setChannel(3);
        m.setValue(1);
        m.setCc(KalderDataEnums::CC);
        const QList<int> before = fields(m);
        const QByteArray notify = field.toLatin1() + "Changed";
        // QSignalSpy wants the text that the SIGNAL macro yields, which is the signature with a
        // leading "2". For the field "note" this builds "2noteChanged()".
        QSignalSpy changes(&m, ("2" + notify + "()").constData());
        bool result = false;
        if (field == "note")
            result = m.setNote(value);
        else if (field == "channel")
            result = m.setChannel(value);
        else if (field == "value")
            result = m.setValue(value);
        else
            result = m.setCc(KalderDataEnums::MidiCCType(value));
        QCOMPARE(result, accepted);
        QCOMPARE(changes.count(), accepted ? 1 : 0);
        // A refused value must leave the other fields alone as well, so the whole tuple is
        // compared.
        if (!accepted)
            QCOMPARE(fields(m), before);
        // The same value again is accepted and silent.
        if (accepted) {
            // Reads and writes by property name, which also proves that the property is wired to
            // the checked setter. The count stays at 1 because nothing changes.
            QVERIFY(m.property(field.toLatin1()).toInt() == value);
            QVERIFY(m.setProperty(field.toLatin1(), value));
            QCOMPARE(changes.count(), 1);
        }
    }

    void binaryRoundTrip_data()
    {
        QTest::addColumn<QList<int>>("values");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("default") << QList<int> { 0, 15, 0, 9, 0 } << QByteArray::fromHex("000f000900");
        // Channels count from zero, so channel 3 is stored as 2.
        QTest::newRow("cc on channel 3")
            << QList<int> { 64, 2, 127, 11, 1 } << QByteArray::fromHex("40027f0b01");
        // 128 travels as the byte 80, which must be read as unsigned; as a signed char it would be
        // -128.
        QTest::newRow("any value") << QList<int> { 127, 0, 128, 8, 1 } << QByteArray::fromHex("7f00800801");
    }

    void binaryRoundTrip()
    {
        QFETCH(QList<int>, values);
        QFETCH(QByteArray, bytes);
        MidiMessage source;
        setFields(source, values);
        QCOMPARE(source.toBinary(), bytes);
        MidiMessage read;
        // Two filler bytes in front prove that reading starts at the offset.
        QVERIFY(read.fromBinary(QByteArray("xx") + bytes, 2));
        QCOMPARE(fields(read), values);
    }

    void fromBinaryRefusesShortAndOutOfRangeBytes()
    {
        MidiMessage m;
        QSignalSpy active(&m, &MidiMessage::activeChanged);
        QSignalSpy note(&m, &MidiMessage::noteChanged);
        // Five bytes must be available from the offset on. This array has four; the next has five,
        // but offset 1 leaves four. Both end in 02, so a reader that applied fields before
        // checking the length would have set active.
        QVERIFY(!m.fromBinary(QByteArray::fromHex("80108102"), 0));
        QVERIFY(!m.fromBinary(QByteArray::fromHex("8010810e02"), 1));
        QCOMPARE(active.count(), 0);
        // Every field out of range except active.
        QVERIFY(m.fromBinary(QByteArray::fromHex("8010810e02"), 0));
        // The first four bytes are each one above their limit: 80 is 128, 10 is 16, 81 is 129 and
        // 0e is 14. They are skipped one by one and the fields keep their values, while 02 counts
        // as active because it is not zero.
        QCOMPARE(fields(m), (QList<int> { 0, 15, 0, 9, 1 }));
        QCOMPARE(active.count(), 1);
        QCOMPARE(note.count(), 0);
    }

    void fromJson_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QList<int>>("expected");
        // The state of the message before each load. A row that expects it again shows that the
        // old value was kept.
        const QList<int> start { 12, 4, 100, 11, 1 };
        // Absent keys reset a field to its default instead of keeping the old value, unlike
        // numbers that are out of range.
        QTest::newRow("empty object gives defaults") << QByteArray("{}") << QList<int> { 0, 15, 0, 9, 0 };
        QTest::newRow("all keys") << QByteArray(R"({"note":60,"channel":1,"value":128,"cc":8,"active":1})")
                                  << QList<int> { 60, 1, 128, 8, 1 };
        // Out of range: refused whole, never narrowed to the low 8 bits (300 would be 44).
        QTest::newRow("note 300 refused")
            << QByteArray(R"({"note":300,"channel":4,"value":100,"cc":11,"active":1})") << start;
        // 200 fits into a byte, so here the limit of 127 itself refuses it.
        QTest::newRow("note 200 refused")
            << QByteArray(R"({"note":200,"channel":4,"value":100,"cc":11,"active":1})") << start;
        // The low 8 bits of 271 are 15, a valid channel, so narrowing first would let it through.
        // The same holds for cc 265, which would become 9.
        QTest::newRow("channel 271 refused")
            << QByteArray(R"({"note":12,"channel":271,"value":100,"cc":11,"active":1})") << start;
        QTest::newRow("cc 265 refused")
            << QByteArray(R"({"note":12,"channel":4,"value":100,"cc":265,"active":1})") << start;
        // A JSON boolean where a number belongs reads as 1 or 0.
        QTest::newRow("active true") << QByteArray(
            R"({"note":12,"channel":4,"value":100,"cc":11,"active":true})")
                                     << start;
        QTest::newRow("active false")
            << QByteArray(R"({"note":12,"channel":4,"value":100,"cc":11,"active":false})")
            << QList<int> { 12, 4, 100, 11, 0 };
        QTest::newRow("note true") << QByteArray(
            R"({"note":true,"channel":4,"value":100,"cc":11,"active":1})")
                                   << QList<int> { 1, 4, 100, 11, 1 };
        // A value of the wrong type is treated like a missing key. The fraction 1.5 belongs here
        // too: it is not rounded.
        QTest::newRow("wrong types give defaults")
            << QByteArray(R"({"note":"60","channel":null,"value":1.5,"cc":[9],"active":{}})")
            << QList<int> { 0, 15, 0, 9, 0 };
    }

    void fromJson()
    {
        QFETCH(QByteArray, document);
        QFETCH(QList<int>, expected);
        MidiMessage m;
        setFields(m, { 12, 4, 100, 11, 1 });
        // The load returns true even when a field was refused, so the result alone does not tell
        // whether the values were taken.
        QVERIFY(m.fromJson(QJsonDocument::fromJson(document).object()));
        QCOMPARE(fields(m), expected);
        QStringList errors;
        QVERIFY(m.validate(errors));
    }

    void jsonRoundTripAndClone()
    {
        QObject owner;
        MidiMessage m;
        // Value 128 and cc 13 sit at their upper limits, so the round trip covers the edge.
        setFields(m, { 99, 9, 128, 13, 1 });
        MidiMessage read;
        read.fromJson(m.toJson());
        QCOMPARE(fields(read), fields(m));
        // The copy belongs to the parent that is passed in and is deleted with it.
        MidiMessage* copy = m.clone(&owner);
        QCOMPARE(copy->parent(), &owner);
        QCOMPARE(fields(*copy), fields(m));
        QVERIFY(*copy == m);
    }

    void equalityIgnoresInactiveMessages()
    {
        MidiMessage a, b;
        a.setNote(1);
        b.setNote(2);
        // Notes 1 and 2 differ, yet both messages are inactive and so count as equal. Once one is
        // active they differ, and with both active the fields decide.
        QVERIFY(a == b);
        a.setActive(true);
        QVERIFY(a != b);
        b.setActive(true);
        QVERIFY(a != b);
        b.setNote(1);
        QVERIFY(a == b);
    }
};

QTEST_GUILESS_MAIN(tst_MidiMessage)
#include "tst_MidiMessage.moc"
