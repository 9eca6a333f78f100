/*
 * Checks which of two sources, MTC or the cursor, a tracker reports as the latest position and
 * what it announces. Each update is stamped by two replaceable clocks: the steady one decides
 * which update is newer, and the wall clock only supplies the reported timestamp. The table test
 * sends one update from each source with a chosen step between them. The others cover a negative
 * position and a reset.
 */
#include "bridge/timecode/PositionTracker.h"

#include <QSignalSpy>
#include <QtTest>

// Which of the two position sources is announced, with clocks the test moves.
class tst_PositionTracker : public QObject
{
    Q_OBJECT
private:
    // The clock lambdas read these two fields through this at each call, so advance() takes effect
    // without attaching the clocks again.
    QDateTime m_now = QDateTime(QDate(2026, 1, 1), QTime(12, 0));
    qint64 m_steadyMs = 5000;
    void attachClock(PositionTracker& t)
    {
        t.setClock([this] { return m_now; });
        t.setSteadyClock([this] { return m_steadyMs; });
    }
    // The two steps are separate so that the wall clock can jump back an hour while steady time
    // still moves forward.
    void advance(qint64 steadyMs, qint64 wallMs)
    {
        m_steadyMs += steadyMs;
        m_now = m_now.addMSecs(wallMs);
    }

private slots:
    void newerSourceWins_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<int>("stepMs");
        QTest::addColumn<qint64>("wallStepMs"); // the wall clock set meanwhile
        QTest::addColumn<QString>("source");
        constexpr qint64 kHourMs = 3600 * 1000;
        QTest::newRow("same millisecond goes to the cursor") << "MTC" << 0 << qint64(0) << "Cursor";
        QTest::newRow("MTC one ms after the cursor") << "Cursor" << 1 << qint64(1) << "MTC";
        QTest::newRow("cursor after MTC") << "MTC" << 1 << qint64(1) << "Cursor";
        // With the row above for equal times, this shows that a tie goes to the cursor whichever
        // source came first.
        QTest::newRow("cursor first, MTC at the same time") << "Cursor" << 0 << qint64(0) << "Cursor";
        // The MTC update is stamped 11:00 against the cursor's 12:00, yet wins because steady time
        // went from 5000 to 5001.
        QTest::newRow("MTC after a clock set back") << "Cursor" << 1 << -kHourMs << "MTC";
        QTest::newRow("cursor after a clock set back") << "MTC" << 1 << -kHourMs << "Cursor";
        QTest::newRow("MTC after a clock set forward") << "Cursor" << 1 << 24 * kHourMs << "MTC";
    }
    void newerSourceWins()
    {
        QFETCH(QString, first);
        QFETCH(int, stepMs);
        QFETCH(qint64, wallStepMs);
        QFETCH(QString, source);
        PositionTracker t;
        attachClock(t);
        QSignalSpy spy(&t, &PositionTracker::latestPositionChanged);
        auto update = [&](const QString& which, qint64 samples) {
            if (which == "MTC")
                t.updateMTCPosition(samples);
            else
                t.updateCursorPosition(samples);
        };
        update(first, 100);
        advance(stepMs, wallStepMs);
        update(first == "MTC" ? "Cursor" : "MTC", 200);
        QCOMPARE(t.getLatestSource(), source);
        const qint64 expected = source == first ? 100 : 200;
        QCOMPARE(t.getLatestPosition(), expected);
        // Holds in the tie rows too, since the wall clock doesn't move there.
        QCOMPARE(t.getLatestTimestamp(), m_now);
        // The second update is announced even when it loses: in the cursor-first tie, the cursor's
        // 100 is sent again.
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.last().at(0).toLongLong(), expected);
        QCOMPARE(spy.last().at(1).toString(), source);
    }

    void negativeNewestEmitsNothing()
    {
        PositionTracker t;
        attachClock(t);
        QSignalSpy spy(&t, &PositionTracker::latestPositionChanged);
        t.updateCursorPosition(500);
        advance(5, 5);
        // The negative value still becomes the latest position and source; only the signal is held
        // back, so the count stays at the cursor's one.
        t.updateMTCPosition(-1);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(t.getLatestSource(), QStringLiteral("MTC"));
        QCOMPARE(t.getLatestPosition(), qint64(-1));
    }

    void resetForgetsSilently()
    {
        PositionTracker t;
        QCOMPARE(t.hasPosition(), false);
        QCOMPARE(t.getLatestSource(), QStringLiteral("None"));
        t.updateMTCPosition(42);
        QVERIFY(t.hasPosition());
        // Attached after the update, so the spy sees only what reset() emits.
        QSignalSpy spy(&t, &PositionTracker::latestPositionChanged);
        t.reset();
        QCOMPARE(spy.count(), 0);
        QCOMPARE(t.hasPosition(), false);
        QCOMPARE(t.getLatestPosition(), qint64(-1));
        QCOMPARE(t.getLatestSource(), QStringLiteral("None"));
        QVERIFY(!t.getLatestTimestamp().isValid());
    }
};

QTEST_GUILESS_MAIN(tst_PositionTracker)
#include "tst_PositionTracker.moc"
