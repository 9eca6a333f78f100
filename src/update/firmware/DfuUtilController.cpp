/*
 * Runs dfu-util as a child process, one operation at a time, to erase, flash or verify a unit, and
 * keeps a list of the units in boot loader mode. A start method checks that nothing is running,
 * prepares the temporary file, records the operation and launches the tool; the output handlers
 * then feed the readers and count finished downloads. A run ends by the process finishing, a
 * process error, one of two timers or a cancel. Except for a cancel, completeOperation clears the
 * shared state and then emits the result. USB arrivals and departures update the device list
 * independently of any run.
 */
#include "update/firmware/DfuUtilController.h"

#include "device/protocol/QtProtocolTimeSource.h"
#include "files/BoundedRead.h"
#include "process/ChildProcess.h"
#include "update/firmware/DfuSeFile.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <utility>

Q_LOGGING_CATEGORY(lcDfu, "dfuutil")

namespace {

const QString TOOL_NAME = QStringLiteral("dfu-util");
const QString BUNDLED_TOOL = QStringLiteral("/../Resources/dfu-util/dfu-util");
const QString TEMP_DIR_TEMPLATE = QStringLiteral("/talvixlink-XXXXXX");
const QString ERASE_FILE_TEMPLATE = QStringLiteral("talvixlink_erase_XXXXXX.bin");
const QString VERIFY_FILE_NAME = QStringLiteral("talvixlink_verify.bin");
const QString FLASH_FILE_TEMPLATE = QStringLiteral("talvixlink_flash_XXXXXX.dfu");
const QString SUFFIX_REMARK = QStringLiteral("Invalid DFU suffix signature");

const QString MESSAGE_BUSY = QStringLiteral("Another operation is already in progress");
const QString MESSAGE_NOT_FOUND = QStringLiteral("dfu-util not found at %1");
const QString MESSAGE_NO_REGIONS = QStringLiteral("No flash regions to write");
const QString MESSAGE_NO_FILE = QStringLiteral("Could not write the firmware file for dfu-util");
const QString MESSAGE_FAILED_TO_START = QStringLiteral("dfu-util failed to start");
const QString MESSAGE_EXIT_CODE = QStringLiteral("dfu-util exited with code %1");
const QString MESSAGE_EXIT_CODE_SAYING = QStringLiteral("dfu-util exited with code %1: %2");
const QString MESSAGE_ERROR_AFTER_TRANSFER
    = QStringLiteral("dfu-util reported an error after the transfer (exit code %1): %2");

const QString MESSAGE_ENDED_BY_SIGNAL = QStringLiteral("dfu-util ended unexpectedly (signal %1)");
const QString MESSAGE_NO_TRANSFER = QStringLiteral("dfu-util exited with code %1 but reported no transfer");
const QString MESSAGE_SHORT_TRANSFER
    = QStringLiteral("dfu-util exited with code %1 but reported the transfer of only %2 of %3 regions");
const QString MESSAGE_TIMED_OUT = QStringLiteral("dfu-util timed out (%1)");
const QString MESSAGE_HUNG_AFTER_WRITE = QStringLiteral(
    "The firmware was written, but dfu-util did not finish (%1); the unit may still be in DFU mode");
const QString REASON_SILENT = QStringLiteral("no output for %1 ms");
const QString REASON_RUN_LIMIT = QStringLiteral("still running after %1 s");

constexpr char ERASE_FILL = char(0xFF);
constexpr int ADDRESS_HEX_DIGITS = 8;
constexpr int HEX_BASE = 16;

const char* errorName(QProcess::ProcessError error)
{
    return QMetaEnum::fromType<QProcess::ProcessError>().valueToKey(error);
}

} // namespace

DfuUtilController::DfuUtilController(QObject* parent)
    : DfuUtilController(resolveDfuUtilPath(), QtProtocolTimeSource::shared(), parent)
{
}

