/*
 * Drives a firmware update from connection to final verdict against simulated hardware, with one
 * data-driven test for the flash itself and one for refused and timed-out boots. Each test builds
 * a Rig, calls connect() to bring the unit past its handshake and clock sync, then starts the
 * update through the manager and steps it on by advancing a shared virtual clock. The connection,
 * the device threads and the fake tool's runs take real time, so those stages are awaited with
 * real timeouts between the virtual steps. The process-wide tool path variable and the fixtures
 * reset in init() are shared state, so only one Rig may exist at a time.
 */
#include "device/kalder/KalderDevice.h"
#include "device/service/DeviceManagementService.h"
#include "device/thread/DeviceThreadController.h"
#include "midi/UsbDeviceScanner.h"
#include "platform/iokit/UsbRegistryFixture.h"
#include "support/firmware/DfuBootingKalder.h"
#include "support/firmware/FakeDfuUtil.h"
#include "support/firmware/KfwFixture.h"
#include "support/firmware/TestUpdateHost.h"
#include "support/kalder/PluggedKalder.h"
#include "support/kalder/TestRegistries.h"
#include "support/logging/ThreadSafeTestLog.h"
#include "support/protocol/ManualTimeSource.h"
#include "support/service/TestSettings.h"
#include "update/firmware/UpdateModule.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Both limits are real milliseconds, spent waiting on threads and processes. They never move the
// virtual clock, so raising them cannot trip one of the flow's own timers.
constexpr int CONNECT_TIMEOUT_MS = 60000;
constexpr int RUN_WAIT_MS = 20000;

SimulatedUnit::Spec spareSpec()
{
    SimulatedUnit::Spec spec;
    spec.serialNumber = "KLD-0002";
    // The location id fixes the USB path the flash test expects: the top byte 0x14 is bus 20 and
    // the next hex digit is port 2, giving "20-2". Change it together with that path and the -p
    // arguments checked there.
    spec.locationId = 0x14200000;
    spec.port = SimulatedUnit::Port::B;
    spec.name = "Kalder Spare";
    return spec;
}

} // namespace

// A unit's update end to end through the real device service: a simulated Kalder on
// port B that reboots into its boot loader on the DFU request, the USB stand-in, the
// fake dfu-util, and the flow's timers on a virtual clock. No unit can be flashed
// here: a real boot loader, dfu-util on hardware, its leave request and real USB
// location ids stay unverified.
class tst_FirmwareUpdateEndToEnd : public QObject
{
    Q_OBJECT

    MidiSystemFixture m_midi;

    // Member order matters, because destruction runs backwards: the module goes before the host
    // and service it was given, and the boot simulation goes before the plugged unit and the
    // simulated device it refers to.
    struct Rig
    {
        // One clock is shared by the boot simulation and the module, so a single advanceMs() moves
        // the unit's boot delay and the flow's timers together.
        std::shared_ptr<ManualTimeSource> time = std::make_shared<ManualTimeSource>();
        FakeDfuUtil fake;
        SimulatedKalder kalder;
        std::unique_ptr<PluggedKalder> plugged;
        std::unique_ptr<DfuBootingKalder> booting;
        DeviceManagementService service;
        TestUpdateHost host { &service };
        UpdateModule module;
        QTemporaryDir files;

