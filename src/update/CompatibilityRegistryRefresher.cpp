/*
 * Runs one registry fetch at a time and guards it with a one-shot timeout timer. A fetch ends in
 * one of three handlers: data, failure or timeout. Each drops the timer first or cancels the
 * resolver, and emits its result signal last. Accepted data goes to the registry and then to the
 * cache file; rejected data never reaches the file.
 */
#include "update/CompatibilityRegistryRefresher.h"

#include "files/OwnerOnlyFolder.h"
#include "files/ReplaceFile.h"
#include "registry/CompatibilityRegistry.h"
#include "update/CompatibilityRegistryCache.h"
#include "update/SignedUrlResolver.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>
#include <QtCore/QTimer>

Q_LOGGING_CATEGORY(lcRegistryRefresh, "app.controller")

CompatibilityRegistryRefresher::CompatibilityRegistryRefresher(
    QObject* parent, CompatibilityRegistry* registry, const QString& cachePath)
    : QObject(parent)
    , m_registry(registry ? registry : CompatibilityRegistry::instance())
    , m_cachePath(cachePath.isEmpty() ? CompatibilityRegistryCache::defaultPath() : cachePath)
    , m_resolver(new SignedUrlResolver(this))
    , m_refreshTimer(new QTimer(this))
    , m_registryLoadFailed(!m_registry->isLoaded())
{
    // The initialiser list has already read m_registry to set m_registryLoadFailed, so m_registry
    // must stay declared before it.
    m_refreshTimer->setInterval(kRefreshIntervalMs);
    connect(m_refreshTimer, &QTimer::timeout, this,
        &CompatibilityRegistryRefresher::fetchCompatibilityRegistryFromCloud);
    connect(m_resolver, &SignedUrlResolver::dataReady, this, &CompatibilityRegistryRefresher::onDataReady);
    connect(m_resolver, &SignedUrlResolver::dataFetchFailed, this,
        &CompatibilityRegistryRefresher::onDataFetchFailed);
}

CompatibilityRegistryRefresher::~CompatibilityRegistryRefresher() = default;

// The repeating timer first fires after a full interval, so the start-up fetch needs its own
// single shot. Its zero delay lets the caller connect to the signals before the fetch begins.
void CompatibilityRegistryRefresher::start()
{
    QTimer::singleShot(0, this, &CompatibilityRegistryRefresher::fetchCompatibilityRegistryFromCloud);
    m_refreshTimer->start();
}

void CompatibilityRegistryRefresher::fetchCompatibilityRegistryFromCloud()
{
    m_resolver->cancelAll();
    // An old timer left running would cut the new fetch short: with fetches at 0 s and 20 s, it
    // would fire at 30 s, only 10 s into the second.
    dropTimeoutTimer();
    qCInfo(lcRegistryRefresh) << "Fetching compatibility registry from cloud via signed URL resolver";
    m_timeoutTimer = new QTimer(this);
    m_timeoutTimer->setSingleShot(true);
    m_timeoutTimer->setInterval(m_fetchTimeoutMs);
    connect(m_timeoutTimer, &QTimer::timeout, this, &CompatibilityRegistryRefresher::onFetchTimedOut);
    // The timer runs before the request is made, so that even an immediate answer finds a timer to
    // drop and leaves none behind.
    m_timeoutTimer->start();
    m_resolver->resolveAndFetch(QLatin1String(kAssetPath));
}

void CompatibilityRegistryRefresher::dropTimeoutTimer()
{
    if (!m_timeoutTimer)
        return;
    m_timeoutTimer->stop();
    // onFetchTimedOut gets here from this timer's own timeout signal, so the timer must not be
    // deleted on the spot. Clearing the pointer makes isFetchPending() false and a second call
    // harmless.
    m_timeoutTimer->deleteLater();
    m_timeoutTimer = nullptr;
}

void CompatibilityRegistryRefresher::setRegistryLoadFailed(bool failed)
{
    if (m_registryLoadFailed == failed)
        return;
    m_registryLoadFailed = failed;
    emit registryLoadFailedChanged();
}

void CompatibilityRegistryRefresher::onDataReady(const QByteArray& data)
{
    dropTimeoutTimer();
    if (!m_registry->loadFromData(data, CompatibilityRegistry::Cloud)) {
        qCInfo(lcRegistryRefresh) << "Registry from cloud rejected (version too old or validation failed)";
        // A rejected document matters for the flag only when nothing is loaded; with an earlier
        // copy in use, the flag stays as it is.
        if (!m_registry->isLoaded())
            setRegistryLoadFailed(true);
        emit refreshFailed(QStringLiteral("The registry from the update server was rejected."));
        return;
    }
    setRegistryLoadFailed(false);
    qCInfo(lcRegistryRefresh) << "Compatibility registry updated from cloud";
    // A failed cache write is only logged: the registry in memory is already updated, so
    // registryUpdated still follows.
    writeCache(data);
    emit registryUpdated();
}

void CompatibilityRegistryRefresher::writeCache(const QByteArray& data)
{
    const QString folder = QFileInfo(m_cachePath).absolutePath();
    if (!OwnerOnlyFolder::makePath(folder)) {
        qCWarning(lcRegistryRefresh) << "Failed to create cache directory:" << folder;
        return;
    }
    // Whole or not at all: a cut cache would be rejected and deleted at the next start.
    if (QString reason; !ReplaceFile::write(m_cachePath, data, &reason)) {
        qCWarning(lcRegistryRefresh) << "Failed to write registry cache to:" << m_cachePath << reason;
        return;
    }
    qCDebug(lcRegistryRefresh) << "Registry cached to:" << m_cachePath;
}

void CompatibilityRegistryRefresher::onDataFetchFailed(const QString& message)
{
    dropTimeoutTimer();
    qCWarning(lcRegistryRefresh) << "Compatibility registry cloud fetch failed:" << message;
    if (!m_registry->isLoaded())
        setRegistryLoadFailed(true);
    emit refreshFailed(message);
}

void CompatibilityRegistryRefresher::onFetchTimedOut()
{
    qCWarning(lcRegistryRefresh) << "Compatibility registry cloud fetch timed out (30 seconds)";
    m_resolver->cancelAll();
    dropTimeoutTimer();
    // Emitted after the clean-up, so a listener that starts a new fetch from this signal does not
    // have it cancelled here.
    emit refreshFailed(QStringLiteral("The registry fetch timed out."));
}
