/*
 * Keeps the unit's global settings as one observable record that views reach through Qt properties
 * and C++ code through typed accessors. Values are stored in the narrow types of the members,
 * while the numeric setters take wider ones and report by their result whether a value was
 * accepted. Each property names its own NOTIFY signal, so a view follows single fields. The record
 * can also be turned into bytes and JSON, read back from either, checked and compared by content.
 */
#pragma once

#include "device/kalder/KalderDataEnums.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QVariantList>

#include <array>

// The unit's global parameters: display, mode, selection, bank lock, MIDI input, the
// loop-creation lengths of the four pads, display options and the unit's identity.
class DeviceConfiguration : public QObject
{
    Q_OBJECT
    // Numbers are int (qint64 for the 32-bit ones) so that a wider value written by a
    // view is refused, not wrapped.
    Q_PROPERTY(int theme READ theme WRITE setTheme NOTIFY themeChanged)
    Q_PROPERTY(int brightness READ brightness WRITE setBrightness NOTIFY brightnessChanged)
    Q_PROPERTY(
        KalderDataEnums::AltDisplay altDisplay READ altDisplay WRITE setAltDisplay NOTIFY altDisplayChanged)
    Q_PROPERTY(KalderDataEnums::TrackMode kalmode READ kalmode WRITE setKalmode NOTIFY kalmodeChanged)
    Q_PROPERTY(int setlist READ setlist WRITE setSetlist NOTIFY setlistChanged)
    Q_PROPERTY(int modeOffset READ modeOffset WRITE setModeOffset NOTIFY modeOffsetChanged)
    Q_PROPERTY(bool midiInActive READ midiInActive WRITE setMidiInActive NOTIFY midiInActiveChanged)
    Q_PROPERTY(
        int hardwareVersion READ hardwareVersion WRITE setHardwareVersion NOTIFY hardwareVersionChanged)
    Q_PROPERTY(qint64 serialNumber READ serialNumber WRITE setSerialNumber NOTIFY serialNumberChanged)
    Q_PROPERTY(qint64 dateCode READ dateCode WRITE setDateCode NOTIFY dateCodeChanged)
    Q_PROPERTY(int bankIndex READ bankIndex WRITE setBankIndex NOTIFY bankIndexChanged)
    Q_PROPERTY(bool bankLock READ bankLock WRITE setBankLock NOTIFY bankLockChanged)
    Q_PROPERTY(int bankLockNumber READ bankLockNumber WRITE setBankLockNumber NOTIFY bankLockNumberChanged)
    Q_PROPERTY(QVariantList loopCreate READ loopCreate WRITE setLoopCreate NOTIFY loopCreateChanged)
    Q_PROPERTY(bool loopOnBeat READ loopOnBeat WRITE setLoopOnBeat NOTIFY loopOnBeatChanged)
    Q_PROPERTY(
        bool showTrackNumber READ showTrackNumber WRITE setShowTrackNumber NOTIFY showTrackNumberChanged)
    Q_PROPERTY(
        bool errorOnDuplicate READ errorOnDuplicate WRITE setErrorOnDuplicate NOTIFY errorOnDuplicateChanged)

public:
    // Bytes 0 to 30 as the unit lays them out, then loopOnBeat at byte 31.
    static constexpr int BinarySize = 32;
    // The record's keys a configuration write carries to the unit; the others
    // (serial number, date code, ...) are the unit's own.
    static const QStringList& writtenKeys();
    // The two enum-based limits below name the last member of their enum, 4 for AltDisplay and 14
    // for TrackMode. A member appended to either enum stays outside the limit until the constant
    // here names it.
    static constexpr int MaxTheme = 1;
    static constexpr int MaxBrightness = 100;
    static constexpr int MaxAltDisplay = KalderDataEnums::ALTDISPLAY_TIME;
    static constexpr int MaxKalmode = KalderDataEnums::trackMode_cubase_marker;
    static constexpr int MaxSetlist = 9;
    static constexpr int MaxModeOffset = 207;
    static constexpr int MaxByte = 255;
    // The LL suffix and the qint64 type matter: 4294967295 does not fit a 32-bit int, where it
    // would turn negative and make a comparison against it useless.
    static constexpr qint64 MaxUint32 = 0xFFFFFFFFLL;
    // Bank numbers count from zero, so 3 is the last of the four banks that
    // KalderButton::BanksPerMode gives each mode.
    static constexpr int MaxBankIndex = 3;
    static constexpr int MaxBankLockNumber = 3;
    static constexpr int LoopPads = 4;
    static constexpr int LoopGestures = 3;
    // Zero is not a valid length, so a zero-filled LoopRows does not meet this range.
    static constexpr int MinLoopLength = 1;
    static constexpr int MaxLoopLength = 127;
    static constexpr int DefaultLoopLength = 4;

    using LoopRows = std::array<std::array<int, LoopGestures>, LoopPads>;

    explicit DeviceConfiguration(QObject* parent = nullptr);

