#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// KFW files written by the python3 writer next to this file, so the reader is
// tested against bytes it did not produce itself.
namespace KfwFixture {

struct Spec
{
    QString path;
    QByteArray manifest;
    QByteArray payload;
    // Replaces the manifest length (for broken files).
    std::optional<quint32> lengthField;
};

// The payload pattern the tests use for a given size: byte i is i % 251.
QByteArray patternPayload(int size);

// Writes every file in one run of the writer; false when it failed.
bool write(const QList<Spec>& files);

} // namespace KfwFixture
