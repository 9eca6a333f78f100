#pragma once

#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <functional>

// An application bundle's information entries. On this platform there is no
// bundle on disk: the main bundle holds what the program (or a test) sets.
// One process-wide lookup hook stands where the platform would let a class
// replace its information lookup; it is installed at most once.
class AppBundle
{
public:
    static constexpr const char* kShortVersionKey = "CFBundleShortVersionString";
    static constexpr const char* kBuildVersionKey = "CFBundleVersion";
    // The entry that enables the framework's automatic checks (boolean).
    static constexpr const char* kAutomaticChecksKey = "UpdateEnableAutomaticChecks";

    // (bundle, key, the bundle's own lookup) → the answer.
    using LookupHook = std::function<QVariant(
        const AppBundle&, const QString&, const std::function<QVariant(const QString&)>&)>;

    static AppBundle& mainBundle();

    explicit AppBundle(const QString& identifier);

    QString identifier() const { return m_identifier; }
    bool isMainBundle() const { return this == &mainBundle(); }

    // Through the hook when one is installed.
    QVariant objectForInfoDictionaryKey(const QString& key) const;
    // The bundle's own entries, never through the hook.
    QVariant ownObjectForInfoDictionaryKey(const QString& key) const;

    void setInfoValue(const QString& key, const QVariant& value);

    // False when a hook is installed already; the first one stays.
    static bool installLookupHook(const LookupHook& hook);

private:
    QString m_identifier;
    QHash<QString, QVariant> m_info;
};
