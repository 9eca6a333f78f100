/*
 * Checks matchRtMidiPorts(), which gives device entries their port indexes from two name lists and
 * two unique id lookups, using plain data and no MIDI system. The helpers build both sides:
 * entry() and device() make the devices, ids() makes a lookup, and indexes() reads the result
 * back. The tests fix the order of the passes: ids are settled for all devices before names are
 * tried, an index taken once is not given again, and the endpoint is chosen from the matched
 * entries last.
 */
#include "midi/PortMatching.h"

#include <QtTest>

// Port matching: unique ids first, names for the rest, then the endpoint's ports.
class tst_PortMatching : public QObject
{
    Q_OBJECT

    static MidiPortInfo entry(const QString& name, int32_t uniqueId, uint8_t direction = MidiPortInfo::DIRECTION_INPUT)
    {
        // The port index is left as constructed; filling it in is the matcher's work.
        MidiPortInfo port;
        port.name = name;
        port.uniqueId = uniqueId;
        port.direction = direction;
        return port;
    }

    static MidiDeviceInfo device(const QString& name, QList<MidiPortInfo> inputs, QList<MidiPortInfo> outputs = {})
    {
        MidiDeviceInfo info;
        info.name = name;
        info.inputPorts = std::move(inputs);
        info.outputPorts = std::move(outputs);
        return info;
    }

    // Unique ids of the port-layer ports by index; 0 past the end.
    static PortUniqueIdLookup ids(QList<int32_t> table)
    {
        // The lambda holds its own copy of the table, so the lookup outlives the argument. An
        // empty table answers 0 for each port, which the matcher treats as an id it can't use.
        return [table](int i) { return i >= 0 && i < table.size() ? table.at(i) : 0; };
    }

    // Lists input ports alone, in the order of the entries, with -1 for an unmatched one.
    static QList<int> indexes(const MidiDeviceInfo& device)
    {
        QList<int> result;
        for (const MidiPortInfo& port : device.inputPorts)
            result << port.rtMidiIndex;
        return result;
    }

private slots:
    // Runs before each test, so it also silences the category again after
    // unmatchedEntriesAreLogged() has turned it on.
    void init() { QLoggingCategory::setFilterRules(QStringLiteral("midi.deviceinfo.info=false")); }

    void uniqueIdWinsOverNames()
    {
        QList<MidiDeviceInfo> devices { device("Kalder", { entry("Kalder Port 1", 1003) }) };
        // By name, index 0 would fit. Id 1003 belongs to index 3, whose name "Synth" has nothing
        // in common with the device.
        matchRtMidiPorts(devices, { "Kalder", "Kalder 2", "Other", "Synth" }, {}, ids({ 0, 0, 0, 1003 }), ids({}));
        QCOMPARE(devices[0].inputPorts[0].rtMidiIndex, 3);
        QCOMPARE(devices[0].endpoint.input.rtMidiIndex, 3);
    }

    void sameUniqueIdOnlyForTheFirstDevice()
    {
        QList<MidiDeviceInfo> devices { device("A", { entry("A in", 77) }), device("B", { entry("B in", 77) }) };
        // Neither name contains "B" or "B in", so the second device has no name to fall back on
        // once index 0 is taken.
        matchRtMidiPorts(devices, { "Nothing", "Else" }, {}, ids({ 77, 0 }), ids({}));
        QCOMPARE(devices[0].inputPorts[0].rtMidiIndex, 0);
        QCOMPARE(devices[1].inputPorts[0].rtMidiIndex, -1);
    }

    void takenIndexIsNotGivenAgainByName()
    {
        // Port 0 carries B's name but belongs to A by id.
        QList<MidiDeviceInfo> devices { device("A", { entry("x", 5) }), device("B", { entry("y", 0) }) };
        // A takes index 0 by id 5. B then skips the port that bears its exact name and gets index
        // 1 through "B 2".
        matchRtMidiPorts(devices, { "B", "B 2" }, {}, ids({ 5, 0 }), ids({}));
        QCOMPARE(devices[0].inputPorts[0].rtMidiIndex, 0);
        QCOMPARE(devices[1].inputPorts[0].rtMidiIndex, 1);
    }

