/*
 * Runs the script installers against a throwaway application tree and compares what is on disk
 * afterwards with what should be there. A test builds a staging folder and the user's existing
 * files, lets ScriptUpdateManager or a bare ScriptInstallTransaction work on them, then reads the
 * folders back as maps of path to content, so that missing, changed and leftover files show up in
 * one comparison. For Live the order is fixed: bundles first, then scan(), then installAbleton(),
 * because the manager learns of installations from the scanned model. The installers return an
 * empty string on success and the error text otherwise. Failures come from real conditions such as
 * over-long paths, links, a full disk or an absent folder.
 */
#include "daw/DAWInstallationModel.h"
#include "daw/ScriptInstallTransaction.h"
#include "daw/ScriptUpdateManager.h"
#include "support/daw/FakeAppTree.h"
#include "support/daw/ScriptPackages.h"
#include "support/files/SmallDisk.h"
#include "support/logging/LogCapture.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <sys/stat.h>

using Files = ScriptPackages::Files;

namespace {

const QString kMaster = QStringLiteral("Kalder2_Master");
const QString kSpare = QStringLiteral("Kalder2_Spare");
const QString kVersionFolder = QStringLiteral("Kalder2_AbletonScripts_3.1.7");
// The three variant folders of a package, split by Live version. The rows below put versions up to
// 10 in the first, 11 and 12.0 in the second, and 12.1 onwards in the third.
const QString kLegacy = QStringLiteral("ablt10");
const QString kMiddle = QStringLiteral("ablt11_12.0");
const QString kCurrent = QStringLiteral("ablt12.1+");
// Upper bound for one scan. The wait ends as soon as the signal arrives, so a generous value costs
// time only when the scan hangs.
constexpr int kScanWaitMs = 30000;
// Longest path the system opens, and a file name that, appended to a target
// this long, passes it while the target's other paths do not.
constexpr int kPathMax = 4095;
// With ".py" added the name has 203 characters, still below the 255 bytes common file systems
// allow for one name. The copy therefore fails on the length of the whole path and not on the
// name, and the staging copy, in a short path, can still be written.
constexpr int kLongNameLength = 200;
constexpr int kDeepFolderComponent = 200;

// Permission bits of a path, including setuid, setgid and sticky. stat() follows links, so for a
// link this is the mode of what it points to. A path that cannot be read gives -1, which equals no
// real mode, so a comparison with 0755 or 0644 fails for a vanished file too.
int unixMode(const QString& path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

QString abletonScripts(const QString& bundle)
{
    // No separator is added between the bundle path and the constant.
    return bundle + QLatin1String(ScriptUpdateManager::kAbletonScriptsSubfolder);
}

// A folder below base whose path is exactly `length` characters long.
QString deepFolder(const QString& base, int length)
{
    // Needs a base shorter than length; a longer one is returned unchanged. Each round adds a
    // slash and up to 200 characters, and the last round takes what is left. From a base of 20 to
    // a length of 3881 that is 19 rounds of 201, reaching 3839, then a slash and 41 characters.
    QString path = base;
    while (path.size() < length) {
        // The 1 taken off is for the slash that goes in front of the component.
        const int room = length - int(path.size()) - 1;
        path += QLatin1Char('/') + QString(qMin(room, kDeepFolderComponent), QLatin1Char('d'));
    }
    QDir().mkpath(path);
    return path;
}

} // namespace

// The installers and their file operations on a fake application tree, with the
// installation model scanning it.
class tst_ScriptUpdateManagerInstallers : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void abletonVariantOfVersion_data();
    void abletonVariantOfVersion();
    void versionTokens_data();
    void versionTokens();
    void versionFolderIsTheTargetVersionsOne();
    void cleanupKeepsOnlyTheKeptVersion();
    void cleanupRemovesOnlyItsOwnFolders_data();
    void cleanupRemovesOnlyItsOwnFolders();

    void copyReplacesTheTargetWithThePackageFolder();
    void failedCopyPutsTheLastGoodFolderBack_data();
    void failedCopyPutsTheLastGoodFolderBack();
    void linksInAPackageAreRefusedUntouched_data();
    void linksInAPackageAreRefusedUntouched();
    void aFolderReplacedTwiceKeepsItsFirstBackup_data();
    void aFolderReplacedTwiceKeepsItsFirstBackup();

    void abletonGetsTheVariantOfEachLive_data();
    void abletonGetsTheVariantOfEachLive();
    void abletonOutcomes_data();
    void abletonOutcomes();
    void abletonScriptsMoveTogether_data();
    void abletonScriptsMoveTogether();

    void bitwigExtensionIsInstalledUnderItsName();
    void bitwigKeepsTheOldExtensionWhenTheCopyFails();
    void bitwigLeavesWhatIsInTheWay_data();
    void bitwigLeavesWhatIsInTheWay();

    void reaperGetsThePackagesFilesAndKeepsTheUsers();
    void reaperFailureMidwayPutsBackWhatItReplaced();
    void reaperFailures_data();
    void reaperFailures();

private:
    void scan();
    QString addLive(const QString& name, const QString& version);

    // The tree owns the files on disk, the model scans them and the manager works from the model.
    // Declared in that order, they would also be destroyed in the reverse one, the manager before
    // the model it was given.
    std::unique_ptr<FakeAppTree> m_tree;
    std::unique_ptr<DAWInstallationModel> m_model;
    std::unique_ptr<ScriptUpdateManager> m_manager;
    // The one folder the scan configuration names, and the place where addLive() puts its bundles.
    // A bundle elsewhere would not be covered by that configuration.
    QString m_applications;
};

// Qt Test calls this before every test function and again for every data row, so rows share no
// files. The _data functions run before it and must not rely on the tree, the model or the
// manager.
void tst_ScriptUpdateManagerInstallers::init()
{
    m_tree = std::make_unique<FakeAppTree>();
    QVERIFY(m_tree->isValid());
    m_applications = m_tree->folder(QStringLiteral("Applications"));
    m_model = std::make_unique<DAWInstallationModel>();
    m_manager = std::make_unique<ScriptUpdateManager>();
    // Handed over as a raw pointer while m_model keeps ownership, so the model has to outlive the
    // manager.
    m_manager->setDawInstallationModel(m_model.get());
}