        Rig(MidiSystemFixture& midi, SimulatedUnit::Spec spec)
        {
            // The variable belongs to the whole process and is set before connect() initializes
            // the module. The destructor removes it again, so a second Rig alive at that moment
            // would lose its tool path.
            qputenv(DfuUtilController::TOOL_PATH_VARIABLE, FakeDfuUtil::path().toLocal8Bit());
            plugged = std::make_unique<PluggedKalder>(midi, kalder, false, spec);
            booting = std::make_unique<DfuBootingKalder>(kalder, *plugged, time);
            module.setTimeSource(time);
            service.setFirmwareUpdateFlow(&module);
        }
        // The module is shut down while the service and host still exist. The service's pointer to
        // it is cleared next, since the module member is destroyed before the service.
        ~Rig()
        {
            module.shutdown();
            service.setFirmwareUpdateFlow(nullptr);
            qunsetenv(DfuUtilController::TOOL_PATH_VARIABLE);
        }
        // Returns false at the first stage that fails, leaving the caller's QVERIFY to stop the
        // test. It must succeed before manager() is used, because it is what initializes the
        // module.
        bool connect()
        {
            if (!service.initialize() || !module.initialize(&host))
                return false;
            // The spy exists before plug(), so a connection announced at once is still recorded.
            QSignalSpy connected(&service, &IDeviceManagementService::deviceConnected);
            plugged->plug();
            if (!connected.wait(CONNECT_TIMEOUT_MS))
                return false;
            // The DFU request travels as a protocol command: it needs a unit past its handshake.
            DeviceThreadController* controller = service.deviceController(plugged->portA().persistentId());
            // This one deadline covers both the authentication loop and the clock sync loop, so a
            // slow handshake leaves less time for the sync. The wait for the connected signal
            // above has its own separate limit.
            QDeadlineTimer deadline(CONNECT_TIMEOUT_MS);
            while (controller && !controller->isAuthenticated() && !deadline.hasExpired())
                QTest::qWait(10);
            if (!controller || !controller->isAuthenticated())
                return false;
            // The unit is heard on the port its USB identity names, reports that port,
            // and answers PINGs with that port's times.
            const auto* device = qobject_cast<const KalderDevice*>(controller->deviceForSignalConnection());
            if (!device || device->isPortA() != (plugged->portA().spec().port == SimulatedUnit::Port::A))
                return false;
            while (!device->isClockSyncValid() && !deadline.hasExpired())
                QTest::qWait(10);
            return device->isClockSyncValid();
        }
        // The manager takes the prefixed id, while the service is asked with the bare persistent
        // id. Mixing the two up would address no known unit.
        QString unitId() const { return UpdateManager::KALDER_PREFIX + plugged->portA().persistentId(); }
        UpdateManager& manager() { return *module.manager(); }
        // Writes a package with a 64-byte payload and the given version in its manifest, and
        // returns an empty path if writing fails. The file name is fixed, so a second call on the
        // same Rig replaces the first package.
        QString firmware(const QString& version = QStringLiteral("6.4.0"))
        {
            const QString path = files.filePath("fw.kfw");
            const QByteArray manifest = QStringLiteral("{\"version\":\"%1\"}").arg(version).toUtf8();
            return KfwFixture::write({ { path, manifest, KfwFixture::patternPayload(64), {} } }) ? path
                                                                                                 : QString();
        }
    };

private slots:
    void initTestCase()
    {
        // Device threads log all through; Qt Test's logger is not safe against that.
        ThreadSafeTestLog::install();
        // A failure here stops the run before any test, as Qt Test skips the test functions when
        // initTestCase() fails.
        QVERIFY(loadTestRegistries());
    }
    void init()
    {
        // Qt Test calls init() before every data row as well as every test function, so each row
        // starts with clean fixtures. A test that builds two Rigs has to repeat the resets itself.
        m_midi.reset();
        UsbRegistryFixture::reset();
        TestSettings::useProductStore();
    }

