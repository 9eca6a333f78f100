/*
 * Takes one download through a chain of states: start checks the URL and begins the transfer,
 * onDownloadFinished takes the whole body into memory, and verifyAndExtract compares its digest
 * before any of it reaches the disk. A plain file is then written in one step, while an archive
 * goes through a check, a child unzip process and a move by renames. The chain runs on signals, so
 * the reply, process, unpack folder and temporary archive are held in members and released before
 * an outcome is signalled. Failures meet in fail, which cleans up and reports; success ends in
 * complete. sweepLeftovers stands apart and clears what an interrupted run left on disk.
 */
#include "update/VerifiedDownloader.h"

#include "device/protocol/QtProtocolTimeSource.h"
#include "files/OwnPath.h"
#include "files/OwnerOnlyFolder.h"
#include "files/ReplaceFile.h"
#include "logging/UrlRedaction.h"
#include "process/ChildProcess.h"
#include "update/Sha256.h"
#include "update/UpdateNetwork.h"
#include "update/ZipArchiveCheck.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>

Q_LOGGING_CATEGORY(lcVerifiedDownloader, "app.verifieddownloader")

namespace {

const char kHttpsScheme[] = "https";
const char kZipSuffix[] = ".zip";
// Searched for word for word in unzip's output and quoted in the failure text.
const char kExtractorDiskFullText[] = "write error (disk full?)";

bool isPresent(const QString& path)
{
    // A dangling link counts: it is an entry of that name all the same.
    return OwnPath::exists(path);
}

// Removes a tree without following links; folders an archive made read-only are
// opened first so their contents can go.
void removeTree(const QString& path)
{
    OwnPath::remove(path, OwnPath::ReadOnlyFolders::Opened);
}

// What the files below a folder hold, links not followed.
qint64 treeSize(const QString& path)
{
    qint64 total = 0;
    // Hidden entries are listed too, or a name starting with a dot would escape the size limit.
    QDirIterator files(path, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        files.next();
        // QFileInfo::size() reports a link's target, which may lie outside the folder, so links
        // add nothing.
        if (!files.fileInfo().isSymLink())
            total += files.fileInfo().size();
    }
    return total;
}

// Unpack folders sit in a download's destination: a cache folder, or one level
// below it for a script version.
constexpr int kLeftoverSearchDepth = 3;

// A file must have exactly the temporary archive's name; a folder needs only a template's fixed
// start. ".unpack-XXXXXX" is cut at its first "X" to ".unpack-", so ".unpack-a1B2c3" matches.
bool isLeftoverName(const QString& name, bool folder)
{
    if (!folder)
        return name == QLatin1String(VerifiedDownloader::kTempArchiveName);
    // The templates' fixed part, before the random "XXXXXX".
    const auto stem = [](const char* pattern) {
        const QString text = QLatin1String(pattern);
        return text.left(text.indexOf(QLatin1Char('X')));
    };
    return name.startsWith(stem(VerifiedDownloader::kUnpackFolderTemplate))
        || name.startsWith(stem(VerifiedDownloader::kReplacedFolderTemplate));
}

// Looks at the entries of folder, then goes down while depth is above 1. With a depth of 3,
// root/a/b/.unpack-a1B2c3 is still found, but nothing inside root/a/b/c is looked at. A matching
// folder counts as one and is not searched further.
int sweepBelow(const QString& folder, int depth)
{
    int removed = 0;
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::Dirs | QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        // A link to a folder is treated as a file here, so the sweep neither descends through it
        // nor matches it against the folder templates.
        const bool isFolder = entry.isDir() && !entry.isSymLink();
        if (isLeftoverName(entry.fileName(), isFolder)) {
            qCInfo(lcVerifiedDownloader) << "Removing what an interrupted download left:" << entry.filePath();
            removeTree(entry.filePath());
            ++removed;
        } else if (isFolder && depth > 1) {
            removed += sweepBelow(entry.filePath(), depth - 1);
        }
    }
    return removed;
}

} // namespace