void tst_ScriptUpdateManagerInstallers::cleanup()
{
    // The manager goes first because it was given a pointer to the model, and the tree goes last
    // so that its folders exist for as long as either object does.
    m_manager.reset();
    m_model.reset();
    m_tree.reset();
}

// Fills the model from the tree as it is at this moment. A bundle added after the call stays
// unknown to installAbleton(), so tests call addLive() first.
void tst_ScriptUpdateManagerInstallers::scan()
{
    m_model->setScanConfigPath(m_tree->writeConfig(FakeAppTree::embeddedConfig({ m_applications })));
    // The spy has to be connected before startScan(), or an early scanFinished could be missed.
    // wait() counts emissions that arrive while it runs the event loop, so the signal is expected
    // after startScan() has returned.
    QSignalSpy finished(m_model.get(), &DAWInstallationModel::scanFinished);
    m_model->startScan();
    QVERIFY(finished.wait(kScanWaitMs));
}

// Adds a bundle and returns its path. The name keeps bundles apart and the version decides the
// variant; two bundles in one test need different names.
QString tst_ScriptUpdateManagerInstallers::addLive(const QString& name, const QString& version)
{
    return m_tree->addBundle(m_applications, QStringLiteral("Ableton Live %1.app").arg(name), version);
}

// The rows sit on the edges between variants: 12 and 12.0.5 still take the middle one, 12.1 the
// current one. A missing minor counts as 0, both in "12" and in "12.", and letters after the
// number, as in "12.10b3", do not disturb it.
void tst_ScriptUpdateManagerInstallers::abletonVariantOfVersion_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("variant");
    QTest::newRow("10.1.30") << "10.1.30" << kLegacy;
    QTest::newRow("9.7") << "9.7" << kLegacy;
    QTest::newRow("11.3.21") << "11.3.21" << kMiddle;
    QTest::newRow("12") << "12" << kMiddle;
    QTest::newRow("12. without minor") << "12." << kMiddle;
    QTest::newRow("12.0.5") << "12.0.5" << kMiddle;
    QTest::newRow("12.1") << "12.1" << kCurrent;
    QTest::newRow("12.10b3") << "12.10b3" << kCurrent;
    QTest::newRow("13.0") << "13.0" << kCurrent;
    // Twenty digits do not fit an int. A conversion that fell back to 0 on overflow would choose
    // the oldest variant, while a version this high belongs to the newest.
    QTest::newRow("major beyond int") << "99999999999999999999.0" << kCurrent;
    // Text that does not begin with a number, empty text included, falls to the oldest variant.
    // "Live 12.1" shows that the number is not searched for further along.
    QTest::newRow("empty") << "" << kLegacy;
    QTest::newRow("no number first") << "Live 12.1" << kLegacy;
}

void tst_ScriptUpdateManagerInstallers::abletonVariantOfVersion()
{
    QFETCH(QString, version);
    QFETCH(QString, variant);
    QCOMPARE(m_manager->abletonVersionSubfolderSuffix(version), variant);
}

// A version counts as contained when it stands as a whole and not as a piece of a longer version.
// Letters, underscores and a word's dot may touch it, but another digit or another numeric part
// may not: 3.1.7 is absent from 3.1.70, 13.1.7 and 3.1.7.2.
void tst_ScriptUpdateManagerInstallers::versionTokens_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("contains");
    QTest::newRow("whole name") << "3.1.7"
                                << "3.1.7" << true;
    QTest::newRow("after a letter") << "Kalder2_AbletonScripts_v3.1.7"
                                    << "3.1.7" << true;
    QTest::newRow("before an underscore") << "3.1.7_build"
                                          << "3.1.7" << true;
    QTest::newRow("after a word and a dot") << "scripts.3.1.7"
                                            << "3.1.7" << true;
    QTest::newRow("longer last part") << "Kalder2_AbletonScripts_3.1.70"
                                      << "3.1.7" << false;
    QTest::newRow("longer first part") << "13.1.7"
                                       << "3.1.7" << false;
    QTest::newRow("one more part") << "3.1.7.2"
                                   << "3.1.7" << false;
    // The first hit, inside 3.1.70, is rejected because a 0 follows it. The search has to go on
    // from there to reach the whole 3.1.7 at the end.
    QTest::newRow("second occurrence whole") << "3.1.70-and-3.1.7"
                                             << "3.1.7" << true;
    QTest::newRow("other version") << "3.1.6"
                                   << "3.1.7" << false;
    QTest::newRow("case counts") << "V1.0.0-RC"
                                 << "v1.0.0-rc" << false;
    // An empty version matches any name, so a caller that looks for one particular version has to
    // deal with an empty string itself.
    QTest::newRow("empty version is everywhere") << "anything"
                                                 << "" << true;
}

void tst_ScriptUpdateManagerInstallers::versionTokens()
{
    QFETCH(QString, name);
    QFETCH(QString, version);
    QFETCH(bool, contains);
    QCOMPARE(ScriptUpdateManager::containsVersionToken(name, version), contains);
}

void tst_ScriptUpdateManagerInstallers::versionFolderIsTheTargetVersionsOne()
{
    const QString staging = m_tree->folder(QStringLiteral("staging"));
    // Two names hold the whole token 3.1.7, the lower-case one and the hidden one, and the visible
    // folder must win whatever the case of its letters. The name ending in 3.1.70 guards against a
    // plain substring search.
    for (const char* name : { "__MACOSX", "Kalder2_AbletonScripts_3.1.6", "Kalder2_AbletonScripts_3.1.70",
             "kalder2_abletonscripts_3.1.7", ".Kalder2_3.1.7" })
        QDir().mkpath(staging + QLatin1Char('/') + QLatin1String(name));
    QCOMPARE(ScriptUpdateManager::findVersionFolder(staging, QStringLiteral("3.1.7")),
        staging + QStringLiteral("/kalder2_abletonscripts_3.1.7"));
    // Without a matching folder the result is an empty string, not the nearest version.
    QCOMPARE(ScriptUpdateManager::findVersionFolder(staging, QStringLiteral("3.2.0")), QString());
}

