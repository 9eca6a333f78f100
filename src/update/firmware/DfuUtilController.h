#pragma once

#include "device/protocol/IProtocolTimeSource.h"
#include "device/service/DfuDeviceInfo.h"
#include "midi/UsbDeviceInfo.h"
#include "process/ChildProcess.h"
#include "update/firmware/DfuOutputReader.h"
#include "update/firmware/FlashRegionRequest.h"

#include <QObject>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

// The one place that touches units in DFU mode: keeps the list of attached boot
// loaders and runs dfu-util for a mass erase, a region verify or a flash, one at a
// time. Every start ends in exactly one completion signal.
class DfuUtilController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int deviceCount READ deviceCount NOTIFY devicesChanged)

public:
    enum Operation { OP_NONE = 0, OP_MASS_ERASE = 1, OP_FLASH = 2, OP_VERIFY_REGION = 3 };

    // dfu-util is killed when it writes nothing for this long.
    static constexpr int INACTIVITY_TIMEOUT_MS = 5000;
    // The longest a dfu-util run may take, output or not, unless set otherwise.
    static constexpr int DEFAULT_RUN_LIMIT_SECONDS = 300;
    static constexpr int MAX_RUN_LIMIT_SECONDS = 24 * 60 * 60;
    // How long a killed dfu-util may take to end.
    static constexpr int KILL_WAIT_MS = 3000;
    static constexpr int FULL_PERCENT = 100;
    // Names the dfu-util to run, in place of the one on the PATH.
    static inline const char TOOL_PATH_VARIABLE[] = "TALVIXLINK_DFU_UTIL";

    // dfu-util from resolveDfuUtilPath(), Qt timers.
    explicit DfuUtilController(QObject* parent = nullptr);
    DfuUtilController(const QString& dfuUtilPath, std::shared_ptr<IProtocolTimeSource> timeSource,
        QObject* parent = nullptr);
    ~DfuUtilController() override;

    // TALVIXLINK_DFU_UTIL when set, else dfu-util on the PATH, else the copy in the
    // application bundle's resources.
    static QString resolveDfuUtilPath();

    QString dfuUtilPath() const { return m_dfuUtilPath; }
    bool isBinaryAvailable() const { return m_binaryAvailable; }
    bool isOperationInProgress() const { return m_activeOp != OP_NONE; }
    QList<DfuDeviceInfo> devices() const { return m_devices; }
    int deviceCount() const { return int(m_devices.size()); }
    // Every later run is killed and fails once it has run this long; a value out of
    // 1 .. MAX_RUN_LIMIT_SECONDS keeps the default.
    void setRunLimitSeconds(int seconds);
    int runLimitSeconds() const { return m_runLimitSeconds; }
    // The controller's private folder for its erase, verify and flash files.
    QString temporaryFolder() const { return m_tempDir.path(); }

    void startMassErase(const DfuDeviceInfo& device);
    void startVerifyRegion(const DfuDeviceInfo& device, uint32_t address, const QByteArray& expected);
    void startFlashSequence(const DfuDeviceInfo& device, const FlashRegionList& regions);
    // Stops the running operation: dfu-util is killed and waited for, its file removed,
    // and no completion signal follows.
    void cancelOperation();

    // Writes the DfuSe file of the regions to a new file in the temporary folder and
    // returns its path; empty for no regions or when the file could not be written.
    // The caller removes the file.
    QString buildDfuSeFile(const FlashRegionList& regions) const;

    bool parseProgressLine(const QString& line, int& percent, QString& phase) const
    {
        return DfuOutputReader::parseProgressLine(line, percent, phase);
    }

public slots:
    void handleUsbDeviceArrived(const UsbDeviceInfo& usbInfo);
    void handleUsbDeviceLeft(const QString& usbPersistentId);

signals:
    void deviceAdded(const DfuDeviceInfo& device);
    void deviceRemoved(const QString& persistentId);
    void devicesChanged(const QList<DfuDeviceInfo>& devices);
    void flashingElement(const QString& label);
    void flashProgress(int percent);
    void eraseProgress(int percent);
    void flashComplete(bool success, const QString& errorMessage);
    void massEraseComplete(bool success);
    void verifyRegionComplete(bool matches);
    void operationStarted(const QString& opName);

private slots:
    void onProcessReadyReadStandardOutput();
    void onProcessReadyReadStandardError();
    void onProcessFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void onProcessErrorOccurred(QProcess::ProcessError error);
    void onFlashInactivityTimeout();
    void onRunLimitReached();

private:
    bool canStartOperation(const QString& opName) const;
    void launchProcess(const QString& opName, const QStringList& args);
    void handleProgressLine(const QString& phase, int percent);
    void readStandardOutput();
    void readStandardError();
    // All the downloads of the running erase or flash reached 100 %.
    bool transferComplete() const { return m_downloadsCompleted >= m_downloadsExpected; }
    // Kills a run that will not end and fails its operation; `reason` tells why.
    void endStuckRun(const QString& reason);
    void removePendingTempFile();
    // Ends the running operation: clears its state, then emits its completion signal.
    // Forgets the running operation and its file; no signal.
    void clearOperation();
    void completeOperation(Operation op, bool success, const QString& errorMessage);
    // Kills dfu-util and waits for it, so its late notifications reach no later operation.
    void killAndReap();
    QString writeTemporaryFile(const QString& nameTemplate, const QByteArray& bytes) const;
    static QStringList deviceArguments(const DfuDeviceInfo& device);

    QProcess* m_process = nullptr;
    QString m_dfuUtilPath;
    bool m_binaryAvailable = false;
    std::shared_ptr<IProtocolTimeSource> m_timeSource;
    std::unique_ptr<IProtocolTimer> m_inactivityTimer;
    std::unique_ptr<IProtocolTimer> m_runLimitTimer;
    int m_runLimitSeconds = DEFAULT_RUN_LIMIT_SECONDS;
    QTemporaryDir m_tempDir;
    QList<DfuDeviceInfo> m_devices; // in arrival order
    Operation m_activeOp = OP_NONE;
    QString m_pendingTempFile;
    QByteArray m_expectedVerifyData;
    DfuOutputReader m_outputReader;
    // What dfu-util complained of on its standard error in this run.
    DfuErrorReader m_errorReader;
    // What one run's standard error may put in the log.
    ChildProcess::LogBudget m_standardErrorLog;
    bool m_singleRegionFlash = true;
    bool m_firstElementDone = false;
    int m_lastKnownPercent = 0;
    // dfu-util's download bar restarts for each element; a run wrote its image
    // only when every element's bar reached its end.
    int m_downloadsExpected = 0;
    int m_downloadsCompleted = 0;
    bool m_downloadAtEnd = false;
    // Set while a killed dfu-util is reaped: its notifications are dropped.
    bool m_reaping = false;
    // A crash reports an error and then finishes; the finish ends the operation.
    bool m_crashed = false;
};
