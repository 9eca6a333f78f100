import QtQuick
import QtQuick.Layouts
import "../style"

// Integer entry between `from` and `to` with "-" and "+" buttons. It has no
// signal of its own: hosts follow the change of `value`. Up and Down step it
// while it has the keys (its field, or a step button last pressed); a step
// button held down steps again after `repeatDelay`, then every `repeatInterval`.
Item {
    id: root

    property int from: 0
    property int to: 127
    property int value: 0
    property int stepSize: 1
    property bool editable: true
    property bool readOnly: false
    property int repeatDelay: 400
    property int repeatInterval: 60

    // A leading-integer parse: optional sign, then digits; NaN when there is none.
    function _parse(text) {
        const match = /^\s*([+-]?\d+)/.exec(text)
        return match ? parseInt(match[1], 10) : NaN
    }

    function _clamp(number) {
        return Math.max(from, Math.min(to, number))
    }

    function setValue(val) {
        const clamped = _clamp(val)
        if (clamped !== value)
            value = clamped
        return clamped
    }

    function _commitTypedNumber() {
        if (!field.activeFocus)
            return
        const typed = _parse(field.text)
        if (!isNaN(typed))
            setValue(typed)
        field.focus = false
    }

    function increment() {
        _commitTypedNumber()
        const next = value + stepSize
        if (next <= to)
            value = next
    }

    function decrement() {
        _commitTypedNumber()
        const next = value - stepSize
        if (next >= from)
            value = next
    }

    // A key step keeps the field in editing: a typed number counts first, and
    // the field shows the new value at once.
    function _keyStep(up) {
        if (field.activeFocus) {
            const typed = _parse(field.text)
            if (!isNaN(typed))
                setValue(typed)
        }
        const next = value + (up ? stepSize : -stepSize)
        if (up ? next <= to : next >= from)
            value = next
        if (field.activeFocus)
            field.text = String(value)
    }

    function _commitEntry() {
        const typed = _parse(field.text)
        setValue(isNaN(typed) ? from : typed)
        field.focus = false
    }

    width: 200
    height: 36

    function _onStepKey(event, up) {
        event.accepted = !readOnly
        if (event.accepted)
            _keyStep(up)
    }

    Keys.onUpPressed: (event) => _onStepKey(event, true)
    Keys.onDownPressed: (event) => _onStepKey(event, false)

    // The field's text is assigned, never bound: a binding would overwrite what
    // the user is typing whenever the host changes `value`.
    onValueChanged: if (!field.activeFocus) field.text = String(value)
    Component.onCompleted: field.text = String(value)

    Rectangle {
        objectName: "frame"
        anchors.fill: parent
        color: root.readOnly ? "transparent" : Qt.rgba(0, 0, 0, 0.2)
        radius: AppStyle.radiusSm
        border.width: 1
        border.color: root.readOnly ? "transparent"
                                    : (field.activeFocus ? AppStyle.accentColor : AppStyle.glassBorder)

        RowLayout {
            anchors.fill: parent
            spacing: 0

            StepButton {
                objectName: "decrementButton"
                label: "-"
                visible: !root.readOnly
                onStep: root.decrement()
            }

            TextInput {
                id: field
                objectName: "field"
                Layout.fillWidth: true
                Layout.fillHeight: true
                color: AppStyle.textPrimary
                font.family: AppStyle.fontFamily
                font.pixelSize: 13
                horizontalAlignment: root.readOnly ? TextInput.AlignLeft : TextInput.AlignHCenter
                verticalAlignment: TextInput.AlignVCenter
                leftPadding: root.readOnly ? 10 : 0
                selectByMouse: true
                readOnly: !root.editable || root.readOnly
                clip: true
                validator: IntValidator { bottom: root.from; top: root.to }

                // Return and Enter commit whatever stands, intermediate text included.
                Keys.onReturnPressed: root._commitEntry()
                Keys.onEnterPressed: root._commitEntry()
                // Taken before the field moves its cursor with them.
                Keys.onUpPressed: (event) => root._onStepKey(event, true)
                Keys.onDownPressed: (event) => root._onStepKey(event, false)
                // Any other loss of focus commits acceptable text only.
                onEditingFinished: if (acceptableInput) root.setValue(root._parse(text))
                onActiveFocusChanged: if (!activeFocus) text = String(root.value)

                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.NoButton
                    cursorShape: Qt.IBeamCursor
                }
            }

            StepButton {
                objectName: "incrementButton"
                label: "+"
                visible: !root.readOnly
                onStep: root.increment()
            }
        }
    }

    component StepButton: Rectangle {
        id: button
        property string label
        signal step()

        Layout.preferredWidth: 30
        Layout.fillHeight: true
        color: hovered ? Qt.rgba(1, 1, 1, 0.05) : "transparent"
        property bool hovered: false

        Text {
            anchors.centerIn: parent
            text: button.label
            color: AppStyle.textSecondary
            font.family: AppStyle.fontFamily
            font.pixelSize: 16
            font.bold: true
        }

        // A press steps once, and again while held; the control then keeps the
        // keys, so Up and Down go on stepping it.
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onEntered: button.hovered = true
            onExited: button.hovered = false
            onPressed: {
                button.step()
                if (!root.activeFocus && !field.activeFocus)
                    root.forceActiveFocus()
                repeatTimer.interval = root.repeatDelay
                repeatTimer.start()
            }
            onReleased: repeatTimer.stop()
            onCanceled: repeatTimer.stop()
        }

        Timer {
            id: repeatTimer
            objectName: button.objectName + "Repeat"
            repeat: true
            onTriggered: {
                interval = root.repeatInterval
                button.step()
            }
        }
    }
}