// Both timeouts run on the given time source, so whoever creates the controller decides what clock
// they follow.
DfuUtilController::DfuUtilController(
    const QString& dfuUtilPath, std::shared_ptr<IProtocolTimeSource> timeSource, QObject* parent)
    : QObject(parent)
    , m_process(ChildProcess::create(this))
    , m_timeSource(std::move(timeSource))
    , m_tempDir(QDir::tempPath() + TEMP_DIR_TEMPLATE)
{
    // Registered so that signals carrying these types can also be delivered through queued
    // connections.
    qRegisterMetaType<DfuDeviceInfo>();
    qRegisterMetaType<QList<DfuDeviceInfo>>();
    qRegisterMetaType<UsbDeviceInfo>();

    // Progress bars and complaints come on different channels and go to different readers, so the
    // two must not be merged.
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    connect(m_process, &QProcess::readyReadStandardOutput, this,
        &DfuUtilController::onProcessReadyReadStandardOutput);
    connect(m_process, &QProcess::readyReadStandardError, this,
        &DfuUtilController::onProcessReadyReadStandardError);
    connect(m_process, &QProcess::finished, this, &DfuUtilController::onProcessFinished);
    connect(m_process, &QProcess::errorOccurred, this, &DfuUtilController::onProcessErrorOccurred);
    m_inactivityTimer = m_timeSource->createTimer(this, IProtocolTimeSource::TimerKind::SingleShot,
        IProtocolTimeSource::Precision::Coarse, [this] { onFlashInactivityTimeout(); });
    m_runLimitTimer = m_timeSource->createTimer(this, IProtocolTimeSource::TimerKind::SingleShot,
        IProtocolTimeSource::Precision::Coarse, [this] { onRunLimitReached(); });

    // The path is made absolute so that starting the tool does not depend on the working
    // directory. A missing tool is no error yet; canStartOperation turns operations down later.
    const QFileInfo tool(dfuUtilPath);
    m_dfuUtilPath = tool.absoluteFilePath();
    m_binaryAvailable = tool.isFile() && tool.isExecutable();
    if (m_binaryAvailable)
        qCInfo(lcDfu) << "dfu-util binary resolved at" << m_dfuUtilPath;
    else
        qCWarning(lcDfu) << "dfu-util binary not found or not executable at" << m_dfuUtilPath;
    if (!m_tempDir.isValid())
        qCWarning(lcDfu) << "Cannot create a temporary folder for dfu-util files:" << m_tempDir.errorString();
    qCDebug(lcDfu) << "DfuUtilController created";
}

// The handlers are disconnected first, because the wait below would otherwise call them on an
// object that is being destroyed. The wait is bounded, so a tool that will not die cannot block
// the shutdown for good.
DfuUtilController::~DfuUtilController()
{
    m_process->disconnect(this);
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(KILL_WAIT_MS);
    }
    qCDebug(lcDfu) << "DfuUtilController destroyed";
}

// The environment variable wins over the search path, and the bundled copy comes last. None of
// this checks that the chosen file can run, which the constructor does.
QString DfuUtilController::resolveDfuUtilPath()
{
    const QString fromEnvironment = qEnvironmentVariable(TOOL_PATH_VARIABLE);
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    const QString onPath = QStandardPaths::findExecutable(TOOL_NAME);
    if (!onPath.isEmpty())
        return onPath;
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + BUNDLED_TOOL);
}

// A value out of range is replaced by the default, not moved to the nearest bound, so 0 gives
// DEFAULT_RUN_LIMIT_SECONDS. A run in progress keeps the limit it started with, since
// launchProcess reads the value when it starts the timer.
void DfuUtilController::setRunLimitSeconds(int seconds)
{
    if (seconds < 1 || seconds > MAX_RUN_LIMIT_SECONDS) {
        qCWarning(lcDfu) << "dfu-util run limit of" << seconds << "s is out of range, using"
                         << DEFAULT_RUN_LIMIT_SECONDS << "s";
        seconds = DEFAULT_RUN_LIMIT_SECONDS;
    }
    m_runLimitSeconds = seconds;
}

