#pragma once

#include "daw/DAWInstallation.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QPointer>
#include <QtCore/QVariantList>
#include <QtCore/QVariantMap>

class DAWScanner;
class QThread;

// The installed DAWs of the latest scan. Each scan runs on a background
// thread with a fresh scanner; its whole result replaces the rows in one reset.
class DAWInstallationModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(bool isScanning READ isScanning NOTIFY isScanningChanged)

public:
    enum DAWInstallationRoles {
        DawTypeRole = Qt::UserRole + 1,
        DawDisplayNameRole,
        AppPathRole,
        DawVersionRole,
        HasScriptsRole,
        AllScriptsInstalledRole,
        ScriptDetailsRole,
    };
    Q_ENUM(DAWInstallationRoles)

    // How long the destructor waits for a running scan before it waits on
    // without a limit (a scan touches only the file system and ends).
    static constexpr int kThreadStopWaitMs = 3000;

    explicit DAWInstallationModel(QObject* parent = nullptr);
    ~DAWInstallationModel() override;

    void startScan();
    // Tests scan with a configuration of their own; empty for the embedded one.
    void setScanConfigPath(const QString& path) { m_scanConfigPath = path; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_installations.size()); }
    bool isScanning() const { return m_scanning; }

    Q_INVOKABLE QVariantMap getInstallation(int index) const;
    Q_INVOKABLE QVariantList getInstallationsForDaw(const QString& dawType) const;

    QVariantMap installationToMap(const DAWInstallation& installation) const;

signals:
    void countChanged();
    void isScanningChanged();
    void scanFinished();

private slots:
    void onScanComplete(const QList<DAWInstallation>& results);
    void onScanError(const QString& errorMessage);

private:
    static QVariantList scriptDetails(const DAWInstallation& installation);
    static bool allScriptsInstalled(const DAWInstallation& installation);

    QList<DAWInstallation> m_installations;
    bool m_scanning = false;
    QString m_scanConfigPath;
    // A thread per scan: a scan started from a handler of scanFinished must not
    // wait for the previous thread, whose quit is still queued.
    QPointer<QThread> m_thread;
    QPointer<DAWScanner> m_scanner;
};
