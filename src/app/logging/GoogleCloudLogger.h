#pragma once

#include "CloudLogFormat.h"
#include "LogBatchStore.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QMutex>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <atomic>
#include <memory>
#include <optional>

class IProtocolTimeSource;
class QNetworkAccessManager;
class QNetworkReply;
class QThread;
class QTimer;

// What the application runs with; tests shorten the intervals and bring their
// own trust store.
struct CloudLoggerOptions
{
    static constexpr int kBatchIntervalMs = 5000;
    static constexpr int kUploadIntervalMs = 10000;
    static constexpr int kTransferTimeoutMs = 30000;
    static constexpr int kHeaderTimeoutMs = 10000;
    static constexpr int kStopWaitMs = 3000;
    // The proxy's reply is not used; a few lines of JSON at most are expected.
    static constexpr qint64 kMaxReplyBytes = 64 * 1024;
    // A failure that will repeat (a reply too large, a 4xx status) waits this
    // long before the next attempt, twice as long after each further one up to
    // the maximum; a batch refused alone this many times is set aside.
    static constexpr int kFirstRetryPauseMs = 10000;
    static constexpr int kMaxRetryPauseMs = 60 * 60 * 1000;
    static constexpr int kRefusalsBeforeSetAside = 3;

    QString batchFolder; // empty: "log_batches" in the application data folder
    int batchIntervalMs = kBatchIntervalMs;
    int uploadIntervalMs = kUploadIntervalMs;
    int transferTimeoutMs = kTransferTimeoutMs; // no data for this long ends an upload
    int headerTimeoutMs = kHeaderTimeoutMs;
    qint64 maxReplyBytes = kMaxReplyBytes;
    int stopWaitMs = kStopWaitMs;
    int firstRetryPauseMs = kFirstRetryPauseMs;
    int maxRetryPauseMs = kMaxRetryPauseMs;
    int refusalsBeforeSetAside = kRefusalsBeforeSetAside;
    // The clock of an upload's deadlines (the steady clock when empty); a test's
    // virtual one is used on the worker thread only.
    std::shared_ptr<IProtocolTimeSource> clock;
    LogBatchStore::Cap batchCap;
    std::optional<QSslConfiguration> sslConfiguration;
};

// Turns log messages into cloud log entries, keeps them in batch files and
// uploads them from its own thread "GCPLoggerThread" to the logging proxy,
// whose URL and application secret are the settings "logging/proxyUrl" and
// "logging/appSecret" (https only; no secret, no upload).
class GoogleCloudLogger : public QObject
{
    Q_OBJECT
public:
    static constexpr int kBatchSize = 50;
    static constexpr int kUploadLimit = 200;
    static constexpr int kPurgeAgeDays = 7;
    static const char* const kProxyUrlKey;
    static const char* const kAppSecretKey;

    // The process-wide uploader; null once it has been destroyed at exit.
    static GoogleCloudLogger* instance();

    // The application uses instance(); tests make their own.
    explicit GoogleCloudLogger(const CloudLoggerOptions& options);
    ~GoogleCloudLogger() override;

    void init();
    // True from init() until shutdown(): the worker thread exists.
    bool isRunning() const { return m_running; }

    // Called by the message handler under its lock, on any thread: never logs.
    void logMessage(QtMsgType type, const QString& category, const QString& message);

    // Crash reports the disk could not take that are kept in memory for the
    // next batch saves; one more is not kept.
    static constexpr int kMaxHeldCrashReports = 4;

    enum class CrashReport {
        NotRecorded, // metrics are off
        Sending, // on disk, and an upload endpoint is set
        Stored, // on disk, sent once the endpoint is set
        Held, // the disk took none of it: kept in memory and stored by the first batch save that can
        NotKept, // the disk took none of it, and too many are held already
    };
    struct CrashReportOutcome
    {
        CrashReport report = CrashReport::NotRecorded;
        LogBatchStore::WriteError error; // why it is not on disk: Held and NotKept
    };
    // Stores a crash report in a batch file at once, and tells what became of it.
    CrashReportOutcome logCrashReport(const QString& message, const QString& crashLog);

    void setEnabled(bool enabled);
    bool isEnabled() const;
    void setDebugLogsEnabled(bool enabled);
    bool isDebugLogsEnabled() const;

    // True when the settings hold an https proxy URL and a well-formed secret.
    static bool isUploadConfigured();
    // Registers the application secret and the proxy URL's user info and keys
    // for as long as the settings hold them (read again at every upload).
    static void pinSecrets();

    void flush();
    void shutdown();

