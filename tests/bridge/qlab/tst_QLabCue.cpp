/*
 * Checks the QLab cue tree: parsing from JSON, lookup by id or number, stepping between lists,
 * writing back to JSON and printing. Helpers build nested cue JSON, and the tests hand it to the
 * QLabCue and QLabCueList constructors, then compare the result with literal values. The tests
 * share no state, so each can run alone.
 */
#include "bridge/qlab/QLabCueList.h"
#include "support/logging/LogCapture.h"

#include <QJsonArray>
#include <QtTest>

namespace {
// The number is the id in capitals, so a lookup by number ("B") can't pass by matching the id
// ("b") instead.
QJsonObject cue(const char* id, QJsonArray children = {}, const char* type = "Audio")
{
    return QJsonObject { { "uniqueID", id }, { "number", QString::fromLatin1(id).toUpper() },
        { "name", QStringLiteral("Name %1").arg(id) }, { "type", type }, { "cues", children } };
}

// Two cue lists: L1 holds a, a group g (with g1, g2 inside) and b; L2 holds c.
QJsonObject workspaceReply()
{
    const QJsonArray l1 { cue("a"), cue("g", { cue("g1"), cue("g2") }, "Group"), cue("b") };
    return QJsonObject { { "status", "ok" }, { "workspace_id", "W" },
        { "data", QJsonArray { cue("L1", l1, "Cue List"), cue("L2", { cue("c") }, "Cue List") } } };
}
} // namespace

class tst_QLabCue : public QObject
{
    Q_OBJECT
private slots:
    // Children without an id go with their subtree; elements that are not objects are skipped.
    void fromJsonKeepsOnlyCuesWithIds()
    {
        QJsonObject orphan = cue("x", { cue("x1") });
        orphan.remove("uniqueID");
        QJsonObject raw = cue("L", { cue("a"), orphan, "a string", 42, cue("b") });
        LogCapture log;
        const QLabCue parsed(raw);
        QCOMPARE(parsed.children.size(), 2);
        QCOMPARE(parsed.children.at(0).uniqueID, QStringLiteral("a"));
        QCOMPARE(parsed.children.at(1).uniqueID, QStringLiteral("b"));
        QVERIFY(!parsed.findCueByID("x1"));
        QCOMPARE(log.entries().size(), 0);
    }

    void wrongTypesReadAsDefaults()
    {
        // The number 12 isn't turned into "12", nor "yes" into true. The correctly typed flagged
        // shows that booleans are read at all, since false is also the fallback.
        const QLabCue parsed(QJsonObject { { "uniqueID", "a" }, { "number", 12 }, { "name", true },
            { "armed", "yes" }, { "flagged", true }, { "cues", "none" } });
        QCOMPARE(parsed.number, QString());
        QCOMPARE(parsed.name, QString());
        QCOMPARE(parsed.armed, false);
        QCOMPARE(parsed.flagged, true);
        QVERIFY(parsed.children.isEmpty());
    }

