import QtQuick
import QtTest
import TalvixLink
import "qrc:/TalvixLink/TalvixLinkContent/views/Bridge"

// The bridge page when the bridge module did not come up: no dots, the panel at
// its first page, no warnings section, and nothing logged as an error.
Item {
    id: stage
    width: 1100
    height: 800

    Component { id: viewComponent; BridgeView { width: stage.width; height: stage.height } }

    TestCase {
        name: "BridgeViewWithoutModules"
        when: windowShown

        property var controller: StandIns.service("ApplicationController")

        function init() {
            StandIns.resetAll()
            failOnWarning(/.*/)
        }

        function test_withoutBridgeModule() {
            verify(typeof BridgeModule === "undefined")
            controller.changeBridgeSelectedDeviceIdByItself("usb:A")
            const view = createTemporaryObject(viewComponent, stage)
            verify(view)
            view.currentDAW = "QLab"
            verify(!findChild(view, "dawStatusDot").visible)
            verify(!findChild(view, "kalderStatusDot").visible)
            verify(String(findChild(view, "kalderIcon").source).endsWith("daw.svg"))
            verify(!findChild(view, "warningsSection").visible)
            compare(findChild(view, "bridgePropertiesPanel").currentDAWIndex, 0)
            mouseClick(findChild(view, "dawMouse"))
            verify(view.showDawOptions)
        }
    }
}
