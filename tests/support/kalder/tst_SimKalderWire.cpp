#include "support/kalder/SimKalderWire.h"

#include <QtTest>

using namespace SimKalderWire;

// The simulated unit's own wire codec, checked against the worked examples of
// the wire format, so that the end-to-end tests compare the engine with an
// independent reading of the protocol.
class tst_SimKalderWire : public QObject
{
    Q_OBJECT
private slots:
    void encodesFields_data()
    {
        QTest::addColumn<QList<Field>>("fields");
        QTest::addColumn<QByteArray>("wire");
        QTest::newRow("text, number, flag") << QList<Field> {Field::str("abc"), Field::num(12), Field::num(1)}
                                            << QByteArray::fromHex("616263033132033103");
        QTest::newRow("master handshake") << QList<Field> {Field::num(18)} << QByteArray::fromHex("313803");
        QTest::newRow("backslash") << QList<Field> {Field::str("a\\b")} << QByteArray::fromHex("615c5c6203");
        QTest::newRow("terminator in text") << QList<Field> {Field::str("\x03")} << QByteArray::fromHex("5c3303");
        QTest::newRow("negative") << QList<Field> {Field::num(-5)} << QByteArray::fromHex("2d3503");
        QTest::newRow("empty text") << QList<Field> {Field::str("")} << QByteArray::fromHex("03");
    }
    void encodesFields()
    {
        QFETCH(QList<Field>, fields);
        QFETCH(QByteArray, wire);
        QCOMPARE(encodeFields(fields), wire);
        QList<QByteArray> texts;
        for (const Field& f : fields)
            texts.append(f.isNumber ? QByteArray::number(f.number) : f.text);
        QCOMPARE(splitFields(wire), texts);
    }

    void splitsUnterminatedAndEmptyFields()
    {
        QCOMPARE(splitFields(QByteArray::fromHex("310361")), (QList<QByteArray> {"1", "a"}));
        QCOMPARE(splitFields(QByteArray::fromHex("0303")), (QList<QByteArray> {"", ""}));
        QCOMPARE(splitFields({}), QList<QByteArray> {});
    }

    void chunksLongPayloads_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<QList<int>>("statuses");
        QTest::newRow("55") << 55 << QList<int> {0x00};
        QTest::newRow("56") << 56 << QList<int> {0x10, 0x30};
        QTest::newRow("110") << 110 << QList<int> {0x10, 0x30};
        QTest::newRow("111") << 111 << QList<int> {0x10, 0x20, 0x30};
    }
    void chunksLongPayloads()
    {
        QFETCH(int, length);
        QFETCH(QList<int>, statuses);
        QByteArray payload(length, 'x');
        const QList<QByteArray> frames = buildFrames(0x10, 42, RequestWithReply, 40, payload);
        QCOMPARE(frames.size(), statuses.size());
        Reassembler reassembler;
        Frame whole;
        for (int i = 0; i < frames.size(); ++i) {
            Frame f;
            QVERIFY(parseFrame(frames.at(i), &f));
            QVERIFY(frames.at(i).size() <= 64);
            QCOMPARE(int(quint8(frames.at(i).at(6))), RequestWithReply | statuses.at(i));
            QCOMPARE(f.seq, quint8(42));
            QCOMPARE(reassembler.feed(f, &whole), i == frames.size() - 1);
        }
        QCOMPARE(whole.payload, payload);
    }

    void refusesBrokenFramesAndStrayChunks()
    {
        Frame f;
        QVERIFY(!parseFrame(QByteArray::fromHex("f0003f6b1001020003"), &f)); // no F7
        QVERIFY(!parseFrame(QByteArray::fromHex("f0003f6c10010200f7"), &f)); // manufacturer
        QVERIFY(parseFrame(QByteArray::fromHex("f0003f6b10010200f7"), &f)); // empty payload
        QCOMPARE(f.payload, QByteArray());

        Reassembler reassembler;
        Frame out;
        f.chunk = Last;
        QVERIFY(!reassembler.feed(f, &out)); // last without first
        const QList<QByteArray> frames = buildFrames(0x10, 7, Notification, 40, QByteArray(120, 'y'));
        Frame first, last;
        QVERIFY(parseFrame(frames.first(), &first));
        QVERIFY(parseFrame(frames.last(), &last));
        QVERIFY(!reassembler.feed(first, &out));
        last.seq = 8;
        QVERIFY(!reassembler.feed(last, &out)); // wrong sequence number
    }
};

QTEST_GUILESS_MAIN(tst_SimKalderWire)
#include "tst_SimKalderWire.moc"