    // The registry lists only 6.3.8 for this application: a start of other firmware
    // asks first, and the user goes on. The update is done when the unit restarts
    // into the flashed version; back with another one, or not back at all, it failed.
    void unitOnPortBIsBootedMatchedFlashedAndRebooted_data()
    {
        QTest::addColumn<QString>("flashed");
        QTest::addColumn<QString>("returns"); // the version the unit restarts with, "" for never
        // An empty failure text marks a row that must succeed; otherwise it is the exact message
        // expected in both the error signal and the host's notification.
        QTest::addColumn<QString>("failure");
        QTest::newRow("back with the new firmware") << "6.4.0"
                                                    << "6.4.0"
                                                    << "";
        QTest::newRow("back with its old firmware") << "6.4.0"
                                                    << "6.3.8"
                                                    << "The unit restarted with firmware 6.3.8, not the "
                                                       "flashed 6.4.0: the update did not take. Start "
                                                       "the update again.";
        QTest::newRow("never back")
            << "6.4.0"
            << ""
            << "The unit did not come back within 30 s of the update. Unplug it and "
               "plug it in again; if it then shows in DFU mode, start the update again.";
        // Success means the unit returns with the flashed version, not with a higher one, so going
        // from 6.3.8 down to 5.0.0 completes.
        QTest::newRow("an older firmware, asked for") << "5.0.0"
                                                      << "5.0.0"
                                                      << "";
    }
    void unitOnPortBIsBootedMatchedFlashedAndRebooted()
    {
        QFETCH(QString, flashed);
        QFETCH(QString, returns);
        QFETCH(QString, failure);
        Rig rig(m_midi, spareSpec());
        QVERIFY(rig.connect());
        // Virtual milliseconds: the boot loader stays away until the test advances the clock by
        // this amount.
        rig.booting->setBootDelayMs(5000);
        // The scripted progress leads to the status texts checked at the end: after 0%, the erase
        // figure 84 shows as 42%, half its value, and the finished download shows as 100%.
        rig.fake.upload(QByteArray(64, 'x'))
            .output({ FakeDfuUtil::progressLine("Erase", 84) + "\n",
                FakeDfuUtil::progressLine("Download", 100), "\nDownload done.\n" });
        QStringList texts;
        connect(&rig.module, &UpdateModule::dfuStatusMessageChanged, this,
            [&] { texts << rig.module.dfuStatusMessage(); });
        QSignalSpy selected(&rig.module, &UpdateModule::dfuDeviceAutoSelected);
        QSignalSpy completed(&rig.manager(), &UpdateManager::updateCompleted);
        QSignalSpy requested(rig.booting.get(), &DfuBootingKalder::dfuRequested);
        QSignalSpy errors(&rig.manager(), &UpdateManager::updateError);

        // False here means the update is waiting for an answer, not that it failed. Nothing may
        // have been sent to the unit yet, which the checks before confirmUnlistedFirmware()
        // establish.
        QVERIFY(!rig.manager().startUpdate(rig.unitId(), rig.firmware(flashed)));
        QCOMPARE(rig.manager().unlistedFirmwareQuestion(),
            QStringLiteral("Firmware %1 is not listed as compatible with TalvixLink 1.2.0 (the compatibility "
                           "registry lists 6.3.8 for it). The unit may not work with this application after "
                           "the update. Flash it anyway?")
                .arg(flashed));
        QVERIFY(!rig.module.isDfuUpdating());
        QVERIFY(rig.manager().pendingDfuTransitions().isEmpty());
        rig.manager().confirmUnlistedFirmware();
        QCOMPARE(rig.manager().pendingDfuTransitions().size(), 1);
        QCOMPARE(rig.manager().pendingDfuTransitions().first().serial, QStringLiteral("KLD-0002"));
        // The pending entry holds the version the unit ran before the update, 6.3.8 in every row,
        // not the flashed one.
        QCOMPARE(rig.manager().pendingDfuTransitions().first().firmwareVersion, QStringLiteral("6.3.8"));
        QVERIFY(rig.module.isDfuUpdating());
        // wait() counts only emissions that arrive while it runs, so the request has to reach the
        // unit through the event loop after the confirmation returns.
        QVERIFY(requested.wait(CONNECT_TIMEOUT_MS));
        QTRY_VERIFY_WITH_TIMEOUT(
            !rig.service.isDeviceConnected(rig.plugged->portA().persistentId()), CONNECT_TIMEOUT_MS);

        rig.time->advanceMs(5000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.module.dfuDeviceCount(), 1, RUN_WAIT_MS);
        const DfuDeviceInfo loader = rig.module.dfuDevices().first();
        QCOMPARE(loader.usb.portPath, QStringLiteral("20-2"));
        // The loader appears under an id of its own, so the flow has to tie it back to the unit
        // that was asked to boot. The serial shows that the match was made.
        QCOMPARE(rig.manager().matchedKalderSerial(loader.getPersistentId()), QStringLiteral("KLD-0002"));
        QCOMPARE(
            rig.service.dfuDeviceInfo(loader.getPersistentId()).getPersistentId(), loader.getPersistentId());
        // Selection happens within 10 ms of virtual time, but no tool run may start yet. Another
        // 490 ms, 500 in all, must be enough to start flashing, as the clock then stands still
        // until both runs are over.
        rig.time->advanceMs(10);
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.first().first().toString(), loader.getPersistentId());
        QVERIFY(rig.fake.runs().isEmpty());
        rig.time->advanceMs(490);

