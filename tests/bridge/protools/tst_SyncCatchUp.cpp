// Where and when the spare's MTC burst starts.
#include "bridge/protools/SyncCatchUp.h"

#include <QtTest>

class tst_SyncCatchUp : public QObject
{
    Q_OBJECT
private slots:
    // The offset is the time played plus a 300 ms lead, in samples: 200 + 300 ms at 48 kHz is
    // 24000. The burst time offset is half a frame: 40 ms / 2 = 20000 us at 25 fps.
    void plan_data()
    {
        QTest::addColumn<qint64>("tPlayRedodUs");
        QTest::addColumn<qint64>("tRecRedodUs");
        QTest::addColumn<int>("sampleRate");
        QTest::addColumn<double>("fps");
        QTest::addColumn<qint64>("offsetSamples");
        QTest::addColumn<qint64>("burstTimeOffsetUs");
        QTest::addColumn<bool>("clamped");
        // tRecMonotonicUs = now = 1 000 000 in every row.
        QTest::newRow("200 ms played, 48 kHz, 25 fps")
            << qint64(5'000'000) << qint64(5'200'000) << 48000 << 25.0 << qint64(24000) << qint64(20000) << false;
        // The difference is -200 ms and counts as 0, leaving only the lead: 300 ms at 48 kHz is
        // 14400 samples.
        QTest::newRow("arrival before play") << qint64(5'200'000) << qint64(5'000'000) << 48000 << 25.0
                                             << qint64(14400) << qint64(20000) << true;
        // Half of 33333.3 us is 16666.7, and the fraction is cut off, not rounded.
        QTest::newRow("44.1 kHz, 30 fps") << qint64(0) << qint64(100'000) << 44100 << 30.0 << qint64(17640)
                                          << qint64(16666) << false;
        QTest::newRow("29.97 fps") << qint64(0) << qint64(0) << 48000 << 29.97 << qint64(14400) << qint64(16683)
                                   << false;
    }
    void plan()
    {
        QFETCH(qint64, tPlayRedodUs);
        QFETCH(qint64, tRecRedodUs);
        QFETCH(int, sampleRate);
        QFETCH(double, fps);
        QFETCH(qint64, offsetSamples);
        QFETCH(qint64, burstTimeOffsetUs);
        QFETCH(bool, clamped);
        constexpr qint64 kArrival = 1'000'000;
        // A start position other than zero, so the target shows that the offset is added to it:
        // 480000 + 24000 = 504000.
        constexpr qint64 kMaster = 480000;
        const SyncCatchUp plan
            = SyncCatchUp::compute(tPlayRedodUs, tRecRedodUs, kArrival, kMaster, sampleRate, fps, kArrival);
        QCOMPARE(plan.offsetSamples, offsetSamples);
        QCOMPARE(plan.targetSamples, kMaster + offsetSamples);
        QCOMPARE(plan.burstTimeOffsetUs, burstTimeOffsetUs);
        QCOMPARE(plan.negativeClamped, clamped);
        // Arrival and now are equal here, so nothing is taken off the delay.
        QCOMPARE(plan.delayUs, burstTimeOffsetUs + SyncCatchUp::kLeadUs);
    }

    void delayCountsFromTheArrivalNotFromNow()
    {
        // The catch-up ran 40 ms after the message arrived: the burst still leaves 320 ms after it.
        const SyncCatchUp plan = SyncCatchUp::compute(0, 200'000, 1'000'000, 0, 48000, 25.0, 1'040'000);
        // 300 ms lead + 20 ms half frame - 40 ms already gone = 280 ms.
        QCOMPARE(plan.delayUs, qint64(280'000));
    }

    void ticksFollowTheTimebase_data()
    {
        QTest::addColumn<quint32>("numer");
        QTest::addColumn<quint32>("denom");
        QTest::addColumn<qint64>("ticks");
        QTest::newRow("1/1") << 1u << 1u << qint64(320'000'000);
        // A tick lasts numer/denom nanoseconds, so the division is the other way round: 320 000
        // 000 ns * 3 / 125 = 7 680 000 ticks.
        QTest::newRow("125/3") << 125u << 3u << qint64(7'680'000);
    }
    void ticksFollowTheTimebase()
    {
        QFETCH(quint32, numer);
        QFETCH(quint32, denom);
        QFETCH(qint64, ticks);
        QCOMPARE(SyncCatchUp::usToHostTicks(320'000, numer, denom), ticks);
    }
};

QTEST_APPLESS_MAIN(tst_SyncCatchUp)
#include "tst_SyncCatchUp.moc"
