#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

// Reads one top-level value of a property list, XML or binary, as text: what
// the macOS settings reader gives for a key of a bundle's Info.plist. Strings
// and numbers come back as written, booleans as "true" or "false"; a missing
// file, a missing key, a value of another kind or a damaged list give the
// empty text. The binary reader never reads outside the bytes it is given.
class PropertyListReader
{
public:
    // Info.plist files are a few kilobytes; anything far larger is no bundle's.
    static constexpr qint64 kMaxFileBytes = 8 * 1024 * 1024;

    static QString readValue(const QString& filePath, const QString& key);
    static QString valueFromData(const QByteArray& data, const QString& key);

private:
    static QString xmlValue(const QByteArray& data, const QString& key);
    static QString binaryValue(const QByteArray& data, const QString& key);
};
