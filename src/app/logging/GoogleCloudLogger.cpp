#include "GoogleCloudLogger.h"

#include "CloudLogFormat.h"
#include "device/protocol/QtProtocolTimeSource.h"
#include "logging/SecretRegistry.h"
#include "logging/UrlRedaction.h"
#include "network/ReplyGuard.h"
#include "platform/thread/ThreadPriority.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <utility>

Q_LOGGING_CATEGORY(lcCloudLogger, "app.cloudlogger")

const char* const GoogleCloudLogger::kProxyUrlKey = "logging/proxyUrl";
const char* const GoogleCloudLogger::kAppSecretKey = "logging/appSecret";

namespace {

const char kThreadName[] = "GCPLoggerThread";
const char kBatchFolderName[] = "log_batches";
const char kSecretHeader[] = "TalvixLink-App-Secret";
const char kJsonContentType[] = "application/json";
const char kHttpsScheme[] = "https";
// A run that lasts for days still keeps the batch folder within the purge age.
constexpr qint64 kPurgeCheckIntervalMs = 60 * 60 * 1000;
constexpr qint64 kMsPerDay = 24 * 60 * 60 * 1000;
// Room kept in a batch for the note of what the cap dropped.
constexpr qint64 kDropNoteBytes = 512;

constexpr int kHttpClientErrorFirst = 400;
constexpr int kHttpClientErrorLast = 499;

// Client errors that say nothing about the batch itself (credentials, time-out,
// rate limit): the batch is sent again like after a server error.
bool isTransientClientError(int status)
{
    switch (status) {
    case 401: // Unauthorized
    case 403: // Forbidden
    case 407: // Proxy Authentication Required
    case 408: // Request Timeout
    case 429: // Too Many Requests
        return true;
    default:
        return false;
    }
}

bool isRefusal(int status)
{
    return status >= kHttpClientErrorFirst && status <= kHttpClientErrorLast
        && !isTransientClientError(status);
}

struct InstanceHolder
{
    GoogleCloudLogger logger { CloudLoggerOptions {} };
    ~InstanceHolder();
};

// Set before the process-wide uploader is destroyed, so that lines logged
// during and after its destruction are not handed to it.
std::atomic<bool> g_instanceGone { false };

InstanceHolder::~InstanceHolder()
{
    g_instanceGone.store(true);
}

QString defaultBatchFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QLatin1String(kBatchFolderName));
}

// Pinned, not remembered: the values a signer hands out would push them out.
void pinEndpointSecrets(const QString& secret, const QString& proxyUrl)
{
    SecretRegistry::pin(QLatin1String(GoogleCloudLogger::kAppSecretKey), { secret });
    SecretRegistry::pin(
        QLatin1String(GoogleCloudLogger::kProxyUrlKey), UrlRedaction::urlSecrets(QUrl(proxyUrl)));
}

} // namespace

// The worker must be stopped while the application object still exists: a
// program that leaves main() without calling shutdown() gets it from here.
static void shutdownInstanceAtExit()
{
    if (GoogleCloudLogger* logger = GoogleCloudLogger::instance())
        logger->shutdown();
}

GoogleCloudLogger* GoogleCloudLogger::instance()
{
    static InstanceHolder holder;
    static const bool shutdownRegistered = [] {
        qAddPostRoutine(&shutdownInstanceAtExit);
        return true;
    }();
    Q_UNUSED(shutdownRegistered);
    return g_instanceGone.load() ? nullptr : &holder.logger;
}

GoogleCloudLogger::GoogleCloudLogger(const CloudLoggerOptions& options)
    : m_options(options)
    , m_store(options.batchFolder.isEmpty() ? defaultBatchFolder() : options.batchFolder, options.batchCap)
    , m_machineId(QString::fromLatin1(QSysInfo::machineUniqueId()))
    , m_sessionId(QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    m_store.ensureFolder();
}

