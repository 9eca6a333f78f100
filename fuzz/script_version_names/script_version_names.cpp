// Version texts the script updates read from outside: an Ableton Live bundle's
// version (its variant), and a registry version against a package's folder
// names. Input: "<folder name>\n<version>", or a version alone.
#include "daw/ScriptUpdateManager.h"
#include "support/FuzzInput.h"

#include <QtCore/QString>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    static ScriptUpdateManager* manager = new ScriptUpdateManager;
    const QString text = QString::fromUtf8(input.bytes());
    const qsizetype newline = text.indexOf(QLatin1Char('\n'));
    const QString name = newline < 0 ? text : text.left(newline);
    const QString version = newline < 0 ? text : text.mid(newline + 1);

    const QString variant = manager->abletonVersionSubfolderSuffix(version);
    if (variant != QLatin1String("ablt10") && variant != QLatin1String("ablt11_12.0")
        && variant != QLatin1String("ablt12.1+"))
        FuzzInput::fail("unknown Ableton variant");
    ScriptUpdateManager::containsVersionToken(name, version);
    if (!ScriptUpdateManager::containsVersionToken(version, version))
        FuzzInput::fail("a version does not contain itself");
    if (ScriptUpdateManager::isSafeVersionName(version)
        && (version.contains(QLatin1Char('/')) || version.contains(QLatin1String(".."))))
        FuzzInput::fail("a version naming another folder passed as safe");
    return 0;
}
