/*
 * Tests the classes that connect the app to its update framework: version comparison, the
 * delegate's channels and URLs, the driver's stored replies and the bundle's version fix. The rows
 * of a _data function feed the test of the same name. Two kinds of state outlive a test: the user
 * defaults, which the channel test empties again, and the version fix, which stays for the
 * process. Qt Test runs the slots in declaration order, so the fix's test must stay ahead of any
 * other that builds an AppUpdater.
 */
#include "platform/softwareupdate/AppBundle.h"
#include "platform/softwareupdate/UserDefaults.h"
#include "update/AppUpdater.h"
#include "update/AppUpdaterDelegate.h"
#include "update/HeadlessUserDriver.h"
#include "update/TalvixSemVerComparator.h"
#include "update/TalvixVersionFix.h"

#include <QTest>

using namespace SoftwareUpdate;

// Lets the enum be a column type of a test table, whose cells are stored by metatype.
Q_DECLARE_METATYPE(SoftwareUpdate::VersionOrder)

class tst_UpdateFrameworkAdapters : public QObject
{
    Q_OBJECT

private slots:
    // First: the fix is installed once per process.
    void theVersionFixAnswersForTheMainBundleOnly();
    void comparator_data();
    void comparator();
    void channels_data();
    void channels();
    void theDelegateHandsOnlySignedUrls();
    void theDriverKeepsRepliesWithoutAnOwner();
};

void tst_UpdateFrameworkAdapters::comparator_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<VersionOrder>("order");
    QTest::newRow("same") << "1.2.0"
                          << "1.2.0" << VersionOrder::Same;
    QTest::newRow("pre-release is older") << "1.2.0-beta"
                                          << "1.2.0" << VersionOrder::Ascending;
    QTest::newRow("release is newer") << "1.2.0"
                                      << "1.2.0-rc1" << VersionOrder::Descending;
    // What follows the dash is not ranked: beta.1 and beta.2 share the base 1.2.0 and both are
    // pre-releases, so they count as equal.
    QTest::newRow("two pre-releases") << "1.2.0-beta.1"
                                      << "1.2.0-beta.2" << VersionOrder::Same;
    QTest::newRow("bases decide") << "1.3.0-beta"
                                  << "1.2.0" << VersionOrder::Descending;
    // The base ends at the first dash. Cut at the last one, it would be "1.2.0-rc" and no longer
    // equal 1.2.0.
    QTest::newRow("two dashes") << "1.2.0-rc-2"
                                << "1.2.0" << VersionOrder::Ascending;
    // As text "1.10.0" would sort before "1.9.0"; as numbers 10 is above 9.
    QTest::newRow("numeric parts") << "1.10.0"
                                   << "1.9.0" << VersionOrder::Descending;
    QTest::newRow("missing part") << "1.2"
                                  << "1.2.1" << VersionOrder::Ascending;
}

void tst_UpdateFrameworkAdapters::comparator()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(VersionOrder, order);
    QCOMPARE(TalvixSemVerComparator().compareVersion(a, b), order);
}

void tst_UpdateFrameworkAdapters::channels_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("channels");
    QTest::newRow("none") << QString() << QStringList();
    QTest::newRow("beta") << "beta" << QStringList { "beta" };
    QTest::newRow("prerelease") << "prerelease" << QStringList { "prerelease" };
    // Names match by exact case, and an unknown name gives no channel rather than an error.
    QTest::newRow("capital B") << "Beta" << QStringList();
    QTest::newRow("other") << "nightly" << QStringList();
}

void tst_UpdateFrameworkAdapters::channels()
{
    QFETCH(QString, stored);
    QFETCH(QStringList, channels);
    // Stored before the delegate is asked: the allowed channels come from this setting, and
    // reading them needs no updater.
    UserDefaults::standard().setString(QLatin1String(UserDefaults::kUpdateChannelKey), stored);
    const AppUpdaterDelegate delegate(nullptr);
    QStringList allowed = delegate.allowedChannels().values();
    // Sorted so that the result does not depend on the order in which values() lists the channels.
    allowed.sort();
    QCOMPARE(allowed, channels);
    UserDefaults::standard().setString(QLatin1String(UserDefaults::kUpdateChannelKey), QString());
}

