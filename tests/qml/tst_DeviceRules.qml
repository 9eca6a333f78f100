import QtQuick
import QtTest
import "qrc:/TalvixLink/TalvixLinkContent/components/DeviceText.js" as DeviceText
import "qrc:/TalvixLink/TalvixLinkContent/components/DeviceRules.js" as DeviceRules
import "qrc:/TalvixLink/TalvixLinkContent/components/UpdateRules.js" as UpdateRules
import "qrc:/TalvixLink/TalvixLinkContent/views/Device/DevicesLogic.js" as DevicesLogic

// The device views' decisions as tables: serial form, status, pills, ids, the
// update rules, the known-list merge, grouping and selection.
TestCase {
    name: "DeviceRules"

    function test_serialToHex_data() {
        return [
            { tag: "empty", serial: "", hex: "" },
            { tag: "absent", serial: undefined, hex: "" },
            { tag: "zero", serial: "0", hex: "00000000" },
            { tag: "12", serial: "12", hex: "0000000C" },
            { tag: "255", serial: "255", hex: "000000FF" },
            { tag: "leading zeros", serial: "00012", hex: "0000000C" },
            { tag: "2^32 - 1", serial: "4294967295", hex: "FFFFFFFF" },
            { tag: "2^32 is not cut", serial: "4294967296", hex: "100000000" },
            // Beyond 2^53 plain numbers round: 2^64 + 1 must keep its last digit.
            { tag: "20 digits", serial: "18446744073709551617", hex: "10000000000000001" },
            { tag: "separator", serial: "ABC-1", hex: "ABC-1" },
            { tag: "letters", serial: "AB12", hex: "AB12" },
            { tag: "space inside", serial: "12 3", hex: "12 3" }
        ]
    }
    function test_serialToHex(data) {
        compare(DeviceText.serialToHex(data.serial), data.hex)
    }

    function test_statusColor_data() {
        return [
            { code: 0, color: "transparent" }, { code: 1, color: "#22c55e" }, { code: 2, color: "#64748b" },
            { code: 3, color: "#f59e0b" }, { code: 4, color: "#f59e0b" }, { code: 5, color: "#FF9800" },
            { code: 6, color: "#ef4444" }, { code: 7, color: "#f59e0b" }, { code: 8, color: "#f59e0b" }, { code: 9, color: "transparent" },
            { code: -1, color: "transparent" }
        ].map(row => Object.assign({ tag: "status " + row.code }, row))
    }
    function test_statusColor(data) {
        compare(DeviceRules.statusColor(data.code), data.color)
    }

    function test_statusRow_data() {
        return [
            { tag: "authenticated", row: { status: 1 }, color: "#22c55e", text: "Authenticated" },
            { tag: "disconnected", row: { status: 2 }, color: "#64748b", text: "Disconnected" },
            { tag: "failed", row: { status: 3 }, color: "#f59e0b", text: "Authentication failed" },
            { tag: "connecting", row: { status: 4 }, color: "#f59e0b", text: "Connecting" },
            { tag: "dfu", row: { status: 5 }, color: "transparent", text: "Available" },
            { tag: "update required", row: { status: 6 }, color: "#ef4444", text: "Update Required" },
            { tag: "not responding", row: { status: 7 }, color: "#f59e0b", text: "Not responding" },
            { tag: "thread did not start", color: "#f59e0b",
              row: { status: 8, statusDetail: "the system could not start a thread (out of memory or threads)" },
              text: "Failed: the system could not start a thread (out of memory or threads)" },
            { tag: "failed without a reason", row: { status: 8 }, color: "#f59e0b", text: "Failed" },
            { tag: "absent", row: {}, color: "transparent", text: "Available" }
        ]
    }
    function test_statusRow(data) {
        const row = DeviceRules.statusRow(data.row)
        compare(row.color, data.color)
        compare(row.text, data.text)
    }

    function test_iconAndChips() {
        compare(DeviceRules.iconFor(0, "usb"), "../assets/icons/kalder.svg")
        compare(DeviceRules.iconFor(1, "usb"), "../assets/icons/usb.svg")
        compare(DeviceRules.iconFor(1, "network"), "../assets/icons/network.svg")
        compare(DeviceRules.iconFor(1, "iac"), "../assets/icons/midi-connector.svg")
        compare(DeviceRules.iconFor(1, ""), "../assets/icons/midi-connector.svg")
        // A proxy shows its chips only while authenticated (1) or update required (6).
        const proxyShown = [0, 1, 2, 3, 4, 5, 6].map(code => DeviceRules.chipRowShown("123", "", true, code))
        compare(proxyShown, [false, true, false, false, false, false, true])
        verify(DeviceRules.chipRowShown("", "1.0", false, 0))
        verify(!DeviceRules.chipRowShown("", "", false, 1))
    }

    function test_transportLabel_data() {
        return [
            { tag: "usb", row: { source: "usb", transportType: "usb" }, label: "USB-MIDI" },
            { tag: "network", row: { source: "network", transportType: "network" }, label: "Network MIDI" },
            { tag: "manual iac", row: { source: "manual", transportType: "iac" }, label: "IAC Bus (Manual)" },
            { tag: "manual virtual", row: { source: "manual", transportType: "virtual" }, label: "Virtual MIDI (Manual)" },
            { tag: "manual other", row: { source: "manual", transportType: "" }, label: "MIDI (Manual)" },
            { tag: "available virtual", row: { source: "available", transportType: "virtual" }, label: "Virtual MIDI" },
            { tag: "dfu", row: { source: "dfu" }, label: "MIDI" }
        ]
    }
    function test_transportLabel(data) {
        compare(DeviceRules.transportLabel(data.row), data.label)
    }

    function test_updateStatusPill_data() {
        const accent = "#a855f7"
        return [
            { tag: "no entry", row: null, visible: false, color: "transparent", label: "" },
            { tag: "dfu matched", row: { status: 5, isDfuMatched: true }, visible: true, color: "#8BC34A", label: "DFU (Kalder)" },
            { tag: "dfu unmatched", row: { status: 5 }, visible: true, color: "#FF9800", label: "DFU" },
            { tag: "not connected", row: { status: 0, role: 1 }, visible: false, color: "transparent", label: "" },
            { tag: "connecting", row: { status: 4, role: 0, isFirmwareOutdated: true }, visible: false, color: "transparent", label: "" },
            { tag: "port A outdated", row: { status: 1, role: 0, isFirmwareOutdated: true }, visible: true, color: accent, label: "Update Available (Use USB-B)" },
            { tag: "port A incompatible", row: { status: 6, role: 0, isCompatible: false }, visible: true, color: "#ef4444", label: "Connect to USB-B" },
            { tag: "port A current", row: { status: 1, role: 0 }, visible: true, color: "#4CAF50", label: "Up to date" },
            { tag: "port B update required", row: { status: 6, role: 1 }, visible: true, color: "#ef4444", label: "Update Required" },
            { tag: "port B incompatible", row: { status: 3, role: 1, isCompatible: false }, visible: true, color: "#ef4444", label: "Update Required" },
            // Silence says nothing of the firmware.
            { tag: "port B not responding", row: { status: 7, role: 1, isCompatible: false }, visible: false, color: "transparent", label: "" },
            { tag: "port B outdated", row: { status: 1, role: 1, isFirmwareOutdated: true }, visible: true, color: accent, label: "Update Available" },
            { tag: "absent role is port B", row: { status: 1, isFirmwareOutdated: true }, visible: true, color: accent, label: "Update Available" },
            { tag: "port B current", row: { status: 1 }, visible: true, color: "#4CAF50", label: "Up to date" },
            { tag: "failed update of a current unit", row: { status: 1 }, failure: "Device failed to enter DFU mode",
              visible: true, color: "#ef4444", label: "Update Failed" },
            { tag: "failed update of a DFU entry", row: { status: 5, isDfuMatched: true }, failure: "Flash failed",
              visible: true, color: "#ef4444", label: "Update Failed" },
            { tag: "failure without an entry", row: null, failure: "Flash failed", visible: false, color: "transparent",
              label: "" },
            // A flash under way beats whatever the entry said before it.
            { tag: "updating a current unit", row: { status: 1 }, updating: true, visible: true, color: accent,
              label: "Updating" },
            { tag: "updating in DFU mode", row: { status: 5, isDfuMatched: true }, updating: true, visible: true,
              color: accent, label: "Updating" },
            { tag: "updating after a failure", row: { status: 1 }, failure: "Flash failed", updating: true,
              visible: true, color: accent, label: "Updating" }
        ]
    }
    function test_updateStatusPill(data) {
        const pill = DeviceRules.updateStatusPill(data.row, "#a855f7", data.failure || "", !!data.updating)
        compare(pill.visible, data.visible)
        compare(String(pill.color), data.color)
        compare(pill.label, data.label)
    }

    function test_updateDeviceId_data() {
        return [
            { tag: "tracked id", deviceId: "usb:ABC", row: { persistentId: "usb:ABC" }, id: "kalder:usb:ABC" },
            { tag: "dfu from the snapshot", deviceId: "", row: { persistentId: "dfu:sn:XYZ" }, id: "dfu:sn:XYZ" },
            { tag: "dfu bus id", deviceId: "", row: { persistentId: "dfu:bus:1:4" }, id: "dfu:bus:1:4" },
            { tag: "nothing", deviceId: "", row: {}, id: "" },
            { tag: "no entry", deviceId: "", row: null, id: "" },
            { tag: "available pair", deviceId: "", row: { persistentId: "" }, id: "" }
        ]
    }
    function test_updateDeviceId(data) {
        compare(DeviceRules.updateDeviceId(data.deviceId, data.row), data.id)
    }

    function updateState(changes) {
        return Object.assign({
            deviceId: "kalder:usb:1", available: true, autoMode: true, fileName: "", isDfuUpdating: false,
            isPortA: false, dfuStatusMessage: "", isReady: false, isUpToDate: false, isError: false,
            isNoFirmwareAvailable: false, errorMessage: "", deviceCurrentVersion: "", updateFailure: ""
        }, changes)
    }

    function test_updateRules_data() {
        return [
            { tag: "no device", s: { deviceId: "" }, can: false, text: "Select a device" },
            { tag: "gone", s: { available: false, isReady: true }, can: false,
              text: "Device disconnected. Plug in the device to retry." },
            { tag: "port A ready", s: { isPortA: true, isReady: true }, can: false, text: "Connect USB-B to update",
              alert: true },
            { tag: "port A while updating elsewhere", s: { isPortA: true, isDfuUpdating: true, dfuStatusMessage: "Erasing 40%" },
              can: false, text: "Erasing 40%" },
            { tag: "auto ready", s: { isReady: true }, can: true, text: "Ready to update" },
            { tag: "auto idle", s: {}, can: false, text: "Download firmware using the panel above" },
            { tag: "auto up to date", s: { isUpToDate: true, deviceCurrentVersion: "2.1.0" }, can: false,
              text: "Device firmware is already up to date (v2.1.0)" },
            { tag: "auto error", s: { isError: true, errorMessage: "Bad checksum" }, can: false, text: "Bad checksum" },
            { tag: "auto error without text", s: { isError: true }, can: false, text: "An error occurred" },
            { tag: "auto no firmware", s: { isNoFirmwareAvailable: true }, can: false,
              text: "No compatible firmware available in the registry." },
            { tag: "another update running", s: { isReady: true, isDfuUpdating: true, dfuStatusMessage: "Flashing" },
              can: false, text: "Flashing" },
            { tag: "manual without file", s: { autoMode: false, isReady: true }, can: false,
              text: "Select a firmware file (.kfw)" },
            { tag: "manual with file", s: { autoMode: false, fileName: "fw 1.kfw" }, can: true, text: "Ready to update" },
            { tag: "manual with a left-over message", s: { autoMode: false, fileName: "fw.kfw", dfuStatusMessage: "Done" },
              can: true, text: "Done" },
            // A unit that never reached DFU mode is gone: the failure says why, in red.
            { tag: "failed start of a unit now gone",
              s: { autoMode: false, fileName: "fw.kfw", available: false,
                   updateFailure: "Device failed to enter DFU mode (timeout)" },
              can: false, text: "Device failed to enter DFU mode (timeout)", alert: true },
            { tag: "failed start, unit back", s: { autoMode: false, fileName: "fw.kfw", updateFailure: "Failed to boot" },
              can: true, text: "Failed to boot", alert: true },
            { tag: "failure replaced by the next update",
              s: { isDfuUpdating: true, dfuStatusMessage: "Booting", updateFailure: "old" },
              can: false, text: "Booting", alert: false }
        ]
    }
    function test_updateRules(data) {
        const s = updateState(data.s)
        compare(UpdateRules.canUpdate(s), data.can)
        compare(UpdateRules.updateStatusText(s), data.text)
        compare(UpdateRules.statusIsAlert(s), data.alert === true)
    }

    function test_startButtonAndProgress() {
        compare(UpdateRules.startButtonText(false, "kalder:a", "kalder:a"), "Start Firmware Update")
        compare(UpdateRules.startButtonText(true, "kalder:a", "kalder:a"), "Updating...")
        compare(UpdateRules.startButtonText(true, "dfu:sn:1", "kalder:a"), "Another update in progress")
        compare(UpdateRules.startButtonText(true, "", ""), "Another update in progress")
        compare(UpdateRules.progressPercent(0.125), "13%")
        compare(UpdateRules.progressPercent(0.004), "0%")
        compare(UpdateRules.progressPercent(1.0), "100%")
        compare(UpdateRules.rawId("kalder:usb:1"), "usb:1")
        compare(UpdateRules.rawId("dfu:sn:1"), "dfu:sn:1")
    }

    function test_picker() {
        const rows = [
            { persistentId: "a", iconKind: 0, status: 1 },
            { persistentId: "b", iconKind: 0, status: 6 },
            { persistentId: "c", iconKind: 0, status: 4 },
            { persistentId: "d", iconKind: 0, status: 3 },
            { persistentId: "e", iconKind: 1, status: 1 },
            { persistentId: "f", iconKind: 0, status: 1 }
        ]
        compare(DeviceRules.pickerDevices(rows).map(row => row.persistentId), ["a", "f"])
        compare(DeviceRules.pickerDevices([]), [])
        compare(DeviceRules.overlayWidth(1, 90, 15), 122)
        compare(DeviceRules.overlayWidth(2, 90, 15), 227)
        compare(DeviceRules.overlayWidth(6, 90, 15), 645)
        compare(DeviceRules.overlayWidth(9, 90, 15), 645)
    }

    function test_cardNickname() {
        const table = { "100": "Stage Left", "200": "" }
        const lookups = []
        const lookup = serial => { lookups.push(serial); return table[serial] || "" }
        // Two units of one serial: each is looked up by its own key.
        const units = { "100": "Left Rig", "100@14200000": "Right Rig" }
        const byKey = key => units[key] || ""
        compare(DeviceRules.cardNickname("100", "100", "", byKey), "Left Rig")
        compare(DeviceRules.cardNickname("100", "100@14200000", "", byKey), "Right Rig")
        compare(DeviceRules.cardNickname("100", "", "", lookup), "Stage Left")
        // A key without nickname shows none, even with a host nickname.
        compare(DeviceRules.cardNickname("100", "200", "host", lookup), "")
        compare(DeviceRules.cardNickname("", "100", "host", lookup), "Stage Left")
        compare(DeviceRules.cardNickname("", "", "host", lookup), "host")
        compare(lookups, ["100", "200", "100"])
    }

    // Known-list merge: DFU lists of { persistentId, info }, matches by id.
    function merge(tracked, dfu, matches, nicknames) {
        return DevicesLogic.rebuildKnownDevices(tracked, dfu, id => matches[id] || "",
                                                serial => nicknames[serial] || "")
    }

    function test_knownMerge_data() {
        const unit = { persistentId: "usb:1", serialNumber: "100", displayName: "Kalder" }
        const noSerial = { persistentId: "net:2", serialNumber: "", displayName: "Net Kalder" }
        const dfuA = { persistentId: "dfu:sn:A", info: { displayName: "STM DFU (S/N: A)", serialNumber: "A" } }
        const dfuB = { persistentId: "dfu:sn:B", info: { displayName: "STM DFU (S/N: B)", serialNumber: "B" } }
        return [
            { tag: "matched DFU replaces its twin", tracked: [unit, noSerial], dfu: [dfuA],
              matches: { "dfu:sn:A": "100" }, ids: ["net:2", "dfu:sn:A"], names: ["Net Kalder", "Stage"] },
            { tag: "empty serial never replaced", tracked: [noSerial], dfu: [dfuA], matches: { "dfu:sn:A": "" },
              ids: ["net:2", "dfu:sn:A"], names: ["Net Kalder", "STM DFU (S/N: A)"] },
            { tag: "two DFU devices on one serial", tracked: [unit], dfu: [dfuA, dfuB],
              matches: { "dfu:sn:A": "100", "dfu:sn:B": "100" }, ids: ["dfu:sn:A", "dfu:sn:B"], names: ["Stage", "Stage"] },
            { tag: "match without tracked twin", tracked: [noSerial], dfu: [dfuA], matches: { "dfu:sn:A": "999" },
              ids: ["net:2", "dfu:sn:A"], names: ["Net Kalder", "STM DFU (S/N: A)"] },
            { tag: "unknown DFU id", tracked: [], dfu: [{ persistentId: "dfu:bus:1:2", info: {} }], matches: {},
              ids: ["dfu:bus:1:2"], names: ["DFU Device"] }
        ]
    }
    function test_knownMerge(data) {
        const known = merge(data.tracked, data.dfu, data.matches, { "100": "Stage" })
        compare(known.map(row => row.persistentId), data.ids)
        compare(known.map(row => row.displayName), data.names)
    }

    // Three units of one serial, the second in DFU mode: only its card gives way
    // to the loader's row, which shows the second unit's own nickname.
    function test_onlyTheMatchedUnitGivesWay() {
        const unit = (id, key) => ({ persistentId: id, serialNumber: "KLD-100", nicknameSerial: key, displayName: id })
        const tracked = [unit("usb:KLD-100", "KLD-100"), unit("usb:KLD-100@14300000", "KLD-100@14300000")]
        const dfu = [{ persistentId: "dfu:bus:20:5", info: {} }]
        const names = { "KLD-100": "Left Rig", "KLD-100@14200000": "Right Rig" }
        const known = DevicesLogic.rebuildKnownDevices(tracked, dfu, id => "KLD-100", key => names[key] || "",
                                                       id => "KLD-100@14200000")
        compare(known.map(row => row.persistentId), ["usb:KLD-100", "usb:KLD-100@14300000", "dfu:bus:20:5"])
        compare(known[2].displayName, "Right Rig")
        compare(known[2].nicknameSerial, "KLD-100@14200000")
        compare(known[2].serialNumber, "KLD-100")
        // The unit at the serial's home in DFU mode: its card alone gives way.
        const home = DevicesLogic.rebuildKnownDevices([unit("usb:KLD-100@14200000", "KLD-100@14200000")]
            .concat(tracked.slice(1)), dfu, id => "KLD-100", key => names[key] || "", id => "KLD-100")
        compare(home.map(row => row.persistentId), ["usb:KLD-100@14200000", "usb:KLD-100@14300000", "dfu:bus:20:5"])
        compare(home[2].displayName, "Left Rig")
    }

    function test_dfuRowFields() {
        const matched = merge([], [{ persistentId: "dfu:sn:A", info: { serialNumber: "A" } }], { "dfu:sn:A": "100" }, {})[0]
        compare(matched.serialNumber, "100")
        compare(matched.nicknameSerial, "100")
        compare(matched.isDfuMatched, true)
        compare(matched.status, 5)
        compare(matched.subtitle, "DFU Mode")
        compare(matched.source, "dfu")
        compare(matched.displayName, "DFU Device")
        const unmatched = merge([], [{ persistentId: "dfu:sn:A", info: { displayName: "X", serialNumber: "A" } }], {}, {})[0]
        compare(unmatched.serialNumber, "A")
        compare(unmatched.nickname, "")
        compare(unmatched.nicknameSerial, "")
        compare(unmatched.isDfuMatched, false)
        // The bootloader's placeholder serial names no unit: the card shows none.
        const generic = merge([], [{ persistentId: "dfu:loc:14300000",
                                     info: { displayName: "STM32 BOOTLOADER", serialNumber: "STM32FxSTM32" } }], {}, {})[0]
        compare(generic.serialNumber, "")
    }

    function test_groupPairs() {
        const pairs = [
            { displayName: "p1", deviceGroupName: "IAC Driver" },
            { displayName: "p2" },
            { displayName: "p3", deviceGroupName: "Network" },
            { displayName: "p4", deviceGroupName: "IAC Driver" },
            { displayName: "p5", deviceGroupName: "" }
        ]
        const groups = DevicesLogic.groupPairs(pairs)
        compare(groups.map(g => g.groupName), ["IAC Driver", "", "Network"])
        compare(groups.map(g => g.pairs.map(p => p.displayName).join(",")), ["p1,p4", "p2,p5", "p3"])
        compare(DevicesLogic.groupPairs([]), [])
    }

    function test_selectionAfterChange_data() {
        const unit = { persistentId: "usb:1", displayName: "Kalder" }
        const pair = { persistentId: "", displayName: "IAC Bus 1", source: "available" }
        return [
            { tag: "known row stays", pid: "usb:1", device: unit, known: [unit], pairs: [], tracked: [unit],
              nextPid: "usb:1", kept: true },
            { tag: "known row gone", pid: "usb:1", device: unit, known: [], pairs: [], tracked: [],
              nextPid: "", kept: false },
            { tag: "pair still free", pid: "", device: pair, known: [], pairs: [pair], tracked: [],
              nextPid: "", kept: true },
            { tag: "pair assigned keeps its snapshot", pid: "", device: pair, known: [], pairs: [],
              tracked: [{ persistentId: "manual:x", displayName: "IAC Bus 1" }], nextPid: "", kept: true },
            { tag: "pair gone", pid: "", device: pair, known: [], pairs: [], tracked: [], nextPid: "", kept: false },
            { tag: "nothing selected", pid: "", device: null, known: [], pairs: [], tracked: [], nextPid: "", kept: false },
            { tag: "unit gone into its update stays", pid: "usb:1", device: unit, known: [], pairs: [], tracked: [],
              held: "usb:1", nextPid: "usb:1", kept: true },
            { tag: "another unit's update holds nothing", pid: "usb:1", device: unit, known: [], pairs: [], tracked: [],
              held: "usb:2", nextPid: "", kept: false }
        ]
    }
    function test_updateHeldId() {
        compare(DevicesLogic.updateHeldId(null), "")
        compare(DevicesLogic.updateHeldId({ activeUpdateDeviceId: "" }), "")
        compare(DevicesLogic.updateHeldId({ activeUpdateDeviceId: "kalder:usb:loc:1" }), "usb:loc:1")
        compare(DevicesLogic.updateHeldId({ activeUpdateDeviceId: "dfu:sn:A" }), "dfu:sn:A")
    }

    function test_selectionAfterChange(data) {
        const next = DevicesLogic.selectionAfterChange(data.pid, data.device, data.known, data.pairs, data.tracked,
                                                       data.held || "")
        compare(next.persistentId, data.nextPid)
        compare(next.device === data.device && data.device !== null, data.kept)
    }
}
