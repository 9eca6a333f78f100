#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QString>

// Registry documents for tests: written as JSON text, stamped with a checksum
// that verifies, then handed to the registry as bytes.
namespace RegistryDocuments {

// The object of a JSON text; a broken fixture text stops the test run.
QJsonObject object(const char* json);

// The document with its "checksum" set to the one it verifies under.
QJsonObject stamped(QJsonObject document);
QByteArray stampedBytes(const QJsonObject& document);

// A valid document of that schema version: "app_firmware" lists "6.3.8" for
// the application version "1.2.0", and `marker` for the key "marker".
QJsonObject minimal(const QString& schemaVersion, const QString& marker = QString());

// The document compiled into the application.
QByteArray embeddedBytes();

} // namespace RegistryDocuments
