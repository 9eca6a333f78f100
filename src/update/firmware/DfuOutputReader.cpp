/*
 * Turns the raw output of dfu-util, which arrives in chunks cut at any point, into progress
 * readings and error texts. One reader joins standard output into lines, matches them against the
 * progress bar and maps both phases onto one scale. The other joins standard error into lines,
 * sorts out the complaints and errors among them and keeps the last of each kind. Both hold an
 * unfinished line between calls, so chunks must come in order, finish must follow the last one,
 * and clear belongs before a new run.
 */
#include "update/firmware/DfuOutputReader.h"

#include <QRegularExpression>

#include <algorithm>
#include <iterator>
#include <utility>

namespace {
constexpr int PHASE_SHARE_PERCENT = 50;
constexpr int PHASE_DIVISOR = 2;

const QString TOOL_PREFIX = QStringLiteral("dfu-util:");
// The boot loader restarts on the leave request before it answers the status
// request that follows; dfu-util then says this and exits 74.
const QByteArray LEAVE_STATUS_REMARK = QByteArrayLiteral("Error during download get_status");
// dfu-util goes on after this one, with the DFU defaults it then names.
const QString DESCRIPTOR_REMARK = QStringLiteral("Error obtaining DFU functional descriptor");

// What dfu-util 0.11 says when a run went wrong, as its own words begin (after
// "dfu-util:"), wherever it says it: many of them come as warnings, after which it
// may still exit 0. Its DFU status names come inside "DFU Status: '...'" and
// "status(...) = ..." lines.
const QLatin1String FAILURE_TEXTS[] = {
    // finding and opening the device
    QLatin1String("No DFU capable USB device available"),
    QLatin1String("More than one DFU capable USB device found"),
    QLatin1String("Cannot open DFU device"),
    QLatin1String("Cannot open device"),
    QLatin1String("Cannot claim interface"),
    QLatin1String("Cannot set alternate interface"),
    QLatin1String("Lost device after RESET?"),
    QLatin1String("Device still in Run-Time Mode"),
    QLatin1String("unable to initialize libusb"),
    QLatin1String("USB communication error"),
    QLatin1String("Status is not OK"),
    QLatin1String("Unsupported mode"),
    QLatin1String("can't detach"),
    QLatin1String("can't send DFU_ABORT"),
    QLatin1String("Failed to enter idle state on abort"),
    // the transfer
    QLatin1String("Unexpected number of bytes uploaded from device"),
    QLatin1String("unable to read DFU status after completion"),
    QLatin1String("not correctly executed"),
    QLatin1String("Wrong state after command"),
    QLatin1String("Device stuck after special command request"),
    QLatin1String("can not be erased"),
    QLatin1String("is not writeable"),
    QLatin1String("is not readable"),
    QLatin1String("Failed to write whole chunk"),
    QLatin1String("dfuse_download: libusb_control_transfer returned"),
    QLatin1String("dfuse_upload: libusb_control_transfer returned"),
    QLatin1String("Unbound upload not supported on DfuSe devices"),
    QLatin1String("Failed to parse memory layout"),
    QLatin1String("Transfer size must be specified"),
    // the file
    QLatin1String("No valid DfuSe signature"),
    QLatin1String("No valid target signature"),
    QLatin1String("File too small for"),
    QLatin1String("Corrupt DfuSe file"),
    QLatin1String("DFU format revision"),
    QLatin1String("Only DfuSe file version 1.1a is supported"),
    QLatin1String("This is a DfuSe file, not meant for raw download"),
    QLatin1String("Multiple alternate interfaces for DfuSe file"),
    QLatin1String("does not match device"),
    QLatin1String("Invalid dfuse address"),
    QLatin1String("Invalid dfuse modifier"),
    QLatin1String("Cannot open file"),
    QLatin1String("Could not open file"),
    QLatin1String("Could only read"),
    QLatin1String("Could not write"),
    QLatin1String("Could not seek to beginning"),
    QLatin1String("File size is too big"),
    QLatin1String("Valid DFU suffix needed"),
    QLatin1String("Valid DFU prefix needed"),
    QLatin1String("Cannot allocate memory"),
    QLatin1String("Could not allocate firmware buffer"),
    QLatin1String("Out of memory"),
    QLatin1String("Please report this as a bug"),
    QLatin1String("You need to specify one of -D or -U"),
    QLatin1String("Unexpected argument"),
    // the unit's DFU status
    QLatin1String("File is not targeted for use by this device"),
    QLatin1String("fails some vendor-specific test"),
    QLatin1String("Device is unable to write memory"),
    QLatin1String("Memory erase function failed"),
    QLatin1String("Memory erase check failed"),
    QLatin1String("Program memory function failed"),
    QLatin1String("Programmed memory failed verification"),
    QLatin1String("Cannot program memory due to received address that is out of range"),
    QLatin1String("but device does not think that it has all data yet"),
    QLatin1String("Device's firmware is corrupt"),
    QLatin1String("iString indicates a vendor specific error"),
    QLatin1String("Device detected unexpected USB reset signalling"),
    QLatin1String("Device detected unexpected power on reset"),
    QLatin1String("Something went wrong, but the device does not know what it was"),
    QLatin1String("Device stalled an unexpected request"),
};

// The text may stand anywhere in the line, but its case must match.
bool isFailureText(QStringView line)
{
    return std::any_of(std::begin(FAILURE_TEXTS), std::end(FAILURE_TEXTS),
        [line](QLatin1String text) { return line.contains(text); });
}

// The descriptor remark itself begins with "Error", so it has to be let off before the prefix test
// would count it as one.
bool isError(const QString& complaint)
{
    if (complaint.startsWith(DESCRIPTOR_REMARK))
        return false;
    return complaint.startsWith(QLatin1String("error"), Qt::CaseInsensitive)
        || complaint.startsWith(QLatin1String("dfuERROR")) || isFailureText(complaint);
}
} // namespace

