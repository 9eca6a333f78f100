/*
 * Checks how many steps an encoder tick is worth, depending on how fast ticks follow each other.
 * Each tick is passed in with its direction and its own time in milliseconds, so the results do
 * not depend on the real clock. The accelerator carries a smoothed rate from tick to tick, which
 * makes the order of calls part of each expected value.
 */
#include "bridge/osc/EncoderAccelerator.h"

#include <QtTest>

namespace {
using D = EncoderAccelerator::Direction;
constexpr D N = EncoderAccelerator::DIRECTION_NEXT;
constexpr D P = EncoderAccelerator::DIRECTION_PREVIOUS;
// The QLab bridge's values.
EncoderAccelerator qlab()
{
    return EncoderAccelerator(8, 3.0, 25.0, 300, 0.3, 0.9, 1.7);
}

struct Tick
{
    D direction;
    qint64 atMs;
};
} // namespace

Q_DECLARE_METATYPE(QList<Tick>)

class tst_EncoderAccelerator : public QObject
{
    Q_OBJECT
private slots:
    void steps_data()
    {
        QTest::addColumn<QList<Tick>>("ticks");
        QTest::addColumn<QList<int>>("steps");
        QList<Tick> ramp;
        for (int i = 0; i < 11; ++i)
            ramp << Tick { N, 1000 + 40 * i };
        // These values fit a rate smoothed by 0.3 from zero and 1 + 7 × ((rate - 3) / 22)^1.7,
        // rounded. Ticks 40 ms apart are 25 a second: the second tick has rate 7.5 and gives 1,
        // the third 12.75 and gives 3.
        QTest::newRow("40 ms ticks ramp up") << ramp << QList<int> { 1, 1, 3, 4, 5, 6, 6, 7, 7, 7, 8 };
        QList<Tick> slowed = ramp;
        slowed << Tick { N, 1000 + 40 * 10 + 100 };
        // A falling rate is followed with weight 0.9, so one slower tick is enough: about 24.3
        // drops to 11.4, which gives 2 steps.
        QTest::newRow("then a tick 100 ms later")
            << slowed << QList<int> { 1, 1, 3, 4, 5, 6, 6, 7, 7, 7, 8, 2 };
        QTest::newRow("a gap of 300 ms still counts, 301 does not") << QList<Tick> { { N, 1000 }, { N, 1040 },
            { N, 1080 }, { N, 1380 }, { N, 1420 }, { N, 1721 }, { N, 1761 } }
                                                                    << QList<int> { 1, 1, 3, 1, 2, 1, 1 };
        // A gap of zero has no rate. It counts as one step and starts afresh, since the tick 40 ms
        // later gives 1 and not 4.
        QTest::newRow("two ticks in one millisecond") << QList<Tick> { { N, 1000 }, { N, 1040 }, { N, 1080 },
            { N, 1080 }, { N, 1120 } } << QList<int> { 1, 1, 3, 1, 1 };
        QTest::newRow("alternating directions") << QList<Tick> { { N, 1000 }, { P, 1010 }, { N, 1020 },
            { P, 1030 }, { N, 1040 } } << QList<int> { 1, 1, 1, 1, 1 };
        QTest::newRow("first previous tick is a change of direction")
            << QList<Tick> { { P, 1000 }, { P, 1040 }, { P, 1080 } } << QList<int> { 1, 1, 3 };
    }
    void steps()
    {
        QFETCH(QList<Tick>, ticks);
        QFETCH(QList<int>, steps);
        // A new accelerator for each row, so no rate carries over from the row before.
        EncoderAccelerator acc = qlab();
        QList<int> got;
        for (const Tick& t : ticks)
            got << acc.computeStepCount(t.direction, t.atMs);
        QCOMPARE(got, steps);
    }

    // Smoothed rates of exactly minRate and maxRate (alpha 1 makes the rate the gap's).
    void boundaryRates_data()
    {
        QTest::addColumn<qint64>("gapMs");
        QTest::addColumn<double>("minRate");
        QTest::addColumn<double>("maxRate");
        QTest::addColumn<int>("steps");
        // 1000 / 250 = 4 ticks a second, exactly the lower bound; 1000 / 40 = 25 in the next row
        // is exactly the upper one.
        QTest::newRow("exactly minRate gives 1") << qint64(250) << 4.0 << 25.0 << 1;
        QTest::newRow("exactly maxRate gives 8") << qint64(40) << 3.0 << 25.0 << 8;
    }
    void boundaryRates()
    {
        QFETCH(qint64, gapMs);
        QFETCH(double, minRate);
        QFETCH(double, maxRate);
        QFETCH(int, steps);
        EncoderAccelerator acc(8, minRate, maxRate, 300, 1.0, 1.0, 1.7);
        // The first tick only sets the time from which the gap is measured.
        acc.computeStepCount(N, 1000);
        QCOMPARE(acc.computeStepCount(N, 1000 + gapMs), steps);
    }

    void resetReturnsToRest()
    {
        EncoderAccelerator acc = qlab();
        for (int i = 0; i < 11; ++i)
            acc.computeStepCount(N, 1000 + 40 * i);
        acc.reset();
        QCOMPARE(acc.computeStepCount(N, 2000), 1);
        // Built up from zero, the rate is 0.3 × 25 = 7.5, which still rounds to one step.
        QCOMPARE(acc.computeStepCount(N, 2040), 1);
    }
};

QTEST_APPLESS_MAIN(tst_EncoderAccelerator)
#include "tst_EncoderAccelerator.moc"
