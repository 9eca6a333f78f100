import QtQuick
import QtTest
import TalvixLink

// The static setlist page: its four sample rows, the active row's tint and
// stripe, and the separators between rows. Its sidebar entry is hidden, so the
// page's picture is taken here.
Item {
    id: stage
    width: 1040
    height: 760

    Component {
        id: pageComponent
        SetlistView { anchors.fill: parent }
    }

    TestCase {
        name: "SetlistView"
        when: windowShown

        property var page: null

        function init() {
            page = createTemporaryObject(pageComponent, stage)
            verify(page)
            waitForRendering(page)
        }

        function row(number) {
            const found = findChild(page, "songRow" + number)
            verify(found, "row " + number)
            return found
        }

        function test_rows_data() {
            return [
                { tag: "1", number: 1, active: false, separator: true },
                { tag: "2", number: 2, active: false, separator: true },
                { tag: "3", number: 3, active: false, separator: true },
                { tag: "4", number: 4, active: true, separator: false }
            ]
        }
        function test_rows(data) {
            const r = row(data.number)
            tryCompare(findChild(page, "songList"), "count", 4)
            compare(r.y, (data.number - 1) * 60, "model order")
            compare(findChild(r, "numberText").text, String(data.number))
            compare(findChild(r, "activeStripe").visible, data.active)
            verify(Qt.colorEqual(r.color, data.active ? Qt.rgba(168 / 255, 85 / 255, 247 / 255, 0.15) : "transparent"))
            compare(findChild(r, "rowSeparator").visible, data.separator)
        }

        // Each cell stands under its heading and is as wide as it.
        function test_cellsStandUnderTheirHeadings_data() {
            return [1, 2, 3, 4].map(column => ({ tag: "column " + column, column: column }))
        }
        function test_cellsStandUnderTheirHeadings(data) {
            const heading = findChild(page, "heading" + data.column)
            verify(heading)
            for (const number of [1, 4]) {
                const cell = findChild(row(number), "cell" + data.column)
                verify(cell)
                const headingAt = heading.mapToItem(page, 0, 0)
                const cellAt = cell.mapToItem(page, 0, 0)
                fuzzyCompare(cellAt.x, headingAt.x, 0.5)
                fuzzyCompare(cell.width, heading.width, 0.5)
            }
        }

        function test_picture() {
            waitForRendering(page)
            const image = grabImage(page)
            const stripe = row(4).mapToItem(page, 1, 30)
            const plain = row(1).mapToItem(page, 1, 30)
            // The stripe draws the accent colour; row one only the table's grey fill.
            const accent = [168, 85, 247]
            const at = (p) => [image.red(p.x, p.y), image.green(p.x, p.y), image.blue(p.x, p.y)]
            verify(at(stripe).every((c, i) => Math.abs(c - accent[i]) <= 2), "stripe " + at(stripe))
            const row1 = at(plain)
            verify(row1[0] === row1[1] && row1[1] === row1[2], "row one untinted " + row1)
            image.save("setlist_view.png")
        }
    }
}