bool DfuUtilController::canStartOperation(const QString& opName) const
{
    // Turned down without a log line here; the constructor has already warned about the missing
    // tool.
    if (!m_binaryAvailable)
        return false;
    // A killed dfu-util that would not end still holds the process.
    if (m_activeOp == OP_NONE && m_process->state() == QProcess::NotRunning)
        return true;
    qCWarning(lcDfu).noquote() << opName + QStringLiteral(": operation already in progress, rejecting");
    return false;
}

// The port path picks one physical port, which tells apart several units with the same USB ids.
// Alternate setting 0 is also the one DfuSeFile writes into the target prefix, and the two must
// agree.
QStringList DfuUtilController::deviceArguments(const DfuDeviceInfo& device)
{
    return { QStringLiteral("-p"), device.usb.portPath, QStringLiteral("-a"), QStringLiteral("0") };
}

// Returns the absolute path, or an empty string on any failure. The caller owns the file from then
// on and hands it to m_pendingTempFile, through which it is deleted when the operation ends.
QString DfuUtilController::writeTemporaryFile(const QString& nameTemplate, const QByteArray& bytes) const
{
    if (!m_tempDir.isValid())
        return {};
    QTemporaryFile file(m_tempDir.filePath(nameTemplate));
    // The file has to outlive this object, since dfu-util opens it only after this method has
    // returned.
    file.setAutoRemove(false);
    if (!file.open())
        return {};
    // Data may sit in a buffer after write, so the flush is what brings out a full disk.
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    // The error is read after close, because closing can fail as well.
    if (!written || file.error() != QFileDevice::NoError) {
        // dfu-util would only warn about a cut-off suffix, so a short file must never reach it.
        qCWarning(lcDfu) << "Cannot write" << file.fileName() << ":" << file.errorString();
        file.remove();
        return {};
    }
    return QFileInfo(file.fileName()).absoluteFilePath();
}

QString DfuUtilController::buildDfuSeFile(const FlashRegionList& regions) const
{
    if (regions.isEmpty())
        return {};
    const QString path = writeTemporaryFile(FLASH_FILE_TEMPLATE, DfuSeFile::build(regions));
    if (path.isEmpty())
        qCWarning(lcDfu) << "buildDfuSeFile: failed to create temp file";
    return path;
}

// A refusal is told through massEraseComplete too, and before this method returns, so the receiver
// must be connected before the call.
void DfuUtilController::startMassErase(const DfuDeviceInfo& device)
{
    if (!canStartOperation(QStringLiteral("startMassErase"))) {
        emit massEraseComplete(false);
        return;
    }
    // The flash is blanked by writing 0xFF over all of it rather than by a DFU erase command.
    const QString eraseFile
        = writeTemporaryFile(ERASE_FILE_TEMPLATE, QByteArray(KalderFlash::SIZE_BYTES, ERASE_FILL));
    if (eraseFile.isEmpty()) {
        qCWarning(lcDfu) << "startMassErase: failed to create temp file";
        emit massEraseComplete(false);
        return;
    }
    // The state is set before the launch, because the process handlers throw away everything that
    // arrives while m_activeOp is OP_NONE.
    m_pendingTempFile = eraseFile;
    m_activeOp = OP_MASS_ERASE;
    m_lastKnownPercent = 0;
    // The blank image is a single download, so one bar reaching 100 percent is expected.
    m_downloadsExpected = 1;
    qCInfo(lcDfu) << "startMassErase (homemade, 0xFF fill): " << device.getPersistentId()
                  << "port-path = " << device.usb.portPath;
    // The fill is a raw image without an address of its own, so -s has to name where it goes.
    launchProcess(QStringLiteral("erase"),
        deviceArguments(device) << QStringLiteral("-D") << eraseFile << QStringLiteral("-s")
                                << QStringLiteral("0x%1").arg(KalderFlash::BASE_ADDRESS, ADDRESS_HEX_DIGITS,
                                       HEX_BASE, QLatin1Char('0')));
}

