/*
 * Exercises the cloud log uploader from a logged message to an accepted HTTPS request, with a
 * temporary batch folder and a loopback server in place of the real ones. Messages become JSON
 * entries, entries become batch files, and a worker thread started by init() sends the files and
 * removes them after success. Tests usually write the endpoint into QSettings and put prepared
 * files in the folder before calling init(), so the first upload finds both. Timing cases replace
 * the clock with a manual one, which has to be moved on the worker thread. Outcomes are read from
 * three places: the folder, the server's recorded requests and the captured log.
 */
#include "app/logging/CloudLogFormat.h"
#include "app/logging/GoogleCloudLogger.h"
#include "logging/SecretRegistry.h"
#include "network/ReplyGuard.h"
#include "support/files/SmallDisk.h"
#include "support/https/LoopbackHttpsServer.h"
#include "support/logging/LogCapture.h"
#include "support/logging/SecretShapes.h"
#include "support/protocol/ManualTimeSource.h"

#include <QtTest>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QMutex>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>

namespace {

const QString kSecret = QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
const QString kPath = QStringLiteral("/v1/logs");
// An upper limit for the waits, not a delay: the QTRY macros go on as soon as their condition
// holds.
constexpr int kUploadWaitMs = 20000;
// Lets the stalled-server case fail after 0.3 s instead of the default of 30 s that the same test
// checks.
constexpr int kShortTransferTimeoutMs = 300;

const QString kCloudLoggerCategory = QStringLiteral("app.cloudlogger");

// A body that does not parse gives an empty array and no error, so callers compare the size before
// they look at entries.
QJsonArray entriesOf(const QByteArray& body)
{
    return QJsonDocument::fromJson(body).object().value(QStringLiteral("entries")).toArray();
}

QString messageOf(const QJsonValue& entry)
{
    return entry.toObject()
        .value(QStringLiteral("jsonPayload"))
        .toObject()
        .value(QStringLiteral("message"))
        .toString();
}

// The messages are prefix-0, prefix-1 and so on, which lets a test check order and completeness by
// text. The entry text is parsed back into an object because the array form of batchBody() takes
// objects.
QJsonArray testEntries(const QString& prefix, int count)
{
    QJsonArray entries;
    for (int i = 0; i < count; ++i)
        entries.append(
            QJsonDocument::fromJson(CloudLogFormat::entryJson(QtInfoMsg, QStringLiteral("app.controller"),
                                        QStringLiteral("%1-%2").arg(prefix).arg(i), QStringLiteral("m"),
                                        QStringLiteral("s"), CloudLogFormat::EntryTime::now()))
                .object());
    return entries;
}

// QVERIFY in a helper returns from the helper alone: the test is marked as failed, but its next
// statements still run. The optional time matters to tests where the age of a file decides what
// happens to it.
void writeFile(const QString& path, const QByteArray& content, const QDateTime& modified = QDateTime())
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    QVERIFY(file.flush()); // a later flush would set the modification time again
    if (modified.isValid())
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Keeps just the permission bits. A failed stat gives -1, which equals no mode, so a missing file
// fails the comparison.
int modeOf(const QString& path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

// The upload's timers and its pause live on the worker thread: the clock is
// read and moved there.
void onWorker(GoogleCloudLogger& logger, const std::function<void()>& work)
{
    // Blocks until the work has run, so lambdas may capture locals by reference. It must be called
    // from another thread than the worker's and while the worker's event loop runs, or it would
    // wait without end.
    QMetaObject::invokeMethod(&logger, work, Qt::BlockingQueuedConnection);
}

QStringList batchFiles(const QString& folder, const QString& pattern = QStringLiteral("batch_*.json"))
{
    // Sorted by name as text. With time stamps of equal length this is also the order of their
    // numbers, so first() is the oldest batch and last() the newest.
    return QDir(folder).entryList({ pattern }, QDir::Files, QDir::Name);
}

// Every message of every request that got an answer of 200.
QStringList acceptedMessages(const LoopbackHttpsServer& server, const QList<int>& statusOfRequest)
{
    QStringList messages;
    const auto requests = server.requests();
    for (qsizetype i = 0; i < requests.size(); ++i) {
        // Requests past the end of the list count as answered with 200. With { 200, 500 }, request
        // 1 is left out while requests 0, 2 and 3 are counted, and an empty list counts them all.
        if (statusOfRequest.value(i, 200) != 200)
            continue;
        for (const QJsonValue& entry : entriesOf(requests.at(i).body))
            messages << messageOf(entry);
    }
    return messages;
}

} // namespace

class tst_GoogleCloudLogger : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void entryForm_data();
    void entryForm();
    void fiftiethEntryWritesBatchAtOnce_data();
    void fiftiethEntryWritesBatchAtOnce();
    void batchNamesNeverCollide();
    void storedBatchesAreCappedOldestFirst_data();
    void storedBatchesAreCappedOldestFirst();
    void theCapPassesOverFilesAnUploadTook();
    void batchesAreOwnerOnlyWhateverTheUmask_data();
    void batchesAreOwnerOnlyWhateverTheUmask();
    void entryTextIsCanonicalJson_data();
    void entryTextIsCanonicalJson();
    void crashLogCut_data();
    void crashLogCut();
    void secretForm_data();
    void secretForm();

    void workerYieldsToLoggingThreads();
    void severalThreadsUploadedExactlyOnce_data();
    void severalThreadsUploadedExactlyOnce();
    void requestsTakeWholeFilesUpToLimit_data();
    void requestsTakeWholeFilesUpToLimit();
    void failedUploadKeepsFiles_data();
    void failedUploadKeepsFiles();
    void refusedBatchIsSetAside();
    void aFailureThatRepeatsWaitsLongerEachTime_data();
    void aFailureThatRepeatsWaitsLongerEachTime();
    void anUnboundedReplyFailsTheUploadWhichIsRetried_data();
    void anUnboundedReplyFailsTheUploadWhichIsRetried();
    void anUntrustedCertificateGetsNoRequestAndNoSecret();
    void brokenFilesDeletedTemporaryFilesLeft();
    void staleBatchesPurgedAtStart();
    void nothingUploadedWithoutUsableEndpoint_data();
    void nothingUploadedWithoutUsableEndpoint();
    void crashReport_data();
    void crashReport();
    void aCrashReportTheDiskCannotTakeIsHeldUntilItCan_data();
    void aCrashReportTheDiskCannotTakeIsHeldUntilItCan();
    void aCrashReportKeepsNoSecretTheProgramHolds_data();
    void aCrashReportKeepsNoSecretTheProgramHolds();
    void quitWithPendingEntriesUploadsAtNextStart();

private:
    CloudLoggerOptions options() const;
    void configureEndpoint(const QString& url, const QString& secret = kSecret);

    // Both are replaced by init() before each test row, so files and recorded requests do not
    // carry over. options() reads both and must not be called before that.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<LoopbackHttpsServer> m_server;
};

// A default-constructed QSettings finds its store through these two names, so they have to be set
// before init() clears it and configureEndpoint() writes to it.
void tst_GoogleCloudLogger::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Talvix Controllers"));
    QCoreApplication::setApplicationName(QStringLiteral("TalvixLink"));
}

void tst_GoogleCloudLogger::init()
{
    // Removes the endpoint a previous row may have stored; tests that expect no upload depend on
    // finding none.
    QSettings().clear();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_server = std::make_unique<LoopbackHttpsServer>();
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
}

CloudLoggerOptions tst_GoogleCloudLogger::options() const
{
    CloudLoggerOptions o;
    o.batchFolder = m_dir->filePath(QStringLiteral("log_batches"));
    // Short intervals keep the tests quick. A test that must control when a batch is written or
    // sent replaces them with long ones.
    o.batchIntervalMs = 50;
    o.uploadIntervalMs = 100;
    // Makes the logger accept the loopback server's certificate; the test for untrusted
    // certificates resets it.
    o.sslConfiguration = m_server->clientConfiguration();
    return o;
}

// The logger takes its endpoint from these settings, so this is called before init(). The secret
// defaults to a well-formed one and is passed explicitly where its form or its secrecy is tested.
void tst_GoogleCloudLogger::configureEndpoint(const QString& url, const QString& secret)
{
    QSettings settings;
    settings.setValue(QLatin1String(GoogleCloudLogger::kProxyUrlKey), url);
    settings.setValue(QLatin1String(GoogleCloudLogger::kAppSecretKey), secret);
}

void tst_GoogleCloudLogger::entryForm_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("category");
    QTest::addColumn<bool>("metrics");
    QTest::addColumn<bool>("debugLogs");
    QTest::addColumn<QString>("severity"); // empty: no entry
    QTest::addColumn<bool>("hasCategory");
    QTest::newRow("debug with debug logs")
        << int(QtDebugMsg) << "device.service" << true << true << "DEBUG" << true;
    QTest::newRow("debug without debug logs")
        << int(QtDebugMsg) << "device.service" << true << false << "" << false;
    QTest::newRow("info in default") << int(QtInfoMsg) << "default" << true << false << "INFO" << false;
    QTest::newRow("empty category") << int(QtInfoMsg) << "" << true << false << "INFO" << false;
    QTest::newRow("warning") << int(QtWarningMsg) << "midi.manager" << true << false << "WARNING" << true;
    QTest::newRow("critical") << int(QtCriticalMsg) << "OSC" << true << false << "ERROR" << true;
    QTest::newRow("fatal") << int(QtFatalMsg) << "app.tray" << true << false << "CRITICAL" << true;
    // 77 is not a QtMsgType value, so this row covers the fallback severity.
    QTest::newRow("unknown type") << 77 << "app.tray" << true << false << "DEFAULT" << true;
    // Debug logs are on here, which shows that the metrics switch wins even for a warning.
    QTest::newRow("metrics off") << int(QtWarningMsg) << "app.tray" << false << true << "" << false;
}

