/*
 * Checks DfuSe files from three sides: fixed byte offsets, zlib's CRC and the tools of dfu-util.
 * DfuSeFile::build() gives the bytes directly, and DfuUtilController puts them into a temporary
 * file for the tests that need a path. The helpers report failure as a value, an exit code of -1
 * or empty bytes, which the checks in the tests then reject. The last test lowers a limit of the
 * whole process and has to restore it before it checks anything.
 */
#include "update/firmware/DfuSeFile.h"
#include "update/firmware/DfuUtilController.h"

#include "device/protocol/QtProtocolTimeSource.h"

#include "support/logging/LogCapture.h"

#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtEndian>
#include <QtTest>

#include <sys/resource.h>
#include <zlib.h>

#include <csignal>

namespace {

constexpr uint32_t FLASH_START = 0x08000000;
// An 11-byte file prefix, then the target prefix: 6 bytes of "Target", 1 of alternate setting, 4
// of named flag, 255 of name, 4 of size and 4 of element count. That makes 285, with the name at
// 22.
constexpr int ELEMENTS_OFFSET = 285;
constexpr int TARGET_NAME_OFFSET = 22;
constexpr int TARGET_NAME_SIZE = 255;
constexpr int SUFFIX_SIZE = 16;
constexpr int CRC_SIZE = 4;

// Does no bounds check: four bytes must exist from the offset on.
uint32_t le32(const QByteArray& bytes, qsizetype offset)
{
    return qFromLittleEndian<uint32_t>(bytes.constData() + offset);
}

uint16_t le16(const QByteArray& bytes, qsizetype offset)
{
    return qFromLittleEndian<uint16_t>(bytes.constData() + offset);
}

// Standard CRC-32, complemented at the end, so it is the inverse of what dfuSeCrc32() returns.
uint32_t zlibCrc(const QByteArray& bytes)
{
    return uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(bytes.constData()), uInt(bytes.size())));
}

// Seed 1 gives 1, 8, 15 and so on. As 7 is odd, the bytes repeat only after 256, so shifted or
// swapped data shows up in a comparison.
QByteArray pattern(int size, int seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + seed) & 0xFF);
    return bytes;
}

struct ToolRun
{
    // Kept when the tool did not start, crashed or ran out of time, so a check for 0 fails.
    int exitCode = -1;
    QString output;
};

