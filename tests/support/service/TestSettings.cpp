/*
 * Points default-constructed QSettings at the product's store and moves lists of maps in and out
 * of it. useProductStore has to run first, because the later calls pick their store by the names
 * it sets.
 */
#include "support/service/TestSettings.h"

#include <QCoreApplication>
#include <QSettings>

namespace TestSettings {

void useProductStore()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Talvix Controllers"));
    QCoreApplication::setApplicationName(QStringLiteral("TalvixLink"));
    // Created after the names are set, since it reads them on construction.
    QSettings settings;
    settings.clear();
    settings.sync();
}

void writeArray(const QString& key, const QList<QVariantMap>& elements)
{
    QSettings settings;
    // The size is stored up front, so readArray stops there even if a longer earlier array left
    // elements behind.
    settings.beginWriteArray(key, int(elements.size()));
    for (int i = 0; i < elements.size(); ++i) {
        settings.setArrayIndex(i);
        const QVariantMap& map = elements.at(i);
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            settings.setValue(it.key(), it.value());
    }
    settings.endArray();
}

QList<QVariantMap> readArray(const QString& key)
{
    QSettings settings;
    QList<QVariantMap> elements;
    const int size = settings.beginReadArray(key);
    for (int i = 0; i < size; ++i) {
        settings.setArrayIndex(i);
        QVariantMap map;
        // Lists only the element's direct keys, not nested groups.
        const QStringList keys = settings.childKeys();
        for (const QString& child : keys)
            map.insert(child, settings.value(child));
        elements.append(map);
    }
    settings.endArray();
    return elements;
}

} // namespace TestSettings
