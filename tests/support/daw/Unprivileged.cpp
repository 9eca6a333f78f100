/*
 * Starts the test binary again as a child limited to one test function and data row, with its user
 * switched to an unprivileged one. The child gets its own home, temporary and XDG folders, which
 * must be handed over while this process is still root. Its exit code becomes the result.
 */
#include "support/daw/Unprivileged.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <grp.h>
#include <unistd.h>

namespace {
constexpr uid_t kUnprivilegedId = 65534;
constexpr int kRunTimeoutMs = 300000;
} // namespace

bool Unprivileged::isRoot()
{
    return ::geteuid() == 0;
}

bool Unprivileged::rerunCurrentTest(QString& output)
{
    // Not below the test's own temporary folder, which only root may enter.
    QTemporaryDir home(QStringLiteral("/tmp/talvixlink-unprivileged-XXXXXX"));
    if (!home.isValid()) {
        output = QStringLiteral("cannot make a home for the unprivileged run");
        return false;
    }
    for (const char* folder : { "tmp", "config", "data", "cache", "runtime" })
        QDir(home.path()).mkpath(QLatin1String(folder));
    const QStringList owned { home.path(), home.filePath("tmp"), home.filePath("config"),
        home.filePath("data"), home.filePath("cache"), home.filePath("runtime") };
    for (const QString& path : owned) {
        if (::chown(QFile::encodeName(path).constData(), kUnprivilegedId, kUnprivilegedId) != 0) {
            output = QStringLiteral("cannot give %1 to the unprivileged user").arg(path);
            return false;
        }
    }
    // The XDG runtime folder must be open to its owner alone; Qt warns about one with wider
    // permissions.
    QFile::setPermissions(home.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("TMPDIR", home.filePath("tmp"));
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_CACHE_HOME", home.filePath("cache"));
    env.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(home.path());
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Runs in the child between fork and exec, so the test process itself stays root. The order
    // matters: groups and gid must change while the child is still root, as setuid gives up the
    // right to do so. If either id cannot be changed, exit code 127 makes the run count as failed.
    child.setChildProcessModifier([] {
        ::setgroups(0, nullptr);
        if (::setgid(kUnprivilegedId) != 0 || ::setuid(kUnprivilegedId) != 0)
            ::_exit(127);
    });
    // Qt Test takes "function:row" to select one data row; without a tag, the bare function name
    // is passed.
    QString testCase = QString::fromLatin1(QTest::currentTestFunction());
    if (QTest::currentDataTag())
        testCase += QLatin1Char(':') + QString::fromLocal8Bit(QTest::currentDataTag());
    child.start(QCoreApplication::applicationFilePath(), { testCase });
    const bool ended = child.waitForFinished(kRunTimeoutMs);
    // Read even after a timeout, so the caller sees how far the child came.
    output = QString::fromLocal8Bit(child.readAll());
    return ended && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}
