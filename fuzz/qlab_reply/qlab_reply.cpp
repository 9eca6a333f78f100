// QLab replies, updates and events as the OSC transport delivers them: the first
// byte of a message picks the address, the rest up to a NUL byte (which no JSON
// text holds) or the end is the reply's JSON text (or, for updates and events, a
// cue id argument); the byte after a NUL starts the next message. So a reply can
// meet the state earlier ones built: running cues reach the timing code only for
// cues that a cue-list reply and a values reply made known.
#include "bridge/qlab/QLabCueStateManager.h"
#include "bridge/qlab/QlabInterface.h"
#include "osc/OscServer.h"
#include "support/FuzzInput.h"

#include <iterator>

namespace {
const char* const kAddresses[] = {
    "/reply/cueLists",
    "/reply/selectedCues",
    "/reply/runningCues",
    "/reply/workspaces",
    "/reply/version",
    "/reply/cue_id/A/valuesForKeys",
    "/reply/cue_id/A/name",
    "/update/workspace/W/cue/A",
    "/update/workspace/W/cueList/L/playbackPosition",
    "/qlab/event/workspace/cue/start",
    "/qlab/event/workspace/cue/stop",
    "/qlab/event/workspace/playhead",
    "/disconnect",
    "/update/workspace/W/cue_id/A",
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    static OscServer server(OscServer::TCP);
    static QlabInterface qlab(&server, nullptr);
    static QLabCueStateManager manager(&qlab);
    const QByteArray& bytes = input.bytes();
    for (qsizetype at = 0; at < bytes.size();) {
        qsizetype end = bytes.indexOf('\0', at + 1);
        if (end < 0)
            end = bytes.size();
        const quint8 selector = quint8(bytes.at(at));
        const QString address = QString::fromLatin1(kAddresses[selector % std::size(kAddresses)]);
        emit server.messageReceived(address, { QString::fromUtf8(bytes.mid(at + 1, end - at - 1)) });
        at = end + 1;
    }
    return 0;
}