// Has dfu-util read the region back into a file; onProcessFinished compares that file with the
// expected bytes. A refusal gives the same signal as a mismatch, verifyRegionComplete(false).
void DfuUtilController::startVerifyRegion(
    const DfuDeviceInfo& device, uint32_t address, const QByteArray& expected)
{
    if (!canStartOperation(QStringLiteral("startVerifyRegion"))) {
        emit verifyRegionComplete(false);
        return;
    }
    if (!m_tempDir.isValid()) {
        qCWarning(lcDfu) << "startVerifyRegion: no temporary folder for the upload";
        emit verifyRegionComplete(false);
        return;
    }
    // dfu-util will not upload over an existing file.
    m_pendingTempFile = m_tempDir.filePath(VERIFY_FILE_NAME);
    // A failed removal is not looked at, as there is normally no such file.
    QFile::remove(m_pendingTempFile);
    m_activeOp = OP_VERIFY_REGION;
    m_expectedVerifyData = expected;
    // Judged by the bytes it reads back, not by its bar.
    m_downloadsExpected = 0;
    qCInfo(lcDfu) << "startVerifyRegion:" << device.getPersistentId()
                  << qPrintable(QStringLiteral("address=0x%1").arg(address, 0, HEX_BASE))
                  << "size=" << expected.size();
    // The upload needs address and length: 256 bytes at 0x08004000 become "0x08004000:256", the
    // address padded to eight hex digits and the length in decimal.
    launchProcess(QStringLiteral("verify"),
        deviceArguments(device) << QStringLiteral("-U") << m_pendingTempFile << QStringLiteral("-s")
                                << QStringLiteral("0x%1:%2")
                                       .arg(address, ADDRESS_HEX_DIGITS, HEX_BASE, QLatin1Char('0'))
                                       .arg(expected.size()));
}

// Writes all regions in a single dfu-util run, packed into one DfuSe file. Failures before the
// launch are reported through flashComplete with their own message, before this method returns.
void DfuUtilController::startFlashSequence(const DfuDeviceInfo& device, const FlashRegionList& regions)
{
    if (!canStartOperation(QStringLiteral("startFlashSequence"))) {
        // canStartOperation refuses for two reasons, and m_binaryAvailable tells which of them it
        // was.
        emit flashComplete(false, m_binaryAvailable ? MESSAGE_BUSY : MESSAGE_NOT_FOUND.arg(m_dfuUtilPath));
        return;
    }
    if (regions.isEmpty()) {
        qCWarning(lcDfu) << "startFlashSequence: no regions to flash";
        emit flashComplete(false, MESSAGE_NO_REGIONS);
        return;
    }
    const QString dfuFile = buildDfuSeFile(regions);
    if (dfuFile.isEmpty()) {
        qCWarning(lcDfu) << "startFlashSequence: failed to build .dfu file";
        emit flashComplete(false, MESSAGE_NO_FILE);
        return;
    }
    m_pendingTempFile = dfuFile;
    m_activeOp = OP_FLASH;
    m_lastKnownPercent = 0;
    // Each region is an element of the file and draws a download bar of its own, so a run that
    // stops after 2 of 3 regions can be told from a full one.
    m_downloadsExpected = int(regions.size());
    qCInfo(lcDfu) << "startFlashSequence:" << device.getPersistentId() << "regions=" << regions.size();
    m_singleRegionFlash = regions.size() == 1;
    m_firstElementDone = false;
    // The file carries the addresses, so -s holds no address, only the request to leave DFU mode
    // after the download.
    launchProcess(QStringLiteral("flash"),
        deviceArguments(device) << QStringLiteral("-D") << dfuFile << QStringLiteral("-s")
                                << QStringLiteral(":leave"));
}

// Emits no completion signal, so a caller that cancels must not wait for one. The process is ended
// before clearOperation deletes the temporary file it may be reading.
void DfuUtilController::cancelOperation()
{
    if (m_activeOp == OP_NONE)
        return;
    qCWarning(lcDfu) << "Cancelling dfu-util run, activeOp was" << int(m_activeOp);
    if (m_process->state() != QProcess::NotRunning)
        killAndReap();
    m_inactivityTimer->stop();
    m_runLimitTimer->stop();
    clearOperation();
}

