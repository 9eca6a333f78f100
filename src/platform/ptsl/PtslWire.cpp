/*
 * Turns requests into length-prefixed frames and reply payloads into Reply values. encodeRequest
 * builds the JSON first, because the length prefix needs its byte size, and then writes the header
 * through writeU32. decodeReplyPayload works on a payload already cut out of the stream and
 * reports unusable input in Reply::problem.
 */
#include "platform/ptsl/PtslWire.h"

#include "numeric/CheckedInteger.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>
#include <optional>

namespace PTSLC_CPP::Wire {

namespace {
constexpr int kByteBits = 8;
constexpr std::uint32_t kByteMask = 0xFF;

std::string textMember(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString().toStdString() : std::string();
}
} // namespace

void writeU32(std::string& out, std::uint32_t value)
{
    // Starts at shift 24 so the high byte goes out first: 258 is written as 00 00 01 02.
    for (int shift = 3 * kByteBits; shift >= 0; shift -= kByteBits)
        out.push_back(static_cast<char>((value >> shift) & kByteMask));
}

std::uint32_t readU32(const char* bytes)
{
    // The cast to unsigned char keeps a byte such as 0xFF from being sign-extended over the higher
    // bits. The caller must supply four readable bytes.
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < kLengthBytes; ++i)
        value = (value << kByteBits) | (static_cast<unsigned char>(bytes[i]));
    return value;
}

std::string encodeRequest(std::uint32_t id, const CppPTSLRequest& request)
{
    QJsonObject object;
    object.insert(QStringLiteral("command"), static_cast<int>(request.GetCommandId()));
    if (request.GetSessionId())
        object.insert(QStringLiteral("session_id"), QString::fromStdString(*request.GetSessionId()));
    // The body goes in as a JSON string, not as a nested object, so its quotes are escaped.
    object.insert(QStringLiteral("body"), QString::fromStdString(request.GetBody()));
    const QByteArray payload = QJsonDocument(object).toJson(QJsonDocument::Compact);

    std::string frame;
    frame.reserve(kHeaderBytes + std::size_t(payload.size()));
    // The length counts the id but not itself: a 10-byte payload gives 14, in a frame of 18 bytes.
    writeU32(frame, std::uint32_t(kIdBytes + std::size_t(payload.size())));
    writeU32(frame, id);
    frame.append(payload.constData(), std::size_t(payload.size()));
    return frame;
}

Reply decodeReplyPayload(const std::string& payload)
{
    Reply reply;
    QJsonParseError error {};
    const QJsonDocument document
        = QJsonDocument::fromJson(QByteArray::fromRawData(payload.data(), qsizetype(payload.size())), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        reply.problem = "reply is not a JSON object";
        return reply;
    }
    const QJsonObject object = document.object();
    const QJsonValue status = object.value(QLatin1String("status"));
    const double number = status.toDouble(std::nan(""));
    // Checked before the cast: {"status":1e300} must not reach an integer conversion.
    const std::optional<int> code = CheckedInteger::whole<int>(number);
    // Status 3 passes as Completed; 6 is refused, and reply.status keeps its default
    // NoResponseReceived.
    if (!status.isDouble() || !code || !isTaskStatus(*code)) {
        reply.problem = status.isUndefined() ? std::string("reply has no status")
            : status.isDouble()
            ? "reply status " + QByteArray::number(number).toStdString() + " is not a task status"
            : std::string("reply status is not a number");
        return reply;
    }
    reply.status = static_cast<TaskStatus>(*code);
    reply.body = textMember(object, "body");
    reply.error = textMember(object, "error");
    reply.sessionId = textMember(object, "session_id");
    return reply;
}

} // namespace PTSLC_CPP::Wire