GoogleCloudLogger::~GoogleCloudLogger()
{
    shutdown();
    // Lines logged after the last flush are not kept.
    for (QueuedEntry* queued = m_queue.exchange(nullptr); queued;)
        delete std::exchange(queued, queued->next);
}

void GoogleCloudLogger::init()
{
    if (m_running)
        return;
    // The secrets of the settings are known before the first line goes anywhere.
    readEndpoint();
    purgeStale(true);
    m_stopping = false;
    m_worker = new QThread;
    m_worker->setObjectName(QLatin1String(kThreadName));
    moveToThread(m_worker);
    connect(m_worker, &QThread::started, this, &GoogleCloudLogger::startWorker);
    m_worker->start(QThread::LowPriority);
    m_running = true;
}

void GoogleCloudLogger::startWorker()
{
    // Woken for every full batch, the worker would otherwise take the core of
    // a thread that is logging, and that line would wait for it.
    if (!ThreadPriority::lowerCurrentThread())
        qCWarning(lcCloudLogger) << kThreadName
                                 << "keeps its normal priority: the system refused a lower one";
    m_network = new QNetworkAccessManager(this);
    m_batchTimer = new QTimer(this);
    connect(m_batchTimer, &QTimer::timeout, this, &GoogleCloudLogger::onBatchTimer);
    m_batchTimer->start(m_options.batchIntervalMs);
    m_uploadTimer = new QTimer(this);
    connect(m_uploadTimer, &QTimer::timeout, this, &GoogleCloudLogger::onUploadTimer);
    m_uploadTimer->start(m_options.uploadIntervalMs);
    m_sincePurge.start();

    bool sealedWaiting = false;
    {
        QMutexLocker locker(&m_entryLock);
        m_workerActive = true;
        sealedWaiting = !m_sealed.isEmpty() || m_unsealedCount.load() >= kBatchSize;
    }
    if (sealedWaiting)
        writeSealedBatches();
    reportWriteFailures();
    uploadNextBatch();
}

void GoogleCloudLogger::logMessage(QtMsgType type, const QString& category, const QString& message)
{
    if (!m_enabled.load(std::memory_order_relaxed))
        return;
    if (type == QtDebugMsg && !m_debugLogsEnabled.load(std::memory_order_relaxed))
        return;
    auto* queued = new QueuedEntry { nullptr,
        Entry { type, category, message, CloudLogFormat::EntryTime::now(), {} } };
    queued->next = m_queue.load(std::memory_order_relaxed);
    while (!m_queue.compare_exchange_weak(
        queued->next, queued, std::memory_order_release, std::memory_order_relaxed)) { }
    // Counted once it is in the queue: whoever sees a full batch counted finds
    // all of its lines there.
    if (m_unsealedCount.fetch_add(1) + 1 < kBatchSize || m_writeScheduled.load())
        return;

    bool postToWorker = false;
    bool writeHere = false;
    {
        QMutexLocker locker(&m_entryLock);
        // Without the worker a thread that finds a full batch writes it, and
        // waits for any write before it: lines cannot pile up faster than
        // they are written.
        if (m_workerActive)
            postToWorker = !m_writeScheduled.exchange(true);
        else
            writeHere = true;
    }
    // A full batch is written by the worker, so the logging thread (and every
    // thread waiting on the message handler's lock) never waits for the disk.
    if (postToWorker) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                writeSealedBatches();
                reportWriteFailures();
            },
            Qt::QueuedConnection);
    }
    if (writeHere)
        writeSealedBatches(Seal::FullBatches, Rounds::One);
}

QByteArray GoogleCloudLogger::batchBody(const QList<Entry>& batch) const
{
    QList<QByteArray> entries;
    entries.reserve(batch.size());
    for (const Entry& e : batch)
        entries.append(e.json.isEmpty()
                ? CloudLogFormat::entryJson(e.type, e.category, e.message, m_machineId, m_sessionId, e.time)
                : e.json);
    return CloudLogFormat::batchBody(entries);
}

