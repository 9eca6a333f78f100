import QtQuick
import QtTest
import TalvixLink

// The status bar's line for failed reads and writes of a unit, against the
// stand-in manager: shown while the manager lists failures, the latest with a
// count of the others, the whole list on hover, gone after the next success.
Item {
    id: stage
    width: 1280
    height: 800

    Component {
        id: layoutComponent
        MainLayout {}
    }

    TestCase {
        name: "TransferFailures"
        when: windowShown

        property var layout: null
        property var manager: null

        function init() {
            StandIns.resetAll()
            manager = ApplicationController.kalderManager
            layout = createTemporaryObject(layoutComponent, stage)
            verify(layout)
            waitForRendering(layout)
        }

        function item(name) {
            const found = findChild(layout, name)
            verify(found, name)
            return found
        }

        function test_failuresShowUntilTheManagerClearsThem() {
            const failure = item("transferFailureItem")
            verify(!failure.visible)
            manager.transferFailures = ["Writing the pads Kalder [Live] failed: pads not confirmed: 121, 122"]
            verify(failure.visible)
            compare(item("transferFailureText").text,
                    "Writing the pads Kalder [Live] failed: pads not confirmed: 121, 122")
            compare(item("transferFailureText").textFormat, Text.PlainText)
            // Room for the whole line: nothing cut.
            verify(!item("transferFailureText").truncated)
            verify(item("transferFailureText").width >= item("transferFailureText").implicitWidth)
            manager.transferFailures = ["Writing the pads Kalder [Live] failed: pads not confirmed: 121, 122",
                                        "Reading the unit Kalder [Live] failed: the unit stopped answering"]
            compare(item("transferFailureText").text,
                    "Reading the unit Kalder [Live] failed: the unit stopped answering (+1 more)")
            compare(failure.allText(),
                    "Writing the pads Kalder [Live] failed: pads not confirmed: 121, 122\n"
                    + "Reading the unit Kalder [Live] failed: the unit stopped answering")
            manager.transferFailures = []
            verify(!failure.visible)
        }

        // The tip lists every failure, but no name from outside makes it wider or
        // taller than the window: a unit named without blanks wraps inside it.
        function test_theTipStaysWithinItsBounds() {
            const failures = []
            for (let i = 0; i < 40; ++i)
                failures.push("Writing the pads " + "StageLeftRig".repeat(40) + i + " failed: pads not confirmed")
            manager.transferFailures = failures
            const tip = findChild(item("transferFailureItem"), "transferFailureTooltip")
            verify(tip)
            tip.visible = true
            tryCompare(tip, "opened", true)
            const text = tip.contentItem
            verify(tip.width <= tip.maxTextWidth + tip.leftPadding + tip.rightPadding, "tip " + tip.width + " wide")
            verify(text.contentWidth <= text.width + 1, "a line " + text.contentWidth + " in " + text.width)
            verify(text.lineCount <= tip.maxLines, text.lineCount + " lines")
            verify(tip.height < layout.height, "tip " + tip.height + " high")
            verify(text.truncated)
            tip.visible = false
        }

        // A long list of pads stays inside the window: the line is cut, the right end of the bar stays.
        function test_aLongFailureIsElidedWithinTheBar() {
            let pads = []
            for (let i = 0; i < 120; ++i)
                pads.push(String(i))
            manager.transferFailures = ["Writing the pads Kalder failed: pads not confirmed: " + pads.join(", ")]
            waitForRendering(layout)
            const text = item("transferFailureText")
            verify(text.truncated)
            verify(text.width > 300, text.width)
            const bar = item("transferFailureItem")
            const right = bar.mapToItem(layout, bar.width, 0).x
            verify(right <= layout.width, right)
        }
    }
}
