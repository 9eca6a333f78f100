import QtQuick
import "../style"

// The page path in a page's top bar ("App > Bridge"): one look on every page.
Row {
    id: root

    property string section
    property string page

    spacing: 10

    component Step: Text {
        textFormat: Text.PlainText
        color: AppStyle.textSecondary
        font.family: AppStyle.fontFamily
        font.pixelSize: 14
    }

    Step { objectName: "breadcrumbRoot"; text: root.section }
    Step { objectName: "breadcrumbArrow"; text: ">" }
    Step {
        objectName: "breadcrumbName"
        text: root.page
        color: AppStyle.textPrimary
        font.bold: true
    }
}
