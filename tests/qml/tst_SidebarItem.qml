import QtQuick
import QtTest
import TalvixLink

Item {
    id: stage
    width: 300
    height: 100

TestCase {
    id: testCase
    name: "SidebarItem"
    when: windowShown

    Component {
        id: itemComponent
        SidebarItem { width: 240 }
    }

    SignalSpy { id: clickSpy; signalName: "clicked" }

    function createItem(properties) {
        const item = createTemporaryObject(itemComponent, stage, properties || {})
        verify(item)
        return item
    }

    function test_dot_data() {
        return [
            { tag: "no dot without showStatusDot", show: false, running: true, kalder: true, daw: true, colour: "" },
            { tag: "nothing running", show: true, running: false, kalder: false, daw: false, colour: "" },
            { tag: "running only", show: true, running: true, kalder: false, daw: false, colour: "#4CAF50" },
            { tag: "both bridge ends", show: true, running: false, kalder: true, daw: true, colour: "#4CAF50" },
            { tag: "controller end only", show: true, running: false, kalder: true, daw: false, colour: "#FF9800" },
            { tag: "DAW end only", show: true, running: false, kalder: false, daw: true, colour: "#FF9800" },
            { tag: "one end outranks running", show: true, running: true, kalder: false, daw: true, colour: "#FF9800" }
        ]
    }

    function test_dot(data) {
        const item = createItem({ showStatusDot: data.show, isRunning: data.running,
                                  isBridgeKalderConnected: data.kalder, isBridgeDAWConnected: data.daw })
        const dot = findChild(item, "statusDot")
        compare(dot.visible, data.colour !== "")
        if (data.colour !== "")
            tryVerify(() => Qt.colorEqual(dot.color, data.colour), 1000, "dot colour " + dot.color)
    }

    function test_badges_data() {
        return [
            { tag: "none", warning: false, outdated: false, shown: "" },
            { tag: "outdated", warning: false, outdated: true, shown: "outdated" },
            { tag: "warning", warning: true, outdated: false, shown: "warning" },
            { tag: "warning outranks outdated", warning: true, outdated: true, shown: "warning" }
        ]
    }

    function test_badges(data) {
        const item = createItem({ hasWarning: data.warning, hasOutdated: data.outdated })
        compare(findChild(item, "warningBadge").visible, data.shown === "warning")
        compare(findChild(item, "outdatedBadge").visible, data.shown === "outdated")
    }

    function test_emptyIconLeavesNoGap() {
        const withIcon = createItem({ iconSource: "../assets/icons/bridge.svg" })
        const without = createItem({ iconSource: "" })
        const labelWith = findChild(withIcon, "label")
        const labelWithout = findChild(without, "label")
        compare(labelWithout.mapToItem(without, 0, 0).x, 12)
        compare(labelWith.mapToItem(withIcon, 0, 0).x, 12 + 20 + 12)
        verify(!findChild(without, "icon").visible)
    }

    function test_iconIsTintedInTheLabelColour() {
        const item = createItem({ iconSource: "../assets/icons/bridge.svg" })
        const icon = findChild(item, "icon")
        verify(String(icon.source).startsWith("image://tinted/94a3b8/qrc:/TalvixLink/TalvixLinkContent/assets/icons/bridge.svg"),
               icon.source)
        tryCompare(icon, "status", Image.Ready)
        item.active = true
        verify(String(icon.source).startsWith("image://tinted/f8fafc/"), icon.source)
        tryCompare(icon, "status", Image.Ready)
    }

    function test_activeLook() {
        const item = createItem({ text: "Bridge" })
        const label = findChild(item, "label")
        const background = findChild(item, "background")
        compare(label.font.weight, Font.Medium)
        item.active = true
        compare(label.font.weight, Font.DemiBold)
        verify(Qt.colorEqual(label.color, "#f8fafc"))
        tryCompare(background, "x", 5)
        // The pointer on and off an active entry changes nothing.
        mouseMove(item, 20, 20)
        mouseMove(stage, 290, 90)
        wait(0)
        compare(background.x, 5)
        compare(label.font.weight, Font.DemiBold)
    }

    function test_hoverHighlightsAndClickEmits() {
        const item = createItem()
        clickSpy.target = item
        clickSpy.clear()
        const background = findChild(item, "background")
        mouseMove(item, 20, 20)
        tryCompare(background, "x", 5)
        mouseClick(item, 100, 20)
        compare(clickSpy.count, 1)
        verify(!item.active, "the entry never changes active itself")
    }
}
}
