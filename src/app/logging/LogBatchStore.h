#pragma once

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QMutex>
#include <QString>

#include <deque>
#include <functional>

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

    // Why a write failed: the system's error, kept so a caller can tell a
    // full disk (which frees up) from a folder that refuses writes.
    struct WriteError
    {
        int code = 0; // errno
        QString text;
        bool noSpace() const;
    };

    // Writes a batch body ({"entries": [...]}) as a new batch file; false when
    // it could not be written (the entries are then not on disk, and *error
    // says why). `entries`: how many the cap counts if it drops the file (-1:
    // read them then).
    bool write(const QByteArray& body, qint64 entries = -1, WriteError* error = nullptr);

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

    // Deletes batch, set-aside and left-over temporary files older than maxAgeMs
    // and counts the batch files that remain. A file's age runs on the steady
    // clock from when this run wrote it or first saw it; a file of an earlier
    // run starts with the age its stored date gave then, unless that date lies
    // in the future or further back than kMaxStoredAgeMs (a clock set wrong at
    // either time): such a file ages from when it was first seen.
    PurgeResult purgeOlderThan(qint64 maxAgeMs);
    static constexpr qint64 kMaxStoredAgeMs = 365LL * 24 * 3600 * 1000;

    // The steady clock in ms; tests bring their own.
    using SteadyClock = std::function<qint64()>;
    void setSteadyClock(SteadyClock clock) { m_steadyMs = std::move(clock); }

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

    struct Known
    {
        qint64 firstSeenMs = 0; // steady clock
        qint64 storedAgeMs = 0; // the age it had then
    };
    void noteWritten(const QString& path);
    SteadyClock m_steadyMs;
    QMutex m_ageLock; // guards m_known
    QHash<QString, Known> m_known; // by file name
};
