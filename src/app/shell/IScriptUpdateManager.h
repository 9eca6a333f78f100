#pragma once

#include <QObject>
#include <QString>

class DAWInstallationModel;

// What the application controller uses of the remote-script updater: it
// downloads, verifies and installs the script the registry offers for the
// connected firmware. The updater announces its progress with these signals.
class IScriptUpdateManager : public QObject
{
    Q_OBJECT

public:
    enum ScriptType { Ableton = 0, Reaper = 1, Bitwig = 2 };
    Q_ENUM(ScriptType)
    enum UpdateState {
        Idle = 0,
        Downloading = 1,
        Verifying = 2,
        Extracting = 3,
        Installing = 4,
        Success = 5,
        Error = 6
    };
    Q_ENUM(UpdateState)

    using QObject::QObject;
    ~IScriptUpdateManager() override = default;

    virtual void setDawInstallationModel(DAWInstallationModel* model) = 0;
    virtual void setReaperScriptFolder(const QString& folder) = 0;
    virtual void setBitwigExtensionFolder(const QString& folder) = 0;
    virtual void setFirmwareVersion(const QString& version) = 0;
    virtual bool startUpdate(ScriptType type) = 0;
    virtual void cancelUpdate() = 0;
    virtual UpdateState updateState() const = 0;
    virtual double downloadProgress() const = 0;
    virtual QString errorMessage() const = 0;
    virtual ScriptType activeScriptType() const = 0;

signals:
    void updateStateChanged();
    void downloadProgressChanged();
    void errorMessageChanged();
    void updateCompleted(IScriptUpdateManager::ScriptType type, const QString& version);
};
