/*
 * Serves the extension's version from a cache and renews it in the background. rows() compares the
 * archive's size and modification time with the cached stamp and on a difference starts unzip as a
 * child process. Its end, its failed start or the kill timer leads to onReadFinished(), which
 * updates the cache and signals. A non-null m_process marks a running read, so there is one at a
 * time.
 */
#include "app/shell/BitwigExtensionReader.h"

#include "app/shell/ScriptDiscovery.h"
#include "device/protocol/QtProtocolTimeSource.h"
#include "process/ChildProcess.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QVariantMap>

#include <utility>

Q_LOGGING_CATEGORY(lcBitwigReader, "app.controller")

BitwigExtensionReader::BitwigExtensionReader(QObject* parent)
    : QObject(parent)
    , m_unzipProgram(QString::fromLatin1(ScriptDiscovery::kUnzipProgram))
    , m_timeSource(QtProtocolTimeSource::shared())
{
}

BitwigExtensionReader::~BitwigExtensionReader()
{
    m_killTimer.reset();
    if (QProcess* process = std::exchange(m_process, nullptr)) {
        // Cut off before the kill, or the finished signal it causes would call onReadFinished() on
        // an object being destroyed.
        process->disconnect(this);
        process->kill();
        process->waitForFinished();
        delete process;
    }
}

void BitwigExtensionReader::setTimeSource(std::shared_ptr<IProtocolTimeSource> timeSource)
{
    m_timeSource = std::move(timeSource);
}

QVariantList BitwigExtensionReader::rows(const QString& folderPath)
{
    if (folderPath.isEmpty())
        return {};
    const QString path = folderPath + QLatin1Char('/') + QLatin1String(ScriptDiscovery::kBitwigExtensionFile);
    const QFileInfo info(path);
    if (!info.isFile()) {
        qCDebug(lcBitwigReader) << "Bitwig extension not found at:" << path;
        return {};
    }
    const Stamp stamp { info.size(), info.lastModified() };
    const auto cached = m_cache.constFind(path);
    // While a read runs, no second one starts, even for another path; a later call picks up the
    // change. Until then a changed archive keeps its old version in the row.
    if ((cached == m_cache.cend() || !(cached->stamp == stamp)) && !m_process)
        startRead(path, stamp);
    if (cached == m_cache.cend())
        return {};
    return { QVariantMap { { QStringLiteral("name"), QLatin1String(ScriptDiscovery::kBitwigRowName) },
        { QStringLiteral("version"), cached->version } } };
}

void BitwigExtensionReader::startRead(const QString& path, const Stamp& stamp)
{
    m_readingPath = path;
    m_readingStamp = stamp;
    m_killed = false;
    m_process = ChildProcess::create(this);
    m_manifest = ScriptDiscovery::readManifestOutput(m_process);
    connect(m_process, &QProcess::finished, this, [this] { onReadFinished(m_killed); });
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // A program that never started sends no finished signal.
        if (error == QProcess::FailedToStart)
            onReadFinished(false);
    });
    m_killTimer = m_timeSource->createTimer(
        this, IProtocolTimeSource::TimerKind::SingleShot, IProtocolTimeSource::Precision::Coarse, [this] {
            if (!m_process)
                return;
            // While the event loop was held up, the child may have ended long
            // before its end was seen: take that end now rather than call it a hang.
            if (m_process->waitForFinished(0))
                return;
            // Set before the kill, because the finished handler reads it to tell a killed child
            // from one that ended by itself.
            m_killed = true;
            // A child that hangs gives no trustworthy manifest.
            m_process->kill();
        });
    m_killTimer->start(kUnzipTimeoutMs);
    m_process->start(
        m_unzipProgram, { QStringLiteral("-p"), path, QLatin1String(ScriptDiscovery::kManifestMember) });
}

void BitwigExtensionReader::onReadFinished(bool killed)
{
    // Clearing the member first makes a second report of the same end return below, and lets a
    // slot of the signals start a new read.
    QProcess* process = std::exchange(m_process, nullptr);
    ChildProcess::CappedOutput* manifest = std::exchange(m_manifest, nullptr);
    if (!process)
        return;
    m_killTimer.reset();
    // Deletion is deferred because this can run inside a signal of the process, and because its
    // output is still read below.
    process->deleteLater();

    // The cache stays as it was, so the next rows() call finds the stamp still missing or
    // different and tries again.
    if (killed) {
        qCWarning(lcBitwigReader) << "[BitwigExtension] unzip MANIFEST.MF did not finish within"
                                  << kUnzipTimeoutMs << "ms";
        emit readEnded();
        return;
    }

    const QString version = ScriptDiscovery::versionFromFinishedUnzip(*process, *manifest);

    const auto previous = m_cache.constFind(m_readingPath);
    // Worked out before the insert, which overwrites the previous version.
    const bool changed = previous == m_cache.cend() || previous->version != version;
    // Stored whatever version came out, so an unchanged archive is not read again on each call.
    m_cache.insert(m_readingPath, Entry { m_readingStamp, version });
    emit readEnded();
    if (changed)
        emit extensionChanged();
}