QList<DfuProgressLine> DfuOutputReader::feed(const QByteArray& chunk)
{
    QByteArray text = chunk;
    // A "\r\n" pair becomes two line ends; the empty line between them matches no bar and does no
    // harm.
    text.replace('\r', '\n');
    QList<DfuProgressLine> lines;
    qsizetype start = 0;
    // Still inside an overlong line: without a line end in this chunk all of it belongs to that
    // line and is dropped.
    if (m_skippingLine) {
        const qsizetype end = text.indexOf('\n');
        if (end < 0)
            return lines;
        m_skippingLine = false;
        start = end + 1;
    }
    for (qsizetype end = text.indexOf('\n', start); end >= 0; end = text.indexOf('\n', start)) {
        // Only the first line of a chunk gets the held start, as the exchange empties the buffer.
        // With "Erase [==  ] 4" held, a chunk "0%\r" completes the line to "Erase [==  ] 40%".
        // Decoding waits until the bytes are joined, so a UTF-8 character cut by a chunk border
        // comes out whole.
        QByteArray bytes = std::exchange(m_buffer, {});
        bytes.append(QByteArrayView(text).sliced(start, end - start));
        start = end + 1;
        DfuProgressLine progress;
        if (parseProgressLine(QString::fromUtf8(bytes).trimmed(), progress.percent, progress.phase))
            lines.append(progress);
    }
    m_buffer.append(QByteArrayView(text).sliced(start));
    // The limit is for the unfinished rest alone, so the buffer cannot grow without bound on
    // output that has no line ends.
    if (m_buffer.size() > kMaxLineBytes) {
        m_buffer.clear();
        m_skippingLine = true;
    }
    return lines;
}

// A line end of its own completes whatever is held; with nothing held it makes an empty line,
// which gives no progress.
QList<DfuProgressLine> DfuOutputReader::finish()
{
    const QList<DfuProgressLine> lines = feed("\n");
    clear();
    return lines;
}

