import QtQuick
import TalvixLink
import "qrc:/TalvixLink/TalvixLinkContent/style"

// The pad editor in a window of its own, loaded as the controller view loads a
// pad, until the controller page exists to host it.
Window {
    id: window
    title: "Talvix Pad Panel Check"
    width: 320
    height: 600
    visible: true
    color: AppStyle.bgGradientStart

    // The faces the application window loads.
    FontLoader { source: "qrc:/TalvixLink/TalvixLinkContent/assets/fonts/Outfit_400Regular.ttf" }
    FontLoader { source: "qrc:/TalvixLink/TalvixLinkContent/assets/fonts/Outfit_500Medium.ttf" }
    FontLoader { source: "qrc:/TalvixLink/TalvixLinkContent/assets/fonts/Outfit_600SemiBold.ttf" }
    FontLoader { source: "qrc:/TalvixLink/TalvixLinkContent/assets/fonts/Outfit_700Bold.ttf" }

    // Centres of the controls the check clicks, in window coordinates.
    function centreOf(name) {
        const item = find(panel, name)
        const point = item.mapToItem(null, item.width / 2, item.height / 2)
        return [Math.round(point.x), Math.round(point.y)]
    }

    function find(item, name) {
        if (item.objectName === name)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = find(item.children[i], name)
            if (found)
                return found
        }
        return null
    }

    PadConfigPanel {
        id: panel
        x: 20
        padIndex: 3
        selectedMode: "Ableton"

        Component.onCompleted: {
            isLoadingConfig = true
            loopCreateShort = 4
            loopCreateDouble = 8
            loopCreateLong = 16
            loadConfig("PLAY", "#3b82f6", "Blue", "PLAY (TRANSPORT)", "PAUSE", "LOOP CREATE", 5, 6, 75, false,
                       "Note On", 0, 60, 127, false, false, "Note On", 0, 60, 127, false, "Note On", 0, 61, 127,
                       false, "Note On", 0, 62, 127, true)
            isLoadingConfig = false
        }
    }
}
