#pragma once

#include <QtCore/QString>
#include <QtCore/QVariant>

class AppBundle;

// Makes the main bundle report the compiled version for its version entries,
// so the update framework compares feed versions with the version that runs,
// not with a stale bundle entry. Installed once per process into the bundle's
// lookup (on this platform a hook; no method exchange).
class TalvixVersionFix
{
public:
    // Once per process; later calls change nothing. True when installed now.
    static bool install();
    static bool isInstalled();

    static void setOverrideVersion(const QString& version);

    // The override for the main bundle's version keys, else the bundle's own answer.
    static QVariant talvix_objectForInfoDictionaryKey(const AppBundle& bundle, const QString& key);
};
