#include "daw/ScriptInstallJournal.h"
#include "daw/ScriptInstallTransaction.h"
#include "support/daw/ScriptPackages.h"
#include "support/daw/Unprivileged.h"
#include "support/logging/LogCapture.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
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

    // A Reaper merge killed between its first and its last file: two files
    // written over (their old contents kept), a folder and a file added, one
    // more file to come.
    struct HalfMerge
    {
        QString reaper;
        QString cache;
        QString kept;
        QString journals; // empty when it could not be written
        Files before;
    };
    HalfMerge writeHalfMerge(const QString& cacheBelowReaper)
    {
        HalfMerge merge;
        merge.reaper = m_root->filePath(QStringLiteral("reaper"));
        merge.cache = cacheBelowReaper.isEmpty() ? m_root->filePath(QStringLiteral("cache"))
                                                 : merge.reaper + QLatin1Char('/') + cacheBelowReaper;
        merge.before = { { "kalder.lua", "v1" }, { "lib/util.lua", "v1" }, { "mine.lua", "the user's" } };
        merge.kept = merge.cache + QStringLiteral("/.script-install-m1");
        const QString& reaper = merge.reaper;
        const QString& kept = merge.kept;
        if (!ScriptPackages::write(reaper, merge.before)
            || !ScriptPackages::write(kept, { { "1", "v1" }, { "2", "v1" } })
            || !ScriptPackages::write(
                reaper, { { "kalder.lua", "v2" }, { "lib/util.lua", "v2" }, { "new/extra.lua", "v2" } }))
            return merge;
        ScriptInstallJournal journal;
        ScriptInstallJournal::Step step;
        step.kind = ScriptInstallJournal::Step::Kind::Merge;
        step.merge.target = reaper;
        step.merge.backupFolder = kept;
        step.merge.folders << reaper + QStringLiteral("/new");
        step.merge.files << ScriptInstallJournal::Merge::File { reaper + QStringLiteral("/kalder.lua"),
            kept + QStringLiteral("/1") }
                         << ScriptInstallJournal::Merge::File { reaper + QStringLiteral("/lib/util.lua"),
                                kept + QStringLiteral("/2") }
                         << ScriptInstallJournal::Merge::File { reaper + QStringLiteral("/new/extra.lua"),
                                QString() }
                         << ScriptInstallJournal::Merge::File { reaper + QStringLiteral("/new/more.lua"),
                                QString() };
        journal.steps << step;
        const QString journals = m_root->filePath(QStringLiteral("journals"));
        if (ScriptPackages::write(journals, { { "install-m1.json", journal.toJson() } }))
            merge.journals = journals;
        return merge;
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

    // A commit that cannot remove the old copy says so once; the next install
    // never restores it over the good install.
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
        // Tried again, but told only once: the later installs say nothing more of it.
        QCOMPARE(ScriptInstallTransaction::backupsOf(m_target), left);
        QCOMPARE(log.count(QtWarningMsg, left.first()), 1);
        QVERIFY(!QFileInfo::exists(ScriptInstallTransaction::recordOf(m_target)));
    }

    // What an earlier version left: only a run that stopped halfway (its record
    // names the backup) or a missing folder brings an old copy back; any other
    // old copy is removed.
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
        // An old copy beside a whole folder is what a finished install left: it goes, said once.
        QCOMPARE(ScriptInstallTransaction::backupsOf(m_target), QStringList());
        QVERIFY(!QFileInfo::exists(ScriptInstallTransaction::recordOf(m_target)));
        QCOMPARE(log.count(QtInfoMsg,
                     QStringLiteral("Removed an old copy left by an earlier install: ") + backupPath),
            backup && !restored ? 1 : 0);
        QCOMPARE(log.count(QtWarningMsg, backupPath), restored ? 1 : 0);
    }

    // A run killed at any point of a replacement leaves its journal: the next
    // start puts the folder back as it was, or finishes a committed install,
    // and leaves nothing of its own behind.
    void aKilledReplacementIsFinishedOrUndone_data()
    {
        QTest::addColumn<QString>("killedAt");
        QTest::addColumn<bool>("committed");
        QTest::addColumn<bool>("hadFolder");
        QTest::addColumn<QString>("expected"); // "old", "new" or "none"
        QTest::newRow("lock made, nothing changed yet") << "locked" << false << true << "old";
        QTest::newRow("copy half made beside the folder") << "half staged" << false << true << "old";
        QTest::newRow("folder moved aside, copy not in place") << "moved aside" << false << true << "old";
        QTest::newRow("copy in place, not committed") << "in place" << false << true << "old";
        QTest::newRow("undo half done") << "half undone" << false << true << "old";
        QTest::newRow("committed, old copy half removed") << "in place" << true << true << "new";
        QTest::newRow("no folder before, copy in place") << "in place" << false << false << "none";
        QTest::newRow("no folder before, committed") << "in place" << true << false << "new";
    }
    void aKilledReplacementIsFinishedOrUndone()
    {
        QFETCH(QString, killedAt);
        QFETCH(bool, committed);
        QFETCH(bool, hadFolder);
        QFETCH(QString, expected);
        const Files old { { "__init__.py", "old" }, { "sub/mine.py", "the user's" } };
        const Files fresh { { "__init__.py", "new" }, { "added.py", "new" } };
        const QString staging = m_scripts + QStringLiteral("/.Kalder.talvixlink-new-s1");
        const QString backup
            = hadFolder ? m_scripts + QLatin1Char('/') + backupName(QStringLiteral("b1")) : QString();
        if (killedAt == "locked") {
            QVERIFY(ScriptPackages::write(m_target, old));
        } else if (killedAt == "half staged") {
            QVERIFY(ScriptPackages::write(m_target, old));
            QVERIFY(ScriptPackages::write(staging, { { "__init__.py", "new" } }));
        } else if (killedAt == "moved aside") {
            QVERIFY(ScriptPackages::write(backup, old));
            QVERIFY(ScriptPackages::write(staging, fresh));
        } else if (killedAt == "half undone") {
            QVERIFY(ScriptPackages::write(backup, old));
            QVERIFY(ScriptPackages::write(m_target, { { "added.py", "new" } }));
        } else {
            QVERIFY(ScriptPackages::write(m_target, fresh));
            if (hadFolder)
                QVERIFY(ScriptPackages::write(
                    backup, committed ? Files { { "sub/mine.py", "the user's" } } : old));
        }
        // As a kill leaves it: the lock file made, its holder gone.
        QVERIFY(ScriptPackages::write(m_scripts, { { ScriptInstallTransaction::kLockFileName, "" } }));
        ScriptInstallJournal journal;
        journal.committed = committed;
        ScriptInstallJournal::Step step;
        step.replacement = { m_target, staging, backup };
        journal.lockedFolders << m_scripts;
        if (killedAt != "locked")
            journal.steps << step;
        const QString journals = m_root->filePath(QStringLiteral("journals"));
        QVERIFY(ScriptPackages::write(journals, { { "install-k1.json", journal.toJson() } }));

        LogCapture log;
        QCOMPARE(ScriptInstallTransaction::recoverAll(journals), 1);
        QCOMPARE(ScriptPackages::read(m_target),
            expected == "old"       ? old
                : expected == "new" ? fresh
                                    : Files());
        // Nothing of the install's own is left, nor anything else that grows with kills.
        QCOMPARE(QDir(m_scripts).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            expected == "none" ? QStringList() : QStringList { kFolder });
        QCOMPARE(QDir(journals).entryList(QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(
            log.count(QtInfoMsg, QStringLiteral("Finished the clean-up of an install")), committed ? 1 : 0);
        QCOMPARE(log.count(QtWarningMsg, QStringLiteral("Undid an install stopped halfway")),
            committed || killedAt == "locked" ? 0 : 1);

        // Read once: a later install finds nothing more to do or say.
        LogCapture later;
        {
            ScriptInstallTransaction install(QString(), 0, journals);
            QString error;
            QVERIFY2(install.replaceFolder(package("v3", { { "__init__.py", "v3" } }), m_target, error),
                qPrintable(error));
            QCOMPARE(install.commit(), QStringList());
        }
        QCOMPARE(ScriptPackages::read(m_target), (Files { { "__init__.py", "v3" } }));
        QCOMPARE(later.count(QtWarningMsg, QString()), 0);
        QCOMPARE(later.count(QtInfoMsg, QStringLiteral("earlier install")), 0);
        QCOMPARE(QDir(journals).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // A merge killed between its first and its last file: the user's folder
    // holds the old version again, their own files untouched, and the kept
    // copies are gone.
    void aKilledMergeIsUndone_data()
    {
        QTest::addColumn<QString>("cacheBelowReaper");
        QTest::newRow("copies kept beside the folder") << QString();
        // A Reaper folder set to the home folder holds the application's data.
        QTest::newRow("copies kept inside the merged folder") << ".local/share/cache";
    }
    void aKilledMergeIsUndone()
    {
        QFETCH(QString, cacheBelowReaper);
        const HalfMerge merge = writeHalfMerge(cacheBelowReaper);
        QVERIFY(!merge.journals.isEmpty());

        QCOMPARE(ScriptInstallTransaction::recoverAll(merge.journals), 1);
        QCOMPARE(ScriptPackages::read(merge.reaper), merge.before);
        QVERIFY(!QFileInfo::exists(merge.reaper + QStringLiteral("/new")));
        QCOMPARE(QDir(merge.cache).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList());
        QCOMPARE(QDir(merge.journals).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // An undo that cannot finish keeps its journal and the old contents, and
    // tries again at every start and install, but tells it once; once it can
    // finish, it does.
    void anUndoThatCannotFinishIsToldOnce_data()
    {
        QTest::addColumn<QString>("broken");
        QTest::newRow("the user's folder gone") << "gone";
        QTest::newRow("a folder of the user's read-only") << "read-only";
    }
    void anUndoThatCannotFinishIsToldOnce()
    {
        QFETCH(QString, broken);
        if (broken == "read-only" && Unprivileged::isRoot()) {
            QString output;
            QVERIFY2(Unprivileged::rerunCurrentTest(output), qPrintable(output));
            return;
        }
        const HalfMerge merge = writeHalfMerge(QString());
        QVERIFY(!merge.journals.isEmpty());
        const QString lib = merge.reaper + QStringLiteral("/lib");
        if (broken == "gone")
            QVERIFY(QDir(merge.reaper).removeRecursively());
        else
            QVERIFY(QFile::setPermissions(lib, readOnlyFolder()));

        LogCapture log;
        constexpr int kStarts = 3;
        for (int start = 0; start < kStarts; ++start)
            QCOMPARE(ScriptInstallTransaction::recoverAll(merge.journals), 0);
        {
            ScriptInstallTransaction install(QString(), 0, merge.journals);
            QString error;
            QVERIFY2(install.replaceFolder(package("v3", { { "__init__.py", "v3" } }), m_target, error),
                qPrintable(error));
            QCOMPARE(install.commit(), QStringList());
        }
        QCOMPARE(
            log.count(QtWarningMsg, QStringLiteral("Could not undo all of an install stopped halfway")), 1);
        QVERIFY(log.contains(QtWarningMsg, QStringLiteral("the old contents stay at ") + merge.kept));
        QCOMPARE(log.problemCount(), broken == "gone" ? 3 : 2); // that line, and once each file that failed
        QCOMPARE(
            QDir(merge.journals).entryList(QDir::Files), QStringList { QStringLiteral("install-m1.json") });
        QCOMPARE(ScriptPackages::read(merge.kept), (Files { { "1", "v1" }, { "2", "v1" } }));

        if (broken == "gone")
            return;
        QVERIFY(QFile::setPermissions(lib, writableFolder()));
        QCOMPARE(ScriptInstallTransaction::recoverAll(merge.journals), 1);
        QCOMPARE(ScriptPackages::read(merge.reaper), merge.before);
        QVERIFY(!QFileInfo::exists(merge.kept));
        QCOMPARE(QDir(merge.journals).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // Every install reads the journals first, before its own first change:
    // with no start before it, what a kill left elsewhere is whole again.
    void anInstallFirstTakesCareOfWhatAKillLeft()
    {
        const HalfMerge merge = writeHalfMerge(QString());
        QVERIFY(!merge.journals.isEmpty());
        {
            ScriptInstallTransaction install(QString(), 0, merge.journals);
            QString error;
            QVERIFY2(install.replaceFolder(package("v3", { { "__init__.py", "v3" } }), m_target, error),
                qPrintable(error));
            QCOMPARE(install.commit(), QStringList());
        }
        QCOMPARE(ScriptPackages::read(merge.reaper), merge.before);
        QVERIFY(!QFileInfo::exists(merge.kept));
        QCOMPARE(QDir(merge.journals).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // A write killed before its rename leaves a named temporary file where the
    // system gives no unnamed one: beside a merged file under a name of the
    // install's own, and in the journal folder. The start removes them; the
    // user's look-alike stays.
    void namedLeftoversOfAKilledWriteAreSwept()
    {
        const HalfMerge merge = writeHalfMerge(QString());
        QVERIFY(!merge.journals.isEmpty());
        const Files leftovers { { ".kalder.lua.talvixlink-new-w1", "v" },
            { ".kalder.lua.talvixlink-new-w2.AbCdEf", "" }, { "new/.extra.lua.talvixlink-new-w3", "v2" } };
        QVERIFY(ScriptPackages::write(merge.reaper, leftovers));
        const Files users { { "kalder.lua.backup", "v1" }, { ".mine.lua.talvixlink-new-w4", "not named" } };
        QVERIFY(ScriptPackages::write(merge.reaper, users));
        QVERIFY(ScriptPackages::write(
            merge.journals, { { "install-m1.json.AbCdEf", "{\"vers" }, { "install-gone.json.XyZabc", "" } }));

        QCOMPARE(ScriptInstallTransaction::recoverAll(merge.journals), 1);
        Files expected = merge.before;
        expected.insert(users);
        QCOMPARE(ScriptPackages::read(merge.reaper), expected);
        QVERIFY(!QFileInfo::exists(merge.reaper + QStringLiteral("/new")));
        QCOMPARE(QDir(merge.journals).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList());
    }

    // A journal that is not one of ours (damaged, or naming paths that are not
    // the install's own) touches nothing, is told and set aside, unread again.
    void aJournalNotOfOursTouchesNothing_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("cut short") << QByteArray(R"({"version":1,"state":"running","steps":[{"kind":"rep)");
        QTest::newRow("not an object") << QByteArray("[1,2]");
        QTest::newRow("a backup that is the user's folder")
            << QByteArray(R"({"version":1,"state":"committed","steps":[{"kind":"replace","target":"TARGET",)"
                          R"("staging":"SCRIPTS/.Kalder.talvixlink-new-x","backup":"SCRIPTS/Other"}]})");
        QTest::newRow("a staging copy elsewhere")
            << QByteArray(R"({"version":1,"state":"running","steps":[{"kind":"replace","target":"TARGET",)"
                          R"("staging":"/tmp/.Kalder.talvixlink-new-x","backup":""}]})");
        QTest::newRow("a merged file outside the folder") << QByteArray(
            R"({"version":1,"state":"running","steps":[{"kind":"merge","target":"SCRIPTS/Kalder",)"
            R"("backupFolder":"SCRIPTS/.script-install-x","folders":[],)"
            R"("files":[{"path":"SCRIPTS/Kalder/../Other/a","backup":""}]}]})");
        QTest::newRow("another version") << QByteArray(R"({"version":2,"state":"running","steps":[]})");
    }
    void aJournalNotOfOursTouchesNothing()
    {
        QFETCH(QByteArray, bytes);
        bytes.replace("TARGET", m_target.toUtf8()).replace("SCRIPTS", m_scripts.toUtf8());
        QVERIFY(ScriptPackages::write(m_target, { { "__init__.py", "the user's" } }));
        QVERIFY(ScriptPackages::write(m_scripts, { { "Other/a", "the user's" } }));
        const Files before = ScriptPackages::read(m_scripts);
        const QString journals = m_root->filePath(QStringLiteral("journals"));
        QVERIFY(ScriptPackages::write(journals, { { "install-x.json", bytes } }));

        LogCapture log;
        QCOMPARE(ScriptInstallTransaction::recoverAll(journals), 0);
        QCOMPARE(ScriptPackages::read(m_scripts), before);
        QCOMPARE(log.count(QtCriticalMsg, QStringLiteral("Cannot read the install journal")), 1);
        QCOMPARE(QDir(journals).entryList(QDir::Files | QDir::Hidden),
            QStringList { "install-x.json.unreadable" });
        QCOMPARE(ScriptInstallTransaction::recoverAll(journals), 0);
        QCOMPARE(log.count(QtCriticalMsg, QStringLiteral("Cannot read the install journal")), 1);
    }

    // A lock file a killed install left (empty, or naming a process that is
    // gone or one that holds nothing) holds no later install up.
    void aLockLeftByAKillIsTakenOver_data()
    {
        QTest::addColumn<QString>("content");
        QTest::newRow("empty") << "";
        QTest::newRow("naming a gone process") << "GONE\ntalvixlink\nhost\n";
        QTest::newRow("naming a live process") << "1\ninit\nhost\n";
    }
    void aLockLeftByAKillIsTakenOver()
    {
        QFETCH(QString, content);
        QProcess gone;
        gone.start(QStringLiteral("true"), {});
        QVERIFY(gone.waitForFinished());
        content.replace(QStringLiteral("GONE"), QString::number(gone.processId()));
        QVERIFY(ScriptPackages::write(m_target, { { "__init__.py", "old" } }));
        QVERIFY(ScriptPackages::write(
            m_scripts, { { ScriptInstallTransaction::kLockFileName, content.toUtf8() } }));
        // Past a second's age, as a lock left by a kill is.
        QFile lock(m_scripts + QLatin1Char('/') + QLatin1String(ScriptInstallTransaction::kLockFileName));
        QVERIFY(lock.open(QIODevice::ReadWrite));
        QVERIFY(lock.setFileTime(
            QDateTime::currentDateTimeUtc().addSecs(-60), QFileDevice::FileModificationTime));
        lock.close();

        ScriptInstallTransaction install(QString(), 0, m_root->filePath(QStringLiteral("journals")));
        QString error;
        QVERIFY2(install.replaceFolder(package("v1", { { "__init__.py", "v1" } }), m_target, error),
            qPrintable(error));
        QCOMPARE(install.commit(), QStringList());
        QCOMPARE(ScriptPackages::read(m_target), (Files { { "__init__.py", "v1" } }));
        QVERIFY(!lock.exists());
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
