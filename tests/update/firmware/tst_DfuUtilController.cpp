/*
 * Drives a firmware-writing controller from outside: each test scripts what a fake dfu-util
 * prints, how it exits or whether it hangs, starts an operation, and checks the signals, log,
 * arguments and files that follow. Two clocks are in play. The fake is a real process, so its
 * output is awaited in real time, while the controller's time limits run on a manual clock that
 * moves when a test advances it. Tests therefore first wait until output has been read and then
 * advance the clock. The parsers that cut and judge the tool's text are also tested alone, without
 * a process.
 */
#include "update/firmware/DfuSeFile.h"
#include "update/firmware/DfuUtilController.h"

#include "device/protocol/QtProtocolTimeSource.h"
#include "midi/UsbDeviceScanner.h"
#include "platform/iokit/UsbRegistryFixture.h"
#include "support/firmware/FakeDfuUtil.h"
#include "support/logging/LogCapture.h"
#include "support/protocol/ManualTimeSource.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>

using UsbRegistryFixture::UsbDeviceSpec;

namespace {

constexpr uint32_t FLASH_START = 0x08000000;
// Real milliseconds, a ceiling for waiting on a child process; it has no bearing on the
// controller's own limits, which run on the manual clock.
constexpr int SPY_WAIT_MS = 20000;
constexpr uint32_t LOADER_LOCATION = 0x14100000;

// Flash1 and Flash2 both go through startFlashSequence() and differ in the number of regions.
// Progress and success depend on that number, hence two values.
enum class Op { Erase, Flash1, Flash2, Verify };

// Builds the device as the scanner would report it. The port path set here comes back in the
// argument tests as "-p 20-1", so the two must change together.
DfuDeviceInfo loader()
{
    DfuDeviceInfo device;
    device.usb.vendorId = DfuSeFile::BOOTLOADER_VENDOR_ID;
    device.usb.productId = DfuSeFile::BOOTLOADER_PRODUCT_ID;
    device.usb.serialNumber = UsbDeviceInfo::GENERIC_DFU_SERIAL;
    device.usb.locationId = LOADER_LOCATION;
    device.usb.portPath = QStringLiteral("20-1");
    device.usb.busNumber = 20;
    device.usb.deviceAddress = 2;
    device.displayName = DfuDeviceInfo::DEFAULT_DISPLAY_NAME;
    return device;
}

// Gives one region of 16 bytes at the start of flash, and for Flash2 a second of 8 bytes that
// begins 0x4000 (16384) bytes further on. The gap keeps them two separate regions, so the tool's
// output must show two complete downloads.
FlashRegionList regionsFor(Op op)
{
    FlashRegionList regions { { QByteArray(16, 'a'), FLASH_START, false, "boot" } };
    if (op == Op::Flash2)
        regions.append({ QByteArray(8, 'b'), 0x08004000, false, "app" });
    return regions;
}

// Makes one redraw of the tool's bar, for example 40 % with 400 bytes. The bar has no line end
// behind it: the rows below rely on the next bar, or an added "\r" or "\n", to complete it. A list
// of chunks therefore usually closes with "\n".
QByteArray line(const QString& phase, int percent)
{
    return FakeDfuUtil::progressLine(phase, percent, percent * 10);
}

} // namespace

// Lets Op travel through QVariant as a test data column. The macro has to stand at global scope,
// which is why it follows the end of the unnamed namespace.
Q_DECLARE_METATYPE(Op)

// The controller against the fake dfu-util (and once the real one): progress, the
// end of every run, time-outs on a virtual clock, argument lists, temporary files
// and the device list on the USB stand-in.
class tst_DfuUtilController : public QObject
{
    Q_OBJECT

    std::shared_ptr<ManualTimeSource> m_time;
    // Holds the script for the next run and the record of past runs. It must be there for as long
    // as the controller may start the tool, so cleanup() drops the controller first.
    std::unique_ptr<FakeDfuUtil> m_fake;
    std::unique_ptr<DfuUtilController> m_controller;

    // Looks the pointer up on every call, so a test that replaces m_controller reaches the new
    // one. Signal connections do not follow such a swap and must be made after it.
    DfuUtilController& controller() { return *m_controller; }

    // Starts the chosen operation on the same loader. Verify expects the 16 'a' bytes that form
    // the first region of regionsFor().
    void start(Op op)
    {
        switch (op) {
        case Op::Erase:
            controller().startMassErase(loader());
            break;
        case Op::Flash1:
        case Op::Flash2:
            controller().startFlashSequence(loader(), regionsFor(op));
            break;
        case Op::Verify:
            controller().startVerifyRegion(loader(), FLASH_START, QByteArray(16, 'a'));
            break;
        }
    }

    // Collects every completion signal as "erase:true", "flash:false:<text>", "verify:true".
    struct Completions
    {
        QStringList seen;
        // The lambdas capture this and use the controller as context, so the record must stay
        // where it was built and outlive the signals it collects. Build it before connecting other
        // slots: Qt calls direct slots in connection order, so a slot connected later already
        // finds the completion in seen.
        explicit Completions(DfuUtilController& c)
        {
            QObject::connect(&c, &DfuUtilController::massEraseComplete, &c,
                [this](bool ok) { seen << QStringLiteral("erase:%1").arg(ok ? "true" : "false"); });
            // The text is appended even when it is empty, so a successful flash reads
            // "flash:true:" with a trailing colon, unlike "erase:true".
            QObject::connect(&c, &DfuUtilController::flashComplete, &c, [this](bool ok, const QString& text) {
                seen << QStringLiteral("flash:%1:%2").arg(ok ? "true" : "false", text);
            });
            QObject::connect(&c, &DfuUtilController::verifyRegionComplete, &c,
                [this](bool ok) { seen << QStringLiteral("verify:%1").arg(ok ? "true" : "false"); });
        }
    };

    // Lists what the controller left in its temporary folder; an empty list after a run shows that
    // it removed its own files. Hidden files are not included.
    QStringList leftoverFiles() { return QDir(controller().temporaryFolder()).entryList(QDir::Files); }

private slots:
    // Runs before every test function and every data row, so no row sees the script, clock or run
    // limit of another.
    void init()
    {
        // The controller gets this same object, so advanceMs() on it fires the controller's time
        // limits from within the test.
        m_time = std::make_shared<ManualTimeSource>();
        m_fake = std::make_unique<FakeDfuUtil>();
        m_controller = std::make_unique<DfuUtilController>(FakeDfuUtil::path(), m_time);
        // Stops here if the fake tool is not executable; otherwise each later test would fail on a
        // completion about a missing tool instead.
        QVERIFY(controller().isBinaryAvailable());
    }
    void cleanup()
    {
        // The controller goes first because it uses both the fake tool and the clock.
        m_controller.reset();
        m_fake.reset();
        m_time.reset();
    }

