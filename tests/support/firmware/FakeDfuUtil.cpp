#include "support/firmware/FakeDfuUtil.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace {
constexpr char PLAN_VARIABLE[] = "FAKE_DFU_UTIL_PLAN";
constexpr int BAR_WIDTH = 25;
constexpr int FULL = 100;
} // namespace

FakeDfuUtil::FakeDfuUtil()
{
    // The environment belongs to the whole process and is inherited by children started later.
    // With two of these objects alive, the later one's plan would win, and destroying either would
    // unset the variable.
    qputenv(PLAN_VARIABLE, m_dir.filePath(QStringLiteral("plan.json")).toLocal8Bit());
    reset();
}

FakeDfuUtil::~FakeDfuUtil()
{
    qunsetenv(PLAN_VARIABLE);
}

QString FakeDfuUtil::path()
{
    return QStringLiteral(FAKE_DFU_UTIL_SCRIPT);
}

QByteArray FakeDfuUtil::progressLine(const QString& phase, int percent, int bytes)
{
    // Integer division rounds the bar down: 50 percent gives 12 of 25 marks, 99 gives 24, and only
    // 100 fills it. The bound protects the bar's length; the percentage is printed as given.
    const int filled = qBound(0, percent, FULL) * BAR_WIDTH / FULL;
    const QByteArray bar = QByteArray(filled, '=') + QByteArray(BAR_WIDTH - filled, ' ');
    return QStringLiteral("\r%1\t[%2] %3% %4 bytes")
        .arg(phase, QString::fromLatin1(bar))
        .arg(percent, 3)
        .arg(bytes, 12)
        .toLatin1();
}

// Only the plan starts afresh. Runs already recorded and a file already kept stay on disk, so
// runs() still lists them.
FakeDfuUtil& FakeDfuUtil::reset()
{
    m_plan = QJsonObject { { "record", m_dir.filePath(QStringLiteral("runs.jsonl")) },
        { "keep", m_dir.filePath(QStringLiteral("kept.bin")) } };
    save();
    return *this;
}

FakeDfuUtil& FakeDfuUtil::output(const QList<QByteArray>& chunks)
{
    QJsonArray array;
    // Latin-1 maps each byte to one character, so any byte value survives the trip through JSON
    // text.
    for (const QByteArray& chunk : chunks)
        array.append(QString::fromLatin1(chunk));
    m_plan.insert("output", array);
    save();
    return *this;
}

FakeDfuUtil& FakeDfuUtil::standardError(const QString& text)
{
    m_plan.insert("stderr", text);
    save();
    return *this;
}

FakeDfuUtil& FakeDfuUtil::exitWith(int code)
{
    // "finally" holds a single ending, so the last call among exitWith(), hang(), repeatLast() and
    // dieBySignal() decides.
    m_plan.insert("finally", "exit");
    m_plan.insert("exitCode", code);
    save();
    return *this;
}

FakeDfuUtil& FakeDfuUtil::exitRunWith(int index, int code)
{
    QJsonArray runs = m_plan.value("perRun").toArray();
    // Earlier runs without an entry get an empty object: on a fresh plan, index 2 yields two empty
    // ones and then this one. An existing entry is kept and changed.
    while (runs.size() <= index)
        runs.append(QJsonObject());
    QJsonObject run = runs.at(index).toObject();
    run.insert("finally", "exit");
    run.insert("exitCode", code);
    runs.replace(index, run);
    m_plan.insert("perRun", runs);
    save();
    return *this;
}

FakeDfuUtil& FakeDfuUtil::hang()
{
    m_plan.insert("finally", "hang");
    save();
    return *this;
}

FakeDfuUtil& FakeDfuUtil::repeatLast(int pauseMs)
{
    m_plan.insert("finally", "repeat");
    m_plan.insert("pauseMs", pauseMs);
    save();
    return *this;
}

FakeDfuUtil& FakeDfuUtil::dieBySignal(int signalNumber)
{
    m_plan.insert("finally", "signal");
    m_plan.insert("signal", signalNumber);
    save();
    return *this;
}

FakeDfuUtil& FakeDfuUtil::upload(const QByteArray& bytes)
{
    const QString source = m_dir.filePath(QStringLiteral("upload.bin"));
    QFile file(source);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    m_plan.insert("upload", source);
    save();
    return *this;
}

void FakeDfuUtil::save()
{
    QFile file(m_dir.filePath(QStringLiteral("plan.json")));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QJsonDocument(m_plan).toJson());
}

QList<QStringList> FakeDfuUtil::runs() const
{
    QList<QStringList> result;
    QFile file(m_dir.filePath(QStringLiteral("runs.jsonl")));
    if (!file.open(QIODevice::ReadOnly))
        return result;
    // One JSON object per line; the newline after the last one leaves an empty piece, which is
    // skipped.
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        QStringList args;
        for (const QJsonValue& arg : QJsonDocument::fromJson(line).object().value("args").toArray())
            args << arg.toString();
        result << args;
    }
    return result;
}

QStringList FakeDfuUtil::lastArguments() const
{
    // An empty list can mean no run yet or a run without arguments; runs() tells them apart.
    const QList<QStringList> all = runs();
    return all.isEmpty() ? QStringList() : all.last();
}

QByteArray FakeDfuUtil::keptFile() const
{
    QFile file(m_dir.filePath(QStringLiteral("kept.bin")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
