#pragma once

// The application binary run in a private home of its own, for tests that
// start and quit the real program.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

namespace ApplicationRun {
// A start on a busy machine, with its QML, takes a while.
constexpr int kStartTimeoutMs = 90000;
constexpr int kQuitTimeoutMs = 60000;
// Who the application runs as when the test runs as root, for whom no folder is read-only.
constexpr uid_t kUnprivilegedId = 65534;
const char kUp[] = "First frame shown after";
const char kOrganisation[] = "Talvix Controllers";
const char kApplication[] = "TalvixLink";

// One run's private home: settings, data, runtime and temporary folders.
struct Home
{
    QTemporaryDir root;
    QString config() const { return root.filePath("config"); }
    QString data() const { return root.filePath("data"); }
    QString temporary() const { return root.filePath("tmp"); }
    QString settingsFolder() const { return config() + '/' + kOrganisation; }
    QString settingsFile() const { return settingsFolder() + '/' + kApplication + ".conf"; }
    QString logFile() const { return data() + '/' + kOrganisation + '/' + kApplication + "/talvix_link.log"; }

    bool make()
    {
        if (!root.isValid())
            return false;
        for (const QString& folder : { config(), data(), temporary() }) {
            if (!QDir().mkpath(folder))
                return false;
            // Open to the unprivileged user the application may run as.
            QFile::setPermissions(folder, QFileDevice::Permissions(0x7777));
        }
        return QDir().mkpath(runtime())
            && QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)
            && QFile::setPermissions(root.path(), QFileDevice::Permissions(0x7777));
    }

    // Private to its user, as the platform wants it.
    QString runtime() const { return root.filePath("run"); }
    bool giveRuntimeTo(uid_t user)
    {
        return ::chown(QFile::encodeName(runtime()).constData(), user, user) == 0;
    }

    QString log() const
    {
        QFile file(logFile());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QStringList leftTemporaryFolders() const
    {
        return QDir(temporary()).entryList({ "talvixlink-*" }, QDir::Dirs | QDir::NoDotAndDotDot);
    }
};

// The application itself, on the offscreen platform, in its own home.
class Run
{
public:
    Run(const Home& home, bool unprivileged)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HOME", home.root.path());
        env.insert("XDG_CONFIG_HOME", home.config());
        env.insert("XDG_DATA_HOME", home.data());
        env.insert("XDG_CACHE_HOME", home.root.filePath("cache"));
        env.insert("XDG_RUNTIME_DIR", home.runtime());
        env.insert("TMPDIR", home.temporary());
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (unprivileged) {
            m_process.setChildProcessModifier([] {
                ::setgroups(0, nullptr);
                if (::setgid(kUnprivilegedId) != 0 || ::setuid(kUnprivilegedId) != 0)
                    ::_exit(127);
            });
        }
        // The last run's log says it was up: only this run's may.
        QFile::remove(home.logFile());
        m_process.start(QStringLiteral(TALVIXLINK_PATH), {});
    }

    ~Run()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    bool waitUntilUp(const Home& home)
    {
        QElapsedTimer waited;
        waited.start();
        while (!home.log().contains(kUp)) {
            if (m_process.state() == QProcess::NotRunning || waited.elapsed() > kStartTimeoutMs)
                return false;
            m_process.waitForFinished(100);
        }
        return true;
    }

    bool signalAndWait(int signalNumber)
    {
        ::kill(pid_t(m_process.processId()), signalNumber);
        return m_process.waitForFinished(kQuitTimeoutMs);
    }

    QProcess& process() { return m_process; }

private:
    QProcess m_process;
};

inline bool runningAsRoot()
{
    return ::geteuid() == 0;
}
} // namespace ApplicationRun