int VerifiedDownloader::sweepLeftovers(const QString& root)
{
    // A missing root, or one that is itself a link, is left alone and gives 0.
    if (!QFileInfo(root).isDir() || QFileInfo(root).isSymLink())
        return 0;
    return sweepBelow(root, kLeftoverSearchDepth);
}

VerifiedDownloader::VerifiedDownloader(QObject* parent)
    : QObject(parent)
    , m_maxUnpackedBytes(ZipArchiveCheck::kMaxUnpackedBytes)
    , m_clock(QtProtocolTimeSource::shared())
    , m_extractorProgram(QLatin1String(kExtractor))
{
}

// The clock is used when a transfer starts and when the extraction timers are made, so a new one
// affects only what is created after this call.
void VerifiedDownloader::setTimeSource(std::shared_ptr<IProtocolTimeSource> clock)
{
    m_clock = std::move(clock);
}

VerifiedDownloader::~VerifiedDownloader()
{
    // No signal from a downloader being destroyed.
    blockSignals(true);
    // Blocking signals does not stop this object's own slots: while cancel waits for a killed
    // unzip, onExtractionFinished can still run and clean up, unheard by listeners.
    cancel();
}

bool VerifiedDownloader::isSafeFileName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

// Looks at the path alone, so "/a.ZIP?v=1" is an archive whatever its query says. start and
// verifyAndExtract both ask this, and m_url does not change between them.
bool VerifiedDownloader::isArchive() const
{
    return m_url.path(QUrl::FullyDecoded).endsWith(QLatin1String(kZipSuffix), Qt::CaseInsensitive);
}

// For "/dl/a%2Fb.bin" the segment is "a%2Fb.bin" and the result "a/b.bin", which isSafeFileName
// refuses. Decoding the whole path first would have given a harmless-looking "b.bin".
QString VerifiedDownloader::targetFileName() const
{
    // The last segment of the encoded path, decoded on its own, so an encoded
    // "/" cannot hide a folder in the name.
    const QString encodedPath = m_url.path(QUrl::FullyEncoded);
    const QString segment = encodedPath.mid(encodedPath.lastIndexOf(QLatin1Char('/')) + 1);
    // A path that is empty or ends in "/" names no file.
    if (segment.isEmpty())
        return QLatin1String(kFallbackFileName);
    return QUrl::fromPercentEncoding(segment.toLatin1());
}

// A call during an active run returns false and changes nothing, so that run goes on undisturbed.
// Every other refusal goes through fail, so listeners get failed before this returns false. Idle,
// Completed and Error all allow a new start.
bool VerifiedDownloader::start(const QUrl& url, const QString& expectedSha256, const QString& destinationDir)
{
    if (m_state == Downloading || m_state == Verifying || m_state == Extracting) {
        qCWarning(lcVerifiedDownloader)
            << "start() called while already active (state:" << int(m_state) << "). Ignored.";
        return false;
    }
    if (!url.isValid() || url.isEmpty()) {
        fail(QStringLiteral("Invalid download URL."));
        return false;
    }
    if (url.scheme().toLower() != QLatin1String(kHttpsScheme)) {
        fail(QStringLiteral("Download URL must use HTTPS protocol, got: %1").arg(url.scheme()));
        return false;
    }
    m_errorMessage.clear();
    m_resultPath.clear();
    m_tempArchivePath.clear();
    m_downloadedData.clear();
    m_progress = 0.0;
    m_expectedSha256 = expectedSha256;
    m_destinationDir = destinationDir;
    // Must be set before the name check below, since isArchive and targetFileName read m_url.
    m_url = url;

    // Checked before the transfer because saveFile joins this name to the destination unchecked.
    // An archive is exempt: it is stored under kTempArchiveName, whatever its URL says.
    if (!isArchive() && !isSafeFileName(targetFileName())) {
        fail(QStringLiteral("Download URL does not name a usable file: %1").arg(targetFileName()));
        return false;
    }
    if (!OwnerOnlyFolder::makePath(destinationDir)) {
        fail(QStringLiteral("Failed to create destination directory: %1").arg(destinationDir));
        return false;
    }

    // Made on first use and kept for later downloads; as a child it is deleted with this object.
    if (!m_nam)
        m_nam = new QNetworkAccessManager(this);
    // The URL's host is the one the signer named: redirects stay on it.
    m_reply = ReplyGuard::get(
        m_nam, QNetworkRequest(url), ReplyGuard::Redirects::SameHost, m_limits, m_clock);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &VerifiedDownloader::onDownloadProgress);
    connect(m_reply, &QNetworkReply::finished, this, &VerifiedDownloader::onDownloadFinished);
    setState(Downloading);
    qCInfo(lcVerifiedDownloader) << "Download started:" << UrlRedaction::forLog(url);
    return true;
}

