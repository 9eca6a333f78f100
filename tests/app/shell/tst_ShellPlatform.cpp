#include "app/shell/PermissionStatusService.h"
#include "app/shell/SingleApplication.h"
#include "platform/desktop/FileProbe.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {
QString uniqueKey()
{
    return QStringLiteral("TalvixLink_Test_%1_%2")
        .arg(QCoreApplication::applicationPid())
        .arg(QRandomGenerator::global()->generate());
}

// Sets (or, with a null value, unsets) an environment variable for one scope.
class ScopedVariable
{
public:
    ScopedVariable(const char* name, const QString& value)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, QFile::encodeName(value));
    }
    ~ScopedVariable()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

// A first start claims the key; a second one finds it and asks it to the front.
void secondStartFindsTheFirst()
{
    const QString key = uniqueKey();
    SingleApplication first(key);
    QCOMPARE(first.claim(), SingleApplication::Claim::Claimed);
    QSignalSpy started(&first, &SingleApplication::instanceStarted);
    SingleApplication second(key);
    QCOMPARE(second.claim(), SingleApplication::Claim::AnotherRunning);
    QVERIFY(started.wait());
    QCOMPARE(started.count(), 1);
}

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}
} // namespace

// The single-instance guard and the permission probes on the platform stand-ins.
class tst_ShellPlatform : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { FileProbe::clearForcedErrors(); }

    void aSecondStartFindsTheFirst() { secondStartFindsTheFirst(); }

    // Users of one computer share its temporary folder, not their instances:
    // another user's guard under the same key claims it for that user alone.
    void eachUserHasAnInstanceOfTheirOwn()
    {
        const QString key = uniqueKey();
        QTemporaryDir anotherUsersFolder;
        SingleApplication mine(key);
        QCOMPARE(mine.claim(), SingleApplication::Claim::Claimed);
        SingleApplication anotherUsers(key, anotherUsersFolder.path());
        QCOMPARE(anotherUsers.claim(), SingleApplication::Claim::Claimed);
        SingleApplication mySecond(key);
        QCOMPARE(mySecond.claim(), SingleApplication::Claim::AnotherRunning);
    }

    // The guard's files are in the user's own folder, never in the shared
    // temporary one, where another user could make them first or make the
    // folder unusable: with XDG_RUNTIME_DIR there, else in a folder of the
    // user's that only they can enter.
    void theKeyLivesInTheUsersOwnFolder_data()
    {
        QTest::addColumn<QString>("runtime"); // "own", "unset", "another user's"
        QTest::addColumn<bool>("sharedTemporaryUsable");
        QTest::newRow("XDG_RUNTIME_DIR") << "own" << true;
        QTest::newRow("XDG_RUNTIME_DIR, shared temporary folder unusable") << "own" << false;
        QTest::newRow("no XDG_RUNTIME_DIR") << "unset" << true;
        QTest::newRow("no XDG_RUNTIME_DIR, shared temporary folder unusable") << "unset" << false;
        QTest::newRow("XDG_RUNTIME_DIR of another user") << "another user's" << true;
    }

    void theKeyLivesInTheUsersOwnFolder()
    {
        QFETCH(QString, runtime);
        QFETCH(bool, sharedTemporaryUsable);
        QTemporaryDir scratch;
        const QString shared = scratch.filePath("tmp");
        const QString ownRuntime = scratch.filePath("run");
        const QString cache = scratch.filePath("cache");
        if (sharedTemporaryUsable) {
            QVERIFY(QDir().mkpath(shared));
        } else {
            // As another user can leave it for us: no file can be made below it.
            QFile file(shared);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QVERIFY(QDir().mkpath(ownRuntime));
        if (runtime == "another user's") {
            if (::geteuid() != 0)
                QSKIP("making a folder of another user's needs root");
            QVERIFY(::chown(QFile::encodeName(ownRuntime).constData(), 65534, 65534) == 0);
            QVERIFY(QFile::setPermissions(ownRuntime, QFileDevice::Permissions(0x7777)));
        }
        ScopedVariable tmp("TMPDIR", shared);
        ScopedVariable xdgRuntime("XDG_RUNTIME_DIR", runtime == "unset" ? QString() : ownRuntime);
        ScopedVariable xdgCache("XDG_CACHE_HOME", cache);
        const QString expected = runtime == "own"
            ? ownRuntime
            : cache + QLatin1Char('/') + QLatin1String(SingleApplication::kFallbackRuntimeFolder);

        QCOMPARE(SingleApplication::userRuntimeFolder(), expected);
        secondStartFindsTheFirst();
        if (QTest::currentTestFailed())
            return;
        SingleApplication running(uniqueKey());
        QCOMPARE(running.claim(), SingleApplication::Claim::Claimed);

        QCOMPARE(QFileInfo(expected).permissions() & 0x0077, QFileDevice::Permissions());
        QCOMPARE(QFileInfo(expected).ownerId(), uint(::geteuid()));
        QVERIFY(!entriesOf(expected).isEmpty());
        if (sharedTemporaryUsable)
            QCOMPARE(entriesOf(shared), QStringList());
        if (runtime == "another user's")
            QCOMPARE(entriesOf(ownRuntime), QStringList());
    }

    // A run killed with its key held leaves its lock file and socket behind.
    void aKilledRunsKeyIsTakenOver()
    {
        const QString key = uniqueKey();
        const pid_t child = fork();
        if (child == 0) {
            SingleApplication killed(key);
            if (killed.claim() == SingleApplication::Claim::Claimed)
                ::raise(SIGKILL);
            ::_exit(1);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status));

        SingleApplication next(key);
        QCOMPARE(next.claim(), SingleApplication::Claim::Claimed);
        SingleApplication after(key);
        QCOMPARE(after.claim(), SingleApplication::Claim::AnotherRunning);
    }

    // With no runtime folder and a cache "folder" that is a file, the key has no
    // place of the user's own: the program says so and fails instead of passing
    // for a second instance.
    void aGuardThatCannotClaimFailsLoudly()
    {
        QTemporaryFile notAFolder;
        QVERIFY(notAFolder.open());
        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("XDG_RUNTIME_DIR");
        env.insert("XDG_CACHE_HOME", notAFolder.fileName());
        app.setProcessEnvironment(env);
        app.start(QStringLiteral(TALVIXLINK_PATH), {});
        constexpr int kExitWaitMs = 60000;
        if (!app.waitForFinished(kExitWaitMs)) {
            app.kill();
            app.waitForFinished();
            QFAIL("the program ran on without its key");
        }
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 1);
        QVERIFY(app.readAllStandardError().contains("cannot claim the single-instance key"));
    }

    void probes_data()
    {
        QTest::addColumn<int>("appManagementCode");
        QTest::addColumn<int>("filesCode");
        QTest::addColumn<bool>("appManagement");
        QTest::addColumn<bool>("files");
        QTest::newRow("both granted") << 0 << 0 << true << true;
        QTest::newRow("operation not permitted") << 1 << 1 << false << false;
        QTest::newRow("permission denied") << 13 << 13 << false << false;
        QTest::newRow("write and read refused") << 513 << 257 << false << false;
        // A failure the probe does not know must not show the permission as given.
        QTest::newRow("unlisted codes") << 2 << 5 << false << false;
    }

    void probes()
    {
        QFETCH(int, appManagementCode);
        QFETCH(int, filesCode);
        QTemporaryDir dir;
        PermissionStatusService::ProbePaths paths;
        paths.appManagementProbeFile = dir.filePath("Finder.app/Contents/.talvix_perm_probe");
        QDir().mkpath(QFileInfo(paths.appManagementProbeFile).absolutePath());
        paths.documentsFolder = dir.filePath("Documents");
        QDir().mkpath(paths.documentsFolder);
        if (appManagementCode)
            FileProbe::forceError(paths.appManagementProbeFile, appManagementCode);
        if (filesCode)
            FileProbe::forceError(paths.documentsFolder, filesCode);

        PermissionStatusService service(paths, nullptr);
        QTEST(service.appManagementGranted(), "appManagement");
        QTEST(service.filesAndFoldersGranted(), "files");
        QVERIFY(!QFile::exists(paths.appManagementProbeFile)); // the probe file goes again
    }

    void refreshAnnouncesOnlyChanges()
    {
        QTemporaryDir dir;
        PermissionStatusService::ProbePaths paths;
        paths.appManagementProbeFile = dir.filePath(".talvix_perm_probe");
        paths.documentsFolder = dir.path();
        FileProbe::forceError(paths.appManagementProbeFile, 513);
        PermissionStatusService service(paths, nullptr);
        QVERIFY(!service.appManagementGranted());
        QSignalSpy appChanged(&service, &PermissionStatusService::appManagementGrantedChanged);
        QSignalSpy filesChanged(&service, &PermissionStatusService::filesAndFoldersGrantedChanged);
        service.refresh();
        QCOMPARE(appChanged.count(), 0);
        FileProbe::clearForcedErrors();
        service.refresh();
        QVERIFY(service.appManagementGranted());
        QCOMPARE(appChanged.count(), 1);
        QCOMPARE(filesChanged.count(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_ShellPlatform)
#include "tst_ShellPlatform.moc"