void DfuUtilController::launchProcess(const QString& opName, const QStringList& args)
{
    emit operationStarted(opName);
    // Nothing of the previous run may count for this one: an old completed download or leave
    // remark could make a failed flash look good, and an old error could spoil a good one.
    m_outputReader.clear();
    m_crashed = false;
    m_downloadsCompleted = 0;
    m_downloadAtEnd = false;
    m_errorReader.clear();
    m_standardErrorLog.reset();
    // Both timers start before the process does, so a start that hangs is covered as well.
    m_inactivityTimer->start(INACTIVITY_TIMEOUT_MS);
    // Output restarts the silence timer only: a tool that repeats itself still ends.
    m_runLimitTimer->start(m_runLimitSeconds * 1000);
    // The program and its arguments go to exec as they are, never through a shell.
    m_process->start(m_dfuUtilPath, args, QIODevice::ReadOnly);
}

void DfuUtilController::onProcessReadyReadStandardOutput()
{
    // Output of a run that is being killed or has been cancelled is read and thrown away, so it
    // cannot be taken for output of the next run.
    if (m_reaping || m_activeOp == OP_NONE) {
        m_process->readAllStandardOutput();
        return;
    }
    // Output on either channel counts as a sign of life.
    m_inactivityTimer->start(INACTIVITY_TIMEOUT_MS);
    readStandardOutput();
}

// Kept apart from the signal handler so that onProcessFinished can drain the channel without
// starting the silence timer again.
void DfuUtilController::readStandardOutput()
{
    const QList<DfuProgressLine> lines = m_outputReader.feed(m_process->readAllStandardOutput());
    for (const DfuProgressLine& line : lines)
        handleProgressLine(line.phase, line.percent);
}

void DfuUtilController::onProcessReadyReadStandardError()
{
    if (m_reaping || m_activeOp == OP_NONE) {
        m_process->readAllStandardError();
        return;
    }
    m_inactivityTimer->start(INACTIVITY_TIMEOUT_MS);
    readStandardError();
}

void DfuUtilController::readStandardError()
{
    const QByteArray bytes = m_process->readAllStandardError();
    // The error reader gets the raw bytes before the log decides what to admit, so an error counts
    // even if it is not logged.
    m_errorReader.feed(bytes);
    const QString text = m_standardErrorLog.admit(QString::fromUtf8(bytes).trimmed());
    if (text.isEmpty())
        return;
    // Expected for the raw erase image, which has no suffix, hence not logged as a warning.
    if (text.contains(SUFFIX_REMARK))
        qCInfo(lcDfu) << "dfu-util stderr:" << text;
    else
        qCWarning(lcDfu) << "dfu-util stderr:" << text;
}

void DfuUtilController::handleProgressLine(const QString& phase, int percent)
{
    if (phase == DfuOutputReader::PHASE_DOWNLOAD) {
        const bool atEnd = percent >= FULL_PERCENT;
        // A bar can be redrawn at 100 percent, so only the step up to it counts: 99, 100, 100, 5,
        // 100 makes two downloads.
        if (atEnd && !m_downloadAtEnd)
            ++m_downloadsCompleted;
        m_downloadAtEnd = atEnd;
    } else {
        // A bar of the other phase also means that the next download at 100 percent is a new one.
        m_downloadAtEnd = false;
    }
    if (m_activeOp == OP_FLASH) {
        // Several elements: the bar restarts for each one; only the last is reported.
        if (!m_singleRegionFlash && !m_firstElementDone) {
            // The line that reaches 100 percent is still held back; reporting starts with the line
            // after it.
            if (phase == DfuOutputReader::PHASE_DOWNLOAD && percent >= FULL_PERCENT)
                m_firstElementDone = true;
            return;
        }
        const int overall = DfuOutputReader::calculateOverallProgress(phase, percent);
        if (overall >= 0) {
            m_lastKnownPercent = overall;
            emit flashProgress(overall);
        }
    } else if (m_activeOp == OP_MASS_ERASE) {
        const int overall = DfuOutputReader::calculateOverallProgress(phase, percent);
        if (overall >= 0) {
            m_lastKnownPercent = overall;
            emit eraseProgress(overall);
        }
    }
}