bool GoogleCloudLogger::storeBatch(QList<Entry> batch, LogBatchStore::WriteError* error)
{
    // Under m_writeLock. The oldest batches make way for the newest, and the
    // first batch stored after a drop says how much went.
    const QByteArray plain = batchBody(batch);
    const LogBatchStore::Dropped dropped = m_store.makeRoom(plain.size() + kDropNoteBytes);
    if (dropped.files > 0) {
        m_capDropped.files += dropped.files;
        m_capDropped.entries += dropped.entries;
        m_capNoteDue = true;
    }
    const qint64 entries = batch.size();
    if (!m_capNoteDue)
        return m_store.write(plain, entries, error);
    batch.append(Entry { QtWarningMsg, QString::fromLatin1(lcCloudLogger().categoryName()),
        LogBatchStore::capNote(m_store.cap(), m_capDropped), CloudLogFormat::EntryTime::now(), {} });
    if (!m_store.write(batchBody(batch), entries, error))
        return false;
    m_capNoteDue = false;
    return true;
}

void GoogleCloudLogger::takeQueued(Seal seal)
{
    // The queue is newest first: turned round, its lines follow the ones
    // taken before.
    QueuedEntry* newest = m_queue.exchange(nullptr, std::memory_order_acquire);
    QueuedEntry* oldest = nullptr;
    qsizetype taken = 0;
    while (newest) {
        QueuedEntry* next = std::exchange(newest->next, oldest);
        oldest = std::exchange(newest, next);
        ++taken;
    }
    m_unsealed.reserve(m_unsealed.size() + taken);
    while (oldest) {
        m_unsealed.append(std::move(oldest->entry));
        delete std::exchange(oldest, oldest->next);
    }

    QList<QList<Entry>> batches;
    qsizetype sealed = 0;
    for (;;) {
        const qsizetype left = m_unsealed.size() - sealed;
        if (left < kBatchSize && (seal == Seal::FullBatches || left == 0))
            break;
        const qsizetype size = std::min<qsizetype>(kBatchSize, left);
        batches.append(m_unsealed.mid(sealed, size));
        sealed += size;
    }
    if (batches.isEmpty())
        return;
    m_unsealed.remove(0, sealed);
    {
        QMutexLocker locker(&m_entryLock);
        m_sealed.append(std::move(batches));
    }
    m_unsealedCount.fetch_sub(int(sealed));
}

void GoogleCloudLogger::storeHeldCrashReports()
{
    // Under m_writeLock; before the batches sealed after them, so the order
    // of the files stays the order logged.
    while (!m_heldCrashReports.isEmpty() && storeBatch(m_heldCrashReports.first())) {
        m_heldCrashReports.removeFirst();
        m_heldCrashReportsStored.fetch_add(1);
    }
}

int GoogleCloudLogger::writeSealedBatches(Seal seal, Rounds rounds)
{
    QMutexLocker writeLocker(&m_writeLock);
    storeHeldCrashReports();
    int dropped = 0;
    for (;;) {
        takeQueued(seal);
        for (;;) {
            QList<Entry> batch;
            {
                QMutexLocker locker(&m_entryLock);
                if (m_sealed.isEmpty())
                    break;
                batch = m_sealed.takeFirst();
            }
            const int size = int(batch.size());
            if (!storeBatch(std::move(batch)))
                dropped += size;
        }
        // A line that filled a batch while this write was scheduled left it to
        // this write: look again once the flag is down. A logging thread does
        // not: the next line that finds a full batch writes it, so no line
        // writes the batches of all the others for as long as they log.
        m_writeScheduled.store(false);
        if (rounds == Rounds::One || m_unsealedCount.load() < kBatchSize || m_writeScheduled.exchange(true))
            break;
    }
    // May run inside the message handler: the failure is reported later.
    m_droppedEntries.fetch_add(dropped);
    return dropped;
}

