import QtQuick
import QtTest
import TalvixLink

// The controller page's header (unit card, data source switch, copy and send)
// is laid out alike however the page first came up: with a unit remembered
// from the last run while another page is shown, with a unit that connects
// while the page is hidden, or picked by hand.
Item {
    id: stage
    width: 1280
    height: 800

    readonly property var unit255: ({ persistentId: "usb:255", serialNumber: "255",
                                      displayName: "Talvix Kalder [Master] (S/N: 255)" })

    Component { id: layoutComponent; MainLayout { width: stage.width; height: stage.height } }

    TestCase {
        name: "ControllerHeader"
        when: windowShown

        property var controller: StandIns.service("ApplicationController")
        property var manager: StandIns.service("KalderManager")

        function init() {
            StandIns.resetAll()
            controller.midiPairs = [stage.unit255]
        }

        function part(root, name) {
            const found = findChild(root, name)
            verify(found, name)
            return found
        }

        function box(item, page) {
            const at = item.mapToItem(page, 0, 0)
            return { left: at.x, top: at.y, right: at.x + item.width, bottom: at.y + item.height,
                     width: item.width, height: item.height }
        }

        function test_headerLaidOutHoweverThePageCameUp_data() {
            return [
                { tag: "remembered unit, page shown later", before: true, wide: true },
                { tag: "unit connects while the page is hidden", before: false, wide: true },
                { tag: "remembered unit on a narrow window", before: true, wide: false },
                { tag: "picked by hand", pick: true, wide: true }
            ]
        }

        function test_headerLaidOutHoweverThePageCameUp(data) {
            stage.width = data.wide ? 1280 : 1000
            if (data.before)
                manager.configSelectedDeviceId = "usb:255"
            const layout = createTemporaryObject(layoutComponent, stage)
            verify(layout)
            waitForRendering(layout)
            const view = part(layout, "kalderView")
            if (!data.before && !data.pick) {
                manager.configSelectedDeviceId = "usb:255"
                waitForRendering(layout)
            }
            layout.selectPage(2)
            if (data.pick) {
                waitForRendering(layout)
                view.selectedKalderId = "usb:255"
            }
            tryCompare(view, "selectedKalderId", "usb:255")
            const header = part(view, "deviceSelectorHeader")
            const card = part(view, "selectorCard")
            const pill = part(view, "dataSourceSwitch")
            const copy = part(view, "copyFromKalderButton")
            const send = part(view, "sendToKalderButton")
            // Wait until the header stands still, then read it once.
            let last = ""
            tryVerify(() => {
                const now = JSON.stringify([box(card, view), box(pill, view), box(copy, view), box(send, view)])
                const still = now === last
                last = now
                return still && pill.width > 0
            }, 5000, "the header comes to rest with a switch that has a size")
            const c = box(card, view), p = box(pill, view), k = box(copy, view), s = box(send, view)
            compare(p.width, 100, "the switch's width")
            compare(p.height, 28, "the switch's height")
            verify(p.left >= c.right, "the switch starts right of the unit's name, at " + p.left)
            for (const b of [k, s]) {
                const beside = b.left >= p.right
                const below = b.top >= c.bottom
                verify(beside || below, "a button stands clear of the card and the switch: " + JSON.stringify(b))
                verify(b.width > 0 && b.right <= header.width + 1, "a button inside the header")
            }
            verify(s.left >= k.right, "send stands right of copy")
            // The tabs follow the header at the column's spacing, wrapped or not.
            const tabs = part(view, "tabStack")
            tryVerify(() => box(tabs, view).top === box(header, view).bottom + 30, 5000,
                      "the tabs start 30 px under the header: " + box(tabs, view).top + ", header " + JSON.stringify(box(header, view)))
            compare(header.height, header.wraps ? 95 : 50)
        }
    }
}
