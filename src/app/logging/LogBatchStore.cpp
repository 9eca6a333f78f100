/*
 * Keeps log batches as numbered files in one folder until they are uploaded, dropped or too old. A
 * caller makes room under the cap first and then writes, because the write itself does not check
 * the cap. The uploader lists the pending files, reads them, and either rewrites one with its
 * unsent entries or renames it out of the upload set. Names, the cap's list and file ages each
 * have their own lock, and no method holds two of them at once, so they need no locking order.
 */
#include "LogBatchStore.h"

#include "CloudLogFormat.h"
#include "files/BoundedRead.h"
#include "platform/hostclock/HostClock.h"
#include "platform/hostclock/WallClock.h"

#include "files/OwnerOnlyFolder.h"
#include "files/ReplaceFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

const char kBatchPrefix[] = "batch_";
const char kBatchPattern[] = "batch_*.json";
const char kSetAsidePrefix[] = "rejected_";
const char kSetAsidePattern[] = "rejected_*.json";
const char kTemporaryPattern[] = "writing_*.part";
const char kJsonSuffix[] = ".json";
// Enough to step past any batch written in the same milliseconds by an
// earlier run whose clock was ahead.
constexpr int kMaxNameAttempts = 1000;
// Both writes and recognises the note, so a changed text would make notes already on disk count as
// ordinary entries.
const char kCapNotePrefix[] = "Stored log batches reached their cap";
constexpr double kBytesPerMiB = 1024.0 * 1024.0;

constexpr qint64 kUsPerMs = 1000;

// The age a stored date gives, or 0 when the date cannot be one of ours.
qint64 storedAge(qint64 storedMs, qint64 wallNowMs)
{
    const qint64 age = wallNowMs - storedMs;
    // With the limit of 365 days, a date one hour ahead gives -3600000 and becomes 0, an age of
    // 400 days becomes 0 too, and one of 6 days is kept.
    return age < 0 || age > LogBatchStore::kMaxStoredAgeMs ? 0 : age;
}

// The names this store gives, and no other: a user's "batch_notes.json" in a
// folder linked in place of the store's is never read, sent or removed.
const QRegularExpression& ownBatchName()
{
    static const QRegularExpression name(QStringLiteral("^batch_[0-9]+\\.json$"));
    return name;
}

const QRegularExpression& ownName()
{
    // The optional group in the rejected_ form is the attempt number setAside() adds when a name
    // is taken, as in "rejected_1_1700.json". A new name form has to be added here, or the purge
    // will not find its files.
    static const QRegularExpression name(
        QStringLiteral("^(batch_[0-9]+\\.json|rejected_([0-9]+_)?[0-9]+\\.json|writing_[0-9]+_[0-9]+\\.part)$"));
    return name;
}

// The plain files of the folder (no links) matching the patterns and named as ours.
QFileInfoList ownFiles(const QString& folder, const QStringList& patterns, const QRegularExpression& own)
{
    QFileInfoList files = QDir(folder).entryInfoList(patterns, QDir::Files | QDir::NoSymLinks, QDir::NoSort);
    files.erase(std::remove_if(files.begin(), files.end(),
                    [&own](const QFileInfo& info) { return !own.match(info.fileName()).hasMatch(); }),
        files.end());
    return files;
}

// Cuts prefix and suffix by length without checking them, so the name must have passed
// ownBatchName(): "batch_1700.json" has 15 characters, less 6 and 5 leaves "1700". Digits too many
// for a qint64 give 0.
qint64 numberOf(const QFileInfo& info)
{
    const QString name = info.fileName();
    const qsizetype prefix = qstrlen(kBatchPrefix);
    const qsizetype suffix = qstrlen(kJsonSuffix);
    return name.mid(prefix, name.size() - prefix - suffix).toLongLong();
}

} // namespace

LogBatchStore::LogBatchStore(const QString& folder)
    : LogBatchStore(folder, Cap {})
{
}

LogBatchStore::LogBatchStore(const QString& folder, Cap cap)
    : m_folder(folder)
    , m_cap(cap)
    , m_steadyMs([] { return HostClock::monotonicUs() / kUsPerMs; })
{
}

void LogBatchStore::noteWritten(const QString& path)
{
    const qint64 now = m_steadyMs();
    QMutexLocker locker(&m_ageLock);
    m_known.insert(QFileInfo(path).fileName(), Known { now, 0 });
}

bool LogBatchStore::ensureFolder() const
{
    return OwnerOnlyFolder::makeOwn(m_folder);
}

QString LogBatchStore::batchFileName(qint64 number)
{
    // The number is not padded, so names do not sort as text ("batch_10.json" comes before
    // "batch_9.json"); pendingFiles() compares the numbers instead.
    return QStringLiteral("batch_%1.json").arg(number);
}

QString LogBatchStore::temporaryPath()
{
    QMutexLocker locker(&m_nameLock);
    const quint64 counter = ++m_temporaryCounter;
    // The process id keeps two running processes apart, the counter two writes within this one.
    return QDir(m_folder).filePath(
        QStringLiteral("writing_%1_%2.part").arg(QCoreApplication::applicationPid()).arg(counter));
}

