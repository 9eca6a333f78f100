/*
 * Exercises DAWBridgeController from end to end: a call on it has to reach the current bridge, the
 * store and the change signal, and what was stored has to come back after a restart. init()
 * prepares a host and an initialised module with the test bridge factory; a bridge is there only
 * once a test chooses a DAW, and it records the option calls it receives. The helpers look up
 * controller and bridge anew on each call, because a restart or another choice can replace them. A
 * few tests need no DAW and address the text-to-code maps, the statistics or the marker rows
 * directly.
 */
#include "bridge/logic_cubase/ClipboardMarkerParser.h"
#include "bridge/manager/BridgeModule.h"
#include "bridge/manager/BridgeOptionCodes.h"
#include "bridge/manager/BridgeTestHosts.h"
#include "bridge/manager/ClockSyncStatistics.h"
#include "bridge/manager/DAWBridgeController.h"
#include "bridge/manager/SavedMarkerLists.h"
#include "support/logging/LogCapture.h"
#include "support/service/TestSettings.h"

#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {
// Builds a marker with the hours left at their default. The start is the number times
// 4,800,000,000, so even marker 1 lies past the 32-bit range and a narrowed sample position would
// show. Tempo, key and duration are filled so that a test can see them dropped from a saved list.
Marker marker(const QString& name, int number, int m, int s, int f, int sub)
{
    Marker mk;
    mk.name = name;
    mk.number = number;
    mk.startSamples = qint64(number) * 4800000000LL;
    mk.smpteMinutes = m;
    mk.smpteSeconds = s;
    mk.smpteFrames = f;
    mk.smpteSubframes = sub;
    mk.bpm = "120";
    mk.key = "Am";
    mk.duration = "240";
    return mk;
}
} // namespace

// The views' controller on an initialised module with the test bridge for
// every DAW type: option setters, the text-to-code maps, saved marker lists,
// imports, the enable switches, clock-sync figures and marker texts.
class tst_DAWBridgeController : public QObject
{
    Q_OBJECT

    std::unique_ptr<ApplicationController> m_host;

    BridgeModule* module() { return BridgeModule::instance(); }
    DAWBridgeController* controller() { return module()->dawBridgeController(); }
    // Null while no bridge is chosen or when it is not the test bridge. The tests use the result
    // unchecked, so they choose a DAW first.
    OptionsTestBridge* bridge() { return qobject_cast<OptionsTestBridge*>(module()->bridgeManager()->currentBridge()); }

    void start()
    {
        // A failed check here returns from start() only; the calling function carries on, with the
        // test already marked as failed.
        QVERIFY(module()->initialize(m_host.get()));
        // The manager exists only after initialize() and is gone after a shutdown, so the factory
        // is set on every start, ahead of any choice of a DAW.
        module()->bridgeManager()->setBridgeFactory(testBridgeFactory());
    }
    void restart()
    {
        // Host and store stay the same, so state that is back after this came from the store.
        module()->shutdown();
        start();
    }

private slots:
    void init()
    {
        TestSettings::useProductStore();
        m_host = std::make_unique<ApplicationController>();
        start();
    }
    void cleanup()
    {
        // The module was given a raw pointer to the host, so it has to go first.
        BridgeModule::destroyInstance();
        m_host.reset();
    }

    void freshStoreDefaults()
    {
        DAWBridgeController* c = controller();
        QCOMPARE(c->qlabCurrentFieldSource(), QStringLiteral("running"));
        QCOMPARE(c->qlabSelectedFieldSource(), QStringLiteral("selected"));
        QCOMPARE(c->qlabDurationFieldSource(), QStringLiteral("longestRunning"));
        QVERIFY(c->qlabSendCueColor() && c->qlabIsMaster() && c->protoolsIsMaster() && c->logicIsMaster()
            && c->cubaseIsMaster());
        QCOMPARE(c->protoolsMarkerSortMode(), QStringLiteral("number"));
        QVERIFY(c->savedMarkerLists().isEmpty());
        // A minimum of -1 means that no round trip has been counted yet.
        QCOMPARE(c->protoolsRttMinMs(), -1.0);
        QVERIFY(c->protoolsMtcTrafficStatus().startsWith("No MTC traffic. Either: \n   - Pro Tools never played \n"));
    }

