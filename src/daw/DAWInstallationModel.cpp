/*
 * Holds the installations of one finished scan as a flat list model and also hands them out as
 * maps. startScan() gives each scan its own thread and scanner; the scanner's signals come back
 * queued, so onScanComplete() and onScanError() run in the model's thread and the rows need no
 * lock. m_scanning is true from startScan() until one of these two handlers runs. data() and
 * installationToMap() share the same helpers for the script fields, so a view and a direct call
 * get equal values.
 */
#include "daw/DAWInstallationModel.h"

#include "daw/DAWScanner.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QThread>

Q_LOGGING_CATEGORY(lcDawModel, "daw.installation.model")

DAWInstallationModel::DAWInstallationModel(QObject* parent)
    : QAbstractListModel(parent)
{
    // The queued scanComplete carries this list across threads as a metatype, so the type is
    // registered before a scan can start.
    qRegisterMetaType<QList<DAWInstallation>>();
}

DAWInstallationModel::~DAWInstallationModel()
{
    // Every scan thread is a child; none may be destroyed while it runs.
    for (QThread* thread : findChildren<QThread*>(Qt::FindDirectChildrenOnly)) {
        // quit() ends the event loop but does not interrupt a slot, so a scan in progress still
        // runs to its end before wait() succeeds.
        thread->quit();
        if (!thread->wait(kThreadStopWaitMs)) {
            qCWarning(lcDawModel) << "Scan thread still running after" << kThreadStopWaitMs
                                  << "ms; waiting for it to end";
            thread->wait();
        }
    }
}

void DAWInstallationModel::startScan()
{
    if (m_scanning) {
        qCWarning(lcDawModel) << "Scan already in progress, ignoring startScan()";
        return;
    }
    qCInfo(lcDawModel) << "Starting DAW installation background scan";
    // Set before the signal, so a handler that reads isScanning sees true and one that calls
    // startScan() again is turned away.
    m_scanning = true;
    emit isScanningChanged();

    auto* thread = new QThread(this);
    thread->setObjectName(QStringLiteral("DAWScanThread"));
    // Created without a parent, because moveToThread() refuses an object that has one. The
    // finished connection below deletes it instead.
    auto* scanner = new DAWScanner;
    if (!m_scanConfigPath.isEmpty())
        scanner->setConfigPath(m_scanConfigPath);
    m_thread = thread;
    m_scanner = scanner;

    // Handler and quit() are both posted to this thread in connection order, so the result is
    // handled first and the scan thread is still alive at that moment.
    connect(scanner, &DAWScanner::scanComplete, this, &DAWInstallationModel::onScanComplete, Qt::QueuedConnection);
    connect(scanner, &DAWScanner::scanError, this, &DAWInstallationModel::onScanError, Qt::QueuedConnection);
    connect(scanner, &DAWScanner::scanComplete, thread, &QThread::quit, Qt::QueuedConnection);
    connect(scanner, &DAWScanner::scanError, thread, &QThread::quit, Qt::QueuedConnection);
    // An ending thread still carries out the pending deletions of its own objects, so the scanner
    // dies there. The QThread object lives in the model's thread and is deleted by that event
    // loop.
    connect(thread, &QThread::finished, scanner, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    scanner->moveToThread(thread);
    connect(thread, &QThread::started, scanner, &DAWScanner::scan, Qt::QueuedConnection);
    thread->start(QThread::LowPriority);
}

void DAWInstallationModel::onScanComplete(const QList<DAWInstallation>& results)
{
    qCInfo(lcDawModel) << "Scan results received on main thread:" << results.size() << "installation(s)";
    beginResetModel();
    m_installations = results;
    endResetModel();
    // Cleared before the signals, because startScan() would otherwise refuse a scan requested from
    // one of their handlers.
    m_scanning = false;
    emit isScanningChanged();
    emit countChanged();
    emit scanFinished();
}

// The rows of the last successful scan stay, so there is no reset and no countChanged.
void DAWInstallationModel::onScanError(const QString& errorMessage)
{
    qCWarning(lcDawModel) << "Scan error:" << errorMessage;
    m_scanning = false;
    emit isScanningChanged();
    emit scanFinished();
}

int DAWInstallationModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a row, and rows of a flat list have no children.
    return parent.isValid() ? 0 : int(m_installations.size());
}

QVariant DAWInstallationModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_installations.size())
        return {};
    const DAWInstallation& installation = m_installations.at(index.row());
    switch (role) {
    case DawTypeRole:
        return installation.dawType;
    case DawDisplayNameRole:
        return installation.dawDisplayName;
    case AppPathRole:
        return installation.appPath;
    case DawVersionRole:
        return installation.dawVersion;
    // True as soon as there is one check result, even if that script is not installed.
    case HasScriptsRole:
        return !installation.scripts.isEmpty();
    case AllScriptsInstalledRole:
        return allScriptsInstalled(installation);
    case ScriptDetailsRole:
        return scriptDetails(installation);
    // Standard roles such as Qt::DisplayRole end here too and give an invalid value.
    default:
        return {};
    }
}

QHash<int, QByteArray> DAWInstallationModel::roleNames() const
{
    // These names equal the keys in installationToMap(); a rename has to be made in both places.
    return {
        { DawTypeRole, "dawType" },
        { DawDisplayNameRole, "dawDisplayName" },
        { AppPathRole, "appPath" },
        { DawVersionRole, "dawVersion" },
        { HasScriptsRole, "hasScripts" },
        { AllScriptsInstalledRole, "allScriptsInstalled" },
        { ScriptDetailsRole, "scriptDetails" },
    };
}

QVariantMap DAWInstallationModel::getInstallation(int index) const
{
    if (index < 0 || index >= m_installations.size()) {
        qCWarning(lcDawModel) << "getInstallation: index out of range:" << index;
        return {};
    }
    return installationToMap(m_installations.at(index));
}

// The type is compared exactly, including case. Records come in row order, and no match gives an
// empty list.
QVariantList DAWInstallationModel::getInstallationsForDaw(const QString& dawType) const
{
    QVariantList records;
    for (const DAWInstallation& installation : m_installations) {
        if (installation.dawType == dawType)
            records.append(installationToMap(installation));
    }
    return records;
}

QVariantMap DAWInstallationModel::installationToMap(const DAWInstallation& installation) const
{
    return {
        { QStringLiteral("dawType"), installation.dawType },
        { QStringLiteral("dawDisplayName"), installation.dawDisplayName },
        { QStringLiteral("appPath"), installation.appPath },
        { QStringLiteral("dawVersion"), installation.dawVersion },
        { QStringLiteral("hasScripts"), !installation.scripts.isEmpty() },
        { QStringLiteral("allScriptsInstalled"), allScriptsInstalled(installation) },
        { QStringLiteral("scriptDetails"), scriptDetails(installation) },
    };
}

QVariantList DAWInstallationModel::scriptDetails(const DAWInstallation& installation)
{
    QVariantList details;
    for (const DAWScriptStatus& status : installation.scripts)
        details.append(QVariantMap { { QStringLiteral("name"), status.name },
            { QStringLiteral("isInstalled"), status.isInstalled }, { QStringLiteral("version"), status.version } });
    return details;
}

// An empty list gives true, so read it together with hasScripts: no checks give hasScripts false
// and this true, while two checks with one folder missing give true and false.
bool DAWInstallationModel::allScriptsInstalled(const DAWInstallation& installation)
{
    for (const DAWScriptStatus& status : installation.scripts) {
        if (!status.isInstalled)
            return false;
    }
    return true;
}