qint64 LogBatchStore::nextNumber(qint64 nowMs)
{
    QMutexLocker locker(&m_nameLock);
    // Strictly rising even when the clock stands still or goes back: after 1000, a clock at 1000
    // gives 1001, and one at 400 then gives 1002.
    m_lastNumber = std::max(nowMs, m_lastNumber + 1);
    return m_lastNumber;
}

bool LogBatchStore::WriteError::noSpace() const
{
    // A used-up quota counts as a full disk, since it too can free up.
    return code == ENOSPC || code == EDQUOT;
}

bool LogBatchStore::write(const QByteArray& body, qint64 entries, WriteError* error)
{
    // errno is read at once, before a clean-up call can change it.
    const auto fail = [error](int code) {
        if (error)
            *error = WriteError { code,
                code != 0 ? QString::fromLocal8Bit(std::strerror(code)) : QStringLiteral("unknown error") };
        return false;
    };
    const QString temporary = temporaryPath();
    {
        QFile file(temporary);
        constexpr QIODevice::OpenMode kNew = QIODevice::WriteOnly | QIODevice::NewOnly;
        if (!file.open(kNew, OwnerOnlyFolder::kFile)) {
            // The folder may have been removed while the program runs.
            if (!ensureFolder() || !file.open(kNew, OwnerOnlyFolder::kFile))
                return fail(errno);
        }
        // Owner-only whatever the umask took away.
        const bool written
            = file.setPermissions(OwnerOnlyFolder::kFile) && file.write(body) == body.size() && file.flush();
        // The flush belongs to the test because QFile buffers: a full disk may show only when the
        // bytes reach the system, and the result of close() is not looked at.
        if (!written) {
            const int code = errno;
            file.close();
            QFile::remove(temporary);
            return fail(code);
        }
        file.close();
    }
    const QDir dir(m_folder);
    // Reported when every name tried was already taken, so that no rename ran to set another code.
    int code = EEXIST;
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        // rule-exception(wall-clock): a batch file's name, stored; order comes from a counter
        const QString target = dir.filePath(batchFileName(nextNumber(WallClock::msecsSinceEpoch())));
        // Each round draws a new number: with 1000 to 1002 on disk and the clock at 1000, the
        // fourth round finds 1003 free.
        if (QFile::exists(target))
            continue;
        if (QFile::rename(temporary, target)) { // rule-exception(replace-file): a new batch, to a free name
            noteWritten(target);
            QMutexLocker locker(&m_capLock);
            // Before makeRoom() has listed the folder nothing is recorded here, because that
            // listing finds the file itself.
            if (m_looked) {
                m_stored.push_back({ target, body.size(), entries });
                m_storedBytes += body.size();
            }
            return true;
        }
        code = errno;
    }
    QFile::remove(temporary);
    return fail(code);
}

LogBatchStore::Dropped LogBatchStore::makeRoom(qint64 incomingBytes)
{
    QMutexLocker locker(&m_capLock);
    if (!m_looked) {
        m_looked = true;
        for (const QFileInfo& info : pendingFiles()) {
            // The entry count stays unknown (-1), so that files of an earlier run are opened only
            // if they have to be dropped.
            m_stored.push_back({ info.absoluteFilePath(), info.size(), -1 });
            m_storedBytes += info.size();
        }
    }
    Dropped dropped;
    // The 1 is the file about to be written: with a cap of 1000 files, 999 stored ones stay and
    // 1000 lose the oldest. Each pass takes one off the list, so a body larger than the whole byte
    // cap empties the list and the loop still ends.
    while (!m_stored.empty()
        && (qsizetype(m_stored.size()) + 1 > m_cap.maxFiles
            || m_storedBytes + incomingBytes > m_cap.maxBytes)) {
        Stored oldest = std::move(m_stored.front());
        m_stored.pop_front();
        m_storedBytes -= oldest.bytes;
        qint64 entries = oldest.entries;
        // Has to be read before the file is removed. If it cannot be read or parsed, the count
        // stays -1 and adds 0 below, while the file itself is still counted.
        if (entries < 0) {
            QJsonArray read;
            if (LogBatchStore::read(oldest.path, &read) == ReadResult::Entries)
                entries = std::count_if(
                    read.begin(), read.end(), [](const QJsonValue& entry) { return !isCapNote(entry); });
        }
        if (!QFile::remove(oldest.path))
            continue; // uploaded, purged or set aside meanwhile
        ++dropped.files;
        dropped.entries += qMax<qint64>(entries, 0);
    }
    return dropped;
}

QList<QFileInfo> LogBatchStore::pendingFiles() const
{
    QList<QFileInfo> files = ownFiles(m_folder, { QLatin1String(kBatchPattern) }, ownBatchName());
    std::sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) {
        const qint64 ta = a.lastModified().toMSecsSinceEpoch();
        const qint64 tb = b.lastModified().toMSecsSinceEpoch();
        // Files of the same millisecond fall back to their number, which follows the order of
        // writing.
        return ta != tb ? ta < tb : numberOf(a) < numberOf(b);
    });
    return files;
}

