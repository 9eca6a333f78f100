// Bytes from the scripting port as the client library reads them: split into
// reply frames, each payload decoded, and each body read by the PTSL manager's
// readers. Whatever listens on the port is taken for Pro Tools.
#include "bridge/protools/PTSLReplies.h"
#include "platform/ptsl/PtslWire.h"
#include "platform/ptsl/ReplyFrameReader.h"

#include <cstddef>
#include <cstdint>

namespace {
constexpr std::size_t kMaxPayloadBytes = 64 * 1024;
// Chunk sizes vary with the input so that split frames are exercised too.
constexpr std::size_t kMaxChunk = 97;
// Memory-location caps small enough for the fuzzer's replies to cross them.
constexpr std::size_t kMaxCapLimit = 8;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PTSLC_CPP::ReplyFrameReader reader(kMaxPayloadBytes);
    const std::size_t chunk = size == 0 ? 1 : 1 + data[0] % kMaxChunk;
    for (std::size_t at = 0; at < size; at += chunk) {
        const std::size_t length = at + chunk > size ? size - at : chunk;
        reader.append(reinterpret_cast<const char*>(data + at), length);
        for (;;) {
            const auto event = reader.next();
            if (event.kind == PTSLC_CPP::ReplyFrameReader::Kind::None)
                break;
            if (event.kind != PTSLC_CPP::ReplyFrameReader::Kind::Frame)
                continue;
            const PTSLC_CPP::Wire::Reply reply = PTSLC_CPP::Wire::decodeReplyPayload(event.payload);
            if (!reply.problem.empty())
                continue;
            bool ok = false;
            const QJsonDocument body = PTSLReplies::parseBody(reply.body, &ok);
            (void)PTSLReplies::readSampleRate(body);
            (void)PTSLReplies::readFrameRate(body);
            (void)PTSLReplies::readStartTime(body);
            if (const auto cursor = PTSLReplies::readCursorText(body))
                (void)PTSLReplies::parseCursorPosition(*cursor);
            if (const auto state = PTSLReplies::readTransportState(body))
                (void)PTSLReplies::isPlayingState(*state);
            (void)PTSLReplies::readSessionName(body);
            (void)PTSLReplies::isNoSessionError(QString::fromStdString(reply.error));
            QJsonDocument capped = body;
            (void)PTSLReplies::capMemoryLocations(capped, int(size % kMaxCapLimit));
            (void)body.toJson(QJsonDocument::Compact);
        }
    }
    return 0;
}