void VerifiedDownloader::onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    // The total is -1 when the size is not known in advance. Progress then stays as it was until
    // complete sets it to 1.
    if (sender() != m_reply || bytesTotal <= 0)
        return;
    m_progress = double(bytesReceived) / double(bytesTotal);
    emit progressChanged();
}

void VerifiedDownloader::onDownloadFinished()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!m_reply || reply != m_reply)
        return; // a reply forgotten by cancel
    // Forgotten before anything is signalled, so a listener that calls cancel finds no reply to
    // abort. deleteLater waits for the event loop, which keeps the reply readable below.
    m_reply = nullptr;
    reply->deleteLater();
    if (const QString failure = ReplyGuard::failure(reply); !failure.isEmpty()) {
        fail(QStringLiteral("Download failed: %1").arg(failure));
        return;
    }
    m_downloadedData = reply->readAll(); // rule-exception(outside-read): a reply: ReplyGuard caps its body
    qCInfo(lcVerifiedDownloader) << "Download complete:" << m_downloadedData.size() << "bytes";
    verifyAndExtract();
}

void VerifiedDownloader::verifyAndExtract()
{
    setState(Verifying);
    const QByteArray actual = Sha256::hex(m_downloadedData);
    const QByteArray expected = m_expectedSha256.toLower().toLatin1();
    // An empty expected digest is refused by itself, so a caller that passes none gets a failure
    // and not an unchecked file. The comparison is byte for byte, hence the lower-casing above.
    if (expected.isEmpty() || actual != expected) {
        qCCritical(lcVerifiedDownloader)
            << "SHA-256 mismatch — expected:" << m_expectedSha256 << "actual:" << actual;
        m_downloadedData.clear();
        fail(QStringLiteral("Download integrity check failed (SHA-256 mismatch). Please retry."));
        return;
    }
    qCInfo(lcVerifiedDownloader) << "SHA-256 verified OK";
    if (isArchive())
        extractArchive();
    else
        saveFile();
}

