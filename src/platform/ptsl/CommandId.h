#pragma once

namespace PTSLC_CPP {

// Pro Tools scripting command ids, by the numbers the service gives them.
enum class CommandId : int {
    GetTrackList = 3,
    GetSessionSampleRate = 35,
    GetSessionTimeCodeRate = 38,
    GetSessionName = 42,
    GetSessionStartTime = 44,
    GetTransportState = 59,
    TogglePlayState = 64,
    GetMemoryLocations = 69,
    RegisterConnection = 70,
    SetTimelineSelection = 81,
    GetTimelineSelection = 82,
    SelectMemoryLocation = 84,
    GetSubCounterFormat = 103,
};

} // namespace PTSLC_CPP