ToolRun runTool(const QString& tool, const QStringList& args)
{
    QProcess process;
    // Error output is merged in, because the tests search one text for the tools' messages.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(tool, args);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return {};
    return { process.exitCode(), QString::fromUtf8(process.readAll()) };
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened looks like an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The DfuSe file: its layout, its suffix CRC, dfu-util's own tools reading it, and
// the temporary file that carries it to dfu-util.
class tst_DfuSeFile : public QObject
{
    Q_OBJECT

private slots:
    void oneRegionLayout()
    {
        const QByteArray data = pattern(16, 1);
        const QByteArray file = DfuSeFile::build({ { data, FLASH_START, true, "boot" } });
        // 285 bytes of prefixes, 8 of element header, 16 of data and 16 of suffix. The size field
        // at 6 counts all of them, the suffix included.
        QCOMPARE(file.size(), 325);
        QCOMPARE(file.left(6), QByteArray("DfuSe\x01"));
        QCOMPARE(le32(file, 6), 325u);
        QCOMPARE(file.at(10), char(1));
        // The seventh byte is the alternate setting, 0.
        QCOMPARE(file.mid(11, 7), QByteArray("Target\0", 7));
        QCOMPARE(le32(file, 18), 1u); // named, although the name is empty
        QCOMPARE(file.mid(TARGET_NAME_OFFSET, TARGET_NAME_SIZE), QByteArray(TARGET_NAME_SIZE, '\0'));
        // The target size counts the element header with its data: 8 + 16.
        QCOMPARE(le32(file, 277), 24u);
        QCOMPARE(le32(file, 281), 1u);
        // Address 0x08000000 and size 16, both little-endian.
        QCOMPARE(file.mid(ELEMENTS_OFFSET, 8), QByteArray::fromHex("0000000810000000"));
        QCOMPARE(file.mid(ELEMENTS_OFFSET + 8, 16), data);

        const QByteArray suffix = file.right(SUFFIX_SIZE);
        // The suffix holds the device version, product, vendor and DFU version in this order, then
        // "UFD", its own length and the CRC.
        QCOMPARE(le16(suffix, 0), uint16_t(0x0000));
        QCOMPARE(le16(suffix, 2), uint16_t(0xDF11));
        QCOMPARE(le16(suffix, 4), uint16_t(0x0483));
        QCOMPARE(le16(suffix, 6), uint16_t(0x011A));
        QCOMPARE(suffix.mid(8, 3), QByteArray("UFD"));
        QCOMPARE(suffix.at(11), char(16));
    }

    void regionsInListOrder()
    {
        const QByteArray first = pattern(4, 2);
        const QByteArray second = pattern(8, 3);
        // The higher address comes first, so a builder that sorted its regions would fail here.
        const QByteArray file
            = DfuSeFile::build({ { first, 0x08004000, false, {} }, { second, FLASH_START, false, {} } });
        // 285 + (8 + 4) + (8 + 8) + 16. The elements alone make 28, and the second one starts at
        // 285 + 12 = 297.
        QCOMPARE(file.size(), 329);
        QCOMPARE(le32(file, 6), 329u);
        QCOMPARE(le32(file, 277), 28u);
        QCOMPARE(le32(file, 281), 2u);
        QCOMPARE(le32(file, 285), 0x08004000u);
        QCOMPARE(le32(file, 289), 4u);
        QCOMPARE(file.mid(293, 4), first);
        QCOMPARE(le32(file, 297), FLASH_START);
        QCOMPARE(le32(file, 301), 8u);
        QCOMPARE(file.mid(305, 8), second);
    }

    void eraseAndLabelChangeNothing()
    {
        const QByteArray data = pattern(32, 4);
        // The erase flag and the label never reach the file, so the bytes must be equal.
        QCOMPARE(DfuSeFile::build({ { data, FLASH_START, true, "boot" } }),
            DfuSeFile::build({ { data, FLASH_START, false, "other" } }));
        // No regions give no bytes at all, not a file with an empty target.
        QVERIFY(DfuSeFile::build({}).isEmpty());
    }

    void crcOfKnownInputs_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<uint>("crc");
        // Without a final complement the start value comes back unchanged.
        QTest::newRow("empty") << QByteArray() << 0xFFFFFFFFu;
        QTest::newRow("abc") << QByteArray("abc") << 0xCADBBE3Du;
        // The common check value of CRC-32 is 0xCBF43926; this one is its complement.
        QTest::newRow("123456789") << QByteArray("123456789") << ~0xCBF43926u;
    }
    void crcOfKnownInputs()
    {
        QFETCH(QByteArray, input);
        QFETCH(uint, crc);
        QCOMPARE(dfuSeCrc32(input), uint32_t(crc));
    }

    void crcFieldClosesTheFile_data()
    {
        QTest::addColumn<QList<int>>("sizes");
        QTest::newRow("one byte") << QList<int> { 1 };
        QTest::newRow("sixteen") << QList<int> { 16 };
        QTest::newRow("four and eight") << QList<int> { 4, 8 };
        QTest::newRow("whole flash") << QList<int> { int(KalderFlash::SIZE_BYTES) };
    }
    void crcFieldClosesTheFile()
    {
        QFETCH(QList<int>, sizes);
        FlashRegionList regions;
        uint32_t address = FLASH_START;
        for (int size : sizes) {
            // The size is the seed too, so regions of different sizes hold different bytes. They
            // lie one after another in flash.
            regions.append({ pattern(size, size), address, false, {} });
            address += uint32_t(size);
        }
        const QByteArray file = DfuSeFile::build(regions);
        const QByteArray body = file.chopped(CRC_SIZE);
        // The stored CRC covers all bytes before it, the first 12 of the suffix included, and is
        // not complemented.
        QCOMPARE(le32(file, file.size() - CRC_SIZE), ~zlibCrc(body));
        // Running the CRC on over its own little-endian value cancels the register to 0. zlib
        // complements that, which gives 0xFFFFFFFF in the next check.
        QCOMPARE(dfuSeCrc32(file), 0u);
        QCOMPARE(zlibCrc(file), 0xFFFFFFFFu);
    }

    // dfu-util's own tools read what we build.
    void dfuUtilToolsAcceptTheFile_data()
    {
        QTest::addColumn<QList<int>>("sizes");
        QTest::newRow("one region") << QList<int> { 16 };
        QTest::newRow("two regions") << QList<int> { 4, 8 };
        QTest::newRow("whole flash") << QList<int> { int(KalderFlash::SIZE_BYTES) };
    }
    void dfuUtilToolsAcceptTheFile()
    {
        QFETCH(QList<int>, sizes);
        // Missing tools fail the test rather than skip it, so the check cannot go missing
        // unnoticed.
        if (QStandardPaths::findExecutable("dfu-suffix").isEmpty()
            || QStandardPaths::findExecutable("dfuse-pack").isEmpty())
            QFAIL("dfu-suffix and dfuse-pack come with the dfu-util package (scripts/setup installs it)");
        FlashRegionList regions;
        uint32_t address = FLASH_START;
        for (int size : sizes) {
            regions.append({ pattern(size, size + 1), address, false, {} });
            address += uint32_t(size);
        }
        DfuUtilController controller(QStringLiteral("/bin/true"), QtProtocolTimeSource::shared());
        const QString path = controller.buildDfuSeFile(regions);
        QVERIFY(!path.isEmpty());

        // With -c the tool only checks the suffix and leaves the file as it is.
        const ToolRun suffix = runTool("dfu-suffix", { "-c", path });
        QCOMPARE(suffix.exitCode, 0);
        QVERIFY2(
            suffix.output.contains(QRegularExpression("Vendor ID:\\s*0x0483")), qPrintable(suffix.output));
        QVERIFY2(suffix.output.contains(
                     QRegularExpression("Product ID:\\s*0xdf11", QRegularExpression::CaseInsensitiveOption)),
            qPrintable(suffix.output));

        // dfuse-pack exits 0 even for a bad CRC: its output tells.
        const ToolRun pack = runTool("dfuse-pack", { path });
        QCOMPARE(pack.exitCode, 0);
        QVERIFY2(!pack.output.contains("CRC ERROR"), qPrintable(pack.output));
        // Shows that the tool walked through each region, not just the prefix.
        QVERIFY2(pack.output.contains(QString("elements: %1").arg(sizes.size())), qPrintable(pack.output));
        // Reached only when the checks above passed, as a failed one returns from the test.
        QFile::remove(path);
    }

    // dfuse-pack's own file for one region differs only in the target name and the CRC.
    void equalsDfusePackButForNameAndCrc()
    {
        QTemporaryDir dir;
        const QByteArray data = pattern(1000, 9);
        const QString binary = dir.filePath("x.bin");
        const QString reference = dir.filePath("out.dfu");
        QFile bin(binary);
        QVERIFY(bin.open(QIODevice::WriteOnly));
        bin.write(data);
        // Closing flushes the data, which the tool must find complete.
        bin.close();
        // The tool takes the load address and the file as one argument, joined by a colon.
        const ToolRun pack
            = runTool("dfuse-pack", { "-b", QStringLiteral("0x08000000:") + binary, reference });
        QCOMPARE(pack.exitCode, 0);
        const QByteArray theirs = readFile(reference);
        const QByteArray ours = DfuSeFile::build({ { data, FLASH_START, false, {} } });
        QCOMPARE(ours.size(), theirs.size());
        // The first 22 bytes hold the file size, so this comparison covers it too.
        QCOMPARE(ours.left(TARGET_NAME_OFFSET), theirs.left(TARGET_NAME_OFFSET));
        const qsizetype afterName = TARGET_NAME_OFFSET + TARGET_NAME_SIZE;
        // Compares from the target size at 277 up to the CRC. With 1000 data bytes the file has
        // 1309, so 1028 are compared, the suffix's ids among them.
        QCOMPARE(ours.mid(afterName, ours.size() - afterName - CRC_SIZE),
            theirs.mid(afterName, theirs.size() - afterName - CRC_SIZE));
    }

    void buildWritesNewFilesInThePrivateFolder()
    {
        DfuUtilController controller(QStringLiteral("/bin/true"), QtProtocolTimeSource::shared());
        const FlashRegionList regions { { pattern(16, 5), FLASH_START, false, {} } };
        const QString first = controller.buildDfuSeFile(regions);
        const QString second = controller.buildDfuSeFile(regions);
        QVERIFY(!first.isEmpty());
        // The same regions get a new name each time, so a second build cannot overwrite a file
        // still in use.
        QVERIFY(first != second);
        for (const QString& path : { first, second }) {
            QCOMPARE(QFileInfo(path).absolutePath(), QDir(controller.temporaryFolder()).absolutePath());
            QVERIFY(QFileInfo(path).fileName().startsWith("talvixlink_flash_"));
            QVERIFY(path.endsWith(".dfu"));
            QCOMPARE(readFile(path), DfuSeFile::build(regions));
        }
        QVERIFY(QDir(controller.temporaryFolder()).path() != QDir::tempPath());

        LogCapture log;
        // An empty list gives an empty path without a warning, and the two files counted below are
        // those built earlier.
        QVERIFY(controller.buildDfuSeFile({}).isEmpty());
        QCOMPARE(log.entries().size(), 0);
        QCOMPARE(QDir(controller.temporaryFolder()).entryList(QDir::Files).size(), 2);
    }

    // A file that could not be written whole never reaches dfu-util (it would only
    // warn about the broken suffix), and the operation still reports its end.
    void fileThatCannotBeWrittenIsRemoved()
    {
        DfuUtilController controller(QStringLiteral("/bin/true"), QtProtocolTimeSource::shared());
        const FlashRegionList regions { { pattern(64 * 1024, 6), FLASH_START, false, {} } };

        // The process may write no file past 4 KiB while the limit holds.
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit previous {};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &previous), 0);
        rlimit small = previous;
        // Only the soft limit is lowered, because an unprivileged process could not raise the hard
        // one again.
        small.rlim_cur = 4096;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        LogCapture log;
        const QString path = controller.buildDfuSeFile(regions);
        // The spies come after the direct build, so they see just the two operations started
        // below.
        QSignalSpy done(&controller, &DfuUtilController::flashComplete);
        QSignalSpy erased(&controller, &DfuUtilController::massEraseComplete);
        DfuDeviceInfo device;
        device.usb.portPath = "20-1";
        controller.startFlashSequence(device, regions);
        controller.startMassErase(device); // its 256 KiB blank image cannot be written either
        // Restored before the checks: a failed one returns at once and would leave the limit in
        // force for everything after it.
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);

        QVERIFY(path.isEmpty());
        QVERIFY(log.contains(QtWarningMsg, "buildDfuSeFile: failed to create temp file"));
        // The test runs no event loop after the start, so the failure has to be reported within
        // the call itself.
        QCOMPARE(done.size(), 1);
        QCOMPARE(done.at(0).at(0).toBool(), false);
        QVERIFY(!done.at(0).at(1).toString().isEmpty());
        QCOMPARE(erased.size(), 1);
        QCOMPARE(erased.at(0).at(0).toBool(), false);
        QVERIFY(log.contains(QtWarningMsg, "startMassErase: failed to create temp file"));
        QVERIFY(!controller.isOperationInProgress());
        // Neither the direct build nor the two operations may leave a partly written file behind.
        QCOMPARE(QDir(controller.temporaryFolder()).entryList(QDir::Files), QStringList());
    }
};

// Runs with a core application only, so no display is needed.
QTEST_GUILESS_MAIN(tst_DfuSeFile)
#include "tst_DfuSeFile.moc"