void tst_GoogleCloudLogger::entryForm()
{
    QFETCH(int, type);
    QFETCH(QString, category);
    QFETCH(bool, metrics);
    QFETCH(bool, debugLogs);
    QFETCH(QString, severity);
    QFETCH(bool, hasCategory);

    // init() is not called, so no worker exists and flush() has to write the file on this thread
    // before it returns; the folder is read right after it.
    GoogleCloudLogger logger(options());
    logger.setEnabled(metrics);
    logger.setDebugLogsEnabled(debugLogs);
    logger.logMessage(QtMsgType(type), category, QStringLiteral("[Kalder A] hello \"there\""));
    logger.flush();

    const QStringList files = batchFiles(logger.batchFolder());
    if (severity.isEmpty()) {
        QVERIFY(files.isEmpty());
        return;
    }
    QCOMPARE(files.size(), 1);
    // Thirteen digits is the present length of a time in milliseconds since 1970.
    QVERIFY(QRegularExpression(QStringLiteral(R"(^batch_\d{13,}\.json$)")).match(files.first()).hasMatch());
    const QByteArray content = readFile(QDir(logger.batchFolder()).filePath(files.first()));
    // The message holds neither a line feed nor a colon followed by a blank, so either one in the
    // file could come only from indented JSON.
    QVERIFY2(!content.contains('\n') && !content.contains(": "), content.constData()); // compact
    const QJsonArray entries = entriesOf(content);
    QCOMPARE(entries.size(), 1);
    const QJsonObject entry = entries.first().toObject();
    // QJsonObject returns its keys sorted, so the list is in alphabetical order whatever order the
    // entry was written in.
    QCOMPARE(entry.keys(),
        QStringList({ "jsonPayload", "localTimestamp", "machineId", "sessionId", "severity", "timestamp" }));
    QCOMPARE(entry.value("severity").toString(), severity);
    QCOMPARE(entry.value("sessionId").toString(), logger.sessionId());
    QCOMPARE(logger.sessionId().size(), 36);
    QCOMPARE(entry.value("machineId").toString(), logger.machineId());
    const QString utc = entry.value("timestamp").toString();
    QVERIFY2(utc.endsWith('Z') && QDateTime::fromString(utc, Qt::ISODateWithMs).isValid(), qPrintable(utc));
    QVERIFY(QRegularExpression(QStringLiteral(R"(\.\d{3}Z$)")).match(utc).hasMatch());
    const QString local = entry.value("localTimestamp").toString();
    QVERIFY2(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}$)"))
                 .match(local)
                 .hasMatch(),
        qPrintable(local));
    // The local time carries no zone, so it is checked by converting the UTC stamp: both must name
    // the same millisecond.
    QCOMPARE(local, QDateTime::fromString(utc, Qt::ISODateWithMs).toLocalTime().toString(Qt::ISODateWithMs));
    const QJsonObject payload = entry.value("jsonPayload").toObject();
    QCOMPARE(payload.value("message").toString(), QStringLiteral("[Kalder A] hello \"there\""));
    // The rows for "default" and for an empty category expect the key to be absent, not present
    // with an empty value.
    QCOMPARE(payload.contains("category"), hasCategory);
    if (hasCategory)
        QCOMPARE(payload.value("category").toString(), category);
}

void tst_GoogleCloudLogger::fiftiethEntryWritesBatchAtOnce_data()
{
    QTest::addColumn<bool>("workerRunning");
    QTest::newRow("before start") << false;
    QTest::newRow("worker running") << true;
}

void tst_GoogleCloudLogger::fiftiethEntryWritesBatchAtOnce()
{
    QFETCH(bool, workerRunning);
    // No endpoint: the files stay where the test can count them. Long timers:
    // only the fiftieth entry can write a batch here.
    CloudLoggerOptions o = options();
    // Ten minutes, far longer than the test runs, so neither timer can write or send in its place.
    o.batchIntervalMs = 600000;
    o.uploadIntervalMs = 600000;
    GoogleCloudLogger logger(o);
    if (workerRunning)
        logger.init();
    // Logs first-0 to first-48, which is one entry short of a batch, so the folder still has to be
    // empty afterwards.
    for (int i = 0; i < GoogleCloudLogger::kBatchSize - 1; ++i)
        logger.logMessage(QtInfoMsg, "app.controller", QStringLiteral("first-%1").arg(i));
    QVERIFY(batchFiles(logger.batchFolder()).isEmpty());
    logger.logMessage(QtInfoMsg, "app.controller", QStringLiteral("first-49"));
    // Polled because in the row with a running worker the write may happen on that thread after
    // logMessage() has returned.
    QTRY_COMPARE(batchFiles(logger.batchFolder()).size(), 1);
    const QString first = QDir(logger.batchFolder()).filePath(batchFiles(logger.batchFolder()).first());
    const QJsonArray entries = entriesOf(readFile(first));
    QCOMPARE(entries.size(), GoogleCloudLogger::kBatchSize);
    QCOMPARE(messageOf(entries.first()), QStringLiteral("first-0"));
    QCOMPARE(messageOf(entries.last()), QStringLiteral("first-49"));

    // One entry after a full batch shows that the buffer was emptied: the second file has to hold
    // this entry alone and none of the first fifty.
    logger.logMessage(QtInfoMsg, "app.controller", QStringLiteral("second-0"));
    logger.flush();
    const QStringList files = batchFiles(logger.batchFolder());
    QCOMPARE(files.size(), 2);
    const QJsonArray second = entriesOf(readFile(QDir(logger.batchFolder()).filePath(files.last())));
    QCOMPARE(second.size(), 1);
    QCOMPARE(messageOf(second.first()), QStringLiteral("second-0"));
}

void tst_GoogleCloudLogger::batchNamesNeverCollide()
{
    GoogleCloudLogger logger(options());
    // Files that already hold the names of the coming milliseconds.
    constexpr int kTaken = 300;
    // Occupies the names for now up to now + 299 ms. The flushes below are quick enough to fall
    // into that span, so the store has to find free names instead of using the current time as it
    // is.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QDir dir(logger.batchFolder());
    for (int i = 0; i < kTaken; ++i)
        writeFile(dir.filePath(LogBatchStore::batchFileName(now + i)), "earlier batch");

    constexpr int kFlushes = 40;
    for (int i = 0; i < kFlushes; ++i) {
        logger.logMessage(QtInfoMsg, "app.controller", QStringLiteral("flush-%1").arg(i));
        logger.flush();
    }
    const QStringList files = batchFiles(logger.batchFolder());
    // 300 taken names and 40 flushes must give 340 files; a single overwritten file would make the
    // count smaller.
    QCOMPARE(files.size(), kTaken + kFlushes);
    QStringList written;
    for (const QString& name : files) {
        const QByteArray content = readFile(dir.filePath(name));
        if (content == "earlier batch")
            continue;
        const QJsonArray entries = entriesOf(content);
        QCOMPARE(entries.size(), 1);
        written << messageOf(entries.first());
    }
    QCOMPARE(written.size(), kFlushes);
    // Batches are first written under a writing_ name, so a file left with one would mean a write
    // that was not completed or not cleaned up.
    QCOMPARE(QDir(logger.batchFolder()).entryList({ "writing_*" }, QDir::Files), QStringList());
}