void GoogleCloudLogger::reportWriteFailures()
{
    if (const int stored = m_heldCrashReportsStored.exchange(0); stored > 0)
        qCInfo(lcCloudLogger) << "Stored" << stored << "crash report(s) the disk could not take before";
    const int dropped = m_droppedEntries.exchange(0);
    if (dropped > 0)
        qCWarning(lcCloudLogger) << "Could not write a log batch file in" << m_store.folder() << "-"
                                 << dropped << "entries dropped";
}

GoogleCloudLogger::CrashReportOutcome GoogleCloudLogger::logCrashReport(
    const QString& message, const QString& crashLog)
{
    if (!m_enabled.load()) {
        qCInfo(lcCloudLogger) << "Crash report not sent: metrics are switched off";
        return { CrashReport::NotRecorded, {} };
    }
    Entry entry;
    // The previous run's file may hold lines no scrub saw (an older version's,
    // or logged before that run knew its secrets): scrubbed as any text.
    entry.json = CloudLogFormat::crashEntryJson(message,
        CloudLogFormat::cutCrashLog(UrlRedaction::forLines(crashLog)), m_machineId, m_sessionId,
        CloudLogFormat::EntryTime::now());
    // The lines not yet in a batch go with the report, in the order logged.
    QMutexLocker writeLocker(&m_writeLock);
    storeHeldCrashReports();
    takeQueued(Seal::FullBatches);
    QList<Entry> batch = std::exchange(m_unsealed, {});
    m_unsealedCount.fetch_sub(int(batch.size()));
    batch.append(std::move(entry));
    CrashReportOutcome outcome;
    if (!storeBatch(batch, &outcome.error)) {
        // Held apart from other batches, which a full disk drops at the next
        // save: the report waits until the disk takes it. The lines in it are
        // each bounded, the crash log too, and so is the number held.
        const bool kept = m_heldCrashReports.size() < kMaxHeldCrashReports;
        if (kept)
            m_heldCrashReports.append(std::move(batch));
        writeLocker.unlock();
        qCWarning(lcCloudLogger).noquote()
            << "Crash report could not be stored in" << m_store.folder() << "-" << outcome.error.text
            << (kept ? QStringLiteral("; kept in memory until it can be")
                     : QStringLiteral("; not kept: %1 are held already").arg(kMaxHeldCrashReports));
        outcome.report = kept ? CrashReport::Held : CrashReport::NotKept;
        return outcome;
    }
    writeLocker.unlock();
    if (!isUploadConfigured()) {
        qCInfo(lcCloudLogger) << "Crash report stored; it is uploaded once the log proxy is set up";
        outcome.report = CrashReport::Stored;
        return outcome;
    }
    outcome.report = CrashReport::Sending;
    return outcome;
}

void GoogleCloudLogger::setEnabled(bool enabled)
{
    m_enabled.store(enabled);
}

bool GoogleCloudLogger::isEnabled() const
{
    return m_enabled.load();
}

void GoogleCloudLogger::setDebugLogsEnabled(bool enabled)
{
    m_debugLogsEnabled.store(enabled);
}

bool GoogleCloudLogger::isDebugLogsEnabled() const
{
    return m_debugLogsEnabled.load();
}

GoogleCloudLogger::Endpoint GoogleCloudLogger::readEndpoint()
{
    const QSettings settings;
    Endpoint endpoint;
    endpoint.secret = settings.value(QLatin1String(kAppSecretKey)).toString();
    const QString urlText = settings.value(QLatin1String(kProxyUrlKey)).toString().trimmed();
    if (endpoint.secret.isEmpty())
        endpoint.problem = QStringLiteral("no application secret is set");
    else if (!CloudLogFormat::isWellFormedSecret(endpoint.secret))
        endpoint.problem = QStringLiteral("the application secret is not in its expected form");
    else if (urlText.isEmpty())
        endpoint.problem = QStringLiteral("no proxy URL is set");
    // Known by value to every text, set up or not: a proxy of the wrong form
    // may still hold a key in its path or user info.
    pinEndpointSecrets(endpoint.secret, urlText);
    if (!endpoint.problem.isEmpty())
        return endpoint;
    endpoint.url = QUrl(urlText, QUrl::StrictMode);
    if (!endpoint.url.isValid() || endpoint.url.scheme() != QLatin1String(kHttpsScheme)
        || endpoint.url.host().isEmpty())
        endpoint.problem = QStringLiteral("the proxy URL is not an https URL");
    return endpoint;
}