    void textToCodeMaps_data()
    {
        // The field number picks the map: 0 current, 1 selected, 2 duration, 3 marker sort mode.
        // The texts are case-sensitive, and an unknown one falls back to its map's default:
        // "Running" gives 1, "x" gives 2, "Playhead" gives 4 and "Time" gives 0. In the first
        // three maps "none" is a text of its own with code 0, not a fallback.
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("code");
        QTest::newRow("current running") << 0 << "running" << 1;
        QTest::newRow("current lastFired") << 0 << "lastFired" << 3;
        QTest::newRow("current none") << 0 << "none" << 0;
        QTest::newRow("current other") << 0 << "Running" << 1;
        QTest::newRow("selected selected") << 1 << "selected" << 2;
        QTest::newRow("selected none") << 1 << "none" << 0;
        QTest::newRow("selected other") << 1 << "x" << 2;
        QTest::newRow("duration longest") << 2 << "longestRunning" << 4;
        QTest::newRow("duration playhead") << 2 << "playhead" << 5;
        QTest::newRow("duration Playhead") << 2 << "Playhead" << 4;
        QTest::newRow("duration lastFired") << 2 << "lastFired" << 6;
        QTest::newRow("duration none") << 2 << "none" << 0;
        QTest::newRow("sort number") << 3 << "number" << 0;
        QTest::newRow("sort time") << 3 << "time" << 1;
        QTest::newRow("sort other") << 3 << "Time" << 0;
    }

    void textToCodeMaps()
    {
        QFETCH(int, field);
        QFETCH(QString, text);
        QFETCH(int, code);
        using namespace BridgeOptionCodes;
        const int got = field == 0 ? int(currentFieldSource(text))
            : field == 1           ? int(selectedFieldSource(text))
            : field == 2           ? int(durationFieldSource(text))
                                   : int(markerSortMode(text));
        QCOMPARE(got, code);
    }

    void qlabOptionSetters_data()
    {
        QTest::addColumn<QString>("property");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("call");
        // The call column is the text recorded by the test bridge. Here 0 is the current field and
        // 3 the code for lastFired.
        QTest::newRow("current source") << "qlabCurrentFieldSource" << QVariant("lastFired") << "displaySource 0 3";
        // An unknown text is kept as it is in the property and the store; only the code sent to
        // the bridge falls back, here to 4 for longestRunning.
        QTest::newRow("duration Playhead") << "qlabDurationFieldSource" << QVariant("Playhead")
                                           << "displaySource 2 4";
        QTest::newRow("top current") << "qlabUseTopLevelForCurrent" << QVariant(true) << "topCurrent 1";
        QTest::newRow("handle cue lists") << "qlabHandleCueLists" << QVariant(true) << "handleCueLists 1";
        QTest::newRow("landing") << "qlabPrevCueListLanding" << QVariant(1) << "prevCueListLanding 1";
        QTest::newRow("cue colour") << "qlabSendCueColor" << QVariant(false) << "sendCueColor 0";
    }