// Clean-up goes by whole folder names: 3.1.70 is removed although it starts with the kept 3.1.7.
// Loose files and names starting with two underscores stay.
void tst_ScriptUpdateManagerInstallers::cleanupKeepsOnlyTheKeptVersion()
{
    const QString cache = m_tree->folder(QStringLiteral("cache/ableton"));
    const QString outside = m_tree->folder(QStringLiteral("elsewhere"));
    QVERIFY(ScriptPackages::write(cache,
        { { "3.1.6/a.py", "old" }, { "3.1.7/a.py", "kept" }, { "3.1.70/a.py", "other" },
            { "loose.txt", "file" }, { "__keep/a.py", "passed over" } }));
    QVERIFY(ScriptPackages::write(outside, { { "precious.txt", "mine" } }));
    // Named like an old version so that it tempts the clean-up. Removing it recursively would
    // reach through to precious.txt in the other folder.
    QVERIFY(QFile::link(outside, cache + QStringLiteral("/3.0.0-link")));

    m_manager->cleanupOldVersions(cache, QStringLiteral("3.1.7"));

    // A link is read back as an entry of its own whose content is an arrow and its target, so this
    // shows that the link itself survived and still points to the same place.
    QCOMPARE(ScriptPackages::read(cache),
        (Files { { "3.1.7/a.py", "kept" }, { "loose.txt", "file" }, { "__keep/a.py", "passed over" },
            { "3.0.0-link", "-> " + outside.toUtf8() } }));
    QCOMPARE(ScriptPackages::read(outside), (Files { { "precious.txt", "mine" } }));
}

void tst_ScriptUpdateManagerInstallers::cleanupRemovesOnlyItsOwnFolders_data()
{
    QTest::addColumn<bool>("linked");
    QTest::newRow("a folder of the user's linked as the cache") << true;
    QTest::newRow("the user's folders in the cache itself") << false;
}

// A cache folder that is a link to a folder of the user's loses nothing, and
// in a cache of its own the clean-up takes only the version folders it made.
void tst_ScriptUpdateManagerInstallers::cleanupRemovesOnlyItsOwnFolders()
{
    QFETCH(bool, linked);
    const Files users { { "Album 2024/song.wav", "song" }, { "Mixes/final.wav", "mix" },
        { "notes.txt", "text" } };
    const QString music = m_tree->folder(QStringLiteral("Music"));
    QVERIFY(ScriptPackages::write(music, users));
    QVERIFY(ScriptPackages::write(music, { { "1.0.0/old.lua", "an earlier package" } }));
    // A fixed mode, so that the check at the end can tell whether the clean-up changed permissions
    // on the user's folder, directly or through the link.
    QVERIFY(::chmod(QFile::encodeName(music).constData(), 0755) == 0);
    QString cache = music;
    if (linked) {
        // The parent is a real folder and the cache folder itself is the link. That differs from
        // the test above, where the link lies inside the cache.
        cache = m_tree->folder(QStringLiteral("data/downloads/scripts")) + QStringLiteral("/reaper");
        QVERIFY(QFile::link(music, cache));
    }

    m_manager->cleanupOldVersions(cache, QStringLiteral("1.1.0"));

    // In a real cache 1.0.0 goes, being a version folder other than the kept 1.1.0, while "Album
    // 2024" stays although it has a number in its name. Behind a link even 1.0.0 stays.
    Files left = users;
    if (linked)
        left.insert("1.0.0/old.lua", "an earlier package");
    QCOMPARE(ScriptPackages::read(music), left);
    QCOMPARE(unixMode(music), 0755);
    QCOMPARE(QFileInfo(cache).isSymLink(), linked);
}

// The target is replaced and not merged: stale.py, which the package lacks, must be gone
// afterwards. Hidden files and files in hidden folders belong to the package and have to arrive as
// well.
void tst_ScriptUpdateManagerInstallers::copyReplacesTheTargetWithThePackageFolder()
{
    const QString package = m_tree->folder(QStringLiteral("package"));
    const QString target = m_tree->folder(QStringLiteral("scripts")) + QLatin1Char('/') + kMaster;
    QVERIFY(ScriptPackages::write(package,
        { { "Kalder2_Master/__init__.py", "new" }, { "Kalder2_Master/sub/deep/mod.py", "deep" },
            { "Kalder2_Master/.hidden", "hidden too" },
            { "Kalder2_Master/.config/k.ini", "hidden folder" } }));
    QVERIFY(ScriptPackages::write(target, { { "__init__.py", "old" }, { "stale.py", "gone" } }));
    // The user's own copy beside it is no backup of ours.
    const QString usersCopy = target + QStringLiteral(".bak");
    const Files users { { "__init__.py", "the user's own copy" } };
    QVERIFY(ScriptPackages::write(usersCopy, users));

    QString error;
    // Spelt with "." and a trailing slash: the relative paths must still be whole.
    QVERIFY2(m_manager->copyDirWithBackup(package + QStringLiteral("/./Kalder2_Master/"), target, error),
        qPrintable(error));
    QCOMPARE(ScriptPackages::read(target),
        (Files { { "__init__.py", "new" }, { "sub/deep/mod.py", "deep" }, { ".hidden", "hidden too" },
            { ".config/k.ini", "hidden folder" } }));
    // The backup exists to undo a failed copy, so a successful one must not leave it beside the
    // target. The user's .bak folder is not counted among the backups.
    QCOMPARE(ScriptInstallTransaction::backupsOf(target), QStringList());
    QCOMPARE(ScriptPackages::read(usersCopy), users);
}

