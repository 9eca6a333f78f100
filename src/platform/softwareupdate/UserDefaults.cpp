/*
 * Keeps settings in memory, where a null value removes its key and an empty one is stored.
 */
#include "platform/softwareupdate/UserDefaults.h"

UserDefaults& UserDefaults::standard()
{
    static UserDefaults defaults;
    return defaults;
}

void UserDefaults::setString(const QString& key, const QString& value)
{
    if (value.isNull())
        m_values.remove(key);
    else
        m_values.insert(key, value);
}
