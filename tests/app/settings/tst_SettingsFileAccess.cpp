#include "app/settings/SettingsFileAccess.h"
#include "app/settings/SettingsFileScreen.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTest>

#include <sys/stat.h>

namespace {

const QString kSecretKey = QStringLiteral("update/requestSecret");
const QString kSecret = QStringLiteral("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
constexpr QFileDevice::Permissions kOthers = QFileDevice::ReadGroup | QFileDevice::WriteGroup
    | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
constexpr mode_t kCommonUmask = 022;

bool readableByOthers(const QString& path)
{
    return (QFileInfo(path).permissions() & kOthers) != 0;
}

} // namespace

class tst_SettingsFileAccess : public QObject
{
    Q_OBJECT

    QString m_path;

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Talvix Tests"));
        QCoreApplication::setApplicationName(QStringLiteral("tst_SettingsFileAccess"));
        m_path = QSettings().fileName();
        // What a user's session gives new files: readable by all.
        ::umask(kCommonUmask);
    }

    void init()
    {
        QFile::remove(m_path);
        QFile::remove(m_path + SettingsFileScreen::kSetAsideSuffix);
    }

    // The secrets QSettings writes stay with the file's owner, whether the file
    // is new or was left readable by all by an earlier version.
    void theSecretsFileIsOwnerOnly_data()
    {
        QTest::addColumn<bool>("existedReadableByAll");
        QTest::newRow("first start, no file yet") << false;
        QTest::newRow("file left readable by all") << true;
    }

    void theSecretsFileIsOwnerOnly()
    {
        QFETCH(bool, existedReadableByAll);
        if (existedReadableByAll) {
            QSettings().setValue(QStringLiteral("app/currentDAW"), 2);
            QSettings().sync();
            QVERIFY(readableByOthers(m_path));
        }

        QVERIFY(SettingsFileAccess::restrictUserSettings());
        {
            QSettings settings;
            settings.setValue(kSecretKey, kSecret);
            settings.sync();
            QCOMPARE(settings.status(), QSettings::NoError);
        }

        QVERIFY(!readableByOthers(m_path));
        QVERIFY(QFileInfo(m_path).permissions().testFlags(SettingsFileAccess::kOwnerOnly));
        QCOMPARE(QSettings().value(kSecretKey).toString(), kSecret);
        if (existedReadableByAll)
            QCOMPARE(QSettings().value(QStringLiteral("app/currentDAW")).toInt(), 2);
    }

    // The folder the settings file goes in is made for its owner alone whatever
    // the umask: in a folder open to all, another user could put a settings
    // file of theirs in its place and point the uploader at their proxy.
    void theSettingsFolderIsOwnerOnlyWhateverTheUmask_data()
    {
        QTest::addColumn<bool>("existedOpenToAll");
        QTest::newRow("made under umask 000") << false;
        QTest::newRow("made 777 by an earlier version") << true;
    }

    void theSettingsFolderIsOwnerOnlyWhateverTheUmask()
    {
        QFETCH(bool, existedOpenToAll);
        const QString folder = QFileInfo(m_path).absolutePath();
        QVERIFY(QDir(folder).removeRecursively());
        ::umask(0);
        if (existedOpenToAll) {
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions(0x7777)));
        }
        const bool restricted = SettingsFileAccess::restrictUserSettings();
        ::umask(kCommonUmask);
        QVERIFY(restricted);
        QCOMPARE(QFileInfo(folder).permissions()
                & (kOthers | QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // The copy the screen keeps of a file it had to rewrite holds the same secrets.
    void theSetAsideCopyIsOwnerOnly()
    {
        {
            QSettings settings;
            settings.setValue(kSecretKey, kSecret);
        }
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::Append));
        file.write("[update]\nsettings=@Variant(\\0\\0\\0\\t\\xe\\0\\0\\0)\n");
        file.close();

        QCOMPARE(
            SettingsFileScreen::screen(m_path).leftOut, QStringList { QStringLiteral("update/settings") });
        QVERIFY(QFile::exists(m_path + SettingsFileScreen::kSetAsideSuffix));
        QVERIFY(!readableByOthers(m_path + SettingsFileScreen::kSetAsideSuffix));
        QVERIFY(!readableByOthers(m_path));
        QCOMPARE(QSettings().value(kSecretKey).toString(), kSecret);
    }
};

QTEST_GUILESS_MAIN(tst_SettingsFileAccess)
#include "tst_SettingsFileAccess.moc"
