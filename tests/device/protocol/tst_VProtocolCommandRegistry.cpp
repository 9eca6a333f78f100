/*
 * Loads command schemas and checks the tables that come out of them. The embedded schema supplies
 * real definitions for the device sets and for merging them over the standard set; small inline
 * schemas exercise parsing details and refusals. A merged set is looked up by name or by id, and
 * names lead to whatever command holds the id, so an overriding device command also answers to the
 * standard name. Failures are observed through the return value, the schemaError signal and the
 * logged warnings together.
 */
#include "device/protocol/VProtocolCommandRegistry.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Wraps a JSON object of commands as the single "standard" definition of a schema. The argument
// must bring its own outer braces, as it is pasted in unchanged.
QByteArray schemaWithCommands(const QByteArray& commandsJson)
{
    return R"({"protocol_definitions": [{"version": "3.0.0", "device": "standard", "commands": )"
        + commandsJson + "}]}";
}

} // namespace

// The command tables built from the embedded schema, merging, and refusal of bad schemas.
class tst_VProtocolCommandRegistry : public QObject
{
    Q_OBJECT
private slots:
    void embeddedSchemaLoadsAllThreeDefinitions()
    {
        VProtocolCommandRegistry registry;
        // The spy has to be connected before loading, as the signal is emitted during
        // loadSchema().
        QSignalSpy loaded(&registry, &VProtocolCommandRegistry::schemaLoaded);
        QVERIFY(registry.loadSchema(QString::fromLatin1(VProtocolCommandRegistry::kEmbeddedSchemaPath)));
        QVERIFY(registry.isLoaded());
        QCOMPARE(loaded.count(), 1);
        QCOMPARE(registry.version(), QStringLiteral("3.0.0"));
        // QCOMPARE on lists respects order, so the types are expected alphabetically.
        QCOMPARE(registry.availableDeviceTypes(), QStringList({ "kalder", "norvel", "standard" }));
        QCOMPARE(registry.getDeviceCommandSet("standard")->commands.size(), 7);
        QCOMPARE(registry.getDeviceCommandSet("kalder")->commands.size(), 41);
        QCOMPARE(registry.getDeviceCommandSet("norvel")->commands.size(), 19);

        const DeviceCommandSet* kalder = registry.getDeviceCommandSet("kalder");
        QCOMPARE(int(kalder->deviceId), 16);
        // A device set keeps its own version here, 1.0.1, apart from the registry's 3.0.0. The
        // merged sets tested below report 3.0.0 instead.
        QCOMPARE(kalder->version, QStringLiteral("1.0.1"));
        QVERIFY(kalder->features.value("daw_control").toBool());
        // An unknown type gives a null pointer here, whereas getMergedCommandSet() falls back to
        // the standard set.
        QVERIFY(!registry.getDeviceCommandSet("unknown"));
    }

    void mergedSetsOverlayTheStandardCommands_data()
    {
        QTest::addColumn<QString>("deviceType");
        QTest::addColumn<int>("ids");
        QTest::addColumn<int>("names");
        QTest::addColumn<QString>("mergedType");
        // The 7 standard and 41 device commands give 48 names but 47 ids, because one device
        // command takes over a standard id and both names remain.
        QTest::newRow("kalder") << "kalder" << 47 << 48 << "kalder";
        // No id is shared in this set, so 7 and 19 add up to 26 for ids and names alike.
        QTest::newRow("norvel") << "norvel" << 26 << 26 << "norvel";
        QTest::newRow("standard") << "standard" << 7 << 7 << "standard";
        QTest::newRow("unknown type gives the standard set") << "mixer" << 7 << 7 << "standard";
    }

    void mergedSetsOverlayTheStandardCommands()
    {
        QFETCH(QString, deviceType);
        QFETCH(int, ids);
        QFETCH(int, names);
        QFETCH(QString, mergedType);
        VProtocolCommandRegistry registry;
        QVERIFY(registry.loadSchema(QString::fromLatin1(VProtocolCommandRegistry::kEmbeddedSchemaPath)));

        const DeviceCommandSet merged = registry.getMergedCommandSet(deviceType);
        QCOMPARE(merged.commands.size(), ids);
        QCOMPARE(merged.commandIds.size(), names);
        QCOMPARE(merged.deviceType, mergedType);
        QCOMPARE(merged.version, QStringLiteral("3.0.0"));
        // Every name resolves, and to the command that its id holds.
        for (auto it = merged.commandIds.cbegin(); it != merged.commandIds.cend(); ++it) {
            // The key may be an overridden standard name, so it need not equal the name stored in
            // the command. What must hold is that lookup by name and lookup by id return the same
            // object, compared here by pointer.
            const CommandDefinition* byName = merged.getCommand(it.key());
            QVERIFY2(byName, qPrintable(it.key()));
            QCOMPARE(merged.getCommand(byName->id), byName);
        }
        // The opposite direction: a command's own name has to lead back to the id it is stored
        // under, or an override would have lost its name entry.
        for (auto it = merged.commands.cbegin(); it != merged.commands.cend(); ++it)
            QCOMPARE(merged.getCommand(it.value().name)->id, it.key());
    }