    void qlabOptionSetters()
    {
        QFETCH(QString, property);
        QFETCH(QVariant, value);
        QFETCH(QString, call);
        module()->setCurrentDAW(BridgeManager::DAW_QLAB);
        // A newly chosen bridge is sent the stored options. They are cleared so that only the
        // setter's own call is counted.
        bridge()->clearOptionCalls();
        DAWBridgeController* c = controller();
        // The property is looked up by name, so that each row also watches its own notify signal.
        const QMetaProperty meta = c->metaObject()->property(c->metaObject()->indexOfProperty(property.toLatin1()));
        QSignalSpy changed(c, meta.notifySignal());
        // By the announcement the bridge was told and the store holds the value.
        const QString key = "daw/qlab/" + property.mid(4, 1).toLower() + property.mid(5);
        QStringList seenAtAnnouncement;
        QVariant storedAtAnnouncement;
        // Tied to the signal of one property, so the order is compared for the current source row
        // only. The handler refers to locals of this test and is cut off right after the write.
        const QMetaObject::Connection order = connect(c, &DAWBridgeController::qlabCurrentFieldSourceChanged, this,
            [&] {
                seenAtAnnouncement = bridge()->optionCalls();
                storedAtAnnouncement = QSettings().value(key);
            });
        QVERIFY(meta.write(c, value));
        disconnect(order);
        if (property == "qlabCurrentFieldSource") {
            QCOMPARE(seenAtAnnouncement, QStringList { call });
            QCOMPARE(storedAtAnnouncement, value);
        }
        QCOMPARE(bridge()->optionCalls(), QStringList { call });
        QCOMPARE(changed.size(), 1);
        // For qlabSendCueColor the key is daw/qlab/sendCueColor: the first four letters are cut
        // off and the next one is lowered.
        QCOMPARE(QSettings().value(key), value);
        // The store holds the QLab options as a full set of eleven keys after a single setter
        // call; a further option changes this number.
        QCOMPARE(QSettings().allKeys().filter("daw/qlab/").size(), 11);
        // The same value again: nothing.
        QVERIFY(meta.write(c, value));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(bridge()->optionCalls().size(), 1);
        // Stored across a restart, applied to the next bridge.
        restart();
        QCOMPARE(controller()->property(property.toLatin1()), value);
        module()->setCurrentDAW(BridgeManager::DAW_QLAB);
        // Tests only that the call is among those recorded, since a new bridge may be sent its
        // other options too.
        QVERIFY(bridge()->optionCalls().contains(call));
    }

    void sortModeIsResentEvenWhenUnchanged()
    {
        module()->setCurrentDAW(BridgeManager::DAW_PROTOOLS);
        bridge()->clearOptionCalls();
        QSignalSpy changed(controller(), &DAWBridgeController::protoolsMarkerSortModeChanged);
        // "number" is already the mode. Unlike the QLab setters, this one still tells the bridge,
        // but it neither signals nor stores anything, which is why the key is missing below.
        controller()->setProtoolsMarkerSortMode("number");
        QCOMPARE(bridge()->optionCalls(), QStringList { "sortMode 0" });
        QCOMPARE(changed.size(), 0);
        QVERIFY(!QSettings().contains("daw/protools/markerSortMode"));
        controller()->setProtoolsMarkerSortMode("time");
        QCOMPARE(bridge()->optionCalls().last(), QStringLiteral("sortMode 1"));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(QSettings().value("daw/protools/markerSortMode").toString(), QStringLiteral("time"));
    }

    void masterOptionWithoutItsBridgeIsKept()
    {
        QSignalSpy changed(controller(), &DAWBridgeController::protoolsIsMasterChanged);
        // No DAW is chosen, so there is no bridge to tell, yet the value is announced and stored.
        // Choosing Pro Tools afterwards must not put the default of true back.
        controller()->setProtoolsIsMaster(false);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(QSettings().value("daw/protools/isMaster").toBool(), false);
        LogCapture log;
        module()->setCurrentDAW(BridgeManager::DAW_PROTOOLS);
        QVERIFY(!controller()->protoolsIsMaster());
    }

    void enableSwitchesSurviveASwitchAndARestart()
    {
        QSignalSpy sync(controller(), &DAWBridgeController::syncEnabledChanged);
        // Without a chosen DAW the call raises no signal, and the same call after the choice below
        // still counts as a change.
        controller()->setSyncEnabled(false);
        QCOMPARE(sync.size(), 0);
        module()->setCurrentDAW(BridgeManager::DAW_LOGIC);
        // Drops whatever the choice of the DAW itself may have signalled.
        sync.clear();
        controller()->setSyncEnabled(false);
        controller()->setKalderToDAWEnabled(false);
        QCOMPARE(sync.size(), 1);
        QVERIFY(!controller()->syncEnabled());
        module()->setCurrentDAW(BridgeManager::DAW_QLAB);
        QVERIFY(!controller()->syncEnabled());
        QVERIFY(!controller()->kalderToDAWEnabled());
        // The one switch that was not touched stays on, so the three are kept apart.
        QVERIFY(controller()->dawToKalderEnabled());
        restart();
        // A third DAW after the restart shows that the switches belong to the bridge as a whole
        // and not to the DAW they were set under.
        module()->setCurrentDAW(BridgeManager::DAW_CUBASE);
        QVERIFY(!controller()->syncEnabled());
        QVERIFY(!controller()->kalderToDAWEnabled());
    }