        QTRY_VERIFY_WITH_TIMEOUT(rig.manager().updateStep() == UpdateManager::STEP_REBOOTING, RUN_WAIT_MS);
        // The first run reads 64 bytes from the unit and the second writes the package's payload.
        // Index 5 is skipped in both because it holds a file path that changes from run to run.
        const QList<QStringList> runs = rig.fake.runs();
        QCOMPARE(runs.size(), 2);
        QCOMPARE(runs.at(0).mid(0, 5), (QStringList { "-p", "20-2", "-a", "0", "-U" }));
        QCOMPARE(runs.at(0).mid(6), (QStringList { "-s", "0x08000000:64" }));
        QCOMPARE(runs.at(1).mid(0, 5), (QStringList { "-p", "20-2", "-a", "0", "-D" }));
        QCOMPARE(runs.at(1).mid(6), (QStringList { "-s", ":leave" }));

        // dfu-util's end is no verdict: the unit's own answer is.
        rig.time->advanceMs(UpdateManager::UNIT_RETURN_TIMEOUT_MS - 1);
        QCOMPARE(completed.size() + errors.size(), 0);
        if (returns.isEmpty()) {
            rig.time->advanceMs(1);
        } else {
            rig.booting->restartWith(returns.toLatin1());
            // Counting both signals together ends the wait on either verdict, so a wrong outcome
            // fails at the checks below instead of running into the timeout.
            QTRY_COMPARE_WITH_TIMEOUT(completed.size() + errors.size(), 1, CONNECT_TIMEOUT_MS);
        }
        if (!failure.isEmpty()) {
            QCOMPARE(completed.size(), 0);
            QCOMPARE(errors.size(), 1);
            QCOMPARE(errors.first().first().toString(), failure);
            QCOMPARE(rig.manager().updateStep(), int(UpdateManager::STEP_ERROR));
            QVERIFY(!rig.module.isDfuUpdating());
            QCOMPARE(rig.host.notifications.size(), 1);
            QCOMPARE(rig.host.notifications.first().message, failure);
            // The active id tells how far the unit got: it stays with the boot loader if nothing
            // came back, and returns to the unit's own id once the unit has restarted, even with
            // the wrong version.
            QCOMPARE(rig.manager().activeUpdateDeviceId(),
                returns.isEmpty() ? loader.getPersistentId() : rig.unitId());
            return;
        }
        QCOMPARE(completed.size(), 1);
        QVERIFY(completed.first().first().toString().isEmpty());
        QCOMPARE(rig.manager().activeUpdateDeviceId(), rig.unitId());
        QCOMPARE(rig.service.deviceFirmwareVersion(rig.plugged->portA().persistentId()), returns);
        // The finished state stays up for a while before the flow goes idle and clears its text,
        // which is the empty last entry in the expected list.
        rig.time->advanceMs(3000);
        QVERIFY(!rig.module.isDfuUpdating());
        QCOMPARE(rig.manager().updateStep(), int(UpdateManager::STEP_IDLE));

