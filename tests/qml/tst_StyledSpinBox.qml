import QtQuick
import QtTest
import TalvixLink

Item {
    id: stage
    width: 400
    height: 200

    Component {
        id: spinComponent
        StyledSpinBox {}
    }

    // A host that scrolls on Up and Down, as the pad editor's scroll area does.
    Component {
        id: hostComponent
        Item {
            property alias spin: hostedSpin
            property int keysSeen: 0
            width: 300
            height: 60
            Keys.onPressed: (event) => ++keysSeen
            StyledSpinBox { id: hostedSpin; value: 10 }
        }
    }

    Component {
        id: otherFocusComponent
        TextInput { width: 50; height: 20; y: 100 }
    }

    TestCase {
        name: "StyledSpinBox"
        when: windowShown

        function createSpin(properties) {
            const spin = createTemporaryObject(spinComponent, stage, properties || {})
            verify(spin)
            return spin
        }

        // Types the text into an emptied field, then commits it as the row says.
        function typeInto(spin, text) {
            const field = findChild(spin, "field")
            mouseClick(field)
            verify(field.activeFocus)
            field.selectAll()
            keyClick(Qt.Key_Delete)
            for (const ch of text)
                keyClick(ch)
            return field
        }

        function test_commitWithReturn_data() {
            return [
                { tag: "empty gives from 0", from: 0, to: 127, typed: "", value: 0 },
                { tag: "empty gives from 1", from: 1, to: 127, typed: "", value: 1 },
                { tag: "above to is clamped", from: 0, to: 127, typed: "200", value: 127 },
                { tag: "below from is clamped", from: 1, to: 127, typed: "0", value: 1 },
                { tag: "zero in a signed range", from: -5, to: 5, typed: "0", value: 0 },
                { tag: "in range", from: 0, to: 127, typed: "64", value: 64 },
                { tag: "range 1 to 4, 5 typed", from: 1, to: 4, typed: "5", value: 4 }
            ]
        }

        function test_commitWithReturn(data) {
            const spin = createSpin({ from: data.from, to: data.to, value: 10 })
            const field = typeInto(spin, data.typed)
            keyClick(Qt.Key_Return)
            compare(spin.value, data.value)
            verify(!field.activeFocus)
            compare(field.text, String(data.value))
        }

        function test_validatorRefuses_data() {
            return [
                { tag: "fourth digit", from: 0, to: 127, typed: "1000", shown: "100" },
                { tag: "letter", from: 0, to: 127, typed: "1a", shown: "1" },
                { tag: "second digit past 4", from: 1, to: 4, typed: "12", shown: "1" }
            ]
        }

        function test_validatorRefuses(data) {
            const spin = createSpin({ from: data.from, to: data.to })
            const field = typeInto(spin, data.typed)
            compare(field.text, data.shown)
        }

        function test_focusLossCommitsOnlyAcceptableText() {
            const spin = createSpin({ value: 10 })
            const other = createTemporaryObject(otherFocusComponent, stage)
            let field = typeInto(spin, "200")
            other.forceActiveFocus()
            compare(spin.value, 10)
            compare(field.text, "10")
            field = typeInto(spin, "42")
            other.forceActiveFocus()
            compare(spin.value, 42)
        }

        function test_steps_data() {
            return [
                { tag: "no partial step up", value: 126, step: 5, button: "incrementButton", result: 126 },
                { tag: "step down", value: 126, step: 5, button: "decrementButton", result: 121 },
                { tag: "no step below from", value: 2, step: 5, button: "decrementButton", result: 2 },
                { tag: "host value beyond to: + does nothing", value: 200, step: 1, button: "incrementButton", result: 200 },
                { tag: "host value beyond to: - steps", value: 200, step: 1, button: "decrementButton", result: 199 }
            ]
        }

        function test_steps(data) {
            const spin = createSpin({ value: data.value, stepSize: data.step })
            compare(findChild(spin, "field").text, String(data.value))
            mouseClick(findChild(spin, data.button))
            compare(spin.value, data.result)
        }

        function test_repeatedStepsStopAtTo() {
            const spin = createSpin({ value: 125 })
            const plus = findChild(spin, "incrementButton")
            const seen = []
            for (let i = 0; i < 3; ++i) {
                mouseClick(plus)
                seen.push(spin.value)
            }
            compare(seen, [126, 127, 127])
        }

        function test_typedNumberCountsBeforeTheStep() {
            const spin = createSpin({ value: 10 })
            typeInto(spin, "50")
            mouseClick(findChild(spin, "incrementButton"))
            compare(spin.value, 51)
            verify(!findChild(spin, "field").activeFocus)
        }

        function test_emptyTextDroppedBeforeStep() {
            const spin = createSpin({ value: 10 })
            typeInto(spin, "")
            mouseClick(findChild(spin, "incrementButton"))
            compare(spin.value, 11)
        }

        // The default value is the case where the field's text was never assigned yet.
        function test_hostChangeKeepsTypedText_data() {
            return [
                { tag: "value given", properties: { value: 10 } },
                { tag: "default value", properties: {} }
            ]
        }
        function test_hostChangeKeepsTypedText(data) {
            const spin = createSpin(data.properties)
            const field = typeInto(spin, "33")
            spin.value = 90
            compare(field.text, "33")
            keyClick(Qt.Key_Return)
            compare(spin.value, 33)
        }

        // Up and Down step the value wherever the control has the keys, and the
        // host never sees them: clicked into, after a step button, with a typed
        // number, at the bound.
        function test_keysStepTheValue_data() {
            return [
                { tag: "field, Up", via: "field", value: 10, key: Qt.Key_Up, presses: 2, result: 12 },
                { tag: "field, Down", via: "field", value: 10, key: Qt.Key_Down, presses: 3, result: 7 },
                { tag: "after +", via: "incrementButton", value: 10, key: Qt.Key_Up, presses: 2, result: 13 },
                { tag: "after -", via: "decrementButton", value: 10, key: Qt.Key_Down, presses: 1, result: 8 },
                { tag: "typed first", via: "field", typed: "50", value: 10, key: Qt.Key_Up, presses: 1, result: 51 },
                { tag: "at to", via: "field", value: 127, key: Qt.Key_Up, presses: 2, result: 127 }
            ]
        }

        function test_keysStepTheValue(data) {
            const host = createTemporaryObject(hostComponent, stage)
            verify(host)
            const spin = host.spin
            spin.value = data.value
            const field = findChild(spin, "field")
            if (data.typed !== undefined)
                typeInto(spin, data.typed)
            else
                mouseClick(findChild(spin, data.via))
            for (let i = 0; i < data.presses; ++i)
                keyClick(data.key)
            compare(spin.value, data.result)
            compare(host.keysSeen, 0)
            // Still editing in the field, which shows the number at once.
            if (data.via === "field") {
                verify(field.activeFocus)
                compare(field.text, String(data.result))
            }
        }

        function test_keysLeftAloneWhenReadOnly() {
            const host = createTemporaryObject(hostComponent, stage)
            host.spin.readOnly = true
            host.spin.forceActiveFocus()
            keyClick(Qt.Key_Up)
            compare(host.spin.value, 10)
            compare(host.keysSeen, 1)
        }

        // Held down, a step button steps again and again until released.
        function test_heldButtonRepeats_data() {
            return [
                { tag: "+", button: "incrementButton", value: 10, towards: 1 },
                { tag: "-", button: "decrementButton", value: 100, towards: -1 }
            ]
        }

        function test_heldButtonRepeats(data) {
            const spin = createSpin({ value: data.value, repeatDelay: 1, repeatInterval: 1 })
            const button = findChild(spin, data.button)
            const repeat = findChild(spin, data.button + "Repeat")
            verify(repeat)
            mousePress(button)
            compare(spin.value, data.value + data.towards)
            tryVerify(() => (spin.value - data.value) * data.towards >= 4)
            mouseRelease(button)
            verify(!repeat.running)
        }

        function test_setValueClamps() {
            const spin = createSpin({ from: 1, to: 4 })
            compare(spin.setValue(9), 4)
            compare(spin.value, 4)
            compare(spin.setValue(-3), 1)
        }

        function test_readOnlyAndNotEditable() {
            const spin = createSpin({ value: 7, readOnly: true })
            verify(!findChild(spin, "incrementButton").visible)
            verify(!findChild(spin, "decrementButton").visible)
            const field = findChild(spin, "field")
            verify(field.readOnly)
            compare(field.horizontalAlignment, TextInput.AlignLeft)
            compare(field.leftPadding, 10)
            const locked = createSpin({ value: 7, editable: false })
            verify(findChild(locked, "field").readOnly)
            mouseClick(findChild(locked, "incrementButton"))
            compare(locked.value, 8)
        }
    }
}
