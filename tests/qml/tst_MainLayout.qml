import QtQuick
import QtTest
import TalvixLink

Item {
    id: stage
    width: 1280
    height: 800

    Component {
        id: layoutComponent
        MainLayout {}
    }

    TestCase {
        id: testCase
        name: "MainLayout"
        when: windowShown

        property var layout: null

        function init() {
            StandIns.resetAll()
            layout = createTemporaryObject(layoutComponent, stage)
            verify(layout)
        }

        function entry(name) {
            const found = findChild(layout, name)
            verify(found, name)
            return found
        }

        // At the layout's minimum height every entry stands above "Settings", and
        // "Settings" above the status bar; one pixel lower and they would touch.
        function test_minimumHeightKeepsTheSidebarApart() {
            const minimum = layout.minimumHeight
            verify(minimum > 600 && minimum < 800, "minimum height " + minimum)
            verify(layout.minimumWidth >= 1000 && layout.minimumWidth <= 1280, "minimum width " + layout.minimumWidth)
            stage.height = minimum
            try {
                waitForItemPolished(layout)
                const cubase = entry("cubaseNavItem")
                const settings = entry("settingsNavItem")
                const bar = findChild(layout, "statusBar")
                verify(bar, "statusBar")
                const cubaseBottom = cubase.mapToItem(layout, 0, cubase.height).y
                const settingsTop = settings.mapToItem(layout, 0, 0).y
                const settingsBottom = settings.mapToItem(layout, 0, settings.height).y
                const barTop = bar.mapToItem(layout, 0, 0).y
                verify(cubaseBottom <= settingsTop, "Cubase ends at " + cubaseBottom + ", Settings starts at " + settingsTop)
                verify(settingsBottom <= barTop, "Settings ends at " + settingsBottom + ", the bar starts at " + barTop)
            } finally {
                stage.height = 800
            }
        }

        // Lower than its entries, the sidebar says that more lies below, until its end
        // is reached; the cue carries the warning of Settings, which is out of sight.
        function test_sidebarShowsThatMoreIsBelow_data() {
            return [
                { tag: "1024x600", width: 1024, height: 600, cue: true },
                { tag: "1000x646, the minimum", width: 1000, height: -1, cue: false },
                { tag: "1280x800", width: 1280, height: 800, cue: false }
            ]
        }
        function test_sidebarShowsThatMoreIsBelow(data) {
            PermissionStatusService.appManagementGranted = false
            stage.width = data.width
            stage.height = data.height > 0 ? data.height : layout.minimumHeight
            try {
                waitForItemPolished(layout)
                const cue = entry("sidebarMoreBelow")
                const flick = entry("sidebarFlick")
                compare(cue.visible, data.cue)
                if (!data.cue)
                    return
                const sidebar = entry("sidebar")
                const cueBottom = cue.mapToItem(layout, 0, cue.height).y
                verify(cueBottom <= sidebar.mapToItem(layout, 0, sidebar.height).y, "the cue ends at " + cueBottom)
                verify(entry("sidebarMoreBelowWarning").visible, "the warning of Settings")
                mouseClick(entry("sidebarMoreBelowArrow"))
                verify(flick.atYEnd)
                verify(!cue.visible, "the cue stays at the end")
                const settings = entry("settingsNavItem")
                const bar = findChild(layout, "statusBar")
                verify(settings.mapToItem(layout, 0, settings.height).y <= bar.mapToItem(layout, 0, 0).y)
                flick.contentY = 0
                verify(cue.visible, "the cue is back at the top")
            } finally {
                stage.width = 1280
                stage.height = 800
            }
        }

        // An entry the strip half hides opens its page wherever it is clicked: on
        // its shown part, and on its label where the strip hides it; the sidebar
        // stays where it was.
        function test_entryHalfUnderTheStripOpens_data() {
            return [ { tag: "its hidden part", below: 4 }, { tag: "its shown part", below: -4 } ]
        }
        function test_entryHalfUnderTheStripOpens(data) {
            stage.width = 1024
            stage.height = 600
            try {
                waitForItemPolished(layout)
                const flick = entry("sidebarFlick")
                tryVerify(() => entry("sidebarMoreBelow").visible)
                const names = ["abletonNavItem", "protoolsNavItem", "logicNavItem", "reaperNavItem", "bitwigNavItem",
                               "qlabNavItem", "cubaseNavItem", "settingsNavItem"]
                const flickBottom = flick.mapToItem(layout, 0, flick.height).y
                let half = null
                for (let at = 0; !half && at <= flick.contentHeight - flick.height; ++at) {
                    flick.contentY = at
                    for (const name of names) {
                        const item = entry(name)
                        const top = item.mapToItem(layout, 0, 0).y
                        if (top < flickBottom - 12 && top + item.height > flickBottom + 12) {
                            half = item
                            break
                        }
                    }
                }
                verify(half, "an entry half under the strip")
                const scrolled = flick.contentY
                const label = findChild(half, "label")
                const labelBox = label.mapToItem(layout, 0, 0, label.width, label.height)
                // On the label, where the strip's arrow used to stand.
                const x = Math.min(labelBox.x + labelBox.width - 2, Math.max(labelBox.x + labelBox.width / 2, 100))
                const view = findChild(layout, "viewStack")
                verify(view.currentIndex !== half.pageIndex)
                mouseClick(layout, x, flickBottom + data.below)
                compare(view.currentIndex, half.pageIndex, half.objectName + " opened")
                compare(flick.contentY, scrolled)
            } finally {
                stage.width = 1280
                stage.height = 800
            }
        }

        // The cue lies over no entry however low the window is (a 600-pixel screen
        // less a window frame, or less a dock as well): the arrow and the warning
        // never cross what the sidebar shows of "Cubase" or "Settings".
        function test_moreBelowCueCoversNoEntry_data() {
            return [ { tag: "1024x600", height: 600 }, { tag: "1024x572, framed", height: 572 },
                     { tag: "1024x531, framed with a dock", height: 531 } ]
        }
        function test_moreBelowCueCoversNoEntry(data) {
            PermissionStatusService.appManagementGranted = false
            stage.width = 1024
            stage.height = data.height
            try {
                waitForItemPolished(layout)
                const flick = entry("sidebarFlick")
                tryVerify(() => entry("sidebarMoreBelow").visible)
                const cueParts = [entry("sidebarMoreBelowArrow"), entry("sidebarMoreBelowWarning")]
                const shown = flick.mapToItem(layout, 0, 0, flick.width, flick.height)
                const names = ["bridgeNavItem", "kalderNavItem", "devicesNavItem", "abletonNavItem", "protoolsNavItem",
                               "logicNavItem", "reaperNavItem", "bitwigNavItem", "qlabNavItem", "cubaseNavItem",
                               "settingsNavItem"]
                for (let at = 0; at <= flick.contentHeight - flick.height; at += 13) {
                    flick.contentY = at
                    if (!entry("sidebarMoreBelow").visible)
                        break
                    for (const name of names) {
                        const item = entry(name)
                        const box = item.mapToItem(layout, 0, 0, item.width, item.height)
                        const top = Math.max(box.y, shown.y)
                        const bottom = Math.min(box.y + box.height, shown.y + shown.height)
                        if (bottom <= top)
                            continue
                        for (const cuePart of cueParts) {
                            const c = cuePart.mapToItem(layout, 0, 0, cuePart.width, cuePart.height)
                            const crosses = c.x < box.x + box.width && box.x < c.x + c.width
                                && c.y < bottom && top < c.y + c.height
                            verify(!crosses, cuePart.objectName + " at " + c.y + "-" + (c.y + c.height) + " crosses "
                                   + name + " shown at " + top + "-" + bottom + " (scrolled " + at + ")")
                        }
                    }
                }
            } finally {
                stage.width = 1280
                stage.height = 800
            }
        }

        // A change made while the controller page was never shown (its tabs made and
        // laid out unseen) lights the tab's dot beside its title, not over it.
        function test_modifiedDotBesideTheTitleAfterAHiddenChange_data() {
            const manager = StandIns.service("KalderManager")
            return [ { tag: "pads", tab: 0, loader: "padsLoader", flag: "padsModified",
                       change: () => { manager.cachedButtons.getButton(1).name = "Hidden" } },
                     { tag: "configuration", tab: 2, loader: "configLoader", flag: "configModified",
                       change: () => { manager.theme = 1 } } ]
        }
        function test_modifiedDotBesideTheTitleAfterAHiddenChange(data) {
            const view = entry("kalderView")
            verify(!view.visible)
            view.currentTab = data.tab
            const loader = entry(data.loader)
            tryCompare(loader, "status", Loader.Ready)
            const tab = loader.item
            const dot = findChild(tab, "tabModifiedDot")
            verify(dot, "tabModifiedDot")
            data.change()
            verify(StandIns.service("KalderManager")[data.flag])
            layout.selectPage(2)
            tryVerify(() => dot.visible)
            waitForItemPolished(tab)
            const title = findChild(tab, "tabTitle")
            verify(title, "tabTitle")
            tryVerify(() => dot.mapToItem(tab, 0, 0).x >= title.mapToItem(tab, 0, 0).x + title.width, 1000,
                      "the dot at " + dot.mapToItem(tab, 0, 0).x + " lies right of the title")
        }

        function test_entries_data() {
            return [
                { tag: "Bridge", entry: "bridgeNavItem", page: 0, page_name: "bridgeView" },
                { tag: "Kalder", entry: "kalderNavItem", page: 2, page_name: "kalderView" },
                { tag: "Devices", entry: "devicesNavItem", page: 3, page_name: "devicesView" },
                { tag: "Ableton", entry: "abletonNavItem", page: 4, page_name: "abletonView" },
                { tag: "Pro Tools", entry: "protoolsNavItem", page: 5, page_name: "protoolsView" },
                { tag: "Logic Pro", entry: "logicNavItem", page: 6, page_name: "logicProView" },
                { tag: "Reaper", entry: "reaperNavItem", page: 7, page_name: "reaperView" },
                { tag: "Bitwig", entry: "bitwigNavItem", page: 10, page_name: "bitwigView" },
                { tag: "QLab", entry: "qlabNavItem", page: 8, page_name: "qlabView" },
                { tag: "Cubase", entry: "cubaseNavItem", page: 11, page_name: "cubaseView" },
                { tag: "Settings", entry: "settingsNavItem", page: 9, page_name: "settingsView" }
            ]
        }

        function test_entries(data) {
            const viewStack = findChild(layout, "viewStack")
            compare(viewStack.currentIndex, 0, "every start shows the bridge page")
            // Start from another page so that every click really switches.
            layout.selectPage(1)
            const item = entry(data.entry)
            compare(item.text, data.tag)
            mouseClick(item)
            compare(viewStack.currentIndex, data.page)
            verify(item.active)
            compare(viewStack.children[data.page].objectName, data.page_name)
            compare(layout.isKalderViewActive, data.page === 2)
        }

        function test_setlistEntryIsHiddenAndPagesAreInStackOrder() {
            verify(!entry("setlistNavItem").visible)
            const viewStack = findChild(layout, "viewStack")
            const names = []
            for (let i = 0; i < viewStack.children.length; ++i)
                names.push(viewStack.children[i].objectName)
            compare(names, ["bridgeView", "setlistView", "kalderView", "devicesView", "abletonView",
                            "protoolsView", "logicProView", "reaperView", "qlabView", "settingsView",
                            "bitwigView", "cubaseView"])
        }

        function test_clickOnActiveEntryChangesNothing() {
            const viewStack = findChild(layout, "viewStack")
            const devices = entry("devicesNavItem")
            mouseClick(devices)
            compare(viewStack.currentIndex, 3)
            const spy = createTemporaryObject(spyComponent, testCase, { target: viewStack, signalName: "currentIndexChanged" })
            mouseClick(devices)
            compare(viewStack.currentIndex, 3)
            compare(spy.count, 0)
        }

        Component { id: spyComponent; SignalSpy {} }

        function test_dawNames_data() {
            return [
                { tag: "0", type: 0, name: "None" },
                { tag: "1", type: 1, name: "QLab" },
                { tag: "2", type: 2, name: "Pro Tools" },
                { tag: "3", type: 3, name: "Logic Pro" },
                { tag: "4 has no name", type: 4, name: "None" },
                { tag: "5 has no name", type: 5, name: "None" },
                { tag: "6", type: 6, name: "Cubase" },
                { tag: "7 has no name", type: 7, name: "None" }
            ]
        }

        function test_dawNames(data) {
            BridgeModule.currentDAW = data.type
            compare(layout.selectedDAW, data.name)
            compare(findChild(layout, "bridgeView").currentDAW, data.name)
        }

        function test_bridgePageChoiceWritesType_data() {
            return [
                { tag: "None", name: "None", type: 0 },
                { tag: "QLab", name: "QLab", type: 1 },
                { tag: "Pro Tools", name: "Pro Tools", type: 2 },
                { tag: "Logic Pro", name: "Logic Pro", type: 3 },
                { tag: "Cubase", name: "Cubase", type: 6 },
                { tag: "unknown", name: "Ableton", type: 0 },
                { tag: "case-sensitive", name: "qlab", type: 0 }
            ]
        }

        function test_bridgePageChoiceWritesType(data) {
            BridgeModule.currentDAW = 2
            BridgeModule.clearCalls()
            findChild(layout, "bridgeView").dawSelected(data.name)
            compare(BridgeModule.currentDAW, data.type)
            compare(BridgeModule.callCount("setCurrentDAW"), 1)
        }

        function test_unchangedChoiceIsWrittenAgain() {
            BridgeModule.currentDAW = 6
            BridgeModule.clearCalls()
            layout.setSelectedDAW("Cubase")
            compare(BridgeModule.callCount("setCurrentDAW"), 1)
            compare(BridgeModule.lastArguments("setCurrentDAW"), [6])
        }

        function test_bridgeDot_data() {
            return [
                { tag: "neither end", kalder: false, daw: false, colour: "" },
                { tag: "controller end", kalder: true, daw: false, colour: "#FF9800" },
                { tag: "DAW end", kalder: false, daw: true, colour: "#FF9800" },
                { tag: "both ends", kalder: true, daw: true, colour: "#4CAF50" }
            ]
        }

        function test_bridgeDot(data) {
            BridgeModule.isKalderConnected = data.kalder
            BridgeModule.isDAWConnected = data.daw
            const dot = findChild(entry("bridgeNavItem"), "statusDot")
            compare(dot.visible, data.colour !== "")
            if (data.colour !== "")
                tryVerify(() => Qt.colorEqual(dot.color, data.colour))
        }

        function test_dawRunningDots_data() {
            return [
                { tag: "Ableton", entry: "abletonNavItem", service: "DAWMonitor", property: "isAbletonRunning" },
                { tag: "Pro Tools", entry: "protoolsNavItem", service: "ProToolsMonitor", property: "isRunning" },
                { tag: "Logic Pro", entry: "logicNavItem", service: "DAWMonitor", property: "isLogicRunning" },
                { tag: "Reaper", entry: "reaperNavItem", service: "DAWMonitor", property: "isReaperRunning" },
                { tag: "Bitwig", entry: "bitwigNavItem", service: "DAWMonitor", property: "isBitwigRunning" },
                { tag: "QLab", entry: "qlabNavItem", service: "QlabMonitor", property: "isRunning" },
                { tag: "Cubase", entry: "cubaseNavItem", service: "DAWMonitor", property: "isCubaseRunning" }
            ]
        }

        function test_dawRunningDots(data) {
            const dot = findChild(entry(data.entry), "statusDot")
            verify(!dot.visible)
            StandIns.service(data.service)[data.property] = true
            verify(dot.visible)
            tryVerify(() => Qt.colorEqual(dot.color, "#4CAF50"))
            StandIns.service(data.service)[data.property] = false
            verify(!dot.visible)
        }

        function test_badges_data() {
            return [
                { tag: "Devices incompatible", entry: "devicesNavItem", set: { hasIncompatibleKalder: true }, shown: "warning" },
                { tag: "Devices outdated", entry: "devicesNavItem", set: { hasOutdatedKalder: true }, shown: "outdated" },
                { tag: "Devices both: warning only", entry: "devicesNavItem",
                  set: { hasIncompatibleKalder: true, hasOutdatedKalder: true }, shown: "warning" },
                { tag: "Ableton incompatible", entry: "abletonNavItem", set: { hasAbletonScriptIncompatibility: true }, shown: "warning" },
                { tag: "Ableton outdated", entry: "abletonNavItem", set: { hasAbletonScriptOutdated: true }, shown: "outdated" },
                { tag: "Reaper incompatible", entry: "reaperNavItem", set: { hasReaperScriptIncompatibility: true }, shown: "warning" },
                { tag: "Reaper outdated", entry: "reaperNavItem", set: { hasReaperScriptOutdated: true }, shown: "outdated" },
                { tag: "Bitwig incompatible", entry: "bitwigNavItem", set: { hasBitwigExtensionIncompatibility: true }, shown: "warning" },
                { tag: "Bitwig outdated", entry: "bitwigNavItem", set: { hasBitwigExtensionOutdated: true }, shown: "outdated" },
                { tag: "no flags", entry: "reaperNavItem", set: {}, shown: "" }
            ]
        }

        function test_badges(data) {
            for (const key in data.set)
                ApplicationController[key] = data.set[key]
            const item = entry(data.entry)
            compare(findChild(item, "warningBadge").visible, data.shown === "warning")
            compare(findChild(item, "outdatedBadge").visible, data.shown === "outdated")
        }

        function test_settingsWarning_data() {
            return [
                { tag: "both granted", app: true, files: true, warning: false },
                { tag: "app management missing", app: false, files: true, warning: true },
                { tag: "files and folders missing", app: true, files: false, warning: true },
                { tag: "both missing", app: false, files: false, warning: true }
            ]
        }

        function test_settingsWarning(data) {
            PermissionStatusService.appManagementGranted = data.app
            PermissionStatusService.filesAndFoldersGranted = data.files
            compare(findChild(entry("settingsNavItem"), "warningBadge").visible, data.warning)
        }

        function test_dfuCountBadge() {
            const badge = entry("devicesDfuBadge")
            const text = entry("devicesDfuBadgeText")
            verify(!badge.visible)
            UpdateModule.dfuDeviceCount = 2
            verify(badge.visible)
            compare(text.text, "2")
            ApplicationController.hasOutdatedKalder = true
            verify(!badge.visible, "no count beside the outdated badge")
            compare(text.text, "")
            ApplicationController.hasIncompatibleKalder = true
            verify(!badge.visible, "no count beside the warning badge")
            ApplicationController.hasOutdatedKalder = false
            ApplicationController.hasIncompatibleKalder = false
            verify(badge.visible, "the count shows as soon as the other badge goes")
            compare(text.text, "2")
        }

        function test_dfuBadgeLetsClicksThrough() {
            UpdateModule.dfuDeviceCount = 1
            const badge = entry("devicesDfuBadge")
            mouseClick(badge)
            compare(findChild(layout, "viewStack").currentIndex, 3)
        }
    }
}