// Each row tightens one limit and leaves the other at its default, so the drop can be traced to
// that limit.
void tst_GoogleCloudLogger::storedBatchesAreCappedOldestFirst_data()
{
    QTest::addColumn<int>("maxFiles");
    QTest::addColumn<qint64>("maxBytes");
    QTest::newRow("by files") << 3 << LogBatchStore::Cap::kDefaultMaxBytes;
    // A batch of these entries is about 22 KB: two fit.
    QTest::newRow("by bytes") << LogBatchStore::Cap::kDefaultMaxFiles << qint64(50'000);
}

void tst_GoogleCloudLogger::storedBatchesAreCappedOldestFirst()
{
    // Nothing uploads (no endpoint): the oldest batches make way for the
    // newest, and the batch written after a drop says how many entries went.
    QFETCH(int, maxFiles);
    QFETCH(qint64, maxBytes);
    CloudLoggerOptions o = options();
    o.batchCap = { maxFiles, maxBytes };
    GoogleCloudLogger logger(o);
    constexpr int kBatches = 6;
    // Six batches of 50 entries, 300 in all. The 200 filler characters give the files the size
    // that the row limited by bytes counts on.
    for (int b = 0; b < kBatches; ++b) {
        for (int i = 0; i < GoogleCloudLogger::kBatchSize; ++i)
            logger.logMessage(QtInfoMsg, "app.controller",
                QStringLiteral("batch-%1-%2 ").arg(b).arg(i) + QString(200, QLatin1Char('x')));
    }
    logger.flush();

    const QStringList files = batchFiles(logger.batchFolder());
    qint64 bytes = 0;
    QStringList messages;
    qint64 toldDropped = 0;
    static const QRegularExpression told(
        QStringLiteral(R"(: (\d+) entries \((\d+) batch files\) dropped unsent)"));
    for (const QString& name : files) {
        const QByteArray content = readFile(QDir(logger.batchFolder()).filePath(name));
        bytes += content.size();
        for (const QJsonValue& entry : entriesOf(content)) {
            const QString message = messageOf(entry);
            const auto match = told.match(message);
            if (match.hasMatch()) {
                QCOMPARE(entry.toObject().value("severity").toString(), QStringLiteral("WARNING"));
                // Files are read in name order, so the notice in the newest file is the one that
                // stays here. Because the number is a running total, it is assigned and not added
                // up.
                toldDropped = match.captured(1).toLongLong(); // the run's total so far
            } else {
                // Keeps the part before the first blank, which is the batch-b-i label, and drops
                // the filler.
                messages << message.section(QLatin1Char(' '), 0, 0);
            }
        }
    }
    QVERIFY2(files.size() <= maxFiles, qPrintable(files.join(',')));
    QVERIFY2(bytes <= maxBytes, qPrintable(QString::number(bytes)));
    // Guards the other direction: a cap that dropped more than it needs to would pass the two
    // limits above but fail here.
    QVERIFY(files.size() >= 2);
    // What is left is the newest, whole and in order; the rest was counted.
    QCOMPARE(messages.last(),
        QStringLiteral("batch-%1-%2").arg(kBatches - 1).arg(GoogleCloudLogger::kBatchSize - 1));
    // Checks that batches go as a whole and that nothing goes uncounted. If 150 messages are left,
    // the notice must say 150, and the first message kept must be batch-3-0, because 6 - 150 / 50
    // is 3.
    QCOMPARE(messages.size() % GoogleCloudLogger::kBatchSize, 0);
    QCOMPARE(toldDropped + messages.size(), qint64(kBatches) * GoogleCloudLogger::kBatchSize);
    const int firstKept = kBatches - int(messages.size()) / GoogleCloudLogger::kBatchSize;
    QCOMPARE(messages.first(), QStringLiteral("batch-%1-0").arg(firstKept));
}

void tst_GoogleCloudLogger::theCapPassesOverFilesAnUploadTook()
{
    const QString folder = m_dir->filePath(QStringLiteral("capped"));
    // Works on the store directly, with room for two files. makeRoom() is called before each write
    // and has to leave space for one more file, so it drops something once two are present.
    LogBatchStore store(folder, { 2, LogBatchStore::Cap::kDefaultMaxBytes });
    QVERIFY(store.ensureFolder());
    // A batch of an earlier run: its entries are read when it is dropped.
    writeFile(QDir(folder).filePath(LogBatchStore::batchFileName(1)),
        CloudLogFormat::batchBody(testEntries(QStringLiteral("earlier"), 3)));
    // One file is present and the cap is two, so the next write fits and nothing is dropped.
    QCOMPARE(store.makeRoom(100).files, 0);
    QVERIFY(store.write(CloudLogFormat::batchBody(testEntries(QStringLiteral("a"), 5)), 5));

    // Now two files are present and the older goes. This store did not write it, so the 3 has to
    // come from the file's content and not from a remembered count.
    LogBatchStore::Dropped dropped = store.makeRoom(100);
    QCOMPARE(dropped.files, 1);
    QCOMPARE(dropped.entries, 3);
    QVERIFY(store.write(CloudLogFormat::batchBody(testEntries(QStringLiteral("b"), 7)), 7));

    // The upload took "a" meanwhile: room without dropping anything.
    QStringList files = batchFiles(folder);
    QCOMPARE(files.size(), 2);
    // The first name is the older file, "a" with 5 entries. Removing it from outside stands for an
    // upload that finished between two writes.
    QVERIFY(QFile::remove(QDir(folder).filePath(files.first())));
    // One file is left on disk, so there is room. A store that went by its own list of written
    // files would still count two and drop "b" for nothing.
    dropped = store.makeRoom(100);
    QCOMPARE(dropped.files, 0);
    QVERIFY(store.write(CloudLogFormat::batchBody(testEntries(QStringLiteral("c"), 1)), 1));
    dropped = store.makeRoom(100);
    QCOMPARE(dropped.files, 1);
    // 7 is the size of "b". A result of 5 would mean that the file already gone was counted as
    // dropped.
    QCOMPARE(dropped.entries, 7);
    files = batchFiles(folder);
    QCOMPARE(files.size(), 1);
    QCOMPARE(
        messageOf(entriesOf(readFile(QDir(folder).filePath(files.first()))).first()), QStringLiteral("c-0"));
}

void tst_GoogleCloudLogger::batchesAreOwnerOnlyWhateverTheUmask_data()
{
    QTest::addColumn<int>("umask");
    QTest::newRow("022") << 022;
    QTest::newRow("000") << 0;
}

void tst_GoogleCloudLogger::batchesAreOwnerOnlyWhateverTheUmask()
{
    QFETCH(int, umask);
    // The umask belongs to the whole process, so the old value is kept and put back as soon as the
    // files exist, before a check can leave the test early.
    const mode_t saved = ::umask(mode_t(umask));
    QStringList files;
    QString folder;
    {
        GoogleCloudLogger logger(options());
        folder = logger.batchFolder();
        logger.logMessage(QtWarningMsg, "app.controller", QStringLiteral("what the user did"));
        logger.flush();
        // The pending entry was already flushed, so the report makes a second file, and its mode
        // is checked along with the first.
        logger.logCrashReport(QStringLiteral("crashed"), QStringLiteral("the last run's log"));
        files = batchFiles(folder);
    }
    ::umask(saved);
    QCOMPARE(files.size(), 2);
    QCOMPARE(modeOf(folder), 0700);
    for (const QString& name : files)
        QCOMPARE(modeOf(QDir(folder).filePath(name)), 0600);

    // A folder an earlier version made readable by all is restricted again.
    QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions(0x7755)));
    // Constructing a logger is enough to restrict the folder again; neither init() nor a write is
    // needed.
    GoogleCloudLogger next(options());
    QCOMPARE(modeOf(folder), 0700);
}

void tst_GoogleCloudLogger::entryTextIsCanonicalJson_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("category");
    QTest::newRow("plain") << "Heartbeat ok"
                           << "device.thread";
    QTest::newRow("quotes and backslash") << "path \"C:\\x\" \\ end"
                                          << "app.tray";
    QTest::newRow("control characters") << QString::fromUtf8("a\nb\tc\rd\be\ff\x01g\x1fh\x7fi") << "OSC";
    QTest::newRow("non-ASCII") << QString::fromUtf8("Gr\u00fc\u00dfe \u2014 \U0001F3B9 \u6f14\u594f")
                               << "default";
    QTest::newRow("empty") << ""
                           << "";
}

void tst_GoogleCloudLogger::entryTextIsCanonicalJson()
{
    QFETCH(QString, message);
    QFETCH(QString, category);
    const auto time = CloudLogFormat::EntryTime::now();
    // The quote in the machine name checks that fields other than the message are escaped too.
    const QByteArray texts[] = {
        CloudLogFormat::entryJson(QtWarningMsg, category, message, "machine\"1", "session", time),
        CloudLogFormat::crashEntryJson(message, message + "\nlog", "machine", "session", time),
    };
    for (const QByteArray& text : texts) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(text, &error);
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString() + ": " + text));
        // Parsing the text and writing it again with Qt must give the same bytes. That holds only
        // if the escapes, the order of the keys and the spacing match Qt's compact form, so a body
        // built from texts equals one built from objects.
        QCOMPARE(document.toJson(QJsonDocument::Compact), text);
        QCOMPARE(messageOf(document.object()), message);
    }
    const QByteArray body = CloudLogFormat::batchBody(QList<QByteArray>(std::begin(texts), std::end(texts)));
    // The two overloads of batchBody(), one for entry texts and one for a JSON array, have to give
    // identical bodies. Other tests compare request bodies with the array form and depend on this.
    QCOMPARE(body, CloudLogFormat::batchBody(entriesOf(body)));
    QCOMPARE(CloudLogFormat::batchBody(QList<QByteArray>()), QByteArray("{\"entries\":[]}"));
}

void tst_GoogleCloudLogger::crashLogCut_data()
{
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("expected");
    const QString marker = QString::fromUtf8("[TRUNCATED \u2014 showing last ~244 KB of log]\n");

    // 300000 bytes of 100-byte lines; byte 50000 is the start of a line, so the
    // kept text starts after the line feed found at or after it.
    QString lines;
    // Six digits, a blank, 92 letters and a line feed make 100 bytes a line.
    for (int i = 0; i < 3000; ++i)
        lines += QStringLiteral("%1 ").arg(i, 6, 10, QLatin1Char('0')) + QString(92, 'x') + '\n';
    QCOMPARE(lines.toUtf8().size(), 300000);
    const qsizetype firstLineFeed = lines.indexOf('\n', 50000);
    QTest::newRow("300000 bytes") << lines << marker + lines.mid(firstLineFeed + 1);

    // 249999 letters and a line feed are exactly the limit, so the log stays whole and gets no
    // marker.
    const QString exact = QString(249999, 'a') + '\n';
    QTest::newRow("exactly 250000 bytes") << exact << exact;
    const QString oneLine(300000, 'b');
    // With no line feed to cut at, the last 250000 bytes are kept as they are.
    QTest::newRow("no line feed") << oneLine << marker + QString(250000, 'b');
    const QString lastByteFeed = QString(299999, 'c') + '\n';
    // The only line feed is the last byte. Starting after it would leave nothing, so the whole
    // window is kept here as well.
    QTest::newRow("line feed only at the end") << lastByteFeed << marker + lastByteFeed.right(250000);
}

