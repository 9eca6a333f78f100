/*
 * Builds device records by hand and checks the strings and comparisons derived from them, with no
 * USB access. A table pairs serial and name with the expected id and display text; the other tests
 * change one field at a time to see which ones affect equality and the "none" state. The id is the
 * base of it: it comes from the serial when that identifies a unit, otherwise from bus and
 * address, and equality follows it.
 */
#include "device/service/DfuDeviceInfo.h"

#include <QtTest>

// The DFU record's identity: its "dfu:" id, its display text and equality by id.
class tst_DfuDeviceInfo : public QObject
{
    Q_OBJECT

    static DfuDeviceInfo record(const QString& serial, uint8_t bus, uint8_t address, const QString& name)
    {
        DfuDeviceInfo device;
        // Both numbers must be nonzero, or the record would count as none.
        device.usb.vendorId = 0x0483;
        device.usb.productId = 0xDF11;
        device.usb.serialNumber = serial;
        device.usb.busNumber = bus;
        device.usb.deviceAddress = address;
        device.displayName = name;
        return device;
    }

private slots:
    void idAndDisplayText_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("display");
        // This serial does not tell units apart, so it is treated like a missing one: bus 20 and
        // address 5 give dfu:bus:20:5.
        QTest::newRow("generic serial") << "STM32FxSTM32"
                                        << "DFU Device"
                                        << "dfu:bus:20:5"
                                        << "DFU Device (Bus 20:5)";
        QTest::newRow("unit serial") << "3376358E3034"
                                     << "DFU Device"
                                     << "dfu:sn:3376358E3034"
                                     << "DFU Device (S/N: 3376358E3034)";
        // The match on the generic serial is case-sensitive, so the lower-case spelling counts as
        // a unit's own serial.
        QTest::newRow("generic serial in lower case") << "stm32fxstm32"
                                                      << "DFU Device"
                                                      << "dfu:sn:stm32fxstm32"
                                                      << "DFU Device (S/N: stm32fxstm32)";
        QTest::newRow("no serial") << ""
                                   << "DFU Device"
                                   << "dfu:bus:20:5"
                                   << "DFU Device (Bus 20:5)";
        // An empty name falls back to "DFU Device" in the display text; the id does not use the
        // name.
        QTest::newRow("no name") << "K1"
                                 << ""
                                 << "dfu:sn:K1"
                                 << "DFU Device (S/N: K1)";
        QTest::newRow("own name") << ""
                                  << "Loader"
                                  << "dfu:bus:20:5"
                                  << "Loader (Bus 20:5)";
    }
    void idAndDisplayText()
    {
        QFETCH(QString, serial);
        QFETCH(QString, name);
        QFETCH(QString, id);
        QFETCH(QString, display);
        const DfuDeviceInfo device = record(serial, 20, 5, name);
        QCOMPARE(device.getPersistentId(), id);
        QCOMPARE(device.getDisplayName(), display);
    }

    void equalByIdAlone()
    {
        // The generic serial matters here: it makes the id depend on bus and address, so the
        // address change below can alter it.
        DfuDeviceInfo a = record("STM32FxSTM32", 20, 5, "DFU Device");
        DfuDeviceInfo b = a;
        b.usb.portPath = "20-4.2";
        b.usb.locationId = 0x14420000;
        b.displayName = "Other";
        QVERIFY(a == b);
        // QList compares element by element with the record's own operator, so lists differ only
        // when an id, the order or the length does.
        QCOMPARE(QList<DfuDeviceInfo> { a }, QList<DfuDeviceInfo> { b });
        // The id goes from dfu:bus:20:5 to dfu:bus:20:6.
        b.usb.deviceAddress = 6;
        QVERIFY(a != b);
        QVERIFY(QList<DfuDeviceInfo> { a } != QList<DfuDeviceInfo> { b });
    }

    void noneIsAZeroVendorOrProduct()
    {
        QVERIFY(DfuDeviceInfo().isNone());
        DfuDeviceInfo device = record("", 0, 0, "");
        QVERIFY(!device.isNone()); // bus 0, address 0 is still a device
        // One zero is enough: either the vendor or the product number alone makes the record none.
        device.usb.productId = 0;
        QVERIFY(device.isNone());
        device = record("", 0, 0, "");
        device.usb.vendorId = 0;
        QVERIFY(device.isNone());
    }

    void listTravelsAsAVariant()
    {
        const QList<DfuDeviceInfo> list { record("K1", 1, 2, "DFU Device") };
        const QVariant variant = QVariant::fromValue(list);
        QVERIFY(variant.canConvert<QList<DfuDeviceInfo>>());
        // The id is computed again from the copied fields, which shows that the serial survived
        // the trip through the variant.
        QCOMPARE(variant.value<QList<DfuDeviceInfo>>().at(0).getPersistentId(), QStringLiteral("dfu:sn:K1"));
    }
};

QTEST_GUILESS_MAIN(tst_DfuDeviceInfo)
#include "tst_DfuDeviceInfo.moc"
