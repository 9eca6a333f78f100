#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

namespace {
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

bool runningAsRoot()
{
    return ::geteuid() == 0;
}
} // namespace

// The application binary quit by the signals a desktop or a service manager
// sends, and run on a settings folder it cannot write.
class tst_ApplicationQuit : public QObject
{
    Q_OBJECT

private slots:
    void quitSignalsQuitInOrder_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<QString>("name");
        QTest::newRow("SIGTERM") << int(SIGTERM) << "SIGTERM";
        QTest::newRow("SIGINT") << int(SIGINT) << "SIGINT";
        QTest::newRow("SIGHUP") << int(SIGHUP) << "SIGHUP";
    }

    // A quit signal runs the quit hooks and the shutdown: the bridge settings
    // and the clean exit are stored, the dfu-util folder goes, and the next
    // start finds no crash.
    void quitSignalsQuitInOrder()
    {
        QFETCH(int, signalNumber);
        QFETCH(QString, name);
        Home home;
        QVERIFY(home.make());
        {
            Run run(home, false);
            QVERIFY2(run.waitUntilUp(home), qPrintable(home.log()));
            QVERIFY(run.signalAndWait(signalNumber));
            QCOMPARE(run.process().exitStatus(), QProcess::NormalExit);
            QCOMPARE(run.process().exitCode(), 0);
        }
        QVERIFY(home.log().contains("Received " + name + " - quitting in order"));
        {
            const QSettings stored(home.settingsFile(), QSettings::IniFormat);
            QCOMPARE(stored.value("app/cleanExit").toString(), QStringLiteral("true"));
            QVERIFY(stored.contains("bridge/settings"));
        }
        QCOMPARE(home.leftTemporaryFolders(), QStringList());

        Run next(home, false);
        QVERIFY2(next.waitUntilUp(home), qPrintable(home.log()));
        QVERIFY(next.signalAndWait(SIGTERM));
        QCOMPARE(next.process().exitStatus(), QProcess::NormalExit);
        const QString log = home.log();
        QVERIFY2(!log.contains("crash detected"), qPrintable(log));
        QVERIFY(!log.contains("Unexpected Shutdown"));
    }

    // Every save fails and says so, the user is told once which file, and a
    // start that could not record itself does not count as a crash.
    void aReadOnlySettingsFolderIsReportedAndNoCrashIsClaimed()
    {
        Home home;
        QVERIFY(home.make());
        QVERIFY(QDir().mkpath(home.settingsFolder()));
        {
            QFile settings(home.settingsFile());
            QVERIFY(settings.open(QIODevice::WriteOnly));
            // What a run leaves whose clean exit could not be written.
            settings.write("[app]\ncleanExit=false\n");
        }
        const QByteArray before = [&] {
            QFile file(home.settingsFile());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        QVERIFY(QFile::setPermissions(
            home.settingsFile(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        QVERIFY(QFile::setPermissions(home.settingsFolder(),
            QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                | QFile::ExeOther));
        if (runningAsRoot())
            QVERIFY(home.giveRuntimeTo(kUnprivilegedId));
        for (int start = 0; start < 2; ++start) {
            Run run(home, runningAsRoot());
            QVERIFY2(run.waitUntilUp(home), qPrintable(home.log()));
            QVERIFY(run.signalAndWait(SIGTERM));
            QVERIFY2(run.process().exitStatus() == QProcess::NormalExit,
                qPrintable(QStringLiteral("exit code %1").arg(run.process().exitCode())));
            const QString log = home.log();
            QVERIFY2(log.contains("Not saved: app/cleanExit"), qPrintable(log));
            QCOMPARE(log.count("Notice: Settings Not Saved"), 1);
            QVERIFY(log.contains(home.settingsFile()));
            QVERIFY2(!log.contains("crash detected"), qPrintable(log));
            QVERIFY(!log.contains("Setting saved: \"bridge/settings\""));
            QVERIFY(!log.contains("Settings saved successfully"));
        }
        QFile file(home.settingsFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        // The temporary folder goes with QTemporaryDir only when it may be written again.
        QFile::setPermissions(home.settingsFolder(), QFileDevice::Permissions(0x7777));
    }
};

QTEST_GUILESS_MAIN(tst_ApplicationQuit)
#include "tst_ApplicationQuit.moc"
