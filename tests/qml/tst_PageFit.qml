import QtQuick
import QtQuick.Controls
import QtTest
import TalvixLink
import "qrc:/TalvixLink/TalvixLinkContent/views"
import "qrc:/TalvixLink/TalvixLinkContent/views/Device"

// Pages at the sizes the window allows, from its minimum (1000 × 646, which
// leaves a page 760 × 606 beside the sidebar and above the status bar) to a
// full-HD screen: the controller page's header and pads picture, the device
// cards' grid and the licence pop-up stay inside the page.
Item {
    id: stage
    width: 1680
    height: 1040

    readonly property var unit255: ({ persistentId: "usb:255", serialNumber: "255",
                                      displayName: "Talvix Kalder [Master] (S/N: 255)" })
    readonly property var unitB: ({
        persistentId: "usb:B", displayName: "Kalder", subtitle: "Port B · USB", serialNumber: "305419896",
        firmwareVersion: "10.12.3", status: 1, iconKind: 0, source: "usb", transportType: "usb", role: 1,
        isCompatible: true, isFirmwareOutdated: false })
    readonly property var unitA: ({
        persistentId: "usb:A", displayName: "Kalder", subtitle: "Port A · USB", serialNumber: "4294967295",
        firmwareVersion: "2.0.0", status: 1, iconKind: 0, source: "usb", transportType: "usb", role: 0,
        isCompatible: true, isFirmwareOutdated: false })

    Component { id: kalderComponent; KalderView {} }
    Component { id: devicesComponent; DevicesView {} }
    Component { id: settingsComponent; SettingsView {} }

    TestCase {
        name: "PageFit"
        when: windowShown

        property var controller: StandIns.service("ApplicationController")
        property var updateModule: StandIns.service("UpdateModule")

        function init() {
            StandIns.resetAll()
        }

        function part(root, name) {
            const found = findChild(root, name)
            verify(found, name)
            return found
        }

        function box(item, page) {
            const at = item.mapToItem(page, 0, 0)
            return { left: at.x, top: at.y, right: at.x + item.width, bottom: at.y + item.height }
        }

        function create(component, width, height) {
            const page = createTemporaryObject(component, stage, { width: width, height: height })
            verify(page)
            waitForItemPolished(page)
            return page
        }

        function controllerPage(width, height) {
            controller.midiPairs = [stage.unit255]
            const view = create(kalderComponent, width, height)
            view.selectedKalderId = "usb:255"
            const loader = part(view, "padsLoader")
            tryCompare(loader, "status", Loader.Ready)
            waitForItemPolished(loader.item)
            return view
        }

        // Page sizes of the window sizes 1000 × 646, 1150 × 800, 1280 × 720, 1280 × 800 and 1920 × 1080.
        function pageSizes() {
            return [
                { tag: "1000x646", width: 760, height: 606 },
                { tag: "1150x800", width: 910, height: 760 },
                { tag: "1280x720", width: 1040, height: 680 },
                { tag: "1280x800", width: 1040, height: 760 },
                { tag: "1920x1080", width: 1680, height: 1040 }
            ]
        }

        // ---- The controller page's header and inspector ----

        function test_inspectorStaysWhole_data() { return pageSizes() }

        function test_inspectorStaysWhole(data) {
            const view = controllerPage(data.width, data.height)
            const inspector = box(part(view, "kalderInspector"), view)
            compare(inspector.right - inspector.left, 300)
            verify(inspector.right <= view.width, "the inspector ends at " + inspector.right)
            for (const name of ["selectorCard", "dataSourceSwitch", "copyFromKalderButton", "sendToKalderButton"]) {
                const shown = box(part(view, name), view)
                verify(shown.right <= inspector.left, name + " ends at " + shown.right + ", under the inspector")
            }
        }

        // Window sizes a small screen allows, below the layout's own minimum
        // (the window's minimum follows the screen), as pages: 800 × 600, and
        // 1366 × 768 under a scale of 1.5 and of 1.75.
        function narrowPageSizes() {
            return [
                { tag: "800x600", width: 560, height: 560 },
                { tag: "1366x768 at 1.5", width: 670, height: 472 },
                { tag: "1366x768 at 1.75", width: 541, height: 399 }
            ]
        }

        function narrowTabs() {
            return [
                { name: "pads", index: 0, loader: "padsLoader", controls: ["modeDropdown", "bankButton4"] },
                { name: "setlists", index: 1, loader: "setlistsLoader", controls: ["removeTrackButton", "trackSummary"] },
                { name: "configuration", index: 2, loader: "configLoader",
                  controls: ["themeToggle", "brightnessSlider", "kalModeDropdown", "screenDropdown"] }
            ]
        }

        // Every tab beside the inspector at every narrow size: no control lies
        // under the inspector, a press at Import's middle reaches Import, and
        // the page scrolled to its end shows the whole inspector.
        function test_narrowPageCoversNothing_data() {
            const rows = []
            for (const size of narrowPageSizes()) {
                for (const tab of narrowTabs())
                    rows.push({ tag: size.tag + ", " + tab.name, width: size.width, height: size.height, tab: tab })
            }
            return rows
        }

        function test_narrowPageCoversNothing(data) {
            const view = controllerPage(data.width, data.height)
            view.kalderAccordion.currentIndex = data.tab.index
            const loader = part(view, data.tab.loader)
            tryCompare(loader, "status", Loader.Ready)
            const tab = loader.item
            waitForItemPolished(tab)
            const inspector = part(view, "kalderInspector")
            compare(inspector.width, 300)
            const inspectorLeft = box(inspector, view).left
            const names = ["selectorCard", "dataSourceSwitch", "copyFromKalderButton", "sendToKalderButton",
                           "importButton", "exportButton"].concat(data.tab.controls)
            for (const name of names) {
                const shown = box(part(name.indexOf("Kalder") >= 0 || name === "selectorCard"
                                       || name === "dataSourceSwitch" ? view : tab, name), view)
                verify(shown.right <= inspectorLeft, name + " ends at " + shown.right + ", under the inspector at "
                       + inspectorLeft)
                verify(shown.left >= 0, name + " starts at " + shown.left)
            }
            mouseClick(part(tab, "importButton"))
            verify(view.importSelectionPopup.opened, "Import answered its press")
            view.importSelectionPopup.close()
            compare(view.kalderAccordion.currentIndex, data.tab.index)
            const flick = part(view, "kalderPageFlick")
            flick.contentX = flick.contentWidth - flick.width
            flick.contentY = flick.contentHeight - flick.height
            const end = box(inspector, view)
            verify(end.right <= view.width + 1, "the inspector ends at " + end.right + " of " + view.width)
            verify(end.bottom <= view.height + 1, "the inspector ends at " + end.bottom + " of " + view.height)
        }

        // A pad name at its limit of six letters is drawn whole, the pad at its
        // full size and at the smallest the picture takes.
        function test_padNameAtItsLimitIsWhole_data() {
            return [
                { tag: "MMMMMM, full size", name: "MMMMMM", width: 1680, height: 1040 },
                { tag: "WWWWWW, full size", name: "WWWWWW", width: 1680, height: 1040 },
                { tag: "MMMMMM, smallest", name: "MMMMMM", width: 760, height: 300 },
                { tag: "WWWWWW, smallest", name: "WWWWWW", width: 760, height: 300 }
            ]
        }

        function test_padNameAtItsLimitIsWhole(data) {
            const manager = StandIns.service("KalderManager")
            const view = controllerPage(data.width, data.height)
            const tab = part(view, "kalderPadsTab")
            for (let button = 2; button <= 5; ++button)
                manager.cachedButtons.getButton(button).name = data.name
            view.updatePadConfigs()
            // The pad's own text, whatever it is named.
            const hotspot = part(tab, "padHotspot2")
            const name = Array.from(hotspot.children).find(child => child.truncated !== undefined)
            verify(name, "the pad's name")
            tryCompare(name, "text", data.name)
            waitForItemPolished(tab)
            verify(!name.truncated, data.name + " is cut at " + name.width + " px")
            verify(name.contentWidth <= name.width + 1, "drawn " + name.contentWidth + " wide in " + name.width)
        }

        // One row while it fits; the buttons wrap below the card when it does not.
        function test_headerWrapsOnlyWhenNarrow_data() {
            return [
                { tag: "1000 wide", width: 760, wraps: true },
                { tag: "1280 wide", width: 1040, wraps: false }
            ]
        }

        function test_headerWrapsOnlyWhenNarrow(data) {
            // From another width first: the window is resized, not created at its size.
            const view = controllerPage(data.width === 760 ? 1040 : 760, 760)
            view.width = data.width
            const header = part(view, "deviceSelectorHeader")
            const sendButton = part(view, "sendToKalderButton")
            const card = box(part(view, "selectorCard"), view)
            tryVerify(() => (box(sendButton, view).top >= card.bottom) === data.wraps, 5000, "the header in " + header.columns + " columns, " + header.width + " wide")
            waitForItemPolished(header)
            waitForItemPolished(part(view, "tabStack").parent)
            const send = box(sendButton, view)
            const pill = box(part(view, "dataSourceSwitch"), view)
            // The switch stays beside the card, centred on its row.
            compare(pill.top + pill.bottom, card.top + card.bottom)
            if (!data.wraps)
                compare(send.top + send.bottom, card.top + card.bottom)
            // The tabs start below the whole header, wrapped or not.
            // The page's layout follows the header's new height at its next polish.
            tryVerify(() => box(part(view, "tabStack"), view).top >= send.bottom, 5000, "the tabs start under the buttons")
        }

        // ---- The pads picture ----

        function test_padsPictureStaysAboveTheBar_data() { return pageSizes() }

        function test_padsPictureStaysAboveTheBar(data) {
            const view = controllerPage(data.width, data.height)
            const tab = part(view, "kalderPadsTab")
            const area = part(tab, "padsPictureArea")
            const picture = part(tab, "padPicture")
            const tabBox = box(tab, view)
            verify(tabBox.bottom <= view.height, "the tab ends at " + tabBox.bottom)
            verify(box(picture, tab).right <= tab.width, "the picture is wider than the tab")
            // The pads stay large enough to hit.
            verify(part(tab, "padHotspot2").width >= 0.6 * 71)
            // What does not fit scrolls into view: at the end, the picture's bottom is inside the area.
            tryVerify(() => {
                area.contentItem.contentY = Math.max(0, area.contentItem.contentHeight - area.height)
                return box(picture, area).bottom <= area.height + 1
            }, 5000, "the picture ends at " + box(picture, area).bottom + " in an area of " + area.height)
        }

        // Where there is room the picture is drawn at its own size and nothing scrolls.
        function test_padsPictureFullSizeWhenThereIsRoom() {
            const view = controllerPage(1680, 1040)
            const tab = part(view, "kalderPadsTab")
            compare(part(tab, "padPicture").width, 455)
            compare(part(tab, "padHotspot3").x, 148)
            verify(part(tab, "padsPictureArea").contentItem.contentHeight <= part(tab, "padsPictureArea").height)
        }

        // ---- The device cards ----

        function test_deviceCardsKeepTheirWidth_data() {
            return [
                { tag: "1000 wide", width: 760, columns: 2 },
                { tag: "1150 wide", width: 910, columns: 2 },
                { tag: "1280 wide", width: 1040, columns: 3 },
                { tag: "1920 wide", width: 1680, columns: 3 }
            ]
        }

        function test_deviceCardsKeepTheirWidth(data) {
            controller.trackedRows = [stage.unitB, stage.unitA]
            controller.nicknames = { "305419896": "Stage Left" }
            updateModule.dfuDeviceListModel.rows = [{ persistentId: "dfu:bus:1-4", displayName: "DFU Device",
                                                      serialNumber: "" }]
            const view = create(devicesComponent, data.width, 760)
            waitForItemPolished(part(view, "knownGrid"))
            const repeater = part(view, "knownRepeater")
            compare(repeater.count, 3)
            const cards = []
            for (let i = 0; i < repeater.count; ++i)
                cards.push(repeater.itemAt(i))
            compare(view._columns, data.columns)
            for (const card of cards)
                tryCompare(card, "width", view._cellWidth)
            waitForItemPolished(part(view, "knownGrid"))
            for (const card of cards) {
                verify(card.width >= view._minimumCellWidth, "a card " + card.width + " wide")
                const inCard = box(card, card)
                for (const name of ["serialChipText", "fwChipText", "nameText", "statusDot"]) {
                    const item = findChild(card, name)
                    if (!item || !item.visible)
                        continue
                    verify(box(item, card).right <= inCard.right - 16 + 1,
                           card.displayName + ": " + name + " ends at " + box(item, card).right + " of " + card.width)
                }
                verify(!part(card, "nameText").truncated, card.displayName + " is cut")
            }
            // Side by side they neither overlap nor stand at different heights.
            for (let i = 1; i < cards.length; ++i) {
                const before = box(cards[i - 1], view)
                const next = box(cards[i], view)
                if (i % data.columns !== 0) {
                    verify(next.left >= before.right, "card " + i + " starts at " + next.left + ", the one before ends at "
                           + before.right)
                    compare(next.top, before.top, "cards " + (i - 1) + " and " + i + " share a row")
                } else {
                    verify(next.top >= before.bottom, "card " + i + " starts a row below")
                }
            }
        }

        // ---- The licence pop-up ----

        function test_licenceFitsThePage_data() { return pageSizes() }

        function test_licenceFitsThePage(data) {
            let text = "<html><body>"
            for (let i = 0; i < 80; ++i)
                text += "<p>Paragraph " + i + " of the licence agreement, long enough to wrap.</p>"
            controller.licencePage = text + "</body></html>"
            const page = create(settingsComponent, data.width, data.height)
            const popup = part(page, "licencePopup")
            popup.open()
            tryCompare(popup, "opened", true)
            verify(popup.height <= page.height, "the pop-up is " + popup.height + " high on a page of " + page.height)
            verify(popup.y >= 0 && popup.y + popup.height <= page.height, "the pop-up leaves the page at " + popup.y)
            verify(popup.x >= 0 && popup.x + popup.width <= page.width)
            const area = part(page, "licenceScrollView")
            verify(area.height > 0)
            verify(area.contentItem.contentHeight > area.height, "the text scrolls inside")
            const close = part(page, "licenceCloseButton")
            const closeBox = box(close, popup.contentItem)
            verify(closeBox.bottom <= popup.height, "Close lies below the pop-up's edge")
            popup.close()
            tryCompare(popup, "visible", false)
        }
    }
}
