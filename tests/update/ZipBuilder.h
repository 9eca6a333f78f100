#pragma once

#include <QByteArray>
#include <QList>

// Writes ZIP archives byte by byte (stored, not compressed), so tests can make
// the archives no well-behaved tool would: names with "..", absolute names,
// links, entries made on other systems.
class ZipBuilder
{
public:
    static constexpr quint16 kHostDos = 0;
    static constexpr quint16 kHostUnix = 3;
    static constexpr quint32 kRegularFileMode = 0100644;
    static constexpr quint32 kSymlinkMode = 0120777;

    struct Entry
    {
        QByteArray name;
        QByteArray data;
        quint16 host = kHostUnix;
        quint32 unixMode = kRegularFileMode;
    };

    void add(const Entry& entry) { m_entries.append(entry); }
    void add(const QByteArray& name, const QByteArray& data) { add(Entry { name, data }); }
    QByteArray archive() const;

    static quint32 crc32(const QByteArray& data);

private:
    QList<Entry> m_entries;
};
