import QtQuick
import QtTest
import TalvixLink

// BridgeModule and UpdateModule are absent here (see CMakeLists.txt).
Item {
    id: stage
    width: 1280
    height: 800

    Component {
        id: layoutComponent
        MainLayout {}
    }

    TestCase {
        name: "MainLayoutWithoutModules"
        when: windowShown

        function test_absentModules() {
            verify(typeof BridgeModule === "undefined")
            const layout = createTemporaryObject(layoutComponent, stage)
            verify(layout)
            compare(layout.selectedDAW, "None")
            verify(!findChild(layout, "statusDot").visible)
            compare(findChild(layout, "devicesNavItem").dfuCount, 0)
            verify(!findChild(layout, "devicesDfuBadge").visible)
            ignoreWarning("[MainLayout] BridgeModule is null!")
            layout.setSelectedDAW("Cubase")
            compare(layout.selectedDAW, "None")
        }
    }
}
