import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TalvixLink
import "../style"
import "PadFunctionCatalogue.js" as Catalogue

// Editor of one pad: name, colour, what each press does and the incoming MIDI
// trigger. It keeps the pad in its own properties; the host fills it with
// loadConfig, reads the properties back and saves on every configChanged.
Item {
    id: root

    property int padIndex: -1
    property string padName: "Pad " + (padIndex + 1)
    property color padColor: root._defaultColor
    property string padColorName: root._defaultColorName

    property string shortPressFunction: "None"
    property string doublePressFunction: "None"
    property string longPressFunction: "None"
    property int shortPressFunctionEnum: 0
    property int doublePressFunctionEnum: 0
    property int longPressFunctionEnum: 0
    property int loopCreateShort: root._defaultLoopLength
    property int loopCreateDouble: root._defaultLoopLength
    property int loopCreateLong: root._defaultLoopLength
    property bool isModified: false

    property bool shortPressMidiEnabled: false
    property bool doublePressMidiEnabled: false
    property bool longPressMidiEnabled: false
    property string shortPressMidiType: root._defaultMidiType
    property string doublePressMidiType: root._defaultMidiType
    property string longPressMidiType: root._defaultMidiType
    property int shortPressMidiChannel: 1
    property int doublePressMidiChannel: 1
    property int longPressMidiChannel: 1
    property int shortPressMidiNote: root._defaultNotes.short
    property int doublePressMidiNote: root._defaultNotes.double
    property int longPressMidiNote: root._defaultNotes.long
    property int shortPressMidiValue: Catalogue.MIDI_VALUE_MAX
    property int doublePressMidiValue: Catalogue.MIDI_VALUE_MAX
    property int longPressMidiValue: Catalogue.MIDI_VALUE_MAX

    property bool midiTriggerEnabled: false
    property string midiType: root._defaultMidiType
    property int midiChannel: 1
    property int midiNote: root._defaultNotes.trigger
    property int midiValue: Catalogue.MIDI_VALUE_MAX
    property bool midiValueAny: false

    property string selectedMode: "Ableton"
    property bool isLoadingConfig: false
    property bool readOnly: false
    property string _loadedPadName: ""
    property string _previousAutoName: "-"

    readonly property string autoSuggestedName: Catalogue.suggestedName([
        { midiEnabled: shortPressMidiEnabled, functionName: shortPressFunction },
        { midiEnabled: doublePressMidiEnabled, functionName: doublePressFunction },
        { midiEnabled: longPressMidiEnabled, functionName: longPressFunction }
    ])
    property var shortPressFunctions: getModeFunctions(selectedMode, "short")
    property var doublePressFunctions: getModeFunctions(selectedMode, "double")
    property var longPressFunctions: getModeFunctions(selectedMode, "long")
    readonly property var midiTypes: ["Note On", "Control Change", "Program Change"]
    readonly property var midiChannels: ["1", "2", "3", "4", "5", "6", "7", "8",
                                         "9", "10", "11", "12", "13", "14", "15", "16"]

    // rule-exception(view-red-colour): the unit's default pad colour
    readonly property color _defaultColor: "#ef4444"
    readonly property string _defaultColorName: "Red"
    readonly property string _defaultMidiType: "Note On"
    readonly property int _defaultLoopLength: 4
    readonly property var _defaultNotes: ({ short: 60, double: 61, long: 62, trigger: 60 })

    signal closeRequested()
    signal configChanged()

    // Catalogue (the table is shared and built once).
    function getModeFunctions(mode, pressType) {
        return Catalogue.modeFunctions(mode, pressType, root.selectedMode)
    }

    function getDisplayFunctionName(internalName) {
        return Catalogue.relabel(internalName, root.selectedMode)
    }

    function functionNameToEnum(name, mode) {
        return Catalogue.functionNameToEnum(name, mode)
    }

    // Automatic short names.
    function getAutoName(functionName) {
        return Catalogue.autoName(functionName)
    }

    function computeAutoSuggestedName() {
        return Catalogue.suggestedName([
            { midiEnabled: shortPressMidiEnabled, functionName: shortPressFunction },
            { midiEnabled: doublePressMidiEnabled, functionName: doublePressFunction },
            { midiEnabled: longPressMidiEnabled, functionName: longPressFunction }
        ])
    }

    // Section helpers.
    function noteName(note) {
        return Catalogue.noteName(note)
    }

    function channelEntry(channel) {
        return Catalogue.channelEntry(channel, root.midiChannels)
    }

    function numberRowLabel(type) {
        return Catalogue.numberRowLabel(type)
    }

    function valueRowVisible(type) {
        return Catalogue.valueRowVisible(type)
    }

    // A box's number reaches its property within lo to 127. A box holding a
    // number outside is set back first (which stores the clamped number through
    // this step once more) and then tied to its property again: writing the
    // property while the box's own binding is still delivering would loop.
    function clampAndStore(box, lo, propertyName) {
        const clamped = Catalogue.clamp(box.value, lo, Catalogue.MIDI_VALUE_MAX)
        if (box.value !== clamped) {
            box.value = clamped
            box.value = Qt.binding(() => root[propertyName])
        }
        root[propertyName] = clamped
        configChanged()
    }

    function chooseFunction(press, name) {
        const value = functionNameToEnum(name, root.selectedMode)
        root[press + "PressFunction"] = name
        root[press + "PressFunctionEnum"] = value
        if (press === "short")
            console.debug("[PadConfigPanel] Short press selected:", name, "→ enum value:", value)
        configChanged()
    }

    // A press that came with the MIDI event takes the value of the function its
    // dropdown shows once its MIDI goes off, so that event is never kept without
    // an active message.
    function setPressMidiEnabled(press, enabled) {
        root[press + "PressMidiEnabled"] = enabled
        const enumProperty = press + "PressFunctionEnum"
        if (!enabled && root[enumProperty] === Catalogue.MIDI_NOTE_EVENT)
            root[enumProperty] = functionNameToEnum(root[press + "PressFunction"], root.selectedMode)
        configChanged()
    }

    function setPressMidiType(press, type) {
        root[press + "PressMidiType"] = type
        configChanged()
    }

    function setPressMidiChannel(press, text) {
        root[press + "PressMidiChannel"] = parseInt(text, 10)
        configChanged()
    }

    // Name field and rename button: one configChanged per rename.
    function _rename(name) {
        const shownBefore = nameInput.text
        root.padName = name
        nameInput.text = Qt.binding(() => root.padName)
        // A changed field text has reported the change already.
        if (nameInput.text === shownBefore)
            configChanged()
    }

    function _text(value, fallback) {
        const text = value ? String(value) : ""
        return text !== "" ? text : fallback
    }

    function _number(value, fallback) {
        if (value === undefined)
            return fallback
        const number = Number(value)
        return isFinite(number) ? Math.trunc(number) : fallback
    }

    function _colour(value) {
        // Anything that is no colour shows the default instead of black.
        const text = _text(value, "")
        return /^#([0-9a-f]{3}|[0-9a-f]{6}|[0-9a-f]{8})$/i.test(text) ? text : root._defaultColor
    }

    function _functionValue(value, name) {
        const number = _number(value, NaN)
        return isNaN(number) ? functionNameToEnum(name, root.selectedMode) : number
    }

    function _loadPress(press, enabled, type, channel, note, value) {
        root[press + "PressMidiEnabled"] = !!enabled
        root[press + "PressMidiType"] = _text(type, root._defaultMidiType)
        root[press + "PressMidiChannel"] = _number(channel, 0) + 1
        root[press + "PressMidiNote"] = _number(note, root._defaultNotes[press])
        root[press + "PressMidiValue"] = _number(value, Catalogue.MIDI_VALUE_MAX)
    }

    function _midiReport(prefix, enabled, type, channel, note, value) {
        console.debug(prefix, "loadConfig received:", "enabled=" + enabled, "type=" + type, "channel=" + channel,
                      "note=" + note, "value=" + value)
    }

    function loadConfig(name, color, colorName, shortPress, doublePress, longPress, shortPressEnumVal,
                        doublePressEnumVal, longPressEnumVal, midiEnabled, midiTrigType, midiChan, midiNoteVal,
                        midiValVal, midiValAny, spMidiEnabled, spMidiType, spMidiChan, spMidiNote, spMidiVal,
                        dpMidiEnabled, dpMidiType, dpMidiChan, dpMidiNote, dpMidiVal, lpMidiEnabled, lpMidiType,
                        lpMidiChan, lpMidiNote, lpMidiVal, modified) {
        console.debug("[PadConfigPanel] loadConfig called - isLoadingConfig:", isLoadingConfig)
        _midiReport("[MIDI TRIGGER]", midiEnabled, midiTrigType, midiChan, midiNoteVal, midiValVal)
        _midiReport("[SHORT PRESS MIDI]", spMidiEnabled, spMidiType, spMidiChan, spMidiNote, spMidiVal)
        _midiReport("[DOUBLE PRESS MIDI]", dpMidiEnabled, dpMidiType, dpMidiChan, dpMidiNote, dpMidiVal)
        _midiReport("[LONG PRESS MIDI]", lpMidiEnabled, lpMidiType, lpMidiChan, lpMidiNote, lpMidiVal)

        padName = _text(name, "")
        _loadedPadName = padName
        padColor = _colour(color)
        padColorName = _text(colorName, root._defaultColorName)
        shortPressFunction = _text(shortPress, "None")
        doublePressFunction = _text(doublePress, "None")
        longPressFunction = _text(longPress, "None")
        shortPressFunctionEnum = _functionValue(shortPressEnumVal, shortPressFunction)
        doublePressFunctionEnum = _functionValue(doublePressEnumVal, doublePressFunction)
        longPressFunctionEnum = _functionValue(longPressEnumVal, longPressFunction)
        midiTriggerEnabled = !!midiEnabled
        midiType = _text(midiTrigType, root._defaultMidiType)
        midiChannel = _number(midiChan, 0) + 1
        midiNote = _number(midiNoteVal, root._defaultNotes.trigger)
        midiValue = _number(midiValVal, Catalogue.MIDI_VALUE_MAX)
        midiValueAny = !!midiValAny
        _loadPress("short", spMidiEnabled, spMidiType, spMidiChan, spMidiNote, spMidiVal)
        _loadPress("double", dpMidiEnabled, dpMidiType, dpMidiChan, dpMidiNote, dpMidiVal)
        _loadPress("long", lpMidiEnabled, lpMidiType, lpMidiChan, lpMidiNote, lpMidiVal)
        isModified = !!modified

        _retieControls()
        _previousAutoName = computeAutoSuggestedName()
        console.debug("[PadConfigPanel] loadConfig complete - config now:", padName, padColorName, padColor)
    }

    // User actions leave controls holding values of their own; after a load each
    // shows the loaded pad again.
    function _retieControls() {
        nameInput.text = Qt.binding(() => root.padName)
        colorSelector.selectedColor = Qt.binding(() => root.padColor)
        colorSelector.selectedColorName = Qt.binding(() => root.padColorName)
        shortPressSection.retie()
        doublePressSection.retie()
        longPressSection.retie()
        midiTriggerToggle.checked = Qt.binding(() => root.midiTriggerEnabled)
        midiTypeCombo.currentValue = Qt.binding(() => root.midiType)
        midiChannelCombo.currentValue = Qt.binding(() => root.channelEntry(root.midiChannel))
        midiNoteSpinBox.value = Qt.binding(() => root.midiNote)
        midiNumberSpinBox.value = Qt.binding(() => root.midiNote)
        midiValueSpinBox.value = Qt.binding(() => root.midiValue)
        midiValueAnyCheckbox.checked = Qt.binding(() => root.midiValueAny)
    }

    width: 280
    height: 560
    visible: padIndex >= 0

    Behavior on x { NumberAnimation { duration: 250; easing.type: Easing.OutCubic } }

    onPadIndexChanged: nameInput.focus = false

    onSelectedModeChanged: {
        shortPressFunctionEnum = functionNameToEnum(shortPressFunction, selectedMode)
        doublePressFunctionEnum = functionNameToEnum(doublePressFunction, selectedMode)
        longPressFunctionEnum = functionNameToEnum(longPressFunction, selectedMode)
    }

    onAutoSuggestedNameChanged: {
        if (isLoadingConfig)
            return
        const suggestion = autoSuggestedName
        if (padName === _previousAutoName && _previousAutoName === "-")
            _rename(suggestion)
        _previousAutoName = suggestion
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 20
        anchors.topMargin: 20
        anchors.bottomMargin: 20
        anchors.rightMargin: 10
        spacing: 10

        RowLayout {
            objectName: "headerRow"
            Layout.fillWidth: true
            Layout.rightMargin: 10
            spacing: 8

            Rectangle {
                id: colorIndicator
                objectName: "colorIndicator"
                Layout.preferredWidth: 24
                Layout.preferredHeight: 24
                radius: 6
                color: root.padColor
                border.width: 1
                border.color: Qt.rgba(1, 1, 1, 0.2)

                MouseArea {
                    objectName: "colorIndicatorArea"
                    anchors.fill: parent
                    enabled: !root.readOnly
                    cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                    onClicked: if (!root.readOnly) colorPopup.open()
                }
            }

            TextInput {
                id: nameInput
                objectName: "nameInput"
                Layout.fillWidth: true
                enabled: !root.readOnly
                text: root.padName
                color: AppStyle.textPrimary
                font.family: AppStyle.fontFamily
                font.pixelSize: 16
                font.bold: true
                selectByMouse: true
                selectionColor: AppStyle.accentColor
                maximumLength: padNameHint.limit
                clip: true

                onTextChanged: {
                    if (root.isLoadingConfig)
                        return
                    root.padName = text
                    root.configChanged()
                }
                Keys.onEscapePressed: {
                    root._rename(root._loadedPadName)
                    nameInput.focus = false
                }
                Keys.onReturnPressed: nameInput._commit()
                Keys.onEnterPressed: nameInput._commit()
                onEditingFinished: {
                    root.padName = text
                    root.configChanged()
                }

                function _commit() {
                    root.padName = nameInput.text
                    root.configChanged()
                    nameInput.focus = false
                }

                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.NoButton
                    cursorShape: Qt.IBeamCursor
                }
            }

            Rectangle {
                id: autoRenameButton
                objectName: "autoRenameButton"
                Layout.preferredWidth: 24
                Layout.preferredHeight: 24
                radius: 12
                visible: root.padName !== root.autoSuggestedName && !root.readOnly
                color: renameArea.containsMouse ? Qt.rgba(1, 1, 1, 0.1) : "transparent"

                Text {
                    anchors.centerIn: parent
                    text: "✎"
                    color: AppStyle.accentText
                    font.family: AppStyle.fontFamily
                    font.pixelSize: 14
                }

                MouseArea {
                    id: renameArea
                    objectName: "renameArea"
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: {
                        const suggestion = root.autoSuggestedName
                        root._rename(suggestion)
                        root._previousAutoName = suggestion
                    }
                }

                ToolTip {
                    objectName: "renameTooltip"
                    visible: renameArea.containsMouse
                    delay: 500
                    contentItem: Text {
                        objectName: "renameTooltipText"
                        text: "Rename to \"" + root.autoSuggestedName + "\""
                        textFormat: Text.PlainText
                        font.family: AppStyle.fontFamily
                        font.pixelSize: 12
                        color: AppStyle.textPrimary
                    }
                    background: Rectangle {
                        color: Qt.rgba(0.08, 0.05, 0.15, 0.95)
                        border.width: 1
                        border.color: AppStyle.accentColor
                        radius: AppStyle.radiusSm
                    }
                }
            }

            Rectangle {
                objectName: "closeButton"
                Layout.preferredWidth: 28
                Layout.preferredHeight: 28
                radius: 14
                color: closeArea.containsMouse ? Qt.rgba(1, 1, 1, 0.1) : "transparent"

                Text {
                    anchors.centerIn: parent
                    text: "✕"
                    color: AppStyle.textSecondary
                    font.family: AppStyle.fontFamily
                    font.pixelSize: 14
                }

                MouseArea {
                    id: closeArea
                    objectName: "closeArea"
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.closeRequested()
                }
            }
        }

        // What the unit will show of the name, counted as the unit counts it.
        UnitNameHint {
            id: padNameHint
            objectName: "padNameHint"
            Layout.fillWidth: true
            Layout.rightMargin: 10
            compact: true
            visible: !root.readOnly
            field: "padName"
            text: nameInput.text
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.rightMargin: 10
            Layout.preferredHeight: 1
            color: AppStyle.glassBorder
        }

        ScrollView {
            id: scrollArea
            objectName: "scrollArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: availableWidth
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
            ScrollBar.vertical.policy: functionsColumn.implicitHeight > scrollArea.availableHeight
                                       ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff

            // A flick must not swallow the clicks on the controls inside.
            Component.onCompleted: {
                const flickable = scrollArea.contentItem
                ApplicationController.setFiltersChildMouseEvents(flickable, false)
                flickable.boundsBehavior = Flickable.StopAtBounds
            }

            ColumnLayout {
                id: functionsColumn
                objectName: "functionsColumn"
                width: scrollArea.availableWidth - 10
                spacing: 16
                enabled: !root.readOnly

                Text {
                    text: "PAD FUNCTIONS"
                    color: AppStyle.textSecondary
                    font.family: AppStyle.fontFamily
                    font.pixelSize: 11
                    font.bold: true
                }

                PressSection { id: shortPressSection; panel: root; press: "short"; title: "Short Press" }
                PressSection { id: doublePressSection; panel: root; press: "double"; title: "Double Press" }
                PressSection { id: longPressSection; panel: root; press: "long"; title: "Long Press" }

                Rectangle {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 1
                    color: AppStyle.glassBorder
                }

                ColumnLayout {
                    objectName: "midiTriggerSection"
                    Layout.fillWidth: true
                    spacing: 8

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8

                        SectionLabel {
                            text: "MIDI TRIGGER IN"
                            font.pixelSize: 11
                            font.bold: true
                        }

                        ToggleSwitch {
                            id: midiTriggerToggle
                            objectName: "midiTriggerToggle"
                            Layout.fillWidth: true
                            checked: root.midiTriggerEnabled
                            labelOn: "ON"
                            labelOff: "OFF"
                            showLabels: true
                            readOnly: root.readOnly
                            onToggled: isChecked => {
                                root.midiTriggerEnabled = isChecked
                                root.configChanged()
                            }
                        }
                    }

                    ColumnLayout {
                        objectName: "midiTriggerRows"
                        Layout.fillWidth: true
                        spacing: 8
                        visible: root.midiTriggerEnabled
                        opacity: visible ? 1 : 0
                        Behavior on opacity { NumberAnimation { duration: 200 } }

                        LabelledRow {
                            label: "Type"
                            StyledDropdown {
                                id: midiTypeCombo
                                objectName: "midiTypeCombo"
                                Layout.fillWidth: true
                                model: root.midiTypes
                                currentValue: root.midiType
                                readOnly: root.readOnly
                                onActivated: (index, value) => {
                                    root.midiType = value
                                    root.configChanged()
                                }
                            }
                        }

                        LabelledRow {
                            label: "Channel"
                            StyledDropdown {
                                id: midiChannelCombo
                                objectName: "midiChannelCombo"
                                Layout.fillWidth: true
                                model: root.midiChannels
                                currentValue: root.channelEntry(root.midiChannel)
                                readOnly: root.readOnly
                                onActivated: (index, value) => {
                                    root.midiChannel = parseInt(value, 10)
                                    root.configChanged()
                                }
                            }
                        }

                        LabelledRow {
                            objectName: "midiNoteRow"
                            label: "Note"
                            visible: root.midiType === "Note On"

                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 8

                                StyledSpinBox {
                                    id: midiNoteSpinBox
                                    objectName: "midiNoteSpinBox"
                                    Layout.fillWidth: true
                                    from: 0
                                    to: Catalogue.MIDI_VALUE_MAX
                                    editable: true
                                    readOnly: root.readOnly
                                    value: root.midiNote
                                    onValueChanged: root.clampAndStore(midiNoteSpinBox, 0, "midiNote")
                                }

                                Text {
                                    objectName: "midiNoteName"
                                    Layout.preferredWidth: 36
                                    text: root.noteName(root.midiNote)
                                    textFormat: Text.PlainText
                                    color: AppStyle.accentText
                                    font.family: AppStyle.fontFamily
                                    font.pixelSize: 13
                                    font.weight: Font.DemiBold
                                    horizontalAlignment: Text.AlignLeft
                                }
                            }
                        }

                        LabelledRow {
                            objectName: "midiNumberRow"
                            label: root.numberRowLabel(root.midiType)
                            visible: root.midiType === "Control Change" || root.midiType === "Program Change"

                            StyledSpinBox {
                                id: midiNumberSpinBox
                                objectName: "midiNumberSpinBox"
                                Layout.fillWidth: true
                                from: 0
                                to: Catalogue.MIDI_VALUE_MAX
                                editable: true
                                readOnly: root.readOnly
                                value: root.midiNote
                                onValueChanged: root.clampAndStore(midiNumberSpinBox, 0, "midiNote")
                            }
                        }

                        ColumnLayout {
                            objectName: "midiValueRow"
                            Layout.fillWidth: true
                            spacing: 6
                            visible: root.valueRowVisible(root.midiType)

                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 8

                                SectionLabel {
                                    Layout.fillWidth: true
                                    text: "Value"
                                }

                                StyledCheckBox {
                                    id: midiValueAnyCheckbox
                                    objectName: "midiValueAnyCheckbox"
                                    text: "Any"
                                    checked: root.midiValueAny
                                    visible: !root.readOnly || checked
                                    onToggled: {
                                        root.midiValueAny = checked
                                        root.configChanged()
                                    }
                                }
                            }

                            StyledSpinBox {
                                id: midiValueSpinBox
                                objectName: "midiValueSpinBox"
                                Layout.fillWidth: true
                                visible: !root.midiValueAny
                                from: 0
                                to: Catalogue.MIDI_VALUE_MAX
                                editable: true
                                readOnly: root.readOnly
                                value: root.midiValue
                                onValueChanged: {
                                    if (!root.midiValueAny)
                                        root.clampAndStore(midiValueSpinBox, 0, "midiValue")
                                }
                            }
                        }
                    }
                }

                Item {
                    objectName: "bottomSpacer"
                    Layout.preferredHeight: 20
                }
            }
        }
    }

    Popup {
        id: colorPopup
        objectName: "colorPopup"
        x: (root.width - width) / 2
        y: 60
        width: 240
        // As high as the swatches: a taller box left an empty half over the editor.
        height: implicitHeight
        modal: true
        focus: true
        padding: 16
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

        // Opaque: the editor's dropdowns read through a translucent fill.
        background: Rectangle {
            objectName: "colorPopupBackground"
            color: Qt.rgba(0.1, 0.08, 0.15, 1.0)
            border.width: 1
            border.color: AppStyle.glassBorder
            radius: AppStyle.radiusMd
        }

        contentItem: ColumnLayout {
            ColorSelector {
                id: colorSelector
                objectName: "colorSelector"
                Layout.fillWidth: true
                Layout.fillHeight: true
                enabled: !root.readOnly
                selectedColor: root.padColor
                selectedColorName: root.padColorName
                onColorSelected: (colorValue, colorName) => {
                    root.padColor = colorValue
                    root.padColorName = colorName
                    root.configChanged()
                    colorPopup.close()
                }
            }
        }
    }

    component SectionLabel: Text {
        color: AppStyle.textSecondary
        font.family: AppStyle.fontFamily
        font.pixelSize: 12
    }

    // A label above its control, 6 px apart.
    component LabelledRow: ColumnLayout {
        property alias label: rowLabel.text
        property int labelSize: 12
        Layout.fillWidth: true
        spacing: 6

        SectionLabel {
            id: rowLabel
            font.pixelSize: parent.labelSize
        }
    }

    // One press: a function with its loop length, or a MIDI message of its own.
    component PressSection: ColumnLayout {
        id: section

        property Item panel
        property string press
        property string title
        readonly property string _key: press + "Press"
        readonly property string _loopProperty: "loopCreate" + press.charAt(0).toUpperCase() + press.slice(1)
        readonly property bool _midiOn: panel[_key + "MidiEnabled"]
        readonly property string _function: panel[_key + "Function"]
        readonly property string _midiType: panel[_key + "MidiType"]

        function retie() {
            midiCheckbox.checked = Qt.binding(() => section._midiOn)
            functionCombo.currentValue = Qt.binding(() => section._function)
            loopSpin.value = Qt.binding(() => section.panel[section._loopProperty])
            typeCombo.currentValue = Qt.binding(() => section._midiType)
            channelCombo.currentValue = Qt.binding(
                () => section.panel.channelEntry(section.panel[section._key + "MidiChannel"]))
            noteSpin.value = Qt.binding(() => section.panel[section._key + "MidiNote"])
            valueSpin.value = Qt.binding(() => section.panel[section._key + "MidiValue"])
        }

        objectName: _key + "Section"
        Layout.fillWidth: true
        spacing: 6

        RowLayout {
            Layout.fillWidth: true

            SectionLabel {
                Layout.fillWidth: true
                text: section.title
                font.bold: true
            }

            StyledCheckBox {
                id: midiCheckbox
                objectName: section._key + "MidiCheckbox"
                text: "MIDI"
                checked: section._midiOn
                visible: !section.panel.readOnly || checked
                onToggled: section.panel.setPressMidiEnabled(section.press, checked)
            }
        }

        StyledDropdown {
            id: functionCombo
            objectName: section._key + "Combo"
            Layout.fillWidth: true
            visible: !section._midiOn
            model: section.panel[section._key + "Functions"]
            currentValue: section._function
            readOnly: section.panel.readOnly
            onActivated: (index, value) => section.panel.chooseFunction(section.press, value)
        }

        LabelledRow {
            objectName: section._key + "LengthBlock"
            Layout.leftMargin: 12
            label: "Length"
            labelSize: 11
            visible: section._function === "LOOP CREATE" && !section._midiOn

            StyledSpinBox {
                id: loopSpin
                objectName: section.press + "LoopCreateSpin"
                Layout.fillWidth: true
                from: Catalogue.LOOP_LENGTH_MIN
                to: Catalogue.MIDI_VALUE_MAX
                editable: true
                readOnly: section.panel.readOnly
                value: section.panel[section._loopProperty]
                onValueChanged: {
                    if (!section.panel.isLoadingConfig)
                        section.panel.clampAndStore(loopSpin, Catalogue.LOOP_LENGTH_MIN, section._loopProperty)
                }
            }
        }

        ColumnLayout {
            objectName: section._key + "MidiBlock"
            Layout.fillWidth: true
            Layout.leftMargin: 12
            spacing: 8
            visible: section._midiOn
            opacity: visible ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 200 } }

            LabelledRow {
                label: "Type"
                labelSize: 11
                StyledDropdown {
                    id: typeCombo
                    objectName: section._key + "MidiTypeCombo"
                    Layout.fillWidth: true
                    model: section.panel.midiTypes
                    currentValue: section._midiType
                    readOnly: section.panel.readOnly
                    onActivated: (index, value) => section.panel.setPressMidiType(section.press, value)
                }
            }

            LabelledRow {
                label: "Channel"
                labelSize: 11
                StyledDropdown {
                    id: channelCombo
                    objectName: section._key + "MidiChannelCombo"
                    Layout.fillWidth: true
                    model: section.panel.midiChannels
                    currentValue: section.panel.channelEntry(section.panel[section._key + "MidiChannel"])
                    readOnly: section.panel.readOnly
                    onActivated: (index, value) => section.panel.setPressMidiChannel(section.press, value)
                }
            }

            LabelledRow {
                objectName: section._key + "MidiNumberRow"
                label: section.panel.numberRowLabel(section._midiType)
                labelSize: 11
                StyledSpinBox {
                    id: noteSpin
                    objectName: section._key + "MidiNoteSpinBox"
                    Layout.fillWidth: true
                    from: 0
                    to: Catalogue.MIDI_VALUE_MAX
                    editable: true
                    readOnly: section.panel.readOnly
                    value: section.panel[section._key + "MidiNote"]
                    onValueChanged: section.panel.clampAndStore(noteSpin, 0, section._key + "MidiNote")
                }
            }

            LabelledRow {
                objectName: section._key + "MidiValueRow"
                label: "Value"
                labelSize: 11
                visible: section.panel.valueRowVisible(section._midiType)
                StyledSpinBox {
                    id: valueSpin
                    objectName: section._key + "MidiValueSpinBox"
                    Layout.fillWidth: true
                    from: 0
                    to: Catalogue.MIDI_VALUE_MAX
                    editable: true
                    readOnly: section.panel.readOnly
                    value: section.panel[section._key + "MidiValue"]
                    onValueChanged: section.panel.clampAndStore(valueSpin, 0, section._key + "MidiValue")
                }
            }
        }
    }
}
