// The recalls of GOTO presses: which one a further press counts from, and an
// unanswered one carried out after all when the cursor lands on its start.
#include "bridge/protools/RecallWatch.h"

#include <QTest>

class tst_RecallWatch : public QObject
{
    Q_OBJECT

private slots:
    void theNewestCountsUntilAPositionAfterItLanded()
    {
        RecallWatch w;
        const quint64 first = w.asked(3);
        QCOMPARE(w.movingTo(), std::optional<int>(3));
        w.positionReported(0); // a report from before the landing changes nothing
        QCOMPARE(w.movingTo(), std::optional<int>(3));
        const quint64 second = w.asked(4);
        w.landed(first); // an older recall's answer says nothing of the newest
        w.positionReported(0);
        QCOMPARE(w.movingTo(), std::optional<int>(4));
        w.ended(first);
        QCOMPARE(w.movingTo(), std::optional<int>(4));
        w.landed(second);
        QCOMPARE(w.movingTo(), std::optional<int>(4));
        w.positionReported(96000);
        QCOMPARE(w.movingTo(), std::nullopt);
        w.asked(5);
        w.markersGone();
        QCOMPARE(w.movingTo(), std::nullopt);
    }

    void anUnansweredRecallIsCarriedOutWhereItLands_data()
    {
        QTest::addColumn<QString>("between"); // what happens after it went unanswered
        QTest::addColumn<qint64>("position");
        QTest::addColumn<bool>("late");
        QTest::newRow("lands on its start") << "" << qint64(48000) << true;
        QTest::newRow("lands elsewhere") << "" << qint64(48001) << false;
        QTest::newRow("a newer recall went out") << "goingOut" << qint64(48000) << false;
        QTest::newRow("the link was lost") << "linkLost" << qint64(48000) << false;
        QTest::newRow("a newer recall only asked") << "asked" << qint64(48000) << true;
        QTest::newRow("the markers went") << "markersGone" << qint64(48000) << true;
    }
    void anUnansweredRecallIsCarriedOutWhereItLands()
    {
        QFETCH(QString, between);
        QFETCH(qint64, position);
        QFETCH(bool, late);
        RecallWatch w;
        const quint64 id = w.asked(7);
        w.ended(id);
        w.unanswered(41, 7, 48000);
        if (between == QLatin1String("goingOut"))
            w.goingOut();
        else if (between == QLatin1String("linkLost"))
            w.linkLost();
        else if (between == QLatin1String("asked"))
            w.asked(8);
        else if (between == QLatin1String("markersGone"))
            w.markersGone();
        const std::optional<RecallWatch::Late> got = w.positionReported(position);
        QCOMPARE(got.has_value(), late);
        if (late) {
            QCOMPARE(got->press, RecallWatch::PressId(41));
            QCOMPARE(got->number, 7);
            QVERIFY(!w.positionReported(position)); // carried out once
        }
    }
};

QTEST_APPLESS_MAIN(tst_RecallWatch)
#include "tst_RecallWatch.moc"