void VerifiedDownloader::extractArchive()
{
    // Nothing is unpacked from an archive that could write outside the folder.
    const ZipArchiveCheck::Result check = ZipArchiveCheck::inspect(m_downloadedData, m_maxUnpackedBytes);
    if (!check.ok) {
        m_downloadedData.clear();
        fail(QStringLiteral("Downloaded archive refused: %1.").arg(check.problem));
        return;
    }
    const QString archivePath = m_destinationDir + QLatin1Char('/') + QLatin1String(kTempArchiveName);
    // Recorded before the write, so that fail also removes an archive that was only partly
    // written.
    m_tempArchivePath = archivePath;
    // Whatever has the name (a link among it) is replaced, never written through.
    if (QFileInfo(archivePath).isSymLink())
        QFile::remove(archivePath);
    QString reason;
    const bool written = ReplaceFile::write(archivePath, m_downloadedData, &reason);
    // The body is on disk or lost by now; its memory is not held while unzip runs.
    m_downloadedData.clear();
    if (!written) {
        fail(QStringLiteral("Failed to write zip to: %1 (%2)").arg(archivePath, reason));
        return;
    }
    // unzip writes only into a fresh empty folder: nothing already in the
    // destination can steer it, and a failure leaves nothing behind.
    m_unpackDir = std::make_unique<QTemporaryDir>(
        m_destinationDir + QLatin1Char('/') + QLatin1String(kUnpackFolderTemplate));
    // The object is dropped before fail, since removeUnpackFolder would otherwise hand the path of
    // a folder that was never made to removeTree.
    if (!m_unpackDir->isValid()) {
        m_unpackDir.reset();
        fail(QStringLiteral("Failed to create an unpack folder in: %1").arg(m_destinationDir));
        return;
    }
    // removeUnpackFolder deletes the folder instead, because removeTree also copes with folders
    // the archive made read-only.
    m_unpackDir->setAutoRemove(false);
    setState(Extracting);
    // A listener may cancel on the state change itself; the folder and archive are gone then.
    if (!m_unpackDir)
        return;
    m_extractionStopReason.clear();
    m_process = ChildProcess::create(this);
    m_extractorOutput.clear();
    // Error messages must land in the same buffer, as extractionFailureText searches only that
    // one.
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    connect(m_process, &QProcess::readyReadStandardOutput, this, [this, process = m_process] {
        const QByteArray said = process->readAllStandardOutput();
        // Only the room left is filled: with 16000 bytes kept and 1000 arriving, 384 are added and
        // the rest is read and dropped. Once the buffer is full, nothing more is added.
        m_extractorOutput
            += said.first(qMin(said.size(), kMaxExtractorOutputBytes - m_extractorOutput.size()));
    });
    connect(m_process, &QProcess::finished, this, &VerifiedDownloader::onExtractionFinished);
    // "-o" overwrites without asking; a question would wait for an answer nobody gives. The
    // arguments go as a list with no shell between, so spaces in a path need no quoting.
    m_process->start(m_extractorProgram,
        { QStringLiteral("-o"), QStringLiteral("-q"), archivePath, QStringLiteral("-d"),
            m_unpackDir->path() });
    // Blocks the calling thread for at most 5 seconds. The two timers are made only once unzip
    // runs.
    if (m_process->waitForStarted(kExtractorStartTimeoutMs)) {
        qCInfo(lcVerifiedDownloader) << "Extracting:" << archivePath << "→" << m_destinationDir;
        // Bounded in time, and in what it writes: sizes an archive declares can lie.
        m_extractionDeadline = m_clock->createTimer(
            this, IProtocolTimeSource::TimerKind::SingleShot, IProtocolTimeSource::Precision::Coarse, [this] {
                stopExtraction(QStringLiteral("Extraction did not finish within %1 seconds.")
                                   .arg(kExtractionTimeoutMs / 1000));
            });
        m_extractionDeadline->start(kExtractionTimeoutMs);
        m_unpackCheck = m_clock->createTimer(this, IProtocolTimeSource::TimerKind::Repeating,
            IProtocolTimeSource::Precision::Coarse, [this] { checkUnpackedSize(); });
        m_unpackCheck->start(kUnpackCheckIntervalMs);
        return;
    }
    // Disconnects the process first, so a late end cannot report a second outcome after the
    // failure below.
    releaseProcess();
    QFile::remove(archivePath);
    fail(QStringLiteral("Failed to start extraction process (unzip not available)."));
}

// Relies on start having accepted targetFileName for this same m_url.
void VerifiedDownloader::saveFile()
{
    const QString path = m_destinationDir + QLatin1Char('/') + targetFileName();
    QString reason;
    const bool written = ReplaceFile::write(path, m_downloadedData, &reason);
    m_downloadedData.clear();
    if (!written) {
        fail(QStringLiteral("Failed to write file to: %1 (%2)").arg(path, reason));
        return;
    }
    complete(path);
    qCInfo(lcVerifiedDownloader) << "Non-zip file saved to:" << path;
}

QString VerifiedDownloader::extractionFailureText(int exitCode) const
{
    // Its own words name a full disk; the exit code alone could be read as a bad archive.
    const QString said = QString::fromUtf8(m_extractorOutput);
    const qsizetype at = said.indexOf(QLatin1String(kExtractorDiskFullText));
    // Either sign is enough: another exit code with the phrase in the output counts as a full
    // disk, and so does exit code 50 without it.
    if (exitCode == kExtractorDiskFullExit || at >= 0)
        return QStringLiteral(
            "Extraction failed (exit code %1): unzip says \"%2\": the disk is full. Free some "
            "space, then retry.")
            .arg(exitCode)
            .arg(QLatin1String(kExtractorDiskFullText));
    return QStringLiteral("Extraction failed (exit code %1). Please retry.").arg(exitCode);
}

