#pragma once

#include <QVariantMap>

// The application's settings store as the product opens it, in the test's
// private folder.
namespace TestSettings {

// Sets the product's organisation and application names and empties the store.
void useProductStore();
// Writes an array of maps under key, each map's keys as written.
void writeArray(const QString& key, const QList<QVariantMap>& elements);
// Reads an array back as maps of every key an element holds.
QList<QVariantMap> readArray(const QString& key);

} // namespace TestSettings