    void clipboardMonitoringOnlyWithLogic()
    {
        // Choosing the DAW is all it takes to start or stop the monitoring. Coming back to Logic
        // checks that a stop is not final.
        module()->setCurrentDAW(BridgeManager::DAW_LOGIC);
        QVERIFY(controller()->clipboardParser()->isEnabled());
        module()->setCurrentDAW(BridgeManager::DAW_QLAB);
        QVERIFY(!controller()->clipboardParser()->isEnabled());
        module()->setCurrentDAW(BridgeManager::DAW_LOGIC);
        QVERIFY(controller()->clipboardParser()->isEnabled());
    }

    void savedListsKeepTenAtMost()
    {
        DAWBridgeController* c = controller();
        LogCapture log;
        c->saveMarkerList("no bridge");
        QVERIFY(log.contains(QtWarningMsg, "Cannot save - Logic bridge not active"));
        module()->setCurrentDAW(BridgeManager::DAW_LOGIC);
        // The bridge is there now but has no markers, which is a refusal with a warning of its
        // own.
        c->saveMarkerList("empty");
        QVERIFY(log.contains(QtWarningMsg, "Cannot save empty marker list"));
        const QList<Marker> show { marker("Intro", 1, 1, 2, 3, 45), marker("Song", 2, 4, 5, 6, 7) };
        bridge()->markerManager().setMarkers(show);
        log.clear();
        // An empty name passes without a word in the log, unlike the two refusals above.
        c->saveMarkerList("");
        QCOMPARE(log.entries().size(), 0);
        // The second round repeats the name "Set 0", so names need not be unique. The ten lists
        // are Set 0, Set 0, Set 2 and so on up to Set 9.
        for (int i = 0; i < SavedMarkerLists::kMaxLists; ++i)
            c->saveMarkerList(i == 1 ? QStringLiteral("Set 0") : QStringLiteral("Set %1").arg(i));
        QCOMPARE(c->savedMarkerLists().size(), 10);
        QSignalSpy changed(c, &DAWBridgeController::savedMarkerListsChanged);
        c->saveMarkerList("eleventh");
        QVERIFY(log.contains(QtWarningMsg, "Cannot save marker list - limit reached (10)"));
        QCOMPARE(changed.size(), 0);
        // The limit holds also without a Logic bridge; deleting works without one.
        module()->setCurrentDAW(BridgeManager::DAW_QLAB);
        c->deleteMarkerList(0);
        QCOMPARE(changed.size(), 1);
        // The first entry is now the other "Set 0": deleting goes by index and leaves a list of
        // the same name alone.
        QCOMPARE(c->savedMarkerLists().first().toMap().value("name").toString(), QStringLiteral("Set 0"));
        module()->setCurrentDAW(BridgeManager::DAW_LOGIC);
        bridge()->markerManager().setMarkers(show);
        c->saveMarkerList("Encore");
        QCOMPARE(c->savedMarkerLists().size(), 10);
        QCOMPARE(c->savedMarkerLists().last().toMap().value("name").toString(), QStringLiteral("Encore"));

        // Round trip through the store and back into the Logic markers: eight fields kept.
        restart();
        module()->setCurrentDAW(BridgeManager::DAW_LOGIC);
        QCOMPARE(controller()->savedMarkerLists().size(), 10);
        // Emptied first, so that the markers found after loading can only come from the saved
        // list.
        bridge()->markerManager().setMarkers({});
        QSignalSpy imported(controller(), &DAWBridgeController::logicImportedMarkersChanged);
        // Index 9 is the last of the ten, the list "Encore" that was added after the deletion.
        controller()->loadMarkerList(9);
        QCOMPARE(imported.size(), 1);
        QVERIFY(bridge()->optionCalls().contains("onMarkerListChanged"));
        const QList<Marker> loaded = bridge()->markerManager().getMarkers();
        QCOMPARE(loaded.size(), 2);
        for (int i = 0; i < 2; ++i) {
            const Marker& a = loaded.at(i);
            const Marker& b = show.at(i);
            QCOMPARE(a.name, b.name);
            QCOMPARE(a.startSamples, b.startSamples);
            QCOMPARE(a.number, b.number);
            QCOMPARE(QList<int>({ a.smpteHours, a.smpteMinutes, a.smpteSeconds, a.smpteFrames, a.smpteSubframes }),
                QList<int>({ b.smpteHours, b.smpteMinutes, b.smpteSeconds, b.smpteFrames, b.smpteSubframes }));
            // These three were filled by marker() but are not part of a saved list, so they come
            // back empty.
            QVERIFY(a.bpm.isEmpty() && a.key.isEmpty() && a.duration.isEmpty());
        }
    }

