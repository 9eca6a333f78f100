// A QLab reply, update or event as the OSC transport delivers it: the first
// byte picks the address, the rest is the reply's JSON text (or, for updates
// and events, a cue id argument).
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
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    static OscServer server(OscServer::TCP);
    static QlabInterface qlab(&server, nullptr);
    static QLabCueStateManager manager(&qlab);
    const QString address = QString::fromLatin1(kAddresses[input.selector() % std::size(kAddresses)]);
    emit server.messageReceived(address, { QString::fromUtf8(input.rest()) });
    return 0;
}
