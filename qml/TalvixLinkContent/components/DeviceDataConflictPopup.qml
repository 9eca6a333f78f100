import QtQuick
import QtQuick.Controls
import "../style"

// The data-conflict prompt in its least form: which sections differ, which the
// user takes over, and the two answers. Modal; only its own buttons close it.
Popup {
    id: root

    property bool hasPads: false
    property bool hasSetlists: false
    property bool hasConfig: false
    property bool adoptPads: false
    property bool adoptSetlists: false
    property bool adoptConfig: false

    signal keepCacheRequested()
    signal adoptRequested(bool pads, bool setlists, bool config)

    function openFor(pads, setlists, config) {
        hasPads = pads
        hasSetlists = setlists
        hasConfig = config
        adoptPads = pads
        adoptSetlists = setlists
        adoptConfig = config
        open()
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    focus: true
    closePolicy: Popup.NoAutoClose
    padding: 24

    background: Rectangle {
        color: Qt.rgba(0.08, 0.06, 0.15, 0.97)
        border.width: 1
        border.color: AppStyle.glassBorder
        radius: AppStyle.radiusLg
    }

    contentItem: Column {
        spacing: 12

        Text {
            text: "Kalder data differ from your edits"
            color: AppStyle.textPrimary
            font.family: AppStyle.fontFamily
            font.pixelSize: 18
            font.weight: Font.DemiBold
        }

        StyledCheckBox {
            objectName: "adoptPadsCheckBox"
            visible: root.hasPads
            text: "Pads"
            checked: root.adoptPads
            onToggled: root.adoptPads = checked
        }
        StyledCheckBox {
            objectName: "adoptSetlistsCheckBox"
            visible: root.hasSetlists
            text: "Setlists"
            checked: root.adoptSetlists
            onToggled: root.adoptSetlists = checked
        }
        StyledCheckBox {
            objectName: "adoptConfigCheckBox"
            visible: root.hasConfig
            text: "Configuration"
            checked: root.adoptConfig
            onToggled: root.adoptConfig = checked
        }

        Row {
            spacing: 12

            Button {
                objectName: "keepButton"
                text: "Keep My Data"
                onClicked: {
                    root.close()
                    root.keepCacheRequested()
                }
            }
            Button {
                objectName: "adoptButton"
                text: "Use Kalder Data"
                enabled: root.adoptPads || root.adoptSetlists || root.adoptConfig
                onClicked: {
                    root.close()
                    root.adoptRequested(root.adoptPads, root.adoptSetlists, root.adoptConfig)
                }
            }
        }
    }
}