void GoogleCloudLogger::pinSecrets()
{
    const QSettings settings;
    pinEndpointSecrets(settings.value(QLatin1String(kAppSecretKey)).toString(),
        settings.value(QLatin1String(kProxyUrlKey)).toString().trimmed());
}

bool GoogleCloudLogger::isUploadConfigured()
{
    return readEndpoint().problem.isEmpty();
}

void GoogleCloudLogger::flush()
{
    writeSealedBatches(Seal::Everything);
    reportWriteFailures();
}

void GoogleCloudLogger::onBatchTimer()
{
    flush();
}

void GoogleCloudLogger::onUploadTimer()
{
    if (m_sincePurge.hasExpired(kPurgeCheckIntervalMs))
        purgeStale(false);
    uploadNextBatch();
}

void GoogleCloudLogger::purgeStale(bool atStart)
{
    const LogBatchStore::PurgeResult result = m_store.purgeOlderThan(qint64(kPurgeAgeDays) * kMsPerDay);
    m_sincePurge.start();
    if (atStart && (result.remaining > 0 || result.deleted > 0)) {
        const QString purged
            = result.deleted > 0 ? QStringLiteral(" (%1 stale purged)").arg(result.deleted) : QString();
        qCInfo(lcCloudLogger).noquote().nospace()
            << "Pending log batches to upload: " << result.remaining << purged;
    } else if (!atStart && result.deleted > 0) {
        qCInfo(lcCloudLogger) << "Purged" << result.deleted << "stale log batch file(s)";
    }
}

void GoogleCloudLogger::scheduleUpload()
{
    QMetaObject::invokeMethod(
        this, [this] { uploadNextBatch(); }, Qt::QueuedConnection);
}

IProtocolTimeSource& GoogleCloudLogger::clock() const
{
    return m_options.clock ? *m_options.clock : *QtProtocolTimeSource::shared();
}