    void colorNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("hex");
        QTest::newRow("sky blue, capitals and spaces") << "  Sky BLUE "
                                                       << "#7ec8e3";
        QTest::newRow("hot pink") << "hot pink"
                                  << "#e86ea0";
        QTest::newRow("berry") << "berry"
                               << "#8b1a4a";
        QTest::newRow("none") << "none"
                              << "#000000";
        QTest::newRow("outside the table") << "teal"
                                           << "#000000";
        QTest::newRow("empty") << ""
                               << "#000000";
    }
    void colorNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, hex);
        QCOMPARE(QLabCue::colorNameToHex(name), hex);
    }

    void searches()
    {
        const QLabCueList ws(workspaceReply());
        QVERIFY(ws.findCueByID("g2"));
        QCOMPARE(ws.findCueByID("g2")->name, QStringLiteral("Name g2"));
        QVERIFY(!ws.findCueByNumber(QString()));
        QCOMPARE(ws.findCueByNumber("B")->uniqueID, QStringLiteral("b"));
        // A cue inside a group is not a direct child of its list; its group is.
        QVERIFY(!ws.getCueListContaining("g2"));
        QCOMPARE(ws.getCueListContaining("g")->uniqueID, QStringLiteral("L1"));
        // The second argument is a step in list order: 1 is next, -1 previous, 0 the list itself.
        // Stepping past either end gives null rather than wrapping round, and so does an unknown
        // id.
        QCOMPARE(ws.getAdjacentCueList("L1", 1)->uniqueID, QStringLiteral("L2"));
        QCOMPARE(ws.getAdjacentCueList("L2", -1)->uniqueID, QStringLiteral("L1"));
        QCOMPARE(ws.getAdjacentCueList("L1", 0)->uniqueID, QStringLiteral("L1"));
        QVERIFY(!ws.getAdjacentCueList("L1", -1));
        QVERIFY(!ws.getAdjacentCueList("L2", 1));
        QVERIFY(!ws.getAdjacentCueList("nope", 1));
        // The count covers lists, groups and nested cues: L1, a, g, g1, g2, b, L2 and c.
        QCOMPARE(ws.getAllCues().size(), 8);
    }

    void emptyNumberNeverMatchesUnnumberedCues()
    {
        QLabCue root;
        root.uniqueID = "r";
        // Neither cue gets a number, so a plain comparison with the empty search string would
        // match both.
        QLabCue child;
        child.uniqueID = "c";
        root.addChild(child);
        QVERIFY(!root.findCueByNumber(QString()));
        QCOMPARE(root.findCueByID("c")->uniqueID, QStringLiteral("c"));
    }

    void mutableSearchChangesTheTreeNotACopy()
    {
        QLabCueList ws(workspaceReply());
        // Taken before the edit, so it must keep the old name: the pointer returned by the search
        // changes one tree and leaves its copies alone.
        const QLabCueList before = ws;
        ws.findCueByID("g1")->name = "Renamed";
        QCOMPARE(ws.findCueByID("g1")->name, QStringLiteral("Renamed"));
        QCOMPARE(before.findCueByID("g1")->name, QStringLiteral("Name g1"));
    }

    void statusAndClear()
    {
        // A reply without a status reads as an empty string, which differs from the "unknown" of a
        // cleared or default-built list.
        QLabCueList ws(QJsonObject { { "data", QJsonArray {} } });
        QCOMPARE(ws.status, QString());
        ws.clear();
        QCOMPARE(ws.status, QStringLiteral("unknown"));
        QCOMPARE(QLabCueList().status, QStringLiteral("unknown"));
    }

    void jsonRoundTrip()
    {
        QLabCueList ws(workspaceReply());
        QLabCue* a = ws.findCueByID("a");
        a->displayName = "Display";
        a->listName = "List";
        a->colorName = "red";
        a->armed = true;
        a->flagged = true;
        const QLabCueList back(ws.toJson());
        QCOMPARE(back.toJson(), ws.toJson());
        // Comparing two toJson results would also succeed if both lacked a field, so literal
        // values are checked too.
        QCOMPARE(back.workspaceId, QStringLiteral("W"));
        QCOMPARE(back.findCueByID("a")->colorHex(), QStringLiteral("#e8544b"));
        QVERIFY(back.findCueByID("a")->armed);
        QCOMPARE(back.getAllCues().size(), 8);
        QVERIFY(QLabCue().toJson().contains("cues"));
    }

    void printHierarchy()
    {
        LogCapture log;
        // A status of "ok" isn't enough to print: without a cue list, the data counts as invalid.
        QLabCueList okEmpty;
        okEmpty.status = "ok";
        okEmpty.printHierarchy();
        QVERIFY(log.containsMessage("bridge.qlab.cue", "Invalid cue list data"));
        log.clear();
        QLabCueList(workspaceReply()).printHierarchy();
        QVERIFY(log.containsMessage("bridge.qlab.cue", "=== QLab Workspace: \"W\" ==="));
        // g1 lies two levels below L1, hence the four leading spaces before number, name and id.
        QVERIFY(log.containsMessage("bridge.qlab.cue", "    G1 Name g1  [g1]"));
    }
};

QTEST_GUILESS_MAIN(tst_QLabCue)
#include "tst_QLabCue.moc"