    // The saved lists are written whole into the settings file, which is set
    // aside whole past its bound: a list that would take them past their share
    // is refused and told, whether alone or with the others, and ten setlists
    // of the unit's size with long names still fit.
    void savedListsStayWithinTheirShareOfTheSettings()
    {
        DAWBridgeController* c = controller();
        module()->setCurrentDAW(BridgeManager::DAW_LOGIC);
        // Umlauts, a dash and quotation marks are included because such characters can take more
        // room when stored than a plain letter does, so a limit counted in characters would miss
        // it.
        const QString longName
            = QStringLiteral("Zw\u00f6lfter Refrain \u2013 B\u00fchne links, \"Finale\" ").repeated(2);
        const auto markersOf = [&](int count) {
            QList<Marker> list;
            for (int i = 0; i < count; ++i)
                list.append(marker(longName + QString::number(i), i + 1, 1, 2, 3, 4));
            return list;
        };
        const QString refused = QStringLiteral("Cannot save marker list - too large for the settings");
        LogCapture log;
        QSignalSpy changed(c, &DAWBridgeController::savedMarkerListsChanged);

        // Too large even with nothing else saved: the list is refused with a warning and none is
        // added.
        bridge()->markerManager().setMarkers(markersOf(3000));
        c->saveMarkerList("whole show");
        QCOMPARE(log.count(QtWarningMsg, refused), 1);
        QCOMPARE(c->savedMarkerLists().size(), 0);

        // Ten lists of 120 markers, 1200 in all, have to fit together, each announced by one
        // signal.
        constexpr int kSetlistSize = 120;
        bridge()->markerManager().setMarkers(markersOf(kSetlistSize));
        for (int i = 0; i < SavedMarkerLists::kMaxLists; ++i)
            c->saveMarkerList(QStringLiteral("Set %1").arg(i));
        QCOMPARE(c->savedMarkerLists().size(), SavedMarkerLists::kMaxLists);
        QCOMPARE(changed.size(), SavedMarkerLists::kMaxLists);

        // Fits alone, not beside the nine left.
        c->deleteMarkerList(0);
        // With nine lists of 120 left there are 1080 markers stored, and 1300 more would make
        // 2380. The last check measures the same 1300 alone and finds them within the bound.
        bridge()->markerManager().setMarkers(markersOf(1300));
        c->saveMarkerList("long set");
        QCOMPARE(log.count(QtWarningMsg, refused), 2);
        QCOMPARE(c->savedMarkerLists().size(), SavedMarkerLists::kMaxLists - 1);
        // The refused list must not have been added before it was measured, so the total is still
        // within the share.
        QVERIFY(SavedMarkerLists::storedBytes(c->savedMarkerLists()) <= SavedMarkerLists::kMaxStoredBytes);
        QVERIFY(SavedMarkerLists::storedBytes({ SavedMarkerLists::makeList("long set", markersOf(1300)) })
            <= SavedMarkerLists::kMaxStoredBytes);
    }