void tst_GoogleCloudLogger::crashLogCut()
{
    QFETCH(QString, log);
    QFETCH(QString, expected);
    QCOMPARE(CloudLogFormat::cutCrashLog(log), expected);
}

void tst_GoogleCloudLogger::secretForm_data()
{
    QTest::addColumn<QString>("secret");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("uuid") << kSecret << true;
    QTest::newRow("upper case") << kSecret.toUpper() << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("short") << kSecret.left(35) << false;
    // Two characters are replaced by two, so the length stays 36 and a check of the length alone
    // would accept it. A line break matters because the secret is sent as an HTTP header value.
    QTest::newRow("line break") << QString(kSecret).replace(3, 2, QStringLiteral("\r\n")) << false;
    // The hyphen at index 8 moves to 9 while length and character set stay valid, so only a check
    // of positions refuses it.
    QTest::newRow("hyphen moved") << QString(kSecret).replace(8, 2, QStringLiteral("2-")) << false;
}

void tst_GoogleCloudLogger::secretForm()
{
    QFETCH(QString, secret);
    QFETCH(bool, accepted);
    QCOMPARE(CloudLogFormat::isWellFormedSecret(secret), accepted);
}

// The worker is woken for every full batch; at the normal priority it would
// take the core of a thread that is logging.
void tst_GoogleCloudLogger::workerYieldsToLoggingThreads()
{
#ifdef Q_OS_LINUX
    GoogleCloudLogger logger(options());
    logger.init();
    // Linux keeps a nice value per thread: field 19 of the thread's stat line.
    const auto workerNice = [] {
        for (const QString& task :
            QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            // Linux cuts thread names to 15 characters, and the name compared here has exactly 15,
            // so it shows in full.
            QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
            if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "GCPLoggerThread")
                continue;
            QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(task));
            // -100 lies outside the nice range of -20 to 19, so an unreadable or missing thread
            // cannot pass as a lowered priority.
            if (!stat.open(QIODevice::ReadOnly))
                return -100;
            // The name may itself contain blanks and brackets, so the line cannot simply be split
            // from its start.
            const QByteArray line = stat.readAll();
            // The fields after the name, which ends with the last ')'.
            const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
            // The first field after the name is field 3, so field 19 has index 19 - 3 = 16.
            constexpr int kNiceAfterName = 16;
            return fields.size() > kNiceAfterName ? fields.at(kNiceAfterName).toInt() : -100;
        }
        return -100;
    };
    // Polled because the worker may still be starting when init() returns. A positive nice value
    // means a lower priority than normal.
    QTRY_VERIFY(workerNice() > 0);
#else
    QSKIP("Qt applies the thread's priority itself here");
#endif
}

void tst_GoogleCloudLogger::severalThreadsUploadedExactlyOnce_data()
{
    // Without the worker, the logging threads write the batches themselves.
    QTest::addColumn<bool>("workerRunning");
    QTest::newRow("worker running") << true;
    QTest::newRow("worker started after") << false;
}

void tst_GoogleCloudLogger::severalThreadsUploadedExactlyOnce()
{
    QFETCH(bool, workerRunning);
    configureEndpoint(m_server->url(kPath).toString());
    GoogleCloudLogger logger(options());
    if (workerRunning)
        logger.init();

    // 4 threads with 130 messages each make 520, which is ten full batches and 20 entries over, so
    // the last part depends on the batch timer and not on a full buffer.
    constexpr int kThreads = 4;
    constexpr int kPerThread = 130;
    QList<QThread*> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads << QThread::create([&logger, t] {
            for (int i = 0; i < kPerThread; ++i)
                logger.logMessage(QtInfoMsg, "device.thread", QStringLiteral("t%1-%2").arg(t).arg(i));
        });
    }
    for (QThread* thread : threads)
        thread->start();
    // The threads use the logger by reference, so they are joined before anything else can end the
    // test and destroy it.
    for (QThread* thread : threads) {
        QVERIFY(thread->wait(kUploadWaitMs));
        delete thread;
    }
    // In this row the files already exist when the worker starts, so its first uploads have to
    // pick up what the logging threads wrote.
    if (!workerRunning)
        logger.init();

    QTRY_COMPARE_WITH_TIMEOUT(acceptedMessages(*m_server, {}).size(), kThreads * kPerThread, kUploadWaitMs);
    QTRY_VERIFY(batchFiles(logger.batchFolder()).isEmpty());
    QStringList messages = acceptedMessages(*m_server, {});
    // A lost message and a doubled one could cancel out in the total, so the distinct texts are
    // counted too.
    QCOMPARE(QSet<QString>(messages.begin(), messages.end()).size(), kThreads * kPerThread);
    for (const auto& request : m_server->requests()) {
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, kPath.toUtf8());
        QCOMPARE(request.version, QByteArray("HTTP/1.1"));
        QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
        QCOMPARE(request.headers.value("talvixlink-app-secret"), kSecret.toLatin1());
        const QJsonArray entries = entriesOf(request.body);
        QVERIFY(!entries.isEmpty() && entries.size() <= GoogleCloudLogger::kUploadLimit);
        // The body is rebuilt from its own entries, which shows that joining several files into
        // one request keeps the canonical form.
        QCOMPARE(request.body, CloudLogFormat::batchBody(entries));
    }
    // Each thread's messages arrive in the order they were logged.
    for (int t = 0; t < kThreads; ++t) {
        // Takes one thread's messages out of the mixed list without changing their order. Messages
        // of different threads may interleave freely.
        const QStringList own = messages.filter(QRegularExpression(QStringLiteral("^t%1-").arg(t)));
        for (int i = 0; i < kPerThread; ++i)
            QCOMPARE(own.at(i), QStringLiteral("t%1-%2").arg(t).arg(i));
    }
}

void tst_GoogleCloudLogger::requestsTakeWholeFilesUpToLimit_data()
{
    QTest::addColumn<QList<int>>("fileSizes");
    QTest::addColumn<QList<int>>("requestSizes");
    QTest::addColumn<QList<int>>("statuses");
    // Four files of 50 fill a request of 200 and the fifth goes alone.
    QTest::newRow("five files of fifty")
        << QList<int> { 50, 50, 50, 50, 50 } << QList<int> { 200, 50 } << QList<int>();
    QTest::newRow("exactly the limit")
        << QList<int> { 120, 80, 30 } << QList<int> { 200, 30 } << QList<int>();
    // 150 and 100 would make 250, so the second file waits for the next request instead of being
    // split to fill the first.
    QTest::newRow("next file does not fit whole")
        << QList<int> { 150, 100 } << QList<int> { 150, 100 } << QList<int>();
    // 450 does not fit into one request and is the case where a file is split: 200, 200, and the
    // remaining 50 share the last request with the 10 of the next file.
    QTest::newRow("file larger than a request")
        << QList<int> { 450, 10 } << QList<int> { 200, 200, 60 } << QList<int>();
    // The second request is answered with 500 and is sent again, so 200 appears three times. The
    // first part, already accepted, must not be repeated.
    QTest::newRow("larger file, second part fails once")
        << QList<int> { 450, 10 } << QList<int> { 200, 200, 200, 60 } << QList<int> { 200, 500 };
}

void tst_GoogleCloudLogger::requestsTakeWholeFilesUpToLimit()
{
    QFETCH(QList<int>, fileSizes);
    QFETCH(QList<int>, requestSizes);
    QFETCH(QList<int>, statuses);
    // Queued answers are used up in the order of the requests; the requests after them are counted
    // as accepted.
    for (int status : statuses)
        m_server->enqueue(LoopbackHttpsServer::respond(status));
    GoogleCloudLogger logger(options());
    const QDir dir(logger.batchFolder());
    QStringList expected;
    // The files get times one second apart in the same order as their names, so sorting by either
    // gives the expected sequence.
    const QDateTime base = QDateTime::currentDateTime().addSecs(-100);
    for (int f = 0; f < fileSizes.size(); ++f) {
        const QJsonArray entries = testEntries(QStringLiteral("file%1").arg(f), fileSizes.at(f));
        for (const QJsonValue& entry : entries)
            expected << messageOf(entry);
        writeFile(dir.filePath(LogBatchStore::batchFileName(1000 + f)), CloudLogFormat::batchBody(entries),
            base.addSecs(f));
    }
    configureEndpoint(m_server->url(kPath).toString());
    logger.init();
    QTRY_COMPARE_WITH_TIMEOUT(acceptedMessages(*m_server, statuses).size(), expected.size(), kUploadWaitMs);
    QTRY_VERIFY(batchFiles(logger.batchFolder()).isEmpty());
    // The order is compared as well as the content, across file and request borders.
    QCOMPARE(acceptedMessages(*m_server, statuses), expected);
    QList<int> sizes;
    for (const auto& request : m_server->requests())
        sizes << int(entriesOf(request.body).size());
    QCOMPARE(sizes, requestSizes);
}

