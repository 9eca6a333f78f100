/*
 * Puts a ScriptUpdateManager behind the IScriptUpdateManager interface by passing calls on and
 * emitting the manager's signals again as the interface's own. No update state is kept here: the
 * getters ask the manager each time. Enum values cross between the two classes through int, so the
 * enumerators on both sides must keep the same numbers.
 */
#include "app/shell/ScriptUpdateManagerAdapter.h"

#include "daw/ScriptUpdateManager.h"

ScriptUpdateManagerAdapter::ScriptUpdateManagerAdapter(QObject* parent)
    : IScriptUpdateManager(parent)
    , m_manager(new ScriptUpdateManager(this))
{
    connect(
        m_manager, &ScriptUpdateManager::updateStateChanged, this, &IScriptUpdateManager::updateStateChanged);
    connect(m_manager, &ScriptUpdateManager::downloadProgressChanged, this,
        &IScriptUpdateManager::downloadProgressChanged);
    connect(m_manager, &ScriptUpdateManager::errorMessageChanged, this,
        &IScriptUpdateManager::errorMessageChanged);
    // The three signals above pass straight through, but this one carries the manager's own
    // ScriptType, which the lambda turns into the interface's: the value 1 there becomes the value
    // 1 here.
    connect(m_manager, &ScriptUpdateManager::updateCompleted, this,
        [this](ScriptUpdateManager::ScriptType type, const QString& version) {
            emit updateCompleted(ScriptType(int(type)), version);
        });
}

void ScriptUpdateManagerAdapter::setDawInstallationModel(DAWInstallationModel* model)
{
    m_manager->setDawInstallationModel(model);
}

void ScriptUpdateManagerAdapter::setReaperScriptFolder(const QString& folder)
{
    m_manager->setReaperScriptFolder(folder);
}

void ScriptUpdateManagerAdapter::setBitwigExtensionFolder(const QString& folder)
{
    m_manager->setBitwigExtensionFolder(folder);
}

void ScriptUpdateManagerAdapter::setFirmwareVersion(const QString& version)
{
    m_manager->setFirmwareVersion(version);
}

bool ScriptUpdateManagerAdapter::startUpdate(ScriptType type)
{
    return m_manager->startUpdate(ScriptUpdateManager::ScriptType(int(type)));
}

void ScriptUpdateManagerAdapter::cancelUpdate()
{
    m_manager->cancelUpdate();
}

IScriptUpdateManager::UpdateState ScriptUpdateManagerAdapter::updateState() const
{
    // Converted by number, so a state added to only one of the enums would arrive as a value the
    // other does not name.
    return UpdateState(int(m_manager->updateState()));
}

double ScriptUpdateManagerAdapter::downloadProgress() const
{
    return m_manager->downloadProgress();
}

QString ScriptUpdateManagerAdapter::errorMessage() const
{
    return m_manager->errorMessage();
}

IScriptUpdateManager::ScriptType ScriptUpdateManagerAdapter::activeScriptType() const
{
    return ScriptType(int(m_manager->activeScriptType()));
}