// The three starting points differ in where the last good folder is. In the interrupted case the
// folder in place is the broken one, so saving it as the new backup would lose the good copy.
void tst_ScriptUpdateManagerInstallers::failedCopyPutsTheLastGoodFolderBack_data()
{
    QTest::addColumn<QString>("before");
    QTest::newRow("old folder in place") << "in place";
    QTest::newRow("backup left by an interrupted run") << "interrupted";
    QTest::newRow("the user's own .bak beside it") << "user's .bak";
}

void tst_ScriptUpdateManagerInstallers::failedCopyPutsTheLastGoodFolderBack()
{
    QFETCH(QString, before);
    const QString package = m_tree->folder(QStringLiteral("package"));
    const QString longName = QString(kLongNameLength, QLatin1Char('n')) + QStringLiteral(".py");
    // Two files, so that the copy can get partly done: a.py fits at the target and the long name
    // does not.
    QVERIFY(ScriptPackages::write(package, { { "a.py", "new a" }, { longName, "too deep to copy" } }));
    // Deep enough that the long file's path passes the limit, but nothing else's.
    const QString scripts = deepFolder(m_tree->root(), kPathMax - kLongNameLength - int(kMaster.size()));
    // The folder has 4095 - 200 - 14 = 3881 characters, so the target has 3896. The long file
    // would come to 3896 + 1 + 203 = 4100, past 4095, while a.py ends at 3901.
    const QString target = scripts + QLatin1Char('/') + kMaster;
    const QString usersCopy = target + QStringLiteral(".bak");
    const Files good { { "__init__.py", "last good" } };
    const Files users { { "__init__.py", "the user's own copy" } };
    if (before == "interrupted") {
        // As a run stopped mid-copy leaves it: its backup beside a half-copied
        // folder, and its record naming the backup.
        const QString backupName = QStringLiteral(".") + kMaster
            + QLatin1String(ScriptInstallTransaction::kBackupMarker) + QStringLiteral("k3x9q2aa");
        // The backup's name is a dot, the target's own name, the marker and a suffix. The manager
        // must find this one and put it back in place of the half-copied folder.
        QVERIFY(ScriptPackages::write(scripts + QLatin1Char('/') + backupName, good));
        QVERIFY(ScriptPackages::write(target, { { "a.py", "half copied" } }));
        QFile record(ScriptInstallTransaction::recordOf(target));
        QVERIFY(record.open(QIODevice::WriteOnly));
        // The record holds the bare name of the backup, without its folder.
        record.write(backupName.toUtf8());
        // Closing flushes the name to disk before the manager goes looking for it.
        record.close();
    } else {
        QVERIFY(ScriptPackages::write(target, good));
    }
    if (before == "user's .bak")
        QVERIFY(ScriptPackages::write(usersCopy, users));

    QString error;
    QVERIFY(!m_manager->copyDirWithBackup(package, target, error));
    // The start of the text ties the failure to the copy step. A refusal for some other reason
    // would leave the folder intact as well and make the next check prove nothing.
    QVERIFY2(error.startsWith(QStringLiteral("Cannot copy ")), qPrintable(error));
    QCOMPARE(ScriptPackages::read(target), good);
    QCOMPARE(ScriptInstallTransaction::backupsOf(target), QStringList());
    // Where no .bak was set up, the comparison is with an empty map, so the run must not have
    // created one either.
    QCOMPARE(ScriptPackages::read(usersCopy), before == "user's .bak" ? users : Files());
}

// Covers a link to a folder, a link to a file and a link in place of the source folder. Following
// any of them would bring content from outside the package into the target.
void tst_ScriptUpdateManagerInstallers::linksInAPackageAreRefusedUntouched_data()
{
    QTest::addColumn<QString>("linkInPackage");
    QTest::newRow("folder link inside") << "Kalder2_Master/lib";
    QTest::newRow("file link inside") << "Kalder2_Master/sub/secret.py";
    QTest::newRow("the source itself") << "Kalder2_Master";
}

void tst_ScriptUpdateManagerInstallers::linksInAPackageAreRefusedUntouched()
{
    QFETCH(QString, linkInPackage);
    const QString package = m_tree->folder(QStringLiteral("package"));
    const QString outside = m_tree->folder(QStringLiteral("outside"));
    const QString target = m_tree->folder(QStringLiteral("scripts")) + QLatin1Char('/') + kMaster;
    QVERIFY(ScriptPackages::write(outside, { { "secret.py", "outside" } }));
    QVERIFY(ScriptPackages::write(package, { { "Kalder2_Master/sub/a.py", "new" } }));
    const QString link = package + QLatin1Char('/') + linkInPackage;
    // For the last row the real folder written above has to make room, since a link cannot be
    // created over an existing folder. It is removed before the link exists, so the removal cannot
    // touch the folder outside.
    if (linkInPackage == kMaster)
        QDir(link).removeRecursively();
    // QFile::link() takes the file pointed to first and the name of the link second. The kind of
    // target follows from the row's name: a .py name links to the file, any other to the folder.
    QVERIFY(QFile::link(
        linkInPackage.endsWith(QStringLiteral(".py")) ? outside + QStringLiteral("/secret.py") : outside,
        link));
    QVERIFY(ScriptPackages::write(target, { { "__init__.py", "old" } }));

    QString error;
    QVERIFY(!m_manager->copyDirWithBackup(package + QLatin1Char('/') + kMaster, target, error));
    QVERIFY2(error.contains(QStringLiteral("symbolic link")), qPrintable(error));
    // The old content is complete, without a.py from the package, so a refused package changes
    // nothing in the target.
    QCOMPARE(ScriptPackages::read(target), (Files { { "__init__.py", "old" } }));
    QCOMPARE(ScriptPackages::read(outside), (Files { { "secret.py", "outside" } }));
}

