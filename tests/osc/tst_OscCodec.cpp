/*
 * Checks the conversion between OSC packets, OscMessage and Qt variants, with liblo as an
 * independent second opinion. For incoming data liblo builds a packet, OscCodec::decode turns it
 * into an OscMessage and OscVariant::fromOsc turns its values into QVariants; encoding the decoded
 * message must give the packet's bytes again. For outgoing data the path is reversed and liblo's
 * decoder reads the result. The colour packet and many malformed ones are written out byte by
 * byte. QtTest runs a test with a _data partner once per row of that table.
 */
#include "osc/OscCodec.h"
#include "osc/OscVariant.h"
#include "support/logging/LogCapture.h"

#include <QColor>
#include <QtTest>

#include <lo/lo.h>

#include <functional>

namespace {
using Build = std::function<void(lo_message)>;

// liblo's own packet of one message.
QByteArray libloPacket(const char* path, const Build& build)
{
    lo_message m = lo_message_new();
    build(m);
    size_t size = 0;
    // With a null target liblo allocates the packet itself and reports its length in size. The
    // caller owns that memory, which comes from malloc, so it must go back through free once the
    // QByteArray has copied it.
    void* data = lo_message_serialise(m, path, nullptr, &size);
    QByteArray packet(static_cast<const char*>(data), qsizetype(size));
    free(data);
    lo_message_free(m);
    return packet;
}

// What liblo's decoder reads from a packet: the types, and each value as text.
QStringList libloReads(const QByteArray& packet)
{
    int result = 0;
    lo_message m
        = lo_message_deserialise(const_cast<char*>(packet.constData()), size_t(packet.size()), &result);
    // A packet that liblo refuses becomes a one-entry list with its error number, so the
    // comparison in the calling test fails and shows the reason.
    if (!m)
        return { QStringLiteral("liblo error %1").arg(result) };
    QStringList out;
    const char* types = lo_message_get_types(m);
    lo_arg** argv = lo_message_get_argv(m);
    out << QString::fromLatin1(types);
    for (int i = 0; types[i]; ++i) {
        lo_arg* a = argv[i];
        switch (types[i]) {
        case 'i':
            out << QString::number(a->i);
            break;
        case 'f':
            out << QString::number(a->f);
            break;
        case 's':
            out << QString::fromUtf8(&a->s);
            break;
        case 'b':
            out << QString::fromLatin1(
                QByteArray(static_cast<const char*>(lo_blob_dataptr(reinterpret_cast<lo_blob>(a))),
                    int(lo_blob_datasize(reinterpret_cast<lo_blob>(a))))
                    .toHex());
            break;
        // Tags that carry no data, such as T and F, still add an empty text, so entry i + 1 of the
        // result belongs to types[i]: "Tifs" gives "", "3", "2.5" and "Go" after the tags.
        default:
            out << QString();
            break;
        }
    }
    lo_message_free(m);
    return out;
}

QByteArray rawColourPacket()
{
    // Four bytes each of address, tags and colour. The length is given because the literal
    // contains NULs, at which QByteArray would otherwise stop.
    return QByteArray("/c\0\0,r\0\0\x11\x22\x33\x44", 12);
}
} // namespace

// QTest::addColumn and QFETCH keep the value in a QVariant, which needs the type declared. The
// macro specialises a template and so has to stand outside the namespace.
Q_DECLARE_METATYPE(Build)

