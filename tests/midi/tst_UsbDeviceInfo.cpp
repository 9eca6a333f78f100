/*
 * Checks three texts worked out from a USB record with tables of input and expected output. Qt
 * Test runs a slot once for each row of its _data slot, and QFETCH finds a value by its column's
 * name. The record is filled by hand, so no scanner or device takes part.
 */
#include "midi/UsbDeviceInfo.h"

#include <QtTest>

// The derived texts of a USB record: persistent id, display name, port path.
class tst_UsbDeviceInfo : public QObject
{
    Q_OBJECT
private slots:
    void persistentId_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<uint>("location");
        QTest::addColumn<int>("bus");
        QTest::addColumn<int>("address");
        QTest::addColumn<QString>("expected");
        QTest::newRow("serial") << "ABC123" << 0x14100000u << 20 << 5 << "usb:sn:ABC123";
        // The location is written as eight hex digits with its leading zeros kept, so 0x00140000
        // reads 00140000.
        QTest::newRow("no serial, location") << "" << 0x00140000u << 20 << 5 << "usb:loc:00140000";
        // This serial counts as no serial, so the id falls back to the location. The next row
        // shows that the match is case-sensitive.
        QTest::newRow("generic DFU serial") << "STM32FxSTM32" << 0x14200000u << 20 << 5 << "usb:loc:14200000";
        QTest::newRow("generic serial other case is real") << "stm32fxstm32" << 0x14200000u << 20 << 5
                                                           << "usb:sn:stm32fxstm32";
        QTest::newRow("no serial, no location") << "" << 0u << 3 << 7 << "usb:bus:3:7";
        QTest::newRow("generic serial, no location") << "STM32FxSTM32" << 0u << 20 << 5 << "usb:bus:20:5";
    }
    void persistentId()
    {
        QFETCH(QString, serial);
        QFETCH(uint, location);
        QFETCH(int, bus);
        QFETCH(int, address);
        QFETCH(QString, expected);
        UsbDeviceInfo info;
        info.serialNumber = serial;
        info.locationId = location;
        // QFETCH needs the column's exact type, int here, so the value is narrowed to eight bits
        // only at this point.
        info.busNumber = uint8_t(bus);
        info.deviceAddress = uint8_t(address);
        QCOMPARE(info.getPersistentId(), expected);
    }

    void displayName_data()
    {
        QTest::addColumn<QString>("product");
        QTest::addColumn<QString>("vendor");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("expected");
        QTest::newRow("vendor prefixed") << "Pad" << "Acme" << "7" << "Acme Pad (S/N: 7)";
        // A vendor name that already opens the product name is not put in front of it again.
        QTest::newRow("product starts with vendor") << "Acme Pad" << "Acme" << "7" << "Acme Pad (S/N: 7)";
        QTest::newRow("nothing known") << "" << "" << "" << "USB Device (Bus 20:5)";
        QTest::newRow("vendor only") << "" << "Acme" << "" << "Acme USB Device (Bus 20:5)";
    }
    void displayName()
    {
        QFETCH(QString, product);
        QFETCH(QString, vendor);
        QFETCH(QString, serial);
        QFETCH(QString, expected);
        UsbDeviceInfo info;
        info.productName = product;
        info.vendorName = vendor;
        info.serialNumber = serial;
        info.busNumber = 20;
        info.deviceAddress = 5;
        QCOMPARE(info.getDisplayName(), expected);
    }

    void portPath_data()
    {
        QTest::addColumn<uint>("location");
        QTest::addColumn<int>("bus");
        QTest::addColumn<QString>("expected");
        QTest::newRow("location 0 gives the bus") << 0u << 3 << "3";
        // The top byte 0x14 is 20, the root; the hex digits 4 and 2 are the hub ports, and the
        // next 0 ends the chain. Bus 9 differs from 20 to show that it is not used.
        QTest::newRow("two hub ports") << 0x14420000u << 9 << "20-4.2";
        QTest::newRow("first group 0: root alone") << 0x14000000u << 9 << "20";
        // After port 2 comes a 0, so the later 3 is dropped.
        QTest::newRow("chain ends at the first 0") << 0x14203000u << 9 << "20-2";
        QTest::newRow("group of ten") << 0x14A00000u << 9 << "20-10";
        QTest::newRow("six hub ports") << 0x14123456u << 9 << "20-1.2.3.4.5.6";
        // The top byte is 0, so bus 7 becomes the root, while the digits 3 and 1 are still read as
        // ports.
        QTest::newRow("below 0x1000000 root from bus") << 0x00310000u << 7 << "7-3.1";
    }
    void portPath()
    {
        QFETCH(uint, location);
        QFETCH(int, bus);
        QFETCH(QString, expected);
        QCOMPARE(UsbDeviceInfo::buildPortPath(location, uint8_t(bus)), expected);
    }
};

QTEST_GUILESS_MAIN(tst_UsbDeviceInfo)
#include "tst_UsbDeviceInfo.moc"
