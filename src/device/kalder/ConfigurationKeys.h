#pragma once

// The keys of a unit's configuration, named once for every reader and writer:
// the record's JSON (export files, the edited copy, the map a write is built
// from) and the map a PARAMETERS reply is decoded into. The two spell every
// field alike except the mode, which the reply calls "kalMode".
namespace ConfigurationKeys {

inline constexpr char kTheme[] = "theme";
inline constexpr char kBrightness[] = "brightness";
inline constexpr char kAltDisplay[] = "altDisplay";
inline constexpr char kKalmode[] = "kalmode";
inline constexpr char kReplyKalMode[] = "kalMode";
inline constexpr char kMidiInActive[] = "midiInActive";
inline constexpr char kShowTrackNumber[] = "showTrackNumber";
inline constexpr char kErrorOnDuplicate[] = "errorOnDuplicate";
inline constexpr char kBankIndex[] = "bankIndex";
inline constexpr char kBankLock[] = "bankLock";
inline constexpr char kBankLockNumber[] = "bankLockNumber";
inline constexpr char kLoopCreate[] = "loopCreate";
inline constexpr char kLoopOnBeat[] = "loopOnBeat";

// Only the record holds these; the unit reports them with its identity.
inline constexpr char kSetlist[] = "setlist";
inline constexpr char kModeOffset[] = "modeOffset";
inline constexpr char kHardwareVersion[] = "hardwareVersion";
inline constexpr char kSerialNumber[] = "serialNumber";
inline constexpr char kDateCode[] = "dateCode";

} // namespace ConfigurationKeys
