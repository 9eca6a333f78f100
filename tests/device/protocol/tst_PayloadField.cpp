/*
 * Pins down the byte layout of payload fields and how a command strings them together. Integers
 * travel in groups of seven bits, lowest group first; strings end in a byte 3, and byte blocks
 * carry their length in front. The first tests drive a single PayloadField, whose decode() reports
 * through a position passed by reference how far it read. The later ones fill a CommandDefinition
 * by hand and check lists and maps against its field order.
 */
#include "device/protocol/CommandDefinition.h"

#include <QtTest>

namespace {

// The type doubles as the name unless one is given. Tests that build maps pass names, since two
// uint8 fields would otherwise share one key.
PayloadField field(
    const QString& type, bool optional = false, const QVariant& defaultValue = {}, const QString& name = {})
{
    PayloadField f;
    f.name = name.isEmpty() ? type : name;
    f.type = type;
    f.optional = optional;
    f.defaultValue = defaultValue;
    return f;
}

} // namespace

// The registry's 7-bit binary field codec.
class tst_PayloadField : public QObject
{
    Q_OBJECT
private slots:
    void valuesEncodeAndDecode_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QVariant>("decoded");
        QTest::addColumn<int>("byteSize");
        QTest::newRow("uint8") << "uint8" << QVariant(5) << QByteArray("\x05", 1) << QVariant(5) << 1;
        // 200 is 0xC8; without its top bit it is 0x48, or 72.
        QTest::newRow("uint8 keeps 7 bits")
            << "uint8" << QVariant(200) << QByteArray("\x48", 1) << QVariant(72) << 1;
        QTest::newRow("bool") << "bool" << QVariant(true) << QByteArray("\x01", 1) << QVariant(true) << 1;
        // Decoding does not restore the sign: seven set bits come back as 127, and the 14 bits of
        // int16 -1 as 16383.
        QTest::newRow("int8 -1") << "int8" << QVariant(-1) << QByteArray("\x7f", 1) << QVariant(127) << 1;
        // 300 is 2 * 128 + 44, so 0x2c goes first and 0x02 second.
        QTest::newRow("uint16 300") << "uint16" << QVariant(300) << QByteArray("\x2c\x02", 2) << QVariant(300)
                                    << 2;
        QTest::newRow("int16 -1") << "int16" << QVariant(-1) << QByteArray("\x7f\x7f", 2) << QVariant(16383)
                                  << 2;
        // Four bytes carry 28 bits, and the fifth holds the remaining four as 0x0f.
        QTest::newRow("uint32 max") << "uint32" << QVariant(4294967295u)
                                    << QByteArray("\x7f\x7f\x7f\x7f\x0f", 5) << QVariant(4294967295u) << 5;
        // The backslash is doubled and a 3 inside the text becomes a backslash and the digit 3, so
        // the bare byte 3 at the end can only be the terminator.
        QTest::newRow("string escapes and drops non-ASCII")
            << "string" << QVariant(QString::fromUtf8("a\\b\x03\xc3\xa9")) << QByteArray("a\\\\b\\3\x03", 7)
            << QVariant(QString::fromLatin1("a\\b\x03")) << 0;
        // The length 3 takes two bytes, and the data follows unmasked, as 0xff shows. Decoding
        // this type yields nothing.
        QTest::newRow("bytes") << "bytes" << QVariant(QByteArray("\x01\x02\xff", 3))
                               << QByteArray("\x03\x00\x01\x02\xff", 5) << QVariant() << 0;
        QTest::newRow("unknown type") << "float" << QVariant(1.5) << QByteArray() << QVariant() << 0;
    }

    void valuesEncodeAndDecode()
    {
        QFETCH(QString, type);
        QFETCH(QVariant, value);
        QFETCH(QByteArray, bytes);
        QFETCH(QVariant, decoded);
        QFETCH(int, byteSize);
        const PayloadField f = field(type);
        QCOMPARE(f.encode(value).toHex(' '), bytes.toHex(' '));
        QCOMPARE(f.byteSize(), byteSize);

        qint32 position = 0;
        const QVariant back = f.decode(bytes, position);
        QCOMPARE(back, decoded);
        // Nothing read means nothing consumed.
        QCOMPARE(position, decoded.isValid() ? qint32(bytes.size()) : 0);
    }

    void shortInputDecodesInvalidWithoutMoving_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("uint16 from one byte") << "uint16" << QByteArray("\x01", 1);
        QTest::newRow("uint32 from four bytes") << "uint32" << QByteArray("\x01\x02\x03\x04", 4);
        QTest::newRow("past the end") << "uint8" << QByteArray();
    }

    void shortInputDecodesInvalidWithoutMoving()
    {
        QFETCH(QString, type);
        QFETCH(QByteArray, bytes);
        qint32 position = 0;
        QVERIFY(!field(type).decode(bytes, position).isValid());
        QCOMPARE(position, 0);
    }

    void stringWithoutTerminatorReadsToTheEnd()
    {
        qint32 position = 0;
        // The lone backslash at the end has nothing to escape and is dropped, yet it counts as
        // read: position 4 for three characters.
        QCOMPARE(field("string").decode("abc\\", position).toString(), QStringLiteral("abc"));
        QCOMPARE(position, 4);
    }

    void payloadDecodingStopsAtMissingRequiredField()
    {
        CommandDefinition command;
        command.name = "TEST";
        command.ackRequestParams = { field("uint8"), field("uint16", true) };
        // The absent optional field leaves an invalid placeholder, so values keep their places in
        // the list.
        QCOMPARE(command.decodePayload("\x05", CommandMessageType::RequestWithAck, true),
            QList<QVariant>({ 5, QVariant() }));

        // Once required, the same gap ends decoding with a warning, and the list stays short.
        command.ackRequestParams[1].optional = false;
        QTest::ignoreMessage(QtWarningMsg, "Incomplete payload for command \"TEST\"");
        QCOMPARE(
            command.decodePayload("\x05", CommandMessageType::RequestWithAck, true), QList<QVariant>({ 5 }));
        QCOMPARE(command.requiredFieldCount(CommandMessageType::RequestWithAck, true), 2);

        // Round trip through encode, and a type outside the three kinds selects nothing.
        const QList<QVariant> values { 7, 300 };
        const QByteArray bytes = command.encodePayload(values, CommandMessageType::RequestWithAck, true);
        QCOMPARE(command.decodePayload(bytes, CommandMessageType::RequestWithAck, true), values);
        QVERIFY(command.getPayloadFields(CommandMessageType(7), true).isEmpty());
    }

    void listsAndMapsPairWithFields()
    {
        CommandDefinition command;
        command.name = "TEST";
        command.replyResponseParams = { field("uint8", false, {}, "a"), field("uint8", false, {}, "b") };
        const auto type = CommandMessageType::RequestWithReply;
        // Values pair with fields by position: the surplus 3 is dropped, and in the next check the
        // missing b gets no key.
        QCOMPARE(command.listToMap({ 1, 2, 3 }, type, false), QVariantMap({ { "a", 1 }, { "b", 2 } }));
        QCOMPARE(command.listToMap({ 1 }, type, false), QVariantMap({ { "a", 1 } }));

        command.replyResponseParams = { field("uint8", true, 7, "a"), field("uint8", false, {}, "b") };
        QTest::ignoreMessage(QtWarningMsg, "Missing required field \"b\" for command \"TEST\"");
        // An empty map gives a its default 7, while b has none and becomes an invalid placeholder.
        QCOMPARE(command.mapToList({}, type, false), QList<QVariant>({ 7, QVariant() }));
        // Only b is required, but the optional field ahead of it counts too.
        QCOMPARE(command.requiredFieldCount(type, false), 2);
    }
};

QTEST_GUILESS_MAIN(tst_PayloadField)
#include "tst_PayloadField.moc"
