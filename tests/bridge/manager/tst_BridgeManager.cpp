#include "bridge/logic_cubase/KalderCubaseBridge.h"
#include "bridge/logic_cubase/KalderLogicBridge.h"
#include "bridge/manager/BridgeManager.h"
#include "bridge/osc/KalderOscBridge.h"
#include "bridge/protools/KalderProtoolsBridge.h"
#include "bridge/qlab/KalderQlabBridge.h"
#include "bridge/manager/BridgeSettings.h"
#include "bridge/manager/BridgeTestHosts.h"
#include "logging/SecretRegistry.h"
#include "logging/UrlRedaction.h"
#include "support/logging/LogCapture.h"
#include "support/logging/SecretShapes.h"
#include "support/service/TestSettings.h"

#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QtTest>

#include <thread>

// The manager's DAW side: each type makes, sets up and connects its bridge and
// stores the choice; unsupported types report their text; the bridge's status,
// errors and the direction switches reach the manager and the record; queued
// commands all end as failures.
class tst_BridgeManager : public QObject
{
    Q_OBJECT

    static int storedDAW() { return QSettings().value(BridgeManager::kCurrentDAWKey, -1).toInt(); }

private slots:
    void init() { TestSettings::useProductStore(); }

    void eachTypeMakesItsBridge_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("made");
        QTest::newRow("QLab") << 1 << "QLab" << true;
        QTest::newRow("Pro Tools") << 2 << "Pro Tools" << true;
        QTest::newRow("Logic") << 3 << "Logic Pro" << true;
        QTest::newRow("Ableton") << 4 << "Ableton Live" << false;
        QTest::newRow("Reaper") << 5 << "Reaper" << false;
        QTest::newRow("Cubase") << 6 << "Cubase" << true;
        QTest::newRow("OSC") << 7 << "OSC" << true;
    }

    void eachTypeMakesItsBridge()
    {
        QFETCH(int, type);
        QFETCH(QString, name);
        QFETCH(bool, made);
        BridgeSettings settings;
        settings.kalderToDAWEnabled = false;
        StoreBridgeHost host;
        BridgeManager manager(&host, settings);
        manager.setBridgeFactory(testBridgeFactory());
        QSignalSpy typeChanged(&manager, &BridgeManager::dawTypeChanged);
        QSignalSpy ready(&manager, &BridgeManager::bridgeReady);
        QSignalSpy errors(&manager, &BridgeManager::bridgeError);
        QSignalSpy status(&manager, &BridgeManager::connectionStatusChanged);
        // The bridge already exists and has been asked to connect when the type is announced.
        bool bridgeAtAnnouncement = false;
        connect(&manager, &BridgeManager::dawTypeChanged, this,
            [&] { bridgeAtAnnouncement = manager.currentBridge() != nullptr; });

        manager.setDAWTypeInt(type);
        QCOMPARE(manager.currentDAW(), name);
        QCOMPARE(typeChanged.size(), 1);
        QCOMPARE(storedDAW(), type);
        auto* bridge = qobject_cast<OptionsTestBridge*>(manager.currentBridge());
        QCOMPARE(bridge != nullptr, made);
        QCOMPARE(bridgeAtAnnouncement, made);
        QCOMPARE(ready.size(), made ? 1 : 0);
        if (!made) {
            QCOMPARE(errors.size(), 1);
            QCOMPARE(errors.first().first().toString(), name + " is not yet supported");
            QCOMPARE(manager.connectionStatus(), BridgeManager::BOTH_DISCONNECTED);
            return;
        }
        QCOMPARE(errors.size(), 0);
        QCOMPARE(bridge->callCount("connectToDAW"), 1);
        QVERIFY(bridge->isSyncEnabled());
        QVERIFY(!bridge->isKalderToDAWEnabled());
        QCOMPARE(manager.bridgeOfType(BridgeManager::DAWType(type)), bridge);
        // The test bridge connects its DAW at once: the manager sees the DAW half only.
        QVERIFY(manager.isDawConnected());
        QCOMPARE(manager.connectionStatus(), BridgeManager::DAW_ONLY);
        QCOMPARE(status.size(), 1);
        QSignalSpy translated(&manager, &BridgeManager::commandTranslated);
        emit bridge->commandTranslated("Kalder→DAW", "PLAY");
        emit bridge->bridgeError("DAW gone");
        QCOMPARE(translated.size(), 1);
        QCOMPARE(errors.last().first().toString(), QStringLiteral("DAW gone"));
        // A bridge status of "unit only" counts as the DAW gone.
        bridge->setDAWConnected(false);
        QVERIFY(!manager.isDawConnected());
        QCOMPARE(manager.connectionStatus(), BridgeManager::BOTH_DISCONNECTED);
    }

    void switchingAwayDestroysAndAnnouncesTheDawGone()
    {
        BridgeSettings settings;
        StoreBridgeHost host;
        BridgeManager manager(&host, settings);
        manager.setBridgeFactory(testBridgeFactory());
        manager.setDAWType(BridgeManager::DAW_QLAB);
        QVERIFY(manager.bridgeOfType(BridgeManager::DAW_OSC) == nullptr);
        QPointer<KalderDAWBridge> qlab = manager.currentBridge();
        QSignalSpy dawConnection(&manager, &BridgeManager::dawConnectionChanged);
        QSignalSpy typeChanged(&manager, &BridgeManager::dawTypeChanged);
        QSignalSpy ready(&manager, &BridgeManager::bridgeReady);

        manager.setDAWType(BridgeManager::DAW_ABLETON);
        QVERIFY(qlab.isNull());
        QCOMPARE(dawConnection.size(), 1);
        QCOMPARE(dawConnection.first().first().toBool(), false);
        QCOMPARE(storedDAW(), 4);
        QCOMPARE(typeChanged.size(), 1);
        QCOMPARE(ready.size(), 0);
        QVERIFY(!manager.currentBridge());

        // The same type again writes nothing and says nothing.
        QSettings().remove(BridgeManager::kCurrentDAWKey);
        manager.setDAWType(BridgeManager::DAW_ABLETON);
        QCOMPARE(storedDAW(), -1);
        QCOMPARE(typeChanged.size(), 1);

        manager.setDAWType(BridgeManager::DAW_NONE);
        QCOMPARE(storedDAW(), 0);
        QCOMPARE(typeChanged.size(), 2);
        QVERIFY(!manager.currentBridge());
    }

    // A DAW switch or the manager going while presses are held by the DAW,
    // queued for the bridge or deferred behind a synced start: each ends "not
    // sent" with the reason while the old bridge still stands, and none is left
    // for the deleted bridge.
    void pressesAtASwitchAllEnd_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("reason");
        QTest::newRow("DAW switch") << "switch"
                                    << "the DAW was switched";
        QTest::newRow("DAW switched off") << "none"
                                          << "the DAW was switched";
        QTest::newRow("manager gone") << "gone"
                                      << "the bridge was closed";
    }
    void pressesAtASwitchAllEnd()
    {
        QFETCH(QString, how);
        QFETCH(QString, reason);
        BridgeSettings settings;
        StoreBridgeHost host;
        auto manager = std::make_unique<BridgeManager>(&host, settings);
        manager->setBridgeFactory(testBridgeFactory());
        manager->setDAWType(BridgeManager::DAW_PROTOOLS);
        auto* bridge = qobject_cast<OptionsTestBridge*>(manager->currentBridge());
        QVERIFY(bridge);
        QStringList told;
        connect(bridge, &KalderDAWBridge::commandNotSent, this,
            [&](const QString& command, const QString& why) { told << command + ": " + why; });
        QStringList notices;
        BridgeManager* page = manager.get();
        connect(page, &BridgeManager::notSentNoticeChanged, this, [&] { notices << page->notSentNotice(); });

        bridge->setPressEnd(TestBridge::PressEnd::Held);
        bridge->press(KalderEnums::FROM_KALDER_GOTO_NEXT); // a recall in flight
        QCOMPARE(bridge->pressesAwaitingOutcome(), 1);
        // Made just before the switch: still queued when it comes.
        QMetaObject::invokeMethod(
            bridge, [bridge] { bridge->press(KalderEnums::FROM_KALDER_PLAY_TRANSPORT); },
            Qt::QueuedConnection);
        if (how == QLatin1String("switch"))
            manager->setDAWType(BridgeManager::DAW_LOGIC);
        else if (how == QLatin1String("none"))
            manager->setDAWType(BridgeManager::DAW_NONE);
        else
            manager.reset();
        QCOMPARE(told, (QStringList { "PLAY_TRANSPORT: " + reason, "NEXT: " + reason }));
        QVERIFY(notices.contains("NEXT not sent: " + reason));
        QCoreApplication::processEvents(); // nothing left for the deleted bridge
        QCOMPARE(told.size(), 2);
    }

    // The bridge's notice is the page's: a press not sent shows until a later
    // press of that bridge is carried out or the DAW changes, also when the press
    // ran on the device thread. A command the bridge translated, in either
    // direction, says nothing of what the DAW did and leaves it.
    void aPressNotSentIsNoticedUntilAPressGoesThrough()
    {
        using End = TestBridge::PressEnd;
        BridgeSettings settings;
        StoreBridgeHost host;
        BridgeManager manager(&host, settings);
        manager.setBridgeFactory(testBridgeFactory());
        manager.setDAWType(BridgeManager::DAW_PROTOOLS);
        auto* bridge = qobject_cast<TestBridge*>(manager.currentBridge());
        QVERIFY(bridge);
        QSignalSpy changed(&manager, &BridgeManager::notSentNoticeChanged);
        QVERIFY(manager.notSentNotice().isEmpty());

        bridge->setPressEnd(End::NotSent, QStringLiteral("Pro Tools is not responding"));
        std::thread device([bridge] { bridge->press(KalderEnums::FROM_KALDER_GOTO_NEXT); });
        device.join();
        QTRY_COMPARE(manager.notSentNotice(), QStringLiteral("NEXT not sent: Pro Tools is not responding"));
        emit bridge->commandTranslated(QStringLiteral("QLab→Kalder"), QStringLiteral("Cue: 1 - Intro"));
        emit bridge->commandTranslated(QStringLiteral("Kalder→ProTools"), QStringLiteral("PLAY → MMC Play"));
        QCOMPARE(manager.notSentNotice(), QStringLiteral("NEXT not sent: Pro Tools is not responding"));
        bridge->setPressEnd(End::CarriedOut);
        bridge->press(KalderEnums::FROM_KALDER_PLAY_TRANSPORT);
        QVERIFY(manager.notSentNotice().isEmpty());
        QCOMPARE(changed.size(), 2);

        bridge->setPressEnd(End::NotSent, QStringLiteral("Pro Tools is not responding"));
        bridge->press(KalderEnums::FROM_KALDER_GOTO_PREV);
        QCOMPARE(manager.notSentNotice(), QStringLiteral("PREV not sent: Pro Tools is not responding"));
        manager.setDAWType(BridgeManager::DAW_LOGIC);
        QVERIFY(manager.notSentNotice().isEmpty());
    }

    void invalidNumbersAreRefused_data()
    {
        QTest::addColumn<int>("type");
        QTest::newRow("-1") << -1;
        QTest::newRow("8") << 8;
    }

    void invalidNumbersAreRefused()
    {
        QFETCH(int, type);
        BridgeSettings settings;
        StoreBridgeHost host;
        BridgeManager manager(&host, settings);
        QSignalSpy typeChanged(&manager, &BridgeManager::dawTypeChanged);
        LogCapture log;
        manager.setDAWTypeInt(type);
        QVERIFY(log.contains(QtWarningMsg, "Invalid DAW type:"));
        QCOMPARE(typeChanged.size(), 0);
        QCOMPARE(manager.dawType(), BridgeManager::DAW_NONE);
        QCOMPARE(storedDAW(), -1);
    }

    void aTypeWithoutABuiltInBridgeIsNotYetSupported()
    {
        // The product's table: Ableton Live is driven by its remote script, not by a bridge.
        BridgeSettings settings;
        StoreBridgeHost host;
        BridgeManager manager(&host, settings);
        QSignalSpy errors(&manager, &BridgeManager::bridgeError);
        manager.setDAWType(BridgeManager::DAW_ABLETON);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().first().toString(), QStringLiteral("Ableton Live is not yet supported"));
        QCOMPARE(storedDAW(), int(BridgeManager::DAW_ABLETON));
        QCOMPARE(manager.dawType(), BridgeManager::DAW_ABLETON);
        manager.connectToDAW();
        QCOMPARE(errors.last().first().toString(), QStringLiteral("No DAW selected"));
    }

    void theProductMakesTheGenericOscBridge()
    {
        BridgeSettings settings;
        StoreBridgeHost host;
        BridgeManager manager(&host, settings);
        QSignalSpy errors(&manager, &BridgeManager::bridgeError);
        // The product's receive port is fixed; on a shared machine another program may hold it.
        const bool portFree = [] {
            QUdpSocket probe;
            return probe.bind(
                QHostAddress::LocalHost, BridgeManager::kOscReceivePort, QAbstractSocket::DontShareAddress);
        }();
        manager.setDAWType(BridgeManager::DAW_OSC);
        if (portFree) {
            QCOMPARE(errors.size(), 0);
        } else {
            QCOMPARE(errors.size(), 1);
            QVERIFY(errors.first().first().toString().contains("8001"));
            QCOMPARE(manager.lastError(), errors.first().first().toString());
        }
        QVERIFY(qobject_cast<KalderOscBridge*>(manager.currentBridge()));
        QCOMPARE(storedDAW(), int(BridgeManager::DAW_OSC));
    }

    // Pro Tools' error texts reach the bridge page as they are; one may quote a
    // signed URL, the application secret or the proxy's password in any form.
    void noPlantedSecretReachesTheBridgePage_data()
    {
        QTest::addColumn<int>("form");
        for (const SecretShapes::NamedForm& f : SecretShapes::forms())
            QTest::newRow(f.name) << int(f.form);
    }
    void noPlantedSecretReachesTheBridgePage()
    {
        QFETCH(int, form);
        const auto forget = qScopeGuard([] { SecretRegistry::clearForTest(); });
        const QString signature = QStringLiteral("9f8e7d6c5b4a3928");
        const QString appSecret = QStringLiteral("5ec7e7aa-2fa1-11d2-883f-0016d3cca427");
        const QString password = QStringLiteral("Pr0xy\"Pa55/w0rd");
        // Registered as the resolver and the uploader register them.
        UrlRedaction::rememberUrlSecrets(
            QUrl(QStringLiteral("https://s.example/b/k.kfw?sig=") + signature), QStringLiteral("b/k.kfw"));
        SecretRegistry::remember(appSecret);
        UrlRedaction::rememberUrlSecrets(
            QUrl(QStringLiteral("https://u:Pr0xy%22Pa55%2Fw0rd@px.example:8443/log"), QUrl::StrictMode));

        BridgeSettings settings;
        StoreBridgeHost host;
        BridgeManager manager(&host, settings);
        manager.setBridgeFactory(testBridgeFactory());
        manager.setDAWType(BridgeManager::DAW_PROTOOLS);
        QVERIFY(manager.currentBridge());
        const auto planted = SecretShapes::Form(form);
        const QString said
            = QStringLiteral("Session error: key %2 via u:%3@px.example for https://s.example/b/k.kfw?sig=%1")
                  .arg(SecretShapes::written(signature, planted), SecretShapes::written(appSecret, planted),
                      SecretShapes::written(password, planted));
        emit manager.currentBridge()->bridgeError(said);
        QVERIFY2(manager.lastError().startsWith(QStringLiteral("Session error: key ")),
            qPrintable(manager.lastError()));
        for (const QString& secret : { signature, appSecret, password }) {
            const QString found = SecretShapes::findAnyForm(manager.lastError(), secret);
            QVERIFY2(found.isEmpty(), qPrintable(found));
        }
    }

    void typedAccessorsNameOnlyTheActiveType_data()
    {
        QTest::addColumn<int>("type");
        QTest::newRow("QLab") << int(BridgeManager::DAW_QLAB);
        QTest::newRow("Pro Tools") << int(BridgeManager::DAW_PROTOOLS);
        QTest::newRow("Logic") << int(BridgeManager::DAW_LOGIC);
        QTest::newRow("Cubase") << int(BridgeManager::DAW_CUBASE);
        QTest::newRow("OSC") << int(BridgeManager::DAW_OSC);
    }

    void typedAccessorsNameOnlyTheActiveType()
    {
        QFETCH(int, type);
        BridgeSettings settings;
        StoreBridgeHost host;
        BridgeManager manager(&host, settings);
        manager.setDAWType(BridgeManager::DAWType(type));
        KalderDAWBridge* active = manager.currentBridge();
        QVERIFY(active);
        // The QLab bridge is an OSC bridge, but oscBridge() names the generic one only.
        const QList<QPair<int, KalderDAWBridge*>> typed {
            { BridgeManager::DAW_QLAB, manager.qlabBridge() },
            { BridgeManager::DAW_PROTOOLS, manager.protoolsBridge() },
            { BridgeManager::DAW_LOGIC, manager.logicBridge() },
            { BridgeManager::DAW_CUBASE, manager.cubaseBridge() },
            { BridgeManager::DAW_OSC, manager.oscBridge() },
        };
        for (const auto& [accessorType, bridge] : typed)
            QCOMPARE(bridge, accessorType == type ? active : nullptr);
    }

    void directionSwitchesLandInTheRecordAndTheBridge()
    {
        BridgeSettings settings;
        StoreBridgeHost host;
        BridgeManager manager(&host, settings);
        manager.setBridgeFactory(testBridgeFactory());
        manager.setDAWType(BridgeManager::DAW_LOGIC);
        QSignalSpy syncChanged(&manager, &BridgeManager::syncEnabledChanged);
        manager.setSyncEnabled(false);
        manager.setSyncEnabled(false);
        manager.setDAWToKalderEnabled(false);
        QCOMPARE(syncChanged.size(), 1);
        QVERIFY(!settings.syncEnabled);
        QVERIFY(!settings.dawToKalderEnabled);
        QVERIFY(!manager.currentBridge()->isSyncEnabled());
        // The next bridge starts from the record.
        manager.setDAWType(BridgeManager::DAW_QLAB);
        QVERIFY(!manager.currentBridge()->isSyncEnabled());
        QVERIFY(!manager.currentBridge()->isDAWToKalderEnabled());
        QVERIFY(manager.currentBridge()->isKalderToDAWEnabled());
    }

    void queuedCommandsEndAsFailures()
    {
        BridgeSettings settings;
        BridgeManager manager(nullptr, settings);
        QSignalSpy completed(&manager, &BridgeManager::commandCompleted);
        QVERIFY(manager.queueCommand("refresh", {}));
        QVERIFY(manager.queueCommand("panic", {}));
        QTRY_COMPARE(completed.size(), 2);
        QCOMPARE(completed.at(0).at(0).toString(), QStringLiteral("refresh"));
        QCOMPARE(completed.at(0).at(1).toBool(), false);
        const QVariantMap stats = manager.queueStatistics();
        QCOMPARE(stats.value("failedCount").toInt(), 2);
        QCOMPARE(stats.value("processedCount").toInt(), 0);
        QCOMPARE(stats.value("queueSize").toInt(), 0);
        QCOMPARE(stats.value("threadRunning").toBool(), true);
        QCOMPARE(stats.size(), 6);
    }
};

QTEST_GUILESS_MAIN(tst_BridgeManager)
#include "tst_BridgeManager.moc"
