/*
 * Checks the conversion between BridgeSettings and the QVariantMap it is stored as, without
 * touching QSettings. One test changes some fields, takes the map and loads it into a fresh
 * object; the other loads small hand-made maps row by row and reads one field back through
 * toVariantMap().
 */
#include "bridge/manager/BridgeSettings.h"

#include <QtTest>

// The stored form of the bridge settings: every field round-trips, absent keys
// keep their defaults, and values of the wrong type convert as the variant does.
class tst_BridgeSettings : public QObject
{
    Q_OBJECT

private slots:
    void roundTripKeepsEveryField()
    {
        BridgeSettings changed;
        changed.syncEnabled = false;
        // The interval of -5, the null text and port 0 have to come back as they are, so neither
        // direction may clamp a value or put a default in its place.
        changed.throttleIntervalMs = -5;
        changed.bridgeSelectedDeviceId = QStringLiteral("usb:KLD-1");
        changed.qlabWorkspaceName = QString();
        changed.protoolsPTSLPort = 0;
        changed.cubaseLastFilePath = QStringLiteral("/tmp/m.xml");
        changed.cubaseIsMaster = false;
        const QVariantMap stored = changed.toVariantMap();
        // Counts the stored keys; a field added to or taken from the map changes this number.
        QCOMPARE(stored.size(), 28);
        BridgeSettings loaded;
        loaded.loadFromVariantMap(stored);
        QVERIFY(loaded == changed);
        // Guards against a comparison that calls any two records equal.
        QVERIFY(loaded != BridgeSettings());

        // One field differing is a different record.
        BridgeSettings other = loaded;
        // Differs from the loaded path only in the case of one letter.
        other.cubaseLastFilePath = QStringLiteral("/tmp/M.xml");
        QVERIFY(other != loaded);
    }

    void storedValuesConvert_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("empty map keeps defaults") << QVariantMap() << "cubaseIsMaster" << QVariant(true);
        QTest::newRow("only the unit id") << QVariantMap { { "bridgeSelectedDeviceId", "usb:A" } }
                                           << "bridgeSelectedDeviceId" << QVariant("usb:A");
        QTest::newRow("only the unit id, others default")
            << QVariantMap { { "bridgeSelectedDeviceId", "usb:A" } } << "protoolsPTSLHost" << QVariant("127.0.0.1");
        QTest::newRow("text false") << QVariantMap { { "syncEnabled", "false" } } << "syncEnabled" << QVariant(false);
        // A key that is present but unreadable gives 0, not the default of 100 that the last row
        // shows for an absent key.
        QTest::newRow("text abc as int") << QVariantMap { { "throttleIntervalMs", "abc" } } << "throttleIntervalMs"
                                         << QVariant(0);
        QTest::newRow("number as text") << QVariantMap { { "qlabWorkspaceName", 42 } } << "qlabWorkspaceName"
                                        << QVariant("42");
        // A list has no text form, so the field becomes empty.
        QTest::newRow("list as text") << QVariantMap { { "logicMTCPortName", QVariantList { 1, 2 } } }
                                      << "logicMTCPortName" << QVariant(QString());
        QTest::newRow("unknown key ignored") << QVariantMap { { "extra", 1 } } << "throttleIntervalMs" << QVariant(100);
    }

    void storedValuesConvert()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(QString, field);
        QFETCH(QVariant, expected);
        BridgeSettings settings;
        settings.loadFromVariantMap(stored);
        const QVariant value = settings.toVariantMap().value(field);
        // Checked apart from the value, because QVariant can find numbers of different types
        // equal, such as an int and a double.
        QCOMPARE(value.metaType(), expected.metaType());
        QCOMPARE(value, expected);
        QVERIFY(!settings.toVariantMap().contains("extra"));
    }
};

QTEST_GUILESS_MAIN(tst_BridgeSettings)
#include "tst_BridgeSettings.moc"