QString VerifiedDownloader::unpackedTooLargeText() const
{
    return QStringLiteral("Extraction stopped: the archive unpacks to more than %1 bytes.")
        .arg(m_maxUnpackedBytes);
}

void VerifiedDownloader::checkUnpackedSize()
{
    // Exactly the limit is allowed; one byte more stops unzip.
    if (m_process && m_unpackDir && treeSize(m_unpackDir->path()) > m_maxUnpackedBytes)
        stopExtraction(unpackedTooLargeText());
}

// Only asks for the end: m_process stays set so that onExtractionFinished accepts the signal and
// reports the stored reason. The first reason wins, and later calls do nothing.
void VerifiedDownloader::stopExtraction(const QString& reason)
{
    if (!m_process || !m_extractionStopReason.isEmpty())
        return;
    m_extractionStopReason = reason;
    m_extractionDeadline.reset();
    m_unpackCheck.reset();
    qCWarning(lcVerifiedDownloader) << "Stopping unzip:" << reason;
    m_process->kill();
}

// Can be called with no process. The timers go too, as they act on a running unzip.
void VerifiedDownloader::releaseProcess()
{
    m_extractionDeadline.reset();
    m_unpackCheck.reset();
    if (!m_process)
        return;
    m_process->disconnect(this);
    // This also runs inside the process's own finished signal, where deleting the sender at once
    // would pull it from under the call.
    m_process->deleteLater();
    m_process = nullptr;
}

void VerifiedDownloader::onExtractionFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    if (sender() != m_process)
        return;
    // Takes what arrived since the last read, which may hold the disk-full phrase. It has to come
    // before releaseProcess, which clears m_process.
    const QByteArray said = m_process->readAllStandardOutput();
    m_extractorOutput += said.first(qMin(said.size(), kMaxExtractorOutputBytes - m_extractorOutput.size()));
    releaseProcess();
    removeTempArchive();
    // Asked before the exit code: a killed unzip also ends abnormally and would otherwise get the
    // general text in place of the real reason. The exchange clears it for the next run.
    if (const QString reason = std::exchange(m_extractionStopReason, QString()); !reason.isEmpty()) {
        fail(reason);
        return;
    }
    if (exitCode != 0 || exitStatus != QProcess::NormalExit) {
        fail(extractionFailureText(exitCode));
        return;
    }
    // unzip may have written all of it between two checks.
    if (m_unpackDir && treeSize(m_unpackDir->path()) > m_maxUnpackedBytes) {
        fail(unpackedTooLargeText());
        return;
    }
    if (!placeUnpacked()) {
        fail(QStringLiteral("Failed to move the unpacked files into: %1").arg(m_destinationDir));
        return;
    }
    // Removed before complete, so listeners find the destination without the working folder.
    removeUnpackFolder();
    complete(m_destinationDir);
    qCInfo(lcVerifiedDownloader) << "Extraction complete. Result path:" << m_destinationDir;
}

// Path and progress are set before the first signal, so a listener reading them sees final values.
// The state is already Completed when completed is emitted, so a listener may call start from
// there.
void VerifiedDownloader::complete(const QString& resultPath)
{
    m_resultPath = resultPath;
    m_progress = 1.0;
    emit progressChanged();
    setState(Completed);
    emit completed(m_resultPath);
}

