import QtQuick
import QtTest
import TalvixLink

Item {
    id: stage
    width: 600
    height: 400

    Component { id: tooltipHost
        Item {
            width: 100; height: 40
            property alias area: area
            property alias tip: tip
            MouseArea { id: area; anchors.fill: parent; hoverEnabled: true }
            TitledTooltip { id: tip; title: "Update"; description: "line one\nline two"; visible: area.containsMouse }
        }
    }
    Component { id: colorComponent; ColorSelector {} }
    Component { id: linkComponent; LinkButton {} }
    Component { id: checkComponent; StyledCheckBox { text: "MIDI IN" } }
    Component { id: dotComponent; ModifiedDot {} }
    Component { id: knobComponent; Knob {} }
    Component { id: spyComponent; SignalSpy {} }

    TestCase {
        id: testCase
        name: "SmallControls"
        when: windowShown

        function spyOn(target, signalName) {
            return createTemporaryObject(spyComponent, testCase, { target: target, signalName: signalName })
        }

        function test_tooltipTiming() {
            const host = createTemporaryObject(tooltipHost, stage)
            const tip = host.tip
            compare(tip.delay, 300)
            compare(tip.timeout, 4000)
            tip.customTimeout = 250
            compare(tip.timeout, 250)
            mouseMove(host, 50, 20)
            verify(!tip.opened, "not shown before the delay")
            tryCompare(tip, "opened", true)
            // The time-out hides it while the pointer stays.
            tryCompare(tip, "opened", false)
            verify(host.area.containsMouse)
        }

        function test_tooltipLayout() {
            const host = createTemporaryObject(tooltipHost, stage)
            host.tip.title = "A title much longer than one hundred and eighty pixels of width"
            host.tip.delay = 0
            host.tip.visible = true
            tryCompare(host.tip, "opened", true)
            const divider = findChild(host.tip.contentItem, "tooltipDivider")
            compare(divider.width, 180)
            tryVerify(() => host.tip.contentItem.implicitWidth > 200, 1000, "a long title widens the tip")
            compare(findChild(host.tip.contentItem, "tooltipDescription").width, 180)
        }

        function test_colourSwatches_data() {
            return [
                { tag: "Blue", colour: "#3b82f6", value: 0 },
                { tag: "Red", colour: "#ef4444", value: 1 },
                { tag: "Green", colour: "#22c55e", value: 2 },
                { tag: "Yellow", colour: "#eab308", value: 3 },
                { tag: "Magenta", colour: "#ec4899", value: 4 },
                { tag: "Cyan", colour: "#06b6d4", value: 5 },
                { tag: "Orange", colour: "#f97316", value: 6 },
                { tag: "White", colour: "#f5f5f5", value: 7 },
                { tag: "Black", colour: "#1a1a1a", value: 8 },
                { tag: "Grey", colour: "#6b7280", value: 9 }
            ]
        }

        function test_colourSwatches(data) {
            const selector = createTemporaryObject(colorComponent, stage)
            const entry = selector.colorModel[data.value]
            compare(entry.name, data.tag)
            compare(entry.colorValue, data.colour)
            compare(entry.enumValue, data.value)
            const spy = spyOn(selector, "colorSelected")
            waitForRendering(selector)
            mouseClick(findChild(findChild(selector, "swatch_" + data.tag), "area"))
            compare(spy.count, 1)
            verify(Qt.colorEqual(spy.signalArguments[0][0], data.colour))
            compare(spy.signalArguments[0][1], data.tag)
            compare(selector.selectedColorName, data.tag)
            const swatch = findChild(selector, "swatch_" + data.tag)
            const mark = findChild(swatch, "checkMark")
            verify(mark.visible)
            verify(Qt.colorEqual(mark.color, data.tag === "White" ? "#000000" : "#ffffff"))
            compare(findChild(swatch, "fill").border.width, 2)
        }

        function test_colourMatchedAsColour() {
            const selector = createTemporaryObject(colorComponent, stage)
            verify(findChild(findChild(selector, "swatch_Blue"), "checkMark").visible, "Blue by default")
            selector.selectedColor = "#EAB308"
            verify(findChild(findChild(selector, "swatch_Yellow"), "checkMark").visible)
            selector.selectedColor = "#123456"
            for (const entry of selector.colorModel)
                verify(!findChild(findChild(selector, "swatch_" + entry.name), "checkMark").visible, entry.name)
        }

        function test_linkButton() {
            const button = createTemporaryObject(linkComponent, stage, { text: "Website" })
            const label = findChild(button, "label")
            compare(button.width, label.implicitWidth + 24)
            button.iconSource = "../assets/icons/website.svg"
            tryCompare(button, "width", 16 + 8 + label.implicitWidth + 24)
            const background = findChild(button, "background")
            const spy = spyOn(button, "clicked")
            const labelY = label.mapToItem(button, 0, 0).y
            mouseMove(button, 10, 10)
            tryCompare(background, "y", -2)
            verify(Qt.colorEqual(background.border.color, "#a855f7"))
            compare(label.mapToItem(button, 0, 0).y, labelY, "only the background lifts")
            mouseClick(button)
            compare(spy.count, 1)
            mouseMove(stage, 590, 390)
            tryCompare(background, "y", 0)
        }

        function test_checkBox() {
            const box = createTemporaryObject(checkComponent, stage)
            const toggled = spyOn(box, "toggled")
            const mark = findChild(box, "mark")
            box.checked = true
            verify(mark.visible)
            compare(toggled.count, 0, "a host change is not a toggle")
            mouseClick(box)
            verify(!box.checked)
            compare(toggled.count, 1)
            verify(Qt.colorEqual(findChild(box, "indicator").border.color, AppStyle.checkBoxOutline))
        }

        function test_modifiedDot() {
            const shown = createTemporaryObject(dotComponent, stage, { modified: true })
            compare(shown.opacity, 1.0, "no fade at creation")
            verify(shown.visible)
            shown.modified = false
            verify(!shown.visible, "hides at once")
            tryCompare(shown, "opacity", 0)
            shown.modified = true
            verify(shown.visible)
            verify(shown.opacity < 1.0, "fades in")
            tryCompare(shown, "opacity", 1.0)
        }

        function test_knobGrowsUnderThePointer() {
            const knob = createTemporaryObject(knobComponent, stage, { value: 127 })
            compare(findChild(knob, "indicator").rotation, 0)
            mouseMove(knob, 35, 45)
            tryCompare(knob, "scale", 1.05)
            mouseMove(stage, 590, 390)
            tryCompare(knob, "scale", 1.0)
        }
    }
}
