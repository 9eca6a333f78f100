/*
 * Stands between the update framework and the owning AppUpdater. The framework asks here for
 * channels, comparator and feed URL, and reports its outcomes here; these go on to m_owner only
 * while that pointer is set. Nothing here waits for a URL, so the owner must hold the signed ones
 * before the framework asks. Error texts pass through UrlRedaction before they are logged or
 * handed on.
 */
#include "update/AppUpdaterDelegate.h"

#include "logging/UrlRedaction.h"
#include "platform/softwareupdate/UserDefaults.h"
#include "update/AppUpdater.h"
#include "update/TalvixSemVerComparator.h"

#include <QtCore/QLoggingCategory>

Q_LOGGING_CATEGORY(lcUpdaterDelegate, "app.update.appupdater")

using namespace SoftwareUpdate;

AppUpdaterDelegate::AppUpdaterDelegate(AppUpdater* owner)
    : m_owner(owner)
{
}

AppUpdaterDelegate::~AppUpdaterDelegate()
{
    m_owner = nullptr;
}

// Joins the set from setAllowedChannels with the channel named in the user defaults, which is read
// anew on each call. With {"beta"} set and "prerelease" stored the result holds both; a stored
// value that is neither name adds nothing. The insertion works on a copy, so m_allowedChannels
// stays as it was set.
QSet<QString> AppUpdaterDelegate::allowedChannels() const
{
    QSet<QString> channels = m_allowedChannels.value_or(QSet<QString>());
    const QString stored
        = UserDefaults::standard().stringForKey(QLatin1String(UserDefaults::kUpdateChannelKey));
    if (stored == QLatin1String(kBetaChannel))
        channels.insert(QLatin1String(kBetaChannel));
    else if (stored == QLatin1String(kPrereleaseChannel))
        channels.insert(QLatin1String(kPrereleaseChannel));
    return channels;
}

std::unique_ptr<IVersionComparator> AppUpdaterDelegate::versionComparator() const
{
    return std::make_unique<TalvixSemVerComparator>();
}

QString AppUpdaterDelegate::feedUrlString() const
{
    if (m_owner && !m_owner->preResolvedAppcastUrl().isEmpty()) {
        qCInfo(lcUpdaterDelegate) << "Returning the signed appcast URL";
        // rule-exception(url-text-redacted): handed to the update framework, never shown
        return m_owner->preResolvedAppcastUrl().toString();
    }
    // The empty string tells the framework that there is no feed URL from here.
    qCWarning(lcUpdaterDelegate) << "No pre-resolved appcast URL is available";
    return {};
}

void AppUpdaterDelegate::didFindValidUpdate(const AppcastItem& item)
{
    if (!m_owner)
        return;
    // The archive's URL carries no secret, but its signed query is not logged.
    qCInfo(lcUpdaterDelegate) << "Valid update found:" << item.version
                              << "Display version:" << item.displayVersion
                              << "URL:" << UrlRedaction::forLog(QUrl(item.fileUrl))
                              << "Signature:" << item.signature;
    // The display version is what users see, so it wins; the plain version stands in when the feed
    // gives none.
    m_owner->notifyUpdateFound(item.displayVersion.isEmpty() ? item.version : item.displayVersion);
}

void AppUpdaterDelegate::didNotFindUpdate()
{
    if (m_owner)
        m_owner->notifyNoUpdate();
}

void AppUpdaterDelegate::didAbortWithError(const FrameworkError& error)
{
    if (!m_owner)
        return;
    // This must come before the error path, or an ordinary check without a new version would reach
    // the owner as a failed one.
    if (error.code == kNothingToDoErrorCode) {
        // The framework's way of ending a check with nothing to install.
        m_owner->notifyNoUpdate();
        return;
    }
    // The framework's texts quote the failing URL, which is a signed one.
    const QString description = UrlRedaction::forText(error.description);
    qCWarning(lcUpdaterDelegate) << "Update check aborted:" << description << "Domain:" << error.domain
                                 << "Code:" << error.code
                                 << "UserInfo:" << UrlRedaction::forText(error.userInfo);
    m_owner->notifyCheckError(description);
}

// The request is changed in place: a signed URL replaces the one from the feed, and without one
// the request goes out untouched.
void AppUpdaterDelegate::willDownloadUpdate(const AppcastItem&, DownloadRequest& request)
{
    if (m_owner && !m_owner->preResolvedBinaryUrl().isEmpty()) {
        qCInfo(lcUpdaterDelegate) << "Replacing the download URL with the signed binary URL";
        request.url = m_owner->preResolvedBinaryUrl();
        return;
    }
    qCInfo(lcUpdaterDelegate) << "No signed binary URL — downloading from"
                              << UrlRedaction::forLog(request.url);
}

void AppUpdaterDelegate::didFailToDownloadUpdate(const AppcastItem&, const FrameworkError& error)
{
    qCWarning(lcUpdaterDelegate) << "Update download failed:"
                                 << UrlRedaction::forText(error.description)
                                 << "UserInfo:" << UrlRedaction::forText(error.userInfo);
}
