#include "update/firmware/DfuOutputReader.h"

#include <QRegularExpression>

namespace {
constexpr int PHASE_SHARE_PERCENT = 50;
constexpr int PHASE_DIVISOR = 2;
} // namespace

QList<DfuProgressLine> DfuOutputReader::feed(const QByteArray& chunk)
{
    m_buffer.append(chunk);
    m_buffer.replace('\r', '\n');
    QList<DfuProgressLine> lines;
    qsizetype start = 0;
    for (qsizetype end = m_buffer.indexOf('\n'); end >= 0; end = m_buffer.indexOf('\n', start)) {
        const QString line = QString::fromUtf8(m_buffer.constData() + start, end - start).trimmed();
        start = end + 1;
        DfuProgressLine progress;
        if (parseProgressLine(line, progress.percent, progress.phase))
            lines.append(progress);
    }
    m_buffer.remove(0, start);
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