bool VerifiedDownloader::placeUnpacked()
{
    // Each unpacked entry replaces the destination's entry of its name. Renames
    // within one folder: on a failure the replaced entries are put back, so the
    // destination holds either all of the archive or what it held before.
    const QString unpacked = m_unpackDir->path();
    QTemporaryDir replaced(m_destinationDir + QLatin1Char('/') + QLatin1String(kReplacedFolderTemplate));
    if (!replaced.isValid())
        return false;
    replaced.setAutoRemove(false);
    // Only top-level entries are listed and a folder moves whole, so folders are replaced and not
    // merged: if the archive has lib/x and the destination lib/y, lib holds only x afterwards.
    const QStringList names
        = QDir(unpacked).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    QStringList moved;
    QStringList setAside;
    bool ok = true;
    for (const QString& name : names) {
        const QString target = m_destinationDir + QLatin1Char('/') + name;
        // An entry named like one of the two working folders would move that folder aside in the
        // middle of the swap.
        if (QDir::cleanPath(target) == QDir::cleanPath(unpacked)
            || QDir::cleanPath(target) == QDir::cleanPath(replaced.path())) {
            ok = false;
            break;
        }
        if (isPresent(target)) {
            // rule-exception(replace-file): folder swap, undone on failure
            if (!QDir().rename(target, replaced.filePath(name))) {
                ok = false;
                break;
            }
            // Noted before the second rename: if that one fails, the name is in setAside but not
            // in moved, and the undo only has to bring the old entry back.
            setAside << name;
        }
        // rule-exception(replace-file): folder swap, undone on failure
        if (!QDir().rename(unpacked + QLatin1Char('/') + name, target)) {
            ok = false;
            break;
        }
        moved << name;
    }
    if (!ok) {
        qCWarning(lcVerifiedDownloader) << "Could not move the unpacked files into" << m_destinationDir
                                        << "— restoring what they replaced";
        // New entries leave first, because QDir::rename does not replace an existing name. If a
        // was swapped and b failed, the new a returns to the unpack folder, then the old a takes
        // its place again.
        for (const QString& name : std::as_const(moved))
            // rule-exception(replace-file): undoes the folder swap
            QDir().rename(m_destinationDir + QLatin1Char('/') + name, unpacked + QLatin1Char('/') + name);
        for (const QString& name : std::as_const(setAside))
            // rule-exception(replace-file): undoes the folder swap
            QDir().rename(replaced.filePath(name), m_destinationDir + QLatin1Char('/') + name);
    }
    removeTree(replaced.path());
    return ok;
}

// Does nothing when no folder is held, so each way out of a run may call it. extractArchive reads
// the emptied pointer as a sign that a listener cancelled.
void VerifiedDownloader::removeUnpackFolder()
{
    if (!m_unpackDir)
        return;
    removeTree(m_unpackDir->path());
    m_unpackDir.reset();
}

void VerifiedDownloader::removeTempArchive()
{
    if (m_tempArchivePath.isEmpty())
        return;
    QFile::remove(m_tempArchivePath);
    m_tempArchivePath.clear();
}

// Callers let go of the reply and the process first; this clears only what is on disk. Cleaning
// comes before the signals, so a listener that starts again at once does not have its new files
// removed here.
void VerifiedDownloader::fail(const QString& failure)
{
    // Shown to the user: no secret, whatever a peer or a child put in it.
    const QString message = UrlRedaction::forText(failure);
    qCCritical(lcVerifiedDownloader) << "VerifiedDownloader failed:" << message;
    m_errorMessage = message;
    removeTempArchive();
    removeUnpackFolder();
    setState(Error);
    emit failed(message);
}

void VerifiedDownloader::setState(State state)
{
    // Listeners hear of real changes only; cancelling an idle downloader is silent.
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged();
}

void VerifiedDownloader::cancel()
{
    if (QNetworkReply* reply = m_reply) {
        // abort() emits finished at once, so the reply is forgotten and disconnected beforehand
        // and a cancelled transfer is not reported as failed.
        m_reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    if (m_process) {
        // A local copy, since onExtractionFinished clears m_process during the wait. The object
        // itself lives on until the event loop deletes it.
        QProcess* process = m_process;
        process->kill();
        // Its end reaches onExtractionFinished, which reports the failure.
        if (!process->waitForFinished(kExtractorKillWaitMs))
            releaseProcess();
    }
    // Nothing is left to do here if onExtractionFinished already ran; after a wait that timed out,
    // or a cancel outside extraction, these calls do the cleaning.
    removeTempArchive();
    removeUnpackFolder();
    m_downloadedData.clear();
    setState(Idle);
}
