/*
 * Pins down the text format in both directions: values to bytes, bytes to values, and a round trip
 * through both. Each encoded field ends in the byte 0x03, and a backslash escapes that byte and
 * itself. Encoding reports by index which values lost characters and which were left out. Decoding
 * has no type information, so it guesses numbers from the text, and the tables fix where that
 * guess stops.
 */
#include "device/protocol/TextPayloadCodec.h"

#include <QtTest>

// The wire text codec every payload is written in.
class tst_TextPayloadCodec : public QObject
{
    Q_OBJECT
private slots:
    void valuesEncode_data()
    {
        QTest::addColumn<QVariantList>("values");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QList<int>>("lossy");
        QTest::addColumn<QList<int>>("skipped");
        // The literals are split because a hex escape takes in as many hex digits as follow:
        // "\x0312" would be read as one escape. The bool goes out as 1.
        QTest::newRow("string, int, bool") << QVariantList { QStringLiteral("abc"), 12, true }
                                           << QByteArray("abc\x03"
                                                         "12\x03"
                                                         "1\x03")
                                           << QList<int> {} << QList<int> {};
        QTest::newRow("backslash doubled") << QVariantList { QStringLiteral("a\\b") }
                                           << QByteArray("a\\\\b\x03") << QList<int> {} << QList<int> {};
        // The terminator inside a text becomes a backslash and the digit 3, so a raw 0x03 on the
        // wire can be taken as the end of a field.
        QTest::newRow("terminator escaped") << QVariantList { QString(QChar(0x03)) } << QByteArray("\\3\x03")
                                            << QList<int> {} << QList<int> {};
        // The accented letter is dropped but its terminator stays, so field 1 arrives empty and
        // later fields would keep their positions.
        QTest::newRow("non-ASCII dropped and reported")
            << QVariantList { QStringLiteral("ok"), QString::fromUtf8("\xc3\xa9") }
            << QByteArray("ok\x03\x03") << QList<int> { 1 } << QList<int> {};
        // A double leaves no terminator behind, so 7 moves up to be the first field on the wire.
        // The reported index 0 counts in the input list, not in the output.
        QTest::newRow("double vanishes with its terminator")
            << QVariantList { 1.5, 7 } << QByteArray("7\x03") << QList<int> {} << QList<int> { 0 };
        // Shifting 1 left by 40 gives 1099511627776, and 4294967295 is the largest unsigned 32-bit
        // value; neither may be cut to a signed int.
        QTest::newRow("negative and 64-bit") << QVariantList { -5, qlonglong(1) << 40, 4294967295u, false }
                                             << QByteArray("-5\x03"
                                                           "1099511627776\x03"
                                                           "4294967295\x03"
                                                           "0\x03")
                                             << QList<int> {} << QList<int> {};
        QTest::newRow("invalid variant skipped")
            << QVariantList { QVariant(), 3 } << QByteArray("3\x03") << QList<int> {} << QList<int> { 0 };
        QTest::newRow("nothing") << QVariantList {} << QByteArray() << QList<int> {} << QList<int> {};
    }

    void valuesEncode()
    {
        QFETCH(QVariantList, values);
        QFETCH(QByteArray, bytes);
        QFETCH(QList<int>, lossy);
        QFETCH(QList<int>, skipped);
        TextPayloadCodec::EncodeReport report;
        // Compared as hex so that a failure shows the control bytes.
        QCOMPARE(TextPayloadCodec::encode(values, &report).toHex(' '), bytes.toHex(' '));
        QCOMPARE(report.lossyFields, lossy);
        QCOMPARE(report.skippedFields, skipped);
    }

    void bytesDecode_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QVariantList>("values");
        // The last field counts even without its terminator. Numbers come back as 64-bit integers,
        // hence 1LL.
        QTest::newRow("int then unterminated text") << QByteArray("1\x03"
                                                                  "a")
                                                    << QVariantList { 1LL, QStringLiteral("a") };
        // A terminator closes a field rather than separating two, so two of them give two empty
        // fields, not three.
        QTest::newRow("two empty fields") << QByteArray("\x03\x03") << QVariantList { QString(), QString() };
        QTest::newRow("empty payload") << QByteArray() << QVariantList {};
        QTest::newRow("canonical integers") << QByteArray("7\x03-12\x03"
                                                          "0\x03")
                                            << QVariantList { 7LL, -12LL, 0LL };
        // A text becomes a number just when the number would print back the same way. "007" as 7
        // would lose its zeros.
        QTest::newRow("non-canonical digits stay text")
            << QByteArray("007\x03+5\x03-0\x03-007\x03")
            << QVariantList { QStringLiteral("007"), QStringLiteral("+5"), QStringLiteral("-0"),
                   QStringLiteral("-007") };
        QTest::newRow("texts that only look numeric")
            << QByteArray(" 1\x03+1\x03-\x03"
                          "1.5\x03"
                          "12 \x03")
            << QVariantList { QStringLiteral(" 1"), QStringLiteral("+1"), QStringLiteral("-"),
                   QStringLiteral("1.5"), QStringLiteral("12 ") };
        // The bytes are a\\b\3\x and a terminator. The doubled backslash becomes one, \3 becomes
        // 0x03, and the unknown \x gives a plain x without its backslash.
        QTest::newRow("escapes") << QByteArray("a\\\\b\\3\\x\x03")
                                 << QVariantList { QString::fromLatin1("a\\b\x03x") };
        // Twenty digits exceed the signed 64-bit maximum of 9223372036854775807, which has
        // nineteen.
        QTest::newRow("too large for 64 bits stays text") << QByteArray(
            "99999999999999999999\x03") << QVariantList { QStringLiteral("99999999999999999999") };
        QTest::newRow("bytes above 0x7f as Latin-1")
            << QByteArray("\xe9\x03") << QVariantList { QString(QChar(0xe9)) };
    }

    void bytesDecode()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QVariantList, values);
        QCOMPARE(TextPayloadCodec::decode(bytes), values);
    }

    void textsRoundTrip()
    {
        const QVariantList values { QStringLiteral("Track \\ 1"), QString(QChar(0x03)), 42, -1, QString(),
            true, QStringLiteral("007") };
        // The round trip keeps content but not type: true comes back as the integer 1, and int as
        // 64-bit.
        const QVariantList back = TextPayloadCodec::decode(TextPayloadCodec::encode(values));
        QCOMPARE(back,
            (QVariantList { QStringLiteral("Track \\ 1"), QString(QChar(0x03)), 42LL, -1LL, QString(), 1LL,
                QStringLiteral("007") }));
        // A caller that wants a number from such a field still gets it.
        QCOMPARE(back.last().toInt(), 7);
    }
};

QTEST_GUILESS_MAIN(tst_TextPayloadCodec)
#include "tst_TextPayloadCodec.moc"
