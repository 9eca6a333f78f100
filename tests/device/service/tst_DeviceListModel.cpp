/*
 * Checks the list model that views use to show devices, together with the text and firmware
 * helpers next to it. A FakeDeviceService publishes device records and connection states, and a
 * KnownDeviceRegistry supplies the known flag. The model turns both into rows, roles and signals,
 * which the tests read back through the model's own interface. QAbstractItemModelTester watches
 * several of the models and fails the test if a row change breaks Qt's model rules. Display names,
 * shown serials and the outdated check are tested as plain functions, without a model.
 */
#include "device/service/DeviceListModel.h"
#include "device/service/DeviceRecordText.h"
#include "device/service/FirmwareCheck.h"
#include "device/service/KnownDeviceRegistry.h"
#include "support/service/FakeDeviceService.h"
#include "support/service/TestSettings.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

using Asset = CompatibilityRegistry::DownloadableAssetInfo;
// Both types travel as test columns, which store their values in QVariant and therefore need a
// registered metatype.
Q_DECLARE_METATYPE(Asset)
Q_DECLARE_METATYPE(ControllerFacts)

// The device list for the views: roles, filters, additions and removals, the
// live states, and the firmware comparison.
class tst_DeviceListModel : public QObject
{
    Q_OBJECT

    static MidiDeviceInfo kalderOnPortB()
    {
        MidiDeviceInfo device = makeDevice("usb:KLD-2", "Kalder");
        device.manufacturer = "Norvel";
        device.model = "K1";
        device.uniqueId = -42;
        device.usb.vendorId = 0x0484;
        // Equal to the product id of portB below. That match decides which port the unit is
        // plugged in on, hence false for isPortA and "USB-C (Port B)" as the port name.
        device.usb.productId = 0x5741;
        device.usb.serialNumber = "KLD-2";
        device.portA = { 0x5740, "USB-B (Port A)", {} };
        device.portB = { 0x5741, "USB-C (Port B)", {} };
        device.inputPorts = { MidiPortInfo { "Kalder", 0, 0, 1 } };
        // One input against two outputs, so that mixed-up port counts would show in the role rows.
        device.outputPorts = { MidiPortInfo { "Kalder", 0, 1, 2 }, MidiPortInfo { "Kalder 2", 1, 1, 3 } };
        return device;
    }

    static QStringList visibleIds(const DeviceListModel& model)
    {
        QStringList ids;
        // Returns the ids in row order, so comparing the list checks the filter and the order of
        // the rows at once.
        for (int row = 0; row < model.count(); ++row)
            ids << model.persistentIdAt(row);
        return ids;
    }

private slots:
    void init() { TestSettings::useProductStore(); }

