#include "update/firmware/KfwContainer.h"
#include "update/firmware/UpdateManager.h"

#include "device/service/DeviceManagementService.h"
#include "logging/SecretRegistry.h"
#include "logging/UrlRedaction.h"
#include "midi/UsbDeviceScanner.h"
#include "platform/iokit/UsbRegistryFixture.h"
#include "support/firmware/FlowRig.h"
#include "support/firmware/KfwFixture.h"
#include "support/logging/LogCapture.h"
#include "support/logging/SecretShapes.h"
#include "support/service/TestSettings.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

namespace {

constexpr int RUN_WAIT_MS = 20000;
constexpr uint32_t UNIT_LOCATION = FlowTestService::UNIT_LOCATION;
const QString KALDER_ID = UpdateManager::KALDER_PREFIX + FlowTestService::UNIT_ID;

bool isEraseRun(const QStringList& args)
{
    return args.contains("-D") && args.at(args.indexOf("-D") + 1).contains("talvixlink_erase_");
}
bool isVerifyRun(const QStringList& args)
{
    return args.contains("-U");
}
bool isFlashRun(const QStringList& args)
{
    return args.contains("-D") && args.contains(":leave");
}

quint32 le32(const QByteArray& bytes, int offset)
{
    return quint32(quint8(bytes[offset])) | quint32(quint8(bytes[offset + 1])) << 8
        | quint32(quint8(bytes[offset + 2])) << 16 | quint32(quint8(bytes[offset + 3])) << 24;
}

// Elements of a DfuSe file: address and size of each, in order.
QList<QPair<quint32, quint32>> elements(const QByteArray& dfu)
{
    constexpr int COUNT_OFFSET = 281;
    constexpr int FIRST_ELEMENT = 285;
    QList<QPair<quint32, quint32>> result;
    if (dfu.size() < FIRST_ELEMENT)
        return result;
    int offset = FIRST_ELEMENT;
    for (quint32 i = 0; i < le32(dfu, COUNT_OFFSET); ++i) {
        const quint32 size = le32(dfu, offset + 4);
        result.append({ le32(dfu, offset), size });
        offset += 8 + int(size);
    }
    return result;
}

QByteArray segmented(const QString& version, int bootSize, int appSize)
{
    return QStringLiteral(R"({"version":"%1","segments":[{"address":"0x08000000","size":%2,"label":"boot"},)"
                          R"({"address":"0x08010000","size":%3,"label":"app"}]})")
        .arg(version)
        .arg(bootSize)
        .arg(appSize)
        .toUtf8();
}

} // namespace

// The update flow on a virtual clock with the fake dfu-util: starting and its
// refusals, matching the boot loader to the unit, the migration erase, the sector-0
// check, flashing, failures, cancelling and the status checklist.
class tst_UpdateManager : public QObject
{
    Q_OBJECT

    std::unique_ptr<FlowRig> m_rig;
    FlowRig& rig() { return *m_rig; }
    UpdateManager& manager() { return m_rig->manager(); }

    // Starts an update of the connected unit and has its boot loader arrive `afterMs` later.
    DfuDeviceInfo bootAndArrive(const QString& firmware, int afterMs = 0)
    {
        if (!manager().startUpdate(KALDER_ID, firmware))
            return {};
        rig().time->advanceMs(afterMs);
        return rig().attachBootloader(UNIT_LOCATION);
    }
    // Waits until dfu-util ran `count` times and the controller is idle again.
    bool waitForRuns(int count)
    {
        QDeadlineTimer deadline(RUN_WAIT_MS);
        while (!deadline.hasExpired()) {
            if (rig().fake.runs().size() >= count && !rig().controller().isOperationInProgress())
                return true;
            QTest::qWait(10);
        }
        return false;
    }

private slots:
    void init()
    {
        TestSettings::useProductStore();
        m_rig = std::make_unique<FlowRig>();
        QVERIFY(rig().initialize());
    }
    void cleanup() { m_rig.reset(); }

    void portPathFromLocationId_data()
    {
        QTest::addColumn<uint32_t>("location");
        QTest::addColumn<QString>("path");
        QTest::newRow("three ports") << uint32_t(0x14123000) << "20-1.2.3";
        QTest::newRow("a zero port ends it") << uint32_t(0x14102000) << "20-1";
        QTest::newRow("root only") << uint32_t(0x01000000) << "1";
        QTest::newRow("none") << uint32_t(0) << "";
        QTest::newRow("six levels leave out the sixth") << uint32_t(0x14123456) << "20-1.2.3.4.5";
    }
    void portPathFromLocationId()
    {
        QFETCH(uint32_t, location);
        QFETCH(QString, path);
        QCOMPARE(UpdateManager::usbLocationIdToPortPath(location), path);
        // The scanner's own path agrees wherever the lowest nibble is free.
        if (location != 0 && (location & 0xF) == 0)
            QCOMPARE(UsbDeviceInfo::buildPortPath(location, uint8_t(location >> 24)), path);
    }

