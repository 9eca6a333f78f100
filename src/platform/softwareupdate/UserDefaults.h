#pragma once

#include <QtCore/QHash>
#include <QtCore/QString>

// The user defaults the framework reads, held in memory on this platform.
class UserDefaults
{
public:
    // The channel preference the framework reads ("beta", "prerelease", ...).
    static constexpr const char* kUpdateChannelKey = "UpdateChannel";

    static UserDefaults& standard();

    QString stringForKey(const QString& key) const { return m_values.value(key); }
    void setString(const QString& key, const QString& value);

private:
    QHash<QString, QString> m_values;
};
