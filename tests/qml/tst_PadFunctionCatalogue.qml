import QtQuick
import QtTest
import TalvixLink

Item {
    id: stage
    width: 300
    height: 600

    Component {
        id: panelComponent
        PadConfigPanel {}
    }

    TestCase {
        name: "PadFunctionCatalogue"

        property var panel: null

        function init() {
            panel = createTemporaryObject(panelComponent, stage)
            verify(panel)
        }

        function listFor(mode, press) {
            panel.selectedMode = mode
            return panel.getModeFunctions(mode, press)
        }

        function test_listLengths_data() {
            return [
                { tag: "Ableton", mode: "Ableton", shortCount: 15, longCount: 17 },
                { tag: "Bitwig", mode: "Bitwig", shortCount: 15, longCount: 17 },
                { tag: "Pro Tools", mode: "Pro Tools", shortCount: 9, longCount: 11 },
                { tag: "Logic Pro", mode: "Logic Pro", shortCount: 9, longCount: 11 },
                { tag: "Cubase", mode: "Cubase", shortCount: 9, longCount: 11 },
                { tag: "Reaper", mode: "Reaper", shortCount: 15, longCount: 17 },
                { tag: "MIDI", mode: "MIDI", shortCount: 6, longCount: 8 },
                { tag: "QLab", mode: "QLab", shortCount: 8, longCount: 8 },
                { tag: "unknown mode", mode: "Live", shortCount: 1, longCount: 1 }
            ]
        }

        function test_listLengths(data) {
            const shortList = listFor(data.mode, "short")
            compare(shortList.length, data.shortCount)
            compare(listFor(data.mode, "double"), shortList)
            const longList = listFor(data.mode, "long")
            compare(longList.length, data.longCount)
            compare(shortList[0], "None")
            compare(longList.filter(name => shortList.indexOf(name) < 0).sort(),
                    data.longCount > data.shortCount ? ["FAST-FORWARD", "FAST-REWIND"] : [])
            // The panel's own lists follow the mode.
            compare(panel.longPressFunctions, longList)
            verify(longList.indexOf("BANK NEXT") < 0)
        }

        function test_fullLongLists_data() {
            const ableton = ["None", "PLAY KALDER MARKER", "PLAY (TRANSPORT)", "PAUSE", "STOP", "PREV KALDER MARKER",
                             "PREV ABLETON MARKER", "FAST-REWIND", "RESTART MARKER", "NEXT KALDER MARKER",
                             "NEXT ABLETON MARKER", "FAST-FORWARD", "LOOP IN OUT", "LOOP IN", "LOOP OUT",
                             "LOOP ON OFF", "LOOP CREATE"]
            const logic = ["None", "PLAY KALDER MARKER", "PLAY (TRANSPORT)", "PAUSE", "PREV KALDER MARKER",
                           "PREV LOGIC MARKER", "FAST-REWIND", "RESTART TRACK", "NEXT KALDER MARKER",
                           "NEXT LOGIC MARKER", "FAST-FORWARD"]
            return [
                { tag: "Ableton", mode: "Ableton", list: ableton },
                { tag: "Bitwig relabels ABLETON", mode: "Bitwig",
                  list: ableton.map(name => name.replace("ABLETON", "BITWIG")) },
                { tag: "Logic Pro", mode: "Logic Pro", list: logic },
                { tag: "Cubase relabels LOGIC", mode: "Cubase", list: logic.map(name => name.replace("LOGIC", "CUBASE")) },
                { tag: "Reaper", mode: "Reaper",
                  list: ["None", "PLAY", "PLAY (TRANSPORT)", "PAUSE", "STOP", "PREV KALDER MARKER", "PREV REAPER MARKER",
                         "FAST-REWIND", "RESTART TRACK", "NEXT KALDER MARKER", "NEXT REAPER MARKER", "FAST-FORWARD",
                         "LOOP IN OUT", "LOOP IN", "LOOP OUT", "LOOP ON OFF", "LOOP CREATE"] },
                { tag: "MIDI", mode: "MIDI",
                  list: ["None", "SELECT MARKER", "PLAY", "PAUSE", "PREVIOUS MARKER", "FAST-REWIND", "NEXT MARKER",
                         "FAST-FORWARD"] },
                { tag: "QLab", mode: "QLab",
                  list: ["None", "PLAY CUE", "PAUSE", "PREV CUE", "NEXT CUE", "PREV CUE LIST", "NEXT CUE LIST", "PANIC"] }
            ]
        }

        function test_fullLongLists(data) {
            compare(listFor(data.mode, "long"), data.list)
        }

        function test_relabellingFollowsTheShownMode_data() {
            return [
                { tag: "Bitwig", mode: "Bitwig", name: "PREV ABLETON MARKER", shown: "PREV BITWIG MARKER" },
                { tag: "Cubase", mode: "Cubase", name: "NEXT LOGIC MARKER", shown: "NEXT CUBASE MARKER" },
                { tag: "first occurrence only", mode: "Bitwig", name: "ABLETON ABLETON", shown: "BITWIG ABLETON" },
                { tag: "other modes unchanged", mode: "Ableton", name: "PREV ABLETON MARKER", shown: "PREV ABLETON MARKER" },
                { tag: "empty stays empty", mode: "Bitwig", name: "", shown: "" }
            ]
        }

        function test_relabellingFollowsTheShownMode(data) {
            panel.selectedMode = data.mode
            compare(panel.getDisplayFunctionName(data.name), data.shown)
        }

        function test_nameToEnum_data() {
            return [
                { tag: "PAUSE Ableton", name: "PAUSE", mode: "Ableton", value: 6 },
                { tag: "PAUSE Bitwig", name: "PAUSE", mode: "Bitwig", value: 6 },
                { tag: "PAUSE Pro Tools", name: "PAUSE", mode: "Pro Tools", value: 19 },
                { tag: "PAUSE Logic Pro", name: "PAUSE", mode: "Logic Pro", value: 31 },
                { tag: "PAUSE Cubase", name: "PAUSE", mode: "Cubase", value: 31 },
                { tag: "PAUSE Reaper", name: "PAUSE", mode: "Reaper", value: 43 },
                { tag: "PAUSE MIDI", name: "PAUSE", mode: "MIDI", value: 56 },
                { tag: "PAUSE QLab", name: "PAUSE", mode: "QLab", value: 65 },
                { tag: "PREV ABLETON MARKER", name: "PREV ABLETON MARKER", mode: "Ableton", value: 9 },
                { tag: "NEXT ABLETON MARKER", name: "NEXT ABLETON MARKER", mode: "Ableton", value: 14 },
                { tag: "PREV BITWIG MARKER", name: "PREV BITWIG MARKER", mode: "Bitwig", value: 9 },
                { tag: "NEXT BITWIG MARKER", name: "NEXT BITWIG MARKER", mode: "Bitwig", value: 14 },
                { tag: "PREV CUBASE MARKER", name: "PREV CUBASE MARKER", mode: "Cubase", value: 33 },
                { tag: "NEXT CUBASE MARKER", name: "NEXT CUBASE MARKER", mode: "Cubase", value: 38 },
                { tag: "unrelabelled in Cubase", name: "PREV LOGIC MARKER", mode: "Cubase", value: 33 },
                { tag: "view name Ableton", name: "PREV ABLETON/BITWIG MARKER", mode: "Ableton", value: 9 },
                { tag: "view name Bitwig", name: "NEXT ABLETON/BITWIG MARKER", mode: "Bitwig", value: 14 },
                { tag: "FF STOP Pro Tools", name: "FAST-FORWARD STOP", mode: "Pro Tools", value: 28 },
                { tag: "FR STOP MIDI", name: "FAST-REWIND STOP", mode: "MIDI", value: 59 },
                { tag: "FF STOP Cubase", name: "FAST-FORWARD STOP", mode: "Cubase", value: 40 },
                { tag: "LOOP CREATE Reaper", name: "LOOP CREATE", mode: "Reaper", value: 75 },
                { tag: "view name elsewhere", name: "PREV ABLETON/BITWIG MARKER", mode: "Pro Tools", value: 0 },
                { tag: "STOP Pro Tools", name: "STOP", mode: "Pro Tools", value: 0 },
                { tag: "BANK NEXT", name: "BANK NEXT", mode: "Ableton", value: 0 },
                { tag: "FR STOP Logic Pro", name: "FAST-REWIND STOP", mode: "Logic Pro", value: 0 },
                { tag: "LOOP CREATE QLab", name: "LOOP CREATE", mode: "QLab", value: 0 },
                { tag: "None", name: "None", mode: "Ableton", value: 0 },
                { tag: "empty", name: "", mode: "Ableton", value: 0 },
                { tag: "unknown", name: "JUMP", mode: "Ableton", value: 0 }
            ]
        }

        function test_nameToEnum(data) {
            compare(panel.functionNameToEnum(data.name, data.mode), data.value)
        }

        function test_everyOfferedNameResolvesInItsMode() {
            for (const mode of ["Ableton", "Pro Tools", "Logic Pro", "Reaper", "MIDI", "QLab", "Bitwig", "Cubase"]) {
                const values = listFor(mode, "long").map(name => panel.functionNameToEnum(name, mode))
                compare(values[0], 0, mode)
                verify(values.slice(1).every(value => value > 0), mode + ": " + values)
                compare(new Set(values).size, values.length, mode + " gives one value per name")
            }
        }

        function test_modeSwitchDerivesTheThreeValuesAgain() {
            panel.selectedMode = "Pro Tools"
            panel.shortPressFunction = "PAUSE"
            panel.doublePressFunction = "PREV PROTOOLS MARKER"
            panel.longPressFunction = "FAST-FORWARD"
            panel.shortPressFunctionEnum = 19
            const spy = createTemporaryObject(spyComponent, stage, { target: panel })
            panel.selectedMode = "Ableton"
            compare([panel.shortPressFunctionEnum, panel.doublePressFunctionEnum, panel.longPressFunctionEnum],
                    [6, 0, 15])
            compare(panel.shortPressFunctions.length, 15)
            compare(spy.count, 0, "a mode switch saves nothing by itself")
        }
    }

    Component {
        id: spyComponent
        SignalSpy { signalName: "configChanged" }
    }
}