// percent and phase are written only when the line matches. Text after the percent sign is
// ignored.
bool DfuOutputReader::parseProgressLine(const QString& line, int& percent, QString& phase)
{
    static const QRegularExpression progressBar(QStringLiteral("^(Erase|Download)\\s*\\[.*\\]\\s*(\\d+)%"));
    const QRegularExpressionMatch match = progressBar.match(line);
    if (!match.hasMatch())
        return false;
    phase = match.captured(1);
    percent = match.capturedView(2).toInt();
    return true;
}

// Each phase gets half the scale: erase at 80 gives 40, download at 80 gives 50 + 40 = 90. The
// division rounds down, so download at 99 gives 50 + 49 = 99 and the full 100 is not shown early.
int DfuOutputReader::calculateOverallProgress(const QString& phase, int percent)
{
    if (phase == PHASE_ERASE)
        return percent / PHASE_DIVISOR;
    if (phase == PHASE_DOWNLOAD)
        return PHASE_SHARE_PERCENT + percent / PHASE_DIVISOR;
    return -1;
}

// The failure texts are tested first because they outrank both exclusions: "Warning: Invalid DFU
// suffix signature" comes back empty, while a warning with "Valid DFU suffix needed" is kept. The
// tool's name goes before that, so the tests on a line's first word see the message itself.
QString DfuErrorReader::complaintOf(QByteArrayView raw)
{
    QString line = QString::fromUtf8(raw).trimmed();
    if (line.startsWith(TOOL_PREFIX))
        line = line.sliced(TOOL_PREFIX.size()).trimmed();
    // A warning that names a failure (a DFU status, a needed suffix) is one.
    if (line.isEmpty()
        || (!isFailureText(line)
            && (line.startsWith(QLatin1String("Warning"), Qt::CaseInsensitive)
                || line.contains(QLatin1String("DFU suffix")))))
        return {};
    for (QChar& ch : line) {
        if (!ch.isPrint())
            ch = u'?';
    }
    // The ellipsis takes the place of the last character, so the result is exactly
    // kMaxComplaintChars long.
    if (line.size() > kMaxComplaintChars)
        line = line.first(kMaxComplaintChars - 1) + QChar(0x2026);
    return line;
}

void DfuErrorReader::note(QByteArrayView line)
{
    const QString complaint = complaintOf(line);
    if (complaint.isEmpty())
        return;
    // Every complaint lands here, errors included, so this can be a milder remark that came after
    // the last error.
    m_lastComplaint = complaint;
    if (!isError(complaint))
        return;
    // The raw line is searched, since the complaint may have been cut short. Keeping this error
    // apart lets the caller decide whether it means a failure.
    if (line.contains(LEAVE_STATUS_REMARK))
        m_leaveRemark = complaint;
    else
        m_lastError = complaint;
}

void DfuErrorReader::feed(QByteArrayView chunk)
{
    m_line.append(chunk);
    qsizetype start = 0;
    for (qsizetype i = 0; i < m_line.size(); ++i) {
        // Either character ends a line; the empty line inside "\r\n" is no complaint and changes
        // nothing.
        if (m_line[i] == '\n' || m_line[i] == '\r') {
            note(QByteArrayView(m_line).sliced(start, i - start));
            start = i + 1;
        }
    }
    // Finished lines leave the buffer in one step; the rest waits for the next chunk.
    m_line.remove(0, start);
    // A line without end is judged by its start.
    if (m_line.size() > DfuOutputReader::kMaxLineBytes) {
        note(QByteArrayView(m_line).first(DfuOutputReader::kMaxLineBytes));
        m_line.clear();
    }
}

void DfuErrorReader::finish()
{
    // With nothing held the line is empty, and note ignores it.
    note(m_line);
    m_line.clear();
}