    void rolesOfARow_data()
    {
        // Expected values carry their exact type as well as their content, which is why the casts
        // to int32_t and qint64 below matter.
        QTest::addColumn<int>("role");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("display") << int(Qt::DisplayRole) << QVariant("Norvel Kalder [Kalder] (S/N: KLD-2)");
        QTest::newRow("displayName") << int(DeviceListModel::DisplayNameRole)
                                     << QVariant("Norvel Kalder [Kalder] (S/N: KLD-2)");
        QTest::newRow("persistentId") << int(DeviceListModel::PersistentIdRole) << QVariant("usb:KLD-2");
        QTest::newRow("profileName") << int(DeviceListModel::ProfileNameRole) << QVariant("Kalder");
        QTest::newRow("isOnline") << int(DeviceListModel::IsOnlineRole) << QVariant(true);
        QTest::newRow("manufacturer") << int(DeviceListModel::ManufacturerRole) << QVariant("Norvel");
        QTest::newRow("model") << int(DeviceListModel::ModelRole) << QVariant("K1");
        QTest::newRow("serialNumber") << int(DeviceListModel::SerialNumberRole) << QVariant("KLD-2");
        QTest::newRow("uniqueId") << int(DeviceListModel::UniqueIdRole) << QVariant(int32_t(-42));
        QTest::newRow("productId") << int(DeviceListModel::ProductIdRole) << QVariant(0x5741);
        QTest::newRow("inputPortCount") << int(DeviceListModel::InputPortCountRole) << QVariant(qint64(1));
        QTest::newRow("outputPortCount") << int(DeviceListModel::OutputPortCountRole) << QVariant(qint64(2));
        QTest::newRow("isPortA on port B") << int(DeviceListModel::IsPortARole) << QVariant(false);
        QTest::newRow("portName of port B") << int(DeviceListModel::PortNameRole) << QVariant("USB-C (Port B)");
        QTest::newRow("isKnown") << int(DeviceListModel::IsKnownRole) << QVariant(true);
        QTest::newRow("isConnected") << int(DeviceListModel::IsConnectedRole) << QVariant(true);
        // With no controller for the unit there is nothing to judge it by, so it counts as
        // compatible and its firmware as up to date. Views thus show no warning before a handshake
        // has run.
        QTest::newRow("isCompatible without controller") << int(DeviceListModel::IsCompatibleRole) << QVariant(true);
        QTest::newRow("isFirmwareOutdated without controller")
            << int(DeviceListModel::IsFirmwareOutdatedRole) << QVariant(false);
        // One past the last custom role; the model must answer with an invalid QVariant.
        QTest::newRow("outside the table") << int(DeviceListModel::IsFirmwareOutdatedRole + 1) << QVariant();
    }
    void rolesOfARow()
    {
        QFETCH(int, role);
        QFETCH(QVariant, value);
        FakeDeviceService service;
        KnownDeviceRegistry registry;
        registry.addDevice("usb:KLD-2", "KLD-2", "Kalder");
        service.setConnectedIds({ "usb:KLD-2" });
        // Published before the model is attached, so the row can only come from setDeviceService()
        // reading the list the service already holds.
        service.publish({ kalderOnPortB() });
        DeviceListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setKnownDeviceRegistry(&registry);
        model.setDeviceService(&service);
        QCOMPARE(model.count(), 1);
        const QVariant actual = model.data(model.index(0), role);
        QCOMPARE(actual, value);
        // QVariant compares numbers across types, so an int 1 would equal a qint64 1. The metatype
        // is compared separately to catch a changed type; the invalid value of the last row has
        // none to check.
        if (value.isValid())
            QCOMPARE(actual.metaType(), value.metaType());
        // With one row, index(1) is an invalid index, and data() must return nothing for it
        // whatever the role.
        QVERIFY(!model.data(model.index(1), role).isValid());
    }

    void roleNamesAreTheViewsNames()
    {
        DeviceListModel model;
        const QHash<int, QByteArray> names = model.roleNames();
        // The custom roles run from 257, which is Qt::UserRole + 1, to 273: 17 names in all. Views
        // bind to these names, so a new role belongs at the end and the numbers here must be
        // adapted with it.
        QCOMPARE(names.size(), 17);
        QCOMPARE(names.value(257), QByteArray("displayName"));
        QCOMPARE(names.value(263), QByteArray("serialNumber"));
        QCOMPARE(names.value(273), QByteArray("isFirmwareOutdated"));
        // The display role works through data() but is left out of the names, as the text is
        // already offered as displayName.
        QVERIFY(!names.contains(Qt::DisplayRole));
    }

    void idsFallBackToTheUniqueIdAndPortRulesNeedUsb()
    {
        FakeDeviceService service;
        // The empty persistent id makes the model use the unique id as decimal text, "-5". Lookup,
        // row access and the info map all have to agree on that substitute.
        MidiDeviceInfo device = makeDevice("", "Network Kalder");
        device.uniqueId = -5;
        device.portA = { 0x5740, "USB-B (Port A)", {} };
        service.publish({ device });
        DeviceListModel model;
        model.setDeviceService(&service);
        QCOMPARE(model.persistentIdAt(0), QStringLiteral("-5"));
        QCOMPARE(model.indexOfDevice("-5"), 0);
        QCOMPARE(model.getDeviceInfo("-5").value("persistentId").toString(), QStringLiteral("-5"));
        // A filled portA is not enough: this test sets no USB ids on the record, so it is reported
        // as not on port A and gets an empty port name.
        QCOMPARE(model.data(model.index(0), DeviceListModel::IsPortARole).toBool(), false);
        QCOMPARE(model.data(model.index(0), DeviceListModel::PortNameRole).toString(), QString());
        // Rows before the start and past the end give an empty string, so callers may pass an
        // index of -1 from a failed lookup.
        QCOMPARE(model.persistentIdAt(-1), QString());
        QCOMPARE(model.persistentIdAt(1), QString());
        QCOMPARE(model.indexOfDevice("nope"), -1);
    }

