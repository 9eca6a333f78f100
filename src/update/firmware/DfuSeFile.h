#pragma once

#include "update/firmware/FlashRegionRequest.h"

#include <QByteArray>

#include <cstdint>

// The DfuSe file format (DFU 1.1 with ST's extension) as the boot loader takes it.
namespace DfuSeFile {
// The boot loader the files are addressed to.
inline constexpr uint16_t BOOTLOADER_VENDOR_ID = 0x0483;
inline constexpr uint16_t BOOTLOADER_PRODUCT_ID = 0xDF11;

// The whole file for the regions, one image element per region in list order;
// empty for an empty list.
QByteArray build(const FlashRegionList& regions);
} // namespace DfuSeFile

// CRC of the DFU suffix: reflected CRC-32 from 0xFFFFFFFF without the final XOR,
// so the complement of zlib's crc32. Over a whole file, CRC field included, it is 0.
uint32_t dfuSeCrc32(const QByteArray& bytes);
