/*
 * Declares a thin forwarding implementation of IScriptUpdateManager around a manager that it
 * creates itself.
 */
#pragma once

#include "app/shell/IScriptUpdateManager.h"

class ScriptUpdateManager;

// The application's remote-script updater behind the controller's interface.
class ScriptUpdateManagerAdapter : public IScriptUpdateManager
{
    Q_OBJECT

public:
    explicit ScriptUpdateManagerAdapter(QObject* parent = nullptr);

    // Gives access to the concrete type. The adapter keeps ownership, so callers must not delete
    // the pointer or use it after the adapter is gone.
    ScriptUpdateManager* manager() const { return m_manager; }

    void setDawInstallationModel(DAWInstallationModel* model) override;
    void setReaperScriptFolder(const QString& folder) override;
    void setBitwigExtensionFolder(const QString& folder) override;
    void setFirmwareVersion(const QString& version) override;
    bool startUpdate(ScriptType type) override;
    void cancelUpdate() override;
    UpdateState updateState() const override;
    double downloadProgress() const override;
    QString errorMessage() const override;
    ScriptType activeScriptType() const override;

private:
    // A QObject child made in the constructor, so the forwarding methods use it without a null
    // check.
    ScriptUpdateManager* m_manager = nullptr;
};