void tst_GoogleCloudLogger::failedUploadKeepsFiles_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("times"); // the network layer itself retries a closed connection
    using A = LoopbackHttpsServer::Action;
    QTest::newRow("500") << int(A::Respond) << 500 << 1;
    QTest::newRow("503") << int(A::Respond) << 503 << 1;
    QTest::newRow("429 rate limit") << int(A::Respond) << 429 << 1;
    QTest::newRow("401 credentials") << int(A::Respond) << 401 << 1;
    // A redirect has to count as a failure. If it were followed, the secret header could go to
    // another address.
    QTest::newRow("302 redirect") << int(A::Respond) << 302 << 1;
    QTest::newRow("connection closed") << int(A::Close) << 0 << 3;
    // The server takes the request and stays silent, so the upload can end only through the
    // transfer timeout.
    QTest::newRow("stalled server") << int(A::Stall) << 0 << 1;
}

void tst_GoogleCloudLogger::failedUploadKeepsFiles()
{
    QFETCH(int, action);
    QFETCH(int, status);
    QFETCH(int, times);
    LogCapture capture;
    CloudLoggerOptions o = options();
    o.transferTimeoutMs = kShortTransferTimeoutMs;
    o.firstRetryPauseMs = 1; // a 4xx waits: here, no longer than a tick
    GoogleCloudLogger logger(o);
    const QDir dir(logger.batchFolder());
    // Three files of 20 entries fit into one request of 60, which is why the warning below speaks
    // of 3 files.
    for (int f = 0; f < 3; ++f)
        writeFile(dir.filePath(LogBatchStore::batchFileName(2000 + f)),
            CloudLogFormat::batchBody(testEntries(QStringLiteral("f%1").arg(f), 20)),
            QDateTime::currentDateTime().addSecs(f - 10));
    for (int i = 0; i < times; ++i)
        m_server->enqueue({ LoopbackHttpsServer::Action(action), status });
    // A key in the proxy's path or query is as secret as the header, also
    // after a blank and a quote.
    configureEndpoint(m_server->url(kPath + QStringLiteral(";AccountKey=Acc0untK3yQZ")).toString()
        + QStringLiteral("?note=a%20b%22c&key=5ec7e7"));

    QElapsedTimer sinceStart;
    // Started before init(), so the measured time covers the whole upload and the lower bound
    // below holds.
    sinceStart.start();
    logger.init();
    // Without an HTTP answer the status is reported as 0, the value that the closed and stalled
    // rows carry.
    const QString warning = QStringLiteral("Failed to upload 3 batch file(s) HTTP Status: %1").arg(status);
    QTRY_VERIFY_WITH_TIMEOUT(capture.containsMessage(kCloudLoggerCategory, warning), kUploadWaitMs);
    if (LoopbackHttpsServer::Action(action) == LoopbackHttpsServer::Action::Stall) {
        QVERIFY(sinceStart.elapsed() >= kShortTransferTimeoutMs);
        // Checks the default here because this test overrides it and would not notice a change.
        QCOMPARE(int(CloudLoggerOptions {}.transferTimeoutMs), 30000);
    }
    // A retry at a later tick sends the same files once more, and only after
    // its success are they gone.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requests().size(), times + 1, kUploadWaitMs);
    QTRY_VERIFY(batchFiles(logger.batchFolder()).isEmpty());
    // Stopping the worker first makes sure that no further request arrives while the list is
    // compared.
    logger.shutdown();
    const auto requests = m_server->requests();
    QCOMPARE(requests.size(), times + 1);
    // The retry must carry the same bytes, not a batch regrouped after the failure.
    for (const auto& request : requests)
        QCOMPARE(request.body, requests.first().body);
    QCOMPARE(entriesOf(requests.first().body).size(), 60);
    // Looks at the uploader's own lines for the header secret and for both keys in the URL, since
    // failure texts are where a URL is most likely to be quoted.
    for (const QString& line : capture.messages(kCloudLoggerCategory))
        QVERIFY2(!line.contains(kSecret) && !line.contains(QStringLiteral("5ec7e7"))
                && !line.contains(QStringLiteral("Acc0untK3yQZ")),
            qPrintable(line));
}

// The proxy's reply is not used, but a proxy that answers without end, a byte
// at a time, or with headers that never end would hold the upload (and every
// later one) open: each ends as a failed upload whose files go again.
void tst_GoogleCloudLogger::anUnboundedReplyFailsTheUploadWhichIsRetried_data()
{
    QTest::addColumn<LoopbackHttpsServer::Reply>("reply");
    QTest::addColumn<qint64>("advanceMs"); // on the upload's clock, once the reply is under way
    QTest::addColumn<QString>("error");
    using Flood = LoopbackHttpsServer::Flood;
    // Needs no clock: the size limit ends this reply while the body is still arriving.
    QTest::newRow("a body without end") << LoopbackHttpsServer::flood(Flood::ChunkedBody) << qint64(0)
                                        << ReplyGuard::bodyTooLargeText(CloudLoggerOptions::kMaxReplyBytes);
    // A byte every 20 s is more often than the default timeout of 30 s, so a timeout that restarts
    // with each byte would not end this reply; the deadline for the whole transfer has to.
    QTest::newRow("a byte every 20 s") << LoopbackHttpsServer::trickle(QByteArray(1000, 'x'), 20000)
                                       << ReplyGuard::deadlineMs(CloudLoggerOptions::kMaxReplyBytes * 100)
                                       << QStringLiteral("The transfer did not finish within");
    QTest::newRow("header lines without end")
        << LoopbackHttpsServer::flood(Flood::HeaderLines) << qint64(CloudLoggerOptions::kHeaderTimeoutMs)
        << ReplyGuard::headersText(CloudLoggerOptions::kHeaderTimeoutMs);
}

void tst_GoogleCloudLogger::anUnboundedReplyFailsTheUploadWhichIsRetried()
{
    QFETCH(LoopbackHttpsServer::Reply, reply);
    QFETCH(qint64, advanceMs);
    QFETCH(QString, error);
    LogCapture capture;
    CloudLoggerOptions o = options();
    // The logger's timers follow this clock, so minutes of waiting take no real time and happen
    // when the test moves it.
    const auto clock = std::make_shared<ManualTimeSource>();
    o.clock = clock;
    GoogleCloudLogger logger(o);
    writeFile(QDir(logger.batchFolder()).filePath(LogBatchStore::batchFileName(2000)),
        CloudLogFormat::batchBody(testEntries(QStringLiteral("f"), 20)));
    // Just the first request gets the endless reply; the retry is met by the default answer of
    // 200.
    m_server->enqueue(reply);
    m_server->setDefaultReply(LoopbackHttpsServer::respond(200));
    configureEndpoint(m_server->url(kPath).toString());
    // The upload's timers live on the worker thread: the clock is read and moved there.
    const auto onWorker = [&logger](const std::function<void()>& work) {
        QMetaObject::invokeMethod(&logger, work, Qt::BlockingQueuedConnection);
    };
    logger.init();
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requests().size(), 1, kUploadWaitMs);
    // Two things must hold before the clock moves: more than 1 MB of header lines has been sent,
    // and the next timer is the header timer with its full time left. Moving the clock earlier
    // could miss a timer that is not yet set.
    if (advanceMs == CloudLoggerOptions::kHeaderTimeoutMs) {
        QTRY_VERIFY_WITH_TIMEOUT(
            m_server->floodedBytes() > 1024 * 1024 &&
                [&] {
                    qint64 next = -1;
                    onWorker([&] { next = clock->msUntilNextTimer(); });
                    return next == CloudLoggerOptions::kHeaderTimeoutMs;
                }(),
            kUploadWaitMs);
    } else if (advanceMs > CloudLoggerOptions::kHeaderTimeoutMs) {
        // The headers are sent at once, but read on the worker's own time: the
        // clock moves past the transfer's deadline only once the header timer
        // is gone, or on a busy machine that timer ends the upload first.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                qint64 next = -1;
                onWorker([&] { next = clock->msUntilNextTimer(); });
                return next > CloudLoggerOptions::kHeaderTimeoutMs;
            }(),
            kUploadWaitMs);
    }
    // The first row has nothing to advance, and its upload ends without the clock.
    if (advanceMs > 0)
        onWorker([&] { clock->advanceMs(advanceMs); });
    QTRY_VERIFY_WITH_TIMEOUT(
        capture.containsMessage(kCloudLoggerCategory, QStringLiteral("Failed to upload 1 batch file(s)")),
        kUploadWaitMs);
    QVERIFY2(capture.containsMessage(kCloudLoggerCategory, error),
        qPrintable(capture.messages(kCloudLoggerCategory).join(QLatin1Char('\n'))));
    // A reply too large would come again: the same file waits its pause first.
    if (error == ReplyGuard::bodyTooLargeText(CloudLoggerOptions::kMaxReplyBytes))
        onWorker([&] { clock->advanceMs(CloudLoggerOptions::kFirstRetryPauseMs); });
    // The next tick sends the same file again, and its success removes it.
    QTRY_VERIFY_WITH_TIMEOUT(batchFiles(logger.batchFolder()).isEmpty(), kUploadWaitMs);
    logger.shutdown();
    const auto requests = m_server->requests();
    // One failed and one successful request, with the same body: the file was neither changed nor
    // sent a third time.
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(1).body, requests.at(0).body);
}

