import QtQuick
import "../components"

// Placeholder until the page is built.
PagePlaceholder {
    objectName: "setlistView"
    title: "Setlist"
}
