#pragma once

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QList>
#include <QMutex>
#include <QString>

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

    explicit LogBatchStore(const QString& folder);

    QString folder() const { return m_folder; }
    bool ensureFolder() const;

    // Writes a batch body ({"entries": [...]}) as a new batch file; false when
    // it could not be written (the entries are then not on disk).
    bool write(const QByteArray& body);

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
    bool replaceEntries(const QString& path, const QJsonArray& entries) const;

    static QString batchFileName(qint64 number);

private:
    QString temporaryPath();
    qint64 nextNumber(qint64 nowMs);

    QString m_folder;
    QMutex m_nameLock; // guards m_lastNumber and m_temporaryCounter
    qint64 m_lastNumber = 0;
    quint64 m_temporaryCounter = 0;
};