// One Live listed twice (a linked Applications folder, a duplicated record):
// its folder is replaced twice in one install, and whatever ends the install,
// the user's folder is what comes back, never the package's first copy.
void tst_ScriptUpdateManagerInstallers::aFolderReplacedTwiceKeepsItsFirstBackup_data()
{
    QTest::addColumn<bool>("throughLink");
    QTest::addColumn<QString>("end");
    // Two spellings of the path times three endings make six rows. The linked spelling matters
    // because comparing path strings would not show that both name one folder.
    for (const bool throughLink : { false, true }) {
        const char* spelling = throughLink ? "through a linked folder" : "same path";
        QTest::addRow("%s, rolled back", spelling) << throughLink << "rollback";
        QTest::addRow("%s, second copy fails", spelling) << throughLink << "fails";
        QTest::addRow("%s, committed", spelling) << throughLink << "commit";
    }
}

void tst_ScriptUpdateManagerInstallers::aFolderReplacedTwiceKeepsItsFirstBackup()
{
    QFETCH(bool, throughLink);
    QFETCH(QString, end);
    const QString package = m_tree->folder(QStringLiteral("package"));
    const QString failing = m_tree->folder(QStringLiteral("failing"));
    const QString longName = QString(kLongNameLength, QLatin1Char('n')) + QStringLiteral(".py");
    QVERIFY(ScriptPackages::write(package, { { "__init__.py", "new" } }));
    QVERIFY(ScriptPackages::write(failing, { { "__init__.py", "newer" }, { longName, "too deep to copy" } }));
    // Deep enough that the long file's path passes the limit; the link has a name
    // of the same length beside the folder, so both spellings are as long.
    const QString scripts = deepFolder(m_tree->root(), kPathMax - kLongNameLength - int(kMaster.size()));
    const QFileInfo scriptsInfo(scripts);
    // Built from as many letters as the folder's own last component has, next to it in the same
    // parent. Through the link, too, the long file therefore comes to 4100 characters and fails as
    // planned.
    const QString link = scriptsInfo.absolutePath() + QLatin1Char('/')
        + QString(scriptsInfo.fileName().size(), QLatin1Char('l'));
    QVERIFY(QFile::link(scripts, link));
    const QString target = scripts + QLatin1Char('/') + kMaster;
    const QString again = (throughLink ? link : scripts) + QLatin1Char('/') + kMaster;
    // Two files that differ from both packages, so the original can be told from a first copy:
    // that copy has "new" in __init__.py and no mine.py.
    const Files original { { "__init__.py", "the user's" }, { "mine.py", "kept" } };
    QVERIFY(ScriptPackages::write(target, original));

    {
        // The block ends the transaction's life before the final checks, which therefore also
        // cover whatever its destructor does after a commit or a rollback.
        ScriptInstallTransaction install;
        QString error;
        QVERIFY2(install.replaceFolder(package, target, error), qPrintable(error));
        if (end == "fails") {
            QVERIFY(!install.replaceFolder(failing, again, error));
            QVERIFY2(error.startsWith(QStringLiteral("Cannot copy ")), qPrintable(error));
            // The failed call has by itself put back the user's folder and not the "new" copy that
            // was in place just before it. The rollback that follows must leave that state as it
            // is.
            QCOMPARE(ScriptPackages::read(target), original);
            install.rollback();
        } else {
            QVERIFY2(install.replaceFolder(package, again, error), qPrintable(error));
            if (end == "commit")
                install.commit();
            else
                install.rollback();
        }
    }
    const Files installed { { "__init__.py", "new" } };
    QCOMPARE(ScriptPackages::read(target), end == "commit" ? installed : original);
    QCOMPARE(ScriptInstallTransaction::backupsOf(target), QStringList());
}

void tst_ScriptUpdateManagerInstallers::abletonGetsTheVariantOfEachLive_data()
{
    QTest::addColumn<QString>("liveVersion");
    QTest::addColumn<QString>("variant");
    QTest::newRow("10.1.30") << "10.1.30" << kLegacy;
    QTest::newRow("11.3.21") << "11.3.21" << kMiddle;
    QTest::newRow("12") << "12" << kMiddle;
    QTest::newRow("12.0.5") << "12.0.5" << kMiddle;
    QTest::newRow("12.1") << "12.1" << kCurrent;
    QTest::newRow("13.0") << "13.0" << kCurrent;
}

// Checks the choice of variant through a whole install, with all three variants in the package, so
// that a wrong choice would copy a real folder and not simply fail.
void tst_ScriptUpdateManagerInstallers::abletonGetsTheVariantOfEachLive()
{
    QFETCH(QString, liveVersion);
    QFETCH(QString, variant);
    // Two bundles side by side, so one installation cannot take the other's variant.
    const QString live = addLive(QStringLiteral("Suite"), liveVersion);
    // The second Live is picked to need another variant: 10.0 takes the oldest when the first
    // needs the current one, and otherwise 13.0 takes the current one.
    const QString other = addLive(
        QStringLiteral("Other"), variant == kCurrent ? QStringLiteral("10.0") : QStringLiteral("13.0"));
    const QString staging = m_tree->folder(QStringLiteral("staging"));
    QVERIFY(ScriptPackages::write(
        staging, ScriptPackages::ableton(kVersionFolder, { kLegacy, kMiddle, kCurrent })));
    scan();

    QCOMPARE(m_manager->installAbleton(staging), QString());
    for (const QString& script : { kMaster, kSpare })
        QCOMPARE(ScriptPackages::read(abletonScripts(live) + QLatin1Char('/') + script),
            (Files { { "__init__.py", ScriptPackages::scriptContent(variant, script) } }));
    // Looks for the first Live's text anywhere in the second bundle's scripts. One shared choice
    // for both bundles would be caught here.
    QVERIFY(!ScriptPackages::read(abletonScripts(other))
                 .values()
                 .contains(ScriptPackages::scriptContent(variant, kMaster)));
}

