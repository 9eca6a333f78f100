/*
 * Takes messages from payload to frames and back: building and parsing single frames, cutting long
 * payloads into chunks, and joining them again. The chunks of a message share a sequence number
 * and differ in the chunk status carried in the control byte, which is what the assembler goes by.
 * Its results tell whether a chunk was stored, completed a message, restarted one or was refused.
 * The random test sends encoded values along the whole path, and the later cases break the order
 * or length of the chunk stream on purpose.
 */
#include "device/protocol/ChunkAssembler.h"
#include "device/protocol/TextPayloadCodec.h"
#include "device/protocol/VProtocolFrame.h"

#include <QRandomGenerator>
#include <QtTest>

namespace {

// 16 is 0x10, the fifth byte of the frames written out in hex below.
constexpr quint8 kDeviceId = 16;

// Fills with a repeating a to z. As 55 is not a multiple of 26, neighbouring full chunks start at
// different letters ('a', 'd', 'g'), so swapped or repeated chunks show up when the payload is
// compared.
QByteArray filled(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char('a' + i % 26);
    return bytes;
}

// Feeds frames through parse and the assembler as the engine does; returns the completed payloads.
QList<QByteArray> reassemble(ChunkAssembler& assembler, const QList<QByteArray>& frames,
    QList<ChunkAssembler::Result>* results = nullptr)
{
    QList<QByteArray> complete;
    for (const QByteArray& bytes : frames) {
        VProtocolFrame frame;
        // Frames that do not parse are passed over and add nothing to results, so its indexes
        // match the frames only when all of them are valid.
        if (VProtocolFrame::parse(bytes, &frame) != VProtocolFrame::ParseError::None)
            continue;
        // The payload is handed over for changing: when the result is Complete, add() has replaced
        // the last chunk in it with the whole message, which is why frame.payload is collected
        // below.
        const ChunkAssembler::Result result
            = assembler.add(frame.sequence, frame.chunkStatus(), frame.payload);
        if (results)
            results->append(result);
        if (result == ChunkAssembler::Result::Complete)
            complete.append(frame.payload);
    }
    return complete;
}

} // namespace

// Frame layout, chunking of long payloads and their reassembly.
class tst_VProtocolFrame : public QObject
{
    Q_OBJECT
private slots:
    void frameLayout()
    {
        const QByteArray frame = VProtocolFrame::build(
            kDeviceId, 40, "ab", VProtocolFrame::RequestWithAck, 77, VProtocolFrame::MiddleChunk);
        // Start byte f0, manufacturer 00 3f 6b, device 10, sequence 4d (77), control 21, command
        // 28 (40), the payload "ab" and end byte f7. The control byte joins the middle chunk
        // status 0x20 with the acknowledged request type 1.
        QCOMPARE(frame.toHex(' '), QByteArray("f0 00 3f 6b 10 4d 21 28 61 62 f7"));

        VProtocolFrame parsed;
        QCOMPARE(VProtocolFrame::parse(frame, &parsed), VProtocolFrame::ParseError::None);
        QCOMPARE(parsed.sequence, quint8(77));
        QCOMPARE(parsed.commandId, quint8(40));
        QCOMPARE(parsed.messageType(), quint8(VProtocolFrame::RequestWithAck));
        QCOMPARE(parsed.chunkStatus(), VProtocolFrame::MiddleChunk);
        QCOMPARE(parsed.payload, QByteArray("ab"));

        // The smallest frame carries an empty payload.
        const QByteArray empty = VProtocolFrame::build(
            kDeviceId, 2, {}, VProtocolFrame::Notification, 0, VProtocolFrame::SingleFrame);
        // Eight bytes before the payload and the end byte after it make nine, which is why the
        // eight-byte row below is too short.
        QCOMPARE(empty.size(), VProtocolFrame::kMinFrameSize);
        QCOMPARE(VProtocolFrame::parse(empty, &parsed), VProtocolFrame::ParseError::None);
        QVERIFY(parsed.payload.isEmpty());
    }

