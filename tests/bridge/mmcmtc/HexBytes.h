#pragma once

#include <QByteArray>

#include <vector>

// "F0 7F 7F 06 02 F7" as bytes.
inline std::vector<unsigned char> hexBytes(const char* text)
{
    const QByteArray raw = QByteArray::fromHex(QByteArray(text).replace(' ', ""));
    return std::vector<unsigned char>(raw.begin(), raw.end());
}
