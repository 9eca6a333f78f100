import QtQuick
import QtTest
import TalvixLink

Item {
    id: stage
    width: 400
    height: 200

    Component { id: toggleComponent; ToggleSwitch { width: 200 } }
    Component { id: sliderComponent; MasterSpareSlider { width: 200 } }
    Component { id: spyComponent; SignalSpy { signalName: "toggled" } }

    TestCase {
        id: testCase
        name: "Switches"
        when: windowShown

        function create(component, properties) {
            const control = createTemporaryObject(component, stage, properties || {})
            verify(control)
            const spy = createTemporaryObject(spyComponent, testCase, { target: control })
            // The two cells take their places when the control is first laid out.
            waitForRendering(control)
            return [control, spy]
        }

        function test_toggleLabelled_data() {
            return [
                { tag: "off, click OFF", checked: false, area: "offArea", result: false, emitted: [] },
                { tag: "off, click ON", checked: false, area: "onArea", result: true, emitted: [true] },
                { tag: "on, click ON", checked: true, area: "onArea", result: true, emitted: [] },
                { tag: "on, click OFF", checked: true, area: "offArea", result: false, emitted: [false] }
            ]
        }

        function test_toggleLabelled(data) {
            const [toggle, spy] = create(toggleComponent, { checked: data.checked })
            mouseClick(findChild(toggle, data.area))
            compare(toggle.checked, data.result)
            compare(spy.signalArguments.map(a => a[0]), data.emitted)
        }

        function test_toggleKnobLook() {
            const [toggle, spy] = create(toggleComponent, { showLabels: false })
            const area = findChild(toggle, "knobArea")
            const highlight = findChild(toggle, "highlight")
            compare(highlight.width, 36)
            mouseClick(area)
            mouseClick(area)
            compare(spy.signalArguments.map(a => a[0]), [true, false])
            mouseClick(area)
            tryCompare(highlight, "x", 200 - 36 - 2)
        }

        function test_toggleHostChangeEmitsNothing() {
            const [toggle, spy] = create(toggleComponent)
            toggle.checked = true
            tryCompare(findChild(toggle, "highlight"), "x", 100)
            compare(spy.count, 0)
        }

        function test_toggleReadOnlyLook() {
            const [toggle, spy] = create(toggleComponent, { readOnly: true, checked: true, labelOn: "DARK" })
            const text = findChild(toggle, "readOnlyText")
            verify(text.visible)
            compare(text.text, "DARK")
            compare(text.x, 10)
            verify(Qt.colorEqual(text.color, AppStyle.accentText))
            verify(!findChild(toggle, "highlight").visible)
            verify(Qt.colorEqual(findChild(toggle, "track").color, "transparent"))
            mouseClick(toggle)
            compare(spy.count, 0)
            compare(toggle.checked, true)
        }

        function test_sliderOnlyAsks_data() {
            return [
                { tag: "master, click MASTER", master: true, area: "masterArea", emitted: [] },
                { tag: "master, click SPARE", master: true, area: "spareArea", emitted: [false] },
                { tag: "spare, click MASTER", master: false, area: "masterArea", emitted: [true] },
                { tag: "spare, click SPARE", master: false, area: "spareArea", emitted: [] }
            ]
        }

        function test_sliderOnlyAsks(data) {
            const [slider, spy] = create(sliderComponent, { isMaster: data.master })
            mouseClick(findChild(slider, data.area))
            compare(spy.signalArguments.map(a => a[0]), data.emitted)
            compare(slider.isMaster, data.master, "the slider never sets itself")
        }

        function test_sliderAsksAgainAndFollowsTheHost() {
            const [slider, spy] = create(sliderComponent)
            const spare = findChild(slider, "spareArea")
            mouseClick(spare)
            mouseClick(spare)
            compare(spy.count, 2)
            slider.isMaster = false
            tryCompare(findChild(slider, "highlight"), "x", 100)
            compare(spy.count, 2)
        }
    }
}