    void badFramesAreRecognised_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<VProtocolFrame::ParseError>("error");
        QTest::newRow("eight bytes") << QByteArray::fromHex("f0003f6b10000102")
                                     << VProtocolFrame::ParseError::TooShort;
        QTest::newRow("empty") << QByteArray() << VProtocolFrame::ParseError::TooShort;
        QTest::newRow("no start byte")
            << QByteArray::fromHex("f1003f6b10000102f7") << VProtocolFrame::ParseError::BadFraming;
        // Nine bytes are long enough, so the fault found is the last byte, 61 instead of f7.
        QTest::newRow("truncated, no end byte")
            << QByteArray::fromHex("f0003f6b1000010261") << VProtocolFrame::ParseError::BadFraming;
        QTest::newRow("other manufacturer")
            << QByteArray::fromHex("f0004f6b10000102f7") << VProtocolFrame::ParseError::BadManufacturer;
        // Parsing does not filter by device: 7f passes although the frames built here use 10.
        QTest::newRow("other device id is fine")
            << QByteArray::fromHex("f0003f6b7f000102f7") << VProtocolFrame::ParseError::None;
        // On MIDI a byte of 0x80 or above is a status byte: no part of a frame's body.
        QTest::newRow("a note-on byte in the payload")
            << QByteArray::fromHex("f0003f6b1000010261906203f7") << VProtocolFrame::ParseError::BadBody;
        QTest::newRow("a clock byte in the header")
            << QByteArray::fromHex("f0003f6b10f8000102f7") << VProtocolFrame::ParseError::BadBody;
        // The first and last bytes are right for a frame, so the run-together pair is caught only
        // by looking at the bytes in between, where f7 f0 occurs.
        QTest::newRow("a second frame run into it")
            << QByteArray::fromHex("f0003f6b1000010261f7f0003f6b1000010262f7") << VProtocolFrame::ParseError::BadBody;
        // 0x80 is the lowest value refused in the body, so this row guards the boundary.
        QTest::newRow("a byte with only the top bit")
            << QByteArray::fromHex("f0003f6b1000010280f7") << VProtocolFrame::ParseError::BadBody;
    }

    void badFramesAreRecognised()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(VProtocolFrame::ParseError, error);
        VProtocolFrame frame;
        QCOMPARE(VProtocolFrame::parse(bytes, &frame), error);
    }

    void longPayloadsAreChunked_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QByteArray>("statuses");
        QTest::addColumn<QList<int>>("pieces");
        // An empty payload still needs one frame, or the command would not be sent at all. The
        // statuses column holds one byte per expected frame.
        QTest::newRow("empty") << 0 << QByteArray::fromHex("00") << QList<int> { 0 };
        QTest::newRow("55") << 55 << QByteArray::fromHex("00") << QList<int> { 55 };
        QTest::newRow("56") << 56 << QByteArray::fromHex("1030") << QList<int> { 55, 1 };
        // Exactly two full chunks: the second is already the last, with no empty chunk after it.
        // One more byte, as in the next row, brings the third.
        QTest::newRow("110") << 110 << QByteArray::fromHex("1030") << QList<int> { 55, 55 };
        QTest::newRow("111") << 111 << QByteArray::fromHex("102030") << QList<int> { 55, 55, 1 };
        QTest::newRow("120") << 120 << QByteArray::fromHex("102030") << QList<int> { 55, 55, 10 };
    }

    void longPayloadsAreChunked()
    {
        QFETCH(int, size);
        QFETCH(QByteArray, statuses);
        QFETCH(QList<int>, pieces);
        const QByteArray payload = filled(size);
        const QList<QByteArray> frames
            = VProtocolFrame::buildMessage(kDeviceId, 35, payload, VProtocolFrame::RequestWithReply, 9);
        QCOMPARE(frames.size(), statuses.size());
        // chunkCount() computes from the size alone and has to agree with the number of frames
        // actually built.
        QCOMPARE(VProtocolFrame::chunkCount(size), int(frames.size()));
        QByteArray joined;
        for (int i = 0; i < frames.size(); ++i) {
            VProtocolFrame frame;
            QCOMPARE(VProtocolFrame::parse(frames.at(i), &frame), VProtocolFrame::ParseError::None);
            QVERIFY(frames.at(i).size() <= VProtocolFrame::kMinFrameSize + VProtocolFrame::kMaxChunkPayload);
            // The chunk status sits in the upper half of the control byte and the message type in
            // the lower, so the two can be joined with OR.
            QCOMPARE(frame.control, quint8(quint8(statuses.at(i)) | VProtocolFrame::RequestWithReply));
            // Each chunk repeats the message's sequence number; the assembler refuses a chunk
            // whose number differs from the open message.
            QCOMPARE(frame.sequence, quint8(9));
            QCOMPARE(frame.commandId, quint8(35));
            QCOMPARE(int(frame.payload.size()), pieces.at(i));
            joined.append(frame.payload);
        }
        QCOMPARE(joined, payload);
    }

    // The fixed seed gives the same values on each run, so a failure can be repeated.
    void randomPayloadsRoundTrip()
    {
        // Random texts, numbers and flags up to several kilobytes, through the
        // codec, chunking, parsing and reassembly.
        QRandomGenerator random(20261215);
        // One assembler serves all rounds, so anything left over from a finished message would
        // spoil the next one.
        ChunkAssembler assembler;
        for (int round = 0; round < 200; ++round) {
            QVariantList values;
            // The upper bound is excluded, giving 1 to 119 values, and at least one value means
            // the payload is never empty.
            const int count = random.bounded(1, 120);
            for (int i = 0; i < count; ++i) {
                switch (random.bounded(3)) {
                case 0: {
                    QString text;
                    const int length = random.bounded(0, 80);
                    // Characters run from 1 to 0x7f. Staying within ASCII matters, because the
                    // codec drops anything above it and the texts would not come back equal.
                    for (int c = 0; c < length; ++c)
                        text.append(
                            QChar(random.bounded(1, 0x80))); // ASCII, terminator and backslash included
                    values.append(text);
                    break;
                }
                case 1:
                    // Random 64 bits read as signed, so about half of the numbers are negative.
                    values.append(qlonglong(random.generate64()));
                    break;
                default:
                    values.append(random.bounded(2) == 1);
                    break;
                }
            }
            const QByteArray payload = TextPayloadCodec::encode(values);
            // Below 128, since a sequence byte with the top bit set would make the frame's body
            // invalid.
            const uchar seq = uchar(random.bounded(128));
            const QList<QByteArray> frames
                = VProtocolFrame::buildMessage(kDeviceId, 71, payload, VProtocolFrame::Notification, seq);
            const QList<QByteArray> complete = reassemble(assembler, frames);
            QCOMPARE(complete.size(), 1);
            QCOMPARE(complete.first(), payload);

            const QVariantList decoded = TextPayloadCodec::decode(complete.first());
            // Strings, integers and bools each encode to exactly one field, so sent and decoded
            // values can be compared index by index.
            QCOMPARE(decoded.size(), values.size());
            for (int i = 0; i < values.size(); ++i) {
                // The decoder cannot know the sent type, so the type of the sent value decides how
                // the two are compared.
                const QVariant& sent = values.at(i);
                if (sent.typeId() == QMetaType::Bool) {
                    QCOMPARE(decoded.at(i).toInt(), sent.toBool() ? 1 : 0);
                } else if (sent.typeId() == QMetaType::QString) {
                    // A text made of digits comes back as the number it spells.
                    if (decoded.at(i).typeId() == QMetaType::LongLong)
                        QCOMPARE(decoded.at(i).toLongLong(), sent.toString().toLongLong());
                    else
                        QCOMPARE(decoded.at(i).toString(), sent.toString());
                } else {
                    QCOMPARE(decoded.at(i).toLongLong(), sent.toLongLong());
                }
            }
        }
    }

    void chunksOutOfOrderAreNeverDispatched()
    {
        // 120 bytes make three chunks of 55, 55 and 10, one of each status: first, middle and
        // last.
        const QList<QByteArray> message
            = VProtocolFrame::buildMessage(kDeviceId, 35, filled(120), VProtocolFrame::Notification, 5);
        const QByteArray first = message.at(0), middle = message.at(1), last = message.at(2);
        const QByteArray single = VProtocolFrame::build(
            kDeviceId, 7, "1\x03", VProtocolFrame::Notification, 6, VProtocolFrame::SingleFrame);
        using R = ChunkAssembler::Result;

        {
            // A last chunk with no first chunk before it, even on the buffer's sequence number.
            ChunkAssembler assembler;
            QList<R> results;
            QVERIFY(reassemble(assembler,
                { VProtocolFrame::build(kDeviceId, 35, "x", 0, 0, VProtocolFrame::LastChunk) }, &results)
                        .isEmpty());
            QCOMPARE(results, QList<R> { R::NoFirstChunk });
        }
        {
            // Lost first chunk: the rest of the message is refused piece by piece.
            ChunkAssembler assembler;
            QList<R> results;
            QVERIFY(reassemble(assembler, { middle, last }, &results).isEmpty());
            QCOMPARE(results, (QList<R> { R::NoFirstChunk, R::NoFirstChunk }));
        }
        {
            // A whole message, then its last chunk again: the repeat is not a message.
            ChunkAssembler assembler;
            QList<R> results;
            QCOMPARE(reassemble(assembler, { first, middle, last, last }, &results).size(), 1);
            QCOMPARE(results.last(), R::NoFirstChunk);
        }
        {
            // A chunk of another message drops the open one, and what follows it.
            ChunkAssembler assembler;
            QByteArray otherMiddle = middle;
            // Overwriting the sequence byte is enough to move the chunk to another message,
            // because the frame has no checksum to update.
            otherMiddle[VProtocolFrame::kSequenceOffset] = 6;
            QList<R> results;
            QVERIFY(reassemble(assembler, { first, otherMiddle, last }, &results).isEmpty());
            // The last chunk carries the right number, 5, but the mismatch has already closed its
            // message, so it counts as having no first chunk.
            QCOMPARE(results, (QList<R> { R::Pending, R::SequenceMismatch, R::NoFirstChunk }));
        }
        {
            // A single frame between chunks is a message of its own and leaves the reassembly alone.
            ChunkAssembler assembler;
            const QList<QByteArray> complete = reassemble(assembler, { first, single, middle, last });
            // The single frame is complete at once, so it comes out before the message whose
            // chunks surround it.
            QCOMPARE(complete.size(), 2);
            QCOMPARE(complete.at(0), QByteArray("1\x03"));
            QCOMPARE(complete.at(1), filled(120));
        }
        {
            // A lost last chunk: the next first chunk starts over.
            ChunkAssembler assembler;
            QList<R> results;
            // The third frame discards the two chunks before it and opens a new buffer, so the
            // five frames yield one message rather than a mixture of both attempts.
            QCOMPARE(reassemble(assembler, { first, middle, first, middle, last }, &results).size(), 1);
            QCOMPARE(results.at(2), R::Restarted);
        }
    }

    // A sender that never marks a last chunk must not make the buffer grow without end: the
    // assembler has to give up and drop what it holds.
    void endlessChunkStreamIsCut()
    {
        ChunkAssembler assembler;
        QByteArray piece = filled(VProtocolFrame::kMaxChunkPayload);
        QCOMPARE(assembler.add(3, VProtocolFrame::FirstChunk, piece), ChunkAssembler::Result::Pending);
        ChunkAssembler::Result result = ChunkAssembler::Result::Pending;
        int chunks = 0;
        // The count keeps the test itself from running forever if the limit failed; 10000 chunks
        // would be 550000 bytes.
        while (result == ChunkAssembler::Result::Pending && chunks < 10000) {
            // Filled anew on each pass, as add() may rewrite the array it is given.
            piece = filled(VProtocolFrame::kMaxChunkPayload);
            result = assembler.add(3, VProtocolFrame::MiddleChunk, piece);
            ++chunks;
        }
        QCOMPARE(result, ChunkAssembler::Result::TooLarge);
        // Being cut off leaves the assembler idle and empty, so no part of the oversized message
        // can join a later one.
        QVERIFY(!assembler.isAssembling());
        QCOMPARE(assembler.bufferedSize(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_VProtocolFrame)
#include "tst_VProtocolFrame.moc"
