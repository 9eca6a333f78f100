/*
 * Defines the numbers that settings, pads and messages share, registered with Qt's meta-object
 * system so that their names are available at run time and in properties. Each enum has a fixed
 * 32-bit underlying type, so casting an arbitrary byte to it is well defined but may give a value
 * with no member. Code that takes numbers from outside therefore has to check the range, as
 * KalderButton does for colours.
 */
#pragma once

#include <QObject>

// Value sets of the controller's data model. The numbers, gaps included, are what the
// unit and the stored documents carry.
namespace KalderDataEnums {
Q_NAMESPACE

enum KalderId : qint32 {
    KALDER_MASTER_ID = 0x12,
    KALDER_SPARE_ID = 0x14,
};
Q_ENUM_NS(KalderId)

enum KalderMode : qint32 {
    // Starts at 1, as TrackType does, so a zero-initialised value matches no member.
    KALDER_MODE_SESSION = 1,
    KALDER_MODE_ARRANGEMENT = 2,
};
Q_ENUM_NS(KalderMode)

enum TrackType : qint32 {
    KALDER_TRACK_TYPE_SCENE = 1,
    KALDER_TRACK_TYPE_CUEPOINT = 2,
};
Q_ENUM_NS(TrackType)

enum PlayheadStatus : qint32 {
    KALDER_PLAYHEAD_STATUS_STOPPED = 0,
    KALDER_PLAYHEAD_STATUS_PAUSED = 1,
    KALDER_PLAYHEAD_STATUS_PLAYING = 2,
};
Q_ENUM_NS(PlayheadStatus)

enum Color : qint32 {
    // Runs from 0 to 9 without gaps, so a plain range check suffices. KalderButton::MaxLedColor
    // names the last member and must follow if one is appended.
    COLOR_BLUE = 0,
    COLOR_RED = 1,
    COLOR_GREEN = 2,
    COLOR_YELLOW = 3,
    COLOR_MAGENTA = 4,
    COLOR_CYAN = 5,
    COLOR_ORANGE = 6,
    COLOR_WHITE = 7,
    COLOR_BLACK = 8,
    COLOR_GREY = 9,
};
Q_ENUM_NS(Color)

enum SetListType : qint32 {
    // The first six values match the pad modes named in KalderButton.cpp. The last two have no
    // pads of their own: mode 6 would start at index 216, one past MaxIndex.
    SLT_ABLETON = 0,
    SLT_PROTOOLS = 1,
    SLT_LOGIC = 2,
    SLT_REAPER = 3,
    SLT_MIDI = 4,
    SLT_QLAB = 5,
    SLT_BITWIG = 6,
    SLT_CUBASE = 7,
};
Q_ENUM_NS(SetListType)

enum TrackMode : qint32 {
    // Up to 10, halving the value gives the matching SetListType, as in 5 / 2 = 2 for Logic. That
    // stops at 11, where 11 / 2 is 5 and not SLT_BITWIG, so the conversion needs an explicit
    // mapping.
    trackMode_ableton_allTracks = 0,
    trackMode_ableton_setList = 1,
    trackMode_protools_allTracks = 2,
    trackMode_protools_setList = 3,
    trackMode_logic_allTracks = 4,
    trackMode_logic_setList = 5,
    trackMode_reaper_allTracks = 6,
    trackMode_reaper_setList = 7,
    trackMode_midiMode_transport = 8,
    trackMode_midiMode_marker = 9,
    trackMode_qlab = 10,
    trackMode_bitwig_master = 11,
    trackMode_bitwig_scene = 12,
    trackMode_cubase_generic = 13,
    trackMode_cubase_marker = 14,
};
Q_ENUM_NS(TrackMode)

// MIDI status nibbles; polyphonic aftertouch (10) and pitch bend (14) have no member.
enum MidiCCType : qint32 {
    // The nibble is the upper half of a status byte: NOTE_ON with channel bits 0 makes 0x90.
    NOTE_OFF = 8,
    NOTE_ON = 9,
    CC = 11,
    PROGRAM_CHANGE = 12,
    CHANNEL_PRESSURE = 13,
};
Q_ENUM_NS(MidiCCType)

// Pad press functions. The gaps are the unit's own numbering.
enum ButtonModeEvent : qint32 {
    // Values such as 5, 9 and 14 have no member, so lying between 0 and 76 does not prove that a
    // number is a function.
    btmoEv_MIDI_FEATURES = 0,
    btmoEv_BANK_NEXT = 1,
    btmoEv_BANK_PREV = 2,
    btmoEv_BANK_LOCK = 3,

