#pragma once

#include "update/firmware/FlashRegionRequest.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QVersionNumber>

class QIODevice;

// The KFW firmware container: a big-endian manifest length, a JSON manifest and the
// raw firmware bytes. Pure functions of the file; they touch no device.

// Largest container read: a few times the unit's flash, which is all its
// payload may write, leaves room for the manifest and for larger units.
inline constexpr qint64 kMaxKfwFileBytes = 4 * qint64(KalderFlash::SIZE_BYTES);

// Reads and checks a container. On false the outputs are not to be relied on.
bool parseKfwFile(const QString& path, QJsonObject& manifest, QByteArray& payload, QString& type);
// The same checks on an open device (parseKfwFile opens the file and calls this).
bool parseKfwData(QIODevice& input, QJsonObject& manifest, QByteArray& payload, QString& type);

struct KfwManifestVersion
{
    QVersionNumber version; // empty: the manifest names no version
    QString raw; // the text it was read from
};

// The manifest's "version" as a version number (a dotted text, or an integer such as 620 for 6.2.0).
KfwManifestVersion resolveManifestVersion(const QJsonObject& manifest);

// Cuts the payload into the regions the manifest describes ("segments", else one flat
// region at "flash_address"). Empty when any segment is unusable (no size or address,
// past the payload, outside the unit's flash, overlapping another): the whole file is refused.
FlashRegionList buildFlashRegions(const QJsonObject& manifest, const QByteArray& payload, bool erase);
// Whether buildFlashRegions would give any region; logs only a refusal. Lets a caller
// refuse a file before anything on the unit changes.
bool hasFlashRegions(const QJsonObject& manifest, const QByteArray& payload);
