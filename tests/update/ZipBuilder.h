#pragma once

#include <QByteArray>
#include <QList>

// Writes ZIP archives byte by byte (stored, or deflated on request), so tests
// can make the archives no well-behaved tool would: names with "..", absolute
// names, links, entries made on other systems, sizes that lie.
class ZipBuilder
{
public:
    static constexpr quint16 kHostDos = 0;
    static constexpr quint16 kHostVms = 2;
    static constexpr quint16 kHostUnix = 3;
    static constexpr quint16 kHostAtari = 5;
    static constexpr quint16 kHostBeos = 16;
    static constexpr quint16 kHostAtheos = 30;
    static constexpr quint32 kRegularFileMode = 0100644;
    static constexpr quint32 kSymlinkMode = 0120777;
    static constexpr quint32 kFifoMode = 0010644;

    struct Entry
    {
        QByteArray name;
        QByteArray data;
        quint16 host = kHostUnix;
        quint32 unixMode = kRegularFileMode;
        // The mode goes into the attributes of any host, not only Unix.
        bool modeOnAnyHost = false;
        // Extra fields, in the central and the local header alike.
        QByteArray extra {};
        // The local header's name when it differs from the directory's.
        QByteArray localName {};
        bool badCrc = false;
        // The uncompressed size both headers declare, when it is to differ from the data's.
        qint64 declaredSize = -1;
        // Deflated (method 8) rather than stored.
        bool deflated = false;
    };

    void add(const Entry& entry) { m_entries.append(entry); }
    void add(const QByteArray& name, const QByteArray& data) { add(Entry { name, data }); }
    // The end record's entry counts, when they are to disagree with the headers.
    void setEndCount(quint16 count) { m_endCount = count; }
    QByteArray archive() const;

    static quint32 crc32(const QByteArray& data);
    // Info-ZIP's Unicode path field (0x7075) naming `name`, for the header name `headerName`.
    static QByteArray unicodePathField(const QByteArray& headerName, const QByteArray& name);
    // ASi's Unix field (0x756e) with that mode.
    static QByteArray asiUnixField(quint16 mode);
    // An end record naming a directory of one harmless entry that stops short of it;
    // unzip takes the gap for bytes put in front of the archive, shifts every offset
    // by it and reads a second directory of the same size, which holds a link.
    static QByteArray shiftedDirectory();

private:
    QList<Entry> m_entries;
    int m_endCount = -1;
};
