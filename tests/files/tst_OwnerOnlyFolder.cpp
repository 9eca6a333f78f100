#include "files/OwnerOnlyFolder.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kOwnerOnlyMode = 0700;
constexpr int kProcessWaitMs = 30000;

int modeOf(const QString& path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

// The umask of the test for as long as it lives.
class Umask
{
public:
    explicit Umask(mode_t mask)
        : m_old(::umask(mask))
    {
    }
    ~Umask() { ::umask(m_old); }

private:
    mode_t m_old;
};

} // namespace

// Folders the program makes are its user's alone whatever the umask: another
// user can neither list them nor put a file of theirs (a settings file that
// names their proxy) in them.
class tst_OwnerOnlyFolder : public QObject
{
    Q_OBJECT

private slots:
    void everyLevelMadeIsOwnerOnly_data();
    void everyLevelMadeIsOwnerOnly();
    void aFolderThatWasThereIsLeftAlone();
    void aLinkInTheFoldersPlaceKeepsWhatItPointsTo();
    void anotherUserCannotPutAFileInIt();
};

void tst_OwnerOnlyFolder::everyLevelMadeIsOwnerOnly_data()
{
    QTest::addColumn<int>("mask");
    QTest::newRow("umask 000") << 0000;
    QTest::newRow("umask 002") << 0002;
    QTest::newRow("umask 022") << 0022;
    QTest::newRow("umask 077") << 0077;
}

void tst_OwnerOnlyFolder::everyLevelMadeIsOwnerOnly()
{
    QFETCH(int, mask);
    QTemporaryDir root;
    const Umask scopedUmask { mode_t(mask) };
    const QString leaf = root.filePath(QStringLiteral("a/b c/d"));
    QVERIFY(OwnerOnlyFolder::makePath(leaf));
    for (const char* level : { "a", "a/b c", "a/b c/d" })
        QCOMPARE(modeOf(root.filePath(QString::fromLatin1(level))), kOwnerOnlyMode);
    // Made already: true, and still the owner's.
    QVERIFY(OwnerOnlyFolder::makePath(leaf));
    QVERIFY(OwnerOnlyFolder::makeOwn(leaf));
    QCOMPARE(modeOf(leaf), kOwnerOnlyMode);
    QVERIFY(OwnerOnlyFolder::make(root.filePath(QStringLiteral("e"))));
    QCOMPARE(modeOf(root.filePath(QStringLiteral("e"))), kOwnerOnlyMode);
    QVERIFY(!OwnerOnlyFolder::make(root.filePath(QStringLiteral("e"))));
}

void tst_OwnerOnlyFolder::aFolderThatWasThereIsLeftAlone()
{
    QTemporaryDir root;
    const QString shared = root.filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkdir(shared));
    QVERIFY(QFile::setPermissions(shared, QFileDevice::Permissions(0x7755)));
    QVERIFY(OwnerOnlyFolder::makePath(shared + QStringLiteral("/ours")));
    QCOMPARE(modeOf(shared), 0755);
    QCOMPARE(modeOf(shared + QStringLiteral("/ours")), kOwnerOnlyMode);
    // A folder of the program's own is closed when it was found open.
    QVERIFY(OwnerOnlyFolder::makeOwn(shared));
    QCOMPARE(modeOf(shared), kOwnerOnlyMode);
}

// A folder of the user's linked where the program's own goes (moved to
// another disk) is used as it is: its mode is the user's.
void tst_OwnerOnlyFolder::aLinkInTheFoldersPlaceKeepsWhatItPointsTo()
{
    QTemporaryDir root;
    const QString users = root.filePath(QStringLiteral("on another disk"));
    QVERIFY(QDir().mkdir(users));
    QVERIFY(QFile::setPermissions(users, QFileDevice::Permissions(0x7755)));
    const QString own = root.filePath(QStringLiteral("log_batches"));
    QVERIFY(QFile::link(users, own));
    QVERIFY(OwnerOnlyFolder::makeOwn(own));
    QVERIFY(OwnerOnlyFolder::makePath(own));
    QCOMPARE(modeOf(users), 0755);
    QVERIFY(QFileInfo(own).isSymLink());
}

void tst_OwnerOnlyFolder::anotherUserCannotPutAFileInIt()
{
    // Only root may take another user's id: otherwise setpriv itself fails,
    // and the check below would pass whatever the folder's mode.
    if (::geteuid() != 0)
        QSKIP("needs root to act as another user");
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty())
        QSKIP("setpriv is not installed");
    QTemporaryDir root;
    // The other user may walk to the folder, as to any home.
    QVERIFY(QFile::setPermissions(root.path(), QFileDevice::Permissions(0x7755)));
    const Umask scopedUmask { 0 };
    const QString folder = root.filePath(QStringLiteral("TalvixLink"));
    QVERIFY(OwnerOnlyFolder::makePath(folder));
    QProcess other;
    other.setStandardInputFile(QProcess::nullDevice());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    other.setProcessEnvironment(environment);
    other.start(setpriv,
        { QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
            QStringLiteral("touch"), folder + QStringLiteral("/TalvixLink.conf") });
    QVERIFY(other.waitForFinished(kProcessWaitMs));
    QVERIFY2(other.exitCode() != 0, "another user put a file in the folder");
    // Refused by the folder, not by a failed change of user.
    const QByteArray complaint = other.readAllStandardError();
    QVERIFY2(complaint.contains("touch") && complaint.contains("Permission denied"), complaint.constData());
    QVERIFY(!QFile::exists(folder + QStringLiteral("/TalvixLink.conf")));
}

QTEST_GUILESS_MAIN(tst_OwnerOnlyFolder)
#include "tst_OwnerOnlyFolder.moc"