    void filtersHideAndShow()
    {
        FakeDeviceService service;
        // One unit is offline, one has no profile and one passes both filters. A new model hides
        // the first two, which shows that both filters are on by default.
        service.publish({ makeDevice("usb:off", "Off", "Kalder", false), makeDevice("midi:1", "Synth", ""),
                          makeDevice("usb:on", "On") });
        DeviceListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setDeviceService(&service);
        QCOMPARE(visibleIds(model), QStringList { "usb:on" });
        // The lookup covers visible rows only, so a hidden device gives an empty map although the
        // service still lists it.
        QVERIFY(model.getDeviceInfo("usb:off").isEmpty());

        QStringList order;
        connect(&model, &DeviceListModel::countChanged, this, [&] { order << "count"; });
        connect(&model, &DeviceListModel::hideOfflineChanged, this, [&] { order << "hideOffline"; });
        QSignalSpy added(&model, &DeviceListModel::deviceAdded);
        QSignalSpy removed(&model, &DeviceListModel::deviceRemoved);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        model.setHideOffline(false);
        // The count is announced before the property, so a handler of hideOfflineChanged already
        // sees the new rows.
        QCOMPARE(order, (QStringList { "count", "hideOffline" }));
        QCOMPARE(visibleIds(model), (QStringList { "usb:off", "usb:on" }));

        model.setFilterByProfile(true); // unchanged
        // The one reset belongs to setHideOffline(false); setting a filter to the value it has
        // must not rebuild the list.
        QCOMPARE(resets.size(), 1);
        model.setFilterByProfile(false);
        // A shown device takes its place in the order the service published, here between the
        // other two, and is not appended.
        QCOMPARE(visibleIds(model), (QStringList { "usb:off", "midi:1", "usb:on" }));
        // Rows that appear through a filter change are not reported as added, since no device
        // arrived.
        QCOMPARE(added.size(), 0);
        QCOMPARE(removed.size(), 0);
        // QVariantMap keeps its keys sorted, so the expected list is alphabetical. The live states
        // such as isConnected are not part of this map.
        QCOMPARE(model.getDeviceInfo("midi:1").keys(),
                 (QStringList { "displayName", "inputPortCount", "isOnline", "manufacturer", "model",
                                "outputPortCount", "persistentId", "productId", "profileName", "serialNumber",
                                "uniqueId" }));
    }

    void updatesAnnounceAddedAndRemovedRows()
    {
        FakeDeviceService service;
        DeviceListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setDeviceService(&service);
        QSignalSpy added(&model, &DeviceListModel::deviceAdded);
        QSignalSpy removed(&model, &DeviceListModel::deviceRemoved);
        QSignalSpy counts(&model, &DeviceListModel::countChanged);
        service.publish({ makeDevice("usb:A", "A"), makeDevice("usb:B", "B") });
        QCOMPARE(added.size(), 2);
        // Two devices arrive in one update and the count is announced once, not once per row.
        QCOMPARE(counts.size(), 1);
        // B goes offline while offline units are hidden: announced as removed.
        service.publish({ makeDevice("usb:A", "A"), makeDevice("usb:B", "B", "Kalder", false) });
        QCOMPARE(removed.size(), 1);
        QCOMPARE(removed.first().first().toString(), QStringLiteral("usb:B"));
        service.publish({ makeDevice("usb:A", "A"), makeDevice("usb:B", "B") });
        // B's return to online counts as a new arrival, the third after A and B in the first
        // update. Added and removed thus describe visible rows, not what the service knows.
        QCOMPARE(added.size(), 3);
        QCOMPARE(added.last().first().toString(), QStringLiteral("usb:B"));
        model.setDeviceService(nullptr);
        service.publish({});
        QCOMPARE(model.count(), 2); // no longer follows the old service
    }

