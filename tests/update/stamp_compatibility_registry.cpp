// Checks or re-stamps the "checksum" of a compatibility registry document with
// the product's own canonical form, so an edited registry can be shipped.
//
//   stamp_compatibility_registry FILE           exit 0 when the checksum verifies
//   stamp_compatibility_registry --write FILE   writes the computed checksum into FILE

#include "registry/CompatibilityRegistry.h"

#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSaveFile>
#include <QtCore/QStringList>

#include <cstdio>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitMismatch = 1;
constexpr int kExitUsage = 2;
constexpr int kExitIoError = 3;

void print(FILE* stream, const QString& text)
{
    std::fputs(qPrintable(text + QLatin1Char('\n')), stream);
}

// Replaces only the stored top-level checksum, keeping the file's layout; a
// document without one is written out again in Qt's indented form.
QByteArray stamped(const QByteArray& original, const QJsonDocument& doc, const QString& checksum)
{
    const QString stored = doc.object().value(QStringLiteral("checksum")).toString();
    if (!stored.isEmpty()) {
        const QByteArray quoted = '"' + stored.toUtf8() + '"';
        if (original.count(quoted) == 1) {
            QByteArray copy = original;
            return copy.replace(quoted, '"' + checksum.toUtf8() + '"');
        }
    }
    QJsonObject object = doc.object();
    object.insert(QStringLiteral("checksum"), checksum);
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

} // namespace

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    const bool write = args.removeAll(QStringLiteral("--write")) > 0;
    if (args.size() != 1) {
        print(stderr, QStringLiteral("usage: stamp_compatibility_registry [--write] FILE"));
        return kExitUsage;
    }

    const QString path = args.first();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        print(stderr, QStringLiteral("cannot open %1: %2").arg(path, file.errorString()));
        return kExitIoError;
    }
    const QByteArray bytes = file.readAll();
    file.close();

    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        print(stderr, QStringLiteral("%1 is not a JSON object: %2").arg(path, error.errorString()));
        return kExitIoError;
    }

    const QString stored = doc.object().value(QStringLiteral("checksum")).toString();
    const QString computed = CompatibilityRegistry::computeChecksum(doc);
    print(stdout, QStringLiteral("stored:   %1").arg(stored.isEmpty() ? QStringLiteral("(none)") : stored));
    print(stdout, QStringLiteral("computed: %1").arg(computed));

    if (!write)
        return stored == computed ? kExitOk : kExitMismatch;
    if (stored == computed)
        return kExitOk;

    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(stamped(bytes, doc, computed)) < 0 || !out.commit()) {
        print(stderr, QStringLiteral("cannot write %1: %2").arg(path, out.errorString()));
        return kExitIoError;
    }
    print(stdout, QStringLiteral("written:  %1").arg(path));
    return kExitOk;
}
