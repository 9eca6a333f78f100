/*
 * Test doubles for a firmware update module and its three parts: a download manager, a list of
 * devices and an update manager. A test writes the properties and emits the signals, while a view
 * reads them and calls the invokables. Those of the two managers pass their name to record() and
 * start no real download or flash, so what would follow a call has to be played by the test. The
 * module owns the three parts as child objects, and the list is the one part that feeds back into
 * it, through its row count.
 */
#pragma once

#include "app/standin/StandInObject.h"

// The firmware download manager as the update section sees it. A test sets
// `state` and the values; the flags follow the state.
class StandInFirmwareDownloadManager : public StandInObject
{
    Q_OBJECT
    Q_PROPERTY(int state MEMBER m_state NOTIFY stateChanged)
    Q_PROPERTY(bool isIdle READ isIdle NOTIFY stateChanged)
    Q_PROPERTY(bool isChecking READ isChecking NOTIFY stateChanged)
    Q_PROPERTY(bool hasDownloadAvailable READ hasDownloadAvailable NOTIFY stateChanged)
    Q_PROPERTY(bool isDownloading READ isDownloading NOTIFY stateChanged)
    Q_PROPERTY(bool isVerifying READ isVerifying NOTIFY stateChanged)
    Q_PROPERTY(bool isReady READ isReady NOTIFY stateChanged)
    Q_PROPERTY(bool isUpToDate READ isUpToDate NOTIFY stateChanged)
    Q_PROPERTY(bool isNoFirmwareAvailable READ isNoFirmwareAvailable NOTIFY stateChanged)
    Q_PROPERTY(bool isError READ isError NOTIFY stateChanged)
    Q_PROPERTY(QString targetVersion MEMBER m_targetVersion NOTIFY targetVersionChanged)
    Q_PROPERTY(QString deviceCurrentVersion MEMBER m_deviceCurrentVersion NOTIFY deviceCurrentVersionChanged)
    Q_PROPERTY(double downloadProgress MEMBER m_downloadProgress NOTIFY downloadProgressChanged)
    Q_PROPERTY(QString readyFilePath MEMBER m_readyFilePath NOTIFY readyFileChanged)
    Q_PROPERTY(QString readyFileName MEMBER m_readyFileName NOTIFY readyFileChanged)
    Q_PROPERTY(QString errorMessage MEMBER m_errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool validateResult MEMBER m_validateResult NOTIFY validateResultChanged)

public:
    // The numbers matter because `state` is exposed as a plain int: writing 3 makes isDownloading
    // true. Renumbering an entry changes what a written state means.
    enum class State {
        Idle = 0,
        CheckingCache = 1,
        NeedsDownload = 2,
        Downloading = 3,
        Verifying = 4,
        Ready = 5,
        UpToDate = 6,
        NoFirmwareAvailable = 7,
        Error = 8,
    };
    Q_ENUM(State)

    using StandInObject::StandInObject;

    bool isIdle() const { return is(State::Idle); }
    bool isChecking() const { return is(State::CheckingCache); }
    bool hasDownloadAvailable() const { return is(State::NeedsDownload); }
    // Verifying counts as downloading too, so state 4 makes both isDownloading and isVerifying
    // true; the flags do not exclude one another.
    bool isDownloading() const { return is(State::Downloading) || is(State::Verifying); }
    bool isVerifying() const { return is(State::Verifying); }
    bool isReady() const { return is(State::Ready); }
    bool isUpToDate() const { return is(State::UpToDate); }
    bool isNoFirmwareAvailable() const { return is(State::NoFirmwareAvailable); }
    bool isError() const { return is(State::Error); }

    // Neither this call nor startDownload() nor reset() moves `state`; the test writes the next
    // state itself.
    Q_INVOKABLE void autoLoadForDevice(const QString& devicePersistentId)
    {
        record(QStringLiteral("autoLoadForDevice"), { devicePersistentId });
    }
    Q_INVOKABLE void startDownload() { record(QStringLiteral("startDownload")); }
    Q_INVOKABLE void reset() { record(QStringLiteral("reset")); }
    // Recorded and answered with `validateResult`.
    Q_INVOKABLE bool validateFirmwareFileBeforeFlash()
    {
        record(QStringLiteral("validateFirmwareFileBeforeFlash"));
        return m_validateResult;
    }

signals:
    // Notifies `state` and the nine flags together, since each flag is computed from the state
    // when read. Writing the value already held emits nothing, as moc compares before it stores a
    // MEMBER property.
    void stateChanged();
    void targetVersionChanged();
    void deviceCurrentVersionChanged();
    void downloadProgressChanged();
    // Shared by path and name: a test that changes both emits it twice, and after the first a view
    // sees the new path beside the old name, or the reverse.
    void readyFileChanged();
    // Independent of the properties: writing state 5 makes isReady true but does not emit this, so
    // a test that needs the announcement emits it as well.
    void firmwareReady(const QString& filePath, const QString& version);
    void errorMessageChanged();
    void validateResultChanged();

private:
    // Compares as integers, so a number outside 0 to 8 is accepted and leaves the flags false.
    bool is(State state) const { return m_state == static_cast<int>(state); }

    int m_state = static_cast<int>(State::Idle);
    QString m_targetVersion;
    QString m_deviceCurrentVersion;
    double m_downloadProgress = 0.0;
    QString m_readyFilePath;
    QString m_readyFileName;
    QString m_errorMessage;
    // Validation passes until a test writes false.
    bool m_validateResult = true;
};

