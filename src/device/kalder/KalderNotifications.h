#pragma once

#include "device/kalder/KalderDeviceEnums.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

// The values of the notifications a host sends its unit about the DAW, and of
// the bootloader request. Every notification starts with the host's source id.
namespace KalderNotifications {

struct Notification
{
    QString command;
    QList<QVariant> values;
    friend bool operator==(const Notification&, const Notification&) = default;
};

inline constexpr int kArrangementMode = 2; // KALDER_MODE_ARRANGEMENT
inline constexpr int kCuePointListType = 2; // KALDER_TRACK_TYPE_CUEPOINT

// The unit's bootloader-entry request. These bytes are defined by the unit's
// firmware (its bootloader recognises the message by this exact content); it is
// not a VProtocol frame and goes out unchanged, outside the protocol engine.
inline const QByteArray kDfuEntrySysEx = QByteArray::fromHex("f07d4b4446550af7");
// The confirmation pattern the firmware expects as the values of DFU_MODE.
inline const QList<QVariant> kDfuConfirmationValues { 0x44, 0x46, 0x55, 0x2D, 0x4B };

Notification dawMode(int sourceId, int mode);
// The track number is left out when negative.
Notification playheadStatus(int sourceId, KalderDeviceEnums::PlayStatus status, int trackNumber);
Notification resetCueScene(int sourceId);
Notification trackInfo(int sourceId, int index, const QString& name, const QString& key, int duration, int bpm);
Notification autoNext(int sourceId);
Notification mtcSync(int sourceId, qint64 tPlayRedodUs, qint64 masterSamplesAtPlay);
// The go timestamp is always 0: "execute immediately".
Notification sync(int sourceId, int commandToSync, int argument);
// A DAW track list transfer: DAW_MODE, RESET_CUE_SCENE, DAW_TRACKLIST_NEW, then
// one DAW_TRACKLIST_TRACK per marker ({"name", "key", "duration", "bpm"}).
QList<Notification> setlistTransfer(int sourceId, const QList<QVariant>& markers);

} // namespace KalderNotifications
