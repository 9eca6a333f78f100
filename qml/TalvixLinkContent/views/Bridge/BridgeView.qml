import QtQuick
import "../../components"

// Placeholder until the page is built: it already speaks the layout's DAW choice.
PagePlaceholder {
    objectName: "bridgeView"
    title: "Bridge · " + currentDAW

    property string currentDAW: "None"

    signal dawSelected(string name)
}