void tst_UpdateFrameworkAdapters::theDelegateHandsOnlySignedUrls()
{
    AppUpdater updater;
    AppUpdaterDelegate delegate(&updater);
    // Before the signer answered there is no feed, and the download keeps its own URL.
    QCOMPARE(delegate.feedUrlString(), QString());
    DownloadRequest request { QUrl(QStringLiteral("https://feed.example/a.zip")) };
    delegate.willDownloadUpdate(AppcastItem(), request);
    QCOMPARE(request.url, QUrl(QStringLiteral("https://feed.example/a.zip")));
    // Without an owner the abort has nobody to report to: it must be harmless and leave the
    // updater Idle.
    delegate.setOwner(nullptr);
    delegate.didAbortWithError({ QString(), 1, QStringLiteral("gone"), QString() });
    QCOMPARE(updater.updateState(), AppUpdater::Idle);
}

void tst_UpdateFrameworkAdapters::theDriverKeepsRepliesWithoutAnOwner()
{
    HeadlessUserDriver driver(nullptr);
    QList<UserChoice> answers;
    driver.showUpdateFound(AppcastItem { "1.3.0", {}, "https://x.example/a.zip", {} }, UpdateStateInfo(),
        [&](UserChoice choice) { answers.append(choice); });
    QVERIFY(driver.updateFoundReplyBlock());
    ChoiceReply stored = driver.updateFoundReplyBlock();
    // answer() calls the reply and empties the variable it was given, so a second call finds
    // nothing and returns false. The single Install in the list also shows that the driver did not
    // answer by itself.
    QVERIFY(HeadlessUserDriver::answer(stored, UserChoice::Install));
    QVERIFY(!stored);
    QVERIFY(!HeadlessUserDriver::answer(stored, UserChoice::Install));
    QCOMPARE(answers, QList<UserChoice> { UserChoice::Install });

    driver.showReadyToInstallAndRelaunch([](UserChoice) {});
    QVERIFY(driver.installReplyBlock());
    driver.dismissUpdateInstallation();
    QVERIFY(!driver.installReplyBlock());
    QVERIFY(!driver.updateFoundReplyBlock());
}

void tst_UpdateFrameworkAdapters::theVersionFixAnswersForTheMainBundleOnly()
{
    AppBundle& main = AppBundle::mainBundle();
    main.setInfoValue(QLatin1String(AppBundle::kShortVersionKey), QStringLiteral("1.1.9"));
    main.setInfoValue(QLatin1String(AppBundle::kBuildVersionKey), QStringLiteral("119"));
    main.setInfoValue(QStringLiteral("CFBundleName"), QStringLiteral("TalvixLink"));
    AppBundle other(QStringLiteral("com.example.Other"));
    other.setInfoValue(QLatin1String(AppBundle::kShortVersionKey), QStringLiteral("4.0"));
    QVERIFY(!TalvixVersionFix::isInstalled());

    // A stale bundle version: the updater installs the fix.
    {
        AppUpdater updater;
    }
    // The updater is already destroyed here, so the fix outlives the object that installed it.
    QVERIFY(TalvixVersionFix::isInstalled());
    QCOMPARE(main.objectForInfoDictionaryKey(QLatin1String(AppBundle::kShortVersionKey)).toString(),
        AppUpdater::compiledVersion());
    QCOMPARE(main.objectForInfoDictionaryKey(QLatin1String(AppBundle::kBuildVersionKey)).toString(),
        AppUpdater::compiledVersion());
    // Keys other than the two versions, and bundles other than the main one, still give their
    // stored values.
    QCOMPARE(main.objectForInfoDictionaryKey(QStringLiteral("CFBundleName")).toString(),
        QStringLiteral("TalvixLink"));
    QCOMPARE(other.objectForInfoDictionaryKey(QLatin1String(AppBundle::kShortVersionKey)).toString(),
        QStringLiteral("4.0"));
    // Once per process: a second updater installs nothing more.
    QVERIFY(!TalvixVersionFix::install());
    {
        AppUpdater second;
    }
    // Reads the value stored in the bundle: still 1.1.9, because the fix changes the answer to a
    // lookup and not the entry.
    QCOMPARE(main.ownObjectForInfoDictionaryKey(QLatin1String(AppBundle::kShortVersionKey)).toString(),
        QStringLiteral("1.1.9"));
}

// The class is declared in a .cpp file, so moc's output has to be included after it.
QTEST_GUILESS_MAIN(tst_UpdateFrameworkAdapters)
#include "tst_UpdateFrameworkAdapters.moc"
