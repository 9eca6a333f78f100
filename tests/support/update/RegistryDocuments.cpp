/*
 * Builds registry documents as JSON objects and turns them into compact bytes with a matching
 * checksum. A document comes from object() or minimal() without a checksum being added, and
 * stamped() or stampedBytes() has to be the last step, since a later change would no longer match.
 */
#include "support/update/RegistryDocuments.h"

#include "registry/CompatibilityRegistry.h"

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

namespace RegistryDocuments {

QJsonObject object(const char* json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(json), &error);
    // Valid JSON that is not an object, such as an array, stops the run too.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        qFatal("broken fixture JSON: %s", qPrintable(error.errorString()));
    return doc.object();
}

QJsonObject stamped(QJsonObject document)
{
    // The checksum is computed from the document as passed in, before insert() changes it.
    document.insert(
        QStringLiteral("checksum"), CompatibilityRegistry::computeChecksum(QJsonDocument(document)));
    return document;
}

QByteArray stampedBytes(const QJsonObject& document)
{
    return QJsonDocument(stamped(document)).toJson(QJsonDocument::Compact);
}

QJsonObject minimal(const QString& schemaVersion, const QString& marker)
{
    QJsonObject pairs { { QStringLiteral("1.2.0"), QJsonArray { QStringLiteral("6.3.8") } },
        { QStringLiteral("marker"), QJsonArray { marker } } };
    QJsonObject axis { { QStringLiteral("pairs"), pairs } };
    return QJsonObject { { QStringLiteral("schemaVersion"), schemaVersion },
        { QStringLiteral("axes"), QJsonObject { { QStringLiteral("app_firmware"), axis } } } };
}

QByteArray embeddedBytes()
{
    QFile file(QString::fromLatin1(CompatibilityRegistry::kResourcePath));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("embedded registry missing");
    return file.readAll();
}

} // namespace RegistryDocuments