    void badIndexesAreRefused_data()
    {
        QTest::addColumn<int>("index");
        // One list is saved, so 0 is the only valid index. The rows take the values on either side
        // of it, 1 being the count itself.
        QTest::newRow("-1") << -1;
        QTest::newRow("count") << 1;
    }

    void badIndexesAreRefused()
    {
        QFETCH(int, index);
        module()->setCurrentDAW(BridgeManager::DAW_LOGIC);
        bridge()->markerManager().setMarkers({ marker("A", 1, 0, 0, 1, 0) });
        controller()->saveMarkerList("one");
        LogCapture log;
        controller()->loadMarkerList(index);
        controller()->deleteMarkerList(index);
        // One warning from loading and one from deleting, and the saved list is still there.
        QCOMPARE(log.count(QtWarningMsg, "Invalid marker list index:"), 2);
        QCOMPARE(controller()->savedMarkerLists().size(), 1);
    }

    void badStoredListsAreSkipped()
    {
        // Two entries that cannot be used, a text and a map without markers, stand before a good
        // one. Each costs a warning, and neither may stop the reading of the rest.
        const QVariantList stored { QVariant("not a map"), QVariantMap { { "name", "no markers" } },
            SavedMarkerLists::makeList("good", { marker("A", 1, 0, 0, 1, 0) }) };
        // Written past the controller and read at the next start. The shutdown inside restart()
        // must not write the controller's own lists back, or these entries would be gone before
        // they are read.
        QSettings().setValue(DAWBridgeController::kSavedMarkerListsKey, stored);
        LogCapture log;
        restart();
        QCOMPARE(log.count(QtWarningMsg, "Skipping saved marker list"), 2);
        QCOMPARE(controller()->savedMarkerLists().size(), 1);
        QCOMPARE(controller()->savedMarkerLists().first().toMap().value("name").toString(), QStringLiteral("good"));
    }

