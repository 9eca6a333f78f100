import QtQuick
import QtTest
import QtQuick.Controls
import QtQuick.Layouts
import TalvixLink

Item {
    id: stage
    width: 400
    height: 700

    Component {
        id: panelComponent
        AccordionPanel {
            width: 300
            height: 600
            property alias first: first
            property alias second: second
            property alias contentBox: contentBox
            AccordionSection {
                id: first
                title: "Device Information"
                Rectangle { id: contentBox; Layout.preferredHeight: 100; Layout.fillWidth: true }
            }
            AccordionSection {
                id: second
                title: "Update"
                Rectangle { Layout.preferredHeight: 50; Layout.fillWidth: true }
            }
        }
    }

    // One collapsed section on the window's dark surface.
    Component {
        id: sectionHostComponent
        Rectangle {
            property alias section: lone
            width: 300
            height: 60
            color: "#251b42"
            AccordionSection { id: lone; width: 300; title: "Update" }
        }
    }

    TestCase {
        name: "Accordion"
        when: windowShown

        function createPanel() {
            StandIns.resetAll()
            const panel = createTemporaryObject(panelComponent, stage)
            verify(panel)
            waitForItemPolished(panel)
            return panel
        }

        function header(section) {
            return findChild(section, "headerArea")
        }

        function test_oneSectionOpenAtATime() {
            const panel = createPanel()
            verify(panel.first.expanded)
            verify(!panel.second.expanded)
            mouseClick(header(panel.second))
            compare(panel.currentIndex, 1)
            verify(!panel.first.expanded)
            verify(panel.second.expanded)
            // The open section's header leaves it open.
            mouseClick(header(panel.second))
            compare(panel.currentIndex, 1)
            verify(panel.second.expanded)
        }

        function test_capOfTheOpenSection() {
            const panel = createPanel()
            // 600 high: column 580, two headers 90, one spacing 2, scroll margin 8.
            compare(panel.first.maxContentHeight, 480)
            compare(panel.second.maxContentHeight, -1)
            panel.height = 400
            compare(panel.first.maxContentHeight, 280)
            panel.width = 250
            compare(panel.first.maxContentHeight, 280, "a change of width does not recompute")
        }

        function test_overflowMode() {
            const panel = createPanel()
            verify(!panel.first.contentOverflows)
            compare(panel.first.Layout.preferredHeight, panel.first.naturalSectionHeight)
            panel.contentBox.Layout.preferredHeight = 600
            // The content column takes its new height when it is laid out.
            tryVerify(() => panel.first.contentOverflows)
            verify(panel.first.Layout.fillHeight)
            compare(panel.first.Layout.preferredHeight, -1)
            tryVerify(() => panel.first.height > 480, 1000, "the open section takes the free height")
            const scroll = findChild(panel.first, "contentScroll")
            compare(scroll.ScrollBar.vertical.policy, ScrollBar.AlwaysOn)
            panel.contentBox.Layout.preferredHeight = 100
            tryVerify(() => !panel.first.contentOverflows)
            compare(panel.first.Layout.preferredHeight, panel.first.naturalSectionHeight)
        }

        function test_hiddenSectionStillCountsInTheCap() {
            const panel = createPanel()
            panel.second.visible = false
            panel.height = 601
            panel.height = 600
            compare(panel.first.maxContentHeight, 480)
        }

        function test_negativeCapTurnsOverflowOff() {
            const panel = createPanel()
            panel.height = 100
            verify(panel.first.maxContentHeight < 0)
            verify(!panel.first.contentOverflows)
        }

        function test_indexWithoutSectionCollapsesAll_data() {
            return [ { tag: "negative", index: -1 }, { tag: "filler", index: 2 }, { tag: "beyond", index: 7 } ]
        }

        function test_indexWithoutSectionCollapsesAll(data) {
            const panel = createPanel()
            panel.currentIndex = data.index
            verify(!panel.first.expanded)
            verify(!panel.second.expanded)
            compare(panel.first.maxContentHeight, -1)
            compare(panel.second.maxContentHeight, -1)
        }

        function test_headerGeometry() {
            const panel = createPanel()
            compare(panel.first.collapsedHeight, 45)
            panel.first.dividerAbove = true
            compare(panel.first.collapsedHeight, 52)
            compare(findChild(panel.first, "headerRect").y, 7)
            compare(findChild(panel.first, "headerLabel").text, "DEVICE INFORMATION")
            panel.first.badgeVisible = true
            verify(!findChild(panel.first, "badgePill").visible, "no pill without text")
            panel.first.badgeText = "2"
            verify(findChild(panel.first, "badgePill").visible)
        }

        function test_scrollAreaHandedToTheController() {
            const panel = createPanel()
            verify(ApplicationController.callCount("setFiltersChildMouseEvents") >= 2)
            const flickable = findChild(panel.first, "contentScroll").contentItem
            compare(flickable.boundsBehavior, Flickable.StopAtBounds)
        }

        // The chevron's ink, not its line box, sits in the middle of the header.
        function test_chevronInkIsCentredInTheHeader() {
            const host = createTemporaryObject(sectionHostComponent, stage)
            const section = host.section
            waitForItemPolished(section)
            const rect = findChild(section, "headerRect")
            const chevron = findChild(section, "chevronIcon")
            waitForRendering(rect)
            const image = grabImage(rect)
            const left = Math.floor(chevron.x)
            const right = Math.ceil(chevron.x + chevron.width)
            // The grab's pixels as colour values.
            const at = (x, y) => Qt.tint(image.pixel(x, y), "transparent")
            const fill = at(2, Math.floor(rect.height / 2))
            let top = -1
            let bottom = -1
            for (let y = 0; y < image.height; ++y) {
                for (let x = left; x < right; ++x) {
                    const p = at(x, y)
                    if (Math.abs(p.r - fill.r) + Math.abs(p.g - fill.g) + Math.abs(p.b - fill.b) > 0.25) {
                        if (top < 0)
                            top = y
                        bottom = y
                        break
                    }
                }
            }
            verify(top >= 0, "the chevron draws")
            const inkCentre = (top + bottom + 1) / 2
            verify(Math.abs(inkCentre - rect.height / 2) <= 1,
                   "ink from " + top + " to " + bottom + ", centre " + inkCentre + " in a header of " + rect.height)
        }
    }
}
