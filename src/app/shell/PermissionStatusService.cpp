/*
 * Learns of two permissions by doing the guarded operation and reading its result, where 0 counts
 * as granted. The constructor and refresh() both go through probe(), which stores each result and
 * signals only when it differs from the stored one. Nothing here watches the system, so a grant
 * made in the settings panes opened below shows up only at the next refresh().
 */
#include "app/shell/PermissionStatusService.h"

#include "platform/desktop/FileProbe.h"

#include <QDesktopServices>
#include <QDir>
#include <QUrl>

bool probeAppManagementPermission(const QString& probeFile)
{
    if (FileProbe::writeEmptyFile(probeFile) != 0)
        return false;
    FileProbe::removeFile(probeFile);
    return true;
}

bool probeFilesAndFoldersPermission(const QString& documentsFolder)
{
    return FileProbe::listFolder(documentsFolder) == 0;
}

QString PermissionStatusService::defaultDocumentsFolder()
{
    return QDir(QDir::homePath()).filePath(QStringLiteral("Documents"));
}

PermissionStatusService::PermissionStatusService(QObject* parent)
    : PermissionStatusService(ProbePaths(), parent)
{
}

PermissionStatusService::PermissionStatusService(const ProbePaths& paths, QObject* parent)
    : QObject(parent)
    , m_paths(paths)
{
    // Both flags start false, so a permission already granted emits its signal here, before anyone
    // can have connected; readers take the first value from the getters.
    probe();
}

void PermissionStatusService::refresh()
{
    probe();
}

void PermissionStatusService::probe()
{
    const bool appManagement = probeAppManagementPermission(m_paths.appManagementProbeFile);
    if (appManagement != m_appManagementGranted) {
        m_appManagementGranted = appManagement;
        emit appManagementGrantedChanged();
    }
    const bool filesAndFolders = probeFilesAndFoldersPermission(m_paths.documentsFolder);
    if (filesAndFolders != m_filesAndFoldersGranted) {
        m_filesAndFoldersGranted = filesAndFolders;
        emit filesAndFoldersGrantedChanged();
    }
}

void PermissionStatusService::openAppManagementSettings()
{
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(kAppManagementPane)));
}

void PermissionStatusService::openFilesAndFoldersSettings()
{
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(kFilesAndFoldersPane)));
}