// A proxy whose certificate the system does not trust (self-signed, not in the
// CA set) never reads a request, so the secret and the entries stay here; the
// files wait for a later upload.
void tst_GoogleCloudLogger::anUntrustedCertificateGetsNoRequestAndNoSecret()
{
    LogCapture capture;
    CloudLoggerOptions o = options();
    // Without this configuration the logger uses the system's certificate authorities, which do
    // not know the loopback server.
    o.sslConfiguration.reset();
    GoogleCloudLogger logger(o);
    const QDir dir(logger.batchFolder());
    writeFile(dir.filePath(LogBatchStore::batchFileName(4000)),
        CloudLogFormat::batchBody(testEntries(QStringLiteral("u"), 5)));
    configureEndpoint(m_server->url(kPath).toString());
    logger.init();

    const QString warning = QStringLiteral("Failed to upload 1 batch file(s) HTTP Status: 0");
    QTRY_VERIFY_WITH_TIMEOUT(capture.containsMessage(kCloudLoggerCategory, warning), kUploadWaitMs);
    logger.shutdown();
    // The handshake fails before any HTTP is sent, so the server has recorded no request, and the
    // batch is still in the folder.
    QCOMPARE(m_server->requests().size(), 0);
    QCOMPARE(batchFiles(logger.batchFolder()).size(), 1);
    QVERIFY(capture.containsMessage(kCloudLoggerCategory,
        QStringLiteral(
            "The TLS handshake failed: the server's certificate is not from an authority this computer "
            "trusts")));
    for (const QString& line : capture.messages(kCloudLoggerCategory))
        QVERIFY2(!line.contains(kSecret), qPrintable(line));
}

void tst_GoogleCloudLogger::refusedBatchIsSetAside()
{
    LogCapture capture;
    CloudLoggerOptions o = options();
    const auto clock = std::make_shared<ManualTimeSource>();
    o.clock = clock;
    GoogleCloudLogger logger(o);
    const QDir dir(logger.batchFolder());
    const QStringList names { "a", "b", "c" };
    for (int f = 0; f < names.size(); ++f)
        writeFile(dir.filePath(LogBatchStore::batchFileName(3000 + f)),
            CloudLogFormat::batchBody(testEntries(names.at(f), 10)),
            QDateTime::currentDateTime().addSecs(f - 10));
    // The three together are refused; alone, only "a" is, each time.
    const QList<int> statuses { 400, 400, 400, 400, 200, 200 };
    for (int status : statuses)
        m_server->enqueue(LoopbackHttpsServer::respond(status));
    configureEndpoint(m_server->url(kPath).toString());
    logger.init();

    qint64 pauseMs = o.firstRetryPauseMs;
    // One joined failure and three single ones. Each pass first waits for the warning, because
    // moving the clock before the failure would not shorten the pause that the failure starts. The
    // pauses are 1, 2, 4 and 8 times the first.
    for (int failures = 1; failures <= 1 + CloudLoggerOptions::kRefusalsBeforeSetAside; ++failures) {
        QTRY_COMPARE_WITH_TIMEOUT(
            capture.count(QtWarningMsg, QStringLiteral("Failed to upload")), failures, kUploadWaitMs);
        onWorker(logger, [&] { clock->advanceMs(pauseMs); });
        pauseMs *= 2;
    }
    QTRY_VERIFY_WITH_TIMEOUT(batchFiles(logger.batchFolder()).isEmpty(), kUploadWaitMs);
    QList<int> sizes;
    for (const auto& request : m_server->requests())
        sizes << int(entriesOf(request.body).size());
    // After the joined refusal the files go one at a time, so one bad batch cannot hold back the
    // good ones.
    QCOMPARE(sizes, QList<int>({ 30, 10, 10, 10, 10, 10 }));
    QStringList expected;
    for (const char* name : { "b", "c" })
        for (const QJsonValue& entry : testEntries(name, 10))
            expected << messageOf(entry);
    QCOMPARE(acceptedMessages(*m_server, statuses), expected);
    const QStringList setAside = batchFiles(logger.batchFolder(), QStringLiteral("rejected_*.json"));
    // The file is renamed and keeps its number, so it no longer matches the batch pattern and is
    // not sent again.
    QCOMPARE(setAside, QStringList { "rejected_3000.json" });
    QVERIFY(capture.containsMessage(kCloudLoggerCategory, QStringLiteral("HTTP Status: 400")));
    QVERIFY(capture.contains(
        QtWarningMsg, QStringLiteral("Set aside log batch file \"batch_3000.json\" refused 3 times")));
    QCOMPARE(m_server->requests().size(), statuses.size());
}

// A reply too large or a 4xx comes again if the batch goes again at once:
// each attempt waits twice as long as the one before, and a batch refused
// alone several times goes aside instead of being sent without end.
void tst_GoogleCloudLogger::aFailureThatRepeatsWaitsLongerEachTime_data()
{
    QTest::addColumn<LoopbackHttpsServer::Reply>("reply");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("setAside");
    QTest::newRow("400") << LoopbackHttpsServer::respond(400) << QStringLiteral("HTTP Status: 400") << true;
    QTest::newRow("413") << LoopbackHttpsServer::respond(413) << QStringLiteral("HTTP Status: 413") << true;
    // qCompress puts a four-byte length before the zlib stream. Cutting it off leaves what the
    // deflate encoding expects. The zeros shrink to far below the reply limit, so only the
    // unpacked size can exceed it.
    const QByteArray deflated = qCompress(QByteArray(16 * CloudLoggerOptions::kMaxReplyBytes, '\0')).mid(4);
    QTest::newRow("a reply too large once unpacked")
        << LoopbackHttpsServer::respond(
               200, deflated, { qMakePair(QByteArray("Content-Encoding"), QByteArray("deflate")) })
        << ReplyGuard::unpackedTooLargeText(CloudLoggerOptions::kMaxReplyBytes) << true;
    // Nothing to do with the batch: it waits, but stays.
    QTest::newRow("429") << LoopbackHttpsServer::respond(429) << QStringLiteral("HTTP Status: 429") << false;
}

void tst_GoogleCloudLogger::aFailureThatRepeatsWaitsLongerEachTime()
{
    QFETCH(LoopbackHttpsServer::Reply, reply);
    QFETCH(QString, error);
    QFETCH(bool, setAside);
    LogCapture capture;
    CloudLoggerOptions o = options();
    o.uploadIntervalMs = 3600 * 1000; // the test ticks itself
    const auto clock = std::make_shared<ManualTimeSource>();
    o.clock = clock;
    GoogleCloudLogger logger(o);
    writeFile(QDir(logger.batchFolder()).filePath(LogBatchStore::batchFileName(5000)),
        CloudLogFormat::batchBody(testEntries(QStringLiteral("r"), 5)));
    // Set as the default and not queued, so every attempt in this test fails in the same way.
    m_server->setDefaultReply(reply);
    configureEndpoint(m_server->url(kPath).toString());
    // Counts the uploader's own debug line for an upload, which shows an attempt at once, without
    // waiting for the server to see it.
    const auto attempts
        = [&capture] { return capture.count(QtDebugMsg, QStringLiteral("Uploading consolidated batch")); };
    // The upload timer is an hour away, so the first attempt has to come from init() itself.
    logger.init();

    // Where the batch stays, one more failure is provoked than would set it aside, to show that
    // this kind of refusal is not counted.
    const int failures = CloudLoggerOptions::kRefusalsBeforeSetAside + (setAside ? 0 : 1);
    qint64 pauseMs = o.firstRetryPauseMs;
    for (int failed = 1; failed <= failures; ++failed) {
        QTRY_COMPARE_WITH_TIMEOUT(
            capture.count(QtWarningMsg, QStringLiteral("Failed to upload")), failed, kUploadWaitMs);
        QCOMPARE(attempts(), failed);
        // The last refusal has set the batch aside, so there is no further attempt for a tick to
        // start.
        if (setAside && failed == failures)
            break;
        // A tick a millisecond before the pause ends sends nothing; at its end, the batch goes.
        onWorker(logger, [&] {
            // The clock and the tick run in one call on the worker, so nothing else on that thread
            // can come between them. The pause ends exactly at its full length: one millisecond
            // less must still hold the batch back.
            clock->advanceMs(pauseMs - 1);
            logger.onUploadTimer();
        });
        QCOMPARE(attempts(), failed);
        onWorker(logger, [&] {
            clock->advanceMs(1);
            logger.onUploadTimer();
        });
        QCOMPARE(attempts(), failed + 1);
        // Follows the rule under test: if the first pause is p, the attempts are p, 2p and 4p
        // apart.
        pauseMs *= 2;
    }
    QVERIFY2(capture.containsMessage(kCloudLoggerCategory, error),
        qPrintable(capture.messages(kCloudLoggerCategory).join(QLatin1Char('\n'))));
    if (setAside) {
        QVERIFY(capture.contains(QtWarningMsg, QStringLiteral("Set aside log batch file")));
        QCOMPARE(batchFiles(logger.batchFolder(), QStringLiteral("rejected_*.json")),
            QStringList { "rejected_5000.json" });
        // Nothing left to send, however long the wait.
        onWorker(logger, [&] {
            // The longest pause there is has passed, so a missing attempt now means an empty queue
            // and not a wait.
            clock->advanceMs(CloudLoggerOptions::kMaxRetryPauseMs);
            logger.onUploadTimer();
        });
        QCOMPARE(attempts(), failures);
    } else {
        QCOMPARE(batchFiles(logger.batchFolder()).size(), 1);
        QVERIFY(!capture.contains(QtWarningMsg, QStringLiteral("Set aside")));
    }
    logger.shutdown();
}

