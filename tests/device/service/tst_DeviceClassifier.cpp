/*
 * Checks how a handshake result is folded into a DeviceIdentity that starts out with USB profile
 * data. Each row builds ControllerFacts by hand and runs them through DeviceClassifier::apply(),
 * so no controller or connection is needed. The result is then compared field by field. A last
 * test goes through fromHandshake() with a null controller and expects an untouched identity.
 */
#include "device/service/DeviceClassifier.h"

#include <QtTest>

Q_DECLARE_METATYPE(IVProtocol::ConnectionState)

// A unit's identity completed from its handshake.
class tst_DeviceClassifier : public QObject
{
    Q_OBJECT

private slots:
    void fromHandshake_data()
    {
        // The first four columns are the input, the other five the expected identity. The source
        // is held as a plain int: 1 is the SOURCE_USB_PROFILE value the identity starts with, 2
        // the value after an authenticated handshake.
        QTest::addColumn<IVProtocol::ConnectionState>("state");
        QTest::addColumn<QString>("serialBefore");
        QTest::addColumn<QVariantMap>("caps");
        QTest::addColumn<QString>("deviceType");
        QTest::addColumn<int>("source");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("firmware");
        QTest::addColumn<int>("portId");
        const auto auth = IVProtocol::ConnectionState::Authenticated;
        const QVariantMap caps { { "firmwareVersion", "1.4.2" }, { "serialNumber", 305419896 }, { "portId", 1 } };
        QTest::newRow("USB unit keeps its USB serial") << auth << "KLD-1" << caps << "kalder" << 2 << "kalder"
                                                        << "KLD-1" << "1.4.2" << 1;
        QTest::newRow("manual endpoint takes the reported serial") << auth << "" << caps << "kalder" << 2 << "kalder"
                                                                   << "305419896" << "1.4.2" << 1;
        QTest::newRow("serial 0 leaves it empty")
            << auth << "" << QVariantMap { { "serialNumber", 0 }, { "portId", 0 } } << "kalder" << 2 << "kalder"
            << "" << "" << 0;
        // The empty device type leaves the model at its starting "Kalder", and "abc" does not
        // become a serial, yet the source still moves to 2.
        QTest::newRow("serial that is no number") << auth << "" << QVariantMap { { "serialNumber", "abc" } } << ""
                                                  << 2 << "Kalder" << "" << "" << 255;
        // The port id keeps the low byte of the reported number: 0x101 is 257, which becomes 1.
        QTest::newRow("no portId is 255, low byte otherwise")
            << auth << "" << QVariantMap { { "portId", 0x101 } } << "kalder" << 2 << "kalder" << "" << "" << 1;
        QTest::newRow("not authenticated changes nothing")
            << IVProtocol::ConnectionState::Connected << "KLD-1" << caps << "kalder" << 1 << "Kalder" << "KLD-1" << ""
            << 255;
    }
    void fromHandshake()
    {
        QFETCH(IVProtocol::ConnectionState, state);
        QFETCH(QString, serialBefore);
        QFETCH(QVariantMap, caps);
        QFETCH(QString, deviceType);
        DeviceIdentity identity;
        identity.source = DeviceIdentity::SOURCE_USB_PROFILE;
        // The capital K differs from the "kalder" in the facts, so the comparison shows whether
        // the model was replaced or kept.
        identity.model = "Kalder";
        identity.serialNumber = serialBefore;
        ControllerFacts facts;
        facts.protocolState = state;
        facts.capabilities = caps;
        facts.deviceType = deviceType;

        DeviceClassifier::apply(facts, identity);

        QFETCH(int, source);
        QCOMPARE(int(identity.source), source);
        QFETCH(QString, model);
        QCOMPARE(identity.model, model);
        QFETCH(QString, serial);
        QCOMPARE(identity.serialNumber, serial);
        QFETCH(QString, firmware);
        QCOMPARE(identity.firmwareVersion, firmware);
        QFETCH(int, portId);
        QCOMPARE(int(identity.portId), portId);
        // Confirmation follows the protocol state alone, so it holds even for rows whose serial or
        // device type was unusable.
        QCOMPARE(identity.confirmed, state == IVProtocol::ConnectionState::Authenticated);
    }

    void noControllerChangesNothing()
    {
        DeviceIdentity identity;
        DeviceClassifier::fromHandshake(nullptr, identity);
        QCOMPARE(identity, DeviceIdentity());
    }
};

QTEST_GUILESS_MAIN(tst_DeviceClassifier)
#include "tst_DeviceClassifier.moc"