    void liveStatesAnnounceOnlyTheirRoles()
    {
        FakeDeviceService service;
        KnownDeviceRegistry registry;
        DeviceListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setKnownDeviceRegistry(&registry);
        model.setDeviceService(&service);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        registry.addDevice("usb:A", "A", "A"); // nothing listed yet
        // With no rows there is no valid index range to report, so neither the registry nor the
        // refresh may emit dataChanged.
        model.refreshFirmwareOutdatedRole();
        QCOMPARE(changes.size(), 0);

        service.publish({ makeDevice("usb:A", "A"), makeDevice("usb:B", "B") });
        QVERIFY(model.data(model.index(0), DeviceListModel::IsKnownRole).toBool());
        registry.removeDevice("usb:A");
        QCOMPARE(changes.size(), 1);
        // A registry change is announced for the whole list: the range ends at row 1 although only
        // the unit in row 0 was removed. The narrow role list keeps views from reloading
        // everything else.
        QCOMPARE(changes.last().at(1).toModelIndex().row(), 1);
        QCOMPARE(changes.last().at(2).value<QList<int>>(), QList<int> { DeviceListModel::IsKnownRole });
        model.refreshFirmwareOutdatedRole();
        QCOMPARE(changes.last().at(2).value<QList<int>>(), QList<int> { DeviceListModel::IsFirmwareOutdatedRole });

        // The fake does not announce this by itself; the signal is emitted by hand below, after
        // the state it refers to is in place.
        service.setConnectedIds({ "usb:B" });
        emit service.deviceConnected("usb:B");
        QCOMPARE(changes.size(), 3);
        // Unlike a registry change, a connection touches its own row only. Compatibility is
        // announced along with it, as it depends on the controller that comes and goes with the
        // connection.
        QCOMPARE(changes.last().at(0).toModelIndex().row(), 1);
        QCOMPARE(changes.last().at(1).toModelIndex().row(), 1);
        QCOMPARE(changes.last().at(2).value<QList<int>>(),
                 (QList<int> { DeviceListModel::IsConnectedRole, DeviceListModel::IsCompatibleRole }));
        QVERIFY(model.data(model.index(1), DeviceListModel::IsConnectedRole).toBool());
        // An id that is not in the list has no row, so the signal is ignored; the count stays at
        // three.
        emit service.deviceDisconnected("usb:gone");
        QCOMPARE(changes.size(), 3);
    }