    // Shows the id shared in the merged counts above: the device's PING_CUSTOM replaces the
    // standard command on id 3, and looking up "PING" returns it.
    void kalderPingIsTheCustomPing()
    {
        VProtocolCommandRegistry registry;
        QVERIFY(registry.loadSchema(QString::fromLatin1(VProtocolCommandRegistry::kEmbeddedSchemaPath)));
        const DeviceCommandSet merged = registry.getMergedCommandSet("kalder");

        const CommandDefinition* ping = merged.getCommand("PING");
        QVERIFY(ping);
        // The cast picks the lookup by id instead of the one by name.
        QCOMPARE(merged.getCommand(quint8(3)), ping);
        QCOMPARE(ping->name, QStringLiteral("PING_CUSTOM"));
        QCOMPARE(ping->priority, CommandPriority::Critical);
        QCOMPARE(ping->replyRequestParams.size(), 2);
        QCOMPARE(ping->replyResponseParams.size(), 5);
        QCOMPARE(merged.getCommand("HANDSHAKE")->id, quint8(1));
        QCOMPARE(merged.getCommand("HANDSHAKE")->replyResponseParams.size(), 9);

        // Broadcast sections carry their fields as a response.
        const CommandDefinition* button = merged.getCommand("BUTTON");
        // Notify, reply and ack sections keep separate field lists for request and response, so
        // one command can have 33 fields in its notification, 32 in its reply and 1 in its
        // request.
        QCOMPARE(button->notifyResponseParams.size(), 33);
        QCOMPARE(button->replyResponseParams.size(), 32);
        QCOMPARE(button->replyRequestParams.size(), 1);
        const CommandDefinition* parameters = merged.getCommand("PARAMETERS");
        QCOMPARE(parameters->ackRequestParams.size(), 12);
        QCOMPARE(parameters->replyResponseParams.size(), 5);
        // Array types are kept as the text written in the schema; the registry does not split off
        // the dimensions.
        QCOMPARE(parameters->ackRequestParams.at(10).type, QStringLiteral("uint8[4][3]"));
        QVERIFY(merged.getCommand("FROM_KALDER_PLAY")->notifyRequestParams.at(1).optional);
        QCOMPARE(merged.getCommand("FROM_KALDER_REFRESH")->priority, CommandPriority::Normal);
        QCOMPARE(merged.getCommand("SYNC")->priority, CommandPriority::Critical);
    }

