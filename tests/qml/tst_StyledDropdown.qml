import QtQuick
import QtTest
import QtQuick.Controls
import TalvixLink

Item {
    id: stage
    width: 400
    height: 600

    Component {
        id: dropdownComponent
        StyledDropdown { width: 200 }
    }

    SignalSpy { id: activatedSpy; signalName: "activated" }

    // A field inside a page that scrolls and clips.
    Component {
        id: scrolledComponent
        Flickable {
            property alias dropdown: scrolledDropdown
            width: 300
            height: 300
            clip: true
            contentHeight: 1200
            StyledDropdown {
                id: scrolledDropdown
                y: 100
                width: 200
                model: ["Bank 1", "Bank 2", "Bank 3", "Bank 4"]
            }
        }
    }

    Component {
        id: backdropComponent
        Rectangle { anchors.fill: parent; color: "white" }
    }

    TestCase {
        name: "StyledDropdown"
        when: windowShown

        function createDropdown(properties) {
            const dropdown = createTemporaryObject(dropdownComponent, stage, properties || {})
            verify(dropdown)
            activatedSpy.target = dropdown
            activatedSpy.clear()
            return dropdown
        }

        function popupOf(dropdown) {
            return findChild(dropdown, "dropdownPopup")
        }

        function openPopup(dropdown) {
            mouseClick(findChild(dropdown, "dropdownButton"))
            tryCompare(popupOf(dropdown), "opened", true)
            waitForItemPolished(popupOf(dropdown).contentItem)
        }

        function row(dropdown, index) {
            const list = popupOf(dropdown).contentItem
            return list.itemAtIndex(index)
        }

        // Near the window's bottom the list keeps clear of the status bar: it opens
        // upward where there is more room, or shortens (and scrolls) where it is.
        function test_listStaysAboveTheStatusBar_data() {
            return [
                { tag: "low field opens upward", y: 480, items: 8, up: true },
                { tag: "room below opens downward", y: 40, items: 8, up: false },
                { tag: "low field, tall list", y: 330, items: 30, up: true },
                { tag: "middle field, tall list shortened below", y: 250, items: 30, up: false }
            ]
        }
        function test_listStaysAboveTheStatusBar(data) {
            const names = []
            for (let i = 0; i < data.items; ++i)
                names.push("Mode " + i)
            const dropdown = createDropdown({ model: names, y: data.y })
            openPopup(dropdown)
            const popup = popupOf(dropdown)
            const field = dropdown.mapToItem(null, 0, 0).y
            const top = field + popup.y
            const bottom = top + popup.height
            const limit = dropdown.Window.height - dropdown.bottomReserve
            verify(top >= 0, "list top at " + top)
            verify(bottom <= limit, "list bottom at " + bottom + ", status bar from " + limit)
            verify(bottom <= field || top >= field + dropdown.height, "the list leaves the field visible")
            compare(popup.y < 0, data.up)
            verify(popup.height >= dropdown.rowHeight)
        }

        function checkListInWindow(dropdown) {
            const popup = popupOf(dropdown)
            const field = dropdown.mapToItem(null, 0, 0).y
            const top = field + popup.y
            const bottom = top + popup.height
            const limit = dropdown.Window.height - dropdown.bottomReserve
            verify(top >= 0, "list top at " + top)
            verify(bottom <= limit, "list bottom at " + bottom + ", status bar from " + limit)
            verify(bottom <= field || top >= field + dropdown.height, "the list leaves the field visible")
        }

        // An open list follows its field when the field or the window moves, and
        // closes once the field is out of sight.
        function test_openListFollowsItsField_data() {
            return [
                { tag: "field moved near the bottom", y: 40, change: d => { d.y = 500 }, open: true, up: true },
                { tag: "field moved back up", y: 500, change: d => { d.y = 40 }, open: true, up: false },
                { tag: "window made lower", y: 300, change: d => { d.Window.window.height = 420 }, open: true,
                  up: true },
                { tag: "field hidden", y: 40, change: d => { d.visible = false }, open: false },
                { tag: "field moved off the window", y: 40, change: d => { d.y = 900 }, open: false }
            ]
        }
        function test_openListFollowsItsField(data) {
            const win = stage.Window.window
            const height = win.height
            const names = []
            for (let i = 0; i < 8; ++i)
                names.push("Bank " + (i + 1))
            const dropdown = createDropdown({ model: names, y: data.y })
            openPopup(dropdown)
            const popup = popupOf(dropdown)
            try {
                checkListInWindow(dropdown)
                data.change(dropdown)
                if (data.open) {
                    tryVerify(() => (popup.y < 0) === data.up, 5000, "the list did not turn")
                    verify(popup.opened)
                    checkListInWindow(dropdown)
                } else {
                    tryCompare(popup, "visible", false)
                }
            } finally {
                win.height = height
                tryCompare(win, "height", height)
            }
        }

        function test_listClosesWhenItsFieldScrollsAway() {
            const page = createTemporaryObject(scrolledComponent, stage)
            const dropdown = page.dropdown
            openPopup(dropdown)
            const popup = popupOf(dropdown)
            // Scrolled a little, the field stays in sight and the list with it.
            page.contentY = 50
            verify(popup.opened)
            compare(Math.round(dropdown.mapToItem(null, 0, 0).y + popup.y),
                    Math.round(page.mapToItem(null, 0, 0).y + 50 + dropdown.height + 4))
            page.contentY = 400
            tryCompare(popup, "visible", false)
        }

        function test_pickEmitsActivatedAndCloses() {
            const dropdown = createDropdown({ model: ["Play", "Stop", "Next"] })
            openPopup(dropdown)
            mouseClick(row(dropdown, 1))
            compare(activatedSpy.count, 1)
            compare(activatedSpy.signalArguments[0][0], 1)
            compare(activatedSpy.signalArguments[0][1], "Stop")
            compare(dropdown.currentValue, "Stop")
            compare(dropdown.currentIndex, 1)
            tryCompare(popupOf(dropdown), "visible", false)
            // Picking the chosen row again emits again.
            openPopup(dropdown)
            mouseClick(row(dropdown, 1))
            compare(activatedSpy.count, 2)
        }

        // The shadow is drawn with plain rectangles: darkest at the pop-up's edge,
        // gone a few pixels out, on every scene graph back end.
        function test_popupCastsAShadow() {
            const backdrop = createTemporaryObject(backdropComponent, stage)
            const dropdown = createDropdown({ x: 100, y: 20, model: ["A", "B", "C"] })
            openPopup(dropdown)
            const fill = findChild(popupOf(dropdown).background, "dropdownFill")
            verify(fill)
            waitForRendering(stage)
            const image = grabImage(stage)
            const edge = fill.mapToItem(stage, fill.width + 1, fill.height / 2)
            const out = fill.mapToItem(stage, fill.width + 3 * 2 * 4, fill.height / 2)
            const grey = (p) => image.red(Math.round(p.x), Math.round(p.y))
            compare(grey(out), 255, "no shadow far from the pop-up")
            verify(grey(edge) < 200 && grey(edge) > 120, "shadow at the edge: " + grey(edge))
            backdrop.destroy()
        }

        function test_hostValueEmitsNothing() {
            const dropdown = createDropdown({ model: ["A", "B"] })
            dropdown.currentValue = "B"
            dropdown.currentIndex = 1
            compare(activatedSpy.count, 0)
            compare(findChild(dropdown, "valueText").text, "B")
        }

        function test_popupHeight_data() {
            return [
                { tag: "empty", n: 0, height: 20, scrolls: false },
                { tag: "one", n: 1, height: 56, scrolls: false },
                { tag: "seven", n: 7, height: 272, scrolls: false },
                { tag: "eight", n: 8, height: 300, scrolls: false },
                { tag: "nine", n: 9, height: 300, scrolls: true }
            ]
        }

        function test_popupHeight(data) {
            const entries = []
            for (let i = 0; i < data.n; ++i)
                entries.push("Entry " + (i + 1))
            const dropdown = createDropdown({ model: entries })
            openPopup(dropdown)
            compare(popupOf(dropdown).height, data.height)
            const bar = popupOf(dropdown).contentItem.ScrollBar.vertical
            compare(bar.policy === ScrollBar.AlwaysOn, data.scrolls)
        }

        function test_valueAndIndexAreIndependent() {
            const dropdown = createDropdown({ model: ["A", "B", "C"], currentValue: "B", currentIndex: 1 })
            dropdown.currentIndex = 2
            compare(findChild(dropdown, "valueText").text, "B")
            openPopup(dropdown)
            verify(row(dropdown, 1).isSelected)
            verify(!row(dropdown, 2).isSelected)
            dropdown.model = ["X", "Y"]
            compare(dropdown.currentValue, "B")
            compare(dropdown.currentIndex, 2)
        }

        function test_unknownValueShownUnchanged() {
            const dropdown = createDropdown({ model: ["A", "A", "C"], currentValue: "A" })
            openPopup(dropdown)
            verify(row(dropdown, 0).isSelected && row(dropdown, 1).isSelected, "equal texts are both highlighted")
            dropdown.currentValue = "Z"
            compare(findChild(dropdown, "valueText").text, "Z")
            verify(!row(dropdown, 0).isSelected && !row(dropdown, 2).isSelected)
        }

        function test_readOnlyCannotOpen() {
            const dropdown = createDropdown({ model: ["A"], readOnly: true })
            const text = findChild(dropdown, "valueText")
            compare(text.text, "Select...")
            verify(Qt.colorEqual(text.color, "#94a3b8"))
            verify(!findChild(dropdown, "arrow").visible)
            mouseClick(findChild(dropdown, "dropdownButton"))
            wait(0)
            verify(!popupOf(dropdown).visible)
        }

        function test_fieldClickClosesAnOpenPopup() {
            const dropdown = createDropdown({ model: ["A"] })
            openPopup(dropdown)
            mouseClick(findChild(dropdown, "dropdownButton"))
            tryCompare(popupOf(dropdown), "visible", false)
            compare(activatedSpy.count, 0)
        }
    }
}
