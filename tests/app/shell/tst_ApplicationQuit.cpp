#include "ApplicationRun.h"

#include <QSettings>
#include <QtTest>

using namespace ApplicationRun;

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
        {
            // ...and the note of its orderly quit, beside its instance key.
            QFile note(home.runtime() + QStringLiteral("/TalvixLink.cleanExitUnrecorded"));
            QVERIFY(note.open(QIODevice::WriteOnly));
            note.write(home.settingsFile().toUtf8());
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
