#include "settings/SettingsWriteCheck.h"
#include "support/logging/LogCapture.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <thread>

// A settings write that does not reach its file is told as such, never as
// saved, and announced once for the user; one that does reach it passes.
class tst_SettingsWriteCheck : public QObject
{
    Q_OBJECT

private slots:
    void init() { SettingsWriteCheck::instance()->reset(); }

    void aWriteThatReachesItsFilePasses()
    {
        QTemporaryDir dir;
        QSettings settings(dir.filePath("ok.conf"), QSettings::IniFormat);
        settings.setValue("a", 1);
        QSignalSpy failed(SettingsWriteCheck::instance(), &SettingsWriteCheck::writeFailed);
        QVERIFY(SettingsWriteCheck::commit(settings, "a"));
        QCOMPARE(failed.count(), 0);
        QVERIFY(SettingsWriteCheck::instance()->failedFile().isEmpty());
        QCOMPARE(QSettings(dir.filePath("ok.conf"), QSettings::IniFormat).value("a").toInt(), 1);
    }

    // A folder that cannot be made (a file stands in its place) refuses the
    // write even to root, as a read-only folder refuses it to a user.
    void aWriteThatCannotReachItsFileFailsAndIsAnnouncedOnce()
    {
        QTemporaryFile notAFolder;
        QVERIFY(notAFolder.open());
        QSettings first(notAFolder.fileName() + "/first.conf", QSettings::IniFormat);
        QSettings second(notAFolder.fileName() + "/second.conf", QSettings::IniFormat);
        QSignalSpy failed(SettingsWriteCheck::instance(), &SettingsWriteCheck::writeFailed);
        LogCapture log;

        first.setValue("bridge/settings", 1);
        QVERIFY(!SettingsWriteCheck::commit(first, "bridge/settings"));
        second.setValue("app/cleanExit", true);
        QVERIFY(!SettingsWriteCheck::commit(second, "app/cleanExit"));

        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.first().first().toString(), first.fileName());
        QCOMPARE(SettingsWriteCheck::instance()->failedFile(), first.fileName());
        QVERIFY(log.contains(QtWarningMsg, "Not saved: bridge/settings"));
        QVERIFY(log.contains(QtWarningMsg, "Not saved: app/cleanExit"));
        QVERIFY(log.contains(QtWarningMsg, first.fileName()));
    }

    // The marker writer commits on a thread of its own: the announcement still
    // reaches the views' thread.
    void aFailureOnAnotherThreadIsAnnouncedOnTheInstancesThread()
    {
        QTemporaryFile notAFolder;
        QVERIFY(notAFolder.open());
        QSignalSpy failed(SettingsWriteCheck::instance(), &SettingsWriteCheck::writeFailed);
        bool committed = true;
        std::thread writer([&] {
            QSettings settings(notAFolder.fileName() + "/markers.conf", QSettings::IniFormat);
            settings.setValue("markers", "x");
            committed = SettingsWriteCheck::commit(settings, "markers");
        });
        writer.join();
        QVERIFY(!committed);
        QVERIFY(failed.wait());
        QCOMPARE(failed.count(), 1);
    }
};

QTEST_GUILESS_MAIN(tst_SettingsWriteCheck)
#include "tst_SettingsWriteCheck.moc"