// Separates what fails the install from what is merely logged. As long as something was installed
// the error stays empty and the gap becomes a warning; with nothing installed a text comes back.
void tst_ScriptUpdateManagerInstallers::abletonOutcomes_data()
{
    QTest::addColumn<QStringList>("liveVersions");
    QTest::addColumn<QStringList>("variants");
    QTest::addColumn<QStringList>("scripts");
    QTest::addColumn<QString>("error"); // the start of the returned text
    QTest::addColumn<QStringList>("installed"); // "<live version>/<script>"
    QTest::addColumn<QString>("warning");

    const QStringList both { kMaster, kSpare };
    QTest::newRow("one of two variants missing")
        << QStringList { "11.3.21", "12.1" } << QStringList { kMiddle } << both << ""
        << QStringList { "11.3.21/Kalder2_Master", "11.3.21/Kalder2_Spare" }
        << "Partial install warning: No subfolder matching 'ablt12.1+' found for Ableton 12.1";
    QTest::newRow("no variant for the only Live")
        << QStringList { "12.1" } << QStringList { kLegacy } << both
        << "No subfolder matching 'ablt12.1+' found for Ableton 12.1 in " << QStringList() << "";
    // Accepted here because this Live has no scripts yet. With both already installed the same gap
    // fails the install, as the last row of abletonScriptsMoveTogether shows.
    QTest::newRow("variant without its spare")
        << QStringList { "12.0.5" } << QStringList { kMiddle } << QStringList { kMaster } << ""
        << QStringList { "12.0.5/Kalder2_Master" } << "Source folder not found:";
    QTest::newRow("package without script folders")
        << QStringList { "12.0.5" } << QStringList { kMiddle } << QStringList { "Other_Script" }
        << "No Ableton scripts were installed" << QStringList() << "Source folder not found:";
    QTest::newRow("no Live installed")
        << QStringList() << QStringList { kMiddle } << both
        << "No Ableton installations found on this system." << QStringList() << "";
}

void tst_ScriptUpdateManagerInstallers::abletonOutcomes()
{
    QFETCH(QStringList, liveVersions);
    QFETCH(QStringList, variants);
    QFETCH(QStringList, scripts);
    QFETCH(QString, error);
    QFETCH(QStringList, installed);
    QFETCH(QString, warning);

    // A QMap iterates in key order, so the scripts found below come out sorted by version, master
    // before spare. The installed column has to list them in that order.
    QMap<QString, QString> bundles;
    for (const QString& version : liveVersions)
        bundles.insert(version, addLive(QStringLiteral("Build ") + version, version));
    const QString staging = m_tree->folder(QStringLiteral("staging"));
    QVERIFY(ScriptPackages::write(staging, ScriptPackages::ableton(kVersionFolder, variants, scripts)));
    scan();

    // Created after the scan, so that it holds the messages of the install and not those of the
    // scan.
    LogCapture log;
    const QString result = m_manager->installAbleton(staging);
    // Every string starts with an empty one, so startsWith() alone would accept any error text in
    // the rows that expect success.
    QVERIFY2(error.isEmpty() ? result.isEmpty() : result.startsWith(error), qPrintable(result));
    QStringList found;
    for (auto it = bundles.cbegin(); it != bundles.cend(); ++it) {
        for (const QString& script : { kMaster, kSpare }) {
            if (QFileInfo::exists(abletonScripts(it.value()) + QLatin1Char('/') + script))
                found << it.key() + QLatin1Char('/') + script;
        }
    }
    QCOMPARE(found, installed);
    if (!warning.isEmpty())
        QVERIFY(log.contains(QtWarningMsg, warning));
}

// Master and Spare of one Live are always at one version: a copy that fails
// after others succeeded (here a link in the package's Spare) undoes the whole
// install and fails it, and a package without one of them leaves both installed.
void tst_ScriptUpdateManagerInstallers::abletonScriptsMoveTogether_data()
{
    QTest::addColumn<QStringList>("liveVersions");
    QTest::addColumn<QStringList>("scripts");
    QTest::addColumn<bool>("linkInSpare");
    QTest::addColumn<QString>("error");
    const QStringList both { kMaster, kSpare };
    QTest::newRow("spare copy fails after the master's")
        << QStringList { "12.0.5" } << both << true << "Failed to install Kalder2_Spare to ";
    // Whichever Live comes first, the other's scripts are put back too.
    QTest::newRow("one of two Lives fails")
        << QStringList { "10.1.30", "12.0.5" } << both << true << "Failed to install Kalder2_Spare to ";
    QTest::newRow("package without the spare") << QStringList { "12.0.5" } << QStringList { kMaster } << false
                                               << "The package holds no Kalder2_Spare for Ableton 12.0.5";
}

void tst_ScriptUpdateManagerInstallers::abletonScriptsMoveTogether()
{
    QFETCH(QStringList, liveVersions);
    QFETCH(QStringList, scripts);
    QFETCH(bool, linkInSpare);
    QFETCH(QString, error);
    QStringList bundles;
    for (const QString& version : liveVersions) {
        bundles << addLive(QStringLiteral("Build ") + version, version);
        // Both scripts are already there with text of their own, so a mix of old and new after a
        // failed install would show.
        for (const QString& script : { kMaster, kSpare })
            QVERIFY(ScriptPackages::write(abletonScripts(bundles.last()) + QLatin1Char('/') + script,
                { { "__init__.py", "old " + script.toUtf8() } }));
    }
    const QString staging = m_tree->folder(QStringLiteral("staging"));
    QVERIFY(ScriptPackages::write(
        staging, ScriptPackages::ableton(kVersionFolder, { kLegacy, kMiddle }, scripts)));
    // The link lies in the spare of the 12.0 variant. With two Lives, 10.1.30 gets an intact
    // package and 12.0.5 a broken one, so scripts copied to the first have to be undone because of
    // the second.
    if (linkInSpare)
        QVERIFY(QFile::link(m_tree->root(),
            staging + QLatin1Char('/') + kVersionFolder + QLatin1Char('/') + kMiddle
                + QStringLiteral("/Kalder2_Spare/up")));
    scan();

    const QString result = m_manager->installAbleton(staging);
    QVERIFY2(result.startsWith(error), qPrintable(result));
    for (const QString& bundle : std::as_const(bundles)) {
        for (const QString& script : { kMaster, kSpare }) {
            const QString installed = abletonScripts(bundle) + QLatin1Char('/') + script;
            QCOMPARE(
                ScriptPackages::read(installed), (Files { { "__init__.py", "old " + script.toUtf8() } }));
            // Putting the old folders back must also use up their backups.
            QCOMPARE(ScriptInstallTransaction::backupsOf(installed), QStringList());
        }
    }
}

