import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TalvixLink
import "../../style"
import "../../components"
import "KalderLogic.js" as Logic

// Page 2 of the controller page: the unit's global settings. Each control shows
// a manager property through the view's mirrors and writes the manager only on
// a user action; while the unit's own data is shown nothing can be changed.
Item {
    id: root
    objectName: "kalderConfigurationTab"

    property var mainView: null
    readonly property var _manager: ApplicationController.kalderManager ? ApplicationController.kalderManager : null
    readonly property bool _editable: !!mainView && !mainView.isDeviceView
    readonly property bool _readOnly: !!mainView && mainView.isDeviceView
    readonly property int _lockNumber: mainView ? mainView.configBankLockNumber : Logic.BANK_NAMES.length - 1
    readonly property var _bankModel: Logic.BANK_NAMES.slice(0, _lockNumber + 1)

    // Display driver chips and the display-selection code the unit takes for each.
    readonly property var displayChips: [
        { caption: "OTP ILI9488", code: 0x00009488 },
        { caption: "OTP ST7365P", code: 0x00007365 }
    ]

    readonly property alias themeToggle: themeToggle
    readonly property alias brightnessSlider: brightnessSlider
    readonly property alias kalModeDropdown: kalModeDropdown
    readonly property alias screenDropdown: screenDropdown
    readonly property alias bankIndexDropdown: bankIndexDropdown
    readonly property alias bankLockNumberSpinBox: bankLockNumberSpinBox

    function _write(property, value) {
        if (_manager)
            _manager[property] = value
    }

    function sendDisplaySelection(chip) {
        if (!_manager)
            return
        console.debug("[KalderConfigurationTab] " + chip.caption + " (" + Logic.hex32(chip.code) + ")")
        _manager.sendDisplaySelection(chip.code)
    }

    function _resyncBank() {
        const shown = Logic.clampBank(mainView ? mainView.configBankIndex : 0, _lockNumber)
        bankIndexDropdown.currentIndex = shown
        bankIndexDropdown.currentValue = Logic.BANK_NAMES[shown]
    }

    function _onLockNumberChanged() {
        bankLockNumberSpinBox.value = _lockNumber + 1
        // Only the edited copy is written: the unit's data is shown clamped and left as it is.
        const write = Logic.bankClampWrite(_readOnly, _manager ? _manager.bankIndex : 0, _lockNumber)
        if (write >= 0)
            _write("bankIndex", write)
        _resyncBank()
    }

    function snapBrightness() {
        brightnessSlider.value = Logic.snapBrightness(brightnessSlider.value)
        _write("brightness", brightnessSlider.value)
    }

    Connections {
        target: root._manager
        ignoreUnknownSignals: true
        function onThemeChanged() { themeToggle.checked = root.mainView && root.mainView.configTheme === "Day" }
        function onKalModeChanged() { kalModeDropdown.currentValue = root.mainView ? root.mainView.configKalMode : "Ableton" }
        function onAltDisplayChanged() { screenDropdown.currentValue = root.mainView ? root.mainView.configScreen : "Advanced" }
        function onLoopOnBeatChanged() { loopOnToggle.checked = !!root.mainView && root.mainView.configLoopOnBeat }
        function onBrightnessChanged() {
            if (!brightnessSlider.pressed)
                brightnessSlider.value = root._manager.brightness
        }
    }

    Connections {
        target: root.mainView
        ignoreUnknownSignals: true
        function onConfigBankIndexChanged() { root._resyncBank() }
        function onConfigBankLockNumberChanged() { root._onLockNumberChanged() }
    }

    Component.onCompleted: {
        ApplicationController.setFiltersChildMouseEvents(scrollView.contentItem, false)
        if (scrollView.contentItem.boundsBehavior !== undefined)
            scrollView.contentItem.boundsBehavior = Flickable.StopAtBounds
        if (_manager)
            brightnessSlider.value = _manager.brightness
        bankLockNumberSpinBox.value = _lockNumber + 1
    }

    component Label: Text {
        font.family: AppStyle.fontFamily
        font.pixelSize: 11
        font.bold: true
        color: AppStyle.textSecondary
    }

    ScrollView {
        id: scrollView
        objectName: "configScrollView"
        anchors.fill: parent
        clip: true
        contentWidth: availableWidth
        // Never needed, and shown it would take the presses along the area's
        // bottom edge, where a control scrolled half into view still stands.
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
        ScrollBar.vertical.policy: contentHeight > height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        // The style draws the bar over the area's right edge: the content stops short of it.
        rightPadding: ScrollBar.vertical.policy === ScrollBar.AlwaysOn ? ScrollBar.vertical.width : 0

        ColumnLayout {
            width: scrollView.availableWidth
            spacing: 20

            TabTitleRow {
                Layout.fillWidth: true
                mainView: root.mainView
                title: "Kalder Configuration"
                modified: !!(root._manager && root._manager.configModified)
            }

            ColumnLayout {
                objectName: "settingsColumn"
                Layout.fillWidth: true
                spacing: 20
                enabled: root._editable

                ColumnLayout {
                    spacing: 8
                    Layout.fillWidth: true
                    Label { text: "THEME" }
                    ToggleSwitch {
                        id: themeToggle
                        objectName: "themeToggle"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 200
                        labelOn: "DAY"
                        labelOff: "DARK"
                        readOnly: root._readOnly
                        checked: !!root.mainView && root.mainView.configTheme === "Day"
                        onToggled: light => root._write("theme", light ? 1 : 0)
                    }
                }

                ColumnLayout {
                    spacing: 8
                    Layout.fillWidth: true
                    RowLayout {
                        Layout.fillWidth: true
                        Label { text: "BRIGHTNESS"; Layout.fillWidth: true }
                        Text {
                            objectName: "brightnessValue"
                            text: Math.round(brightnessSlider.value) + "%"
                            font.family: AppStyle.fontFamily
                            font.pixelSize: 11
                            font.bold: true
                            color: AppStyle.accentText
                        }
                    }
                    Slider {
                        id: brightnessSlider
                        objectName: "brightnessSlider"
                        Layout.fillWidth: true
                        from: 0
                        to: 100
                        stepSize: 0
                        value: 100
                        onMoved: root._write("brightness", Math.round(value))
                        onPressedChanged: if (!pressed) root.snapBrightness()
                        background: Rectangle {
                            x: brightnessSlider.leftPadding
                            y: brightnessSlider.topPadding + brightnessSlider.availableHeight / 2 - height / 2
                            width: brightnessSlider.availableWidth
                            height: 4
                            radius: 2
                            color: Qt.rgba(1, 1, 1, 0.1)
                            Rectangle {
                                width: brightnessSlider.visualPosition * parent.width
                                height: parent.height
                                radius: 2
                                color: AppStyle.accentColor
                            }
                        }
                        handle: Rectangle {
                            x: brightnessSlider.leftPadding + brightnessSlider.visualPosition
                               * (brightnessSlider.availableWidth - width)
                            y: brightnessSlider.topPadding + brightnessSlider.availableHeight / 2 - height / 2
                            width: root._readOnly ? 0 : 16
                            height: root._readOnly ? 0 : 16
                            radius: 8
                            color: brightnessSlider.pressed ? Qt.lighter(AppStyle.accentColor, 1.2)
                                                            : AppStyle.accentColor
                            border.width: 1
                            border.color: "white"
                        }
                    }
                }

                ColumnLayout {
                    spacing: 8
                    Layout.fillWidth: true
                    Label { text: "MODE" }
                    StyledDropdown {
                        id: kalModeDropdown
                        objectName: "kalModeDropdown"
                        Layout.fillWidth: true
                        model: Logic.KALMODE_NAMES
                        readOnly: root._readOnly
                        currentValue: root.mainView ? root.mainView.configKalMode : "Ableton"
                        onActivated: (index, value) => root._write("kalMode", Logic.kalModeForDisplayIndex(index))
                    }
                }

                ColumnLayout {
                    spacing: 8
                    Layout.fillWidth: true
                    Label { text: "SCREEN" }
                    StyledDropdown {
                        id: screenDropdown
                        objectName: "screenDropdown"
                        Layout.fillWidth: true
                        model: Logic.SCREEN_NAMES
                        readOnly: root._readOnly
                        currentValue: root.mainView ? root.mainView.configScreen : "Advanced"
                        onActivated: (index, value) => root._write("altDisplay", index)
                    }
                }

                ColumnLayout {
                    spacing: 12
                    Layout.topMargin: 10
                    StyledCheckBox {
                        objectName: "errorCheckBox"
                        text: "Error on Duplicate marker"
                        checked: !!root.mainView && root.mainView.configErrorOnDuplicate
                        onToggled: root._write("errorOnDuplicate", checked)
                    }
                    StyledCheckBox {
                        objectName: "trackNumberCheckBox"
                        text: "Show track number"
                        checked: !!root.mainView && root.mainView.configAddTrackNumber
                        onToggled: root._write("showTrackNumber", checked)
                    }
                    StyledCheckBox {
                        objectName: "midiInCheckBox"
                        text: "MIDI IN"
                        checked: !!root.mainView && root.mainView.configMidiIn
                        onToggled: root._write("midiInActive", checked)
                    }
                }

                ColumnLayout {
                    spacing: 8
                    Layout.fillWidth: true
                    Layout.topMargin: 5
                    Label { text: "LOOP ON" }
                    ToggleSwitch {
                        id: loopOnToggle
                        objectName: "loopOnToggle"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 200
                        labelOn: "BEAT"
                        labelOff: "BAR"
                        readOnly: root._readOnly
                        checked: !!root.mainView && root.mainView.configLoopOnBeat
                        onToggled: isBeat => root._write("loopOnBeat", isBeat)
                    }
                }

                Rectangle {
                    objectName: "bankGroup"
                    Layout.fillWidth: true
                    Layout.topMargin: 15
                    Layout.preferredHeight: bankConfigColumn.implicitHeight + 50
                    color: Qt.rgba(1, 1, 1, 0.02)
                    border.width: 1
                    border.color: AppStyle.glassBorder
                    radius: 6

                    ColumnLayout {
                        id: bankConfigColumn
                        objectName: "bankConfigColumn"
                        anchors.fill: parent
                        anchors.margins: 15
                        spacing: 12

                        StyledCheckBox {
                            objectName: "bankLockCheckBox"
                            text: "Bank Lock"
                            checked: !!root.mainView && root.mainView.configBankLock
                            onToggled: root._write("bankLock", checked)
                        }

                        ColumnLayout {
                            spacing: 8
                            Layout.fillWidth: true
                            Label { text: "SELECTED BANK" }
                            StyledDropdown {
                                id: bankIndexDropdown
                                objectName: "bankIndexDropdown"
                                Layout.fillWidth: true
                                model: root.mainView ? root._bankModel : Logic.BANK_NAMES
                                readOnly: root._readOnly
                                currentIndex: Logic.clampBank(root.mainView ? root.mainView.configBankIndex : 0,
                                                              root._lockNumber)
                                currentValue: Logic.BANK_NAMES[currentIndex] || ""
                                onActivated: (index, value) => root._write("bankIndex", index)
                            }
                        }

                        ColumnLayout {
                            spacing: 8
                            Layout.fillWidth: true
                            Label { text: "BANK LOCK NUMBER" }
                            StyledSpinBox {
                                id: bankLockNumberSpinBox
                                objectName: "bankLockNumberSpinBox"
                                Layout.fillWidth: true
                                from: 1
                                to: Logic.BANK_NAMES.length
                                editable: true
                                readOnly: root._readOnly
                                onValueChanged: {
                                    if (root._manager && root._manager.bankLockNumber !== value - 1)
                                        root._write("bankLockNumber", value - 1)
                                }
                            }
                        }
                    }
                }
            }

            Item { Layout.fillHeight: true }

            ColumnLayout {
                objectName: "displayOtpBlock"
                visible: ApplicationController.displaySelectionEnabled === true
                spacing: 8
                Layout.topMargin: 10
                Label { text: "DISPLAY OTP" }
                Row {
                    spacing: 8
                    Repeater {
                        model: root.displayChips
                        PageButton {
                            required property var modelData
                            objectName: "otpButton_" + modelData.caption
                            width: 120
                            height: 30
                            radius: AppStyle.radiusSm
                            framed: true
                            text: modelData.caption
                            available: !!root.mainView && root.mainView.selectedKalderId !== ""
                            onClicked: root.sendDisplaySelection(modelData)
                        }
                    }
                }
            }
        }
    }
}
