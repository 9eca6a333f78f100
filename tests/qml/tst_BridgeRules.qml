import QtQuick
import QtTest
import "qrc:/TalvixLink/TalvixLinkContent/views/Bridge/BridgeRules.js" as BridgeRules
import "qrc:/TalvixLink/TalvixLinkContent/views/Bridge/MarkerRules.js" as MarkerRules

// The bridge pages' decisions as tables of cases.
TestCase {
    name: "BridgeRules"

    readonly property var nicknames: ({ "4660": "Stage Left", "ABC": "Manual One", "KLD-100": "Left Rig",
                                        "KLD-100@14200000": "Right Rig" })
    function nicknameOf(serial) { return nicknames[serial] || "" }

    function test_deviceLabel_data() {
        return [
            { tag: "no record", record: null, label: "No Device", serialShown: false },
            { tag: "nickname by serial", record: { serialNumber: "4660", displayName: "Kalder [Live]" },
              label: "Stage Left", serialShown: true, serialText: "S/N: 00001234" },
            { tag: "name cut before profile", record: { serialNumber: "7", displayName: "Talvix Kalder [Live] (S/N: 7)" },
              label: "Talvix Kalder", serialShown: true, serialText: "S/N: 00000007" },
            { tag: "name opening with profile", record: { serialNumber: "255", displayName: " [Live]" },
              label: "Kalder² (000000FF)", serialShown: true, serialText: "S/N: 000000FF" },
            { tag: "empty record", record: ({}), label: "Kalder²", serialShown: false },
            { tag: "nicknameSerial of a manual endpoint", record: { serialNumber: "", nicknameSerial: "ABC", displayName: "" },
              label: "Manual One", serialShown: true, serialText: "S/N: ABC" },
            { tag: "nicknameSerial fallback label", record: { nicknameSerial: "255255" },
              label: "Kalder² (0003E517)", serialShown: true, serialText: "S/N: 0003E517" },
            // Three units of one serial: each is named by its own key, shown with the serial.
            { tag: "unit at the serial's home", record: { serialNumber: "KLD-100", nicknameSerial: "KLD-100", displayName: "" },
              label: "Left Rig", serialShown: true, serialText: "S/N: KLD-100" },
            { tag: "second unit of the serial", record: { serialNumber: "KLD-100", nicknameSerial: "KLD-100@14200000",
              displayName: "" }, label: "Right Rig", serialShown: true, serialText: "S/N: KLD-100" },
            { tag: "third unit, no nickname", record: { serialNumber: "KLD-100", nicknameSerial: "KLD-100@14300000",
              displayName: "" }, label: "Kalder² (KLD-100)", serialShown: true, serialText: "S/N: KLD-100" },
        ]
    }

    function test_deviceLabel(data) {
        compare(BridgeRules.deviceLabel(data.record, nicknameOf), data.label)
        compare(BridgeRules.serialLabelVisible(data.record), data.serialShown)
        if (data.serialShown)
            compare(BridgeRules.serialLabelText(data.record), data.serialText)
    }

    // One unit, one serial: the page writes serials as the device cards do.
    function test_formatSerial_data() {
        return [
            { tag: "255", serial: "255", shown: "000000FF" },
            { tag: "123456", serial: "123456", shown: "0001E240" },
            { tag: "2^32 keeps every digit", serial: "4294967296", shown: "100000000" },
            { tag: "24 digits exact", serial: "123456789012345678901234", shown: "1A249B1F10A06C96AFF2" },
            { tag: "letters unchanged", serial: "KLD-7", shown: "KLD-7" },
            { tag: "empty", serial: "", shown: "" },
        ]
    }

    function test_formatSerial(data) {
        compare(BridgeRules.formatSerial(data.serial), data.shown)
    }

    function test_dotsAndIcons_data() {
        const rows = []
        const dawShown = [false, false, true, true]
        const unitShown = [false, true, false, true]
        for (let status = 0; status < 4; ++status) {
            for (const daw of ["QLab", "None"]) {
                for (const unit of ["usb:A", ""]) {
                    rows.push({ tag: status + " " + daw + " " + (unit || "no unit"), module: true, status: status,
                                daw: daw, unit: unit, dawDot: dawShown[status] && daw !== "None",
                                unitDot: unitShown[status] && unit !== "" })
                }
            }
        }
        rows.push({ tag: "no BridgeModule", module: false, status: 3, daw: "QLab", unit: "usb:A",
                    dawDot: false, unitDot: false })
        return rows
    }

    function test_dotsAndIcons(data) {
        compare(BridgeRules.dawDotVisible(data.module, data.status, data.daw), data.dawDot)
        compare(BridgeRules.kalderDotVisible(data.module, data.status, data.unit), data.unitDot)
        compare(BridgeRules.kalderIcon(data.module, data.status, data.unit), data.unitDot ? "kalder.svg" : "daw.svg")
    }

    function test_dawIcons_data() {
        return [
            { tag: "None", name: "None", file: "daw.svg", header: "" },
            { tag: "Pro Tools", name: "Pro Tools", file: "protools.svg",
              header: "qrc:/TalvixLink/TalvixLinkContent/assets/icons/protools.svg" },
            { tag: "Logic Pro", name: "Logic Pro", file: "logicpro.svg",
              header: "qrc:/TalvixLink/TalvixLinkContent/assets/icons/logicpro.svg" },
        ]
    }

    function test_dawIcons(data) {
        compare(BridgeRules.dawIconFile(data.name), data.file)
        compare(BridgeRules.propertiesIcon(data.name), data.header)
    }

    function test_overlayPosition() {
        compare(BridgeRules.overlayPosition({ x: 30, y: 90, width: 500, height: 400 }, 200, 120),
                { x: 180, y: 110 })
        compare(BridgeRules.overlayPosition(null, 200, 120), { x: 0, y: 0 })
    }

    function test_panelPageIndex_data() {
        const rows = []
        for (let type = 0; type <= 6; ++type)
            rows.push({ tag: String(type), type: type, page: type })
        rows.push({ tag: "OSC 7", type: 7, page: 0 }, { tag: "8", type: 8, page: 0 }, { tag: "-1", type: -1, page: 0 })
        return rows
    }

    function test_panelPageIndex(data) {
        compare(BridgeRules.panelPageIndex(data.type), data.page)
    }

    function test_qlabMaps_data() {
        return [
            { tag: "running", current: "running", row: "Longest Running" },
            { tag: "lastFired", current: "lastFired", row: "Latest Fired" },
            { tag: "none", current: "none", row: "Latest Fired" },
            { tag: "longestRunning as current", current: "longestRunning", row: "Latest Fired" },
        ]
    }

    function test_qlabMaps(data) {
        compare(BridgeRules.currentSourceRow(data.current), data.row)
    }

    function test_qlabOtherMaps() {
        compare(BridgeRules.durationSourceRow("longestRunning"), "Longest Running")
        compare(BridgeRules.durationSourceRow("playhead"), "Latest Fired")
        compare(BridgeRules.durationSourceForRow(0), "longestRunning")
        compare(BridgeRules.currentSourceForRow(0), "running")
        compare(BridgeRules.currentSourceForRow(1), "lastFired")
        compare(BridgeRules.hierarchyModeRow(2), "Top Level Cue")
        compare(BridgeRules.hierarchyModeRow(1), "Cue List")
        compare(BridgeRules.landingRow(2), "First Cue")
        compare(BridgeRules.landingRow(1), "Last Cue")
    }

    function test_sortButtons_data() {
        return [
            { tag: "number", mode: "number", number: true, time: false },
            { tag: "time", mode: "time", number: false, time: true },
            { tag: "Time", mode: "Time", number: false, time: false },
            { tag: "empty", mode: "", number: false, time: false },
        ]
    }

    function test_sortButtons(data) {
        compare(BridgeRules.sortButtonChecked(data.mode, "number"), data.number)
        compare(BridgeRules.sortButtonChecked(data.mode, "time"), data.time)
    }

    function test_cubaseStatus_data() {
        return [
            { tag: "not loaded", loaded: false, path: "/a/show.mid", count: 3, text: "No file loaded" },
            { tag: "one marker", loaded: true, path: "/Users/someone/show.mid", count: 1, text: "show.mid  (1 marker)" },
            { tag: "restored, no file", loaded: true, path: "", count: 12, text: "  (12 markers)" },
            { tag: "no slash", loaded: true, path: "show.xml", count: 2, text: "show.xml  (2 markers)" },
        ]
    }

    function test_cubaseStatus(data) {
        compare(BridgeRules.cubaseStatusText(data.loaded, data.path, data.count), data.text)
    }

    readonly property var lists: [{ name: "Show" }, { name: "Encore" }]

    function test_saveRules_data() {
        const ten = []
        for (let i = 0; i < 10; ++i)
            ten.push({ name: "List " + i })
        return [
            { tag: "new name", lists: lists, name: "Act 2", duplicate: false, full: false, save: true },
            { tag: "duplicate", lists: lists, name: "Show", duplicate: true, full: false, save: false },
            { tag: "trailing blank is new", lists: lists, name: "Show ", duplicate: false, full: false, save: true },
            { tag: "other case is new", lists: lists, name: "show", duplicate: false, full: false, save: true },
            { tag: "empty name", lists: lists, name: "", duplicate: false, full: false, save: false },
            { tag: "10/10", lists: ten, name: "Eleven", duplicate: false, full: true, save: false },
        ]
    }

    function test_saveRules(data) {
        compare(MarkerRules.isNameDuplicate(data.lists, data.name), data.duplicate)
        compare(MarkerRules.isListFull(data.lists), data.full)
        compare(MarkerRules.canSave(data.lists, data.name), data.save)
    }

    function test_loadRule() {
        verify(MarkerRules.isLoadActive(0, false))
        verify(!MarkerRules.isLoadActive(0, true))
        verify(!MarkerRules.isLoadActive(-1, false))
    }

    function test_shownColumns_data() {
        return [
            { tag: "lock left out", count: 3, types: ["lock", "smpte", "text"], shown: [1, 2] },
            { tag: "short columnTypes", count: 4, types: ["smpte"], shown: [0, 1, 2, 3] },
            { tag: "all lock", count: 2, types: ["lock", "lock"], shown: [] },
            { tag: "empty", count: 0, types: [], shown: [] },
        ]
    }

    function test_shownColumns(data) {
        compare(MarkerRules.visibleColumns(data.count, data.types), data.shown)
    }

    function test_columnKinds() {
        compare(MarkerRules.columnKind(["smpte"], 3), "unknown")
        compare(MarkerRules.roleModel("smpte"), ["—", "Marker name", "Position"])
        compare(MarkerRules.roleModel("beatbar"), ["—"])
        compare(MarkerRules.roleModel("unknown"), ["—", "Marker name"])
        compare(MarkerRules.kindLabel("unknown"), "—")
        compare(MarkerRules.rowCountText(500), "500 markers total")
        compare(MarkerRules.rowCountText(0), "")
        compare(MarkerRules.rowCountText(1), "1 marker total")
    }

    function test_initialRoles_data() {
        return [
            { tag: "suggested pair", shown: [1, 2], name: 2, pos: 1, roles: ["Position", "Marker name"] },
            { tag: "name first when equal", shown: [0], name: 0, pos: 0, roles: ["Marker name"] },
            { tag: "no suggestions", shown: [0, 1], name: -1, pos: -1, roles: ["—", "—"] },
        ]
    }

    function test_initialRoles(data) {
        compare(MarkerRules.initialRoles(data.shown, data.name, data.pos), data.roles)
    }

    function test_chooseRole_data() {
        return [
            { tag: "name moves to the SMPTE column", roles: ["Position", "Marker name"], at: 0, value: "Marker name",
              locked: false, result: ["Marker name", "—"] },
            { tag: "no role clears only its own", roles: ["Position", "Marker name"], at: 1, value: "—",
              locked: false, result: ["Position", "—"] },
            { tag: "locked ignores", roles: ["—", "Marker name"], at: 0, value: "Marker name", locked: true,
              result: ["—", "Marker name"] },
        ]
    }

    function test_chooseRole(data) {
        const before = data.roles.slice()
        compare(MarkerRules.chooseRole(data.roles, data.at, data.value, data.locked), data.result)
        compare(data.roles, before, "the old list is replaced, not changed")
    }

    function test_selectedColumns_data() {
        return [
            { tag: "maps positions to columns", roles: ["Position", "Marker name"], shown: [1, 2], name: 2, pos: 1 },
            { tag: "position beyond the shown columns", roles: ["—", "—", "Marker name"], shown: [0, 1], name: -1,
              pos: -1 },
            { tag: "none", roles: [], shown: [0], name: -1, pos: -1 },
        ]
    }

    function test_selectedColumns(data) {
        compare(MarkerRules.selectedColumn(data.roles, data.shown, "Marker name"), data.name)
        compare(MarkerRules.selectedColumn(data.roles, data.shown, "Position"), data.pos)
    }

    function test_cellModel() {
        compare(MarkerRules.cellModel(["🔒", "01:00:00:00", "Intro"], [1, 2, 3], ["lock", "smpte", "text"]),
                [{ value: "01:00:00:00", colType: "smpte" }, { value: "Intro", colType: "text" },
                 { value: "", colType: "unknown" }])
    }
}
