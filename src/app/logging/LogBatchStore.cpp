#include "LogBatchStore.h"

#include "CloudLogFormat.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>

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

qint64 numberOf(const QFileInfo& info)
{
    const QString name = info.fileName();
    const qsizetype prefix = qstrlen(kBatchPrefix);
    const qsizetype suffix = qstrlen(kJsonSuffix);
    return name.mid(prefix, name.size() - prefix - suffix).toLongLong();
}

} // namespace

LogBatchStore::LogBatchStore(const QString& folder)
    : m_folder(folder)
{
}

bool LogBatchStore::ensureFolder() const
{
    return QDir().mkpath(m_folder);
}

QString LogBatchStore::batchFileName(qint64 number)
{
    return QStringLiteral("batch_%1.json").arg(number);
}

QString LogBatchStore::temporaryPath()
{
    QMutexLocker locker(&m_nameLock);
    const quint64 counter = ++m_temporaryCounter;
    return QDir(m_folder).filePath(
        QStringLiteral("writing_%1_%2.part").arg(QCoreApplication::applicationPid()).arg(counter));
}

qint64 LogBatchStore::nextNumber(qint64 nowMs)
{
    QMutexLocker locker(&m_nameLock);
    m_lastNumber = std::max(nowMs, m_lastNumber + 1);
    return m_lastNumber;
}

bool LogBatchStore::write(const QByteArray& body)
{
    const QString temporary = temporaryPath();
    {
        QFile file(temporary);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // The folder may have been removed while the program runs.
            if (!ensureFolder() || !file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                return false;
        }
        const bool written = file.write(body) == body.size() && file.flush();
        file.close();
        if (!written) {
            QFile::remove(temporary);
            return false;
        }
    }
    const QDir dir(m_folder);
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        const QString target = dir.filePath(batchFileName(nextNumber(QDateTime::currentMSecsSinceEpoch())));
        if (QFile::exists(target))
            continue;
        if (QFile::rename(temporary, target))
            return true;
    }
    QFile::remove(temporary);
    return false;
}

QList<QFileInfo> LogBatchStore::pendingFiles() const
{
    QList<QFileInfo> files = QDir(m_folder).entryInfoList(
        { QLatin1String(kBatchPattern) }, QDir::Files | QDir::NoSymLinks, QDir::NoSort);
    std::sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) {
        const qint64 ta = a.lastModified().toMSecsSinceEpoch();
        const qint64 tb = b.lastModified().toMSecsSinceEpoch();
        return ta != tb ? ta < tb : numberOf(a) < numberOf(b);
    });
    return files;
}

LogBatchStore::ReadResult LogBatchStore::read(const QString& path, QJsonArray* entries)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return ReadResult::Unreadable;
    const QByteArray data = file.readAll();
    file.close();
    if (data.isEmpty())
        return ReadResult::Broken;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return ReadResult::Broken;
    *entries = document.object().value(QStringLiteral("entries")).toArray();
    return ReadResult::Entries;
}

LogBatchStore::PurgeResult LogBatchStore::purgeOlderThan(const QDateTime& cutOffUtc) const
{
    PurgeResult result;
    const QDir dir(m_folder);
    const QStringList patterns { QLatin1String(kBatchPattern), QLatin1String(kSetAsidePattern),
        QLatin1String(kTemporaryPattern) };
    for (const QFileInfo& info : dir.entryInfoList(patterns, QDir::Files | QDir::NoSymLinks)) {
        const bool isBatch = info.fileName().startsWith(QLatin1String(kBatchPrefix));
        if (info.lastModified().toUTC() < cutOffUtc && QFile::remove(info.absoluteFilePath()))
            ++result.deleted;
        else if (isBatch)
            ++result.remaining;
    }
    return result;
}

bool LogBatchStore::setAside(const QString& path) const
{
    const QFileInfo info(path);
    const QString rest = info.fileName().mid(qstrlen(kBatchPrefix));
    const QDir dir = info.dir();
    QString target = dir.filePath(QLatin1String(kSetAsidePrefix) + rest);
    for (int attempt = 1; QFile::exists(target) && attempt < kMaxNameAttempts; ++attempt)
        target = dir.filePath(
            QStringLiteral("%1%2_%3").arg(QLatin1String(kSetAsidePrefix)).arg(attempt).arg(rest));
    return QFile::rename(path, target);
}

bool LogBatchStore::replaceEntries(const QString& path, const QJsonArray& entries) const
{
    const QDateTime modified = QFileInfo(path).lastModified();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(CloudLogFormat::batchBody(entries));
    if (!file.commit())
        return false;
    QFile touched(path);
    if (touched.open(QIODevice::Append))
        touched.setFileTime(modified, QFileDevice::FileModificationTime);
    return true;
}