    btmoEv_ABLETON_PLAY_MARKER_KALDER = 4,
    btmoEv_ABLETON_PAUSE = 6,
    btmoEv_ABLETON_STOP = 7,
    btmoEv_ABLETON_PREV_MARKER_KALDER = 8,
    btmoEv_ABLETON_FASTREWIND_START = 10,
    btmoEv_ABLETON_FASTREWIND_STOP = 11,
    btmoEv_ABLETON_RESTART_TRACK = 12,
    btmoEv_ABLETON_NEXT_MARKER_KALDER = 13,
    btmoEv_ABLETON_FASTFORWARD_START = 15,
    btmoEv_ABLETON_FASTFORWARD_STOP = 16,

    btmoEv_PROTOOLS_PLAY_MARKER_KALDER = 17,
    btmoEv_PROTOOLS_PAUSE = 19,
    btmoEv_PROTOOLS_PREV_MARKER_KALDER = 20,
    btmoEv_PROTOOLS_FASTREWIND_START = 22,
    btmoEv_PROTOOLS_FASTREWIND_STOP = 23,
    btmoEv_PROTOOLS_RESTART_TRACK = 24,
    btmoEv_PROTOOLS_NEXT_MARKER_KALDER = 25,
    btmoEv_PROTOOLS_FASTFORWARD_START = 27,
    btmoEv_PROTOOLS_FASTFORWARD_STOP = 28,

    btmoEv_LOGIC_PLAY_MARKER_KALDER = 29,
    btmoEv_LOGIC_PAUSE = 31,
    btmoEv_LOGIC_PREV_MARKER_KALDER = 32,
    // A stop value cannot be computed as start plus one: 35 here and 48 in the Reaper group are
    // gaps.
    btmoEv_LOGIC_FASTREWIND_START = 34,
    btmoEv_LOGIC_RESTART_TRACK = 36,
    btmoEv_LOGIC_NEXT_MARKER_KALDER = 37,
    btmoEv_LOGIC_FASTFORWARD_START = 39,
    btmoEv_LOGIC_FASTFORWARD_STOP = 40,

    btmoEv_REAPER_PLAY_MARKER_KALDER = 41,
    btmoEv_REAPER_PAUSE = 43,
    btmoEv_REAPER_STOP = 44,
    btmoEv_REAPER_PREV_MARKER_KALDER = 45,
    btmoEv_REAPER_FASTREWIND_START = 47,
    btmoEv_REAPER_RESTART_TRACK = 49,
    btmoEv_REAPER_NEXT_MARKER_KALDER = 50,
    btmoEv_REAPER_FASTFORWARD_START = 52,
    btmoEv_REAPER_FASTFORWARD_STOP = 53,

    btmoEv_MIDI_SELECT_MARKER = 54,
    btmoEv_MIDI_PLAY = 55,
    btmoEv_MIDI_PAUSE = 56,
    btmoEv_MIDI_PREV_MARKER = 57,
    btmoEv_MIDI_FASTREWIND_START = 58,
    btmoEv_MIDI_FASTREWIND_STOP = 59,
    btmoEv_MIDI_NEXT_MARKER = 60,
    btmoEv_MIDI_FASTFORWARD_START = 61,
    btmoEv_MIDI_FASTFORWARD_STOP = 62,
    btmoEv_MIDI_NOTE = 63,

    btmoEv_QLAB_PLAY_CUE = 64,
    btmoEv_QLAB_PAUSE_CUE = 65,
    btmoEv_QLAB_PREV_MARKER = 66,
    btmoEv_QLAB_NEXT_MARKER = 67,
    btmoEv_QLAB_PREV_CUE_LIST = 68,
    btmoEv_QLAB_NEXT_CUE_LIST = 69,
    btmoEv_QLAB_PANIC = 70,

    btmoEv_LOOP_IN_OUT = 71,
    btmoEv_LOOP_IN = 72,
    btmoEv_LOOP_OUT = 73,
    btmoEv_LOOP_ON_OFF = 74,
    btmoEv_LOOP_CREATE = 75,

    // One past the last function, 75, and not a function itself.
    btmoEv_KALDER_END_OF_FEATURES = 76,
};
Q_ENUM_NS(ButtonModeEvent)

enum AltDisplay : qint32 {
    // Contiguous from 0 to 4, which lets DeviceConfiguration::MaxAltDisplay describe the valid
    // range by its last member alone.
    ALTDISPLAY_ADVANCED = 0,
    ALTDISPLAY_STANDARD = 1,
    ALTDISPLAY_PADNAMES = 2,
    ALTDISPLAY_SIMPLE = 3,
    ALTDISPLAY_TIME = 4,
};
Q_ENUM_NS(AltDisplay)

} // namespace KalderDataEnums