    QString batchFolder() const { return m_store.folder(); }
    QString sessionId() const { return m_sessionId; }
    QString machineId() const { return m_machineId; }

public slots:
    void onBatchTimer();
    void onUploadTimer();
    void startWorker();
    void cleanup();

private:
    struct FileInFlight
    {
        QString path;
        QJsonArray unsent; // entries of this file left out of the request
    };
    struct Endpoint
    {
        QUrl url;
        QString secret;
        QString problem; // why nothing can be uploaded; empty when usable
    };

    // One entry waiting for its batch. A log line keeps its parts and is made
    // into JSON when its batch is written, off the logging thread; an entry
    // that arrives already formatted (the crash report) keeps its text.
    struct Entry
    {
        QtMsgType type = QtInfoMsg;
        QString category;
        QString message;
        CloudLogFormat::EntryTime time;
        QByteArray json;
    };

    static Endpoint readEndpoint();
    // A line on its way from a logging thread to the writer of its batch.
    struct QueuedEntry
    {
        QueuedEntry* next = nullptr; // the one queued before it
        Entry entry;
    };
    enum class Seal { FullBatches, Everything };
    enum class Rounds { One, UntilCaughtUp };

    QByteArray batchBody(const QList<Entry>& batch) const;
    bool storeBatch(QList<Entry> batch, LogBatchStore::WriteError* error = nullptr);
    void storeHeldCrashReports();
    void takeQueued(Seal seal);
    int writeSealedBatches(Seal seal = Seal::FullBatches, Rounds rounds = Rounds::UntilCaughtUp);
    void reportWriteFailures();
    void purgeStale(bool atStart);
    void uploadNextBatch();
    void handleUploadFinished(QNetworkReply* reply);
    void scheduleUpload();
    void pauseAfterRepeatingFailure(const QList<FileInFlight>& files, bool refusal, const QString& errorText);
    IProtocolTimeSource& clock() const;
    void stopWorkerThread();

    const CloudLoggerOptions m_options;

    // Lines not yet in a batch, newest first. Logging threads add to it with
    // one compare-and-swap and never wait for each other: with a lock here,
    // eight threads that log at once kept waking each other in the kernel, and
    // one line in a thousand took half a millisecond. Taken whole, only under
    // m_writeLock.
    std::atomic<QueuedEntry*> m_queue { nullptr };
    // Lines queued and not yet sealed into a batch (those in m_unsealed too).
    std::atomic<int> m_unsealedCount { 0 };
    // A write of full batches is posted to the worker and has not yet run.
    std::atomic<bool> m_writeScheduled { false };
    // Guards m_sealed and m_workerActive. Never held while logging, nor while
    // writing a file.
    QMutex m_entryLock;
    // Serialises taking lines from the queue, sealing and writing batches, so
    // batch files are numbered in the order their entries were logged even
    // when the worker and a logging thread (or a flush) write at the same time.
    // Taken before m_entryLock, never while holding it.
    QMutex m_writeLock;
    QList<Entry> m_unsealed; // taken from the queue, oldest first; under m_writeLock
    QList<QList<Entry>> m_sealed; // batches waiting to be written
    // What the cap dropped in this run, and whether a batch has said so since
    // the last drop. Under m_writeLock.
    LogBatchStore::Dropped m_capDropped;
    bool m_capNoteDue = false;
    // Crash reports with the lines logged before them, oldest first, that no
    // batch save could store yet: unlike other batches they are not dropped
    // while the disk is full. Under m_writeLock.
    QList<QList<Entry>> m_heldCrashReports;
    std::atomic<int> m_heldCrashReportsStored { 0 }; // told by reportWriteFailures()
    bool m_workerActive = false;

    QTimer* m_batchTimer = nullptr;
    QTimer* m_uploadTimer = nullptr;
    QNetworkAccessManager* m_network = nullptr;
    LogBatchStore m_store;
    std::atomic<bool> m_enabled { true };
    std::atomic<bool> m_debugLogsEnabled { false };
    std::atomic<int> m_droppedEntries { 0 };
    QString m_machineId;
    QString m_sessionId;
    QThread* m_worker = nullptr;
    bool m_running = false;

    // Worker thread only.
    bool m_uploadInProgress = false;
    bool m_stopping = false;
    QNetworkReply* m_reply = nullptr;
    QList<FileInFlight> m_filesInFlight;
    QString m_requestSecret; // redacted from error texts
    int m_singleFileUploadsLeft = 0; // after a refused multi-file request: find the bad file
    int m_repeatingFailures = 0; // in a row, since the last success
    qint64 m_noUploadBeforeUs = 0; // on clock(); 0 when not paused
    QHash<QString, int> m_refusals; // batch file path -> times it was refused alone
    QString m_lastEndpointProblem;
    QElapsedTimer m_sincePurge;
};