void tst_GoogleCloudLogger::brokenFilesDeletedTemporaryFilesLeft()
{
    GoogleCloudLogger logger(options());
    const QDir dir(logger.batchFolder());
    const QDateTime old = QDateTime::currentDateTime().addSecs(-60);
    // Three kinds of damage: an empty file, a document that is an array and not an object, and
    // JSON that stops in the middle. They are older than the good file, so they would block it if
    // they were not removed.
    writeFile(dir.filePath("batch_1.json"), "", old);
    writeFile(dir.filePath("batch_2.json"), "[{\"entries\":[]}]", old.addSecs(1));
    writeFile(dir.filePath("batch_3.json"), "{\"entries\":[{\"severity\":", old.addSecs(2));
    writeFile(
        dir.filePath("batch_4.json"), CloudLogFormat::batchBody(testEntries("good", 5)), old.addSecs(3));
    // The first 40 bytes of a body stand for a batch another writer has not finished. Its name
    // does not match the batch pattern, so the upload has to leave it alone.
    const QByteArray halfWritten = CloudLogFormat::batchBody(testEntries("later", 5)).left(40);
    writeFile(dir.filePath("writing_99_1.part"), halfWritten, old.addSecs(4));
    configureEndpoint(m_server->url(kPath).toString());
    logger.init();

    QTRY_VERIFY_WITH_TIMEOUT(batchFiles(logger.batchFolder()).isEmpty(), kUploadWaitMs);
    // A single request with the five good entries: the broken files were dropped without being
    // sent.
    QCOMPARE(m_server->requests().size(), 1);
    QCOMPARE(acceptedMessages(*m_server, {}).size(), 5);
    QCOMPARE(readFile(dir.filePath("writing_99_1.part")), halfWritten);
}

void tst_GoogleCloudLogger::staleBatchesPurgedAtStart()
{
    LogCapture capture;
    GoogleCloudLogger logger(options());
    const QDir dir(logger.batchFolder());
    const QDateTime now = QDateTime::currentDateTime();
    // Ages of eight and six days lie on either side of the limit. A batch, a rejected batch and an
    // unfinished file are past it, which gives the 3 purged in the expected line, and one batch is
    // left pending.
    writeFile(
        dir.filePath("batch_10.json"), CloudLogFormat::batchBody(testEntries("eight", 3)), now.addDays(-8));
    writeFile(dir.filePath("rejected_11.json"), CloudLogFormat::batchBody(testEntries("refused", 3)),
        now.addDays(-8));
    writeFile(dir.filePath("writing_1_1.part"), "{", now.addDays(-8));
    writeFile(
        dir.filePath("batch_12.json"), CloudLogFormat::batchBody(testEntries("six", 3)), now.addDays(-6));
    configureEndpoint(m_server->url(kPath).toString());

    // Metrics off stops recording only: files already written still go.
    logger.setEnabled(false);
    logger.init();
    logger.logMessage(QtWarningMsg, "app.controller", "while off");
    // Checked without waiting, so the purge and its log line have to be done when init() returns.
    QVERIFY(capture.containsMessage(
        kCloudLoggerCategory, QStringLiteral("Pending log batches to upload: 1 (3 stale purged)")));
    QTRY_VERIFY_WITH_TIMEOUT(batchFiles(logger.batchFolder()).isEmpty(), kUploadWaitMs);
    // The message logged while recording was off must not show up among the accepted ones.
    QCOMPARE(acceptedMessages(*m_server, {}), QStringList({ "six-0", "six-1", "six-2" }));
    QCOMPARE(QDir(logger.batchFolder()).entryList(QDir::Files), QStringList());

    logger.setEnabled(true);
    logger.logMessage(QtWarningMsg, "app.controller", "back on");
    // Three messages from the old file and the new one make four.
    QTRY_COMPARE_WITH_TIMEOUT(acceptedMessages(*m_server, {}).size(), 4, kUploadWaitMs);
    QCOMPARE(acceptedMessages(*m_server, {}).last(), QStringLiteral("back on"));
}

void tst_GoogleCloudLogger::nothingUploadedWithoutUsableEndpoint_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("reason");
    const QString https = QStringLiteral("https://127.0.0.1:%1/v1/logs");
    QTest::newRow("no secret") << https << ""
                               << "no application secret is set";
    // A secret with a line break could add a header of its own to the request, so it has to stop
    // the upload before anything is sent.
    QTest::newRow("malformed secret") << https << (kSecret.left(20) + "\r\nX-Injected: 1")
                                      << "the application secret is not in its expected form";
    QTest::newRow("no URL") << "" << kSecret << "no proxy URL is set";
    QTest::newRow("plain http") << "http://127.0.0.1:%1/v1/logs" << kSecret
                                << "the proxy URL is not an https URL";
}

void tst_GoogleCloudLogger::nothingUploadedWithoutUsableEndpoint()
{
    QFETCH(QString, url);
    QFETCH(QString, secret);
    QFETCH(QString, reason);
    LogCapture capture;
    // QString::arg() warns when the text has no placeholder, so the port is filled in only where
    // the row has one.
    configureEndpoint(url.contains("%1") ? url.arg(m_server->url().port()) : url, secret);
    GoogleCloudLogger logger(options());
    // Logged before init() on purpose for this case: a file is already waiting when the uploader
    // finds that it has no usable endpoint.
    logger.logMessage(QtWarningMsg, "app.controller", "kept for later");
    logger.flush();
    logger.init();
    QTRY_VERIFY(
        capture.containsMessage(kCloudLoggerCategory, QStringLiteral("Log upload paused: ") + reason));
    // Entries still go to batch files; nothing reaches the network.
    logger.logMessage(QtWarningMsg, "app.controller", "also kept");
    logger.flush();
    logger.shutdown();
    // Counts connections and not requests, so even an attempted handshake would fail the test.
    QCOMPARE(m_server->connectionCount(), 0);
    QCOMPARE(batchFiles(logger.batchFolder()).size(), 2);
    QVERIFY(!GoogleCloudLogger::isUploadConfigured());
    // Every text contains the empty string, so the row without a secret is left out of the search.
    for (const QString& line : capture.messages(kCloudLoggerCategory))
        QVERIFY2(secret.isEmpty() || !line.contains(secret), qPrintable(line));
}

void tst_GoogleCloudLogger::crashReport_data()
{
    QTest::addColumn<bool>("metrics");
    QTest::addColumn<bool>("configured");
    QTest::addColumn<bool>("reportedSent");
    QTest::addColumn<bool>("stored");
    QTest::newRow("metrics on") << true << true << true << true;
    QTest::newRow("metrics off") << false << true << false << false;
    // Without an endpoint the report is stored but not reported as being sent, so it can still go
    // once a proxy is set.
    QTest::newRow("no proxy set") << true << false << false << true;
}

void tst_GoogleCloudLogger::crashReport()
{
    QFETCH(bool, metrics);
    QFETCH(bool, configured);
    QFETCH(bool, reportedSent);
    QFETCH(bool, stored);
    if (configured)
        configureEndpoint(m_server->url(kPath).toString());
    QString log;
    // Longer than the 250000 bytes a report keeps, so the marker for a cut log must appear in the
    // uploaded entry.
    for (int i = 0; log.size() < 300000; ++i)
        log += QStringLiteral("12:00:00.000 [info] line %1\n").arg(i);

    GoogleCloudLogger logger(options());
    logger.setEnabled(metrics);
    logger.logMessage(QtInfoMsg, "app.controller", "before the report");
    const QString message
        = QStringLiteral("TalvixLink crashed during the previous session (machineId: %1, sessionId: %2)")
              .arg(logger.machineId(), logger.sessionId());
    QCOMPARE(
        logger.logCrashReport(message, log).report == GoogleCloudLogger::CrashReport::Sending, reportedSent);
    const QStringList files = batchFiles(logger.batchFolder());
    QCOMPARE(files.size(), stored ? 1 : 0);
    if (!stored)
        return;
    const QJsonArray entries = entriesOf(readFile(QDir(logger.batchFolder()).filePath(files.first())));
    // The report is written together with the entry that was still pending, in one file and after
    // it, so the order of events is kept.
    QCOMPARE(entries.size(), 2);
    QCOMPARE(messageOf(entries.at(0)), QStringLiteral("before the report"));
    if (!configured)
        return;

    // Started only now, so the file could be examined above before an upload removes it.
    logger.init();
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requests().size(), 1, kUploadWaitMs);
    const QJsonObject crash = entriesOf(m_server->requests().first().body).at(1).toObject();
    QCOMPARE(crash.value("severity").toString(), QStringLiteral("CRITICAL"));
    const QJsonObject payload = crash.value("jsonPayload").toObject();
    QCOMPARE(payload.value("message").toString(), message);
    QCOMPARE(payload.value("category").toString(), QStringLiteral("crash_detection"));
    QCOMPARE(payload.value("crashLog").toString(), CloudLogFormat::cutCrashLog(log));
    QVERIFY(payload.value("crashLog").toString().startsWith(QStringLiteral("[TRUNCATED")));
}

// The previous run's log may hold lines no scrub saw (an older version
// wrote them, or they came before that run knew its secrets): the report
// keeps none of the secrets this run holds, in any form.
void tst_GoogleCloudLogger::aCrashReportKeepsNoSecretTheProgramHolds_data()
{
    QTest::addColumn<int>("form");
    for (const SecretShapes::NamedForm& f : SecretShapes::forms())
        QTest::newRow(f.name) << int(f.form);
}

