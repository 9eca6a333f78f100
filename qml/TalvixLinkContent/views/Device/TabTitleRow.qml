import QtQuick
import QtQuick.Layouts
import "../../style"
import "../../components"

// The title row every controller tab opens with: title, modified mark,
// "(Read-only)", an optional note, and Import and Export of the data model.
RowLayout {
    id: root

    property var mainView: null
    property string title: ""
    property bool modified: false
    property string note: ""
    readonly property bool _unitSelected: !!(mainView && mainView.kalderManager
                                             && mainView.kalderManager.configSelectedDeviceId !== "")

    spacing: 12
    Layout.fillHeight: false

    Text {
        objectName: "tabTitle"
        text: root.title
        font.family: AppStyle.fontFamily
        font.pixelSize: 18
        font.weight: Font.DemiBold
        color: AppStyle.textPrimary
    }

    ModifiedDotSlot {
        dotName: "tabModifiedDot"
        leadingRoom: 8
        modified: root.modified
    }

    Text {
        objectName: "readOnlyLabel"
        Layout.leftMargin: 4
        visible: !!(root.mainView && root.mainView.isDeviceView)
        text: "(Read-only)"
        font.family: AppStyle.fontFamily
        font.pixelSize: 13
        color: AppStyle.accentText
    }

    Item { Layout.fillWidth: true }

    Text {
        objectName: "titleNote"
        visible: root.note !== ""
        text: root.note
        font.family: AppStyle.fontFamily
        font.pixelSize: 12
        color: AppStyle.textSecondary
    }

    PageButton {
        objectName: "importButton"
        width: 60
        height: 30
        Layout.preferredWidth: 60
        Layout.preferredHeight: 30
        framed: true
        text: "Import"
        available: root._unitSelected
        unavailableCursor: Qt.ForbiddenCursor
        onClicked: root.mainView.openImportDialog()
    }

    PageButton {
        objectName: "exportButton"
        width: 60
        height: 30
        Layout.preferredWidth: 60
        Layout.preferredHeight: 30
        framed: true
        text: "Export"
        available: root._unitSelected
        unavailableCursor: Qt.PointingHandCursor
        onClicked: root.mainView.openExportDialog()
    }
}