    void nameMatching_data()
    {
        QTest::addColumn<QList<MidiDeviceInfo>>("devices");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QList<QList<int>>>("expected");
        // Index 0 fits neither unit. The first device takes 1, matched without regard to case, and
        // leaves 2 for the second.
        QTest::newRow("two units of one name, ids unreadable")
            << QList<MidiDeviceInfo> { device("Kalder", { entry("Port", 0) }), device("Kalder", { entry("Port", 0) }) }
            << QStringList { "Other", "KALDER", "Kalder 2" } << QList<QList<int>> { { 1 }, { 2 } };
        // Zeta is listed first and takes index 0, although that port is called "Unit Alpha": the
        // device name matches both ports, and entry names do not reorder them.
        QTest::newRow("entries take free indexes in ascending order")
            << QList<MidiDeviceInfo> { device("Unit", { entry("Zeta", 0), entry("Alpha", 0) }) }
            << QStringList { "Unit Alpha", "Unit Zeta" } << QList<QList<int>> { { 0, 1 } };
        // "Box" occurs in neither port name, so the entry's "Bus 1" is tried and found in "My bus
        // 1".
        QTest::newRow("entry name when the device name is not contained")
            << QList<MidiDeviceInfo> { device("Box", { entry("Bus 1", 0) }) } << QStringList { "Bus 0", "My bus 1" }
            << QList<QList<int>> { { 1 } };
        QTest::newRow("empty device name matches anything")
            << QList<MidiDeviceInfo> { device("", { entry("z", 0) }) } << QStringList { "Anything" }
            << QList<QList<int>> { { 0 } };
        // Ä matches ä and Ω matches ω, but a plain "a" does not match "ä", so index 0 is passed
        // over.
        QTest::newRow("case differs beyond ASCII")
            << QList<MidiDeviceInfo> { device(QString::fromUtf8("Kälder Ω"), { entry("Port", 0) }) }
            << QStringList { "Kalder", QString::fromUtf8("KÄLDER ω 1") } << QList<QList<int>> { { 1 } };
        QTest::newRow("no names leaves everything unmatched")
            << QList<MidiDeviceInfo> { device("Unit", { entry("Unit", 9) }) } << QStringList {}
            << QList<QList<int>> { { -1 } };
    }
    void nameMatching()
    {
        QFETCH(QList<MidiDeviceInfo>, devices);
        QFETCH(QStringList, names);
        QFETCH(QList<QList<int>>, expected);
        matchRtMidiPorts(devices, names, {}, ids({}), ids({}));
        QCOMPARE(devices.size(), expected.size());
        for (qsizetype i = 0; i < devices.size(); ++i)
            QCOMPARE(indexes(devices[i]), expected[i]);
    }

    void nameMatchTakesTheCurrentUniqueId()
    {
        QList<MidiDeviceInfo> devices { device("Unit", { entry("Unit", 111) }, { entry("Unit", 222, 1) }) };
        // The stored ids 111 and 222 fit no port. The match comes from the name, and the entries
        // then take over the ids read at index 0.
        matchRtMidiPorts(devices, { "Unit" }, { "Unit" }, ids({ 999 }), ids({ 888 }));
        QCOMPARE(devices[0].inputPorts[0].uniqueId, 999);
        QCOMPARE(devices[0].outputPorts[0].uniqueId, 888);
        QCOMPARE(devices[0].endpoint.output.rtMidiIndex, 0);
        QCOMPARE(devices[0].endpoint.output.direction, MidiPortInfo::DIRECTION_OUTPUT);
    }

    void endpointPrefersTheDefaultIndex_data()
    {
        QTest::addColumn<int>("defaultInput");
        QTest::addColumn<QList<int32_t>>("sourceIds");
        QTest::addColumn<int>("expected");
        // Entries carry ids 10 and 20; the source table decides their indexes.
        QTest::newRow("default 0 among 4 and 0") << 0 << QList<int32_t> { 20, 0, 0, 0, 10, 0 } << 0;
        // Here the entries get 4 and 5. The default 0 is not among them, so the first matched
        // entry decides.
        QTest::newRow("default 0 among 4 and 5") << 0 << QList<int32_t> { 0, 0, 0, 0, 10, 20 } << 4;
        // "First" means the order of the entries, not the lowest index: 4 is chosen although 0 is
        // matched too.
        QTest::newRow("no profile takes the first matched") << -1 << QList<int32_t> { 20, 0, 0, 0, 10, 0 } << 4;
    }
    void endpointPrefersTheDefaultIndex()
    {
        QFETCH(int, defaultInput);
        QFETCH(QList<int32_t>, sourceIds);
        QFETCH(int, expected);
        QList<MidiDeviceInfo> devices { device("Kalder", { entry("a", 10), entry("b", 20) }) };
        devices[0].defaultInput = defaultInput;
        // Names that fit nothing leave the ids as the sole way to match; the list is as long as
        // the id table.
        const QStringList names(sourceIds.size(), QStringLiteral("unrelated"));
        matchRtMidiPorts(devices, names, {}, ids(sourceIds), ids({}));
        QCOMPARE(devices[0].endpoint.input.rtMidiIndex, expected);
    }

    void unmatchedEntriesAreLogged()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("midi.deviceinfo.info=true"));
        QList<MidiDeviceInfo> devices { device("Unit", { entry("In", 4) }, { entry("Out", 5, 1) }) };
        // The texts must match exactly, and the test fails if either line is not logged.
        QTest::ignoreMessage(QtInfoMsg, "Unmatched input port after all passes: \"Unit\" port: \"In\" expectedUniqueId: 4");
        QTest::ignoreMessage(QtInfoMsg,
                             "Unmatched output port after all passes: \"Unit\" port: \"Out\" expectedUniqueId: 5");
        matchRtMidiPorts(devices, {}, {}, ids({}), ids({}));
    }
};

QTEST_GUILESS_MAIN(tst_PortMatching)
#include "tst_PortMatching.moc"
