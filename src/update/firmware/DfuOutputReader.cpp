#include "update/firmware/DfuOutputReader.h"

#include <QRegularExpression>

#include <utility>

namespace {
constexpr int PHASE_SHARE_PERCENT = 50;
constexpr int PHASE_DIVISOR = 2;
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
