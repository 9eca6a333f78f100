#pragma once

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QList>
#include <QMutex>
#include <QString>

#include <deque>

// The folder of batch files waiting for upload. Files appear under their final
// name only once complete (written under a temporary name, then renamed), and a
// new batch never replaces an existing one. Nothing here logs: writes run
// inside the message handler's lock.
class LogBatchStore
{
public:
    enum class ReadResult { Entries, Unreadable, Broken };

    struct PurgeResult
    {
        int deleted = 0;
        int remaining = 0;
    };

    // How much may wait for upload: a proxy that stays away for a show, or
    // one never set up, must not fill the disk.
    struct Cap
    {
        static constexpr int kDefaultMaxFiles = 1000;
        static constexpr qint64 kDefaultMaxBytes = 16 * 1024 * 1024;
        int maxFiles = kDefaultMaxFiles;
        qint64 maxBytes = kDefaultMaxBytes;
    };

    struct Dropped
    {
        int files = 0;
        qint64 entries = 0;
    };

    explicit LogBatchStore(const QString& folder);
    LogBatchStore(const QString& folder, Cap cap);

    QString folder() const { return m_folder; }
    bool ensureFolder() const;

    // Writes a batch body ({"entries": [...]}) as a new batch file; false when
    // it could not be written (the entries are then not on disk). `entries`:
    // how many the cap counts if it drops the file (-1: read them then).
    bool write(const QByteArray& body, qint64 entries = -1);

    // Deletes the oldest batch files until one more of `incomingBytes` fits
    // under the cap, and says what went. The folder is listed once; after
    // that the files written are known, oldest first, and a file that an
    // upload or the purge took already is passed over.
    Dropped makeRoom(qint64 incomingBytes);
    Cap cap() const { return m_cap; }

    // The entry text that tells what the cap dropped in this run so far; such
    // entries are not counted again when their own batch is dropped.
    static QString capNote(const Cap& cap, const Dropped& total);
    static bool isCapNote(const QJsonValue& entry);

    // Batch files waiting for upload, oldest modification time first.
    QList<QFileInfo> pendingFiles() const;

    // Entries: the file is complete JSON and *entries holds its entries (maybe
    // none). Unreadable: it could not be opened and stays. Broken: empty or not
    // a JSON object.
    static ReadResult read(const QString& path, QJsonArray* entries);

    // Deletes batch, set-aside and left-over temporary files modified before
    // the cut-off and counts the batch files that remain.
    PurgeResult purgeOlderThan(const QDateTime& cutOffUtc) const;

    // Renames a batch the proxy refused so it is no longer sent but stays on
    // disk until the purge.
    bool setAside(const QString& path) const;

    // Rewrites a batch with the entries that were not yet sent, keeping its
    // place in the upload order.
    bool replaceEntries(const QString& path, const QJsonArray& entries, QString* error = nullptr) const;

    static QString batchFileName(qint64 number);

private:
    QString temporaryPath();
    qint64 nextNumber(qint64 nowMs);

    QString m_folder;
    const Cap m_cap;
    QMutex m_nameLock; // guards m_lastNumber and m_temporaryCounter
    qint64 m_lastNumber = 0;
    quint64 m_temporaryCounter = 0;
    struct Stored
    {
        QString path;
        qint64 bytes = 0;
        qint64 entries = -1; // unknown for an earlier run's file
    };
    // What the folder held at the first look plus what was written since,
    // oldest first: a superset, as uploads and the purge only take files
    // away. Guarded by m_capLock.
    QMutex m_capLock;
    bool m_looked = false;
    std::deque<Stored> m_stored;
    qint64 m_storedBytes = 0;
};