void tst_GoogleCloudLogger::aCrashReportKeepsNoSecretTheProgramHolds()
{
    QFETCH(int, form);
    // The registry is shared by the whole process. The guard clears it even when a failed check
    // leaves the test early, so these secrets do not affect later rows.
    const auto forget = qScopeGuard([] { SecretRegistry::clearForTest(); });
    const QString appSecret = QStringLiteral("5ec7e7aa-2fa1-11d2-883f-0016d3cca427");
    const QString accountKey = QStringLiteral("Acc0untK3y+ZZ==");
    configureEndpoint(
        m_server->url(kPath + QStringLiteral(";AccountKey=") + accountKey).toString(), appSecret);
    // Reads the secrets from the settings, so it has to follow configureEndpoint() and come before
    // the report is written.
    GoogleCloudLogger::pinSecrets();

    const auto planted = SecretShapes::Form(form);
    QString log;
    for (int i = 0; log.size() < 200000; ++i)
        log += QStringLiteral("12:00:00.000 [info] line %1\n").arg(i);
    log += QStringLiteral("12:00:01.000 [warn] upload with %1 refused\n12:00:01.001 [info] key %2 then\n")
               .arg(SecretShapes::written(appSecret, planted), SecretShapes::written(accountKey, planted));
    GoogleCloudLogger logger(options());
    logger.setEnabled(true);
    QVERIFY(logger.logCrashReport(QStringLiteral("crashed"), log).report
        != GoogleCloudLogger::CrashReport::NotRecorded);
    const QStringList files = batchFiles(logger.batchFolder());
    QCOMPARE(files.size(), 1);
    const QByteArray batch = readFile(QDir(logger.batchFolder()).filePath(files.first()));
    const QString crashLog
        = entriesOf(batch).last().toObject().value("jsonPayload").toObject().value("crashLog").toString();
    // Both checks guard against removing too much: an early line must survive, and so must the
    // word after the last secret.
    QVERIFY2(crashLog.contains(QStringLiteral("line 100\n")), qPrintable(crashLog.right(300)));
    QVERIFY2(crashLog.endsWith(QStringLiteral(" then\n")), qPrintable(crashLog.right(300)));
    // The raw file is searched as well as the parsed log, since JSON escaping can give a secret a
    // different look.
    for (const QString& text : { crashLog, QString::fromUtf8(batch) }) {
        for (const QString& secret : { appSecret, accountKey }) {
            const QString found = SecretShapes::findAnyForm(text, secret);
            QVERIFY2(found.isEmpty(), qPrintable(found));
        }
    }
}

void tst_GoogleCloudLogger::aCrashReportTheDiskCannotTakeIsHeldUntilItCan_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("disk full") << false;
    QTest::newRow("read-only disk") << true;
}

// A report the disk cannot take is not lost quietly: the caller learns it is
// held and why, the batch saves while the disk still refuses keep it (they
// drop their own batches), and the first save that can stores it. A few are
// held at most; one more is told as not kept.
void tst_GoogleCloudLogger::aCrashReportTheDiskCannotTakeIsHeldUntilItCan()
{
    QFETCH(bool, readOnly);
    SmallDisk disk;
    QVERIFY(disk.isValid());
    if (readOnly && !disk.isTmpfs())
        QSKIP("needs a disk of its own to mount read-only");
    CloudLoggerOptions o = options();
    o.batchFolder = disk.filePath(QStringLiteral("log_batches"));
    // The folder is made while the disk still accepts writes; afterwards only the files can fail.
    QVERIFY(QDir().mkpath(o.batchFolder));
    GoogleCloudLogger logger(o);
    QVERIFY(readOnly ? disk.setReadOnly(true) : disk.fill());
    LogCapture capture;
    const auto held = logger.logCrashReport(QStringLiteral("crashed"), QStringLiteral("the last run's log"));
    QCOMPARE(held.report, GoogleCloudLogger::CrashReport::Held);
    QCOMPARE(held.error.text, readOnly ? QStringLiteral("Read-only file system") : disk.fullReason());
    // The two kinds of failure must stay distinguishable: a read-only disk is not reported as a
    // lack of space.
    QCOMPARE(held.error.noSpace(), !readOnly && disk.isTmpfs());

    // What the batch timer does, a few times over, with full batches to save.
    constexpr int kSavesWhileRefused = 3;
    for (int save = 0; save < kSavesWhileRefused; ++save) {
        for (int i = 0; i < GoogleCloudLogger::kBatchSize; ++i)
            logger.logMessage(QtInfoMsg, QStringLiteral("app.controller"), QStringLiteral("while refused"));
        // Called directly on this thread, which is possible because init() was not called and the
        // logger has not moved to a worker.
        logger.onBatchTimer();
    }
    QCOMPARE(batchFiles(logger.batchFolder()).size(), 0);
    // One report is already held, so this loop fills the remaining places and the next report is
    // the first without one.
    for (int more = 1; more < GoogleCloudLogger::kMaxHeldCrashReports; ++more)
        QCOMPARE(logger.logCrashReport(QStringLiteral("crashed"), QString()).report,
            GoogleCloudLogger::CrashReport::Held);
    const auto notKept = logger.logCrashReport(QStringLiteral("crashed"), QString());
    QCOMPARE(notKept.report, GoogleCloudLogger::CrashReport::NotKept);
    QCOMPARE(notKept.error.text, held.error.text);

    if (readOnly)
        QVERIFY(disk.setReadOnly(false));
    else
        disk.release();
    logger.onBatchTimer();
    const QStringList files = batchFiles(logger.batchFolder());
    // The ordinary batches logged meanwhile were dropped, so the files that appear are the held
    // reports, one each.
    QCOMPARE(files.size(), GoogleCloudLogger::kMaxHeldCrashReports);
    for (const QString& file : files) {
        const QJsonArray entries = entriesOf(readFile(QDir(logger.batchFolder()).filePath(file)));
        QCOMPARE(entries.last().toObject().value("jsonPayload").toObject().value("category").toString(),
            QStringLiteral("crash_detection"));
    }
    // The first file must be the first report, the only one given a log, so reports are stored in
    // the order they came.
    QVERIFY(entriesOf(readFile(QDir(logger.batchFolder()).filePath(files.first())))
                .last()
                .toObject()
                .value("jsonPayload")
                .toObject()
                .value("crashLog")
                .toString()
                .contains(QStringLiteral("the last run's log")));
}

void tst_GoogleCloudLogger::quitWithPendingEntriesUploadsAtNextStart()
{
    LogCapture capture;
    configureEndpoint(m_server->url(kPath).toString());
    CloudLoggerOptions o = options();
    o.transferTimeoutMs = CloudLoggerOptions::kTransferTimeoutMs;
    // Ten minutes, so the 30 pending entries can reach the disk only through shutdown().
    o.batchIntervalMs = 600000;
    const QDir dir(o.batchFolder);
    // No logger exists yet to create the folder, and the prepared batch has to be in it before the
    // first init().
    QVERIFY(dir.mkpath("."));
    writeFile(dir.filePath(LogBatchStore::batchFileName(4000)),
        CloudLogFormat::batchBody(testEntries("sent", 5)), QDateTime::currentDateTime().addSecs(-10));
    QStringList expected { "sent-0", "sent-1", "sent-2", "sent-3", "sent-4" };

    {
        GoogleCloudLogger first(o);
        m_server->setDefaultReply(LoopbackHttpsServer::stall());
        first.init();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requests().size(), 1, kUploadWaitMs); // in flight, never answered
        for (int i = 0; i < 30; ++i) {
            first.logMessage(QtInfoMsg, "app.controller", QStringLiteral("pending-%1").arg(i));
            expected << QStringLiteral("pending-%1").arg(i);
        }
        QElapsedTimer stopping;
        stopping.start();
        first.shutdown();
        // The request in flight is never answered, so a shutdown that waited for it would run into
        // the stop limit. Staying below the limit shows that the request was given up.
        QVERIFY2(stopping.elapsed() < CloudLoggerOptions::kStopWaitMs,
            qPrintable(QString::number(stopping.elapsed())));
        // The logger lives on the worker's thread while that runs; it has to be back on this one
        // to be destroyed here.
        QCOMPARE(first.thread(), QThread::currentThread());
        QVERIFY(!capture.containsMessage(kCloudLoggerCategory, QStringLiteral("did not stop")));
        first.shutdown(); // a second call only flushes
        // The batch whose upload was interrupted and the one with the pending entries.
        QCOMPARE(batchFiles(o.batchFolder).size(), 2);
    }

    m_server->setDefaultReply(LoopbackHttpsServer::respond(200));
    GoogleCloudLogger next(o);
    next.init();
    QTRY_VERIFY_WITH_TIMEOUT(batchFiles(o.batchFolder).isEmpty(), kUploadWaitMs);
    // Status 0 takes the first request out of the count. The rest must be the 5 old entries
    // followed by the 30 pending ones, each once.
    QStringList received = acceptedMessages(*m_server, { 0 }); // the first request was never answered
    QCOMPARE(received, expected);
}

// Runs with a QCoreApplication, so no display is needed. The moc file is included below because
// the test class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_GoogleCloudLogger)
#include "tst_GoogleCloudLogger.moc"
