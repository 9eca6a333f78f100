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

constexpr int CONNECT_TIMEOUT_MS = 60000;
constexpr int RUN_WAIT_MS = 20000;

SimulatedUnit::Spec spareSpec()
{
    SimulatedUnit::Spec spec;
    spec.serialNumber = "KLD-0002";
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

    struct Rig
    {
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
            qputenv(DfuUtilController::TOOL_PATH_VARIABLE, FakeDfuUtil::path().toLocal8Bit());
            plugged = std::make_unique<PluggedKalder>(midi, kalder, false, spec);
            booting = std::make_unique<DfuBootingKalder>(kalder, *plugged, time);
            module.setTimeSource(time);
            service.setFirmwareUpdateFlow(&module);
        }
        ~Rig()
        {
            module.shutdown();
            service.setFirmwareUpdateFlow(nullptr);
            qunsetenv(DfuUtilController::TOOL_PATH_VARIABLE);
        }
        bool connect()
        {
            if (!service.initialize() || !module.initialize(&host))
                return false;
            QSignalSpy connected(&service, &IDeviceManagementService::deviceConnected);
            plugged->plug();
            if (!connected.wait(CONNECT_TIMEOUT_MS))
                return false;
            // The DFU request travels as a protocol command: it needs a unit past its handshake.
            DeviceThreadController* controller = service.deviceController(plugged->portA().persistentId());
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
        QString unitId() const { return UpdateManager::KALDER_PREFIX + plugged->portA().persistentId(); }
        UpdateManager& manager() { return *module.manager(); }
        QString firmware()
        {
            const QString path = files.filePath("fw.kfw");
            return KfwFixture::write(
                       { { path, "{\"version\":\"6.4.0\"}", KfwFixture::patternPayload(64), {} } })
                ? path
                : QString();
        }
    };

private slots:
    void initTestCase()
    {
        // Device threads log all through; Qt Test's logger is not safe against that.
        ThreadSafeTestLog::install();
        QVERIFY(loadTestRegistries());
    }
    void init()
    {
        m_midi.reset();
        UsbRegistryFixture::reset();
        TestSettings::useProductStore();
    }

    void unitOnPortBIsBootedMatchedFlashedAndRebooted()
    {
        Rig rig(m_midi, spareSpec());
        QVERIFY(rig.connect());
        rig.booting->setBootDelayMs(5000);
        rig.fake.upload(QByteArray(64, 'x'))
            .output({ FakeDfuUtil::progressLine("Erase", 84) + "\n",
                FakeDfuUtil::progressLine("Download", 100), "\nDownload done.\n" });
        QStringList texts;
        connect(&rig.module, &UpdateModule::dfuStatusMessageChanged, this,
            [&] { texts << rig.module.dfuStatusMessage(); });
        QSignalSpy selected(&rig.module, &UpdateModule::dfuDeviceAutoSelected);
        QSignalSpy completed(&rig.manager(), &UpdateManager::updateCompleted);
        QSignalSpy requested(rig.booting.get(), &DfuBootingKalder::dfuRequested);

        QVERIFY(rig.manager().startUpdate(rig.unitId(), rig.firmware()));
        QCOMPARE(rig.manager().pendingDfuTransitions().size(), 1);
        QCOMPARE(rig.manager().pendingDfuTransitions().first().serial, QStringLiteral("KLD-0002"));
        QCOMPARE(rig.manager().pendingDfuTransitions().first().firmwareVersion, QStringLiteral("6.3.8"));
        QVERIFY(rig.module.isDfuUpdating());
        QVERIFY(requested.wait(CONNECT_TIMEOUT_MS));
        QTRY_VERIFY_WITH_TIMEOUT(
            !rig.service.isDeviceConnected(rig.plugged->portA().persistentId()), CONNECT_TIMEOUT_MS);

        rig.time->advanceMs(5000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.module.dfuDeviceCount(), 1, RUN_WAIT_MS);
        const DfuDeviceInfo loader = rig.module.dfuDevices().first();
        QCOMPARE(loader.usb.portPath, QStringLiteral("20-2"));
        QCOMPARE(rig.manager().matchedKalderSerial(loader.getPersistentId()), QStringLiteral("KLD-0002"));
        QCOMPARE(
            rig.service.dfuDeviceInfo(loader.getPersistentId()).getPersistentId(), loader.getPersistentId());
        rig.time->advanceMs(10);
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.first().first().toString(), loader.getPersistentId());
        QVERIFY(rig.fake.runs().isEmpty());
        rig.time->advanceMs(490);

        QTRY_VERIFY_WITH_TIMEOUT(rig.manager().updateStep() == UpdateManager::STEP_REBOOTING, RUN_WAIT_MS);
        const QList<QStringList> runs = rig.fake.runs();
        QCOMPARE(runs.size(), 2);
        QCOMPARE(runs.at(0).mid(0, 5), (QStringList { "-p", "20-2", "-a", "0", "-U" }));
        QCOMPARE(runs.at(0).mid(6), (QStringList { "-s", "0x08000000:64" }));
        QCOMPARE(runs.at(1).mid(0, 5), (QStringList { "-p", "20-2", "-a", "0", "-D" }));
        QCOMPARE(runs.at(1).mid(6), (QStringList { "-s", ":leave" }));

        rig.time->advanceMs(2000);
        QCOMPARE(completed.size(), 1);
        QVERIFY(completed.first().first().toString().isEmpty());
        rig.time->advanceMs(3000);
        QVERIFY(!rig.module.isDfuUpdating());
        QCOMPARE(rig.manager().updateStep(), int(UpdateManager::STEP_IDLE));

        const QString booted = "✓ Booted to DFU mode";
        const QString erased = "✓ Erasing flash... 100%";
        const QString flashed = "✓ Flashing firmware... 100%";
        const QStringList expected {
            "⟳ Booting to DFU mode...",
            QStringList { booted, "⟳ Erasing flash... 0%", "○ Flashing firmware" }.join('\n'),
            QStringList { booted, erased, "⟳ Flashing firmware... 0%", "○ Rebooting device" }.join('\n'),
            QStringList { booted, erased, "⟳ Flashing firmware... 42%", "○ Rebooting device" }.join('\n'),
            QStringList { booted, erased, "⟳ Flashing firmware... 100%", "○ Rebooting device" }.join('\n'),
            QStringList { booted, erased, flashed, "⟳ Rebooting device..." }.join('\n'),
            QStringList { booted, erased, flashed, "✓ Device rebooted" }.join('\n'),
            QString(),
        };
        QStringList seen = texts;
        seen.removeDuplicates();
        QCOMPARE(seen, expected);
        QVERIFY(rig.host.notifications.isEmpty());
    }

    void portAIsRefusedAndASilentBootTimesOut()
    {
        {
            Rig rig(m_midi, SimulatedUnit::Spec {});
            QVERIFY(rig.connect());
            QSignalSpy errors(&rig.module, &UpdateModule::errorOccurred);
            QVERIFY(!rig.manager().startUpdate(rig.unitId(), rig.firmware()));
            QCOMPARE(errors.first().first().toString(), QStringLiteral("Failed to boot device to DFU mode"));
            QVERIFY(rig.manager().pendingDfuTransitions().isEmpty());
            QVERIFY(!rig.module.isDfuUpdating());
            QCoreApplication::processEvents();
            QCOMPARE(rig.booting->requestCount(), 0);
        }
        m_midi.reset();
        UsbRegistryFixture::reset();
        Rig rig(m_midi, spareSpec());
        QVERIFY(rig.connect());
        rig.booting->setBootDelayMs(std::nullopt);
        QSignalSpy requested(rig.booting.get(), &DfuBootingKalder::dfuRequested);
        QSignalSpy errors(&rig.module, &UpdateModule::errorOccurred);
        QVERIFY(rig.manager().startUpdate(rig.unitId(), rig.firmware()));
        QVERIFY(requested.wait(CONNECT_TIMEOUT_MS));
        rig.time->advanceMs(10000);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(
            errors.first().first().toString(), QStringLiteral("Device failed to enter DFU mode (timeout)"));
        QCOMPARE(rig.manager().updateStep(), int(UpdateManager::STEP_ERROR));
        QVERIFY(rig.fake.runs().isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_FirmwareUpdateEndToEnd)
#include "tst_FirmwareUpdateEndToEnd.moc"