class tst_OscCodec : public QObject
{
    Q_OBJECT
private slots:
    // liblo encodes one argument of each tag; we decode it to the program's value,
    // and encoding what we decoded gives liblo's bytes back.
    void everyIncomingTag_data()
    {
        QTest::addColumn<Build>("build");
        QTest::addColumn<QVariant>("expected");
        QTest::addColumn<int>("unsupportedCode"); // -1: no warning

        const QByteArray blob("\xc0\xdb\x00\x41\x05", 5);
        QTest::newRow("b") << Build([blob](lo_message m) {
            lo_blob b = lo_blob_new(int32_t(blob.size()), blob.constData());
            lo_message_add_blob(m, b);
            // The message holds its own copy of the blob, so it can be freed before libloPacket
            // serialises.
            lo_blob_free(b);
        }) << QVariant(blob)
                           << -1;
        QTest::newRow("c") << Build([](lo_message m) { lo_message_add_char(m, 'x'); })
                           << QVariant::fromValue(QChar('x')) << -1;
        QTest::newRow("f") << Build([](lo_message m) { lo_message_add_float(m, 2.5f); }) << QVariant(2.5f)
                           << -1;
        QTest::newRow("d") << Build([](lo_message m) { lo_message_add_double(m, -1.0e300); })
                           << QVariant(-1.0e300) << -1;
        QTest::newRow("i") << Build([](lo_message m) { lo_message_add_int32(m, -7); }) << QVariant(-7) << -1;
        QTest::newRow("h") << Build([](lo_message m) { lo_message_add_int64(m, -(1LL << 40)); })
                           << QVariant(qlonglong(-(1LL << 40))) << -1;
        QTest::newRow("T") << Build([](lo_message m) { lo_message_add_true(m); }) << QVariant(true) << -1;
        QTest::newRow("F") << Build([](lo_message m) { lo_message_add_false(m); }) << QVariant(false) << -1;
        QTest::newRow("s") << Build([](lo_message m) { lo_message_add_string(m, "Cue \xc3\xa9"); })
                           << QVariant(QStringLiteral("Cue é")) << -1;
        // The text fills its four bytes exactly, so the terminating NUL needs four more: eight
        // bytes on the wire. Padding only when the length is not a multiple of four would lose the
        // NUL.
        QTest::newRow("s of four") << Build([](lo_message m) { lo_message_add_string(m, "abcd"); })
                                   << QVariant(QStringLiteral("abcd")) << -1;
        QTest::newRow("S") << Build([](lo_message m) { lo_message_add_symbol(m, "sym"); })
                           << QVariant(QStringLiteral("sym")) << -1;
        // 2024-01-01T00:00:00.5Z: NTP seconds 3913056000, half a second of fraction.
        QTest::newRow("t") << Build([](lo_message m) {
            lo_message_add_timetag(m, lo_timetag { 3913056000u, 0x80000000u });
        }) << QVariant(QDateTime(QDate(2024, 1, 1), QTime(0, 0, 0, 500), Qt::UTC))
                           << -1;
        // For this row and the next two, decoding succeeds and only the conversion to a QVariant
        // fails: it gives an invalid variant and a warning that names the number in the last
        // column.
        QTest::newRow("N") << Build([](lo_message m) { lo_message_add_nil(m); }) << QVariant() << 9;
        QTest::newRow("I") << Build([](lo_message m) { lo_message_add_infinitum(m); }) << QVariant() << 10;
        QTest::newRow("m") << Build([](lo_message m) {
            uint8_t midi[4] = { 0, 0x90, 60, 100 };
            lo_message_add_midi(m, midi);
        }) << QVariant() << 11;
    }
    void everyIncomingTag()
    {
        QFETCH(Build, build);
        QFETCH(QVariant, expected);
        QFETCH(int, unsupportedCode);
        const QByteArray packet = libloPacket("/tag", build);
        OscMessage message;
        QString why;
        QVERIFY2(OscCodec::decode(packet, message, &why), qPrintable(why));
        QCOMPARE(message.address, QStringLiteral("/tag"));
        LogCapture log;
        const QVariantList args = OscVariant::fromOsc(message.values);
        QCOMPARE(args.size(), 1);
        QCOMPARE(args.first(), expected);
        // QVariant's equality converts between number types, so a float 2.5 equals a double 2.5.
        // Only this check notices an "f" that arrives as a double or an "i" as a qlonglong.
        QCOMPARE(args.first().metaType(), expected.metaType());
        QCOMPARE(
            log.contains(QtWarningMsg, QStringLiteral("Unsupported OSC value type: %1").arg(unsupportedCode)),
            unsupportedCode >= 0);
        QCOMPARE(OscCodec::encode(message), packet);
    }

    void unsupportedValuesOfOneMessageGiveOneWarning()
    {
        const QByteArray packet = libloPacket("/many", [](lo_message m) {
            for (int i = 0; i < 200; ++i)
                lo_message_add_nil(m);
            lo_message_add_int32(m, 7);
        });
        OscMessage message;
        QVERIFY(OscCodec::decode(packet, message));
        LogCapture log;
        const QVariantList args = OscVariant::fromOsc(message.values);
        QCOMPARE(args.size(), 201);
        QCOMPARE(args.last(), QVariant(7));
        QCOMPARE(log.count(QtWarningMsg, QStringLiteral("Unsupported OSC value type")), 1);
        // The one line stands for the whole message and carries the total, so a long list of nils
        // cannot fill the log.
        QVERIFY(log.contains(QtWarningMsg, QStringLiteral("Unsupported OSC value type: 9 (200 values")));
    }

    void colourFromHandBuiltBytes()
    {
        OscMessage message;
        QVERIFY(OscCodec::decode(rawColourPacket(), message));
        QCOMPARE(OscVariant::fromOsc(message.values).first().value<QColor>(), QColor(0x11, 0x22, 0x33, 0x44));
        QCOMPARE(OscCodec::encode(message), rawColourPacket());
    }

