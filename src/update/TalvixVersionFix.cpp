/*
 * Hooks the bundle lookup so that the main bundle's two version keys answer with one process-wide
 * override string. The override is read at each lookup, so it may be set before or after
 * install(). While it is empty, and for other keys and bundles, the bundle's own entry is
 * returned.
 */
#include "update/TalvixVersionFix.h"

#include "platform/softwareupdate/AppBundle.h"

namespace {

QString& overrideValue()
{
    // Built on first use, so the order in which static objects are initialised does not matter.
    static QString value;
    return value;
}

bool& installed()
{
    static bool flag = false;
    return flag;
}

bool isVersionKey(const QString& key)
{
    return key == QLatin1String(AppBundle::kShortVersionKey)
        || key == QLatin1String(AppBundle::kBuildVersionKey);
}

} // namespace

bool TalvixVersionFix::install()
{
    if (installed())
        return false;
    installed() = true;
    return AppBundle::installLookupHook(
        [](const AppBundle& bundle, const QString& key, const std::function<QVariant(const QString&)>&) {
            return talvix_objectForInfoDictionaryKey(bundle, key);
        });
}

bool TalvixVersionFix::isInstalled()
{
    return installed();
}

void TalvixVersionFix::setOverrideVersion(const QString& version)
{
    overrideValue() = version;
}

QVariant TalvixVersionFix::talvix_objectForInfoDictionaryKey(const AppBundle& bundle, const QString& key)
{
    if (!overrideValue().isEmpty() && bundle.isMainBundle() && isVersionKey(key))
        return overrideValue();
    return bundle.ownObjectForInfoDictionaryKey(key);
}
