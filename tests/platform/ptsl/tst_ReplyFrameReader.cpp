// Splitting the reply stream into frames, fed in every chunk size, and reading payloads.
#include "platform/ptsl/PtslWire.h"
#include "platform/ptsl/ReplyFrameReader.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace PTSLC_CPP;

namespace {
// The limit counts payload bytes only: a payload of exactly 32 bytes must still come out as a
// frame, although its length field is larger because it also covers the id.
constexpr std::size_t kLimit = 32;

// The length field covers the id and the payload but not itself, so frame(1, "{}") announces
// kIdBytes + 2.
std::string frame(std::uint32_t id, const std::string& payload)
{
    std::string out;
    Wire::writeU32(out, std::uint32_t(Wire::kIdBytes + payload.size()));
    Wire::writeU32(out, id);
    return out + payload;
}

// Writes a length that need not match the bytes after it, for streams frame() cannot build: a
// length too small to hold an id, or one far larger than what follows.
std::string bareLength(std::uint32_t length, const std::string& rest = {})
{
    std::string out;
    Wire::writeU32(out, length);
    return out + rest;
}

// "F<id>:<payload>", "O<id>", "M" per event, joined by '|'.
QString describe(ReplyFrameReader& reader)
{
    QStringList parts;
    for (;;) {
        // One append() can complete several events, so next() is called until it reports None.
        // With "two frames" fed as a single chunk, both frames come out of this one loop.
        const auto event = reader.next();
        if (event.kind == ReplyFrameReader::Kind::None)
            break;
        if (event.kind == ReplyFrameReader::Kind::Frame)
            parts << QStringLiteral("F%1:%2").arg(event.id).arg(QString::fromStdString(event.payload));
        else if (event.kind == ReplyFrameReader::Kind::Oversize)
            parts << QStringLiteral("O%1").arg(event.id);
        else
            parts << QStringLiteral("M");
    }
    return parts.join(QLatin1Char('|'));
}
} // namespace

class tst_ReplyFrameReader : public QObject
{
    Q_OBJECT

private slots:
    void splitsStreamInAnyChunking_data();
    void splitsStreamInAnyChunking();
    void decodesReplyPayloads_data();
    void decodesReplyPayloads();
};

void tst_ReplyFrameReader::splitsStreamInAnyChunking_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QString>("events");
    // 42 bytes, ten over the limit.
    const std::string big(kLimit + 10, 'x');
    QTest::newRow("two frames") << QByteArray::fromStdString(frame(1, "{}") + frame(2, "[1]"))
                                << "F1:{}|F2:[1]";
    QTest::newRow("empty payload") << QByteArray::fromStdString(frame(5, "")) << "F5:";
    // The announced length of 2 covers just "ab", so the next frame is found only if exactly those
    // two bytes are skipped.
    QTest::newRow("length below an id, then a frame")
        << QByteArray::fromStdString(bareLength(2, "ab") + frame(3, "{}")) << "M|F3:{}";
    // The reader has to pass over all 42 payload bytes of frame 7, or it would take some of them
    // for the length of frame 8.
    QTest::newRow("oversize skipped, stream stays in step")
        << QByteArray::fromStdString(frame(7, big) + frame(8, "{}")) << "O7|F8:{}";
    QTest::newRow("payload exactly at the limit") << QByteArray::fromStdString(
        frame(9, std::string(kLimit, 'y'))) << QStringLiteral("F9:") + QString(kLimit, 'y');
    // Only three payload bytes follow the id, yet the event is expected: it must be reported once
    // the id is known, without waiting for the rest. The explicit size 7 keeps the leading NUL
    // bytes, and the split literal stops \x04 from taking "abc" as further hex digits.
    QTest::newRow("huge announced length") << QByteArray::fromStdString(bareLength(0xFFFFFFFFu,
        std::string("\0\0\0\x04"
                    "abc",
            7))) << "O4";
}

void tst_ReplyFrameReader::splitsStreamInAnyChunking()
{
    QFETCH(QByteArray, stream);
    QFETCH(QString, events);
    // Runs from one byte at a time up to the whole stream at once, with a new reader for each size
    // so that no buffered bytes carry over.
    for (qsizetype chunk = 1; chunk <= stream.size(); ++chunk) {
        ReplyFrameReader reader(kLimit);
        QStringList seen;
        for (qsizetype at = 0; at < stream.size(); at += chunk) {
            const QByteArray part = stream.mid(at, chunk);
            reader.append(part.constData(), std::size_t(part.size()));
            const QString got = describe(reader);
            // A chunk that completes no event gives an empty string; adding it would put stray '|'
            // separators into the joined result.
            if (!got.isEmpty())
                seen << got;
        }
        QCOMPARE(seen.join(QLatin1Char('|')), events);
    }
}

void tst_ReplyFrameReader::decodesReplyPayloads_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("problem");
    // The body is JSON text held in a JSON string. Decoding removes one level of escaping and
    // leaves {"a":1} as text.
    QTest::newRow("completed") << QByteArray(R"({"status":3,"body":"{\"a\":1}","error":""})") << 3
                               << R"({"a":1})"
                               << ""
                               << "";
    QTest::newRow("failed") << QByteArray(R"({"status":4,"error":"PT_NoOpenedSession"})") << 4 << ""
                            << "PT_NoOpenedSession"
                            << "";
    // Here -1 is a status the reply really carries, so no problem is expected. The rows below also
    // end with -1, and only their problem text tells the two cases apart.
    QTest::newRow("no response") << QByteArray(R"({"status":-1})") << -1 << ""
                                 << ""
                                 << "";
    // A body or error that is not a string reads as empty and does not make the reply a problem.
    QTest::newRow("wrong member types") << QByteArray(R"({"status":3,"body":5,"error":{}})") << 3 << ""
                                        << ""
                                        << "";
    QTest::newRow("status 6") << QByteArray(R"({"status":6})") << -1 << ""
                              << ""
                              << "reply status 6 is not a task status";
    // Must be refused, not cut down to the valid status 3.
    QTest::newRow("status fraction") << QByteArray(R"({"status":3.5})") << -1 << ""
                                     << ""
                                     << "is not a task status";
    QTest::newRow("status text") << QByteArray(R"({"status":"3"})") << -1 << ""
                                 << ""
                                 << "not a number";
    QTest::newRow("no status") << QByteArray(R"({"body":"{}"})") << -1 << ""
                               << ""
                               << "no status";
    QTest::newRow("array") << QByteArray("[3]") << -1 << ""
                           << ""
                           << "not a JSON object";
    QTest::newRow("garbage") << QByteArray("\xff\xfe{") << -1 << ""
                             << ""
                             << "not a JSON object";
}

void tst_ReplyFrameReader::decodesReplyPayloads()
{
    QFETCH(QByteArray, payload);
    QFETCH(int, status);
    QFETCH(QString, body);
    QFETCH(QString, error);
    QFETCH(QString, problem);
    const Wire::Reply reply = Wire::decodeReplyPayload(payload.toStdString());
    QVERIFY2(QString::fromStdString(reply.problem).contains(problem), reply.problem.c_str());
    // contains() is true for an empty string, so the check above cannot fail in rows that expect
    // no problem; this comparison covers them.
    QCOMPARE(reply.problem.empty(), problem.isEmpty());
    QCOMPARE(int(reply.status), status);
    QCOMPARE(QString::fromStdString(reply.body), body);
    QCOMPARE(QString::fromStdString(reply.error), error);
}

QTEST_APPLESS_MAIN(tst_ReplyFrameReader)
#include "tst_ReplyFrameReader.moc"