    void displayNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("manufacturer");
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("expected");
        // The parts come in a fixed order: manufacturer, name, profile in brackets, serial and the
        // offline mark. Empty parts are left out with their brackets.
        QTest::newRow("manufacturer first") << "Kalder" << "Norvel" << "Kalder" << "KLD-1" << true
                                            << "Norvel Kalder [Kalder] (S/N: KLD-1)";
        QTest::newRow("name already starts with it") << "Norvel Kalder" << "Norvel" << "" << "" << true
                                                     << "Norvel Kalder";
        // The test for an existing prefix is case-sensitive, so "norvel" does not count as
        // "Norvel" and the manufacturer is added in front.
        QTest::newRow("other letter case gets the prefix") << "norvel Kalder" << "Norvel" << "" << "" << true
                                                           << "Norvel norvel Kalder";
        QTest::newRow("offline") << "Kalder" << "" << "" << "" << false << "Kalder (Offline)";
        QTest::newRow("bare") << "Synth" << "" << "" << "" << true << "Synth";
        // An empty name keeps its place between two blanks, hence the double space. The next row
        // starts with a blank for the same reason.
        QTest::newRow("no name") << "" << "Norvel" << "Kalder" << "KLD-1" << true << "Norvel  [Kalder] (S/N: KLD-1)";
        QTest::newRow("unknown unit") << "" << "" << "" << "" << false << " (Offline)";
    }
    void displayNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, profile);
        QFETCH(bool, online);
        MidiDeviceInfo device = makeDevice("usb:x", name, profile, online);
        QFETCH(QString, manufacturer);
        device.manufacturer = manufacturer;
        QFETCH(QString, serial);
        device.usb.serialNumber = serial;
        QFETCH(QString, expected);
        QCOMPARE(DeviceRecordText::displayName(device), expected);
    }

    // The serial as the device cards show it, which is how the quit prompt
    // names a unit whose firmware is being written.
    void serialsAsShown_data()
    {
        // A serial made of digits is shown as its low 32 bits in eight uppercase hex digits: 255
        // gives 000000FF. Anything else passes through unchanged.
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("shown");
        QTest::newRow("305419896") << "305419896" << "12345678";
        QTest::newRow("255") << "255" << "000000FF";
        QTest::newRow("leading zeros") << "00123" << "0000007B";
        QTest::newRow("zero") << "0" << "00000000";
        // 4294967296 is 2 to the power of 32, so its low 32 bits are zero and it looks the same as
        // serial 0. The shown form is therefore no unique key for a unit.
        QTest::newRow("one past eight digits") << "4294967296" << "00000000";
        QTest::newRow("largest") << "4294967295" << "FFFFFFFF";
        // This number does not fit into 64 bits either, so an ordinary integer conversion would
        // fail on it; the low 32 bits must still come out right.
        QTest::newRow("thirty digits") << "123456789012345678901234567890" << "4E3F0AD2";
        QTest::newRow("not only digits") << "KLD-1" << "KLD-1";
        // The sign is not a digit, so the text stays as it is and is not read as a negative
        // number.
        QTest::newRow("a sign") << "-255" << "-255";
        QTest::newRow("empty") << "" << "";
    }
    void serialsAsShown()
    {
        QFETCH(QString, serial);
        QFETCH(QString, shown);
        QCOMPARE(DeviceRecordText::serialAsShown(serial), shown);
        MidiDeviceInfo device = makeDevice("usb:x", "Kalder", "Master", true);
        device.usb.serialNumber = serial;
        const QString suffix = serial.isEmpty() ? QString() : QStringLiteral(" (S/N: %1)").arg(shown);
        // displayName() uses the hex form only when asked with AS_SHOWN; the rows of displayNames
        // call it without that argument and expect the serial as stored.
        QCOMPARE(DeviceRecordText::displayName(device, DeviceRecordText::Serial::AS_SHOWN),
            QStringLiteral("Kalder [Master]") + suffix);
    }

    void firmwareOutdated_data()
    {
        QTest::addColumn<ControllerFacts>("facts");
        QTest::addColumn<Asset>("newest");
        QTest::addColumn<bool>("outdated");
        // The base case passes every condition. The variants below copy it and change one fact
        // each, so a failing row points at the condition that broke.
        ControllerFacts verified;
        verified.protocolState = IVProtocol::ConnectionState::Authenticated;
        verified.isCompatible = true;
        verified.capabilities = { { "firmwareVersion", "1.2.0" } };
        const Asset newer { "1.10.0", "firmware/1.10.0.kfw", "sha256:ab" };
        // Compared as text, "1.10.0" sorts before "1.2.0" and the update would be missed; compared
        // part by part, 10 is greater than 2.
        QTest::newRow("1.2.0 against 1.10.0 by version order") << verified << newer << true;
        QTest::newRow("same version") << verified << Asset { "1.2.0", "p", "c" } << false;
        QTest::newRow("older offer") << verified << Asset { "1.1.9", "p", "c" } << false;
        // An offer needs both a path and a checksum to count. Without either one a newer version
        // number alone does not mark the unit as outdated.
        QTest::newRow("offer without path") << verified << Asset { "1.10.0", "", "c" } << false;
        QTest::newRow("offer without checksum") << verified << Asset { "1.10.0", "p", "" } << false;
        QTest::newRow("nothing offered") << verified << Asset {} << false;
        ControllerFacts noVersion = verified;
        noVersion.capabilities.clear();
        // Without a reported version there is nothing to compare, and an unknown version is not
        // treated as an old one.
        QTest::newRow("unit reported no version") << noVersion << newer << false;
        ControllerFacts incompatible = verified;
        incompatible.isCompatible = false;
        QTest::newRow("incompatible unit") << incompatible << newer << false;
        ControllerFacts failed = verified;
        // The state still says Authenticated here, so the failure flag has to be checked on its
        // own.
        failed.isHandshakeFailed = true;
        QTest::newRow("failed handshake") << failed << newer << false;
        ControllerFacts connecting = verified;
        connecting.protocolState = IVProtocol::ConnectionState::Connected;
        QTest::newRow("handshake running") << connecting << newer << false;
    }
    void firmwareOutdated()
    {
        QFETCH(ControllerFacts, facts);
        QFETCH(Asset, newest);
        QFETCH(bool, outdated);
        QCOMPARE(FirmwareCheck::isOutdated(facts, newest), outdated);
    }
};

QTEST_MAIN(tst_DeviceListModel)
#include "tst_DeviceListModel.moc"