    void badSchemaIsRefusedAndLeavesRegistryUnloaded_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("error"); // empty: no schemaError signal
        // The parser's own detail follows this prefix, so the test compares the beginning of the
        // message.
        QTest::newRow("not JSON") << QByteArray("{ protocol") << "JSON parse error: ";
        QTest::newRow("root is an array") << QByteArray("[]") << "Schema root must be an object";
        QTest::newRow("no protocol_definitions")
            << QByteArray(R"({"defs": []})") << "No protocol_definitions found in schema";
        QTest::newRow("protocol_definitions not an array")
            << QByteArray(R"({"protocol_definitions": {}})") << "No protocol_definitions found in schema";
        // An empty array is refused with the same message as a missing key, since it defines
        // nothing.
        QTest::newRow("empty protocol_definitions")
            << QByteArray(R"({"protocol_definitions": []})") << "No protocol_definitions found in schema";
        // The middle definition lacks its device. The third one is there to show that parsing
        // stops at the fault: "kalder" must not appear in the registry.
        QTest::newRow("definition without device")
            << QByteArray(R"({"protocol_definitions": [{"device": "standard", "version": "3.0.0"},
                                                       {"version": "1.0.0", "commands": {}},
                                                       {"device": "kalder"}]})")
            << QString();
    }

    void badSchemaIsRefusedAndLeavesRegistryUnloaded()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, error);
        VProtocolCommandRegistry registry;
        QSignalSpy errors(&registry, &VProtocolCommandRegistry::schemaError);
        QSignalSpy loaded(&registry, &VProtocolCommandRegistry::schemaLoaded);
        // Expected warnings must be announced before the load that logs them, and QtTest fails the
        // test if an announced message never arrives.
        if (error.startsWith("JSON"))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^JSON parse error:"));
        if (error.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, "Device type missing in protocol definition");

        QVERIFY(!registry.loadSchemaFromData(data));
        QVERIFY(!registry.isLoaded());
        QCOMPARE(loaded.count(), 0);
        // This kind of failure shows in the return value and a warning but emits no signal, so a
        // caller relying on schemaError alone would not notice it.
        if (error.isEmpty()) {
            QCOMPARE(errors.count(), 0);
            // What was parsed before the bad definition stays; nothing after it.
            QCOMPARE(registry.availableDeviceTypes(), QStringList({ "standard" }));
        } else {
            QCOMPARE(errors.count(), 1);
            QVERIFY2(
                errors.at(0).at(0).toString().startsWith(error), qPrintable(errors.at(0).at(0).toString()));
            // These faults are found before a definition is read, so nothing may have been stored.
            QVERIFY(registry.availableDeviceTypes().isEmpty());
        }
    }

    void missingFileIsRefused()
    {
        VProtocolCommandRegistry registry;
        QSignalSpy errors(&registry, &VProtocolCommandRegistry::schemaError);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to open schema file:"));
        // The path is repeated in both the warning and the signal text, which the checks below
        // compare in full.
        QVERIFY(!registry.loadSchema("/nonexistent/vprotocol_v3.json"));
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).toString(),
            QStringLiteral("Failed to open schema file: /nonexistent/vprotocol_v3.json"));
        QVERIFY(!registry.isLoaded());
    }

    void fieldsAndCommandsAreReadAsWritten()
    {
        VProtocolCommandRegistry registry;
        // The fields are deliberately irregular, to fix what the reader does with values outside
        // the usual form instead of refusing the schema.
        QVERIFY(registry.loadSchemaFromData(schemaWithCommands(R"({
            "BIG": {"id": 300, "priority": "Critical", "request_ack": {"request_params": [
                {"name": "ref_only", "$ref": "kalder_data_model.json#/enums/SourceId"},
                {"name": "ranged", "type": "uint8", "range": [1, 16], "default": 4, "optional": true},
                {"name": "three", "type": "uint8", "range": [1, 2, 3], "maxLength": 12},
                {"name": "named", "type": "uint16", "range": "route_base_types", "enum": ["a", 5, "c"]}
            ]}},
            "A_FIRST": {"id": 9, "notify": {}},
            "Z_LAST": {"id": 9, "description": "kept", "request_reply": {"response_params": [{"name": "x"}]}}
        })")));
        const DeviceCommandSet merged = registry.getMergedCommandSet("standard");

        const CommandDefinition* big = merged.getCommand("BIG");
        // Ids are stored in one byte, so 300 wraps to 300 - 256 = 44 without an error.
        QCOMPARE(big->id, quint8(44));
        // The capitalised "Critical" is not recognised as a priority and ends up as Normal.
        QCOMPARE(big->priority, CommandPriority::Normal);
        // A flag follows the presence of its section in the JSON, and BIG has just request_ack.
        QVERIFY(big->hasRequestAck && !big->hasNotify && !big->hasRequestReply);
        QVERIFY(big->ackResponseParams.isEmpty());
        const QList<PayloadField>& fields = big->ackRequestParams;
        QCOMPARE(fields.size(), 4);
        // A field with a $ref but no type is given the type "string". Without either, as for "x"
        // in Z_LAST, the type stays empty.
        QCOMPARE(fields.at(0).type, QStringLiteral("string"));
        QCOMPARE(fields.at(0).ref, QStringLiteral("kalder_data_model.json#/enums/SourceId"));
        QCOMPARE(fields.at(1).rangeMin, 1);
        QCOMPARE(fields.at(1).rangeMax, 16);
        QCOMPARE(fields.at(1).defaultValue.toInt(), 4);
        QVERIFY(fields.at(1).optional);
        // A range counts when it is a pair of numbers. The three-element list here and the named
        // range of the fourth field both leave the limits at 0.
        QCOMPARE(fields.at(2).rangeMin, 0);
        QCOMPARE(fields.at(2).rangeMax, 0);
        QCOMPARE(fields.at(2).maxLength, 12);
        QCOMPARE(fields.at(3).rangeMax, 0);
        // The number 5 is not text and turns into an empty string, but it keeps its place, so the
        // positions of the other values do not shift.
        QCOMPARE(fields.at(3).enumValues, QStringList({ "a", "", "c" }));
        QVERIFY(!fields.at(3).defaultValue.isValid());

        // Same id twice: the later name wins the id, both names lead to it.
        QCOMPARE(merged.getCommand(quint8(9))->name, QStringLiteral("Z_LAST"));
        // The name A_FIRST survives but leads through id 9 to Z_LAST, so neither lookup reaches
        // its own definition any more.
        QCOMPARE(merged.getCommand("A_FIRST")->name, QStringLiteral("Z_LAST"));
        QCOMPARE(merged.getCommand("Z_LAST")->replyResponseParams.at(0).type, QString());
    }
};

QTEST_GUILESS_MAIN(tst_VProtocolCommandRegistry)
#include "tst_VProtocolCommandRegistry.moc"
