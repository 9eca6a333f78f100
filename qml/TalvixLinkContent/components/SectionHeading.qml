import QtQuick
import "../style"

// A section title of the sidebar, in the platform's default font.
Text {
    color: AppStyle.textSecondary
    font.family: AppStyle.fontFamily
    font.pixelSize: 12
    font.bold: true
}