    void unsupportedValuesKeepTheirPlace()
    {
        const QByteArray packet = libloPacket("/mix", [](lo_message m) {
            lo_message_add_int32(m, 1);
            lo_message_add_nil(m);
            uint8_t midi[4] = { 0, 0xB0, 7, 64 };
            lo_message_add_midi(m, midi);
            lo_message_add_string(m, "end");
        });
        OscMessage message;
        QVERIFY(OscCodec::decode(packet, message));
        // An unsupported value becomes an invalid QVariant instead of vanishing, so "end" stays at
        // index 3 for listeners that read arguments by position.
        QCOMPARE(OscVariant::fromOsc(message.values),
            (QVariantList { 1, QVariant(), QVariant(), QStringLiteral("end") }));
    }

    // What we send, as liblo's decoder reads it.
    void outgoingValues_data()
    {
        QTest::addColumn<QVariantList>("args");
        QTest::addColumn<QStringList>("liblo");
        QTest::addColumn<QString>("warning");
        QTest::newRow("true, 3, 2.5, a QString") << QVariantList { true, 3, 2.5, QStringLiteral("Go") }
                                                 << QStringList { "Tifs", "", "3", "2.5", "Go" } << QString();
        QTest::newRow("false and a QByteArray")
            << QVariantList { false, QByteArray("raw") } << QStringList { "Fs", "", "raw" } << QString();
        // Only the low 32 bits are sent. 2^33 is a multiple of 2^32 and drops out, which leaves 5,
        // and no warning is expected.
        QTest::newRow("qlonglong narrowed to i")
            << QVariantList { qlonglong((1LL << 33) + 5) } << QStringList { "i", "5" } << QString();
        QTest::newRow("double as f") << QVariantList { 0.1 } << QStringList { "f", QString::number(0.1f) }
                                     << QString();
        QTest::newRow("float as f") << QVariantList { 1.5f } << QStringList { "f", "1.5" } << QString();
        // The text is nine bytes long but is sent as "ab" and two NULs. If the padding were worked
        // out from all nine bytes, the reader would look for the 4 in the wrong place.
        QTest::newRow("a text with a NUL ends there, the next value in its place")
            << QVariantList { QByteArray("ab\0cdefgh", 9), 4 } << QStringList { "si", "ab", "4" } << QString();
        QTest::newRow("unsigned int as s after the warning")
            << QVariantList { 7u } << QStringList { "s", "7" }
            << QStringLiteral("Unsupported argument type: uint");
        // An empty string is still sent for it, so arguments after it would keep their index.
        QTest::newRow("a list has no text")
            << QVariantList { QVariant(QVariantList { 1 }) } << QStringList { "s", "" }
            << QStringLiteral("Unsupported argument type: QVariantList");
    }
    void outgoingValues()
    {
        QFETCH(QVariantList, args);
        QFETCH(QStringList, liblo);
        QFETCH(QString, warning);
        LogCapture log;
        const QByteArray packet
            = OscCodec::encode(OscMessage { QStringLiteral("/out"), OscVariant::toOsc(args) });
        QCOMPARE(libloReads(packet), liblo);
        QCOMPARE(log.problemCount(), warning.isEmpty() ? 0 : 1);
        if (!warning.isEmpty())
            QVERIFY(log.contains(QtWarningMsg, warning));
    }

    void blobWithFramingBytesAsLibloReadsIt()
    {
        OscMessage message { QStringLiteral("/blob"),
            { OscValue::ofBytes(OscType::Blob, QByteArray("\xc0\xdb\x01", 3)) } };
        // The codec leaves 0xC0 and 0xDB as they are. Escaping them belongs to SlipFraming, which
        // wraps a finished packet for a TCP stream.
        QCOMPARE(libloReads(OscCodec::encode(message)), (QStringList { "b", "c0db01" }));
    }

