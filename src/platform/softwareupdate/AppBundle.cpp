/*
 * Keeps each bundle's entries in a hash and answers lookups from it or through one process-wide
 * hook. The hook is handed the bundle's own lookup, so it can replace some answers and pass on
 * others.
 */
#include "platform/softwareupdate/AppBundle.h"

namespace {

const char kMainBundleIdentifier[] = "com.talvix.TalvixLink";

AppBundle::LookupHook& lookupHook()
{
    static AppBundle::LookupHook hook;
    return hook;
}

} // namespace

AppBundle& AppBundle::mainBundle()
{
    static AppBundle bundle { QLatin1String(kMainBundleIdentifier) };
    return bundle;
}

AppBundle::AppBundle(const QString& identifier)
    : m_identifier(identifier)
{
}

QVariant AppBundle::objectForInfoDictionaryKey(const QString& key) const
{
    const LookupHook& hook = lookupHook();
    if (!hook)
        return ownObjectForInfoDictionaryKey(key);
    // The lambda bypasses the hook, so a hook that calls it does not recurse.
    return hook(*this, key, [this](const QString& k) { return ownObjectForInfoDictionaryKey(k); });
}

QVariant AppBundle::ownObjectForInfoDictionaryKey(const QString& key) const
{
    return m_info.value(key);
}

void AppBundle::setInfoValue(const QString& key, const QVariant& value)
{
    if (value.isValid())
        m_info.insert(key, value);
    else
        m_info.remove(key);
}

bool AppBundle::installLookupHook(const LookupHook& hook)
{
    // Installing an empty hook returns true but leaves the slot free.
    if (lookupHook())
        return false;
    lookupHook() = hook;
    return true;
}
