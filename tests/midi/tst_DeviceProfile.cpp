/*
 * Checks that the embedded profile list loads with the expected values and that the reader copes
 * with content of the wrong shape. loadProfiles() is tested on the resource path and on a missing
 * path, parseProfiles() on JSON text given directly. Failures are expected to show as an empty
 * list plus a warning.
 */
#include "midi/DeviceProfile.h"

#include <QtTest>

// The embedded profile file and the reader's handling of odd content.
class tst_DeviceProfile : public QObject
{
    Q_OBJECT
private slots:
    void embeddedKalderProfile()
    {
        // Without an override the path is the embedded resource, so the load below does not depend
        // on a file on disk.
        QCOMPARE(DeviceProfile::profilesPath(), DeviceProfile::RESOURCE_PATH);
        const QList<DeviceProfile> profiles = DeviceProfile::loadProfiles(DeviceProfile::profilesPath());
        QCOMPARE(profiles.size(), 1);
        const DeviceProfile& kalder = profiles.first();
        QCOMPARE(kalder.name, QStringLiteral("Kalder"));
        QCOMPARE(kalder.manufacturer, QStringLiteral("Talvix"));
        QCOMPARE(kalder.model, QStringLiteral("Kalder"));
        QCOMPARE(kalder.vendorId, 0x0484);
        QCOMPARE(kalder.portA.productId, 0x5740);
        QCOMPARE(kalder.portA.name, QStringLiteral("USB-B (Port A)"));
        QCOMPARE(kalder.portB.productId, 0x5741);
        QCOMPARE(kalder.portB.name, QStringLiteral("MIDI (Port B)"));
        QCOMPARE(kalder.portB.description, QStringLiteral("Secondary MIDI port for spare connections"));
        QVERIFY(kalder.autoConnect);
        QVERIFY(kalder.inputRequired);
        QVERIFY(kalder.outputRequired);
        QCOMPARE(kalder.defaultInput, 0);
        QCOMPARE(kalder.defaultOutput, 0);
    }

    void portIndexReplacesTheDefault()
    {
        // The nested portIndex 1 wins over defaultInput 3. The output object has no portIndex, so
        // defaultOutput 4 stays, and without a "required" key the output is not required.
        const QList<DeviceProfile> profiles = DeviceProfile::parseProfiles(
            "[{\"defaultInput\": 3, \"defaultOutput\": 4, \"midiInterfaces\": "
            "{\"input\": {\"required\": true, \"portIndex\": 1}, \"output\": {}}}, 7]",
            QStringLiteral("test"));
        // The number 7 keeps its place in the result, so list positions match those in the JSON
        // array.
        QCOMPARE(profiles.size(), 2);
        QCOMPARE(profiles[0].defaultInput, 1);
        QVERIFY(profiles[0].inputRequired);
        QCOMPARE(profiles[0].defaultOutput, 4);
        QVERIFY(!profiles[0].outputRequired);
        // An element that is no object is an empty profile.
        QCOMPARE(profiles[1].name, QString());
        QCOMPARE(profiles[1].vendorId, 0);
    }

    void badContentGivesNoProfiles_data()
    {
        QTest::addColumn<QByteArray>("json");
        // This row is well-formed JSON but has an object at the top where an array is needed; it
        // must end the same way as text that cannot be parsed.
        QTest::newRow("object") << QByteArray("{\"name\": \"Kalder\"}");
        QTest::newRow("truncated") << QByteArray("[{\"name\": \"Kal");
        QTest::newRow("empty") << QByteArray();
    }
    void badContentGivesNoProfiles()
    {
        QFETCH(QByteArray, json);
        // Has to be set before the call. It also makes the warning part of the test, since an
        // expected message that does not arrive fails the row.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Device profiles are not a JSON array:"));
        QVERIFY(DeviceProfile::parseProfiles(json, QStringLiteral("test")).isEmpty());
    }

    void missingFileIsReported()
    {
        // A plain string is compared with the whole message, so the quotes around the path count.
        QTest::ignoreMessage(QtWarningMsg, "Could not open profiles file: \"/nonexistent/device_profiles.json\"");
        QVERIFY(DeviceProfile::loadProfiles(QStringLiteral("/nonexistent/device_profiles.json")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_DeviceProfile)
#include "tst_DeviceProfile.moc"