    // The getters return the stored width, and the property system widens the result to the
    // declared int or qint64 when a view reads it.
    uchar theme() const { return m_theme; }
    uchar brightness() const { return m_brightness; }
    KalderDataEnums::AltDisplay altDisplay() const { return m_altDisplay; }
    KalderDataEnums::TrackMode kalmode() const { return m_kalmode; }
    uchar setlist() const { return m_setlist; }
    uchar modeOffset() const { return m_modeOffset; }
    bool midiInActive() const { return m_midiInActive; }
    uchar hardwareVersion() const { return m_hardwareVersion; }
    quint32 serialNumber() const { return m_serialNumber; }
    quint32 dateCode() const { return m_dateCode; }
    uchar bankIndex() const { return m_bankIndex; }
    bool bankLock() const { return m_bankLock; }
    uchar bankLockNumber() const { return m_bankLockNumber; }
    // Builds a variant list by value for views. loopRows() below returns a reference to the member
    // itself, which shows later changes and must not outlive this object.
    QVariantList loopCreate() const;
    const LoopRows& loopRows() const { return m_loopCreate; }
    bool loopOnBeat() const { return m_loopOnBeat; }
    bool showTrackNumber() const { return m_showTrackNumber; }
    bool errorOnDuplicate() const { return m_errorOnDuplicate; }

    // The parameter is int rather than the stored uchar for a reason: a brightness of 300
    // converted to uchar would arrive as 44, which lies within 0 to 100 and could no longer be
    // told from a valid value.
    bool setTheme(int value);
    bool setBrightness(int value);
    bool setAltDisplay(KalderDataEnums::AltDisplay value);
    bool setKalmode(KalderDataEnums::TrackMode value);
    bool setSetlist(int value);
    bool setModeOffset(int value);
    // Both values of a bool are valid, so there is no refusal to report.
    void setMidiInActive(bool value);
    bool setHardwareVersion(int value);
    bool setSerialNumber(qint64 value);
    bool setDateCode(qint64 value);
    bool setBankIndex(int value);
    void setBankLock(bool value);
    bool setBankLockNumber(int value);
    // Exactly four rows of exactly three lengths, each 1 to 127; anything else is refused whole.
    bool setLoopCreate(const QVariantList& rows);
    // The array type already fixes four rows of three, so unlike the variant list above, only the
    // lengths themselves can be wrong here.
    bool setLoopRows(const LoopRows& rows);
    bool setLoopOnBeat(bool value);
    void setShowTrackNumber(bool value);
    void setErrorOnDuplicate(bool value);

    QByteArray toBinary() const;
    bool fromBinary(const QByteArray& data, int offset);
    QJsonObject toJson() const;
    bool fromJson(const QJsonObject& object);
    bool validate(QStringList& errors) const;
    // QObject cannot be copied, so a duplicate has to be a new object. With a null parent the
    // caller has to delete it.
    DeviceConfiguration* clone(QObject* parent) const;

    // Compares contents, not identity: two separate objects may be equal. The inequality below is
    // derived from this one, so the two cannot disagree.
    bool operator==(const DeviceConfiguration& other) const;
    bool operator!=(const DeviceConfiguration& other) const { return !(*this == other); }

signals:
    // These names are tied to the NOTIFY entries above; a property whose value changes without its
    // signal leaves bindings in views showing the old value. There is no combined signal, so code
    // interested in several fields connects to each.
    void themeChanged();
    void brightnessChanged();
    void altDisplayChanged();
    void kalmodeChanged();
    void setlistChanged();
    void modeOffsetChanged();
    void midiInActiveChanged();
    void hardwareVersionChanged();
    void serialNumberChanged();
    void dateCodeChanged();
    void bankIndexChanged();
    void bankLockChanged();
    void bankLockNumberChanged();
    void loopCreateChanged();
    void loopOnBeatChanged();
    void showTrackNumberChanged();
    void errorOnDuplicateChanged();

private:
    // Takes the limit as qint64 so that one template serves both the uchar fields and the quint32
    // ones, whose limit exceeds int. The member pointer selects which property's signal belongs to
    // the field. As the body is not in this header, it can be instantiated only where the
    // definition is visible.
    template <typename T, typename V>
    bool storeInRange(T& member, V value, qint64 max, void (DeviceConfiguration::*signal)());

    uchar m_theme = 0;
    uchar m_brightness = MaxBrightness;
    KalderDataEnums::AltDisplay m_altDisplay = KalderDataEnums::ALTDISPLAY_ADVANCED;
    KalderDataEnums::TrackMode m_kalmode = KalderDataEnums::trackMode_ableton_allTracks;
    uchar m_setlist = 0;
    uchar m_modeOffset = 0;
    bool m_midiInActive = false;
    uchar m_hardwareVersion = 0;
    quint32 m_serialNumber = 0;
    quint32 m_dateCode = 0;
    uchar m_bankIndex = 0;
    bool m_bankLock = false;
    uchar m_bankLockNumber = 0;
    // Has no initialiser here, and nested arrays of int start out indeterminate, so the
    // constructor must fill every cell before anything reads them, using lengths of at least
    // MinLoopLength.
    LoopRows m_loopCreate;
    bool m_loopOnBeat = false;
    bool m_showTrackNumber = false;
    bool m_errorOnDuplicate = false;
};