// The list of devices in DFU mode. A test sets `rows` (maps with at least
// `persistentId`, `displayName` and `serialNumber`); every write is a list update.
class StandInDfuDeviceListModel : public StandInObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList rows READ rows WRITE setRows NOTIFY countChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    using StandInObject::StandInObject;

    QVariantList rows() const { return m_rows; }
    // Emits even when the new list has the same length, because the signal stands for the rows as
    // well as the count. The rows are stored first, since the module's relay reads count() from
    // inside the signal.
    void setRows(const QVariantList& rows)
    {
        m_rows = rows;
        emit countChanged();
    }
    int count() const { return static_cast<int>(m_rows.size()); }

    Q_INVOKABLE QString persistentIdAt(int index) const;
    Q_INVOKABLE QVariantMap getDeviceInfo(const QString& persistentId) const;

signals:
    void countChanged();

private:
    QVariantList m_rows;
};

// The update manager: a start is recorded and answered with `startResult`; a test
// opens the question before unlisted firmware by setting its text.
class StandInUpdateManager : public StandInObject
{
    Q_OBJECT
    Q_PROPERTY(QString activeUpdateDeviceId MEMBER m_activeUpdateDeviceId NOTIFY activeUpdateDeviceIdChanged)
    Q_PROPERTY(bool startResult MEMBER m_startResult NOTIFY startResultChanged)
    Q_PROPERTY(QString unlistedFirmwareQuestion MEMBER m_unlistedFirmwareQuestion NOTIFY
            unlistedFirmwareQuestionChanged)

public:
    using StandInObject::StandInObject;

    // A true answer changes nothing else: activeUpdateDeviceId stays as it was and
    // isUpdatingChanged is not emitted, so a test plays those steps itself.
    Q_INVOKABLE bool startUpdate(const QString& deviceId, const QString& firmwarePath)
    {
        record(QStringLiteral("startUpdate"), { deviceId, firmwarePath });
        return m_startResult;
    }
    // Recorded; either answer closes the question, as the real manager's does.
    Q_INVOKABLE void confirmUnlistedFirmware() { answer(QStringLiteral("confirmUnlistedFirmware")); }
    Q_INVOKABLE void declineUnlistedFirmware() { answer(QStringLiteral("declineUnlistedFirmware")); }

signals:
    void activeUpdateDeviceIdChanged();
    void startResultChanged();
    // The real manager's outcome signals; a test emits them to play an update's end.
    void isUpdatingChanged(bool isUpdating);
    void updateError(const QString& errorMessage);
    void updateCompleted(const QString& deviceId);
    void updateCancelled();
    void unlistedFirmwareQuestionChanged();

private:
    // Confirm and decline differ only in the name recorded. The question is cleared before the
    // signal, so a view that reads it in response finds it empty; the signal goes out even if no
    // question was open.
    void answer(const QString& call)
    {
        record(call);
        m_unlistedFirmwareQuestion.clear();
        emit unlistedFirmwareQuestionChanged();
    }

    QString m_activeUpdateDeviceId;
    // Starts succeed until a test writes false.
    bool m_startResult = true;
    QString m_unlistedFirmwareQuestion;
};

// The object a view starts from, holding module-wide values beside its three parts. isDfuUpdating
// and dfuStatusMessage are not linked to the update manager: emitting its signals leaves them
// unchanged, so a test keeps the two sides in step.
class StandInUpdateModule : public StandInObject
{
    Q_OBJECT
    Q_PROPERTY(int dfuDeviceCount MEMBER m_dfuDeviceCount NOTIFY dfuDeviceCountChanged)
    Q_PROPERTY(
        bool firmwareAutoMode READ firmwareAutoMode WRITE setFirmwareAutoMode NOTIFY firmwareAutoModeChanged)
    Q_PROPERTY(bool isDfuUpdating MEMBER m_isDfuUpdating NOTIFY isDfuUpdatingChanged)
    Q_PROPERTY(QString dfuStatusMessage MEMBER m_dfuStatusMessage NOTIFY dfuStatusMessageChanged)
    Q_PROPERTY(QObject* dfuDeviceListModel READ dfuDeviceListModel CONSTANT)
    Q_PROPERTY(QObject* updateManager READ updateManager CONSTANT)
    Q_PROPERTY(QObject* firmwareDownloadManager READ firmwareDownloadManager CONSTANT)

public:
    explicit StandInUpdateModule(QObject* parent = nullptr);

    bool firmwareAutoMode() const { return m_firmwareAutoMode; }
    // Every write from a view is recorded, so a test sees a write of the same value.
    void setFirmwareAutoMode(bool on);

    // The three parts are created in the constructor and not replaced, which is what lets their
    // properties be CONSTANT.
    QObject* dfuDeviceListModel() const { return m_dfuDeviceListModel; }
    QObject* updateManager() const { return m_updateManager; }
    QObject* firmwareDownloadManager() const { return m_firmwareDownloadManager; }

signals:
    void dfuDeviceCountChanged();
    void firmwareAutoModeChanged();
    void isDfuUpdatingChanged();
    void dfuStatusMessageChanged();
    // This signal and the two after it have no property behind them, and the module does not emit
    // them; a test does.
    void dfuMatchVersionChanged();
    void dfuDeviceAutoSelected(const QString& deviceId);
    void errorOccurred(const QString& errorMessage);

private:
    int m_dfuDeviceCount = 0;
    // On from the start, so a first write of true is recorded but emits no change.
    bool m_firmwareAutoMode = true;
    bool m_isDfuUpdating = false;
    QString m_dfuStatusMessage;
    // The parts are children of the module and are deleted with it, so these plain pointers must
    // not be deleted by hand.
    StandInDfuDeviceListModel* m_dfuDeviceListModel = nullptr;
    StandInUpdateManager* m_updateManager = nullptr;
    StandInFirmwareDownloadManager* m_firmwareDownloadManager = nullptr;
};
