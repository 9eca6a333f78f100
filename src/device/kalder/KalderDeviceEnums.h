#pragma once

#include <QObject>

// The DAW type and playhead status that go on the wire to the unit. KalderDevice
// re-exports both (`using DAWType = KalderDeviceEnums::DAWType;`) so callers write
// KalderDevice::DAWType::Qlab; they live here so the data model and the bridges can
// use them without pulling in the device object.
namespace KalderDeviceEnums {
Q_NAMESPACE

enum class DAWType : quint8 {
    None = 0,
    Ableton = 1,
    ProTools = 2,
    Qlab = 3,
    LogicPro = 4,
    Reaper = 5,
};
Q_ENUM_NS(DAWType)

enum class PlayStatus : quint8 {
    Stopped = 0,
    Paused = 1,
    Playing = 2,
    Recording = 3,
};
Q_ENUM_NS(PlayStatus)

} // namespace KalderDeviceEnums