LogBatchStore::ReadResult LogBatchStore::read(const QString& path, QJsonArray* entries)
{
    // No batch is larger than the whole store may be; a larger file is not read
    // and stays for the purge.
    const BoundedRead::FileRead read = BoundedRead::readFile(path, Cap::kDefaultMaxBytes);
    if (!read.ok())
        return ReadResult::Unreadable;
    const QByteArray& data = read.bytes;
    if (data.isEmpty())
        return ReadResult::Broken;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    // A top-level array is broken too, whereas an object without "entries" passes and gives an
    // empty list. The caller's array is set only in that passing case.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return ReadResult::Broken;
    *entries = document.object().value(QStringLiteral("entries")).toArray();
    return ReadResult::Entries;
}

LogBatchStore::PurgeResult LogBatchStore::purgeOlderThan(qint64 maxAgeMs)
{
    PurgeResult result;
    const QStringList patterns { QLatin1String(kBatchPattern), QLatin1String(kSetAsidePattern),
        QLatin1String(kTemporaryPattern) };
    const qint64 steadyNow = m_steadyMs();
    // rule-exception(wall-clock): reads a stored date once; ages run on the steady clock
    const qint64 wallNow = WallClock::msecsSinceEpoch();
    // Held until m_known is replaced: a batch written during the listing waits in noteWritten()
    // and is then added to the new table, where otherwise the replacement would lose it.
    QMutexLocker locker(&m_ageLock);
    QHash<QString, Known> present;
    for (const QFileInfo& info : ownFiles(m_folder, patterns, ownName())) {
        const QString name = info.fileName();
        const auto it = m_known.constFind(name);
        const Known known = it != m_known.constEnd()
            ? *it
            : Known { steadyNow, storedAge(info.lastModified().toMSecsSinceEpoch(), wallNow) };
        // A file first seen at a stored age of 6 days has reached 7.25 days after 30 more hours of
        // this run, and goes under a limit of 7 days.
        const qint64 age = known.storedAgeMs + (steadyNow - known.firstSeenMs);
        if (age > maxAgeMs && QFile::remove(info.absoluteFilePath())) {
            ++result.deleted;
            continue;
        }
        // A file that is too old but could not be removed is kept here with its age, so the next
        // purge tries it again.
        present.insert(name, known);
        if (name.startsWith(QLatin1String(kBatchPrefix)))
            ++result.remaining;
    }
    // Files uploaded meanwhile are forgotten.
    m_known = std::move(present);
    return result;
}

QString LogBatchStore::capNote(const Cap& cap, const Dropped& total)
{
    return QStringLiteral("%1 of %2 files / %3 MiB: %4 entries (%5 batch files) dropped unsent in this "
                          "run so far, the oldest first")
        .arg(QLatin1String(kCapNotePrefix))
        .arg(cap.maxFiles)
        .arg(double(cap.maxBytes) / kBytesPerMiB, 0, 'f', 1)
        .arg(total.entries)
        .arg(total.files);
}

bool LogBatchStore::isCapNote(const QJsonValue& entry)
{
    // Values of another type turn into empty objects or strings along the way, so an entry of any
    // other shape is simply not a note.
    return entry.toObject()
        .value(QStringLiteral("jsonPayload"))
        .toObject()
        .value(QStringLiteral("message"))
        .toString()
        .startsWith(QLatin1String(kCapNotePrefix));
}

bool LogBatchStore::setAside(const QString& path) const
{
    const QFileInfo info(path);
    const QString rest = info.fileName().mid(qstrlen(kBatchPrefix));
    const QDir dir = info.dir();
    // Expects a batch_ name: "batch_1700.json" becomes "rejected_1700.json", then
    // "rejected_1_1700.json" if that is taken. Both forms match ownName() but not ownBatchName(),
    // so the purge finds them and the upload does not.
    QString target = dir.filePath(QLatin1String(kSetAsidePrefix) + rest);
    for (int attempt = 1; QFile::exists(target) && attempt < kMaxNameAttempts; ++attempt)
        target = dir.filePath(
            QStringLiteral("%1%2_%3").arg(QLatin1String(kSetAsidePrefix)).arg(attempt).arg(rest));
    return QFile::rename(path, target); // rule-exception(replace-file): set aside, never over a file
}

bool LogBatchStore::replaceEntries(const QString& path, const QJsonArray& entries, QString* error) const
{
    // Read before the rewrite, which gives the file a new time; pendingFiles() sorts by it, and
    // the rest of an old batch would move behind newer ones.
    const QDateTime modified = QFileInfo(path).lastModified();
    ReplaceFile::Options options;
    options.permissions = OwnerOnlyFolder::kFile;
    if (!ReplaceFile::write(path, CloudLogFormat::batchBody(entries), error, options))
        return false;
    // Qt sets a file's time only while it is open, and Append opens it without emptying it. If
    // this fails the result is still true, because the entries are stored and only the place in
    // the order is lost.
    QFile touched(path);
    if (touched.open(QIODevice::Append))
        touched.setFileTime(modified, QFileDevice::FileModificationTime);
    return true;
}
