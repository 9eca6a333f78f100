#pragma once

#include <QByteArray>
#include <QList>
#include <QVariant>

// What sends a unit into its bootloader.
namespace KalderBootloader {

// The unit's bootloader-entry request. These bytes are defined by the unit's
// firmware (its bootloader recognises the message by this exact content); it is
// not a VProtocol frame and goes out unchanged, outside the protocol engine.
inline const QByteArray kDfuEntrySysEx = QByteArray::fromHex("f07d4b4446550af7");

// The confirmation pattern the firmware expects as the values of DFU_MODE.
inline const QList<QVariant> kDfuConfirmationValues { 0x44, 0x46, 0x55, 0x2D, 0x4B };

} // namespace KalderBootloader
