#include "update/firmware/KfwContainer.h"

#include "support/firmware/KfwFixture.h"
#include "support/logging/LogCapture.h"

#include <QTemporaryDir>
#include <QtTest>

#include <optional>

namespace {
constexpr uint32_t FLASH_START = 0x08000000;
}

// The KFW container: the reader's checks in order, the version rule and the region
// rule, on files from the python writer.
class tst_KfwContainer : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString fixture(const QString& name) const { return m_dir.filePath(name + QStringLiteral(".kfw")); }

    static QJsonObject json(const char* text) { return QJsonDocument::fromJson(text).object(); }

private slots:
    // Every file of the reader's tests, written in one run of the python writer.
    void initTestCase()
    {
        const QByteArray ok = R"({"version":"1.0"})";
        const QList<KfwFixture::Spec> files {
            { fixture("app"), R"({"version":"6.2.0","type":"app","flash_address":"0x08004000"})",
                KfwFixture::patternPayload(300), {} },
            { fixture("no type"), ok, "x", {} },
            { fixture("numeric type"), R"({"version":"1.0","type":7})", "x", {} },
            { fixture("no payload"), ok, {}, {} },
            { fixture("length 0"), ok, "fw", 0 },
            { fixture("top bit set"), ok, "fw", 0x80000000 },
            { fixture("0xFFFFFFFF"), ok, "fw", 0xFFFFFFFF },
            { fixture("longer than the file"), ok, "fw", 1000 },
            { fixture("huge length"), ok, "fw", 0x7FFFFFFF },
            { fixture("array"), "[1,2]", "fw", {} },
            { fixture("bare value"), "42", "fw", {} },
            { fixture("syntax error"), R"({"version":)", "fw", {} },
        };
        QVERIFY(KfwFixture::write(files));
        // Three bytes: not even a length field.
        QFile shortFile(fixture("fewer than 4 bytes"));
        QVERIFY(shortFile.open(QIODevice::WriteOnly));
        shortFile.write("\0\0\x01", 3);
    }

    void readsManifestPayloadAndType()
    {
        LogCapture log;
        QJsonObject manifest;
        QByteArray read;
        QString type;
        QVERIFY(parseKfwFile(fixture("app"), manifest, read, type));
        QCOMPARE(read, KfwFixture::patternPayload(300));
        QCOMPARE(type, QStringLiteral("app"));
        QCOMPARE(manifest.value("version").toString(), QStringLiteral("6.2.0"));
        QVERIFY(log.containsMessage("update.manager",
            R"(parseKfwFile: manifest version = "6.2.0" | type = "app" | payload size = 300 bytes)"));
    }

    void typeDefaultsToBin_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("missing") << "no type";
        QTest::newRow("a number") << "numeric type";
    }
    void typeDefaultsToBin()
    {
        QFETCH(QString, file);
        QJsonObject read;
        QByteArray payload;
        QString type;
        QVERIFY(parseKfwFile(fixture(file), read, payload, type));
        QCOMPARE(type, QStringLiteral("bin"));
    }

    void refusesBrokenFiles_data()
    {
        QTest::addColumn<QString>("warning");
        const QString lengthError = "parseKfwFile: Failed to read JSON manifest length";
        const QString dataError = "parseKfwFile: Failed to read JSON manifest data";
        const QString jsonError = "parseKfwFile: Invalid JSON manifest";
        QTest::newRow("no payload") << "parseKfwFile: Firmware payload is empty";
        QTest::newRow("length 0") << lengthError;
        QTest::newRow("fewer than 4 bytes") << lengthError;
        QTest::newRow("top bit set") << dataError;
        QTest::newRow("0xFFFFFFFF") << jsonError;
        QTest::newRow("longer than the file") << dataError;
        QTest::newRow("huge length") << dataError;
        QTest::newRow("array") << jsonError;
        QTest::newRow("bare value") << jsonError;
        QTest::newRow("syntax error") << jsonError;
    }
    void refusesBrokenFiles()
    {
        QFETCH(QString, warning);
        LogCapture log;
        QJsonObject read;
        QByteArray readPayload;
        QString type;
        QVERIFY(!parseKfwFile(fixture(QTest::currentDataTag()), read, readPayload, type));
        QCOMPARE(log.problemCount(), 1);
        QVERIFY2(log.contains(QtWarningMsg, warning), qPrintable(log.messages("update.manager").join('\n')));
    }

    void missingFileIsRefused()
    {
        LogCapture log;
        QJsonObject manifest;
        QByteArray payload;
        QString type;
        QVERIFY(!parseKfwFile(m_dir.filePath("absent.kfw"), manifest, payload, type));
        QVERIFY(log.contains(QtWarningMsg, "parseKfwFile: Failed to open file:"));
    }

    void resolvesVersions_data()
    {
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("raw");
        QTest::newRow("dotted text") << QByteArray(R"({"version":"6.2.0"})") << "6.2.0"
                                     << "6.2.0";
        QTest::newRow("text with suffix") << QByteArray(R"({"version":"6.2.0-rc1"})") << "6.2.0"
                                          << "6.2.0-rc1";
        QTest::newRow("text 620 is one number") << QByteArray(R"({"version":"620"})") << "620"
                                                << "620";
        QTest::newRow("text from a letter") << QByteArray(R"({"version":"v6.2"})") << ""
                                            << "v6.2";
        // Not a digit first, so no numbers, and no plain integer either.
        QTest::newRow("text from a plus") << QByteArray(R"({"version":"+620"})") << ""
                                          << "+620";
        QTest::newRow("text from a space") << QByteArray(R"({"version":" 620"})") << ""
                                           << " 620";
        QTest::newRow("dotted text from a space") << QByteArray(R"({"version":" 6.2.0"})") << ""
                                                  << " 6.2.0";
        QTest::newRow("a dot without a number") << QByteArray(R"({"version":"6.+2"})") << "6"
                                                << "6.+2";
        QTest::newRow("number 620") << QByteArray(R"({"version":620})") << "6.2.0"
                                    << "620";
        QTest::newRow("number 616") << QByteArray(R"({"version":616})") << "6.1.6"
                                    << "616";
        QTest::newRow("number 1234") << QByteArray(R"({"version":1234})") << "12.3.4"
                                     << "1234";
        QTest::newRow("number 42") << QByteArray(R"({"version":42})") << "42"
                                   << "42";
        QTest::newRow("number 6.9 truncates") << QByteArray(R"({"version":6.9})") << "6"
                                              << "6";
        QTest::newRow("number 0") << QByteArray(R"({"version":0})") << ""
                                  << "0";
        QTest::newRow("number 10000") << QByteArray(R"({"version":10000})") << ""
                                      << "10000";
        QTest::newRow("negative") << QByteArray(R"({"version":-5})") << ""
                                  << "-5";
        QTest::newRow("huge number") << QByteArray(R"({"version":1e300})") << ""
                                     << "";
        QTest::newRow("bool") << QByteArray(R"({"version":true})") << ""
                              << "";
        QTest::newRow("missing") << QByteArray(R"({})") << ""
                                 << "";
    }
    void resolvesVersions()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(QString, version);
        QFETCH(QString, raw);
        const KfwManifestVersion resolved
            = resolveManifestVersion(QJsonDocument::fromJson(manifest).object());
        QCOMPARE(resolved.version.toString(), version);
        QCOMPARE(resolved.raw, raw);
    }

    void versionLogs()
    {
        LogCapture log;
        resolveManifestVersion(json(R"({"version":620})"));
        QVERIFY(log.containsMessage("update.manager", "Decoded integer version 620 → \"6.2.0\""));
        QVERIFY(log.containsMessage("update.manager",
            R"(KFW manifest version: raw = "620" | parsed = "6.2.0" | segments = QList(6, 2, 0))"));
        log.clear();
        resolveManifestVersion(json("{}"));
        QVERIFY(log.contains(QtWarningMsg, "Version field MISSING from manifest!"));
    }

    void buildsRegions_data()
    {
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<int>("payloadSize");
        // One "address:offset:size:label" per expected region.
        QTest::addColumn<QStringList>("regions");
        QTest::addColumn<int>("invalid");

        QTest::newRow("boot and app")
            << QByteArray(R"({"segments":[
                {"address":"0x08000000","size":16384,"label":"boot"},
                {"address":"8004000","size":100,"name":"app"}]})")
            << 16484 << QStringList { "08000000:0:16384:boot", "08004000:16384:100:app" } << 0;
        QTest::newRow("label wins over name")
            << QByteArray(R"({"segments":[
                {"address":"0x08000000","size":10,"label":"L","name":"N"},
                {"address":"0x08000010","size":10,"label":"","name":"N"}]})")
            << 20 << QStringList { "08000000:0:10:L", "08000010:10:10:N" } << 0;
        QTest::newRow("touching and out of order")
            << QByteArray(R"({"segments":[
                {"address":"0x08004000","size":8,"label":"app"},
                {"address":"0x08000000","size":8,"label":"boot"},
                {"address":"0x08000008","size":4,"label":"tail"}]})")
            << 20 << QStringList { "08004000:0:8:app", "08000000:8:8:boot", "08000008:16:4:tail" } << 0;
        QTest::newRow("empty segments") << QByteArray(R"({"segments":[]})") << 10 << QStringList() << 0;
        QTest::newRow("flat default") << QByteArray(R"({})") << 64 << QStringList { "08000000:0:64:" } << 0;
        QTest::newRow("flat at flash_address")
            << QByteArray(R"({"flash_address":"0x08008000"})") << 64 << QStringList { "08008000:0:64:" } << 0;
        QTest::newRow("flat without prefix")
            << QByteArray(R"({"flash_address":"8008000"})") << 64 << QStringList { "08008000:0:64:" } << 0;
        QTest::newRow("flat address as a number")
            << QByteArray(R"({"flash_address":134250496})") << 64 << QStringList { "08000000:0:64:" } << 0;
        QTest::newRow("segments as an object")
            << QByteArray(R"({"segments":{"address":"0x08008000","size":4}})") << 64
            << QStringList { "08000000:0:64:" } << 0;

        // Range: everything must lie inside the 256 KiB from 0x08000000.
        QTest::newRow("ends at the last byte")
            << QByteArray(R"({"segments":[{"address":"0x0803FFF0","size":16}]})") << 16
            << QStringList { "0803fff0:0:16:" } << 0;
        QTest::newRow("whole flash") << QByteArray(R"({})") << int(KalderFlash::SIZE_BYTES)
                                     << QStringList { "08000000:0:262144:" } << 0;
        QTest::newRow("flat larger than the flash")
            << QByteArray(R"({})") << int(KalderFlash::SIZE_BYTES) + 1 << QStringList() << 1;
        QTest::newRow("flat outside the flash")
            << QByteArray(R"({"flash_address":"0x20000000"})") << 64 << QStringList() << 1;
    }
    void buildsRegions()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(int, payloadSize);
        QFETCH(QStringList, regions);
        QFETCH(int, invalid);
        const QByteArray payload = KfwFixture::patternPayload(payloadSize);
        LogCapture log;
        for (const bool erase : { true, false }) {
            const FlashRegionList built
                = buildFlashRegions(QJsonDocument::fromJson(manifest).object(), payload, erase);
            QStringList described;
            for (const FlashRegionRequest& region : built) {
                const QStringList expected = regions.value(described.size()).split(':');
                const int offset = expected.value(1).toInt();
                QCOMPARE(region.data, payload.mid(offset, region.data.size()));
                QCOMPARE(region.erase, erase);
                described << QStringLiteral("%1:%2:%3:%4")
                                 .arg(region.address, 8, 16, QLatin1Char('0'))
                                 .arg(offset)
                                 .arg(region.data.size())
                                 .arg(region.label);
            }
            QCOMPARE(described, regions);
        }
        QCOMPARE(log.count(QtWarningMsg, "Invalid KFW segment at offset"), 2 * invalid);
    }

    // One unusable segment refuses the file: skipping it would give its bytes to the
    // next segment and flash a partial image.
    void refusesTheWholeFileForOneBadSegment_data()
    {
        QTest::addColumn<QByteArray>("bad");
        QTest::addColumn<QString>("reason");
        QTest::newRow("address as a number")
            << QByteArray(R"({"address":134217728,"size":10})") << "no address";
        QTest::newRow("no address") << QByteArray(R"({"size":10})") << "no address";
        QTest::newRow("address not hex") << QByteArray(R"({"address":"zz","size":10})") << "no address";
        QTest::newRow("address over 32 bits")
            << QByteArray(R"({"address":"0x108000000","size":10})") << "no address";
        QTest::newRow("size 0") << QByteArray(R"({"address":"0x08005000","size":0})") << "no size";
        QTest::newRow("negative size") << QByteArray(R"({"address":"0x08005000","size":-4})") << "no size";
        QTest::newRow("fractional size") << QByteArray(R"({"address":"0x08005000","size":2.5})") << "no size";
        QTest::newRow("size as text") << QByteArray(R"({"address":"0x08005000","size":"10"})") << "no size";
        QTest::newRow("not an object") << QByteArray("7") << "no size";
        QTest::newRow("past the payload")
            << QByteArray(R"({"address":"0x08005000","size":200})") << "reaches past the payload";
        QTest::newRow("one byte past the flash")
            << QByteArray(R"({"address":"0x0803FFF9","size":8})") << "outside the unit's flash";
        QTest::newRow("below the flash")
            << QByteArray(R"({"address":"0x07FFFFF0","size":16})") << "outside the unit's flash";
        QTest::newRow("end passes 32 bits")
            << QByteArray(R"({"address":"0xFFFFFFF0","size":16})") << "outside the unit's flash";
        // The first segment takes 0x08001000 to 0x0800100F.
        QTest::newRow("same address")
            << QByteArray(R"({"address":"0x08001000","size":4})") << "overlaps an earlier segment";
        QTest::newRow("inside the first")
            << QByteArray(R"({"address":"0x08001008","size":4})") << "overlaps an earlier segment";
        QTest::newRow("into the first's start")
            << QByteArray(R"({"address":"0x08000FFC","size":8})") << "overlaps an earlier segment";
        QTest::newRow("around the first")
            << QByteArray(R"({"address":"0x08000FFC","size":24})") << "overlaps an earlier segment";
    }
    void refusesTheWholeFileForOneBadSegment()
    {
        QFETCH(QByteArray, bad);
        QFETCH(QString, reason);
        // A good first segment, the bad one, then two that would fit the bytes after it.
        const QByteArray manifest = R"({"segments":[{"address":"0x08001000","size":16,"label":"boot"},)" + bad
            + R"(,{"address":"0x08002000","size":16,"label":"app"},{"address":"0x08003000","size":8}]})";
        LogCapture log;
        const FlashRegionList built
            = buildFlashRegions(json(manifest.constData()), KfwFixture::patternPayload(40), true);
        QVERIFY(built.isEmpty());
        const QStringList warnings = log.messages("update.manager").filter("Invalid KFW segment");
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().contains("| segment 1 \"\" | " + reason + " — firmware file refused"),
            qPrintable(warnings.first()));
        QVERIFY(log.messages("update.manager").filter("region(s) from KFW segments").isEmpty());
    }

    void regionLogLines()
    {
        LogCapture log;
        buildFlashRegions(json(R"({"segments":[{"address":"0x08000000","size":4,"label":"boot"},
                                               {"address":"0x08000004","size":9}]})"),
            KfwFixture::patternPayload(6), true);
        const QString lines = log.messages("update.manager").join('\n');
        QVERIFY2(lines.contains("  region[0]: label='boot' addr=0x08000000 size=4 erase=yes payloadOffset=0"),
            qPrintable(lines));
        QVERIFY(
            lines.contains(R"(Invalid KFW segment at offset 4 address= "0x08000004" size= 9 | segment 1 "" )"
                           R"(| reaches past the payload — firmware file refused)"));
        log.clear();
        buildFlashRegions(json(R"({"segments":[{"address":"0x08000000","size":4,"label":"boot"}]})"),
            KfwFixture::patternPayload(6), true);
        QVERIFY(log.containsMessage("update.manager",
            "Built 1 region(s) from KFW segments | total payload bytes consumed = 4 | payload size = 6"));
        log.clear();
        buildFlashRegions(json(R"({"flash_address":"0x08008000"})"), "abc", false);
        QVERIFY(log.containsMessage("update.manager", "Built 1 region from flat binary at 8008000"));
    }
};

QTEST_GUILESS_MAIN(tst_KfwContainer)
#include "tst_KfwContainer.moc"
