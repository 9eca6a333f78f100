import QtQuick
import QtTest
import TalvixLink
import "qrc:/TalvixLink/TalvixLinkContent/components"
import "qrc:/TalvixLink/TalvixLinkContent/views/Bridge"

// What every page must be readable by: one face for all text, one look for
// the breadcrumbs, and enough contrast for the dimmed states.
Item {
    id: stage
    width: 1280
    height: 800

    Component { id: layoutComponent; MainLayout { width: stage.width; height: stage.height } }
    Component {
        id: dropdownComponent
        StyledDropdown { width: 200; model: ["Blue", "Red", "Green"]; currentValue: "Red" }
    }
    Component { id: markerPopupComponent; MarkerColumnMappingPopup {} }

    TestCase {
        id: testCase
        name: "Legibility"
        when: windowShown

        property var controller: StandIns.service("ApplicationController")
        property var bridge: StandIns.service("BridgeModule")
        property var installations: StandIns.service("DAWInstallationModel")

        // Faces a Part names for a kind of value: monospaced serials, versions and ids,
        // marker numbers and positions.
        readonly property var namedFaces: ["Courier New", "Menlo"]

        readonly property var liveWithScripts: ({
            dawDisplayName: "Ableton Live 12", dawVersion: "12.1", isInstalled: true, hasScripts: true,
            scriptDetails: [
                { name: "Kalder2_Master", isInstalled: true, version: "3.1.7", isCompatible: true,
                  isUpToDate: true },
                { name: "Kalder2_Spare", isInstalled: false, version: "", isCompatible: false }
            ]
        })

        function init() {
            StandIns.resetAll()
        }

        function part(root, name) {
            const found = findChild(root, name)
            verify(found, name)
            return found
        }

        function isTextItem(o) {
            return o && o.font !== undefined && typeof o.text === "string"
                && o.horizontalAlignment !== undefined
        }

        // Every object below `root`: items, their non-visual children (pop-ups, tool tips)
        // and the content and background of pop-ups, which live outside the item tree while closed.
        function walk(root, visit) {
            const seen = new Set()
            const pending = [root]
            while (pending.length > 0) {
                const o = pending.pop()
                if (!o || seen.has(o))
                    continue
                seen.add(o)
                visit(o)
                for (const list of [o.data, o.children]) {
                    if (list)
                        for (let i = 0; i < list.length; ++i)
                            pending.push(list[i])
                }
                if (o.contentItem !== undefined)
                    pending.push(o.contentItem)
                if (o.background !== undefined && typeof o.background === "object")
                    pending.push(o.background)
            }
        }

        function describe(o) {
            const names = []
            for (let p = o; p && names.length < 6; p = p.parent) {
                if (p.objectName)
                    names.push(p.objectName)
            }
            return "\"" + String(o.text).slice(0, 30) + "\" in " + names.join(" < ")
        }

        // Walks `root` and fails with every text drawn in another face; returns the names it met.
        function checkFaces(root) {
            const wrong = []
            const met = new Set()
            walk(root, o => {
                if (o.objectName)
                    met.add(o.objectName)
                if (!isTextItem(o))
                    return
                const family = o.font.family
                if (family !== AppStyle.fontFamily && namedFaces.indexOf(family) < 0)
                    wrong.push(describe(o) + " draws in " + family)
            })
            verify(wrong.length === 0, wrong.join("\n"))
            return met
        }

        function fillData() {
            controller.trackedRows = [{
                persistentId: "usb:B", displayName: "Kalder", subtitle: "Port B · USB", serialNumber: "305419896",
                firmwareVersion: "2.0.0", status: 1, iconKind: 0, source: "usb", transportType: "usb",
                inputPort: "Kalder MIDI", outputPort: "Kalder MIDI", role: 1, connectedPort: "USB-B",
                manufacturer: "Talvix", isCompatible: true, isFirmwareOutdated: true }]
            controller.annotatedAbletonInstallations = [liveWithScripts]
            installations.installationsByType = {
                logic: [{ dawDisplayName: "Logic Pro", dawVersion: "11", isInstalled: true }]
            }
            const daw = bridge.dawBridgeController
            daw.logicImportedMarkers = [{ index: 1, position: "01:00:00:00.00", name: "Intro" }]
            daw.logicImportedMarkerCount = 1
            daw.savedMarkerLists = [{ name: "Show" }]
            daw.protoolsDiscardedMarkers = ["Verse 2"]
        }

        // Every text of every page, the status bar and the sidebar, with data in the lists.
        function test_everyTextOfTheLayoutDrawsInTheAppFace() {
            fillData()
            const layout = createTemporaryObject(layoutComponent, stage)
            verify(layout)
            waitForItemPolished(layout)
            const met = checkFaces(layout)
            // The walk reaches the places the rule was missed before.
            for (const name of ["connectionText", "versionLabel", "nameLine", "statusValue", "deviceLabel",
                                "dawNameText", "clipboardStatusText", "deleteLabel", "breadcrumbName",
                                "scriptStateText", "updateStatusText", "tooltipDescription", "swatchTooltip"])
                verify(met.has(name), name + " not reached")
        }

        function test_openPopupsDrawInTheAppFace() {
            const dropdown = createTemporaryObject(dropdownComponent, stage)
            mouseClick(dropdown)
            const list = part(dropdown, "dropdownPopup")
            tryCompare(list, "opened", true)
            waitForItemPolished(list.contentItem)
            verify(checkFaces(dropdown).has("delegateItem_1"))

            const popup = createTemporaryObject(markerPopupComponent, stage, {
                allRows: [["01:00:00:00", "Intro", "1 1 1 1"]], columnTypes: ["smpte", "text", "beatbar"],
                columnCount: 3, suggestedNameCol: 1, suggestedPosCol: 0 })
            popup.open()
            tryCompare(popup, "opened", true)
            waitForItemPolished(popup.contentItem)
            const met = checkFaces(popup)
            verify(met.has("dataRow") && met.has("beatBarBadge"))
        }

        function test_windowNoticesDrawInTheAppFace() {
            const app = AppHarness.createApp()
            verify(app, AppHarness.warnings.join("\n"))
            try {
                verify(checkFaces(app.contentItem).has("crashOverlay"))
            } finally {
                AppHarness.destroyApp()
            }
        }

        // Every page but Settings (which has a title) shows its path, and it reads alike on all.
        function test_breadcrumbsLookAlike() {
            const layout = createTemporaryObject(layoutComponent, stage)
            const pages = part(layout, "viewStack").children
            const crumbs = []
            for (let i = 0; i < pages.length; ++i) {
                if (pages[i].objectName === "settingsView")
                    continue
                let crumb = null
                walk(pages[i], o => { if (o.objectName === "breadcrumb") crumb = o })
                verify(crumb, "no breadcrumb on page " + i + " (" + pages[i].objectName + ")")
                crumbs.push(crumb)
            }
            const look = crumb => ["breadcrumbRoot", "breadcrumbArrow", "breadcrumbName"].map(name => {
                const step = part(crumb, name)
                return [step.font.family, step.font.pixelSize, step.font.bold, String(step.color)].join(" ")
            }).join(" | ") + " | spacing " + crumb.spacing + " | x " + crumb.mapToItem(crumb.parent, 0, 0).x
            const first = look(crumbs[0])
            for (const crumb of crumbs)
                compare(look(crumb), first, part(crumb, "breadcrumbName").text)
        }

        // WCAG 2 relative luminance and contrast ratio.
        function luminance(c) {
            const channel = v => v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4)
            return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b)
        }
        function contrast(a, b) {
            const la = luminance(a)
            const lb = luminance(b)
            return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05)
        }
        function over(top, alpha, below) {
            return Qt.rgba(top.r * alpha + below.r * (1 - alpha), top.g * alpha + below.g * (1 - alpha),
                           top.b * alpha + below.b * (1 - alpha), 1)
        }
        function isRectangle(o) {
            return o.color !== undefined && o.border !== undefined && o.radius !== undefined
        }

        // What lies behind `item` in the layout: the background at its lightest stop (light
        // content may sit anywhere on it), then every filled ancestor and every ancestor's
        // background (a pop-up's fill), outermost first.
        function backdrop(layout, item) {
            const stops = part(layout, "background").gradient.stops
            let colour = stops[0].color
            for (let i = 1; i < stops.length; ++i) {
                if (luminance(stops[i].color) > luminance(colour))
                    colour = stops[i].color
            }
            const chain = []
            for (let p = item.parent; p && p !== layout; p = p.parent) {
                if (isRectangle(p) && p.color.a > 0)
                    chain.unshift(p)
                const fill = p.background
                if (fill && typeof fill === "object" && isRectangle(fill) && fill.color.a > 0)
                    chain.unshift(fill)
            }
            for (const rect of chain)
                colour = over(rect.color, rect.color.a * rect.opacity, colour)
            return colour
        }
        // The colour an item shows, its own and its ancestors' opacity counted.
        function shown(layout, item, colour) {
            let alpha = colour.a
            for (let p = item; p && p !== layout; p = p.parent)
                alpha *= p.opacity
            return over(colour, alpha, backdrop(layout, item))
        }

        function test_dimmedStatesReadable_data() {
            return [
                { tag: "not installed on a DAW card", page: 4, item: "scriptStateText", text: "not installed",
                  property: "color", ratio: 4.5 },
                { tag: "outline of an unchecked check box", page: 9, item: "metricsCheckBox", box: true,
                  ratio: 3 },
                { tag: "outline of an unticked import section", page: 2, item: "checkSquare", outline: true,
                  popup: "importSelectionPopup", ratio: 3 }
            ]
        }
        function test_dimmedStatesReadable(data) {
            controller.annotatedAbletonInstallations = [liveWithScripts]
            controller.metricsEnabled = false
            const layout = createTemporaryObject(layoutComponent, stage)
            waitForItemPolished(layout)
            part(layout, "viewStack").currentIndex = data.page
            let item = null
            walk(layout, o => {
                if (o.objectName === data.item && (data.text === undefined || o.text === data.text))
                    item = o
            })
            verify(item, data.item)
            if (data.popup) {
                const popup = part(layout, data.popup)
                popup.importPads = popup.importSetlists = popup.importConfig = false
            }
            let ratio
            if (data.outline) {
                ratio = contrast(shown(layout, item, item.border.color), backdrop(layout, item))
            } else if (data.box) {
                verify(!item.checked)
                const box = item.indicator
                ratio = contrast(shown(layout, box, box.border.color), backdrop(layout, box))
            } else {
                ratio = contrast(shown(layout, item, item[data.property]), backdrop(layout, item))
            }
            verify(ratio >= data.ratio, data.tag + ": " + ratio.toFixed(2) + ":1 on " + backdrop(layout, item))
        }
    }
}