        const QString booted = "✓ Booted to DFU mode";
        const QString erased = "✓ Erasing flash... 100%";
        const QString written = "✓ Flashing firmware... 100%";
        const QStringList expected {
            "⟳ Booting to DFU mode...",
            QStringList { booted, "⟳ Erasing flash... 0%", "○ Flashing firmware" }.join('\n'),
            QStringList { booted, erased, "⟳ Flashing firmware... 0%", "○ Rebooting device" }.join('\n'),
            QStringList { booted, erased, "⟳ Flashing firmware... 42%", "○ Rebooting device" }.join('\n'),
            QStringList { booted, erased, "⟳ Flashing firmware... 100%", "○ Rebooting device" }.join('\n'),
            QStringList { booted, erased, written, "⟳ Rebooting device..." }.join('\n'),
            QStringList { booted, erased, written, "✓ Device rebooted" }.join('\n'),
            QString(),
        };
        QStringList seen = texts;
        // Removes repeats wherever they occur and keeps the first occurrence, so the expected list
        // holds each distinct text once, in order of first appearance.
        seen.removeDuplicates();
        QCOMPARE(seen, expected);
        QVERIFY(rig.host.notifications.isEmpty());
    }

    // The listed firmware, asked for by nobody: the refusals are the boot's own.
    void portAIsRefusedAndASilentBootTimesOut()
    {
        {
            // The inner block destroys this Rig before the resets and the second Rig. Otherwise
            // its destructor would unset the tool path the second one needs.
            Rig rig(m_midi, SimulatedUnit::Spec {});
            QVERIFY(rig.connect());
            QSignalSpy errors(&rig.module, &UpdateModule::errorOccurred);
            QVERIFY(!rig.manager().startUpdate(rig.unitId(), rig.firmware("6.3.8")));
            // The error is read without waiting, so the refusal must be signalled before
            // startUpdate() returns. Version 6.3.8 is listed, so no question comes first.
            QCOMPARE(errors.first().first().toString(), QStringLiteral("Failed to boot device to DFU mode"));
            QVERIFY(rig.manager().pendingDfuTransitions().isEmpty());
            QVERIFY(!rig.module.isDfuUpdating());
            // Lets queued events run first, so that a request still on its way would show up in
            // the count.
            QCoreApplication::processEvents();
            QCOMPARE(rig.booting->requestCount(), 0);
        }
        m_midi.reset();
        UsbRegistryFixture::reset();
        Rig rig(m_midi, spareSpec());
        QVERIFY(rig.connect());
        // With no boot delay set, the unit takes the request but no loader follows, leaving the
        // flow's own timeout to end the update.
        rig.booting->setBootDelayMs(std::nullopt);
        QSignalSpy requested(rig.booting.get(), &DfuBootingKalder::dfuRequested);
        QSignalSpy errors(&rig.module, &UpdateModule::errorOccurred);
        QVERIFY(rig.manager().startUpdate(rig.unitId(), rig.firmware("6.3.8")));
        QVERIFY(requested.wait(CONNECT_TIMEOUT_MS));
        // Ten virtual seconds bring the boot timeout due, and it must be reported exactly once,
        // without the flashing tool having been run.
        rig.time->advanceMs(10000);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(
            errors.first().first().toString(), QStringLiteral("Device failed to enter DFU mode (timeout)"));
        QCOMPARE(rig.manager().updateStep(), int(UpdateManager::STEP_ERROR));
        QVERIFY(rig.fake.runs().isEmpty());
    }
};

// Runs the tests under a QCoreApplication, which gives the waits an event loop without needing a
// display. The .moc include below is required because the Q_OBJECT class is defined in a source
// file.
QTEST_GUILESS_MAIN(tst_FirmwareUpdateEndToEnd)
#include "tst_FirmwareUpdateEndToEnd.moc"