    void outputReaderCutsLines_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QStringList>("progress");
        const QByteArray at40 = line("Download", 40);
        // Finds the place between the two digits of "40%": the '%' is at n, the 0 at n - 1, so
        // left(n - 1) ends in "4" and mid(n - 1) begins with "0%". A reader that judged each chunk
        // alone would see 4 or 0 instead of 40.
        const qsizetype inPercent = at40.indexOf('%') - 1;
        QTest::newRow("split inside the percentage") << QList<QByteArray> { at40.left(inPercent),
            at40.mid(inPercent), "\r" } << QStringList { "Download:40" };
        // A bar without its line end is held back, since the next chunk could still add to it.
        QTest::newRow("no terminator yet") << QList<QByteArray> { line("Erase", 10) } << QStringList();
        // The three bars arrive in one chunk and each is ended by the start of the next, the last
        // by "\n"; all three must come out, in order.
        QTest::newRow("redraws in one chunk")
            << QList<QByteArray> { line("Erase", 0) + line("Erase", 100) + line("Download", 5) + "\n" }
            << QStringList { "Erase:0", "Erase:100", "Download:5" };
        // "\r\n" ends one line and leaves an empty one, so 7 % is told once. The Upload bar is not
        // reported as progress, and "Download done." has no percentage.
        QTest::newRow("line feeds and other lines")
            << QList<QByteArray> { "Opening DFU capable USB device...\n", "Download\t[=] 7% 1 bytes\r\n",
                   "Upload\t[=====] 50% 5 bytes\r", "Download done.\n" }
            << QStringList { "Download:7" };
        // 99999999999 does not fit an int; the line still counts as an Erase line, but with 0
        // rather than a wrapped number.
        QTest::newRow("percentage past int")
            << QList<QByteArray> { "Erase [] 99999999999%\n" } << QStringList { "Erase:0" };
        // The phase must open the line and match in case, so text that merely mentions an erase
        // gives no progress.
        QTest::newRow("not at line start")
            << QList<QByteArray> { "x Erase [] 5%\n", "erase [] 5%\n" } << QStringList();
    }
    void outputReaderCutsLines()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QStringList, progress);
        // One reader takes all chunks of a row, because the unfinished tail of one chunk is kept
        // inside it for the next.
        DfuOutputReader reader;
        QStringList seen;
        for (const QByteArray& chunk : chunks) {
            for (const DfuProgressLine& l : reader.feed(chunk))
                seen << QStringLiteral("%1:%2").arg(l.phase).arg(l.percent);
        }
        QCOMPARE(seen, progress);
    }

    // Output without a line end (a tool run wild, a wrong program) is held only
    // up to the bound and dropped up to its end; the next line reads as ever.
    void outputReaderBoundsALineWithoutEnd()
    {
        // Sixteen chunks of 64 KiB make 1 MiB without a line end, and the bound is checked after
        // each chunk, not just at the end.
        constexpr qsizetype kChunkBytes = 64 * 1024;
        constexpr int kChunks = 16;
        DfuOutputReader reader;
        // This bar becomes the start of the runaway line. It looks like valid progress, but it
        // must vanish with the rest of that line once the bound is passed.
        QVERIFY(reader.feed(line("Erase", 20)).isEmpty());
        for (int i = 0; i < kChunks; ++i) {
            QVERIFY(reader.feed(QByteArray(kChunkBytes, '=')).isEmpty());
            QVERIFY2(reader.pendingBytes() <= DfuOutputReader::kMaxLineBytes,
                qPrintable(QString::number(reader.pendingBytes())));
        }
        // Still part of the dropped line. Its "60%" must not be taken for the percentage of the
        // Erase bar that began the line.
        QVERIFY(reader.feed("] 60%").isEmpty());
        QStringList seen;
        // The start of the Download bar ends the dropped line, and the "\r" ends the bar itself.
        // Exactly one entry comes out and nothing stays pending.
        for (const QByteArray& chunk : { line("Download", 30), QByteArray("\r") }) {
            for (const DfuProgressLine& l : reader.feed(chunk))
                seen << QStringLiteral("%1:%2").arg(l.phase).arg(l.percent);
        }
        QCOMPARE(seen, QStringList { "Download:30" });
        QCOMPARE(reader.pendingBytes(), 0);
    }

    // Standard error split at every byte reads as in one piece; a line with
    // no end held past the bound is judged by its start.
    void errorReaderTakesLinesSplitAnywhere()
    {
        const QByteArray text = "dfu-util: Warning: Invalid DFU suffix signature\r\n"
                                "dfu-util: Error during download get_status\n"
                                "dfu-util: Error sending completion packet (LIBUSB_ERROR_PIPE)\n"
                                "dfu-util: Warning: Assuming DFU version 1.0\n";
        DfuErrorReader reader;
        // Feeding single bytes puts a chunk border at every position, including inside "\r\n" and
        // inside the "dfu-util: " prefix.
        for (const char byte : text)
            reader.feed(QByteArrayView(&byte, 1));
        reader.finish();
        // Of the four lines only the third is the error: the first and last are warnings, and the
        // second goes to leaveRemark(). The warning that comes after the error must not replace
        // it.
        QCOMPARE(reader.lastError(), "Error sending completion packet (LIBUSB_ERROR_PIPE)");
        QCOMPARE(reader.leaveRemark(), "Error during download get_status");
        QCOMPARE(reader.lastComplaint(), reader.lastError());

        DfuErrorReader endless;
        // There is no line end and no finish() here, so the error has to be recognised as soon as
        // the bound is passed. The text kept is cut to kMaxComplaintChars, with the "dfu-util: "
        // prefix already removed.
        endless.feed("dfu-util: error " + QByteArray(16 * DfuOutputReader::kMaxLineBytes, 'x'));
        QCOMPARE(endless.lastError().size(), DfuErrorReader::kMaxComplaintChars);
        QVERIFY(endless.lastError().startsWith("error xxx"));
    }

    // dfu-util 0.11's own failure texts, as it writes them (several as warnings,
    // after which it may still exit 0), are errors; its remarks and warnings are not,
    // and the status error after the leave request is kept apart.
    void errorReaderKnowsDfuUtilsFailureTexts_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("error");
        const auto failure
            = [](const char* name, const char* line) { QTest::newRow(name) << QByteArray(line) << true; };
        const auto remark
            = [](const char* name, const char* line) { QTest::newRow(name) << QByteArray(line) << false; };
        failure("cannot open",
            "dfu-util: Cannot open DFU device 0483:df11 found on devnum 7 (LIBUSB_ERROR_ACCESS)");
        failure("no device", "dfu-util: No DFU capable USB device available");
        failure("two devices",
            "dfu-util: More than one DFU capable USB device found! Try `--list' and "
            "specify the serial number or disconnect all but one device");
        failure("lost after reset", "dfu-util: Lost device after RESET?");
        failure("claim", "dfu-util: Cannot claim interface 0: LIBUSB_ERROR_BUSY");
        failure("alternate", "dfu-util: Cannot set alternate interface: LIBUSB_ERROR_PIPE");
        failure("status not OK", "dfu-util: Status is not OK: 10");
        // The word WARNING does not decide: a DFU status told this way is a failure, while
        // "Warning: Assuming DFU version 1.0" below is not. The text after it has to be judged.
        failure("status as a warning", "dfu-util: WARNING: DFU Status: 'Device is unable to write memory'");
        failure("verification", "dfu-util: WARNING: DFU Status: 'Programmed memory failed verification'");
        failure("page not writeable", "dfu-util: Page at 0x08040000 is not writeable");
        failure("short chunk", "dfu-util: Failed to write whole chunk: 1024 of 2048 bytes");
        failure("control transfer",
            "dfu-util: dfuse_download: libusb_control_transfer returned -9 (LIBUSB_ERROR_PIPE)");
        failure("special command", "dfu-util: Wrong state after command \"SET_ADDRESS\" download");
        failure("corrupt file", "dfu-util: Corrupt DfuSe file: Cannot read 274 bytes from 120 bytes");
        // Close in wording to the two suffix remarks further down, yet here the tool refuses the
        // file, while there it only comments on it. Matching on "DFU suffix" alone would mix them
        // up.
        failure("suffix needed", "dfu-util: Valid DFU suffix needed");
        failure(
            "file id", "dfu-util: Error: File ID 0483:df12 does not match device (0483:df11 or ffff:ffff)");
        failure("upload count", "dfu-util: Unexpected number of bytes uploaded from device");
        failure("cannot write the upload", "dfu-util: Cannot open file /tmp/x.bin for writing");
        failure("plain error", "dfu-util: Error sending completion packet (LIBUSB_ERROR_PIPE)");
        remark("suffix remark", "dfu-util: Invalid DFU suffix signature");
        remark("suffix future", "dfu-util: A valid DFU suffix will be required in a future dfu-util release");
        // Begins with "Error" but is a remark, so the first word alone is not enough to fail a
        // run.
        remark("descriptor", "dfu-util: Error obtaining DFU functional descriptor");
        remark("version warning", "dfu-util: Warning: Assuming DFU version 1.0");
        remark("size warning", "dfu-util: Warning: Transfer size can not be detected");
        remark("deducing", "dfu-util: Deducing device DFU version from functional descriptor length");
    }
    void errorReaderKnowsDfuUtilsFailureTexts()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, error);
        DfuErrorReader reader;
        // The remark about the leave request goes in ahead of every row, so each row also shows
        // that a further line neither overwrites it nor makes it an error.
        reader.feed("dfu-util: Error during download get_status\n" + line + "\n");
        reader.finish();
        QCOMPARE(reader.leaveRemark(), QStringLiteral("Error during download get_status"));
        QCOMPARE(!reader.lastError().isEmpty(), error);
        // complaintOf() gives the form in which a line is kept, so the expected text follows the
        // reader's own trimming instead of being written out a second time.
        if (error)
            QCOMPARE(reader.lastError(), DfuErrorReader::complaintOf(line));
    }

    // Erase fills the first half and download the second: erase 41 gives 41 / 2 = 20, rounded
    // down, and download 40 gives 50 + 20 = 70. A phase that belongs to neither gives -1, so it
    // cannot be taken for a percentage.
    void overallProgress_data()
    {
        QTest::addColumn<QString>("phase");
        QTest::addColumn<int>("percent");
        QTest::addColumn<int>("overall");
        QTest::newRow("erase start") << "Erase" << 0 << 0;
        QTest::newRow("erase odd") << "Erase" << 41 << 20;
        QTest::newRow("erase end") << "Erase" << 100 << 50;
        QTest::newRow("download start") << "Download" << 0 << 50;
        QTest::newRow("download 40") << "Download" << 40 << 70;
        QTest::newRow("download end") << "Download" << 100 << 100;
        QTest::newRow("upload") << "Upload" << 50 << -1;
    }
    void overallProgress()
    {
        QFETCH(QString, phase);
        QFETCH(int, percent);
        QFETCH(int, overall);
        QCOMPARE(DfuOutputReader::calculateOverallProgress(phase, percent), overall);
    }

    void progressOfARun_data()
    {
        QTest::addColumn<Op>("op");
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QList<int>>("progress");
        const QByteArray at40 = line("Download", 40);
        const qsizetype inPercent = at40.indexOf('%') - 1;
        // A mass erase writes a blank file, so it too prints an erase bar and then a download bar.
        // Erase 100 and download 0 both map to 50, and the repeated value is still signalled.
        QTest::newRow("mass erase") << Op::Erase
                                    << QList<QByteArray> { line("Erase", 100), line("Download", 0),
                                           line("Download", 100), "\n" }
                                    << QList<int> { 50, 50, 100 };
        QTest::newRow("one region, line split in its percentage")
            << Op::Flash1
            << QList<QByteArray> { line("Erase", 0), line("Erase", 100), at40.left(inPercent),
                   at40.mid(inPercent), line("Download", 100), "\n" }
            << QList<int> { 0, 50, 70, 100 };
        // With two regions the bars start over for the second one, so scaling each bar would make
        // progress run backwards. What is told is the share of finished downloads: the first 100 %
        // gives 1 of 2 = 50, the second gives 100, and the bars in between give nothing.
        QTest::newRow("two regions, silent until the first 100 %")
            << Op::Flash2
            << QList<QByteArray> { line("Erase", 100), line("Download", 50), line("Download", 100),
                   line("Erase", 100), line("Download", 100), "\n" }
            << QList<int> { 50, 100 };
    }
    void progressOfARun()
    {
        QFETCH(Op, op);
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QList<int>, progress);
        // A harmless remark on standard error must reach the log as information and must not count
        // as a problem.
        m_fake->output(chunks).standardError("Invalid DFU suffix signature\n");
        LogCapture log;
        Completions done(controller());
        QSignalSpy flash(&controller(), &DfuUtilController::flashProgress);
        QSignalSpy erase(&controller(), &DfuUtilController::eraseProgress);
        QSignalSpy started(&controller(), &DfuUtilController::operationStarted);
        start(op);
        // Checked without waiting: operationStarted has to be emitted before the start call
        // returns.
        QCOMPARE(started.size(), 1);
        QCOMPARE(started.at(0).at(0).toString(),
            op == Op::Erase ? QStringLiteral("erase") : QStringLiteral("flash"));
        QTRY_COMPARE_WITH_TIMEOUT(done.seen.size(), 1, SPY_WAIT_MS);
        QCOMPARE(
            done.seen.at(0), op == Op::Erase ? QStringLiteral("erase:true") : QStringLiteral("flash:true:"));
        QList<int> seen;
        for (const QList<QVariant>& args : (op == Op::Erase ? erase : flash))
            seen << args.at(0).toInt();
        QCOMPARE(seen, progress);
        // Each operation tells its progress on its own signal, and the other one stays silent, so
        // a listener need not ask which operation is running.
        QCOMPARE((op == Op::Erase ? flash : erase).size(), 0);
        QVERIFY(log.contains(QtInfoMsg, "dfu-util stderr: \"Invalid DFU suffix signature\""));
        QCOMPARE(log.problemCount(), 0);
        QCOMPARE(leftoverFiles(), QStringList());
    }

    // A tool that floods its standard error (100 MiB of complaints) puts a
    // bounded amount in the log, and the run still ends as its output says.
    void aFloodOnStandardErrorLogsABoundedAmount()
    {
        // A complaint has 34 characters, so the division gives 123361 whole lines, 4194274
        // characters in all.
        constexpr qsizetype kFloodChars = 4 * 1024 * 1024;
        // Room for what the log adds around the tool's text, such as the entry prefixes and the
        // note about the characters left out.
        constexpr qsizetype kNoteChars = 512;
        const QString complaint = QStringLiteral("dfu-util: a complaint of the tool\n");
        m_fake->output({ line("Erase", 100), line("Download", 100), "\n" })
            .standardError(complaint.repeated(kFloodChars / complaint.size()));
        LogCapture log;
        Completions done(controller());
        start(Op::Flash1);
        QTRY_COMPARE_WITH_TIMEOUT(done.seen.size(), 1, SPY_WAIT_MS);
        QCOMPARE(done.seen.at(0), QStringLiteral("flash:true:"));
        qsizetype logged = 0;
        // Adds up the entries that quote standard error, because the budget holds for the whole
        // run and not for one entry.
        for (const LogCapture::Entry& entry : log.entries()) {
            if (entry.message.contains(QLatin1String("dfu-util stderr")))
                logged += entry.message.size();
        }
        // Quoted in the log, a line break takes two characters: at most twice the budget.
        QVERIFY2(logged <= 2 * ChildProcess::LogBudget::kDefaultChars + kNoteChars,
            qPrintable(QString::number(logged)));
        QVERIFY(log.contains(QtInfoMsg, "more characters of output were not logged"));
    }

    void argumentListsAndFiles()
    {
        Completions done(controller());
        const QString folder = QDir(controller().temporaryFolder()).absolutePath();
        // The controller needs a folder of its own: the checks on leftover files would mean
        // nothing in the shared temporary folder, where others write too.
        QVERIFY(folder != QDir(QDir::tempPath()).absolutePath());

        controller().startMassErase(loader());
        QTRY_COMPARE_WITH_TIMEOUT(done.seen.size(), 1, SPY_WAIT_MS);
        QStringList args = m_fake->lastArguments();
        QCOMPARE(args.size(), 8);
        // The list is compared in pieces around index 5, the file name, since part of that name
        // differs from run to run.
        QCOMPARE(args.mid(0, 5), (QStringList { "-p", "20-1", "-a", "0", "-D" }));
        QCOMPARE(args.mid(6), (QStringList { "-s", "0x08000000" }));
        QCOMPARE(QFileInfo(args.at(5)).absolutePath(), folder);
        QVERIFY(QFileInfo(args.at(5)).fileName().contains(QRegularExpression("^talvixlink_erase_.+\\.bin$")));
        // The erase is done as a download of 0xFF, the value of erased flash, over the whole flash
        // size. The fake keeps a copy of the file it was given, as the controller deletes its own
        // after the run.
        QCOMPARE(m_fake->keptFile(), QByteArray(int(KalderFlash::SIZE_BYTES), char(0xFF)));

        // A verify reads back just as many bytes as it expects, so the 16384 bytes here appear as
        // the length in "0x08000000:16384".
        controller().startVerifyRegion(loader(), FLASH_START, QByteArray(16384, 'v'));
        QTRY_COMPARE_WITH_TIMEOUT(done.seen.size(), 2, SPY_WAIT_MS);
        args = m_fake->lastArguments();
        QCOMPARE(args,
            (QStringList { "-p", "20-1", "-a", "0", "-U", folder + "/talvixlink_verify.bin", "-s",
                "0x08000000:16384" }));

        const FlashRegionList regions = regionsFor(Op::Flash2);
        controller().startFlashSequence(loader(), regions);
        QTRY_COMPARE_WITH_TIMEOUT(done.seen.size(), 3, SPY_WAIT_MS);
        args = m_fake->lastArguments();
        QCOMPARE(args.size(), 8);
        QCOMPARE(args.mid(0, 5), (QStringList { "-p", "20-1", "-a", "0", "-D" }));
        // No address is passed for a flash: the DfuSe file holds the address of each region, and
        // ":leave" only asks the unit to start its firmware afterwards.
        QCOMPARE(args.mid(6), (QStringList { "-s", ":leave" }));
        QCOMPARE(QFileInfo(args.at(5)).absolutePath(), folder);
        QVERIFY(QFileInfo(args.at(5)).fileName().contains(QRegularExpression("^talvixlink_flash_.+\\.dfu$")));
        QCOMPARE(m_fake->keptFile(), DfuSeFile::build(regions));

        QCOMPARE(m_fake->runs().size(), 3);
        QCOMPARE(leftoverFiles(), QStringList());
        // Looks for hidden files as well, which leftoverFiles() does not list.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // The plan column is a small script: "exit N" sets the exit code, "signal N" lets the fake die
    // by that signal, and "unstartable" swaps in a tool that cannot be executed.
    void endOfARun_data()
    {
        QTest::addColumn<Op>("op");
        QTest::addColumn<QString>("plan");
        QTest::addColumn<QString>("completion");
        // The fake prints its complete default run here. Exit code 0 alone would not be enough for
        // "flash:true:".
        QTest::newRow("flash exits 0") << Op::Flash1 << "exit 0"
                                       << "flash:true:";
        QTest::newRow("flash exits 3") << Op::Flash1 << "exit 3"
                                       << "flash:false:dfu-util exited with code 3";
        QTest::newRow("erase exits 3") << Op::Erase << "exit 3"
                                       << "erase:false";
        QTest::newRow("verify exits 3") << Op::Verify << "exit 3"
                                        << "verify:false";
        // Killed from outside: it did start, and the signal is told.
        QTest::newRow("flash killed") << Op::Flash1 << "signal 9"
                                      << "flash:false:dfu-util ended unexpectedly (signal 9)";
        QTest::newRow("flash terminated") << Op::Flash1 << "signal 15"
                                          << "flash:false:dfu-util ended unexpectedly (signal 15)";
        QTest::newRow("erase killed") << Op::Erase << "signal 9"
                                      << "erase:false";
        QTest::newRow("verify killed") << Op::Verify << "signal 9"
                                       << "verify:false";
        // No process ever existed, so the text speaks of a failed start, in contrast to the killed
        // runs above, which had begun.
        QTest::newRow("flash cannot start") << Op::Flash1 << "unstartable"
                                            << "flash:false:dfu-util failed to start";
        QTest::newRow("erase cannot start") << Op::Erase << "unstartable"
                                            << "erase:false";
    }
    // Each run ends in one completion. A crash reports an error and then a finish:
    // an operation started from the completion runs undisturbed by the finish.
    void endOfARun()
    {
        QFETCH(Op, op);
        QFETCH(QString, plan);
        QFETCH(QString, completion);
        QTemporaryDir scratch;
        if (plan == "unstartable") {
            // Executable, but exec fails: its interpreter does not exist.
            const QString tool = scratch.filePath("dfu-util");
            QFile file(tool);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("#!/nonexistent/interpreter\n");
            file.close();
            QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            // Must happen before Completions and the connections below are made, or they would
            // belong to the controller destroyed here.
            m_controller = std::make_unique<DfuUtilController>(tool, m_time);
        } else if (plan.startsWith("signal")) {
            m_fake->dieBySignal(plan.section(' ', 1).toInt());
        } else {
            m_fake->exitWith(plan.section(' ', 1).toInt());
        }
        Completions done(controller());
        bool chained = false;
        // Starts one follow-up erase from inside the completion of a killed run. std::exchange
        // returns the old flag and sets it, so the follow-up's own massEraseComplete finds it true
        // and stops the chain. Plans without a signal start nothing.
        auto startNext = [&] {
            if (!plan.startsWith("signal") || std::exchange(chained, true))
                return;
            m_fake->reset(); // the next run is a plain success
            controller().startMassErase(loader());
        };
        connect(&controller(), &DfuUtilController::flashComplete, this, startNext);
        connect(&controller(), &DfuUtilController::verifyRegionComplete, this, startNext);
        connect(&controller(), &DfuUtilController::massEraseComplete, this, startNext);
        LogCapture log;
        start(op);
        QTRY_VERIFY_WITH_TIMEOUT(!done.seen.isEmpty(), SPY_WAIT_MS);
        QCOMPARE(done.seen.at(0), completion);
        if (plan.startsWith("signal")) {
            // The follow-up must succeed: if the late finish of the killed process were credited
            // to it, it would end early or with the wrong result.
            QTRY_COMPARE_WITH_TIMEOUT(done.seen.size(), 2, SPY_WAIT_MS);
            QCOMPARE(done.seen.at(1), QStringLiteral("erase:true"));
        }
        // Let any late notification of the first run arrive.
        QTRY_VERIFY_WITH_TIMEOUT(!controller().isOperationInProgress(), SPY_WAIT_MS);
        // Runs the event loop once more, so a queued notification would be delivered before the
        // completions are counted.
        QTest::qWait(0);
        QCOMPARE(done.seen.size(), plan.startsWith("signal") ? 2 : 1);
        QCOMPARE(log.count(QtWarningMsg, "no active operation"), 0);
        QCOMPARE(leftoverFiles(), QStringList());
    }

    void whatDfuUtilReportedDecides_data()
    {
        QTest::addColumn<Op>("op");
        QTest::addColumn<bool>("transcript"); // the fake's complete dfu-util 0.11 run
        QTest::addColumn<QList<QByteArray>>("chunks"); // in place of the transcript
        QTest::addColumn<QString>("standardError");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("completion");
        // The text that the controller forgives after a complete flash. The rows combine it with
        // complete and incomplete transfers, exit codes 0 and 74, and erase, to show where the
        // forgiveness ends.
        const QString leave = QStringLiteral("dfu-util: Error during download get_status\n");
        const QString suffixWarnings
            = QStringLiteral("dfu-util: Warning: Invalid DFU suffix signature\n"
                             "dfu-util: A valid DFU suffix will be required in a future "
                             "dfu-util release\n");
        // A finished erase phase with no download after it. The bar reaches 100 %, so it exposes a
        // controller that counts any full bar as a transfer.
        const QByteArray eraseOnly = line("Erase   ", 100) + "\nErase    done.\n";
        QTest::newRow("flash, whole run")
            << Op::Flash1 << true << QList<QByteArray>() << QString() << 0 << "flash:true:";
        QTest::newRow("flash of two, whole run")
            << Op::Flash2 << true << QList<QByteArray>() << QString() << 0 << "flash:true:";
        QTest::newRow("flash, unit restarts on the leave request")
            << Op::Flash1 << true << QList<QByteArray>() << leave << 74 << "flash:true:";
        // Same error text and exit code as the row above, but the bar stopped at 60 %. The
        // incomplete transfer is what turns success into failure.
        QTest::newRow("flash, status error before the end")
            << Op::Flash1 << false << QList<QByteArray> { line("Download", 60) } << leave << 74
            << "flash:false:dfu-util exited with code 74: Error during download get_status";
        // The transfer is complete and the exit code is 74 as before, yet the reason is another
        // one; neither the code nor the full bar excuses it.
        QTest::newRow("flash, whole run but exit 74 for another reason")
            << Op::Flash1 << true << QList<QByteArray>()
            << QStringLiteral("dfu-util: Cannot open DFU device\n") << 74
            << "flash:false:dfu-util exited with code 74: Cannot open DFU device";
        // The reason is dfu-util's last complaint, not a warning before it.
        QTest::newRow("flash, no device")
            << Op::Flash1 << false << QList<QByteArray>()
            << suffixWarnings + "dfu-util: No DFU capable USB device available\n"
            << 74 << "flash:false:dfu-util exited with code 74: No DFU capable USB device available";
        // The suffix warnings are not offered as the reason; with no real complaint the message
        // ends after the code.
        QTest::newRow("flash, exit 3 saying nothing")
            << Op::Flash1 << false << QList<QByteArray>() << suffixWarnings << 3
            << "flash:false:dfu-util exited with code 3";
        // Told on a line without end, with bytes no message of the user's should show.
        QTest::newRow("flash, a reason with control bytes")
            << Op::Flash1 << false << QList<QByteArray>()
            << QStringLiteral("dfu-util: Cannot open \x1b[2J\x07"
                              "device")
            << 74 << "flash:false:dfu-util exited with code 74: Cannot open ?[2J?device";
        // A complete transcript, then an error, then exit 0: the write failed.
        QTest::newRow("flash, error after the whole run, exit 0")
            << Op::Flash1 << true << QList<QByteArray>()
            << QStringLiteral("dfu-util: Error sending completion packet (LIBUSB_ERROR_PIPE)\n") << 0
            << "flash:false:dfu-util reported an error after the transfer (exit code 0): Error sending "
               "completion packet (LIBUSB_ERROR_PIPE)";
        // This line lacks the "dfu-util: " prefix and ends in "\r\n". It still counts as an error,
        // and the line end must not show up in the message.
        QTest::newRow("flash of two, plain error line after the whole run, exit 0")
            << Op::Flash2 << true << QList<QByteArray>()
            << suffixWarnings + "Error: during download (LIBUSB_ERROR_IO)\r\n"
            << 0
            << "flash:false:dfu-util reported an error after the transfer (exit code 0): Error: during "
               "download (LIBUSB_ERROR_IO)";
        // dfu-util's failure texts fail a run that ends with 0 too.
        QTest::newRow("flash, whole run, cannot open, exit 0")
            << Op::Flash1 << true << QList<QByteArray>()
            << QStringLiteral(
                   "dfu-util: Cannot open DFU device 0483:df11 found on devnum 7 (LIBUSB_ERROR_IO)\n")
            << 0
            << "flash:false:dfu-util reported an error after the transfer (exit code 0): Cannot open DFU "
               "device 0483:df11 found on devnum 7 (LIBUSB_ERROR_IO)";
        // The leave remark is forgiven but does not cover the line after it: the lost device is
        // still reported and fails the run.
        QTest::newRow("flash, whole run, lost device, exit 0")
            << Op::Flash1 << true << QList<QByteArray>() << leave + "dfu-util: Lost device after RESET?\n"
            << 0
            << "flash:false:dfu-util reported an error after the transfer (exit code 0): Lost device after "
               "RESET?";
        QTest::newRow("flash, whole run, DFU status as a warning, exit 0")
            << Op::Flash1 << true << QList<QByteArray>()
            << QStringLiteral("dfu-util: WARNING: DFU Status: 'Programmed memory failed verification'\n") << 0
            << "flash:false:dfu-util reported an error after the transfer (exit code 0): WARNING: DFU "
               "Status: 'Programmed memory failed verification'";
        QTest::newRow("erase, whole run, cannot open, exit 0")
            << Op::Erase << true << QList<QByteArray>()
            << QStringLiteral(
                   "dfu-util: Cannot open DFU device 0483:df11 found on devnum 7 (LIBUSB_ERROR_IO)\n")
            << 0 << "erase:false";
        QTest::newRow("flash, warnings only, exit 0")
            << Op::Flash1 << true << QList<QByteArray>() << suffixWarnings << 0 << "flash:true:";
        QTest::newRow("flash, unit restarts on the leave request, exit 0")
            << Op::Flash1 << true << QList<QByteArray>() << leave << 0 << "flash:true:";
        QTest::newRow("flash, exit 0 saying nothing")
            << Op::Flash1 << false << QList<QByteArray>() << QString() << 0
            << "flash:false:dfu-util exited with code 0 but reported no transfer";
        // The erase bar says 100 %, but only a download bar counts as a transfer, so nothing was
        // written as far as the tool has told.
        QTest::newRow("flash, exit 0 after the erase only")
            << Op::Flash1 << false << QList<QByteArray> { eraseOnly } << QString() << 0
            << "flash:false:dfu-util exited with code 0 but reported no transfer";
        QTest::newRow("flash, exit 0 at 99 %")
            << Op::Flash1 << false << QList<QByteArray> { eraseOnly, line("Download", 99), "\n" } << QString()
            << 0 << "flash:false:dfu-util exited with code 0 but reported no transfer";
        // The first download ended and the second stopped at 40 %, so the count in the message is
        // 1 of 2. Two erase bars at 100 % do not raise it.
        QTest::newRow("flash of two, exit 0 after the first")
            << Op::Flash2 << false
            << QList<QByteArray> { eraseOnly, line("Download", 100), "\nDownload done.\n", eraseOnly,
                   line("Download", 40), "\n" }
            << QString() << 0
            << "flash:false:dfu-util exited with code 0 but reported the transfer of only 1 of 2 regions";
        // The closing 100 % has no line end behind it, so the reader would go on holding it. The
        // controller must take up this remainder when the process ends, or a good flash would be
        // called a failure.
        QTest::newRow("flash, last bar without a line end")
            << Op::Flash1 << false << QList<QByteArray> { eraseOnly, line("Download", 100) } << QString() << 0
            << "flash:true:";
        QTest::newRow("erase, whole run")
            << Op::Erase << true << QList<QByteArray>() << QString() << 0 << "erase:true";
        QTest::newRow("erase, exit 0 saying nothing")
            << Op::Erase << false << QList<QByteArray>() << QString() << 0 << "erase:false";
        // No leave request on an erase: the remark means a failed write there.
        QTest::newRow("erase, status error after the end")
            << Op::Erase << true << QList<QByteArray>() << leave << 74 << "erase:false";
        QTest::newRow("erase, status error after the end, exit 0")
            << Op::Erase << true << QList<QByteArray>() << leave << 0 << "erase:false";
        QTest::newRow("erase, error after the whole run, exit 0")
            << Op::Erase << true << QList<QByteArray>()
            << QStringLiteral("dfu-util: Error during abort get_status\n") << 0 << "erase:false";
    }
    // A write counts only when dfu-util ended well and its download bar reached the
    // end of every region; the status error after the leave request is the unit
    // restarting into its firmware.
    void whatDfuUtilReportedDecides()
    {
        QFETCH(Op, op);
        QFETCH(bool, transcript);
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QString, standardError);
        QFETCH(int, exitCode);
        QFETCH(QString, completion);
        // Without this call the fake prints its own full transcript for the operation. An empty
        // list is not the same: it makes the run print nothing.
        if (!transcript)
            m_fake->output(chunks);
        m_fake->standardError(standardError).exitWith(exitCode);
        Completions done(controller());
        start(op);
        QTRY_VERIFY_WITH_TIMEOUT(!done.seen.isEmpty(), SPY_WAIT_MS);
        // Compares the whole list, so a second completion of the same run would fail here as well.
        QCOMPARE(done.seen, QStringList { completion });
        QCOMPARE(leftoverFiles(), QStringList());
    }

    void aRunThatKeepsPrintingEndsAtItsLimit_data()
    {
        QTest::addColumn<Op>("op");
        QTest::addColumn<QByteArray>("repeated");
        QTest::addColumn<QString>("completion");
        QTest::newRow("erase at 75 %") << Op::Erase << line("Download", 50) + "\n"
                                       << "erase:false";
        QTest::newRow("flash at 75 %") << Op::Flash1 << line("Download", 50) + "\n"
                                       << "flash:false:dfu-util timed out (still running after 10 s)";
        // The download has reached 100 % but the process goes on. The run still fails, with a text
        // saying that the firmware was written, so the user is not told that the write itself was
        // lost.
        QTest::newRow("flash after its end") << Op::Flash1 << line("Download", 100) + "\n"
                                             << "flash:false:The firmware was written, but dfu-util did not "
                                                "finish (still running after 10 s); "
                                                "the unit may still be in DFU mode";
    }
    // Output keeps the silence timer from firing, but not the run's own limit
    // (virtual time).
    void aRunThatKeepsPrintingEndsAtItsLimit()
    {
        QFETCH(Op, op);
        QFETCH(QByteArray, repeated);
        QFETCH(QString, completion);
        controller().setRunLimitSeconds(10);
        // The last chunk is printed over and over, so the silence limit keeps being pushed back
        // and the run limit alone can end the run.
        m_fake->output({ line("Erase   ", 100) + "\n", repeated }).repeatLast(5);
        Completions done(controller());
        QSignalSpy progress(&controller(),
            op == Op::Erase ? &DfuUtilController::eraseProgress : &DfuUtilController::flashProgress);
        LogCapture log;
        start(op);
        // Waits for at least two new progress signals: with 5 seen so far it goes on at 7. Output
        // has then been read at the present virtual time and has restarted the silence timer
        // before the clock moves again.
        auto moreOutput = [&] {
            const qsizetype seen = progress.size();
            QTRY_VERIFY_WITH_TIMEOUT(progress.size() > seen + 1, SPY_WAIT_MS);
        };
        for (int step = 0; step < 3; ++step) {
            moreOutput();
            m_time->advanceMs(3000); // each step inside the silence limit, together past it
            QCOMPARE(done.seen, QStringList());
        }
        moreOutput();
        // Three steps of 3000 ms and these 999 make 9999 ms, one short of the 10 s limit; the next
        // millisecond must end the run. The completion arrives inside advanceMs(), so no wait is
        // needed.
        m_time->advanceMs(999);
        QCOMPARE(done.seen, QStringList());
        m_time->advanceMs(1);
        QCOMPARE(done.seen, QStringList { completion });
        QVERIFY(!controller().isOperationInProgress());
        QVERIFY(log.contains(QtWarningMsg, "still running after 10 s"));
        QCOMPARE(leftoverFiles(), QStringList());
    }

    // Accepted values run from 1 to 86400 seconds. Each row has a fresh controller, so 300 is the
    // value a refused setting leaves in place.
    void runLimitKeepsItsDefaultOutOfRange_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<int>("kept");
        QTest::newRow("one second") << 1 << 1;
        QTest::newRow("a day") << 86400 << 86400;
        QTest::newRow("zero") << 0 << 300;
        QTest::newRow("negative") << -5 << 300;
        QTest::newRow("past a day") << 86401 << 300;
    }
    void runLimitKeepsItsDefaultOutOfRange()
    {
        QFETCH(int, seconds);
        QFETCH(int, kept);
        controller().setRunLimitSeconds(seconds);
        QCOMPARE(controller().runLimitSeconds(), kept);
    }

    // lastPercent is the overall progress after the last output, not the tool's own bar. -1 stands
    // for a run that shows no bars.
    void silentRun_data()
    {
        QTest::addColumn<Op>("op");
        QTest::addColumn<int>("lastPercent");
        QTest::addColumn<QString>("completion");
        QTest::newRow("flash stalls at 99")
            << Op::Flash1 << 99 << "flash:false:dfu-util timed out (no output for 5000 ms)";
        QTest::newRow("flash hangs after 100") << Op::Flash1 << 100
                                               << "flash:false:The firmware was written, but dfu-util did "
                                                  "not finish (no output for 5000 ms); the unit "
                                                  "may still be in DFU mode";
        QTest::newRow("erase hangs after 100") << Op::Erase << 100 << "erase:false";
        QTest::newRow("verify hangs") << Op::Verify << -1 << "verify:false";
    }
    // A run that goes silent is killed after 5000 ms (virtual time) and fails, also
    // after 100 %; an operation started from its completion runs.
    void silentRun()
    {
        QFETCH(Op, op);
        QFETCH(int, lastPercent);
        QFETCH(QString, completion);
        QList<QByteArray> chunks { "Opening DFU capable USB device...\n" };
        // Turns overall progress back into a download bar: 99 needs (99 - 50) * 2 = 98, which the
        // controller maps to 50 + 49 = 99.
        if (lastPercent >= 0)
            chunks << line("Erase", 100) << line("Download", (lastPercent - 50) * 2) << "\n";
        m_fake->output(chunks).hang();
        Completions done(controller());
        QSignalSpy flash(&controller(), &DfuUtilController::flashProgress);
        QSignalSpy erase(&controller(), &DfuUtilController::eraseProgress);
        QSignalSpy started(&controller(), &DfuUtilController::operationStarted);
        // These slots are connected after Completions, so the first completion is already recorded
        // when they start the next operation.
        connect(&controller(), &DfuUtilController::flashComplete, this,
            [&] { controller().startMassErase(loader()); });
        connect(&controller(), &DfuUtilController::verifyRegionComplete, this,
            [&] { controller().startMassErase(loader()); });
        connect(&controller(), &DfuUtilController::massEraseComplete, this, [&] {
            // Only the first completion starts a follow-up. When the follow-up erase itself
            // completes, two entries are recorded and the chain ends; without this check it would
            // go on for ever.
            if (done.seen.size() == 1)
                controller().startMassErase(loader());
        });
        LogCapture log;
        start(op);
        // Wait until the fake has written everything and hangs.
        if (lastPercent >= 0) {
            QSignalSpy& progress = op == Op::Erase ? erase : flash;
            // The clock must not move before all output has been read, because a late chunk would
            // restart the silence timer and shift the limit.
            QTRY_VERIFY_WITH_TIMEOUT(
                !progress.isEmpty() && progress.last().at(0).toInt() == lastPercent, SPY_WAIT_MS);
        } else {
            // A verify gives no progress signal to wait for, so the fake's record of the run shows
            // that the process is up.
            QTRY_VERIFY_WITH_TIMEOUT(!m_fake->runs().isEmpty(), SPY_WAIT_MS);
        }
        // Has to come before the clock moves: the follow-up is started inside advanceMs() and
        // would otherwise hang like the first run. The check for two runs below relies on reset()
        // keeping the record of runs.
        m_fake->reset();
        // Stops one millisecond short of the limit to show that the run is not killed early; the
        // next step reaches it exactly.
        m_time->advanceMs(DfuUtilController::INACTIVITY_TIMEOUT_MS - 1);
        QCOMPARE(done.seen, QStringList());
        m_time->advanceMs(1);
        QCOMPARE(done.seen.value(0), completion);

        // The next operation started from the completion at once, and ends on its own.
        QCOMPARE(started.size(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(done.seen.size(), 2, SPY_WAIT_MS);
        QCOMPARE(done.seen.at(1), QStringLiteral("erase:true"));
        QCOMPARE(m_fake->runs().size(), 2);
        QTest::qWait(0);
        QCOMPARE(done.seen.size(), 2);
        QCOMPARE(log.count(QtWarningMsg, "no active operation"), 0);
        QCOMPARE(leftoverFiles(), QStringList());
    }

    void verifyReadsBack_data()
    {
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<QByteArray>("uploaded");
        QTest::addColumn<bool>("matches");
        const QByteArray bytes = QByteArray("0123456789abcdef");
        QTest::newRow("equal") << bytes << bytes << true;
        QTest::newRow("short") << bytes << bytes.left(15) << false;
        QTest::newRow("long") << bytes << bytes + "x" << false;
        QTest::newRow("different") << bytes << QByteArray(16, 'x') << false;
        // An empty expectation with an empty upload counts as a match, not as a failed read.
        QTest::newRow("both empty") << QByteArray() << QByteArray() << true;
    }
    void verifyReadsBack()
    {
        QFETCH(QByteArray, expected);
        QFETCH(QByteArray, uploaded);
        QFETCH(bool, matches);
        m_fake->upload(uploaded);
        QSignalSpy done(&controller(), &DfuUtilController::verifyRegionComplete);
        // A leftover upload of an earlier run must not be taken for this one.
        QFile stale(QDir(controller().temporaryFolder()).filePath("talvixlink_verify.bin"));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        // The stale file holds just the expected bytes. If it were read in place of the new
        // upload, the rows with short, long and different data would wrongly match.
        stale.write(expected);
        stale.close();
        controller().startVerifyRegion(loader(), FLASH_START, expected);
        QVERIFY(done.wait(SPY_WAIT_MS));
        QCOMPARE(done.at(0).at(0).toBool(), matches);
        QCOMPARE(leftoverFiles(), QStringList());
    }

    void secondStartWhileBusyChangesNothing()
    {
        m_fake->output({ line("Erase", 20), "\n" }).hang();
        Completions done(controller());
        QSignalSpy erase(&controller(), &DfuUtilController::eraseProgress);
        controller().startMassErase(loader());
        // Progress shows that the process is running and has printed its bar, so the starts that
        // follow really meet a busy controller.
        QVERIFY(erase.wait(SPY_WAIT_MS));
        LogCapture log;
        controller().startFlashSequence(loader(), regionsFor(Op::Flash1));
        controller().startMassErase(loader());
        controller().startVerifyRegion(loader(), FLASH_START, "x");
        // Every refused start completes before it returns, on the signal of its own operation. The
        // "erase:false" here belongs to the refused erase, not to the one still running, and the
        // signal itself does not tell them apart.
        QCOMPARE(done.seen,
            (QStringList {
                "flash:false:Another operation is already in progress", "erase:false", "verify:false" }));
        QVERIFY(log.contains(QtWarningMsg, "startFlashSequence: operation already in progress, rejecting"));
        QVERIFY(log.contains(QtWarningMsg, "startMassErase: operation already in progress, rejecting"));
        QVERIFY(controller().isOperationInProgress());
        QCOMPARE(m_fake->runs().size(), 1);
        QCOMPARE(leftoverFiles().size(), 1); // the running erase keeps its file

        // The hanging erase has been silent since its bar, and the refused starts did not touch
        // its timer, so one full limit ends it and adds the fourth completion.
        m_time->advanceMs(DfuUtilController::INACTIVITY_TIMEOUT_MS);
        QCOMPARE(done.seen.size(), 4);
        QCOMPARE(done.seen.last(), QStringLiteral("erase:false"));
        QCOMPARE(leftoverFiles(), QStringList());
    }

    void refusedStartsStillComplete()
    {
        // Starts capturing before the controller is built, so that a warning given during
        // construction is caught too.
        LogCapture log;
        const QString missing = QStringLiteral("/nonexistent/dfu-util");
        DfuUtilController absent(missing, m_time);
        QVERIFY(!absent.isBinaryAvailable());
        QVERIFY(log.contains(QtWarningMsg, "dfu-util binary not found or not executable at"));
        Completions done(absent);
        // A caller waits for a completion, so a start that cannot run the tool must still send
        // one. Only the flash signal has room for the reason, the path that was tried.
        absent.startFlashSequence(loader(), regionsFor(Op::Flash1));
        absent.startMassErase(loader());
        absent.startVerifyRegion(loader(), FLASH_START, "x");
        QCOMPARE(done.seen,
            (QStringList {
                "flash:false:dfu-util not found at /nonexistent/dfu-util", "erase:false", "verify:false" }));

        Completions empty(controller());
        // The tool is available here, so the empty region list alone causes the refusal. It must
        // be caught before a process starts, which the run count of 0 confirms.
        controller().startFlashSequence(loader(), {});
        QCOMPARE(empty.seen, QStringList { "flash:false:No flash regions to write" });
        QVERIFY(log.contains(QtWarningMsg, "startFlashSequence: no regions to flash"));
        QVERIFY(!controller().isOperationInProgress());
        QCOMPARE(m_fake->runs().size(), 0);
    }

    void toolPathFromTheEnvironment()
    {
        // The variable takes precedence over the search path. Its value is returned as it stands:
        // the test creates no file at that path.
        qputenv(DfuUtilController::TOOL_PATH_VARIABLE, "/opt/tools/dfu-util");
        QCOMPARE(DfuUtilController::resolveDfuUtilPath(), QStringLiteral("/opt/tools/dfu-util"));
        // The environment belongs to the whole process, so the variable must go before the search
        // path is tried and before other tests run.
        qunsetenv(DfuUtilController::TOOL_PATH_VARIABLE);
        const QString onPath = QStandardPaths::findExecutable("dfu-util");
        if (!onPath.isEmpty())
            QCOMPARE(DfuUtilController::resolveDfuUtilPath(), onPath);
    }

    // The real dfu-util finds no device here and says so with its exit code.
    void realDfuUtilWithoutDevice()
    {
        const QString real = QStandardPaths::findExecutable("dfu-util");
        if (real.isEmpty())
            QFAIL("dfu-util is not installed (scripts/setup installs it)");
        // A real process needs the real clock here, as nobody advances a manual one.
        DfuUtilController tool(real, QtProtocolTimeSource::shared());
        QSignalSpy done(&tool, &DfuUtilController::flashComplete);
        tool.startFlashSequence(loader(), regionsFor(Op::Flash1));
        QVERIFY(done.wait(SPY_WAIT_MS));
        QCOMPARE(done.at(0).at(0).toBool(), false);
        QCOMPARE(done.at(0).at(1).toString(),
            QStringLiteral("dfu-util exited with code 74: No DFU capable USB device available"));
        QCOMPARE(QDir(tool.temporaryFolder()).entryList(QDir::Files), QStringList());
    }

    void deviceListOnTheUsbStandIn()
    {
        UsbRegistryFixture::reset();
        UsbDeviceScanner scanner;
        connect(&scanner, &UsbDeviceScanner::deviceArrived, &controller(),
            &DfuUtilController::handleUsbDeviceArrived);
        connect(
            &scanner, &UsbDeviceScanner::deviceLeft, &controller(), &DfuUtilController::handleUsbDeviceLeft);
        QSignalSpy added(&controller(), &DfuUtilController::deviceAdded);
        QSignalSpy removed(&controller(), &DfuUtilController::deviceRemoved);
        QSignalSpy changed(&controller(), &DfuUtilController::devicesChanged);
        // Comes after the connections, so no arrival can be missed.
        scanner.startScanning();

        const uint64_t unit
            = UsbRegistryFixture::plug(UsbDeviceSpec::kalderPort("K-0001", 0x14200000, 0x5740));
        // The scanner sees both devices, but the controller lists just this one; that is why
        // deviceAdded is expected once while the scanner counts two.
        const uint64_t boot = UsbRegistryFixture::plug(UsbDeviceSpec::dfuBootloader(LOADER_LOCATION));
        QTRY_COMPARE_WITH_TIMEOUT(added.size(), 1, SPY_WAIT_MS);
        QTRY_COMPARE(scanner.deviceCount(), 2);
        const DfuDeviceInfo listed = added.at(0).at(0).value<DfuDeviceInfo>();
        // The id is made of bus 20 and device address 2. The removal below must give the same id,
        // as listeners have nothing else to find the entry by.
        QCOMPARE(listed.getPersistentId(), QStringLiteral("dfu:bus:20:2"));
        QCOMPARE(listed.displayName, QStringLiteral("DFU Device"));
        QCOMPARE(listed.usb.portPath, QStringLiteral("20-1"));
        QCOMPARE(listed.usb.registryId, boot);
        QCOMPARE(changed.size(), 1);
        // devicesChanged carries the complete list after the change, so a listener can replace its
        // copy instead of patching it.
        QCOMPARE(changed.at(0).at(0).value<QList<DfuDeviceInfo>>(), QList<DfuDeviceInfo> { listed });
        QCOMPARE(controller().deviceCount(), 1);
        QCOMPARE(controller().property("deviceCount").toInt(), 1);

        // Another device leaving, or an unknown id, changes nothing.
        QVERIFY(UsbRegistryFixture::unplug(unit));
        // Waits until the scanner has dealt with the departure; checked sooner, the unchanged
        // counts would prove nothing.
        QTRY_COMPARE(scanner.deviceCount(), 1);
        controller().handleUsbDeviceLeft("usb:sn:nobody");
        QCOMPARE(removed.size(), 0);
        QCOMPARE(changed.size(), 1);

        QVERIFY(UsbRegistryFixture::unplug(boot));
        QTRY_COMPARE_WITH_TIMEOUT(removed.size(), 1, SPY_WAIT_MS);
        QCOMPARE(removed.at(0).at(0).toString(), QStringLiteral("dfu:bus:20:2"));
        QCOMPARE(changed.size(), 2);
        QVERIFY(changed.at(1).at(0).value<QList<DfuDeviceInfo>>().isEmpty());
        scanner.stopScanning();
        UsbRegistryFixture::reset();
    }

    // Vendor and product must both match: each of the other two rows has one of them right and is
    // still left out.
    void onlyTheBootLoaderIsListed_data()
    {
        QTest::addColumn<int>("vendor");
        QTest::addColumn<int>("product");
        QTest::addColumn<bool>("listed");
        QTest::newRow("boot loader") << 0x0483 << 0xDF11 << true;
        QTest::newRow("same maker, other product") << 0x0483 << 0x5740 << false;
        QTest::newRow("other maker, same product") << 0x1209 << 0xDF11 << false;
    }
    void onlyTheBootLoaderIsListed()
    {
        QFETCH(int, vendor);
        QFETCH(int, product);
        QFETCH(bool, listed);
        QSignalSpy added(&controller(), &DfuUtilController::deviceAdded);
        // Starts from a valid boot loader and changes the two ids alone, so they are what decides.
        // The slot is called directly, without a scanner, and its effect is checked at once.
        UsbDeviceInfo usb = loader().usb;
        usb.vendorId = uint16_t(vendor);
        usb.productId = uint16_t(product);
        controller().handleUsbDeviceArrived(usb);
        QCOMPARE(added.size(), listed ? 1 : 0);
        QCOMPARE(controller().deviceCount(), listed ? 1 : 0);
    }
};

// Supplies main() with a core application: the event loop is needed for processes and queued
// signals, a display is not. The .moc file is included because the class with Q_OBJECT is defined
// in this source file.
QTEST_GUILESS_MAIN(tst_DfuUtilController)
#include "tst_DfuUtilController.moc"
