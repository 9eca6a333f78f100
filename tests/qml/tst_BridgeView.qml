import QtQuick
import QtTest
import TalvixLink
import "qrc:/TalvixLink/TalvixLinkContent/views/Bridge"

// The bridge page against the stand-in services: the chosen unit kept in step
// with the application both ways, the two overlays and the warnings section.
Item {
    id: stage
    width: 1100
    height: 800

    readonly property var unitA: ({ persistentId: "usb:A", serialNumber: "255", displayName: "Kalder [Live]",
                                    status: 1, iconKind: 0, firmwareVersion: "2.0.0" })

    Component { id: viewComponent; BridgeView { width: stage.width; height: stage.height } }

    TestCase {
        name: "BridgeView"
        when: windowShown

        property var controller: StandIns.service("ApplicationController")
        property var bridge: StandIns.service("BridgeModule")

        function init() {
            StandIns.resetAll()
            failOnWarning(/.*/)
        }

        function part(root, name) {
            const found = findChild(root, name)
            verify(found, name)
            return found
        }

        function createView() {
            const view = createTemporaryObject(viewComponent, stage)
            verify(view)
            waitForItemPolished(view)
            return view
        }

        function test_storedUnitRefreshesTwiceAndWritesTheSameIdBack() {
            controller.changeBridgeSelectedDeviceIdByItself("usb:A")
            controller.clearCalls()
            const view = createView()
            compare(view.selectedBridgeDeviceId, "usb:A")
            // Unknown to the tracked records, every refresh asks the device service.
            compare(controller.callCount("getDeviceInfoMap"), 2)
            compare(controller.lastArguments("setBridgeSelectedDeviceId"), ["usb:A"])
            // Not found yet: an empty record.
            compare(part(view, "deviceLabel").text, "Kalder²")
            verify(!part(view, "serialLabel").visible)
            verify(String(part(view, "kalderIcon").source).endsWith("daw.svg"))

            controller.trackedRows = [unitA]
            controller.availableDevicesChanged()
            compare(part(view, "deviceLabel").text, "Kalder")
            compare(part(view, "serialLabel").text, "S/N: 000000FF")
            compare(part(view, "deviceLabel").textFormat, Text.PlainText)
        }

        // A nickname wider than the page ends in an ellipsis inside it, and the two
        // nodes stay on the page's centre line.
        function test_longNicknameIsElidedAndTheNodesStayCentred() {
            controller.trackedRows = [unitA]
            controller.nicknames = { "255": "W".repeat(64) }
            controller.changeBridgeSelectedDeviceIdByItself("usb:A")
            const view = createTemporaryObject(viewComponent, stage, { width: 640 })
            verify(view)
            waitForItemPolished(view)
            const layout = part(view, "connectLayout")
            waitForItemPolished(layout)
            const label = part(view, "deviceLabel")
            compare(label.text, "W".repeat(64))
            verify(label.truncated, "elided, not cut")
            const box = label.mapToItem(layout, 0, 0)
            verify(box.x >= 0 && box.x + label.width <= layout.width + 0.5,
                   "label from " + box.x + " to " + (box.x + label.width) + " in " + layout.width)
            const centre = layout.width / 2
            for (const name of ["dawNode", "kalderNode"]) {
                const node = part(view, name)
                const at = node.mapToItem(layout, node.width / 2, 0).x
                verify(Math.abs(at - centre) <= 1, name + " centred at " + at + ", page centre " + centre)
            }
        }

        function test_noStoredUnitRefreshesOnce() {
            const view = createView()
            compare(controller.callCount("getDeviceInfoMap"), 0, "no unit: nothing to look up")
            compare(view.bridgeDeviceInfo, null)
            compare(part(view, "deviceLabel").text, "No Device")
            compare(part(view, "deviceLabel").color, "#94a3b8")
            compare(controller.callCount("setBridgeSelectedDeviceId"), 0)
        }

        function test_pickerChoices() {
            controller.trackedRows = [unitA]
            const view = createView()
            const picker = part(view, "kalderOverlay")
            mouseClick(part(view, "kalderMouse"))
            verify(view.showKalderOptions)

            picker.deviceSelected("usb:A")
            compare(view.selectedBridgeDeviceId, "usb:A")
            compare(controller.bridgeSelectedDeviceId, "usb:A")
            verify(!view.showKalderOptions)

            // The unit already chosen: one refresh, no write.
            controller.trackedRows = []
            controller.clearCalls()
            picker.deviceSelected("usb:A")
            compare(controller.callCount("setBridgeSelectedDeviceId"), 0)
            compare(controller.callCount("getDeviceInfoMap"), 1)
            verify(!view.showKalderOptions)

            // "None" clears the application's choice too.
            picker.deviceSelected("")
            compare(controller.lastArguments("setBridgeSelectedDeviceId"), [""])
            compare(controller.bridgeSelectedDeviceId, "")
            compare(part(view, "deviceLabel").text, "No Device")
        }

        function test_followsTheApplicationClearingAndChoosingAgain() {
            controller.trackedRows = [unitA]
            controller.changeBridgeSelectedDeviceIdByItself("usb:A")
            const view = createView()
            controller.changeBridgeSelectedDeviceIdByItself("")
            compare(view.selectedBridgeDeviceId, "")
            compare(part(view, "deviceLabel").text, "No Device")
            controller.changeBridgeSelectedDeviceIdByItself("usb:A")
            compare(view.selectedBridgeDeviceId, "usb:A")
            compare(part(view, "deviceLabel").text, "Kalder")
        }

        function test_refreshOnlyForTheChosenUnit() {
            controller.changeBridgeSelectedDeviceIdByItself("usb:A")
            const view = createView()
            controller.clearCalls()
            controller.deviceInfoMapUpdated("usb:B")
            controller.deviceConnectedToUI("usb:B")
            compare(controller.callCount("getDeviceInfoMap"), 0)
            controller.deviceInfoMapUpdated("usb:A")
            controller.deviceConnectedToUI("usb:A")
            compare(controller.callCount("getDeviceInfoMap"), 2)
        }

        function test_oneOverlayAtATime() {
            const view = createView()
            mouseClick(part(view, "dawMouse"))
            verify(view.showDawOptions)
            compare(view.activeSelection, "bridge")
            mouseClick(part(view, "kalderMouse"))
            verify(view.showKalderOptions)
            verify(!view.showDawOptions)
            mouseClick(part(view, "dawMouse"))
            verify(view.showDawOptions)
            verify(!view.showKalderOptions)
            mouseClick(part(view, "dawMouse"))
            verify(!view.showDawOptions, "a second click closes it")
            compare(view.activeSelection, "bridge")
            view.currentTab = 1
            compare(view.activeSelection, "none")
        }

        function test_chooserClosesAfterIdleTimeUnlessHovered() {
            const view = createView()
            const overlay = part(view, "dawOverlay")
            const timer = part(view, "dawAutoCloseTimer")
            mouseClick(part(view, "dawMouse"))
            verify(overlay.visible)
            compare(timer.interval, 5000)
            tryVerify(() => timer.running, 1000, "away from the chooser the timer runs")
            mouseMove(overlay, overlay.width / 2, overlay.height / 2)
            tryVerify(() => !timer.running, 1000, "over the chooser it stops")
            mouseMove(view, 5, view.height - 5)
            tryVerify(() => timer.running, 1000, "leaving starts it again")
            timer.triggered()
            verify(!view.showDawOptions)
            mouseClick(part(view, "dawMouse"))
            verify(view.showDawOptions, "one click opens it again")
        }

        function test_overlaysAreCentredOverTheContentRaised() {
            const view = createView()
            const overlay = part(view, "dawOverlay")
            const area = part(view, "contentArea")
            const at = area.mapToItem(view, 0, 0)
            fuzzyCompare(overlay.x, at.x + (area.width - overlay.width) / 2, 1)
            fuzzyCompare(overlay.y, at.y + (area.height - overlay.height) / 2 - 120, 1)
        }

        function test_dawTileEmitsAndCloses() {
            const view = createView()
            view.currentDAW = "Logic Pro"
            const spy = createTemporaryObject(spyComponent, view, { target: view, signalName: "dawSelected" })
            mouseClick(part(view, "dawMouse"))
            const tile = part(view, "dawOption_Logic Pro")
            verify(tile.isCurrent)
            mouseClick(tile)
            compare(spy.count, 1)
            compare(spy.signalArguments[0][0], "Logic Pro")
            verify(!view.showDawOptions)
            view.currentDAW = "None"
            verify(part(view, "dawOption_None").isCurrent)
            compare(part(view, "propertiesSection").iconSource, "")
        }

        function test_statusDots() {
            controller.changeBridgeSelectedDeviceIdByItself("usb:A")
            const view = createView()
            view.currentDAW = "QLab"
            bridge.connectionStatus = 3
            verify(part(view, "dawStatusDot").visible)
            verify(part(view, "kalderStatusDot").visible)
            // The unit's icon is black artwork: drawn in the primary text colour on the dark page,
            // like the DAW icon in the node and in the properties header.
            const unitIcon = part(view, "kalderIcon")
            verify(String(unitIcon.source).endsWith("kalder.svg"))
            verify(String(unitIcon.source).startsWith("image://tinted/f8fafc/qrc:/"), unitIcon.source)
            tryCompare(unitIcon, "status", Image.Ready)
            const headerIcon = part(part(view, "propertiesSection"), "headerIcon")
            verify(String(headerIcon.source).startsWith("image://tinted/f8fafc/qrc:/"), headerIcon.source)
            verify(String(headerIcon.source).endsWith("qlab.svg"), headerIcon.source)
            bridge.connectionStatus = 2
            verify(part(view, "dawStatusDot").visible)
            verify(!part(view, "kalderStatusDot").visible)
        }

        function test_warningsFollowProToolsAndItsDroppedMarkers() {
            const view = createView()
            const section = part(view, "warningsSection")
            bridge.currentDAW = 2
            verify(!section.visible, "no dropped markers")
            bridge.dawBridgeController.protoolsDiscardedMarkers = ["3: <b>Verse</b>", "9: Outro"]
            verify(section.visible)
            compare(part(view, "discardedItemsView").count, 2)
            bridge.currentDAW = 3
            verify(!section.visible)
            bridge.currentDAW = 2
            bridge.dawBridgeController = null
            verify(!section.visible, "no controller, no list")
        }

        // The bridge's own error (an OSC port in use) shows in the warnings, opened,
        // on any DAW, until the module clears it.
        function test_theBridgesErrorShowsInTheWarnings() {
            const view = createView()
            const section = part(view, "warningsSection")
            const error = part(view, "bridgeErrorText")
            bridge.currentDAW = 7
            verify(!section.visible)
            bridge.lastError = "Cannot receive OSC on UDP port 8001: another program already uses it."
            verify(section.visible)
            verify(section.expanded)
            verify(error.visible)
            compare(error.text, "Cannot receive OSC on UDP port 8001: another program already uses it.")
            compare(error.textFormat, Text.PlainText)
            compare(part(section, "badgePill").visible, true)
            verify(!part(view, "discardedListRect").visible)
            bridge.lastError = ""
            verify(!section.visible)
        }

        // A press the DAW did not carry out shows in the warnings, opened, as plain
        // text, beside the bridge's error, until the module clears it.
        function test_aPressNotSentShowsInTheWarnings() {
            const view = createView()
            const section = part(view, "warningsSection")
            const notice = part(view, "notSentText")
            bridge.currentDAW = 2
            verify(!section.visible)
            bridge.notSentNotice = "NEXT not sent: <b>Pro Tools</b> is not responding"
            verify(section.visible)
            verify(section.expanded)
            verify(notice.visible)
            compare(notice.text, "NEXT not sent: <b>Pro Tools</b> is not responding")
            compare(notice.textFormat, Text.PlainText)
            verify(!part(view, "bridgeErrorText").visible)
            bridge.lastError = "Cannot receive OSC on UDP port 8001: another program already uses it."
            verify(notice.visible)
            bridge.notSentNotice = ""
            verify(!notice.visible)
            verify(section.visible)
            bridge.lastError = ""
            verify(!section.visible)
        }

        // With the direction to the DAW off, the page says so while it is off.
        function test_theDirectionOffIsSaid() {
            const view = createView()
            const section = part(view, "warningsSection")
            const off = part(view, "directionOffText")
            bridge.currentDAW = 2
            verify(!off.visible)
            bridge.dawBridgeController.kalderToDAWEnabled = false
            verify(section.visible)
            verify(off.visible)
            verify(off.text.indexOf("turned off") >= 0)
            bridge.currentDAW = 0
            verify(!off.visible)
            bridge.currentDAW = 2
            bridge.dawBridgeController.kalderToDAWEnabled = true
            verify(!off.visible)
            verify(!section.visible)
        }

        Component { id: spyComponent; SignalSpy {} }
    }
}