    void checklist_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("booted");
        QTest::addColumn<QStringList>("lines");
        const QString booted = "✓ Booted to DFU mode";
        const QString erased = "✓ Erasing flash... 100%";
        const QString flashed = "✓ Flashing firmware... 100%";
        QTest::newRow("1 booting") << 1 << true << QStringList { "⟳ Booting to DFU mode..." };
        QTest::newRow("1 direct") << 1 << false << QStringList();
        QTest::newRow("2") << 2 << true
                           << QStringList { booted, "⟳ Erasing flash... 7%", "○ Flashing firmware" };
        QTest::newRow("2 direct") << 2 << false
                                  << QStringList { "⟳ Erasing flash... 7%", "○ Flashing firmware" };
        QTest::newRow("3 at 42") << 3 << true
                                 << QStringList { booted, erased, "⟳ Flashing firmware... 42%",
                                        "○ Rebooting device" };
        QTest::newRow("3 direct") << 3 << false
                                  << QStringList { erased, "⟳ Flashing firmware... 42%",
                                         "○ Rebooting device" };
        QTest::newRow("5") << 5 << true << QStringList { booted, erased, flashed, "⟳ Rebooting device..." };
        QTest::newRow("6") << 6 << true << QStringList { booted, erased, flashed, "✓ Device rebooted" };
        QTest::newRow("6 direct") << 6 << false << QStringList { erased, flashed, "✓ Device rebooted" };
        QTest::newRow("-1") << -1 << true
                            << QStringList { "○ Booting to DFU mode", "○ Erasing flash", "✗ Update failed" };
        QTest::newRow("-1 direct") << -1 << false << QStringList { "○ Erasing flash", "✗ Update failed" };
        QTest::newRow("0") << 0 << true << QStringList();
    }
    void checklist()
    {
        QFETCH(int, step);
        QFETCH(bool, booted);
        QFETCH(QStringList, lines);
        QCOMPARE(UpdateManager::checklistText(step, booted, 7, 42), lines.join('\n'));
    }

    void startRefusals_data()
    {
        QTest::addColumn<QString>("deviceId");
        QTest::addColumn<QString>("file"); // "good", "missing", "garbage" or "bad segment"
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("bootRequests");
        const int notFound = UpdateManager::ERROR_DEVICE_NOT_FOUND;
        const int fileError = UpdateManager::ERROR_FILE_NOT_FOUND;
        QTest::newRow("missing file") << KALDER_ID << "missing"
                                      << "Firmware file not found" << fileError << 0;
        QTest::newRow("prefix in other case") << "Kalder:" + FlowTestService::UNIT_ID << "good"
                                              << "Invalid device ID format" << notFound << 0;
        QTest::newRow("DFU prefix in other case") << "DFU:bus:20:7"
                                                  << "good"
                                                  << "Invalid device ID format" << notFound << 0;
        QTest::newRow("bare persistent id") << FlowTestService::UNIT_ID << "good"
                                            << "Invalid device ID format" << notFound << 0;
        QTest::newRow("empty id") << ""
                                  << "good"
                                  << "Invalid device ID format" << notFound << 0;
        QTest::newRow("unknown unit") << "kalder:usb:nope"
                                      << "good"
                                      << "Device not connected" << notFound << 0;
        QTest::newRow("unreadable container") << "dfu:bus:20:7"
                                              << "garbage"
                                              << "Failed to parse firmware file" << fileError << 0;
        // A container with one unusable segment is refused before the unit is touched.
        const int flashError = UpdateManager::ERROR_FLASH_FAILED;
        QTest::newRow("bad segment, connected unit") << KALDER_ID << "bad segment"
                                                     << "No flash regions to write" << flashError << 0;
        QTest::newRow("bad segment, DFU device") << "dfu:bus:20:7"
                                                 << "bad segment"
                                                 << "No flash regions to write" << flashError << 0;
    }
    void startRefusals()
    {
        QFETCH(QString, deviceId);
        QFETCH(QString, file);
        QFETCH(QString, message);
        QFETCH(int, error);
        QFETCH(int, bootRequests);
        rig().attachBootloader(UNIT_LOCATION);
        QString path = rig().flatFirmware("6.4.0");
        if (file == "missing")
            path = rig().files.filePath("none.kfw");
        if (file == "garbage") {
            path = rig().files.filePath("garbage.kfw");
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write("\x00\x00\x00\x05{\"a\":", 10);
        }
        if (file == "bad segment") {
            // The first segment reaches past the payload; the second would fit its bytes.
            path = rig().firmware(R"({"version":"6.4.0","segments":[{"address":"0x08000000","size":64},)"
                                  R"({"address":"0x08010000","size":32}]})",
                KfwFixture::patternPayload(48));
        }
        QSignalSpy errors(&manager(), &UpdateManager::updateError);
        QSignalSpy steps(&manager(), &UpdateManager::updateStepChanged);
        QSignalSpy updating(&manager(), &UpdateManager::isUpdatingChanged);

        QVERIFY(!manager().startUpdate(deviceId, path));
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().first().toString(), message);
        QCOMPARE(int(manager().lastError()), error);
        QCOMPARE(steps.size(), 0);
        QCOMPARE(updating.size(), 0);
        QVERIFY(manager().statusMessage().isEmpty());
        QVERIFY(manager().activeUpdateDeviceId().isEmpty());
        QCOMPARE(rig().service.bootRequests, bootRequests);
        QVERIFY(manager().pendingDfuTransitions().isEmpty());
        QVERIFY(rig().fake.runs().isEmpty());
    }

    // The container is read once, when the update starts: the bytes checked are
    // the bytes flashed, whatever happens to the file while the unit boots. The
    // check sees them again once the unit is in DFU mode; a refusal stops the
    // update before the unit changes.
    void theFirmwareIsReadOnce()
    {
        rig().service.firmwareVersion = "6.1.6"; // a mass erase, then one flash
        const QString fw = rig().flatFirmware("6.2.0");
        QFile file(fw);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray original = file.readAll();
        file.close();
        QList<QByteArray> seen;
        bool accept = true;
        manager().setFirmwareCheck([&](const QString& path, const QByteArray& contents) {
            if (path == fw)
                seen.append(contents);
            return accept && contents == original;
        });
        QSignalSpy errors(&manager(), &UpdateManager::updateError);

        accept = false;
        QVERIFY(!manager().startUpdate(KALDER_ID, fw));
        QCOMPARE(errors.takeFirst().first().toString(),
            QStringLiteral("Firmware file failed its integrity check"));
        QCOMPARE(int(manager().lastError()), int(UpdateManager::ERROR_VERIFY_FAILED));
        QCOMPARE(rig().service.bootRequests, 0);
        QVERIFY(!manager().isUpdating());
        QCOMPARE(seen, QList<QByteArray> { original });

        // Replaced while the unit boots into DFU mode: what was checked is flashed.
        accept = true;
        QVERIFY(!bootAndArrive(fw).isNone());
        QCOMPARE(rig().service.bootRequests, 1);
        QVERIFY(QFile::remove(fw));
        QVERIFY(QFile::copy(rig().flatFirmware("6.4.1", 128), fw));
        rig().time->advanceMs(500);
        QVERIFY(waitForRuns(2));
        QVERIFY(errors.isEmpty());
        QCOMPARE(seen, QList<QByteArray>(3, original));
        QVERIFY(isFlashRun(rig().fake.runs().at(1)));
        QCOMPARE(elements(rig().fake.keptFile()), (QList<QPair<quint32, quint32>> { { 0x08000000, 64 } }));
    }

    // A container is refused unread past a few times the unit's flash; one that
    // fills the whole flash is taken.
    void containerSizeBound_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("error");
        QTest::newRow("the whole flash") << qint64(KalderFlash::SIZE_BYTES) << QString();
        QTest::newRow("one past the bound")
            << kMaxKfwFileBytes + 1 << QStringLiteral("big.kfw is too large (1048577 bytes; at most 1 MiB)");
        QTest::newRow("512 MiB") << qint64(512) * 1024 * 1024
                                 << QStringLiteral("big.kfw is too large (512 MiB; at most 1 MiB)");
    }
    void containerSizeBound()
    {
        QFETCH(qint64, size);
        QFETCH(QString, error);
        const QString path = rig().files.filePath("big.kfw");
        QVERIFY(QFile::copy(rig().firmware("{\"version\":\"6.4.0\"}", KfwFixture::patternPayload(64)), path));
        // A valid header and manifest, then a payload of `size` bytes (sparse past its start).
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        if (error.isEmpty()) {
            QVERIFY(file.seek(file.size() - 64));
            QCOMPARE(file.write(KfwFixture::patternPayload(int(size))), size);
        } else {
            QVERIFY(file.resize(size));
        }
        file.close();
        QSignalSpy errors(&manager(), &UpdateManager::updateError);
        QCOMPARE(manager().startUpdate(KALDER_ID, path), error.isEmpty());
        QCOMPARE(errors.size(), error.isEmpty() ? 0 : 1);
        if (!error.isEmpty()) {
            QCOMPARE(errors.first().first().toString(), error);
            QCOMPARE(rig().service.bootRequests, 0);
        }
    }

    void refusalsWhileBusyOrWithoutService()
    {
        const QString fw = rig().flatFirmware("6.4.0");
        QVERIFY(manager().startUpdate(KALDER_ID, fw));
        QSignalSpy errors(&manager(), &UpdateManager::updateError);
        QVERIFY(!manager().startUpdate(KALDER_ID, fw));
        QCOMPARE(errors.takeFirst().first().toString(), QStringLiteral("Update already in progress"));
        QCOMPARE(int(manager().lastError()), int(UpdateManager::ERROR_UNKNOWN));
        QCOMPARE(
            manager().updateStep(), int(UpdateManager::STEP_BOOTING_DFU)); // the running one is untouched
        QCOMPARE(manager().activeUpdateDeviceId(), KALDER_ID);

        manager().cancelUpdate();
        rig().service.bootAccepted = false;
        QVERIFY(!manager().startUpdate(KALDER_ID, fw));
        QCOMPARE(errors.takeFirst().first().toString(), QStringLiteral("Failed to boot device to DFU mode"));
        QCOMPARE(int(manager().lastError()), int(UpdateManager::ERROR_UNKNOWN));
        QVERIFY(!manager().isUpdating());
        QCOMPARE(manager().updateStep(), int(UpdateManager::STEP_IDLE));

        UpdateSettings settings;
        TestUpdateHost noService;
        UpdateManager alone(&noService, settings);
        QSignalSpy aloneErrors(&alone, &UpdateManager::updateError);
        QVERIFY(!alone.startUpdate(KALDER_ID, fw));
        QCOMPARE(aloneErrors.first().first().toString(), QStringLiteral("Service not available"));
    }

    // The whole flow on the virtual clock: boot, match, mass erase, flash, reboot.
    void bootMatchEraseFlashReboot()
    {
        rig().service.firmwareVersion = "6.1.6";
        const QString fw = rig().flatFirmware("6.2.0");
        QSignalSpy selected(&rig().module, &UpdateModule::dfuDeviceAutoSelected);
        QSignalSpy completed(&manager(), &UpdateManager::updateCompleted);
        QVERIFY(manager().startUpdate(KALDER_ID, fw));
        QCOMPARE(manager().statusMessage(), QStringLiteral("⟳ Booting to DFU mode..."));
        QCOMPARE(manager().pendingDfuTransitions().size(), 1);

        rig().time->advanceMs(5000);
        const DfuDeviceInfo loader = rig().attachBootloader(UNIT_LOCATION);
        QCOMPARE(manager().matchedKalderSerial(loader.getPersistentId()), QStringLiteral("KLD-0002"));
        QCOMPARE(manager().dfuMatchVersion(), 1);
        QVERIFY(manager().pendingDfuTransitions().isEmpty());
        rig().time->advanceMs(9);
        QCOMPARE(selected.size(), 0);
        rig().time->advanceMs(1);
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.first().first().toString(), loader.getPersistentId());
        QVERIFY(rig().fake.runs().isEmpty());
        rig().time->advanceMs(490);
        QCOMPARE(manager().updateStep(), int(UpdateManager::STEP_ERASING));
        QCOMPARE(manager().statusMessage(),
            QStringLiteral("✓ Booted to DFU mode\n⟳ Erasing flash... 0%\n○ Flashing firmware"));
        for (const FlashRegionRequest& region : manager().pendingRegions())
            QVERIFY(!region.erase); // the mass erase covers them

        QVERIFY(waitForRuns(2));
        const QList<QStringList> runs = rig().fake.runs();
        QVERIFY(isEraseRun(runs.at(0)));
        QCOMPARE(runs.at(0).mid(0, 4), (QStringList { "-p", "20-2", "-a", "0" }));
        QCOMPARE(runs.at(0).mid(6), (QStringList { "-s", "0x08000000" }));
        QVERIFY(isFlashRun(runs.at(1)));
        QCOMPARE(manager().updateStep(), int(UpdateManager::STEP_REBOOTING));
        QCOMPARE(manager().progress(), 100);

        // Done only once the unit answers with the new firmware, however long that takes.
        rig().time->advanceMs(UpdateManager::UNIT_RETURN_TIMEOUT_MS - 1);
        QCOMPARE(completed.size(), 0);
        QCOMPARE(manager().updateStep(), int(UpdateManager::STEP_REBOOTING));
        rig().service.comeBack("6.2.0");
        QCOMPARE(completed.size(), 1);
        QVERIFY(completed.first().first().toString().isEmpty());
        QCOMPARE(manager().updateStep(), int(UpdateManager::STEP_COMPLETE));
        QCOMPARE(manager().activeUpdateDeviceId(), KALDER_ID);
        QVERIFY(manager().isUpdating());
        rig().time->advanceMs(3000);
        QCOMPARE(manager().updateStep(), int(UpdateManager::STEP_IDLE));
        QVERIFY(!manager().isUpdating());
        QVERIFY(manager().statusMessage().isEmpty());
        QVERIFY(rig().host.notifications.isEmpty());
    }

    // After dfu-util's write the update waits for the unit at the flashed boot
    // loader's place: it is done only when that unit answers its handshake with the
    // flashed version; another version, or no unit within the bound, fails it.
    void theReturningUnitDecides_data()
    {
        QTest::addColumn<QString>("flashed"); // the manifest's version, "" for none
        QTest::addColumn<QString>("returns"); // "never", "elsewhere", "silent" or the version reported
        QTest::addColumn<QString>("failure"); // "" when the update completes
        QTest::addColumn<int>("error");
        const QString noReturn = QStringLiteral(
            "The unit did not come back within 30 s of the update. Unplug it and plug it in again; if it "
            "then shows in DFU mode, start the update again.");
        const int none = UpdateManager::ERROR_NONE;
        const int timeout = UpdateManager::ERROR_TIMEOUT;
        QTest::newRow("back with the flashed version") << "6.4.0"
                                                       << "6.4.0"
                                                       << "" << none;
        QTest::newRow("back as 6.4 for 6.4.0") << "6.4.0"
                                               << "6.4"
                                               << "" << none;
        QTest::newRow("back with a build suffix") << "6.4.0"
                                                  << "6.4.0-b17"
                                                  << "" << none;
        QTest::newRow("back with its old firmware")
            << "6.4.0"
            << "6.3.8"
            << "The unit restarted with firmware 6.3.8, not the flashed 6.4.0: the update did not take. "
               "Start the update again."
            << int(UpdateManager::ERROR_VERIFY_FAILED);
        QTest::newRow("back with a newer one") << "6.4.0"
                                               << "6.4.1"
                                               << "The unit restarted with firmware 6.4.1, not the flashed "
                                                  "6.4.0: the update did not take. Start the update again."
                                               << int(UpdateManager::ERROR_VERIFY_FAILED);
        QTest::newRow("never back") << "6.4.0"
                                    << "never" << noReturn << timeout;
        QTest::newRow("a unit at another place") << "6.4.0"
                                                 << "elsewhere" << noReturn << timeout;
        QTest::newRow("back but no handshake")
            << "6.4.0"
            << "silent"
            << "The unit came back after the update but did not tell its firmware version within 30 s. "
               "Unplug "
               "it and plug it in again; if it still does not answer, start the update again."
            << timeout;
        QTest::newRow("no version flashed: any answer") << ""
                                                        << "6.3.8"
                                                        << "" << none;
    }
    void theReturningUnitDecides()
    {
        QFETCH(QString, flashed);
        QFETCH(QString, returns);
        QFETCH(QString, failure);
        QFETCH(int, error);
        const QString manifest = flashed.isEmpty()
            ? QStringLiteral(R"({"segments":[{"address":"0x08010000","size":64}]})")
            : QStringLiteral(R"({"version":"%1","segments":[{"address":"0x08010000","size":64}]})")
                  .arg(flashed);
        QSignalSpy completed(&manager(), &UpdateManager::updateCompleted);
        QSignalSpy errors(&manager(), &UpdateManager::updateError);
        const DfuDeviceInfo loader = bootAndArrive(rig().firmware(manifest.toUtf8(), QByteArray(64, 'k')));
        QVERIFY(!loader.isNone());
        rig().time->advanceMs(500);
        QVERIFY(waitForRuns(flashed.isEmpty() ? 2 : 1));
        QTRY_COMPARE(manager().updateStep(), int(UpdateManager::STEP_REBOOTING));
        QVERIFY(manager().statusMessage().endsWith("⟳ Rebooting device..."));
        QCOMPARE(manager().activeUpdateDeviceId(), loader.getPersistentId());
        rig().time->advanceMs(UpdateManager::UNIT_RETURN_TIMEOUT_MS / 2);
        QCOMPARE(completed.size() + errors.size(), 0);

        if (returns == "elsewhere") {
            rig().service.location = 0x14300000; // port path 20-3
            rig().service.comeBack(flashed);
        } else if (returns == "silent") {
            rig().service.comeBack(QString());
        } else if (returns != "never") {
            rig().service.comeBack(returns);
        }
        if (failure.isEmpty()) {
            QCOMPARE(errors.size(), 0);
            QCOMPARE(completed.size(), 1);
            QCOMPARE(manager().updateStep(), int(UpdateManager::STEP_COMPLETE));
            QVERIFY(manager().statusMessage().endsWith("✓ Device rebooted"));
            QCOMPARE(manager().activeUpdateDeviceId(), KALDER_ID);
            QVERIFY(rig().host.notifications.isEmpty());
            rig().time->advanceMs(UpdateManager::RESET_WAIT_MS);
            QCOMPARE(manager().updateStep(), int(UpdateManager::STEP_IDLE));
            return;
        }
        rig().time->advanceMs(UpdateManager::UNIT_RETURN_TIMEOUT_MS / 2);
        QCOMPARE(completed.size(), 0);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().first().toString(), failure);
        QCOMPARE(int(manager().lastError()), error);
        QVERIFY(!manager().isUpdating());
        // The step, the checklist and the owner of the failure stay until the next update.
        QCOMPARE(manager().updateStep(), int(UpdateManager::STEP_ERROR));
        QVERIFY(manager().statusMessage().endsWith("✗ Update failed"));
        QCOMPARE(manager().activeUpdateDeviceId(),
            error == UpdateManager::ERROR_TIMEOUT ? loader.getPersistentId() : KALDER_ID);
        QCOMPARE(rig().host.notifications.size(), 1);
        QCOMPARE(rig().host.notifications.first().title, QStringLiteral("Update Failed"));
        QCOMPARE(rig().host.notifications.first().message, failure);
        // A unit that shows up after the verdict changes nothing.
        rig().service.comeBack(flashed);
        rig().time->advanceMs(UpdateManager::UNIT_RETURN_TIMEOUT_MS);
        QCOMPARE(completed.size(), 0);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(manager().updateStep(), int(UpdateManager::STEP_ERROR));
    }

    // Firmware the registry does not list for this application is flashed only
    // once the user says so; before, nothing reaches the unit.
    void unlistedFirmwareAsksFirst_data()
    {
        QTest::addColumn<QString>("version"); // "" for a manifest without one
        QTest::addColumn<QString>("route"); // "boot" or "direct"
        QTest::addColumn<QString>("answer"); // "confirm", "decline", "cancel" or "" (listed: no question)
        QTest::addColumn<QString>("question");
        const QString unlisted = QStringLiteral(
            "Firmware 5.0.0 is not listed as compatible with TalvixLink 1.2.0 (the compatibility registry "
            "lists 6.3.8, 6.4.0 for it). The unit may not work with this application after the update. "
            "Flash it anyway?");
        QTest::newRow("listed") << "6.4.0"
                                << "boot"
                                << ""
                                << "";
        QTest::newRow("listed by its number") << "640"
                                              << "direct"
                                              << ""
                                              << "";
        QTest::newRow("unlisted, confirmed") << "5.0.0"
                                             << "boot"
                                             << "confirm" << unlisted;
        QTest::newRow("unlisted, declined") << "5.0.0"
                                            << "boot"
                                            << "decline" << unlisted;
        QTest::newRow("unlisted, cancelled") << "5.0.0"
                                             << "boot"
                                             << "cancel" << unlisted;
        QTest::newRow("unlisted DFU device, confirmed") << "5.0.0"
                                                        << "direct"
                                                        << "confirm" << unlisted;
        QTest::newRow("no version, declined")
            << ""
            << "direct"
            << "decline"
            << QStringLiteral(
                   "This firmware file names no version, so it cannot be checked against TalvixLink "
                   "1.2.0 (the compatibility registry lists 6.3.8, 6.4.0 for it). The unit may not "
                   "work with this application after the update. Flash it anyway?");
    }
    void unlistedFirmwareAsksFirst()
    {
        QFETCH(QString, version);
        QFETCH(QString, route);
        QFETCH(QString, answer);
        QFETCH(QString, question);
        const QString appVersion = QCoreApplication::applicationVersion();
        QCoreApplication::setApplicationVersion(QStringLiteral("1.2.0"));
        const auto restore = qScopeGuard([&] { QCoreApplication::setApplicationVersion(appVersion); });
        manager().setListedFirmware([] { return QStringList { "6.3.8", "6.4.0" }; });
        const QByteArray manifest = version.isEmpty() ? QByteArray("{}")
            : version.front().isDigit() && !version.contains('.')
            ? QStringLiteral("{\"version\":%1}").arg(version).toUtf8()
            : QStringLiteral("{\"version\":\"%1\"}").arg(version).toUtf8();
        const QString fw = rig().firmware(manifest, KfwFixture::patternPayload(64));
        QSignalSpy asked(&manager(), &UpdateManager::unlistedFirmwareQuestionChanged);
        QSignalSpy errors(&manager(), &UpdateManager::updateError);
        const QString deviceId
            = route == "boot" ? KALDER_ID : rig().attachBootloader(UNIT_LOCATION).getPersistentId();

        const bool started = manager().startUpdate(deviceId, fw);
        QCOMPARE(started, question.isEmpty());
        QCOMPARE(manager().unlistedFirmwareQuestion(), question);
        if (question.isEmpty()) {
            QCOMPARE(asked.size(), 0);
            return;
        }
        QCOMPARE(asked.size(), 1);
        // Asking is no failure, and nothing has moved yet.
        QCOMPARE(errors.size(), 0);
        QVERIFY(!manager().isUpdating());
        QCOMPARE(rig().service.bootRequests, 0);
        if (answer == "confirm")
            manager().confirmUnlistedFirmware();
        else if (answer == "decline")
            manager().declineUnlistedFirmware();
        else
            manager().cancelUpdate();
        QVERIFY(manager().unlistedFirmwareQuestion().isEmpty());
        QCOMPARE(asked.size(), 2);
        QCOMPARE(errors.size(), 0);
        QCOMPARE(manager().isUpdating(), answer == "confirm");
        if (answer == "confirm") {
            QCOMPARE(manager().activeUpdateDeviceId(), deviceId);
            QCOMPARE(rig().service.bootRequests, route == "boot" ? 1 : 0);
        } else {
            QCOMPARE(rig().service.bootRequests, 0);
            rig().time->advanceMs(UpdateManager::FLASH_START_DELAY_MS);
            QCoreApplication::processEvents();
            QVERIFY(rig().fake.runs().isEmpty());
        }
        // A second answer finds no question.
        manager().confirmUnlistedFirmware();
        QCOMPARE(asked.size(), 2);
    }

    void migrationErase_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("next");
        QTest::addColumn<QString>("route"); // "boot", "direct" or "later by dfu id"
        QTest::addColumn<bool>("erased");
        QTest::newRow("6.1.6 to 6.2.0") << "6.1.6"
                                        << "6.2.0"
                                        << "boot" << true;
        QTest::newRow("6.1.7 to 6.2.0") << "6.1.7"
                                        << "6.2.0"
                                        << "boot" << false;
        QTest::newRow("6.1 to 6.2.0") << "6.1"
                                      << "6.2.0"
                                      << "boot" << true;
        QTest::newRow("6.1.6 to 6.2") << "6.1.6"
                                      << "6.2"
                                      << "boot" << false;
        QTest::newRow("no version in the manifest") << "6.3.8"
                                                    << ""
                                                    << "boot" << true;
        QTest::newRow("unmatched boot loader") << "6.3.8"
                                               << "6.4.0"
                                               << "direct" << true;
        QTest::newRow("matched, flashed later by its dfu id") << "6.1.7"
                                                              << "6.2.0"
                                                              << "later by dfu id" << false;
    }
    void migrationErase()
    {
        QFETCH(QString, current);
        QFETCH(QString, next);
        QFETCH(QString, route);
        QFETCH(bool, erased);
        rig().service.firmwareVersion = current;
        rig().fake.upload(QByteArray(4, 'x')); // sector 0 differs
        const QString fw = rig().flatFirmware(next);
        if (route == "boot") {
            QVERIFY(!bootAndArrive(fw).isNone());
            rig().time->advanceMs(500);
        } else {
            if (route == "later by dfu id") {
                QVERIFY(!bootAndArrive(fw).isNone());
                manager().cancelUpdate(); // before the automatic start
                rig().time->advanceMs(500);
                QVERIFY(rig().fake.runs().isEmpty());
                rig().service.connected = false; // the unit answers no version in DFU mode
            } else {
                rig().attachBootloader(UNIT_LOCATION);
            }
            const QString dfuId = rig().controller().devices().first().getPersistentId();
            QVERIFY(manager().startUpdate(dfuId, fw));
        }
        QCOMPARE(manager().updateStep(), int(UpdateManager::STEP_ERASING));
        for (const FlashRegionRequest& region : manager().pendingRegions())
            QCOMPARE(region.erase, !erased);
        QVERIFY(waitForRuns(2));
        const QStringList first = rig().fake.runs().first();
        QCOMPARE(isEraseRun(first), erased);
        QCOMPARE(isVerifyRun(first), !erased);
        QVERIFY(isFlashRun(rig().fake.runs().at(1)));
    }

    void sectorZeroCheck_data()
    {
        QTest::addColumn<bool>("segmentedFile");
        QTest::addColumn<bool>("sameBytes");
        QTest::addColumn<QList<quint32>>("flashedAddresses");
        QTest::newRow("flat, equal: written again so the unit leaves")
            << false << true << QList<quint32> { 0x08000000 };
        QTest::newRow("flat, different") << false << false << QList<quint32> { 0x08000000 };
        QTest::newRow("segmented, boot equal") << true << true << QList<quint32> { 0x08010000 };
        QTest::newRow("segmented, boot different")
            << true << false << QList<quint32> { 0x08000000, 0x08010000 };
    }
    void sectorZeroCheck()
    {
        QFETCH(bool, segmentedFile);
        QFETCH(bool, sameBytes);
        QFETCH(QList<quint32>, flashedAddresses);
        constexpr int BOOT = 32;
        constexpr int APP = 16;
        const QByteArray payload = KfwFixture::patternPayload(segmentedFile ? BOOT + APP : BOOT);
        const QString fw = segmentedFile ? rig().firmware(segmented("6.4.0", BOOT, APP), payload)
                                         : rig().firmware("{\"version\":\"6.4.0\"}", payload);
        rig().fake.upload(sameBytes ? payload.left(BOOT) : QByteArray(BOOT, 'x'));
        QSignalSpy completed(&manager(), &UpdateManager::updateCompleted);
        QVERIFY(!bootAndArrive(fw).isNone());
        rig().time->advanceMs(500);
        QVERIFY(waitForRuns(2));
        const QList<QStringList> runs = rig().fake.runs();
        QCOMPARE(runs.size(), 2);
        QVERIFY(isVerifyRun(runs.at(0)));
        QCOMPARE(runs.at(0).mid(4),
            (QStringList { "-U", runs.at(0).at(5), "-s", QString("0x08000000:%1").arg(BOOT) }));
        // Every path ends in a flash with the leave request: the unit never stays in DFU mode.
        QVERIFY(isFlashRun(runs.at(1)));
        QList<quint32> addresses;
        for (const auto& element : elements(rig().fake.keptFile()))
            addresses << element.first;
        QCOMPARE(addresses, flashedAddresses);
        QCOMPARE(completed.size(), 0);
        QCOMPARE(manager().updateStep(), int(UpdateManager::STEP_REBOOTING));
        rig().service.comeBack("6.4.0");
        QCOMPARE(completed.size(), 1);
    }

    void sectorZeroEqualButLeaveFailsIsNoSuccess()
    {
        rig().fake.upload(KfwFixture::patternPayload(64)).exitRunWith(1, 74);
        QSignalSpy completed(&manager(), &UpdateManager::updateCompleted);
        QSignalSpy errors(&manager(), &UpdateManager::updateError);
        QVERIFY(!bootAndArrive(rig().flatFirmware("6.4.0")).isNone());
        rig().time->advanceMs(500);
        QVERIFY(waitForRuns(2));
        rig().time->advanceMs(10000);
        QCOMPARE(completed.size(), 0);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().first().toString(), QStringLiteral("dfu-util exited with code 74"));
    }

    void massEraseFailureIsReported()
    {
        rig().fake.exitRunWith(0, 1);
        QSignalSpy errors(&manager(), &UpdateManager::updateError);
        const DfuDeviceInfo loader = rig().attachBootloader(UNIT_LOCATION);
        QVERIFY(manager().startUpdate(loader.getPersistentId(), rig().flatFirmware("6.4.0")));
        QVERIFY(waitForRuns(1));
        QTRY_COMPARE(errors.size(), 1);
        QCOMPARE(
            errors.first().first().toString(), QStringLiteral("Mass erase failed. Please retry the update."));
        QCOMPARE(rig().host.notifications.size(), 1);
        QCOMPARE(rig().host.notifications.first().title, QStringLiteral("Update Failed"));
        QCOMPARE(rig().host.notifications.first().message,
            QStringLiteral("Device preparation (mass erase) failed. Please retry."));
        QCOMPARE(rig().host.notifications.first().type, 2);
        QCOMPARE(manager().updateStep(), int(UpdateManager::STEP_ERROR));
        QCOMPARE(int(manager().lastError()), int(UpdateManager::ERROR_FLASH_FAILED));
        QVERIFY(!manager().isUpdating());
        QVERIFY(manager().statusMessage().endsWith("✗ Update failed"));
        QCOMPARE(rig().fake.runs().size(), 1);
    }

    void flashFailureDropsTransitionsAndResets()
    {
        rig().fake.exitRunWith(1, 2); // the erase passes, the flash fails
        QSignalSpy errors(&manager(), &UpdateManager::updateError);
        const DfuDeviceInfo loader = rig().attachBootloader(UNIT_LOCATION);
        manager().recordExpectedDfuTransition("other", 0x14300000);
        QVERIFY(manager().startUpdate(loader.getPersistentId(), rig().flatFirmware("6.4.0")));
        int stepAtError = 99;
        connect(&manager(), &UpdateManager::updateError, this, [&] { stepAtError = manager().updateStep(); });
        QVERIFY(waitForRuns(2));
        QTRY_COMPARE(errors.size(), 1);
        QCOMPARE(errors.first().first().toString(), QStringLiteral("dfu-util exited with code 2"));
        QCOMPARE(stepAtError, int(UpdateManager::STEP_ERROR));
        QCOMPARE(rig().host.notifications.size(), 1);
        QCOMPARE(rig().host.notifications.first().message, QStringLiteral("dfu-util exited with code 2"));
        QVERIFY(manager().pendingDfuTransitions().isEmpty());
        QCOMPARE(manager().updateStep(), int(UpdateManager::STEP_IDLE));
        QCOMPARE(int(manager().lastError()), int(UpdateManager::ERROR_NONE));
        QVERIFY(!manager().isUpdating());
    }

    // A failed flash quotes dfu-util's last complaint, which may carry a signed
    // URL, the application secret and the proxy's password in any form: the
    // failure, the status text and the notification keep none of them.
    void noPlantedSecretReachesTheUpdatesTexts_data()
    {
        QTest::addColumn<int>("form");
        for (const SecretShapes::NamedForm& f : SecretShapes::forms())
            QTest::newRow(f.name) << int(f.form);
    }
    void noPlantedSecretReachesTheUpdatesTexts()
    {
        QFETCH(int, form);
        const auto forget = qScopeGuard([] { SecretRegistry::clearForTest(); });
        // Registered as the program registers them: the uploader's secret and
        // its proxy's user info pinned from the settings, then a hostile
        // signer's longest URLs, then the resolver's signed URL.
        const QString signature = QStringLiteral("9f8e7d6c5b4a3928");
        const QString appSecret = QStringLiteral("5ec7e7aa-2fa1-11d2-883f-0016d3cca427");
        const QString password = QStringLiteral("Pr0xy\"Pa55/w0rd");
        SecretRegistry::pin(QStringLiteral("logging/appSecret"), { appSecret });
        SecretRegistry::pin(QStringLiteral("logging/proxyUrl"),
            UrlRedaction::urlSecrets(
                QUrl(QStringLiteral("https://u:Pr0xy%22Pa55%2Fw0rd@px.example:8443/log"), QUrl::StrictMode)));
        for (const QString& tag : { QStringLiteral("a"), QStringLiteral("b") })
            UrlRedaction::rememberUrlSecrets(
                QUrl(SecretShapes::floodingSignedUrl(tag)), QStringLiteral("fw.kfw"));
        UrlRedaction::rememberUrlSecrets(
            QUrl(QStringLiteral("https://s.example/b/k.kfw?sig=") + signature), QStringLiteral("b/k.kfw"));

        const auto planted = SecretShapes::Form(form);
        const QString complaint
            = QStringLiteral("Download failed with key %2 through u:%3@px.example:8443 for "
                             "https://s.example/b/k.kfw?sig=%1\n")
                  .arg(SecretShapes::written(signature, planted), SecretShapes::written(appSecret, planted),
                      SecretShapes::written(password, planted));
        rig().fake.standardError(complaint).exitRunWith(1, 2); // the erase passes, the flash fails
        QSignalSpy errors(&manager(), &UpdateManager::updateError);
        QStringList statusTexts;
        connect(&manager(), &UpdateManager::statusMessageChanged, this,
            [&](const QString& text) { statusTexts << text << manager().statusMessage(); });
        const DfuDeviceInfo loader = rig().attachBootloader(UNIT_LOCATION);
        QVERIFY(manager().startUpdate(loader.getPersistentId(), rig().flatFirmware("6.4.0")));
        QVERIFY(waitForRuns(2));
        QTRY_COMPARE(errors.size(), 1);
        const QString failure = errors.first().first().toString();
        QVERIFY2(failure.startsWith(QStringLiteral("dfu-util exited with code 2: Download failed with key "))
                && failure.contains(QStringLiteral("https://s.example")),
            qPrintable(failure));
        QCOMPARE(rig().host.notifications.size(), 1);

        const QList<QPair<QString, QString>> paths { { QStringLiteral("updateError"), failure },
            { QStringLiteral("status text"), statusTexts.join(QLatin1Char('\n')) },
            { QStringLiteral("notification"), rig().host.notifications.first().message } };
        for (const auto& [path, text] : paths) {
            for (const QString& secret : { signature, appSecret, password }) {
                const QString found = SecretShapes::findAnyForm(text, secret);
                QVERIFY2(found.isEmpty(), qPrintable(path + QStringLiteral(": ") + found));
            }
        }
    }

    // dfu-util ending with 0 after reporting no download is no update: the flow
    // fails with that reason and never shows the flash done or the unit rebooted.
    void aFlashWithoutATransferFails()
    {
        rig().fake.output({ "Opening DFU capable USB device...\n" });
        QSignalSpy completed(&manager(), &UpdateManager::updateCompleted);
        QSignalSpy errors(&manager(), &UpdateManager::updateError);
        QStringList texts;
        connect(&manager(), &UpdateManager::statusMessageChanged, this,
            [&] { texts << manager().statusMessage(); });
        // A known version and no region at the start of flash: the flash runs alone.
        const QString fw = rig().firmware(
            R"({"version":"6.4.0","segments":[{"address":"0x08010000","size":64}]})", QByteArray(64, 'k'));
        QVERIFY(!bootAndArrive(fw).isNone());
        rig().time->advanceMs(500);
        QVERIFY(waitForRuns(1));
        QVERIFY(isFlashRun(rig().fake.runs().first()));
        QTRY_COMPARE(errors.size(), 1);
        QCOMPARE(errors.first().first().toString(),
            QStringLiteral("dfu-util exited with code 0 but reported no transfer"));
        QCOMPARE(rig().host.notifications.size(), 1);
        rig().time->advanceMs(5000);
        QCOMPARE(completed.size(), 0);
        QCOMPARE(manager().updateStep(), int(UpdateManager::STEP_IDLE));
        for (const QString& text : std::as_const(texts)) {
            QVERIFY2(!text.contains("✓ Flashing firmware"), qPrintable(text));
            QVERIFY2(!text.contains("Device rebooted"), qPrintable(text));
        }
    }

    // Another unit of the same serial leaves and comes back as a loader at its own
    // place during the update: that loader is not flashed; the updated unit's is.
    // Without it the update fails, told.
    void onlyTheLoaderAtTheUpdatedUnitsPlaceIsFlashed_data()
    {
        QTest::addColumn<bool>("ownLoaderArrives");
        QTest::newRow("own loader follows") << true;
        QTest::newRow("own loader never comes") << false;
    }
    void onlyTheLoaderAtTheUpdatedUnitsPlaceIsFlashed()
    {
        QFETCH(bool, ownLoaderArrives);
        constexpr uint32_t OTHER_LOCATION = 0x14300000; // port path 20-3
        // The two units have met: the one at the unit's place holds the plain id.
        TestSettings::writeArray(UnitPlaces::SETTINGS_KEY,
            { { { "serialNumber", rig().service.serial }, { "locationId", qulonglong(UNIT_LOCATION) } } });
        UsbDeviceScanner scanner;
        rig().service.scanner = &scanner;
        const auto forget = qScopeGuard([&] { rig().service.scanner = nullptr; });
        QSignalSpy selected(&manager(), &UpdateManager::dfuDeviceAutoSelected);
        QSignalSpy errors(&manager(), &UpdateManager::updateError);
        QVERIFY(manager().startUpdate(KALDER_ID, rig().flatFirmware("6.4.0")));
        manager().onKalderWentOffline(rig().service.serial, OTHER_LOCATION);
        rig().time->advanceMs(1000);
        const DfuDeviceInfo other = rig().attachBootloader(OTHER_LOCATION, 8);
        QCOMPARE(manager().matchedKalderSerial(other.getPersistentId()), rig().service.serial);
        // Named by the other unit's own key: its nickname, not this unit's, goes with it.
        QCOMPARE(manager().matchedKalderKey(other.getPersistentId()), rig().service.serial + "@14300000");
        rig().time->advanceMs(1000);
        QCOMPARE(selected.size(), 0);
        QVERIFY(rig().fake.runs().isEmpty());
        if (!ownLoaderArrives) {
            rig().time->advanceMs(UpdateManager::DFU_ENTRY_TIMEOUT_MS);
            QCOMPARE(manager().updateStep(), int(UpdateManager::STEP_ERROR));
            QCOMPARE(errors.size(), 1);
            QCOMPARE(errors.first().first().toString(),
                QStringLiteral("Device failed to enter DFU mode (timeout)"));
            QVERIFY(rig().fake.runs().isEmpty());
            return;
        }
        const DfuDeviceInfo own = rig().attachBootloader(UNIT_LOCATION);
        rig().time->advanceMs(500);
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.first().first().toString(), own.getPersistentId());
        QCOMPARE(manager().matchedKalderKey(own.getPersistentId()), rig().service.serial);
        QVERIFY(waitForRuns(1));
        for (const QStringList& run : rig().fake.runs())
            QCOMPARE(run.mid(0, 2), (QStringList { "-p", "20-2" }));
    }

    void lateArrivalTimesOut()
    {
        QSignalSpy errors(&manager(), &UpdateManager::updateError);
        QVERIFY(!bootAndArrive(rig().flatFirmware("6.4.0"), 7000).isNone());
        QCOMPARE(manager().dfuMatchVersion(), 0); // the transition had expired
        QVERIFY(manager().pendingDfuTransitions().isEmpty());
        rig().time->advanceMs(2999);
        QVERIFY(manager().isUpdating());
        rig().time->advanceMs(1);
        QCOMPARE(manager().updateStep(), int(UpdateManager::STEP_ERROR));
        QCOMPARE(int(manager().lastError()), int(UpdateManager::ERROR_TIMEOUT));
        QCOMPARE(errors.size(), 1);
        QCOMPARE(
            errors.first().first().toString(), QStringLiteral("Device failed to enter DFU mode (timeout)"));
        QVERIFY(!manager().isUpdating());
        QCOMPARE(manager().activeUpdateDeviceId(), KALDER_ID);
        QVERIFY(rig().fake.runs().isEmpty());
    }

    void twoArrivalsWithinTheDelayStartOneFlash()
    {
        QSignalSpy selected(&manager(), &UpdateManager::dfuDeviceAutoSelected);
        QVERIFY(!bootAndArrive(rig().flatFirmware("6.4.0"), 1000).isNone());
        rig().time->advanceMs(200);
        rig().attachBootloader(UNIT_LOCATION, 9);
        QCOMPARE(manager().dfuMatchVersion(), 1);
        rig().time->advanceMs(300);
        QCOMPARE(selected.size(), 1);
        QVERIFY(waitForRuns(1));
        QTRY_COMPARE(rig().fake.runs().size(), 2);
        QCOMPARE(rig().fake.runs().size(), 2); // one verify and one flash, for the first arrival only
    }

    void oldTransitionIsDropped()
    {
        manager().recordExpectedDfuTransition("KLD-0002", UNIT_LOCATION);
        rig().time->advanceMs(6000);
        rig().attachBootloader(UNIT_LOCATION);
        QCOMPARE(manager().dfuMatchVersion(), 0);
        QVERIFY(manager().pendingDfuTransitions().isEmpty());
    }

    void sixHubLevelsAreFlashedByDfuId()
    {
        constexpr uint32_t DEEP = 0x14123456;
        rig().service.location = DEEP;
        QVERIFY(manager().startUpdate(KALDER_ID, rig().flatFirmware("6.4.0")));
        const DfuDeviceInfo loader = rig().attachBootloader(DEEP);
        QCOMPARE(loader.usb.portPath, QStringLiteral("20-1.2.3.4.5.6"));
        QCOMPARE(manager().dfuMatchVersion(), 0);
        manager().cancelUpdate();
        QVERIFY(manager().startUpdate(loader.getPersistentId(), rig().flatFirmware("6.4.0")));
        QVERIFY(waitForRuns(1));
        QCOMPARE(rig().fake.runs().first().at(1), QStringLiteral("20-1.2.3.4.5.6"));
    }

    void recordWithoutPortPathIsEnriched_data()
    {
        QTest::addColumn<bool>("secondLoader");
        QTest::addColumn<QString>("log");
        QTest::newRow("by location") << true << "(by location)";
        QTest::newRow("single device") << false << "(single device)";
    }
    void recordWithoutPortPathIsEnriched()
    {
        QFETCH(bool, secondLoader);
        QFETCH(QString, log);
        UsbRegistryFixture::reset();
        UsbDeviceScanner scanner;
        scanner.startScanning();
        // Listed by the scanner only (its signals are not wired here).
        if (secondLoader)
            UsbRegistryFixture::plug(UsbRegistryFixture::UsbDeviceSpec::dfuBootloader(0x14300000));
        const uint32_t location = secondLoader ? UNIT_LOCATION : 0x14500000;
        UsbRegistryFixture::plug(UsbRegistryFixture::UsbDeviceSpec::dfuBootloader(location));
        QTRY_COMPARE(scanner.dfuDevices().size(), secondLoader ? 2 : 1);
        rig().service.scanner = &scanner;
        manager().recordExpectedDfuTransition("KLD-0002", UNIT_LOCATION);
        // No location matches (the lowest nibble differs), but the port path does once
        // the scanner's only device has lent its path.
        if (!secondLoader)
            manager().recordExpectedDfuTransition("KLD-0009", 0x14500001);

        LogCapture capture;
        DfuDeviceInfo bare { FlowRig::bootloaderRecord(location), DfuDeviceInfo::DEFAULT_DISPLAY_NAME };
        bare.usb.portPath.clear();
        manager().onDfuDeviceDetected(bare);
        QVERIFY(capture.contains(QtInfoMsg, "Enriched DFU device port path from IOKit " + log));
        QCOMPARE(manager().matchedKalderSerial(bare.getPersistentId()),
            secondLoader ? QStringLiteral("KLD-0002") : QStringLiteral("KLD-0009"));
        rig().service.scanner = nullptr;
        scanner.stopScanning();
        UsbRegistryFixture::reset();
    }

    void removingAMatchedDeviceDropsItsSerial()
    {
        manager().recordExpectedDfuTransition("KLD-0002", UNIT_LOCATION);
        const DfuDeviceInfo matched = rig().attachBootloader(UNIT_LOCATION);
        const DfuDeviceInfo other = rig().attachBootloader(0x14300000, 8);
        QCOMPARE(manager().dfuMatchVersion(), 1);
        rig().controller().handleUsbDeviceLeft(other.usb.getPersistentId());
        QCOMPARE(manager().dfuMatchVersion(), 1);
        rig().controller().handleUsbDeviceLeft(matched.usb.getPersistentId());
        QCOMPARE(manager().dfuMatchVersion(), 2);
        QVERIFY(manager().matchedKalderSerial(matched.getPersistentId()).isEmpty());
    }

    // A retry of the same unit must not be failed by the first attempt's time-out.
    void entryTimeoutBelongsToItsAttempt()
    {
        const QString fw = rig().flatFirmware("6.4.0");
        QVERIFY(manager().startUpdate(KALDER_ID, fw));
        rig().time->advanceMs(3000);
        manager().cancelUpdate();
        QVERIFY(manager().startUpdate(KALDER_ID, fw));
        rig().time->advanceMs(7500); // past the first attempt's 10 s
        QVERIFY(manager().isUpdating());
        QCOMPARE(manager().updateStep(), int(UpdateManager::STEP_BOOTING_DFU));
        rig().time->advanceMs(2500);
        QCOMPARE(int(manager().lastError()), int(UpdateManager::ERROR_TIMEOUT));

        // A match stops it too: a flash still under way at 10 s is not failed.
        rig().fake.hang();
        manager().cancelUpdate();
        QSignalSpy errors(&manager(), &UpdateManager::updateError);
        QVERIFY(!bootAndArrive(fw).isNone());
        rig().time->advanceMs(500);
        QTRY_VERIFY(rig().controller().isOperationInProgress());
        rig().time->advanceMs(4000);
        QTRY_VERIFY(manager().isUpdating());
        rig().time->advanceMs(5600);
        QCOMPARE(errors.size(), 0);
        manager().cancelUpdate();
    }

    void cancelStopsARunningDfuUtil()
    {
        rig().fake.hang();
        QSignalSpy erased(&rig().controller(), &DfuUtilController::massEraseComplete);
        QSignalSpy errors(&manager(), &UpdateManager::updateError);
        QSignalSpy cancelled(&manager(), &UpdateManager::updateCancelled);
        const DfuDeviceInfo loader = rig().attachBootloader(UNIT_LOCATION);
        QVERIFY(manager().startUpdate(loader.getPersistentId(), rig().flatFirmware("6.4.0")));
        // The fake dfu-util is a python process: slow to start on a busy machine.
        QTRY_COMPARE_WITH_TIMEOUT(rig().fake.runs().size(), 1, RUN_WAIT_MS);
        QVERIFY(rig().controller().isOperationInProgress());
        QVERIFY(!QDir(rig().controller().temporaryFolder()).entryList(QDir::Files).isEmpty());

        manager().cancelUpdate();
        QCOMPARE(cancelled.size(), 1);
        QVERIFY(!rig().controller().isOperationInProgress());
        QVERIFY(QDir(rig().controller().temporaryFolder()).entryList(QDir::Files).isEmpty());
        QCOMPARE(int(manager().lastError()), int(UpdateManager::ERROR_USER_CANCELLED));
        rig().time->advanceMs(10000); // the watch would have fired by now
        QCoreApplication::processEvents();
        QCOMPARE(erased.size(), 0);
        QCOMPARE(errors.size(), 0);
        QCOMPARE(manager().updateStep(), int(UpdateManager::STEP_IDLE));

        // The controller takes the next operation at once.
        rig().fake.reset();
        QVERIFY(manager().startUpdate(loader.getPersistentId(), rig().flatFirmware("6.4.0")));
        QVERIFY(waitForRuns(3));
    }

    void failedAutomaticStartEndsTheUpdate()
    {
        const QString fw = rig().flatFirmware("6.4.0");
        // The file was read at the start; the check refuses it once the unit is in DFU mode.
        int checks = 0;
        manager().setFirmwareCheck([&checks](const QString&, const QByteArray&) { return ++checks == 1; });
        QSignalSpy errors(&manager(), &UpdateManager::updateError);
        QVERIFY(!bootAndArrive(fw).isNone());
        rig().time->advanceMs(500);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(
            errors.first().first().toString(), QStringLiteral("Firmware file failed its integrity check"));
        manager().setFirmwareCheck({});
        QCOMPARE(manager().updateStep(), int(UpdateManager::STEP_ERROR));
        QVERIFY(!manager().isUpdating());
        // A new update may start at once.
        QVERIFY(manager().startUpdate(KALDER_ID, rig().flatFirmware("6.4.0")));
    }

    void offlineNoticeArrivesWithTheSerial()
    {
        DeviceManagementService service;
        service.setFirmwareUpdateFlow(&rig().module);
        service.notifyDeviceOffline("KLD-0007", 0x14700000);
        QTRY_COMPARE(manager().pendingDfuTransitions().size(), 1);
        QCOMPARE(manager().pendingDfuTransitions().first().serial, QStringLiteral("KLD-0007"));
        QCOMPARE(manager().pendingDfuTransitions().first().usbLocationId, uint32_t(0x14700000));

        // After a boot request the same unit's notice adds nothing: its transition keeps the version.
        rig().service.firmwareVersion = "6.1.7";
        QVERIFY(manager().startUpdate(KALDER_ID, rig().flatFirmware("6.2.0")));
        service.notifyDeviceOffline("KLD-0002", UNIT_LOCATION);
        QTest::qWait(0);
        QCoreApplication::processEvents();
        QCOMPARE(manager().pendingDfuTransitions().size(), 2);
        QCOMPARE(manager().pendingDfuTransitions().last().firmwareVersion, QStringLiteral("6.1.7"));
        service.setFirmwareUpdateFlow(nullptr);
    }

    void longCheckIntervalIsClamped_data()
    {
        QTest::addColumn<int>("hours");
        QTest::addColumn<qint64>("intervalMs");
        QTest::addColumn<bool>("warned");
        QTest::newRow("24 h") << 24 << qint64(24) * 3600000 << false;
        QTest::newRow("596 h") << 596 << qint64(596) * 3600000 << false;
        QTest::newRow("597 h") << 597 << qint64(596) * 3600000 << true;
        QTest::newRow("a year") << 8760 << qint64(596) * 3600000 << true;
        QTest::newRow("off") << 0 << qint64(0) << false;
    }
    void longCheckIntervalIsClamped()
    {
        QFETCH(int, hours);
        QFETCH(qint64, intervalMs);
        QFETCH(bool, warned);
        LogCapture capture;
        UpdateSettings settings;
        settings.updateCheckIntervalHours = hours;
        UpdateManager fresh(&rig().host, settings, nullptr, rig().time);
        QCOMPARE(qint64(fresh.autoCheckIntervalMs()), intervalMs);
        QCOMPARE(capture.contains(QtWarningMsg, "too long"), warned);
        // The same through applySettings on a running manager.
        UpdateSettings changed = UpdateSettings();
        changed.updateCheckIntervalHours = hours;
        manager().applySettings(changed);
        QCOMPARE(qint64(manager().autoCheckIntervalMs()), intervalMs);
    }
};

QTEST_GUILESS_MAIN(tst_UpdateManager)
#include "tst_UpdateManager.moc"
