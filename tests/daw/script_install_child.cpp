// One remote-script install, run to its end unless the test kills it: the
// child of tst_ScriptInstallKills. Arguments: "ableton" or "reaper", and the
// folder the test laid out; or "recover" and that folder: a start's recovery
// alone. Prints "go" when the install (or the recovery) starts.
#include "daw/ScriptInstallTransaction.h"
#include "daw/ScriptUpdateManager.h"
#include "support/daw/InstallKillTree.h"

#include <QtCore/QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    InstallKillTree::nameApplication();
    const QStringList args = app.arguments();
    if (args.size() != 3)
        return 2;
    const InstallKillTree tree(args.at(2));
    if (args.at(1) == QLatin1String("recover")) {
        std::puts("go");
        std::fflush(stdout);
        const ScriptUpdateManager start;
        return 0;
    }
    // Made before the install starts: its start-up is no part of what is killed.
    ScriptUpdateManager manager;
    manager.setReaperScriptFolder(tree.reaperFolder());
    std::puts("go");
    std::fflush(stdout);
    QString error;
    if (args.at(1) == QLatin1String("reaper")) {
        error = manager.installReaper(tree.reaperPackage());
    } else {
        // As the Ableton installer does: every Live's two scripts in one install.
        ScriptInstallTransaction install;
        for (const QString& scripts : tree.abletonScriptFolders()) {
            for (const QString& script : InstallKillTree::abletonScripts()) {
                if (error.isEmpty()
                    && !install.replaceFolder(tree.abletonPackage() + QLatin1Char('/') + script,
                        scripts + QLatin1Char('/') + script, error))
                    install.rollback();
            }
        }
        if (error.isEmpty())
            install.commit();
    }
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
