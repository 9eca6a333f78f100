#include "update/firmware/DfuOutputReader.h"

#include <QRegularExpression>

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

bool isError(const QString& complaint)
{
    if (complaint.startsWith(DESCRIPTOR_REMARK))
        return false;
    return complaint.startsWith(QLatin1String("error"), Qt::CaseInsensitive)
        || complaint.startsWith(QLatin1String("dfuERROR"));
}
} // namespace

QList<DfuProgressLine> DfuOutputReader::feed(const QByteArray& chunk)
{
    QByteArray text = chunk;
    text.replace('\r', '\n');
    QList<DfuProgressLine> lines;
    qsizetype start = 0;
    if (m_skippingLine) {
        const qsizetype end = text.indexOf('\n');
        if (end < 0)
            return lines;
        m_skippingLine = false;
        start = end + 1;
    }
    for (qsizetype end = text.indexOf('\n', start); end >= 0; end = text.indexOf('\n', start)) {
        QByteArray bytes = std::exchange(m_buffer, {});
        bytes.append(QByteArrayView(text).sliced(start, end - start));
        start = end + 1;
        DfuProgressLine progress;
        if (parseProgressLine(QString::fromUtf8(bytes).trimmed(), progress.percent, progress.phase))
            lines.append(progress);
    }
    m_buffer.append(QByteArrayView(text).sliced(start));
    if (m_buffer.size() > kMaxLineBytes) {
        m_buffer.clear();
        m_skippingLine = true;
    }
    return lines;
}

QList<DfuProgressLine> DfuOutputReader::finish()
{
    const QList<DfuProgressLine> lines = feed("\n");
    clear();
    return lines;
}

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

int DfuOutputReader::calculateOverallProgress(const QString& phase, int percent)
{
    if (phase == PHASE_ERASE)
        return percent / PHASE_DIVISOR;
    if (phase == PHASE_DOWNLOAD)
        return PHASE_SHARE_PERCENT + percent / PHASE_DIVISOR;
    return -1;
}

QString DfuErrorReader::complaintOf(QByteArrayView raw)
{
    QString line = QString::fromUtf8(raw).trimmed();
    if (line.startsWith(TOOL_PREFIX))
        line = line.sliced(TOOL_PREFIX.size()).trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1String("Warning"), Qt::CaseInsensitive)
        || line.contains(QLatin1String("DFU suffix")))
        return {};
    for (QChar& ch : line) {
        if (!ch.isPrint())
            ch = u'?';
    }
    if (line.size() > kMaxComplaintChars)
        line = line.first(kMaxComplaintChars - 1) + QChar(0x2026);
    return line;
}

void DfuErrorReader::note(QByteArrayView line)
{
    const QString complaint = complaintOf(line);
    if (complaint.isEmpty())
        return;
    m_lastComplaint = complaint;
    if (!isError(complaint))
        return;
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
        if (m_line[i] == '\n' || m_line[i] == '\r') {
            note(QByteArrayView(m_line).sliced(start, i - start));
            start = i + 1;
        }
    }
    m_line.remove(0, start);
    // A line without end is judged by its start.
    if (m_line.size() > DfuOutputReader::kMaxLineBytes) {
        note(QByteArrayView(m_line).first(DfuOutputReader::kMaxLineBytes));
        m_line.clear();
    }
}

void DfuErrorReader::finish()
{
    note(m_line);
    m_line.clear();
}
