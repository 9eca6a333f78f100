/*
 * Turns a list of specs into KFW files by handing them to an external python3 script. Payloads go
 * to scratch files and a JSON list names them, so a single process serves the whole batch.
 */
#include "support/firmware/KfwFixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

namespace {
constexpr int PATTERN_MODULUS = 251;
constexpr int WRITER_TIMEOUT_MS = 60000;

bool writeFile(const QString& path, const QByteArray& bytes)
{
    // The file is buffered, so a disk error may show only at the flush; a short write fails as
    // well.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}
} // namespace

QByteArray KfwFixture::patternPayload(int size)
{
    QByteArray bytes(size, '\0');
    // Byte 250 is 250 and byte 251 is 0 again, so byte 256 is 5 and blocks of 256 bytes differ
    // from their neighbours.
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i % PATTERN_MODULUS);
    return bytes;
}

bool KfwFixture::write(const QList<Spec>& files)
{
    // Must outlive the writer process, which reads its input from here; the folder is removed on
    // return.
    QTemporaryDir scratch;
    QJsonArray specs;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const Spec& spec = files.at(i);
        const QString payloadPath = scratch.filePath(QStringLiteral("payload%1.bin").arg(i));
        if (!writeFile(payloadPath, spec.payload))
            return false;
        QJsonObject entry { { "out", spec.path }, { "manifest", QString::fromUtf8(spec.manifest) },
            { "payloadFile", payloadPath } };
        if (spec.lengthField)
            entry.insert("length", qint64(*spec.lengthField));
        specs.append(entry);
    }
    const QString specPath = scratch.filePath(QStringLiteral("specs.json"));
    if (!writeFile(specPath, QJsonDocument(specs).toJson()))
        return false;
    QProcess writer;
    writer.start(QStringLiteral(TEST_PYTHON3),
        { QStringLiteral(KFW_WRITER_SCRIPT), QStringLiteral("--batch"), specPath });
    return writer.waitForFinished(WRITER_TIMEOUT_MS) && writer.exitStatus() == QProcess::NormalExit
        && writer.exitCode() == 0;
}