// Judges the run by exit code, completed downloads and reported errors together, since dfu-util
// can exit with 0 after a failure and with another code after a good write. The order matters:
// stop the timers, drain both channels, then judge, and only then complete the operation, which
// clears what the judgement needs.
void DfuUtilController::onProcessFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    // killAndReap waits inside its own call and gets this signal there; its caller ends the
    // operation itself.
    if (m_reaping)
        return;
    m_inactivityTimer->stop();
    m_runLimitTimer->stop();
    // The flag is taken and reset in one step, so a crash is not carried over into a later run.
    const bool crashed = std::exchange(m_crashed, false) || exitStatus != QProcess::NormalExit;
    if (m_activeOp != OP_NONE) {
        // What the tool wrote last may not have been read yet; an unended last
        // line counts too.
        readStandardOutput();
        readStandardError();
        // Must come after the last read, since it closes the line that is still open.
        m_errorReader.finish();
        for (const DfuProgressLine& line : m_outputReader.finish())
            handleProgressLine(line.phase, line.percent);
    }
    if (const QString unlogged = m_standardErrorLog.closingNote(); !unlogged.isEmpty())
        qCInfo(lcDfu).noquote() << "dfu-util stderr:" << unlogged;
    const bool exited = !crashed;
    // Asked only after the drain, because the bar that reaches 100 percent may be in the last
    // bytes. For a flash with all bars complete, exit code 74 with just the get_status error
    // counts as success; any other error line still makes it fail.
    const bool transferred = transferComplete();
    // After a complete download, dfu-util's complaint about the leave request
    // only says that the unit restarted into its firmware.
    const bool leftWhileAsked = m_activeOp == OP_FLASH && exited && exitCode != 0 && transferred
        && !m_errorReader.leaveRemark().isEmpty();
    if (leftWhileAsked)
        qCInfo(lcDfu) << "dfu-util exited with code" << exitCode
                      << "after the leave request; the download had completed";
    // Only a flash asks the unit to leave; elsewhere that status error is an error like any other.
    const QString errorTold = !m_errorReader.lastError().isEmpty() || m_activeOp == OP_FLASH
        ? m_errorReader.lastError()
        : m_errorReader.leaveRemark();
    // An error told after a complete transfer is a failed write all the same, whatever the exit code.
    const bool success = exited && (exitCode == 0 || leftWhileAsked) && transferred && errorTold.isEmpty();
    // The expected bytes, the file path and the counters are used before completeOperation is
    // called, as it clears the operation's data and deletes the file.
    switch (m_activeOp) {
    case OP_NONE:
        qCWarning(lcDfu) << "onProcessFinished: no active operation (unexpected)";
        return;
    case OP_MASS_ERASE:
        qCInfo(lcDfu) << "Mass erase finished, success = " << success << "exitCode=" << exitCode;
        // The signal carries no text, so a clean exit without a transfer is explained in the log
        // alone.
        if (exited && exitCode == 0 && !transferred)
            qCWarning(lcDfu).noquote() << "Mass erase:" << MESSAGE_NO_TRANSFER.arg(exitCode);
        completeOperation(OP_MASS_ERASE, success, {});
        return;
    case OP_FLASH: {
        qCInfo(lcDfu) << "Flash sequence finished, success = " << success << "exitCode=" << exitCode;
        // The first cause that fits gives the message. A clean exit after 2 of 3 regions, for
        // example, says that code 0 came with the transfer of only 2 of 3. The tool's own words
        // are filled in last, so a percent sign in them is not taken for a placeholder.
        QString message;
        // It ran, so it did start: a crash exit carries the signal that ended it.
        if (crashed)
            message = MESSAGE_ENDED_BY_SIGNAL.arg(exitCode);
        else if (exitCode != 0 && !leftWhileAsked)
            message = m_errorReader.lastComplaint().isEmpty()
                ? MESSAGE_EXIT_CODE.arg(exitCode)
                : MESSAGE_EXIT_CODE_SAYING.arg(exitCode).arg(m_errorReader.lastComplaint());
        else if (transferred && !errorTold.isEmpty())
            message = MESSAGE_ERROR_AFTER_TRANSFER.arg(exitCode).arg(errorTold);
        else if (m_downloadsCompleted == 0)
            message = MESSAGE_NO_TRANSFER.arg(exitCode);
        else if (!transferred)
            message = MESSAGE_SHORT_TRANSFER.arg(exitCode).arg(m_downloadsCompleted).arg(m_downloadsExpected);
        if (!success)
            qCWarning(lcDfu).noquote() << "Flash failed:" << message;
        completeOperation(OP_FLASH, success, message);
        return;
    }
    case OP_VERIFY_REGION: {
        // Stays false unless the run itself succeeded, so a leftover or partial upload is not
        // compared.
        bool matches = false;
        if (success) {
            // One byte past the region tells a longer upload without reading all of it.
            QFile uploaded(m_pendingTempFile);
            // With 256 bytes expected, at most 257 are read: a longer upload gives 257 and a
            // shorter one fewer than 256, and neither equals the expected data.
            matches = uploaded.open(QIODevice::ReadOnly)
                && BoundedRead::read(uploaded, m_expectedVerifyData.size() + 1) == m_expectedVerifyData;
        }
        qCInfo(lcDfu) << "Verify region finished, matches = " << matches;
        completeOperation(OP_VERIFY_REGION, matches, {});
        return;
    }
    }
}