// The package names the file with a version and an upper-case suffix; it is installed under one
// fixed name, so it replaces the old extension and does not sit beside it. The namesake under
// __MACOSX has to be passed over, and the README is not copied.
void tst_ScriptUpdateManagerInstallers::bitwigExtensionIsInstalledUnderItsName()
{
    const QString staging = m_tree->folder(QStringLiteral("staging"));
    const QString extensions
        = m_tree->root() + QStringLiteral("/Documents/Bitwig Studio/Extensions/Talvix Controllers");
    QVERIFY(ScriptPackages::write(staging,
        { { "__MACOSX/Bitwig/Kalder2_1.0.1.BWEXTENSION", "resource fork" },
            { "Bitwig/Kalder2_1.0.1.BWEXTENSION", "new extension" }, { "README.txt", "read me" } }));
    QVERIFY(ScriptPackages::write(
        extensions, { { "Kalder.bwextension", "old extension" }, { "Other.bwextension", "other" } }));
    m_manager->setBitwigExtensionFolder(extensions);

    QCOMPARE(m_manager->installBitwig(staging), QString());
    QCOMPARE(ScriptPackages::read(extensions),
        (Files { { "Kalder.bwextension", "new extension" }, { "Other.bwextension", "other" } }));
}

// A write that runs out of space must not cost the user the working extension, so the old file has
// to stay whole until the new one is complete.
void tst_ScriptUpdateManagerInstallers::bitwigKeepsTheOldExtensionWhenTheCopyFails()
{
    const QString staging = m_tree->folder(QStringLiteral("staging"));
    QVERIFY(ScriptPackages::write(staging, { { "Kalder2.bwextension", QByteArray(5000, 'n') } }));
    // The copy meets a full disk.
    SmallDisk disk;
    QVERIFY(disk.isValid());
    const QString extensions = disk.filePath(QStringLiteral("Extensions"));
    QVERIFY(ScriptPackages::write(extensions, { { "Kalder.bwextension", "old extension" } }));
    m_manager->setBitwigExtensionFolder(extensions);

    // Filled after the old extension was written, as that write needs space too, and released
    // again before the result is read back.
    QVERIFY(disk.fill());
    const QString error = m_manager->installBitwig(staging);
    disk.release();
    QVERIFY2(error.startsWith(
                 QStringLiteral("Failed to copy extension to: %1/Kalder.bwextension (").arg(extensions)),
        qPrintable(error));
    // The whole folder is compared, so a partly written file left beside the old extension would
    // fail the test as well.
    QCOMPARE(ScriptPackages::read(extensions),
        (QMap<QString, QByteArray> { { QStringLiteral("Kalder.bwextension"), "old extension" } }));
}

// In the second row the link's target does not exist. QFileInfo::exists() follows links and
// reports false for such a one, so the installer has to look at the link itself to see that the
// place is taken.
void tst_ScriptUpdateManagerInstallers::bitwigLeavesWhatIsInTheWay_data()
{
    QTest::addColumn<QString>("inTheWay");
    QTest::newRow("a link to the user's text") << "link";
    QTest::newRow("a dangling link") << "dangling";
}

// A link where the extension goes (the user's working copy linked in) is
// theirs, as in a Reaper merge: the install is refused and nothing changes,
// neither the link nor what it points to.
void tst_ScriptUpdateManagerInstallers::bitwigLeavesWhatIsInTheWay()
{
    QFETCH(QString, inTheWay);
    const QString staging = m_tree->folder(QStringLiteral("staging"));
    QVERIFY(ScriptPackages::write(staging, { { "Kalder2_1.0.1.bwextension", "new extension" } }));
    const QString documents = m_tree->folder(QStringLiteral("Documents"));
    const QString text = documents + QStringLiteral("/my notes.txt");
    if (inTheWay == QLatin1String("link")) {
        QVERIFY(ScriptPackages::write(documents, { { "my notes.txt", "the user's text" } }));
        QVERIFY(::chmod(QFile::encodeName(text).constData(), 0644) == 0);
    }
    const QString extensions = m_tree->folder(QStringLiteral("Extensions"));
    const QString target = extensions + QLatin1String("/Kalder.bwextension");
    // QFile::link() does not need its target to exist, which is how the dangling row comes about:
    // the text file is written only in the other row.
    QVERIFY(QFile::link(text, target));
    m_manager->setBitwigExtensionFolder(extensions);

    const QString error = m_manager->installBitwig(staging);
    QVERIFY2(error.endsWith(QStringLiteral("%1 is in the way").arg(target)), qPrintable(error));
    // Still the same link to the same path, not a regular file put in its place.
    QCOMPARE(QFileInfo(target).symLinkTarget(), text);
    if (inTheWay == QLatin1String("link")) {
        QCOMPARE(ScriptPackages::read(documents), (Files { { "my notes.txt", "the user's text" } }));
        QCOMPARE(unixMode(text), 0644);
    } else {
        // Opening a dangling link for writing would create the file it names, so its absence shows
        // that nothing was written through the link.
        QVERIFY(!QFileInfo::exists(text));
    }
}