    void cubaseFileThatCannotBeReadKeepsThePath()
    {
        module()->setCurrentDAW(BridgeManager::DAW_CUBASE);
        DAWBridgeController* c = controller();
        // Sets what the test bridge yields for the next import, so no file has to exist under the
        // paths used here.
        bridge()->setMarkerFileContent(true, { marker("A", 1, 0, 0, 1, 0) });
        c->importCubaseMarkerFile("/shows/first.xml");
        QCOMPARE(module()->settings().cubaseLastFilePath, QStringLiteral("/shows/first.xml"));
        QVERIFY(c->cubaseFileLoaded());
        QCOMPARE(c->cubaseFilePath(), QStringLiteral("/shows/first.xml"));
        QSignalSpy markers(c, &DAWBridgeController::cubaseMarkersChanged);
        QSignalSpy loaded(c, &DAWBridgeController::cubaseFileLoadedChanged);
        // From here the import fails. The remembered path stays on the first file, in the live
        // settings and in the store, so a bad file does not displace a good one.
        bridge()->setMarkerFileContent(false);
        c->importCubaseMarkerFile("/shows/broken.mid");
        QCOMPARE(module()->settings().cubaseLastFilePath, QStringLiteral("/shows/first.xml"));
        QCOMPARE(QSettings().value(BridgeSettings::kSettingsKey).toMap().value("cubaseLastFilePath").toString(),
            QStringLiteral("/shows/first.xml"));
        // Both signals are raised even for the failed import, and the loaded flag they report is
        // still true because the first file's markers stand.
        QCOMPARE(markers.size(), 1);
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded.first().first().toBool(), true);
        // Clearing drops the loaded state but not the remembered path.
        c->clearCubaseMarkers();
        QVERIFY(!c->cubaseFileLoaded());
        QCOMPARE(module()->settings().cubaseLastFilePath, QStringLiteral("/shows/first.xml"));
    }

    void roundTripFigures()
    {
        ClockSyncStatistics stats;
        // Microseconds go in and milliseconds come out: 2500 counts as 2.5, 1500 lowers the
        // minimum to 1.5, 0 leaves the minimum alone, and 4000 brings the maximum and the current
        // figure to 4.0.
        for (qint64 rttUs : { 2500, 1500, 0, 4000 })
            stats.update(rttUs, 0.5, 0.25, 10.0);
        QCOMPARE(stats.rttMs, 4.0);
        QCOMPARE(stats.minMs, 1.5);
        QCOMPARE(stats.maxMs, 4.0);
        // A zero still becomes the current figure, although it is not taken as a new minimum.
        stats.update(0, 0, 0, 0);
        QCOMPARE(stats.rttMs, 0.0);
        QCOMPARE(stats.minMs, 1.5);
    }

    void switchingToProToolsResetsTheFigures()
    {
        DAWBridgeController* c = controller();
        // The slot is called by name, and the argument types have to match its signature or the
        // call is not made. The second number is the round trip, 2500 microseconds, shown as 2.5.
        // On the same thread the call is direct, so the figure can be read at once.
        QMetaObject::invokeMethod(c, "onClockSyncUpdated", Q_ARG(qint64, 0), Q_ARG(qint64, 2500),
            Q_ARG(double, 1.0), Q_ARG(double, 1.0), Q_ARG(double, 1.0));
        QCOMPARE(c->protoolsRttMs(), 2.5);
        QSignalSpy rtt(c, &DAWBridgeController::protoolsRttChanged);
        QSignalSpy mtc(c, &DAWBridgeController::protoolsMtcTrafficDetectedChanged);
        QSignalSpy discarded(c, &DAWBridgeController::protoolsDiscardedMarkersChanged);
        module()->setCurrentDAW(BridgeManager::DAW_PROTOOLS);
        // The reset announces itself once and takes the minimum back to -1, the value of a
        // controller that has measured nothing.
        QCOMPARE(rtt.size(), 1);
        QCOMPARE(c->protoolsRttMs(), 0.0);
        QCOMPARE(c->protoolsRttMinMs(), -1.0);
        // One choice of Pro Tools raises each of these two signals twice. The count is fixed here,
        // and the traffic report below is therefore the third.
        QCOMPARE(mtc.size(), 2);
        QCOMPARE(discarded.size(), 2);
        bridge()->setMTCTrafficDetected(true);
        QCOMPARE(mtc.size(), 3);
        QCOMPARE(c->protoolsMtcTrafficStatus(), QStringLiteral("MTC traffic confirmed, marker tracker features activated"));
        bridge()->setDiscardedMarkers({ "Verse: bars" });
        QCOMPARE(c->protoolsDiscardedMarkers(), QStringList { "Verse: bars" });
        QCOMPARE(c->protoolsSessionName(), QString());
    }

    void markerTexts()
    {
        const QList<Marker> list { marker("A", 1, 1, 2, 3, 45), marker("B", 2, 0, 0, 0, 0), marker("C", 3, 59, 9, 29, 99) };
        // The second argument adds the subframes after a dot. Marker A with 1, 2, 3 and 45 reads
        // 00:01:02:03.45 with it and 00:01:02:03 without; each part is padded to two digits.
        const QVariantList logic = SavedMarkerLists::markerRows(list, true);
        const QVariantList cubase = SavedMarkerLists::markerRows(list, false);
        QCOMPARE(logic.at(0).toMap().value("position").toString(), QStringLiteral("00:01:02:03.45"));
        QCOMPARE(cubase.at(0).toMap().value("position").toString(), QStringLiteral("00:01:02:03"));
        // The row at position 2 carries index 3, so the shown index does not start from zero.
        QCOMPARE(logic.at(2).toMap().value("index").toInt(), 3);
        QCOMPARE(logic.at(2).toMap().value("name").toString(), QStringLiteral("C"));
    }
};

QTEST_GUILESS_MAIN(tst_DAWBridgeController)
#include "tst_DAWBridgeController.moc"
