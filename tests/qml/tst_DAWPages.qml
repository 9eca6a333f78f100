import QtQuick
import QtQuick.Controls
import QtCore
import QtTest
import TalvixLink
import "qrc:/TalvixLink/TalvixLinkContent/views/DAW"
import "qrc:/TalvixLink/TalvixLinkContent/components"
import "qrc:/TalvixLink/TalvixLinkContent/style"
import "qrc:/TalvixLink/TalvixLinkContent/components/DAWRules.js" as Rules

// The installation card and the seven DAW pages against the stand-in services.
Item {
    id: stage
    width: 1000
    height: 800

    readonly property var liveA: ({ dawType: "ableton", dawDisplayName: "Ableton Live 12 Suite", dawVersion: "12.1",
        hasScripts: true, scriptDetails: [
            { name: "Kalder2_Master", isInstalled: true, version: "3.1.7" },
            { name: "Kalder2_Spare", isInstalled: false, version: "" }] })
    readonly property var plainApp: ({ dawType: "protools", dawDisplayName: "Pro Tools", dawVersion: "2024.6",
        hasScripts: false, scriptDetails: [] })

    Component { id: cardComponent; DAWInstallationCard { width: 500 } }
    Component { id: abletonComponent; AbletonView { width: stage.width; height: stage.height } }
    Component { id: protoolsComponent; ProtoolsView { width: stage.width; height: stage.height } }
    Component { id: logicComponent; LogicProView { width: stage.width; height: stage.height } }
    Component { id: qlabComponent; QLabView { width: stage.width; height: stage.height } }
    Component { id: cubaseComponent; CubaseView { width: stage.width; height: stage.height } }
    Component { id: reaperComponent; ReaperView { width: stage.width; height: stage.height } }
    Component { id: bitwigComponent; BitwigView { width: stage.width; height: stage.height } }

    TestCase {
        name: "DAWPages"
        when: windowShown

        property var controller: StandIns.service("ApplicationController")
        property var model: StandIns.service("DAWInstallationModel")

        function init() {
            StandIns.resetAll()
        }

        function part(root, name) {
            const found = findChild(root, name)
            verify(found, name)
            return found
        }

        function create(component) {
            const view = createTemporaryObject(component, stage)
            verify(view)
            waitForItemPolished(view)
            return view
        }

        function repeated(root, repeaterName) {
            const repeater = part(root, repeaterName)
            const items = []
            for (let i = 0; i < repeater.count; ++i)
                items.push(repeater.itemAt(i))
            return items
        }

        // The row decisions of the card (first column) and of the Reaper and
        // extension rows (second); only booleans count.
        function test_rowState_data() {
            return [
                { tag: "both flags false", entry: { isInstalled: true, version: "1.0", isCompatible: false, isUpToDate: false },
                  card: "incompatible", script: "incompatible" },
                { tag: "outdated", entry: { isInstalled: true, version: "1.0", isCompatible: true, isUpToDate: false },
                  card: "outdated", script: "outdated" },
                { tag: "not installed whatever the flags", entry: { isInstalled: false, version: "1.0", isCompatible: false },
                  card: "missing", script: "incompatible" },
                { tag: "plain installed entry", entry: { isInstalled: true, version: "1.0" }, card: "current", script: "current" },
                { tag: "no isInstalled", entry: { version: "1.0" }, card: "missing", script: "current" },
                { tag: "the text false", entry: { isInstalled: "true", version: "1.0", isCompatible: "false", isUpToDate: "false" },
                  card: "missing", script: "current" },
                { tag: "no version", entry: { isInstalled: true, version: "", isCompatible: false }, card: "incompatible", script: "missing" },
                { tag: "version not text", entry: { isInstalled: true, version: 3 }, card: "current", script: "missing" },
                { tag: "not a map", entry: null, card: "missing", script: "missing" }
            ]
        }
        function test_rowState(data) {
            compare(Rules.cardRowState(data.entry), data.card)
            compare(Rules.scriptRowState(data.entry), data.script)
        }

        function test_panelLinesSeparatorButtonAndTooltip() {
            compare(Rules.panelLines(true, []), { scanning: true, notDetected: false })
            compare(Rules.panelLines(true, [plainApp]), { scanning: true, notDetected: false })
            compare(Rules.panelLines(false, []), { scanning: false, notDetected: true })
            compare(Rules.panelLines(false, [plainApp]), { scanning: false, notDetected: false })
            compare(Rules.panelLines(undefined, "not a list"), { scanning: false, notDetected: true })
            compare([0, 1, 2].map(Rules.separatorShown), [false, true, true])
            compare(Rules.updateButtonShown(true, false), true)
            compare(Rules.updateButtonShown(true, true), false)
            compare(Rules.updateButtonShown(false, false), false)
            compare(Rules.updateButtonShown("true", false), false)
            compare(Rules.tooltipDescription("A\nB.", ""), "A\nB.")
            compare(Rules.tooltipDescription("A\nB.", "1.2.0"), "A\nB.\n\nTarget version: v1.2.0")
            compare(Rules.pathFieldText(""), "No folder selected")
            compare(Rules.pathFieldText("/x/y"), "/x/y")
        }

        function test_cardRows_data() {
            const accent = AppStyle.accentColor
            return [
                { tag: "both flags false", entry: { name: "M", isInstalled: true, version: "3.1.7", isCompatible: false,
                      isUpToDate: false, firmwareVersion: "2.1.0", latestVersion: "3.2.0" },
                  dot: "#f59e0b", text: "3.1.7", incompatible: "Incompatible with Kalder v2.1.0", update: "" },
                { tag: "outdated", entry: { name: "M", isInstalled: true, version: "3.1.7", isCompatible: true,
                      isUpToDate: false, firmwareVersion: "2.1.0", latestVersion: "3.2.0" },
                  dot: accent, text: "3.1.7", incompatible: "", update: "Update available (v3.2.0)" },
                { tag: "not installed", entry: { name: "M", isInstalled: false, version: "", isCompatible: false },
                  dot: "#ef4444", text: "not installed", incompatible: "", update: "" },
                { tag: "installed without version", entry: { name: "M", isInstalled: true, version: "" },
                  dot: "#22c55e", text: "installed", incompatible: "", update: "" },
                { tag: "keys missing", entry: { name: "M", isInstalled: true, version: "1.0", isUpToDate: false },
                  dot: accent, text: "1.0", incompatible: "", update: "Update available (v)" }
            ]
        }
        function test_cardRows(data) {
            const card = createTemporaryObject(cardComponent, stage, {
                installation: { dawDisplayName: "Live", dawVersion: "12", hasScripts: true, scriptDetails: [data.entry] } })
            const row = repeated(card, "scriptRows")[0]
            verify(Qt.colorEqual(part(row, "scriptDot").color, data.dot))
            compare(part(row, "scriptStateText").text, data.text)
            // The dot keeps the accent; a text in it takes the accent's lighter tint, readable on the card.
            verify(Qt.colorEqual(part(row, "scriptStateText").color,
                data.text === "not installed" ? AppStyle.textDimmed
                    : (Qt.colorEqual(data.dot, AppStyle.accentColor) ? AppStyle.accentText : data.dot)))
            compare(part(row, "incompatibleLine").visible, data.incompatible !== "")
            compare(part(row, "updateLine").visible, data.update !== "")
            if (data.incompatible !== "")
                compare(part(row, "incompatibleLine").text, data.incompatible)
            if (data.update !== "")
                compare(part(row, "updateLine").text, data.update)
        }

        function test_cardDefaultMapAndTwoRows() {
            const empty = createTemporaryObject(cardComponent, stage)
            compare(part(empty, "cardName").text, "")
            compare(part(empty, "versionText").text, "—")
            fuzzyCompare(part(empty, "versionChip").width, part(empty, "versionText").implicitWidth + 16, 1)
            verify(!part(empty, "scriptsSection").visible)
            compare(empty.implicitHeight, part(empty, "cardHeader").implicitHeight)
            verify(Qt.colorEqual(part(empty, "cardStatusDot").color, "#22c55e"))
            compare([part(empty, "cardStatusDot").width, part(empty, "cardStatusDot").height], [8, 8])

            const card = createTemporaryObject(cardComponent, stage, { installation: liveA })
            waitForItemPolished(card)
            const rows = repeated(card, "scriptRows")
            compare(rows.map(row => part(row, "scriptName").text), ["Kalder2_Master", "Kalder2_Spare"])
            compare(rows[1].y - rows[0].y, rows[0].height + 6)
            compare(part(card, "scriptsSection").x, 20)
            compare(part(card, "scriptName").textFormat, Text.PlainText)
        }

        function test_installationOnlyPages_data() {
            return [
                { tag: "Pro Tools", component: protoolsComponent, key: "protools", crumb: "Pro Tools",
                  text: "Pro Tools was not detected on this system." },
                { tag: "Logic Pro", component: logicComponent, key: "logic", crumb: "Logic Pro",
                  text: "Logic Pro was not detected on this system." },
                { tag: "QLab", component: qlabComponent, key: "qlab", crumb: "QLab",
                  text: "QLab was not detected on this system." },
                { tag: "Cubase", component: cubaseComponent, key: "cubase", crumb: "Cubase",
                  text: "Cubase was not detected on this system." }
            ]
        }
        function test_installationOnlyPages(data) {
            const page = create(data.component)
            compare(model.lastArguments("getInstallationsForDaw"), [data.key])
            compare(part(page, "breadcrumbName").text, data.crumb)
            compare(part(page, "notDetectedLine").text, data.text)
            compare(part(page, "breadcrumbName").font.family, AppStyle.fontFamily)
            compare(part(page, "breadcrumbRoot").font.family, AppStyle.fontFamily)
            compare(part(page, "installationsHeading").font.family, AppStyle.fontFamily)
            compare(part(page, "notDetectedLine").font.family, AppStyle.fontFamily)
            verify(!part(page, "updateButton").visible)

            const scanning = part(page, "scanningLine")
            const notDetected = part(page, "notDetectedLine")
            // Scanning × empty.
            compare([scanning.visible, notDetected.visible], [false, true])
            compare(part(page, "installationsPanel").height, notDetected.height + 60)
            model.isScanning = true
            compare([scanning.visible, notDetected.visible], [true, false])
            const entry = Object.assign({}, plainApp, { dawType: data.key })
            model.installationsByType = { [data.key]: [entry, entry] }
            model.isScanning = false
            model.scanFinished()
            compare(repeated(page, "installations").length, 2)
            compare([scanning.visible, notDetected.visible], [false, false])
            // A rescan shows the line above the kept cards; a failed one keeps them.
            model.isScanning = true
            compare([scanning.visible, notDetected.visible], [true, false])
            compare(repeated(page, "installations").length, 2)
            model.isScanning = false
            model.scanFinished()
            compare(repeated(page, "installations").length, 2)
            compare(model.callCount("getInstallationsForDaw"), 3)
            // Other types' installations stay off the page.
            model.installationsByType = { other: [entry] }
            model.scanFinished()
            compare(repeated(page, "installations").length, 0)
            verify(notDetected.visible)
        }

        function test_separatorBetweenCards() {
            model.installationsByType = { protools: [plainApp, plainApp, plainApp] }
            const page = create(protoolsComponent)
            const entries = repeated(page, "installations")
            const separators = entries.map(entry => part(entry, "installSeparator"))
            compare(separators.map(line => line.visible), [false, true, true])
            compare(entries[0].implicitHeight, part(entries[0], "installationCard").implicitHeight)
            const cardHeight = part(entries[1], "installationCard").height
            compare(entries[1].height, cardHeight + 33)
            compare(separators[1].height, 1)
            compare(separators[1].y, 16)
            const column = part(page, "installationsColumn")
            tryCompare(column, "implicitHeight", entries[0].height + entries[1].height + entries[2].height)
        }

        function test_hiddenPageIsCurrentWhenShownWithoutAQuery() {
            const page = create(qlabComponent)
            page.visible = false
            model.installationsByType = { qlab: [plainApp] }
            model.scanFinished()
            compare(model.callCount("getInstallationsForDaw"), 2)
            page.visible = true
            waitForItemPolished(page)
            compare(model.callCount("getInstallationsForDaw"), 2)
            compare(repeated(page, "installations").length, 1)
            compare(part(page, "installationCard").visible, true)
        }

        function test_scrollAreaSetUp() {
            const page = create(cubaseComponent)
            const area = part(page, "dawScrollView")
            compare(controller.lastArguments("setFiltersChildMouseEvents")[0], area.contentItem)
            compare(controller.lastArguments("setFiltersChildMouseEvents")[1], false)
            compare(area.contentItem.boundsBehavior, Flickable.StopAtBounds)
            compare(area.ScrollBar.vertical.policy, ScrollBar.AlwaysOff)
            const many = []
            for (let i = 0; i < 20; ++i)
                many.push(plainApp)
            model.installationsByType = { cubase: many }
            model.scanFinished()
            tryCompare(area.ScrollBar.vertical, "policy", ScrollBar.AlwaysOn)
        }

        function test_abletonListFromTheControllerAndItsReloads() {
            controller.annotatedAbletonInstallations = [liveA]
            const page = create(abletonComponent)
            compare(model.callCount("getInstallationsForDaw"), 0)
            compare(controller.callCount("getAnnotatedAbletonInstallations"), 1)
            compare(repeated(page, "installations").length, 1)
            controller.annotatedAbletonInstallations = [liveA, liveA]
            controller.scriptCompatibilityChanged()
            compare(repeated(page, "installations").length, 2)
            model.scanFinished()
            compare(controller.callCount("getAnnotatedAbletonInstallations"), 3)
            controller.bitwigCompatibilityChanged()
            compare(controller.callCount("getAnnotatedAbletonInstallations"), 3)
            compare(part(page, "notDetectedLine").text, "Ableton Live was not detected on this system.")
        }

        function test_updateButtons_data() {
            return [
                { tag: "Ableton", component: abletonComponent, button: "abletonViewUpdateBtn", type: "ableton",
                  available: "hasAbletonScriptUpdateAvailable", version: "abletonScriptUpdateVersion",
                  title: "Update Ableton Scripts",
                  description: "Download and install the compatible\nAbleton MIDI Remote Scripts." },
                { tag: "Reaper", component: reaperComponent, button: "reaperViewUpdateBtn", type: "reaper",
                  available: "hasReaperScriptUpdateAvailable", version: "reaperScriptUpdateVersion",
                  title: "Update Reaper Scripts", description: "Download and install the compatible\nReaper scripts." },
                { tag: "Bitwig", component: bitwigComponent, button: "bitwigUpdateBtn", type: "bitwig",
                  available: "hasBitwigExtensionUpdateAvailable", version: "bitwigExtensionUpdateVersion",
                  title: "Update Bitwig Extension", description: "Download and install the compatible\nBitwig extension." }
            ]
        }
        function test_updateButtons(data) {
            const page = create(data.component)
            const button = part(page, data.button)
            const cases = [[false, false, false], [false, true, false], [true, true, false], [true, false, true]]
            for (const [available, running, shown] of cases) {
                controller[data.available] = available
                controller.scriptUpdateInProgress = running
                compare(button.visible, shown, "available " + available + ", running " + running)
            }
            const tooltip = part(page, data.button + "Tooltip")
            compare(tooltip.title, data.title)
            compare(tooltip.description, data.description)
            controller[data.version] = "3.2.0"
            compare(tooltip.description, data.description + "\n\nTarget version: v3.2.0")
            verify(Qt.colorEqual(button.color, AppStyle.accentFill))
            mouseMove(button, button.width / 2, button.height / 2)
            tryVerify(() => Qt.colorEqual(button.color, AppStyle.accentFillHover))
            mouseClick(button)
            compare(controller.lastArguments("startScriptUpdate"), [data.type])
        }

        function test_reaperFolderAndList_data() {
            const script = { name: "Kalder_Transport", version: "1.1.0", isCompatible: true, isUpToDate: true }
            return [
                { tag: "no folder, empty", folder: "", scripts: [], text: "No folder selected", listShown: false, emptyLine: false, rows: 0 },
                { tag: "no folder, scripts", folder: "", scripts: [script], text: "No folder selected", listShown: false, emptyLine: false, rows: 1 },
                { tag: "folder, empty", folder: "/Users/ana/REAPER/Scripts", scripts: [],
                  text: "/Users/ana/REAPER/Scripts", listShown: true, emptyLine: true, rows: 0 },
                { tag: "folder, scripts", folder: "/Users/ana/REAPER/Scripts", scripts: [script, script],
                  text: "/Users/ana/REAPER/Scripts", listShown: true, emptyLine: false, rows: 2 }
            ]
        }
        function test_reaperFolderAndList(data) {
            controller.reaperScriptFolder = data.folder
            controller.annotatedReaperScripts = data.scripts
            const page = create(reaperComponent)
            const path = part(page, "pathText")
            compare(path.text, data.text)
            verify(Qt.colorEqual(path.color, data.folder !== "" ? AppStyle.textPrimary : AppStyle.textSecondary))
            compare(path.elide, Text.ElideMiddle)
            compare(part(page, "scriptsList").visible, data.listShown)
            compare(part(page, "emptyFolderLine").visible, data.emptyLine)
            compare(repeated(page, "scriptRows").length, data.rows)
            compare(model.lastArguments("getInstallationsForDaw"), ["reaper"])
        }

        function test_reaperRowsAndRefreshes() {
            controller.reaperScriptFolder = "/r"
            controller.annotatedReaperScripts = [
                { name: "A", version: "", isCompatible: false },
                { name: "B", version: "1.0.0", isCompatible: false, isUpToDate: false, firmwareVersion: "2.1.0" },
                { name: "C", version: "1.0.0", isCompatible: true, isUpToDate: false, latestVersion: "1.1.0" },
                { name: "D", version: "1.1.0" }]
            const page = create(reaperComponent)
            const rows = repeated(page, "scriptRows")
            compare(rows.map(row => part(row, "scriptVersionText").text), ["no version", "1.0.0", "1.0.0", "1.1.0"])
            compare(rows.map(row => part(row, "incompatibleLine").visible), [false, true, false, false])
            compare(part(rows[1], "incompatibleLine").text, "Incompatible with Kalder v2.1.0")
            compare(rows.map(row => part(row, "updateLine").visible), [false, false, true, false])
            compare(part(rows[2], "updateLine").text, "Update available (v1.1.0)")
            verify(Qt.colorEqual(part(rows[0], "scriptDot").color, "#ef4444"))
            verify(Qt.colorEqual(part(rows[3], "scriptDot").color, "#22c55e"))

            // Reloads on the folder and on compatibility, not on a scan.
            compare(controller.callCount("getAnnotatedReaperScripts"), 1)
            controller.annotatedReaperScripts = []
            model.scanFinished()
            compare(controller.callCount("getAnnotatedReaperScripts"), 1)
            controller.scriptCompatibilityChanged()
            compare(repeated(page, "scriptRows").length, 0)
            controller.reaperScriptFolder = "/other"
            compare(controller.callCount("getAnnotatedReaperScripts"), 3)
        }

        function test_reaperStartingFolder() {
            const page = create(reaperComponent)
            const dialog = part(page, "scriptsFolderDialog")
            compare(dialog.title, "Select Reaper Scripts Folder")
            compare(String(page.startFolder()), String(StandardPaths.writableLocation(StandardPaths.DocumentsLocation)))
            const stored = AppHarness.makeFolder("start/a b/#1 %x ü")
            controller.reaperScriptFolder = stored
            page.openFolderDialog()
            compare(controller.lastArguments("urlFromLocalFile"), [stored])
            compare(controller.localFileFromUrl(dialog.currentFolder), stored)
            dialog.close()
            compare(controller.callCount("setReaperScriptFolder"), 1)
        }

        function test_reaperChosenFolder_data() {
            return [
                { tag: "blank, hash, percent, umlaut", make: "chosen/a b/#1 %x ü", url: "", written: true },
                { tag: "the stored folder", make: "stored", url: "", written: false },
                { tag: "missing folder", make: "", url: "missing/a b", written: false, warning: "Not an existing folder" },
                { tag: "not a local file", make: "", url: "https://example.com/Scripts", remote: true, written: false,
                  warning: "Not a local folder" }
            ]
        }
        function test_reaperChosenFolder(data) {
            const storedPath = AppHarness.makeFolder("stored")
            controller.reaperScriptFolder = storedPath
            const page = create(reaperComponent)
            controller.clearCalls()
            let path = data.make !== "" ? AppHarness.makeFolder(data.make) : AppHarness.scratchPath(data.url)
            const url = data.remote ? data.url : controller.urlFromLocalFile(path)
            if (data.warning)
                ignoreWarning(new RegExp("\\[ReaperView\\] " + data.warning))
            page.acceptFolder(url)
            compare(controller.callCount("setReaperScriptFolder"), data.written ? 1 : 0)
            compare(controller.reaperScriptFolder, data.written ? path : storedPath)
        }

        function test_reaperCancelledDialogWritesNothing() {
            const page = create(reaperComponent)
            const dialog = part(page, "scriptsFolderDialog")
            page.openFolderDialog()
            dialog.reject()
            compare(controller.callCount("setReaperScriptFolder"), 0)
            compare(controller.callCount("getAnnotatedReaperScripts"), 1)
        }

        function test_bitwigExtensionRow_data() {
            const accent = AppStyle.accentColor
            return [
                { tag: "no version", ext: { name: "Kalder", version: "", isCompatible: false },
                  dot: "#ef4444", badge: "no version", incompatible: false, update: false },
                { tag: "incompatible and outdated", ext: { name: "Kalder", version: "1.0.0", isCompatible: false,
                      isUpToDate: false, firmwareVersion: "2.1.0" },
                  dot: "#f59e0b", badge: "1.0.0", incompatible: true, update: false },
                { tag: "outdated", ext: { name: "Kalder", version: "1.2.0", isCompatible: true, isUpToDate: false,
                      latestVersion: "1.1.0" },
                  dot: accent, badge: "1.2.0", incompatible: false, update: true },
                { tag: "flags as text", ext: { name: "Kalder", version: "1.0.0", isCompatible: "false", isUpToDate: 0 },
                  dot: "#22c55e", badge: "1.0.0", incompatible: false, update: false }
            ]
        }
        function test_bitwigExtensionRow(data) {
            controller.annotatedBitwigExtensions = [data.ext, { name: "Second", version: "" }]
            const page = create(bitwigComponent)
            const row = part(page, "extensionRow")
            verify(row.visible)
            compare(part(page, "extensionName").text, "Kalder extension")
            verify(Qt.colorEqual(part(page, "extensionDot").color, data.dot))
            compare(part(page, "extVersionBadge").text, data.badge)
            compare(part(page, "extensionIncompatibleLine").visible, data.incompatible)
            compare(part(page, "extensionUpdateLine").visible, data.update)
            if (data.incompatible)
                compare(part(page, "extensionIncompatibleLine").text, "Incompatible with Kalder v2.1.0")
            if (data.update)
                compare(part(page, "extensionUpdateLine").text, "Update available (v1.1.0)")
        }

        function test_bitwigReloadsOnlyOnItsSignal() {
            const page = create(bitwigComponent)
            compare(model.lastArguments("getInstallationsForDaw"), ["bitwig"])
            verify(!part(page, "panelFooter").visible)
            verify(part(page, "bitwigInstallationsColumn"))
            controller.annotatedBitwigExtensions = [{ name: "Kalder", version: "1.0.0" }]
            model.scanFinished()
            controller.scriptCompatibilityChanged()
            page.visible = false
            page.visible = true
            compare(controller.callCount("getAnnotatedBitwigExtensions"), 1)
            verify(!part(page, "panelFooter").visible)
            controller.bitwigCompatibilityChanged()
            compare(controller.callCount("getAnnotatedBitwigExtensions"), 2)
            verify(part(page, "extensionRow").visible)
            tryCompare(part(page, "panelFooter"), "y", part(page, "notDetectedLine").height + 8)
        }
    }
}
