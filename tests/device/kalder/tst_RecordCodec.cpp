/*
 * Covers the shared helpers for fixed-width text, UTF-16 truncation, lenient JSON integers and
 * little-endian numbers. Text is tried in both directions: encoding must fill the width exactly
 * and cut between characters, and decoding must drop a broken tail. What decoding returns must
 * then survive another write and read unchanged. Expected bytes are given in hex, so the place of
 * a cut can be read off the row.
 */
#include "device/kalder/RecordCodec.h"

#include <QJsonObject>
#include <QtTest>

// Fixed-width text fields never split a character, in either direction.
class tst_RecordCodec : public QObject
{
    Q_OBJECT
private slots:
    void encodeFixedText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        QTest::addColumn<QByteArray>("bytes");
        // The rest of the field is filled with zero bytes up to the width.
        QTest::newRow("padded") << "AB" << 6 << QByteArray::fromHex("414200000000");
        QTest::newRow("exact") << "ABCDEF" << 6 << QByteArray("ABCDEF");
        QTest::newRow("cut ascii") << "ABCDEFG" << 6 << QByteArray("ABCDEF");
        // U+00C4 is C3 84: three fit in six bytes, the fourth does not.
        QTest::newRow("two-byte fits") << QString::fromUtf8("\xC3\x84\xC3\x84\xC3\x84\xC3\x84") << 6
                                       << QByteArray::fromHex("c384c384c384");
        // One byte plus three times two makes seven. A cut at six would leave a lone C3, so the
        // field holds five bytes of text and one zero.
        QTest::newRow("two-byte cut at boundary")
            << QString::fromUtf8("A\xC3\x84\xC3\x84\xC3\x84") << 6 << QByteArray::fromHex("41c384c38400");
        // U+20AC is E2 82 AC.
        QTest::newRow("three-byte cut")
            << QString::fromUtf8("\xE2\x82\xAC\xE2\x82\xAC") << 5 << QByteArray::fromHex("e282ac0000");
        // U+1F3B8 is F0 9F 8E B8 (a surrogate pair in UTF-16).
        QTest::newRow("four-byte cut")
            << QString::fromUtf8("AB\xF0\x9F\x8E\xB8") << 5 << QByteArray::fromHex("4142000000");
        // One byte plus four fills the five exactly. In the row above, two plus four is one too
        // many, so the whole character is dropped.
        QTest::newRow("four-byte fits")
            << QString::fromUtf8("A\xF0\x9F\x8E\xB8") << 5 << QByteArray::fromHex("41f09f8eb8");
    }

    void encodeFixedText()
    {
        QFETCH(QString, text);
        QFETCH(int, width);
        QFETCH(QByteArray, bytes);
        QCOMPARE(RecordCodec::encodeFixedText(text, width), bytes);
    }

    void decodeFixedText_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        // Bytes after the first zero are ignored, even when they are letters.
        QTest::newRow("stops at zero") << QByteArray::fromHex("4142004344") << "AB";
        QTest::newRow("all zero") << QByteArray(6, '\0') << QString();
        // A full field has no terminator, so the width alone must stop the reading.
        QTest::newRow("full field") << QByteArray("ABCDEF") << "ABCDEF";
        QTest::newRow("whole characters")
            << QByteArray::fromHex("c384c384c384") << QString::fromUtf8("\xC3\x84\xC3\x84\xC3\x84");
        // Written by a unit that cut inside a character: the broken tail is dropped.
        QTest::newRow("cut two-byte")
            << QByteArray::fromHex("4141c384c3") << "AA" + QString::fromUtf8("\xC3\x84");
        // E2 announces three bytes and just two are there, so neither is kept.
        QTest::newRow("cut three-byte") << QByteArray::fromHex("41e282") << "A";
        QTest::newRow("cut four-byte") << QByteArray::fromHex("4142f09f8e") << "AB";
        // Bytes that are no UTF-8 read as U+FFFD, cut so the name still fits its field.
        QTest::newRow("invalid bytes") << QByteArray::fromHex("ffffff000000") << QString(2, QChar::ReplacementCharacter);
        // ABCD leaves two of six bytes, and U+FFFD takes three in UTF-8, so it is dropped. In the
        // row above, three of them would need nine bytes and two fit.
        QTest::newRow("invalid byte after text")
            << QByteArray::fromHex("41424344ff00") << QStringLiteral("ABCD");
        // EF BB BF is U+FEFF. A decoder that strips it would lose three bytes of the name on the
        // next write.
        QTest::newRow("leading byte-order mark kept")
            << QByteArray::fromHex("efbbbf414200") << QString(QChar(0xFEFF)) + QStringLiteral("AB");
    }

    void decodeFixedText()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        const int width = int(bytes.size());
        QCOMPARE(RecordCodec::decodeFixedText(bytes.constData(), width), text);
        // What was read is what a write sends back.
        const QByteArray written = RecordCodec::encodeFixedText(text, width);
        // Compares text, not bytes: a field with a broken tail is not restored byte for byte, but
        // its text must be stable.
        QCOMPARE(RecordCodec::decodeFixedText(written.constData(), width), text);
    }

    void truncateUtf16KeepsSurrogatePairsWhole()
    {
        const QString guitar = QString::fromUtf8("\xF0\x9F\x8E\xB8");
        QCOMPARE(RecordCodec::truncateUtf16(QStringLiteral("ENCCCWX"), 6), QStringLiteral("ENCCCW"));
        QCOMPARE(RecordCodec::truncateUtf16(QStringLiteral("ABC"), 6), QStringLiteral("ABC"));
        // The limit counts UTF-16 units. Five letters and a pair make seven, so the pair goes
        // whole; four letters and a pair make exactly six and stay.
        QCOMPARE(RecordCodec::truncateUtf16("ABCDE" + guitar, 6), QStringLiteral("ABCDE"));
        QCOMPARE(RecordCodec::truncateUtf16("ABCD" + guitar, 6), "ABCD" + guitar);
    }

    void readIntegerTypeRules_data()
    {
        QTest::addColumn<QJsonValue>("value");
        // The fallback passed below is -7, so a row that expects it is one where the value was
        // rejected.
        QTest::addColumn<qint64>("expected");
        QTest::newRow("number") << QJsonValue(42) << qint64(42);
        QTest::newRow("true is one") << QJsonValue(true) << qint64(1);
        QTest::newRow("false is zero") << QJsonValue(false) << qint64(0);
        // This is 2 to the power of 32, which a 32-bit int could not hold.
        QTest::newRow("large") << QJsonValue(qint64(4294967296)) << qint64(4294967296);
        QTest::newRow("negative") << QJsonValue(-3) << qint64(-3);
        // A number with a fraction is rejected, not rounded to 2 or 3.
        QTest::newRow("fraction") << QJsonValue(2.5) << qint64(-7);
        QTest::newRow("text") << QJsonValue(QStringLiteral("5")) << qint64(-7);
        QTest::newRow("null") << QJsonValue() << qint64(-7);
        QTest::newRow("array") << QJsonValue(QJsonArray { 1 }) << qint64(-7);
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << qint64(-7);
    }

    void readIntegerTypeRules()
    {
        QFETCH(QJsonValue, value);
        QFETCH(qint64, expected);
        QJsonObject object;
        // Undefined stands for a missing key, so nothing is inserted and the lookup finds an empty
        // object.
        if (!value.isUndefined())
            object.insert(QStringLiteral("k"), value);
        QCOMPARE(RecordCodec::readInteger(object, "k", -7, "test"), expected);
    }

    void littleEndian()
    {
        QByteArray out;
        RecordCodec::appendLe16(out, 0x1234);
        RecordCodec::appendLe32(out, 0xA1B2C3D4u);
        // The low byte comes first, so 0x1234 is written as 34 12, and the second number follows
        // without padding.
        QCOMPARE(out, QByteArray::fromHex("3412d4c3b2a1"));
        QCOMPARE(RecordCodec::readLe16(out.constData()), quint16(0x1234));
        // The 32-bit number starts after the two bytes of the first. Its bytes are all above 7F,
        // so reading them as signed chars would spoil the result.
        QCOMPARE(RecordCodec::readLe32(out.constData() + 2), 0xA1B2C3D4u);
    }
};

QTEST_GUILESS_MAIN(tst_RecordCodec)
#include "tst_RecordCodec.moc"
