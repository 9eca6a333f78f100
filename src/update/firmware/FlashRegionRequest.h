#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>

// The part of the unit's flash that firmware may be written to: the 256 KiB that
// a mass erase blanks, from the start of flash.
namespace KalderFlash {
inline constexpr uint32_t BASE_ADDRESS = 0x08000000;
inline constexpr uint32_t SIZE_BYTES = 0x40000;
// Last byte inside the flash, 0x0803FFFF.
inline constexpr uint32_t LAST_ADDRESS = BASE_ADDRESS + SIZE_BYTES - 1;

// True when `size` bytes from `address` stay inside the flash (an empty span never does).
inline bool contains(uint64_t address, uint64_t size)
{
    return size > 0 && address >= BASE_ADDRESS && address <= LAST_ADDRESS
        && size <= uint64_t(LAST_ADDRESS) - address + 1;
}
} // namespace KalderFlash

// One region of firmware to write.
struct FlashRegionRequest
{
    QByteArray data;
    uint32_t address = 0;
    // Erase the region's pages first; the DfuSe file carries no such flag.
    bool erase = false;
    // For log lines only.
    QString label;
};

using FlashRegionList = QList<FlashRegionRequest>;
