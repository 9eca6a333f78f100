import QtQuick
import QtTest
import TalvixLink
import "qrc:/TalvixLink/TalvixLinkContent/components"
import "qrc:/TalvixLink/TalvixLinkContent/views/Bridge"
import "qrc:/TalvixLink/TalvixLinkContent/views/Device" as DeviceViews
import "qrc:/TalvixLink/TalvixLinkContent/views/StatusBar" as StatusBarViews
import "qrc:/TalvixLink/TalvixLinkContent/views/DAW" as DawViews
import "qrc:/TalvixLink/TalvixLinkContent/views/Settings" as SettingsViews
import "qrc:/TalvixLink/TalvixLinkContent/components/DeviceRules.js" as DeviceRules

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

    // Controls drawn on the window's lightest surface, each with the mouse area the
    // states are driven through.
    Component {
        id: hostComponent
        Rectangle { width: stage.width; height: stage.height; color: AppStyle.bgGradientEnd }
    }
    Component { id: pageButtonComponent; DeviceViews.PageButton { text: "Send to Kalder" } }
    Component {
        id: statusButtonComponent
        StatusBarViews.StatusUpdateButton { width: 140; height: 22; text: "Update Bitwig"; areaName: "statusButtonArea" }
    }
    Component {
        id: dawButtonComponent
        DawViews.DAWUpdateButton { updateAvailable: true; label: "Update to 3.2"; areaName: "dawButtonArea" }
    }
    Component {
        id: noticeComponent
        NoticeOverlay { title: "Settings Not Saved"; body: "The settings file cannot be written."
                        buttonAreaName: "noticeOkArea"; visible: true }
    }
    Component {
        id: permissionComponent
        SettingsViews.PermissionRow { width: 600; name: "Accessibility"; description: "Sends keys to the DAW"
                                      buttonName: "openButton" }
    }
    Component { id: switchComponent; ToggleSwitch { width: 120; height: 30; labelOn: "ON"; labelOff: "OFF" } }
    Component { id: sectionComponent; AccordionSection { width: 300; title: "Update"; badgeVisible: true } }

    TestCase {
        id: testCase
        name: "Legibility"
        when: windowShown

        property var controller: StandIns.service("ApplicationController")
        property var bridge: StandIns.service("BridgeModule")
        property var installations: StandIns.service("DAWInstallationModel")

        // The one face of monospaced values: serials, versions, ids, marker numbers and positions.
        readonly property var namedFaces: [AppStyle.monoFontFamily]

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

        // The monospaced face is one that is there to draw with, and it is fixed-pitch.
        function test_monospacedFaceIsInstalledAndFixed() {
            const face = AppStyle.monoFontFamily
            verify(Qt.fontFamilies().indexOf(face) >= 0, face + " is not installed")
            const narrow = Qt.createQmlObject('import QtQuick; TextMetrics { text: "iiiiiiii" }', testCase)
            const wide = Qt.createQmlObject('import QtQuick; TextMetrics { text: "MMMMMMMM" }', testCase)
            narrow.font.family = face
            wide.font.family = face
            compare(narrow.advanceWidth, wide.advanceWidth, face + " is not fixed-pitch")
            narrow.destroy()
            wide.destroy()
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

        // The accent family: the accent itself, its shades for fills and text, and the
        // translucent purple tints written as components.
        function accentLike(c) {
            const family = [AppStyle.accentColor, AppStyle.accentHover, AppStyle.accentText, AppStyle.accentFill,
                            AppStyle.accentFillHover, AppStyle.accentFillPressed, Qt.rgba(0.659, 0.333, 0.969, 1)]
            return family.some(a => Math.abs(a.r - c.r) < 0.01 && Math.abs(a.g - c.g) < 0.01
                                    && Math.abs(a.b - c.b) < 0.01)
        }
        // Large text by the WCAG rule: 24 px, or 18.66 px bold.
        function needed(text) {
            const size = text.font.pixelSize
            const bold = text.font.bold || text.font.weight >= Font.Bold
            return size >= 24 || (size >= 18.66 && bold) ? 3 : 4.5
        }
        // The fills behind `item` up to `root`, laid over `base`, outermost first; and
        // whether one of them is an accent fill.
        function layers(root, item, base) {
            const chain = []
            for (let p = item.parent; p && p !== root; p = p.parent) {
                if (isRectangle(p) && p.color.a > 0)
                    chain.unshift(p)
                const fill = p.background
                if (fill && typeof fill === "object" && isRectangle(fill) && fill.color.a > 0)
                    chain.unshift(fill)
            }
            let colour = base
            let accent = false
            for (const rect of chain) {
                colour = over(rect.color, rect.color.a * rect.opacity, colour)
                accent = accent || accentLike(rect.color)
            }
            return { colour: colour, accent: accent }
        }
        function effectiveOpacity(root, item) {
            let alpha = 1
            for (let p = item; p && p !== root; p = p.parent)
                alpha *= p.opacity
            return alpha
        }
        // Every accent text, and every text on an accent fill, below `root`: fails with each
        // that reads below its ratio; returns the texts it checked. Dimmed (disabled) and
        // hidden-by-opacity texts are left out.
        function checkAccentTexts(root, base, what) {
            const wrong = []
            const met = []
            walk(root, o => {
                if (!isTextItem(o) || o.text === "" || effectiveOpacity(root, o) < 0.99)
                    return
                const behind = layers(root, o, base)
                if (!accentLike(o.color) && !behind.accent)
                    return
                met.push(o.text)
                const ratio = contrast(over(o.color, o.color.a, behind.colour), behind.colour)
                if (ratio < needed(o))
                    wrong.push(describe(o) + " " + ratio.toFixed(2) + ":1, needs " + needed(o))
            })
            verify(wrong.length === 0, what + ":\n" + wrong.join("\n"))
            return met
        }

        // Every page of the layout at rest, data in the lists.
        function test_accentTextsOfTheLayoutAreReadable() {
            fillData()
            controller.nicknames = { "305419896": "Stage Left" }
            StandIns.service("UpdateModule").firmwareAutoMode = false
            const layout = createTemporaryObject(layoutComponent, stage)
            waitForItemPolished(layout)
            const stops = part(layout, "background").gradient.stops
            let base = stops[0].color
            for (let i = 1; i < stops.length; ++i) {
                if (luminance(stops[i].color) > luminance(base))
                    base = stops[i].color
            }
            const met = checkAccentTexts(layout, base, "layout")
            for (const text of ["MANUAL", "Open Settings", "OFF", "Assign as Kalder", "Update available (v)"])
                verify(met.indexOf(text) >= 0, text + " not reached; met: " + met.join(", "))
        }

        // Every text below `root` that shows: fails with each that reads below its ratio.
        function checkEveryText(layout, root, what) {
            const wrong = []
            const met = []
            walk(root, o => {
                if (!isTextItem(o) || o.text === "" || !o.visible || effectiveOpacity(layout, o) < 0.99)
                    return
                met.push(o.objectName || o.text)
                const ratio = contrast(shown(layout, o, o.color), backdrop(layout, o))
                if (ratio < needed(o))
                    wrong.push(describe(o) + " " + ratio.toFixed(2) + ":1, needs " + needed(o))
            })
            verify(wrong.length === 0, what + ":\n" + wrong.join("\n"))
            return met
        }

        // Rows and cards in the states the user puts them in: selected (an accent tint
        // behind the texts) and under the pointer, each text on what it really lies on.
        function test_selectedAndHoveredRowsReadable_data() {
            return [
                { tag: "device card at rest", page: 3, item: "knownCard0", texts: ["serialChipText", "fwChipText"] },
                { tag: "device card hovered", page: 3, item: "knownCard0", hover: true,
                  texts: ["serialChipText", "fwChipText"] },
                { tag: "device card selected", page: 3, item: "knownCard0", select: true,
                  texts: ["serialChipText", "fwChipText"] },
                { tag: "device card selected and hovered", page: 3, item: "knownCard0", select: true, hover: true,
                  texts: ["serialChipText", "fwChipText"] },
                { tag: "setlist row at rest", page: 2, item: "setlistPanelDelegate0", texts: ["setlistSummary"] },
                { tag: "setlist row hovered", page: 2, item: "setlistPanelDelegate0", hover: true,
                  texts: ["setlistSummary"] },
                { tag: "setlist row selected", page: 2, item: "setlistPanelDelegate0", select: true,
                  texts: ["setlistSummary"] },
                { tag: "setlist row selected and hovered", page: 2, item: "setlistPanelDelegate0", select: true,
                  hover: true, texts: ["setlistSummary"] }
            ]
        }
        function test_selectedAndHoveredRowsReadable(data) {
            fillData()
            const setlists = controller.kalderManager.cachedSetlists
            for (const name of ["Main Show", "Encore"]) {
                const setlist = setlists.createSetlist(name, 0)
                verify(setlist.addDefaultTrack())
                verify(setlists.addSetlist(setlist))
            }
            const layout = createTemporaryObject(layoutComponent, stage)
            waitForItemPolished(layout)
            part(layout, "viewStack").currentIndex = data.page
            if (data.page === 2) {
                part(layout, "kalderAccordion").openSection(1)
                part(layout, "kalderView").setlistSelectedIndex = -1
            }
            if (data.select) {
                if (data.page === 3) {
                    const view = part(layout, "devicesView")
                    view.selectedPersistentId = "usb:B"
                    view.selectedDevice = controller.trackedRows[0]
                } else {
                    part(layout, "kalderView").setlistSelectedIndex = 0
                }
            }
            const row = part(layout, data.item)
            tryVerify(() => row.visible && row.width > 0)
            if (data.page === 3)
                tryCompare(row, "selected", !!data.select)
            if (data.hover) {
                // The inspector's section slides open: point at the row once it stands still.
                let last = null
                tryVerify(() => {
                    const at = row.mapToItem(null, 0, 0)
                    const still = last !== null && at.x === last.x && at.y === last.y
                    last = at
                    return still
                })
                mouseMove(row, row.width / 2, row.height - 4)
            }
            // The fills fade to their state: check once the state's own fill stands.
            const selectedFill = data.page === 3 ? Qt.rgba(0.66, 0.33, 0.97, 0.12)
                                                 : Qt.rgba(AppStyle.accentColor.r, AppStyle.accentColor.g,
                                                           AppStyle.accentColor.b, 0.3)
            if (data.select)
                tryVerify(() => Qt.colorEqual(row.color, selectedFill), 5000, "selected fill " + row.color)
            else if (data.hover)
                tryVerify(() => Qt.colorEqual(row.color, Qt.rgba(1, 1, 1, 0.05)), 5000, "hover fill " + row.color)
            const met = checkEveryText(layout, row, data.tag)
            for (const name of data.texts)
                verify(met.indexOf(name) >= 0, name + " not reached; met: " + met.join(", "))
        }

        // Filled and accent buttons in each state the pointer puts them in.
        function test_accentControlsReadableInEveryState_data() {
            return [
                { tag: "page button", make: pageButtonComponent, area: "buttonArea" },
                { tag: "status bar button", make: statusButtonComponent, area: "statusButtonArea" },
                { tag: "DAW page update button", make: dawButtonComponent, area: "dawButtonArea" },
                { tag: "notice button", make: noticeComponent, area: "noticeOkArea" },
                { tag: "Open Settings", make: permissionComponent, area: "openButtonArea" }
            ]
        }
        function test_accentControlsReadableInEveryState(data) {
            const host = createTemporaryObject(hostComponent, stage)
            const control = createTemporaryObject(data.make, host)
            verify(control)
            // A notice is a pop-up of the window's stack: its items hang below its content.
            if (control.opened !== undefined)
                tryCompare(control, "opened", true)
            waitForItemPolished(control.opened !== undefined ? control.contentItem : control)
            const area = part(control, data.area)
            const button = area.parent
            const fade = findChild(button, "fillFade")
            const settle = () => { if (fade) tryVerify(() => !fade.animation.running, 5000, "fill fading") }
            // A notice's texts hang below the pop-up, not below the host.
            const root = control.opened !== undefined ? control : host
            verify(checkAccentTexts(root, host.color, data.tag + " at rest").length > 0)
            mouseMove(area)
            tryVerify(() => area.containsMouse)
            settle()
            checkAccentTexts(root, host.color, data.tag + " hovered")
            mousePress(area)
            tryVerify(() => area.pressed)
            settle()
            checkAccentTexts(host, host.color, data.tag + " pressed")
            mouseRelease(area)
        }

        function test_switchLabelsReadable_data() {
            return [ { tag: "on", checked: true }, { tag: "off", checked: false } ]
        }
        function test_switchLabelsReadable(data) {
            const host = createTemporaryObject(hostComponent, stage)
            const toggle = createTemporaryObject(switchComponent, host, { checked: data.checked })
            waitForItemPolished(toggle)
            const met = checkAccentTexts(host, host.color, "switch")
            verify(met.indexOf(data.checked ? "ON" : "OFF") >= 0, met.join(", "))
        }

        // Red by its hue: error texts and whatever else is drawn in a red.
        function isRed(c) {
            const max = Math.max(c.r, c.g, c.b)
            const min = Math.min(c.r, c.g, c.b)
            if (max < 0.5 || max - min < 0.25 * max || max !== c.r)
                return false
            const hue = (60 * (c.g - c.b) / (max - min) + 360) % 360
            return hue <= 15 || hue >= 345
        }

        // Every red text of the layout, on every page, with each error raised that
        // turns a text red: the transfer failure in the status bar, the firmware
        // section's failure, the bridge's error, the marker list's messages.
        function test_errorTextsReadable() {
            fillData()
            const manager = controller.kalderManager
            manager.transferFailures = ["Writing the pads Kalder [Live] failed: pads not confirmed: 121, 122"]
            bridge.lastError = "OSC port 53001 is already in use"
            const update = StandIns.service("UpdateModule")
            update.firmwareDownloadManager.errorMessage = "The firmware file could not be downloaded."
            const layout = createTemporaryObject(layoutComponent, stage)
            waitForItemPolished(layout)
            const wrong = []
            const met = new Set()
            walk(layout, o => {
                // A dimmed (disabled) control's text is left out, as for the accent texts.
                if (!isTextItem(o) || !isRed(o.color) || effectiveOpacity(layout, o) < 0.99)
                    return
                met.add(o.objectName || o.text)
                const behind = backdrop(layout, o)
                const ratio = contrast(shown(layout, o, o.color), behind)
                if (ratio < needed(o))
                    wrong.push(describe(o) + " " + ratio.toFixed(2) + ":1 on " + behind)
            })
            verify(wrong.length === 0, wrong.join("\n"))
            for (const name of ["transferFailureText", "errorRow", "bridgeErrorText", "duplicateMessage",
                                "fullMessage"])
                verify(met.has(name), name + " not reached; met: " + Array.from(met).join(", "))
        }

        // Every pill the device panel's update header can show, and the bridge's error pill:
        // 9 px text on the pill's own fill.
        function test_pillTextReadable_data() {
            const rows = [{ status: 5, isDfuMatched: true }, { status: 5 }, { status: 1, role: 0, isFirmwareOutdated: true },
                          { status: 6, role: 0, isCompatible: false }, { status: 1, role: 0 }, { status: 6, role: 1 },
                          { status: 1, role: 1, isFirmwareOutdated: true }, { status: 1 }]
            const pills = rows.map(row => DeviceRules.updateStatusPill(row, AppStyle.accentFill, "", false))
            pills.push(DeviceRules.updateStatusPill({ status: 1 }, AppStyle.accentFill, "Flash failed", false))
            pills.push(DeviceRules.updateStatusPill({ status: 1 }, AppStyle.accentFill, "", true))
            pills.push({ color: AppStyle.errorColor, label: "Error" })
            return pills.map(p => ({ tag: p.label, color: p.color, label: p.label }))
        }
        function test_pillTextReadable(data) {
            const section = createTemporaryObject(sectionComponent, stage, { badgeColor: data.color, badgeText: data.label })
            const pill = part(section, "badgePill")
            verify(pill.visible)
            let label = null
            walk(pill, o => { if (isTextItem(o)) label = o })
            verify(label)
            const ratio = contrast(label.color, pill.color)
            verify(ratio >= 4.5, data.label + ": " + ratio.toFixed(2) + ":1")
        }
    }
}