// A process that fails to start emits no finished signal, so the operation has to be ended here. A
// crash is the exception and is left to onProcessFinished.
void DfuUtilController::onProcessErrorOccurred(QProcess::ProcessError error)
{
    // Killing the process raises a crash error during the wait in killAndReap; it is not a crash
    // of the tool's own.
    if (m_reaping)
        return;
    m_inactivityTimer->stop();
    m_runLimitTimer->stop();
    qCWarning(lcDfu) << "dfu-util process error:" << errorName(error);
    if (m_activeOp == OP_NONE)
        return;
    if (error == QProcess::Crashed) {
        // The finish comes right after; ending the operation there keeps it from
        // landing on an operation started from this one's completion signal.
        m_crashed = true;
        return;
    }
    // Other errors can come while the process is still alive, and it must be gone before the
    // operation is reported as ended.
    if (m_process->state() != QProcess::NotRunning)
        killAndReap();
    completeOperation(m_activeOp, false, MESSAGE_FAILED_TO_START);
}

void DfuUtilController::onFlashInactivityTimeout()
{
    // Nothing to end if the operation was over before the timer's call came through.
    if (m_activeOp == OP_NONE)
        return;
    endStuckRun(REASON_SILENT.arg(INACTIVITY_TIMEOUT_MS));
}

void DfuUtilController::onRunLimitReached()
{
    if (m_activeOp == OP_NONE)
        return;
    endStuckRun(REASON_RUN_LIMIT.arg(m_runLimitSeconds));
}

// Both timeouts end here. The result is a failure in either case; whether the transfer had
// completed only changes the message and the log, so the user learns that the firmware is probably
// in place.
void DfuUtilController::endStuckRun(const QString& reason)
{
    const Operation op = m_activeOp;
    // A verify writes nothing and expects no downloads, so it is kept out of the test.
    const bool written = op != OP_VERIFY_REGION && transferComplete();
    if (written) {
        qCWarning(lcDfu).noquote() << QStringLiteral(
            "Killing dfu-util (%1) after reaching 100% — likely stuck in "
            "post-flash cleanup, activeOp was")
                                          .arg(reason)
                                   << int(op);
    } else {
        qCWarning(lcDfu).noquote() << QStringLiteral("Killing hung dfu-util (%1), activeOp was").arg(reason)
                                   << int(op) << "lastKnownPercent =" << m_lastKnownPercent;
    }
    // Killed before the result goes out, so that a slot can start the next operation from the
    // completion signal.
    killAndReap();
    // Even after 100 % the run did not end: the unit may not have left DFU mode.
    completeOperation(op, false, (written ? MESSAGE_HUNG_AFTER_WRITE : MESSAGE_TIMED_OUT).arg(reason));
}