// The user's Reaper folder is theirs: the package's files go over the same
// paths, top-level files included, and every other file stays where it was.
void tst_ScriptUpdateManagerInstallers::reaperGetsThePackagesFilesAndKeepsTheUsers()
{
    const QString staging = m_tree->folder(QStringLiteral("staging"));
    const QString reaper = m_tree->folder(QStringLiteral("REAPER/Scripts"));
    // Names that start with two underscores are passed over at both levels, here __MACOSX at the
    // top and __pycache__ inside a script folder. Hidden entries such as .config and .layout do
    // belong to the package.
    QVERIFY(ScriptPackages::write(staging,
        { { "Kalder2_Reaper/kalder.lua", "new" }, { "Kalder2_Reaper/lib/util.lua", "util" },
            { "__MACOSX/Kalder2_Reaper/._kalder.lua", "fork" }, { "Kalder2_Reaper/__pycache__/x", "cache" },
            { "Kalder2_Launch.lua", "launcher" }, { ".config/k.ini", "hidden" },
            { "Kalder2_Reaper/.layout", "hidden too" } }));
    QVERIFY(ScriptPackages::write(reaper,
        { { "Kalder2_Reaper/kalder.lua", "old" }, { "Kalder2_Reaper/my_layout.lua", "the user's own" },
            { "My Scripts/mine.lua", "the user's" }, { "Kalder2_Launch.lua", "old launcher" } }));
    m_manager->setReaperScriptFolder(reaper);

    QCOMPARE(m_manager->installReaper(staging), QString());
    // A merge and not a replacement: my_layout.lua stays inside a folder the package also writes
    // to, whereas the Live install would have removed it.
    QCOMPARE(ScriptPackages::read(reaper),
        (Files { { "Kalder2_Reaper/kalder.lua", "new" }, { "Kalder2_Reaper/lib/util.lua", "util" },
            { "Kalder2_Reaper/my_layout.lua", "the user's own" }, { "My Scripts/mine.lua", "the user's" },
            { "Kalder2_Launch.lua", "launcher" }, { ".config/k.ini", "hidden" },
            { "Kalder2_Reaper/.layout", "hidden too" } }));
    // The replaced files' copies are gone with the install.
    QCOMPARE(QDir(m_tree->root())
                 .entryList(QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot)
                 .filter(QStringLiteral(".script-install")),
        QStringList());
}

// A write that fails halfway (here a path past the system's limit, reached
// after earlier files were written) leaves the user's folder as it was.
void tst_ScriptUpdateManagerInstallers::reaperFailureMidwayPutsBackWhatItReplaced()
{
    const QString staging = m_tree->folder(QStringLiteral("staging"));
    // A name made of z sorts behind kalder.lua and lib, so in a listing by name the failing file
    // comes after files that can be written.
    const QString longName = QString(kLongNameLength, QLatin1Char('z')) + QStringLiteral(".lua");
    QVERIFY(ScriptPackages::write(staging,
        { { "Kalder2_Reaper/kalder.lua", "new" }, { "Kalder2_Reaper/lib/util.lua", "util" },
            { "Kalder2_Reaper/" + longName, "too deep to write" }, { "Kalder2_Launch.lua", "launcher" } }));
    // Deep enough that the long file's path passes the limit, but nothing else's.
    const QString reaper = deepFolder(m_tree->root(), kPathMax - kLongNameLength - int(kMaster.size()));
    const Files before { { "Kalder2_Reaper/kalder.lua", "old" },
        { "Kalder2_Reaper/my_layout.lua", "the user's own" }, { "My Scripts/mine.lua", "the user's" } };
    // The script folder's name has 14 characters, the same as the master's used in the length
    // above. So the long file comes to 3881 + 15 + 1 + 204 = 4101 characters, past 4095, while
    // lib/util.lua ends at 3909.
    QVERIFY(ScriptPackages::write(reaper, before));
    m_manager->setReaperScriptFolder(reaper);

    const QString result = m_manager->installReaper(staging);
    QVERIFY2(
        result.startsWith(QStringLiteral("Failed to install the Reaper scripts to ")), qPrintable(result));
    QVERIFY2(result.contains(longName), qPrintable(result));
    QCOMPARE(ScriptPackages::read(reaper), before);
    // The map above is made of files, so a lib folder that the install created and left empty is
    // checked for separately.
    QVERIFY(!QFileInfo::exists(reaper + QStringLiteral("/Kalder2_Reaper/lib")));
}

void tst_ScriptUpdateManagerInstallers::reaperFailures_data()
{
    QTest::addColumn<Files>("package");
    QTest::addColumn<bool>("reaperFolderExists");
    QTest::addColumn<QString>("error");
    // Both names start with two underscores, one a folder and one a loose file, which leaves
    // nothing to install. That must be reported and not pass as a success with no files.
    QTest::newRow("only passed-over entries")
        << Files { { "__MACOSX/x.lua", "fork" }, { "__notes.txt", "passed over" } } << true
        << "No script folders found in the Reaper package: ";
    QTest::newRow("Reaper folder gone") << Files { { "Kalder2_Reaper/kalder.lua", "new" } } << false
                                        << "Reaper scripts folder does not exist: ";
}

void tst_ScriptUpdateManagerInstallers::reaperFailures()
{
    QFETCH(Files, package);
    QFETCH(bool, reaperFolderExists);
    QFETCH(QString, error);
    const QString staging = m_tree->folder(QStringLiteral("staging"));
    QVERIFY(ScriptPackages::write(staging, package));
    // Just the path is put together here; the folder comes into being through the write below, and
    // in the second row it stays absent.
    const QString reaper = m_tree->root() + QStringLiteral("/REAPER/Scripts");
    if (reaperFolderExists)
        QVERIFY(ScriptPackages::write(reaper, { { "My Scripts/mine.lua", "the user's" } }));
    m_manager->setReaperScriptFolder(reaper);

    const QString result = m_manager->installReaper(staging);
    QVERIFY2(result.startsWith(error), qPrintable(result));
    QVERIFY(!QFileInfo::exists(reaper + QStringLiteral("/Kalder2_Reaper")));
    // A folder that was missing must still be missing: the installer reports it and does not
    // create it.
    QCOMPARE(QFileInfo::exists(reaper), reaperFolderExists);
}

// Sets up a core application without a GUI, whose event loop scan() needs while it waits. The moc
// output is included after it because the Q_OBJECT class is defined in this source file and not in
// a header.
QTEST_GUILESS_MAIN(tst_ScriptUpdateManagerInstallers)
#include "tst_ScriptUpdateManagerInstallers.moc"
