#include "bridge/timecode/TimeConverter.h"
#include "platform/hostclock/HostClock.h"

#include <QtTest>

// The steady clock and the host-time conversion, under several timebases.
class tst_TimeConverterClock : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { HostClock::setTimebaseForTesting(1, 1); }

    void hostTimeMapsOntoSteadyClock_data()
    {
        QTest::addColumn<uint>("numer");
        QTest::addColumn<uint>("denom");
        QTest::newRow("unit") << 1u << 1u;
        QTest::newRow("apple-silicon 125/3") << 125u << 3u;
        QTest::newRow("coarse 1000/1") << 1000u << 1u;
        QTest::newRow("fine 1/4") << 1u << 4u;
    }

    void hostTimeMapsOntoSteadyClock()
    {
        QFETCH(uint, numer);
        QFETCH(uint, denom);
        HostClock::setTimebaseForTesting(numer, denom);

        QCOMPARE(TimeConverter::machTimeToMonotonicUs(0), qint64(0));

        const qint64 before = TimeConverter::monotonicUs();
        const quint64 hostNow = HostClock::currentHostTime();
        const qint64 mapped = TimeConverter::machTimeToMonotonicUs(hostNow);
        const qint64 after = TimeConverter::monotonicUs();
        // one tick of the coarsest timebase is 1 us
        QVERIFY2(mapped >= before - 2 && mapped <= after + 2,
                 qPrintable(QStringLiteral("%1 not in [%2, %3]").arg(mapped).arg(before).arg(after)));

        // Each conversion reads the host clock and the steady clock one after the
        // other; a busy machine may preempt between the two reads, so allow a few
        // milliseconds. A missing tick conversion is off by far more than that.
        constexpr qint64 kToleranceUs = 5000;

        // One second in the past, in ticks of this timebase.
        const quint64 oneSecondTicks = HostClock::nanosToHostTime(1000000000ull);
        const qint64 past = TimeConverter::machTimeToMonotonicUs(hostNow - oneSecondTicks);
        QVERIFY(qAbs((mapped - past) - 1000000) <= kToleranceUs);

        // And one in the future.
        const qint64 future = TimeConverter::machTimeToMonotonicUs(hostNow + oneSecondTicks);
        QVERIFY(qAbs((future - mapped) - 1000000) <= kToleranceUs);
    }

    void tickConversionRoundTrips()
    {
        HostClock::setTimebaseForTesting(125, 3);
        QCOMPARE(HostClock::hostTimeToNanos(3), quint64(125));
        QCOMPARE(HostClock::nanosToHostTime(125), quint64(3));
        QCOMPARE(HostClock::timebase().numer, 125u);
        QCOMPARE(HostClock::timebase().denom, 3u);
        // A timebase of zero is refused.
        HostClock::setTimebaseForTesting(0, 3);
        QCOMPARE(HostClock::timebase().numer, 125u);
    }

    void monotonicNeverGoesBack()
    {
        qint64 last = TimeConverter::monotonicUs();
        for (int i = 0; i < 1000; ++i) {
            const qint64 now = TimeConverter::monotonicUs();
            QVERIFY(now >= last);
            last = now;
        }
    }
};

QTEST_GUILESS_MAIN(tst_TimeConverterClock)
#include "tst_TimeConverterClock.moc"
