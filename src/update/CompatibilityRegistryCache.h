#pragma once

#include <QtCore/QString>

class CompatibilityRegistry;

// The last accepted cloud copy of the registry, kept in the application data
// folder so the next start does not depend on the network.
class CompatibilityRegistryCache
{
public:
    static constexpr const char* kFileName = "compatibility_registry.json";

    // The application data folder's "compatibility_registry.json".
    static QString defaultPath();

    // Start-up: hands the cached copy to the registry as the local cache. A copy
    // the registry rejects is deleted, so it is not read again; a missing or
    // unreadable file is passed over quietly. True when the copy was accepted.
    static bool loadInto(CompatibilityRegistry& registry, const QString& path);
};
