/*
 * Holds the one script that the whole process shares, built on first use.
 */
#include "platform/softwareupdate/UpdateFrameworkScript.h"

UpdateFrameworkScript& UpdateFrameworkScript::instance()
{
    static UpdateFrameworkScript script;
    return script;
}

QString UpdateFrameworkScript::unavailableMessage()
{
    return QStringLiteral("Software updates are not available on this platform");
}
