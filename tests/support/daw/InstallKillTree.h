#pragma once

#include "support/daw/ScriptPackages.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

// The folders an install killed at random points works on: two Lives' script
// folders and a Reaper scripts folder, each holding version 1 beside the user's
// own files, and the version 2 packages that replace it.
class InstallKillTree
{
public:
    explicit InstallKillTree(const QString& root)
        : m_root(root)
    {
    }

    // The test and its child must agree on the application's data folder.
    static void nameApplication();
    static QStringList abletonScripts();

    // Lays out version 1 installed and the version 2 packages.
    bool make() const;
    QString abletonPackage() const { return m_root + QStringLiteral("/packages/ableton"); }
    QStringList abletonScriptFolders() const;
    QString reaperFolder() const { return m_root + QStringLiteral("/reaper"); }
    QString reaperPackage() const { return m_root + QStringLiteral("/cache/reaper/2.0.0"); }
    QString reaperCache() const { return m_root + QStringLiteral("/cache/reaper"); }

    // Empty when every folder holds one whole version (the same one in every
    // Live) and nothing of the install's own is left; otherwise what is wrong.
    // `version` receives 1 or 2.
    QString check(const QString& kind, int* version) const;

    // Where a kill stopped the install, told by what it left before any
    // recovery: "before its first change", "before its commit", "between the
    // two renames" (a folder moved aside, its new copy not yet in place),
    // "in its clean-up" (committed, old copies still there) or "after its end".
    QString whereStopped(const QString& kind) const;

private:
    QString m_root;
};