void GoogleCloudLogger::uploadNextBatch()
{
    if (m_uploadInProgress || m_stopping || !m_network)
        return;
    if (m_noUploadBeforeUs > 0 && clock().nowUs() < m_noUploadBeforeUs)
        return;
    const Endpoint endpoint = readEndpoint();
    if (!endpoint.problem.isEmpty()) {
        if (endpoint.problem != m_lastEndpointProblem)
            qCInfo(lcCloudLogger).noquote() << "Log upload paused:" << endpoint.problem;
        m_lastEndpointProblem = endpoint.problem;
        return;
    }
    m_lastEndpointProblem.clear();

    const QList<QFileInfo> files = m_store.pendingFiles();
    QJsonArray entries;
    m_filesInFlight.clear();
    const qsizetype fileLimit = m_singleFileUploadsLeft > 0 ? 1 : files.size();
    for (const QFileInfo& info : files) {
        if (entries.size() >= kUploadLimit || m_filesInFlight.size() >= fileLimit)
            break;
        const QString path = info.absoluteFilePath();
        QJsonArray fileEntries;
        const LogBatchStore::ReadResult read = LogBatchStore::read(path, &fileEntries);
        if (read == LogBatchStore::ReadResult::Unreadable)
            continue;
        if (read == LogBatchStore::ReadResult::Broken) {
            // Files appear under their batch name only when complete, so this
            // one is damaged, not half-written.
            QFile::remove(path);
            qCWarning(lcCloudLogger) << "Deleted a log batch file that is not a JSON object:"
                                     << info.fileName();
            continue;
        }
        if (fileEntries.isEmpty()) {
            QFile::remove(path);
            continue;
        }
        const qsizetype room = kUploadLimit - entries.size();
        if (fileEntries.size() > room) {
            // Whole files only, in order; a file larger than one request is sent
            // in parts and keeps its unsent entries until its part is accepted.
            if (!entries.isEmpty())
                break;
            FileInFlight partial { path, {} };
            for (qsizetype i = 0; i < fileEntries.size(); ++i)
                (i < room ? entries : partial.unsent).append(fileEntries.at(i));
            m_filesInFlight.append(partial);
            break;
        }
        for (const QJsonValue& entry : std::as_const(fileEntries))
            entries.append(entry);
        m_filesInFlight.append({ path, {} });
    }
    if (entries.isEmpty())
        return;

    const QByteArray body = CloudLogFormat::batchBody(entries);
    m_uploadInProgress = true;
    m_requestSecret = endpoint.secret;
    qCDebug(lcCloudLogger) << "Uploading consolidated batch:" << m_filesInFlight.size() << "file(s),"
                           << entries.size() << "entries," << body.size() << "bytes";

    QNetworkRequest request(endpoint.url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QLatin1String(kJsonContentType));
    request.setRawHeader(kSecretHeader, endpoint.secret.toLatin1());
    if (m_options.sslConfiguration)
        request.setSslConfiguration(*m_options.sslConfiguration);
    // Over HTTP/1.1, and the secret goes to the configured address and nowhere
    // else: no redirect is followed. The reply is not used, but bounded all the same.
    QNetworkReply* reply = ReplyGuard::post(m_network, request, body, ReplyGuard::Redirects::None,
        { m_options.maxReplyBytes, m_options.transferTimeoutMs, m_options.headerTimeoutMs },
        m_options.clock ? m_options.clock : QtProtocolTimeSource::shared());
    m_reply = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] { handleUploadFinished(reply); });
}

void GoogleCloudLogger::handleUploadFinished(QNetworkReply* reply)
{
    reply->deleteLater();
    if (reply != m_reply)
        return;
    m_reply = nullptr;
    m_uploadInProgress = false;
    const QList<FileInFlight> files = std::exchange(m_filesInFlight, {});
    if (m_stopping)
        return; // cut short by shutdown: the files stay for a later run

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Not the network layer's text: it quotes the proxy URL decoded, key and all.
    const QString failure = ReplyGuard::failure(reply);
    if (failure.isEmpty()) {
        qCDebug(lcCloudLogger) << "Successfully uploaded" << files.size() << "batch file(s)";
        for (const FileInFlight& file : files) {
            m_refusals.remove(file.path);
            QString reason;
            if (file.unsent.isEmpty())
                QFile::remove(file.path);
            else if (!m_store.replaceEntries(file.path, file.unsent, &reason))
                qCWarning(lcCloudLogger)
                    << "Could not keep the unsent rest of" << QFileInfo(file.path).fileName() << "(" << reason
                    << ") - its sent entries will be sent again";
        }
        if (m_singleFileUploadsLeft > 0)
            --m_singleFileUploadsLeft;
        m_repeatingFailures = 0;
        m_noUploadBeforeUs = 0;
        scheduleUpload();
        return;
    }

    const QString errorText = CloudLogFormat::redactSecret(failure, m_requestSecret);
    qCWarning(lcCloudLogger) << "Failed to upload" << files.size() << "batch file(s)"
                             << "HTTP Status:" << status << "Error:" << errorText;
    // A server error or a lost connection may pass: the files go again at the
    // next upload tick. A reply too large or a 4xx would come again at once.
    const bool tooLarge = ReplyGuard::isTooLarge(reply);
    const bool clientError = status >= kHttpClientErrorFirst && status <= kHttpClientErrorLast;
    if (tooLarge || clientError)
        pauseAfterRepeatingFailure(files, tooLarge || isRefusal(status), errorText);
}