    // The transport decodes every message into one OscMessage and encodes into
    // one buffer: nothing of an earlier message may show through, and what a
    // listener still holds of it must not change.
    void reusedMessageAndPacketHoldOnlyTheLatest()
    {
        const QByteArray blob(100, '\xc0');
        // The order matters: a long message comes before a shorter one, the types change at each
        // position (s b i, i s b, b h s), addresses repeat and change, a failure lies between good
        // packets, and the last message has no arguments.
        const QList<QByteArray> packets {
            libloPacket("/a",
                [&blob](lo_message m) {
                    lo_message_add_string(m, "a string long enough to need its own memory");
                    lo_blob b = lo_blob_new(int(blob.size()), blob.constData());
                    lo_message_add_blob(m, b);
                    lo_blob_free(b);
                    lo_message_add_int32(m, 1);
                }),
            libloPacket("/a",
                [](lo_message m) {
                    lo_message_add_int32(m, 2);
                    lo_message_add_string(m, "x");
                    lo_blob b = lo_blob_new(3, "abc");
                    lo_message_add_blob(m, b);
                    lo_blob_free(b);
                }),
            libloPacket("/b",
                [&blob](lo_message m) {
                    lo_blob b = lo_blob_new(int(blob.size()), blob.constData());
                    lo_message_add_blob(m, b);
                    lo_blob_free(b);
                    lo_message_add_int64(m, -5);
                    lo_message_add_string(m, "");
                }),
            QByteArray("/x\0\0,s\0\0abcd", 12), // fails: the message keeps no values
            libloPacket("/\xc3\xbc",
                [](lo_message m) {
                    lo_message_add_float(m, 1.5f);
                    lo_message_add_symbol(m, "sym");
                }),
            libloPacket("/\xc3\xbc", [](lo_message m) { lo_message_add_true(m); }),
            libloPacket("/b", [](lo_message) {}),
        };
        OscMessage reused;
        QByteArray packet;
        OscMessage held; // what a listener kept of the one before
        OscMessage heldExpected;
        QByteArray heldPacket;
        QByteArray heldPacketExpected;
        for (const QByteArray& bytes : packets) {
            OscMessage fresh;
            const bool ok = OscCodec::decode(bytes, fresh);
            QCOMPARE(OscCodec::decode(bytes, reused), ok);
            if (!ok) {
                QVERIFY(reused.values.isEmpty());
                continue;
            }
            QCOMPARE(reused.address, fresh.address);
            QCOMPARE(reused.values, fresh.values);
            // By now reused has been overwritten with the new message, while held is still the
            // copy of the last good one. On the first pass both sides are empty; after a failed
            // packet the same copy is checked again by the next good one.
            QCOMPARE(held.address, heldExpected.address);
            QCOMPARE(held.values, heldExpected.values);
            // Copies of Qt containers share their data until one side writes, so a decoder that
            // wrote into old storage without detaching would change held as well.
            held = reused;
            heldExpected = fresh;

            OscCodec::encode(reused, packet);
            // The buffer keeps its earlier content between passes, so a shorter packet must also
            // cut off the tail of a longer one.
            QCOMPARE(packet, bytes);
            QCOMPARE(heldPacket, heldPacketExpected);
            heldPacket = packet;
            heldPacketExpected = bytes;
        }
        QCOMPARE(reused.address, QStringLiteral("/b"));
    }

    // Each is dropped with a reason, and nothing past the packet is read (the
    // fuzz target runs these under AddressSanitizer).
    void badPackets_data()
    {
        QTest::addColumn<QByteArray>("packet");
        // Sixteen bytes: address, tags, int and string take four each. Cutting four leaves an
        // aligned packet whose string is gone; cutting one breaks the alignment.
        const QByteArray good = libloPacket("/x", [](lo_message m) {
            lo_message_add_int32(m, 1);
            lo_message_add_string(m, "abc");
        });
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("truncated") << good.left(good.size() - 4);
        QTest::newRow("not aligned") << good.left(good.size() - 1);
        QTest::newRow("missing comma") << QByteArray("/x\0\0i\0\0\0\0\0\0\1", 12);
        QTest::newRow("address only") << QByteArray("/x\0\0", 4);
        QTest::newRow("address without NUL") << QByteArray("/abc", 4);
        QTest::newRow("string without NUL") << QByteArray("/x\0\0,s\0\0abcd", 12);
        QTest::newRow("blob past the end") << QByteArray("/x\0\0,b\0\0\0\0\0\x10zzzz", 16);
        // The size reads as -4 when signed. Added to the read position it would step backwards, so
        // comparing it with the bytes left is not enough.
        QTest::newRow("negative blob size") << QByteArray("/x\0\0,b\0\0\xff\xff\xff\xfc", 12);
        QTest::newRow("unknown tag") << QByteArray("/x\0\0,q\0\0\0\0\0\1", 12);
        QTest::newRow("array tags") << QByteArray("/x\0\0,[i]\0\0\0\0\0\0\0\1", 16);
        // Twenty bytes are still aligned and each argument is complete, so only a check that the
        // arguments end where the packet ends can refuse this.
        QTest::newRow("bytes after the arguments") << good + QByteArray(4, '\0');
        // A 16-byte header, the element size 12 and a complete 12-byte message: well formed in
        // OSC, yet refused because decode yields a single message.
        QTest::newRow("bundle") << QByteArray("#bundle\0\0\0\0\0\0\0\0\1", 16) + QByteArray("\0\0\0\x0c", 4)
                + QByteArray("/x\0\0,i\0\0\0\0\0\1", 12);
        QTest::newRow("no address slash") << QByteArray("x\0\0\0,\0\0\0", 8);
    }
    void badPackets()
    {
        QFETCH(QByteArray, packet);
        OscMessage message;
        QString why;
        QVERIFY(!OscCodec::decode(QByteArrayView(packet), message, &why));
        QVERIFY(!why.isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_OscCodec)
#include "tst_OscCodec.moc"
