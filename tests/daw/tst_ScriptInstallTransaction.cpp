#include "daw/ScriptInstallTransaction.h"
#include "support/daw/ScriptPackages.h"
#include "support/daw/Unprivileged.h"
#include "support/logging/LogCapture.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

using Files = ScriptPackages::Files;

namespace {

const QString kFolder = QStringLiteral("Kalder");

QFile::Permissions readOnlyFolder()
{
    return QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup;
}

QFile::Permissions writableFolder()
{
    return readOnlyFolder() | QFile::WriteOwner;
}

// Gives every folder below root its owner's write bit back, so that it can go.
void makeWritable(const QString& root)
{
    QFile::setPermissions(root, writableFolder());
    QDirIterator walk(root, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (walk.hasNext())
        QFile::setPermissions(walk.next(), writableFolder());
}

QString backupName(const QString& random)
{
    return QLatin1Char('.') + kFolder + QLatin1String(ScriptInstallTransaction::kBackupMarker) + random;
}

} // namespace

// One install's changes to the user's script folders: what an earlier run left,
// what stands in the way, old copies a commit could not remove, and two installs
// into one folder.
class tst_ScriptInstallTransaction : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_root;
    QString m_scripts;
    QString m_target;

    QString package(const QString& name, const Files& files)
    {
        const QString folder = m_root->filePath(QStringLiteral("packages/") + name);
        return ScriptPackages::write(folder, files) ? folder : QString();
    }

private slots:
    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        m_scripts = m_root->filePath(QStringLiteral("scripts"));
        m_target = m_scripts + QLatin1Char('/') + kFolder;
        QVERIFY(QDir().mkpath(m_scripts));
    }
    void cleanup()
    {
        if (m_root)
            makeWritable(m_root->path());
        m_root.reset();
    }

    // A commit that cannot remove the old copy says so and keeps it; the next
    // install neither restores it over the good install nor deletes it.
    void anOldCopyACommitCannotRemoveIsKept_data()
    {
        QTest::addColumn<QString>("readOnly"); // below the target
        QTest::newRow("read-only subfolder") << "ro";
        QTest::newRow("read-only target folder") << "";
    }
    void anOldCopyACommitCannotRemoveIsKept()
    {
        if (Unprivileged::isRoot()) {
            QString output;
            QVERIFY2(Unprivileged::rerunCurrentTest(output), qPrintable(output));
            return;
        }
        QFETCH(QString, readOnly);
        QVERIFY(ScriptPackages::write(m_target, { { "__init__.py", "v0" }, { "ro/keep.py", "the user's" } }));
        QVERIFY(QFile::setPermissions(m_target + QLatin1Char('/') + readOnly, readOnlyFolder()));
        const QString v1 = package("v1", { { "__init__.py", "v1" } });
        const QString v2 = package("v2", { { "__init__.py", "v2" } });
        LogCapture log;
        QString error;

        QStringList left;
        {
            ScriptInstallTransaction install;
            QVERIFY2(install.replaceFolder(v1, m_target, error), qPrintable(error));
            left = install.commit();
        }
        QCOMPARE(left.size(), 1);
        QCOMPARE(ScriptInstallTransaction::backupsOf(m_target), left);
        QVERIFY(log.contains(
            QtWarningMsg, QStringLiteral("Cannot remove the old copy, it is left at: ") + left.first()));
        // What the read-only folder holds is still there.
        QVERIFY(QFileInfo::exists(left.first()
            + (readOnly.isEmpty() ? QStringLiteral("/__init__.py") : QStringLiteral("/ro/keep.py"))));

        // The user works in the installed folder; an install that is undone gives it back whole.
        QVERIFY(ScriptPackages::write(m_target, { { "mine.py", "added after" } }));
        const Files installed { { "__init__.py", "v1" }, { "mine.py", "added after" } };
        {
            ScriptInstallTransaction install;
            QVERIFY2(install.replaceFolder(v2, m_target, error), qPrintable(error));
            install.rollback();
        }
        QCOMPARE(ScriptPackages::read(m_target), installed);
        QCOMPARE(ScriptInstallTransaction::backupsOf(m_target), left);

        {
            ScriptInstallTransaction install;
            QVERIFY2(install.replaceFolder(v2, m_target, error), qPrintable(error));
            QCOMPARE(install.commit(), QStringList());
        }
        QCOMPARE(ScriptPackages::read(m_target), (Files { { "__init__.py", "v2" } }));
        QCOMPARE(ScriptInstallTransaction::backupsOf(m_target), left);
        QVERIFY(log.contains(QtWarningMsg,
            QStringLiteral("Keeping an old copy left by an earlier install (not restored, not removed): ")
                + left.first()));
        QVERIFY(!QFileInfo::exists(ScriptInstallTransaction::recordOf(m_target)));
    }

    // Only a run that stopped halfway (its record names the backup) or a missing
    // folder brings an old copy back.
    void whatAnEarlierRunLeftIsJudgedByItsRecord_data()
    {
        QTest::addColumn<bool>("record");
        QTest::addColumn<bool>("backup");
        QTest::addColumn<QString>("targetBefore"); // "half", "good" or "missing"
        QTest::addColumn<bool>("restored");
        QTest::newRow("stopped mid-copy") << true << true << "half" << true;
        QTest::newRow("stopped after moving the folder aside") << true << true << "missing" << true;
        QTest::newRow("stopped before moving the folder aside") << true << false << "good" << false;
        QTest::newRow("folder missing, one old copy") << false << true << "missing" << true;
        QTest::newRow("complete install, old copy") << false << true << "good" << false;
    }
    void whatAnEarlierRunLeftIsJudgedByItsRecord()
    {
        QFETCH(bool, record);
        QFETCH(bool, backup);
        QFETCH(QString, targetBefore);
        QFETCH(bool, restored);
        const Files lastGood { { "__init__.py", "last good" }, { "mine.py", "the user's" } };
        const Files installed { { "__init__.py", "installed" }, { "new.py", "the user's newer" } };
        const QString backupPath = m_scripts + QLatin1Char('/') + backupName(QStringLiteral("k3x9q2aa"));
        if (backup)
            QVERIFY(ScriptPackages::write(backupPath, lastGood));
        if (targetBefore == "half")
            QVERIFY(ScriptPackages::write(m_target, { { "__init__.py", "half copied" } }));
        else if (targetBefore == "good")
            QVERIFY(ScriptPackages::write(m_target, backup ? installed : lastGood));
        if (record) {
            QFile file(ScriptInstallTransaction::recordOf(m_target));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(backupName(QStringLiteral("k3x9q2aa")).toUtf8());
        }
        const Files before = targetBefore == "good" ? ScriptPackages::read(m_target) : Files();

        // Undone, the install shows what it started from.
        LogCapture log;
        QString error;
        {
            ScriptInstallTransaction install;
            QVERIFY2(install.replaceFolder(package("new", { { "__init__.py", "new" } }), m_target, error),
                qPrintable(error));
            install.rollback();
        }
        QCOMPARE(ScriptPackages::read(m_target), restored ? lastGood : before);
        QCOMPARE(ScriptInstallTransaction::backupsOf(m_target),
            backup && !restored ? QStringList { backupPath } : QStringList());
        QVERIFY(!QFileInfo::exists(ScriptInstallTransaction::recordOf(m_target)));
        QCOMPARE(log.contains(QtWarningMsg, QStringLiteral("Keeping an old copy left by an earlier install")),
            backup && !restored);
    }

    // The user's file or link where the folder goes is refused and kept as it is.
    void whatStandsWhereTheFolderGoesIsKept_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error");
        QTest::newRow("a file") << "file"
                                << "is in the way";
        QTest::newRow("a link to a folder") << "folder link"
                                            << "is a symbolic link";
        QTest::newRow("a link to a file") << "file link"
                                          << "is a symbolic link";
        QTest::newRow("a dangling link") << "dangling link"
                                         << "is a symbolic link";
    }
    void whatStandsWhereTheFolderGoesIsKept()
    {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        const QString elsewhere = m_root->filePath(QStringLiteral("elsewhere"));
        const Files theirs { { "__init__.py", "the user's" } };
        QVERIFY(ScriptPackages::write(elsewhere, theirs));
        if (kind == "file")
            QVERIFY(ScriptPackages::write(m_scripts, { { kFolder, "the user's file" } }));
        else if (kind == "folder link")
            QVERIFY(QFile::link(elsewhere, m_target));
        else if (kind == "file link")
            QVERIFY(QFile::link(elsewhere + QStringLiteral("/__init__.py"), m_target));
        else
            QVERIFY(QFile::link(m_root->filePath(QStringLiteral("gone")), m_target));
        const Files scriptsBefore = ScriptPackages::read(m_scripts);
        const QString v1 = package("v1", { { "__init__.py", "v1" } });

        QString message;
        {
            ScriptInstallTransaction install;
            QVERIFY(!install.replaceFolder(v1, m_target, message));
            install.commit();
        }
        QVERIFY2(message.contains(error), qPrintable(message));
        QVERIFY2(message.contains(m_target), qPrintable(message));
        QCOMPARE(ScriptPackages::read(m_scripts), scriptsBefore);
        QCOMPARE(ScriptPackages::read(elsewhere), theirs);
        QCOMPARE(QFileInfo(m_target).isSymLink(), kind != "file");
    }

    // While one install runs, a second into the same folder waits its bounded
    // time and fails clearly, touching nothing; once the first ends, it runs.
    void twoInstallsIntoOneFolderTakeTurns()
    {
        const Files theirs { { "__init__.py", "the user's" } };
        QVERIFY(ScriptPackages::write(m_target, theirs));
        QVERIFY(ScriptPackages::write(m_scripts, { { "settings.ini", "the user's settings" } }));
        const QString first = package("first", { { "__init__.py", "first" } });
        const QString second = package("second", { { "__init__.py", "second" } });
        const QString reaper = m_root->filePath(QStringLiteral("reaper"));
        QVERIFY(ScriptPackages::write(reaper, { { "mine.lua", "the user's" } }));
        const QString merged = package("merged", { { "kalder.lua", "merged" } });

        ScriptInstallTransaction running;
        QString error;
        QVERIFY2(running.replaceFolder(first, m_target, error), qPrintable(error));
        QVERIFY2(running.mergeInto(merged, reaper, error), qPrintable(error));
        const QStringList liveBackups = ScriptInstallTransaction::backupsOf(m_target);
        QCOMPARE(liveBackups.size(), 1);
        {
            ScriptInstallTransaction other(QString(), 0);
            QVERIFY(!other.replaceFolder(second, m_target, error));
            QCOMPARE(error,
                QStringLiteral("Another install into %1 is under way; try again when it has finished")
                    .arg(QFileInfo(m_scripts).canonicalFilePath()));
            QVERIFY(!other.mergeInto(merged, reaper, error));
            QVERIFY2(error.startsWith(QStringLiteral("Another install into")), qPrintable(error));
        }
        QCOMPARE(ScriptPackages::read(m_target), (Files { { "__init__.py", "first" } }));
        QCOMPARE(ScriptInstallTransaction::backupsOf(m_target), liveBackups);
        QCOMPARE(ScriptPackages::read(liveBackups.first()), theirs);

        running.commit();
        QVERIFY(!QFileInfo::exists(
            m_scripts + QLatin1Char('/') + QLatin1String(ScriptInstallTransaction::kLockFileName)));
        {
            ScriptInstallTransaction other(QString(), 0);
            QVERIFY2(other.replaceFolder(second, m_target, error), qPrintable(error));
            QCOMPARE(other.commit(), QStringList());
        }
        QCOMPARE(ScriptPackages::read(m_scripts),
            (Files { { "Kalder/__init__.py", "second" }, { "settings.ini", "the user's settings" } }));
        QCOMPARE(ScriptPackages::read(reaper),
            (Files { { "kalder.lua", "merged" }, { "mine.lua", "the user's" } }));
    }
};

QTEST_GUILESS_MAIN(tst_ScriptInstallTransaction)
#include "tst_ScriptInstallTransaction.moc"