void GoogleCloudLogger::pauseAfterRepeatingFailure(
    const QList<FileInFlight>& files, bool refusal, const QString& errorText)
{
    ++m_repeatingFailures;
    qint64 pauseMs = m_options.firstRetryPauseMs;
    for (int i = 1; i < m_repeatingFailures && pauseMs < m_options.maxRetryPauseMs; ++i)
        pauseMs *= 2;
    pauseMs = qMin<qint64>(pauseMs, m_options.maxRetryPauseMs);
    m_noUploadBeforeUs = clock().nowUs() + pauseMs * 1000;
    const QString next = QStringLiteral("next upload attempt in %1 s").arg(double(pauseMs) / 1000.0);

    if (!refusal || files.isEmpty()) {
        // Credentials, a rate limit: nothing to do with the batch itself.
        qCInfo(lcCloudLogger).noquote() << "Log upload paused after a failure that repeats:" << next;
        return;
    }
    if (files.size() > 1) {
        // One of them was refused: send them one by one to find it.
        m_singleFileUploadsLeft = int(files.size());
        qCInfo(lcCloudLogger).noquote()
            << "Log batch files refused together, sent one by one from now on;" << next;
        return;
    }
    const QString path = files.first().path;
    const QString name = QFileInfo(path).fileName();
    const int refused = ++m_refusals[path];
    if (refused < m_options.refusalsBeforeSetAside) {
        qCInfo(lcCloudLogger).noquote() << "Log batch file" << name << "refused" << refused << "of"
                                        << m_options.refusalsBeforeSetAside << "times;" << next;
        return;
    }
    m_refusals.remove(path);
    if (m_store.setAside(path))
        qCWarning(lcCloudLogger) << "Set aside log batch file" << name << "refused" << refused
                                 << "times, last:" << errorText;
    else
        qCWarning(lcCloudLogger) << "Could not set aside refused log batch file" << name;
    if (m_singleFileUploadsLeft > 0)
        --m_singleFileUploadsLeft;
}

void GoogleCloudLogger::cleanup()
{
    m_stopping = true;
    {
        QMutexLocker locker(&m_entryLock);
        m_workerActive = false;
        m_writeScheduled.store(false);
    }
    delete std::exchange(m_batchTimer, nullptr);
    delete std::exchange(m_uploadTimer, nullptr);
    if (QNetworkReply* reply = std::exchange(m_reply, nullptr))
        reply->abort();
    delete std::exchange(m_network, nullptr);
    m_filesInFlight.clear();
    m_uploadInProgress = false;
}

void GoogleCloudLogger::stopWorkerThread()
{
    QThread* worker = std::exchange(m_worker, nullptr);
    QThread* caller = QThread::currentThread();
    if (caller == worker) {
        cleanup();
        worker->quit();
        connect(worker, &QThread::finished, worker, &QObject::deleteLater);
        return;
    }
    // Everything the worker does is short and asynchronous, so it reaches this
    // call quickly; it moves the uploader back to the caller and ends the loop.
    QMetaObject::invokeMethod(
        this,
        [this, caller, worker] {
            cleanup();
            moveToThread(caller);
            worker->quit();
        },
        Qt::QueuedConnection);
    if (worker->wait(QDeadlineTimer(m_options.stopWaitMs))) {
        delete worker;
        return;
    }
    // Never terminated: that could leave the entry or handler lock held for
    // ever. It finishes on its own once its current work returns.
    qCWarning(lcCloudLogger) << kThreadName << "did not stop within" << m_options.stopWaitMs << "ms";
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
}

void GoogleCloudLogger::shutdown()
{
    flush();
    if (m_worker)
        stopWorkerThread();
    flush();
    m_running = false;
    qsizetype lost = 0;
    {
        QMutexLocker writeLocker(&m_writeLock);
        lost = std::exchange(m_heldCrashReports, {}).size();
    }
    if (lost > 0)
        qCWarning(lcCloudLogger) << lost << "crash report(s) lost at quit: the disk never took them";
}
