/*
 * Builds a DfuSe firmware file in memory and computes the checksum that closes it. build adds up
 * the sizes first, because the headers state the length of data that follows them, then appends
 * the parts in file order and the CRC last. Numbers are stored little-endian whatever the host's
 * byte order.
 */
#include "update/firmware/DfuSeFile.h"

#include <QtEndian>

#include <array>

namespace {

constexpr char PREFIX_SIGNATURE[] = "DfuSe";
constexpr uint8_t PREFIX_FORMAT_VERSION = 0x01;
constexpr uint8_t TARGET_COUNT = 1;
// Signature 5, version 1, file size 4, target count 1.
constexpr int PREFIX_SIZE = 11;

constexpr char TARGET_SIGNATURE[] = "Target";
constexpr uint8_t TARGET_ALTERNATE_SETTING = 0;
constexpr uint32_t TARGET_NAMED = 1;
constexpr int TARGET_NAME_SIZE = 255;
// Signature 6, alternate setting 1, named flag 4, name 255, element bytes 4, element count 4.
constexpr int TARGET_PREFIX_SIZE = 274;

// Address and data size, 4 bytes each.
constexpr int ELEMENT_HEADER_SIZE = 8;

constexpr uint16_t SUFFIX_DEVICE_RELEASE = 0x0000;
constexpr uint16_t SUFFIX_DFU_VERSION = 0x011A;
constexpr char SUFFIX_SIGNATURE[] = "UFD";
// Four 16-bit fields, signature 3, this size byte 1, CRC 4.
constexpr uint8_t SUFFIX_SIZE = 16;

constexpr uint32_t CRC_POLYNOMIAL = 0xEDB88320;
constexpr uint32_t CRC_INITIAL = 0xFFFFFFFF;

// Entry n is what eight single-bit steps make of the byte n, so the CRC can advance a byte per
// lookup. Computed at compile time.
constexpr std::array<uint32_t, 256> makeCrcTable()
{
    std::array<uint32_t, 256> table {};
    for (uint32_t n = 0; n < table.size(); ++n) {
        uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? (CRC_POLYNOMIAL ^ (c >> 1)) : (c >> 1);
        table[n] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> CRC_TABLE = makeCrcTable();

// The type of the value sets how many bytes go out, so callers must cast to the width of the
// field.
template <typename T> void appendLittleEndian(QByteArray& out, T value)
{
    char bytes[sizeof(T)];
    qToLittleEndian(value, bytes);
    out.append(bytes, sizeof(T));
}

} // namespace

uint32_t dfuSeCrc32(const QByteArray& bytes)
{
    uint32_t crc = CRC_INITIAL;
    for (const char byte : bytes)
        crc = (crc >> 8) ^ CRC_TABLE[(crc ^ uint8_t(byte)) & 0xFF];
    return crc;
}

QByteArray DfuSeFile::build(const FlashRegionList& regions)
{
    if (regions.isEmpty())
        return {};

    // One region of 1000 bytes gives 1008 element bytes and a file of 11 + 274 + 1008 + 16 = 1309
    // bytes.
    qsizetype elementBytes = 0;
    for (const FlashRegionRequest& region : regions)
        elementBytes += ELEMENT_HEADER_SIZE + region.data.size();
    const qsizetype fileSize = PREFIX_SIZE + TARGET_PREFIX_SIZE + elementBytes + SUFFIX_SIZE;

    // Assembled in one buffer, in file order: prefix, target prefix, elements, suffix.
    QByteArray file;
    file.reserve(fileSize);

    // The - 1 leaves out the string's closing NUL, which is not part of the format.
    file.append(PREFIX_SIGNATURE, sizeof(PREFIX_SIGNATURE) - 1);
    file.append(char(PREFIX_FORMAT_VERSION));
    appendLittleEndian(file, uint32_t(fileSize));
    file.append(char(TARGET_COUNT));

    file.append(TARGET_SIGNATURE, sizeof(TARGET_SIGNATURE) - 1);
    file.append(char(TARGET_ALTERNATE_SETTING));
    appendLittleEndian(file, TARGET_NAMED);
    file.append(TARGET_NAME_SIZE, '\0');
    appendLittleEndian(file, uint32_t(elementBytes));
    appendLittleEndian(file, uint32_t(regions.size()));

    for (const FlashRegionRequest& region : regions) {
        appendLittleEndian(file, region.address);
        appendLittleEndian(file, uint32_t(region.data.size()));
        file.append(region.data);
    }

    appendLittleEndian(file, SUFFIX_DEVICE_RELEASE);
    appendLittleEndian(file, BOOTLOADER_PRODUCT_ID);
    appendLittleEndian(file, BOOTLOADER_VENDOR_ID);
    appendLittleEndian(file, SUFFIX_DFU_VERSION);
    file.append(SUFFIX_SIGNATURE, sizeof(SUFFIX_SIGNATURE) - 1);
    file.append(char(SUFFIX_SIZE));
    // The CRC is computed before the append, so it covers everything but itself.
    appendLittleEndian(file, dfuSeCrc32(file));

    Q_ASSERT(file.size() == fileSize);
    return file;
}
