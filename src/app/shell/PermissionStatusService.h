#pragma once

#include <QObject>
#include <QString>

// Whether the two privacy permissions the application needs are granted, found
// by trying the operations themselves: writing a file inside an application
// bundle (App Management, for installing the Ableton scripts) and listing the
// Documents folder (Files and Folders, for script and firmware files).
class PermissionStatusService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool appManagementGranted READ appManagementGranted NOTIFY appManagementGrantedChanged)
    Q_PROPERTY(bool filesAndFoldersGranted READ filesAndFoldersGranted NOTIFY filesAndFoldersGrantedChanged)

public:
    static constexpr const char* kAppManagementProbeFile
        = "/Applications/Finder.app/Contents/.talvix_perm_probe";
    static constexpr const char* kAppManagementPane
        = "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_AppBundles";
    static constexpr const char* kFilesAndFoldersPane
        = "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_FilesAndFolders";

    // What the probes touch; tests point them into their own folders.
    struct ProbePaths
    {
        QString appManagementProbeFile = QString::fromLatin1(kAppManagementProbeFile);
        QString documentsFolder = defaultDocumentsFolder();
    };
    static QString defaultDocumentsFolder();

    // Probes both permissions at once.
    explicit PermissionStatusService(QObject* parent = nullptr);
    PermissionStatusService(const ProbePaths& paths, QObject* parent);

    bool appManagementGranted() const { return m_appManagementGranted; }
    bool filesAndFoldersGranted() const { return m_filesAndFoldersGranted; }

    Q_INVOKABLE void refresh();
    Q_INVOKABLE void openAppManagementSettings();
    Q_INVOKABLE void openFilesAndFoldersSettings();

signals:
    void appManagementGrantedChanged();
    void filesAndFoldersGrantedChanged();

private:
    void probe();

    ProbePaths m_paths;
    bool m_appManagementGranted = false;
    bool m_filesAndFoldersGranted = false;
};

// A write that fails for any reason means not granted: a failure the probe does
// not recognise must not show the permission as given.
bool probeAppManagementPermission(const QString& probeFile);
bool probeFilesAndFoldersPermission(const QString& documentsFolder);