// Ends the process within this call. The wait delivers the process signals on the spot, and
// m_reaping makes the handlers ignore them, so the operation is not completed twice. If the
// process outlives the wait, canStartOperation keeps refusing until it has ended.
void DfuUtilController::killAndReap()
{
    m_reaping = true;
    m_process->kill();
    if (!m_process->waitForFinished(KILL_WAIT_MS))
        qCWarning(lcDfu) << "dfu-util did not end within" << KILL_WAIT_MS << "ms of being killed";
    m_reaping = false;
    // The kill must not leave a crash mark for the next run to find.
    m_crashed = false;
    m_inactivityTimer->stop();
    m_runLimitTimer->stop();
    m_outputReader.clear();
}

// Leaves the process and the timers alone, so callers must have dealt with both before.
void DfuUtilController::clearOperation()
{
    m_activeOp = OP_NONE;
    m_lastKnownPercent = 0;
    m_expectedVerifyData.clear();
    removePendingTempFile();
}

// The state is cleared before the signal, so a slot may start the next operation at once: it finds
// OP_NONE, and its new temporary file is not the one deleted here. op is passed by value because
// clearOperation resets m_activeOp.
void DfuUtilController::completeOperation(Operation op, bool success, const QString& errorMessage)
{
    clearOperation();
    switch (op) {
    case OP_MASS_ERASE:
        emit massEraseComplete(success);
        break;
    case OP_FLASH:
        emit flashComplete(success, errorMessage);
        break;
    case OP_VERIFY_REGION:
        emit verifyRegionComplete(success);
        break;
    case OP_NONE:
        break;
    }
}

void DfuUtilController::removePendingTempFile()
{
    if (m_pendingTempFile.isEmpty())
        return;
    QFile::remove(m_pendingTempFile);
    // Forgetting the path keeps a later call from deleting a file that has since been given the
    // same name.
    m_pendingTempFile.clear();
}

// Takes in only devices with the boot loader's ids, the same test that DfuDeviceListModel applies
// to its rows.
void DfuUtilController::handleUsbDeviceArrived(const UsbDeviceInfo& usbInfo)
{
    if (usbInfo.vendorId != DfuSeFile::BOOTLOADER_VENDOR_ID
        || usbInfo.productId != DfuSeFile::BOOTLOADER_PRODUCT_ID) {
        qCDebug(lcDfu) << "Ignoring non-Talvix DFU device:" << usbInfo.getDisplayName()
                       << "VID:" << qPrintable(QString::number(usbInfo.vendorId, HEX_BASE))
                       << "PID:" << qPrintable(QString::number(usbInfo.productId, HEX_BASE));
        return;
    }
    const DfuDeviceInfo record { usbInfo, DfuDeviceInfo::DEFAULT_DISPLAY_NAME };
    m_devices.append(record);
    qCInfo(lcDfu) << "DFU device arrived:" << record.getPersistentId();
    // The list is updated before either signal, so slots for the single device and for the whole
    // list see the same state.
    emit deviceAdded(record);
    emit devicesChanged(m_devices);
}

// The id given is that of the USB record, while deviceRemoved carries the id of the DFU record, so
// the match is made on one and the signal sent with the other. An id that is not in the list is
// ignored without a signal.
void DfuUtilController::handleUsbDeviceLeft(const QString& usbPersistentId)
{
    for (qsizetype i = 0; i < m_devices.size(); ++i) {
        if (m_devices.at(i).usb.getPersistentId() != usbPersistentId)
            continue;
        // The id is taken from the removed entry, which is gone from the list by the time the
        // signals go out.
        const QString dfuId = m_devices.takeAt(i).getPersistentId();
        qCInfo(lcDfu) << "DFU device left:" << dfuId;
        emit deviceRemoved(dfuId);
        emit devicesChanged(m_devices);
        // Only the first match is removed, and the loop must stop here since the later entries
        // have moved up by one.
        return;
    }
}
