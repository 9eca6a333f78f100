/*
 * Feeds ClockSyncEstimator with made-up PING exchanges and checks what addSample() reports for
 * each. An exchange is four times: T1 and T4 on this side's clock, T2 and T3 on the unit's. A
 * sample is first judged; if accepted it updates the smoothed offset and RTT, then the statistics,
 * and may move the reference delta. The estimator keeps this state from sample to sample, so
 * within a test the order of the calls matters, and the resets at the end clear different parts of
 * it.
 */
#include "device/kalder/ClockSyncEstimator.h"

#include <QtTest>

namespace {
// An exchange with the given raw offset and RTT (even), no unit processing time.
PingTimestamps exchange(qint64 t1, qint64 offset, qint64 rtt)
{
    // Half the round trip is spent on the way out. The estimator's (T2 - T1 + T3 - T4) / 2 then
    // gives exactly the offset passed in; an odd rtt would lose its half here.
    const qint64 t2 = t1 + offset + rtt / 2;
    return {t1, t2, t2, t1 + rtt};
}

// One sample and the state expected after it. In these rows expectedDelta is the T2 - T1 of the
// exchange chosen as reference less 1000 us, whatever its RTT: 500000 gives 499000.
struct RefStep
{
    qint64 atUs; // steady clock when handled, from the first sample
    qint64 rttUs;
    qint64 t2MinusT1;
    qint64 expectedDelta;
    ClockSyncEstimator::RefEvent expectedEvent;
};
} // namespace
// addColumn() and QFETCH carry these types through Qt's meta-type system. The macro has to stand
// at global scope, so it follows the closed namespace.
Q_DECLARE_METATYPE(RefStep)
Q_DECLARE_METATYPE(PingSampleVerdict)

// Clock synchronisation from PING exchanges: validation, offset and RTT,
// smoothing, statistics, and the reference clock delta with its warm-up and
// 60 s re-anchoring.
class tst_ClockSyncEstimator : public QObject
{
    Q_OBJECT
private slots:
    void evaluatesOneExchange_data()
    {
        QTest::addColumn<PingTimestamps>("ts");
        QTest::addColumn<PingSampleVerdict>("verdict");
        QTest::addColumn<qint64>("rtt");
        QTest::addColumn<qint64>("offset");
        using V = PingSampleVerdict;
        // RTT is (T4 - T1) - (T3 - T2) = 2100 - 100 = 2000, and the offset is (5000 + 3000) / 2 =
        // 4000.
        QTest::newRow("plain") << PingTimestamps {1000, 6000, 6100, 3100} << V::Accepted << qint64(2000) << qint64(4000);
        QTest::newRow("unit clock behind") << PingTimestamps {50000, 20500, 20600, 51100} << V::Accepted << qint64(1000)
                                           << qint64(-30000);
        // (0 - 3) / 2 is -1.5, which integer division turns into -1, not -2.
        QTest::newRow("odd sum truncates toward zero") << PingTimestamps {100, 100, 100, 103} << V::Accepted
                                                       << qint64(3) << qint64(-1);
        // 50000 us between T2 and T3 is the last processing time allowed; the limit itself passes.
        QTest::newRow("processing 50000 accepted") << PingTimestamps {1, 10, 50010, 60001} << V::Accepted
                                                   << qint64(10000) << qint64(-4991);
        QTest::newRow("processing 50001 refused") << PingTimestamps {1, 10, 50011, 60001} << V::DeviceTimeTooLarge
                                                  << qint64(0) << qint64(0);
        QTest::newRow("T3 before T2") << PingTimestamps {1, 10, 9, 100} << V::DeviceTimeNegative << qint64(0) << qint64(0);
        // The unit claims 600 us of processing within a round trip of 500 us, which would make the
        // RTT -100.
        QTest::newRow("reply faster than processing") << PingTimestamps {1000, 5000, 5600, 1500} << V::NegativeRtt
                                                      << qint64(0) << qint64(0);
        QTest::newRow("T1 zero") << PingTimestamps {0, 5, 6, 7} << V::InvalidTimestamps << qint64(0) << qint64(0);
        QTest::newRow("T4 zero") << PingTimestamps {1, 5, 6, 0} << V::InvalidTimestamps << qint64(0) << qint64(0);
        // A unit's values far outside any steady clock would overflow the arithmetic.
        constexpr qint64 kMax = ClockSyncEstimator::kMaxTimestampUs;
        constexpr qint64 kLowest = std::numeric_limits<qint64>::min();
        constexpr qint64 kHighest = std::numeric_limits<qint64>::max();
        // T3 lies before T2 here too, yet the verdict is InvalidTimestamps: the range has to be
        // checked before T3 - T2 is computed, as that subtraction would overflow.
        QTest::newRow("T3 near the lowest 64-bit value") << PingTimestamps {1000, 11, kLowest + 8, 3100}
                                                         << V::InvalidTimestamps << qint64(0) << qint64(0);
        // Each difference still fits in 64 bits, but the sum of the two in the offset formula does
        // not.
        QTest::newRow("T2 and T3 at the highest 64-bit value") << PingTimestamps {1000, kHighest, kHighest, 3100}
                                                               << V::InvalidTimestamps << qint64(0) << qint64(0);
        QTest::newRow("negative T2") << PingTimestamps {1000, -5, -5, 3100} << V::InvalidTimestamps << qint64(0)
                                     << qint64(0);
        QTest::newRow("T2 and T3 just above the range") << PingTimestamps {1000, kMax + 1, kMax + 1, 3100}
                                                        << V::InvalidTimestamps << qint64(0) << qint64(0);
        // The limit leaves room for that sum: (kMax - 1000 + kMax - 3100) / 2 = kMax - 2050.
        QTest::newRow("T2 and T3 at the top of the range") << PingTimestamps {1000, kMax, kMax, 3100} << V::Accepted
                                                           << qint64(2100) << qint64(kMax - 2050);
    }
    void evaluatesOneExchange()
    {
        QFETCH(PingTimestamps, ts);
        QFETCH(PingSampleVerdict, verdict);
        QFETCH(qint64, rtt);
        QFETCH(qint64, offset);
        ClockSyncEstimator estimator;
        const auto u = estimator.addSample(ts, 1);
        QCOMPARE(u.sample.verdict, verdict);
        QCOMPARE(estimator.hasSamples(), verdict == PingSampleVerdict::Accepted);
        if (verdict != PingSampleVerdict::Accepted) {
            QVERIFY(!estimator.isReferenceAnchored()); // a refused sample changes nothing
            return;
        }
        QCOMPARE(u.sample.rttUs, rtt);
        QCOMPARE(u.sample.offsetUs, offset);
        QCOMPARE(u.offsetUs, offset); // the first sample is taken as it is
        QCOMPARE(u.rttUs, rtt);
        // Jitter needs an earlier sample to differ from, so the first one gives 0.
        QCOMPARE(u.jitterMs, 0.0);
    }

    void readsTheReplyByPort()
    {
        const QList<QVariant> reply {0x12, 0, qint64(111), qint64(222), qint64(333)};
        PingTimestamps ts;
        // The flag selects where T2 is read: element 2 when true, element 3 when false. T3 is
        // element 4.
        QVERIFY(PingReply::readTimestamps(reply, true, 1, 4, &ts));
        QCOMPARE(ts.t2Us, qint64(111));
        QCOMPARE(ts.t3Us, qint64(333));
        QVERIFY(PingReply::readTimestamps(reply, false, 1, 4, &ts));
        QCOMPARE(ts.t2Us, qint64(222));
        // Without element 4 there is no T3, so the reply is refused.
        QVERIFY(!PingReply::readTimestamps(reply.mid(0, 4), true, 1, 4, &ts));
    }

    void smoothsAndTruncatesTowardZero_data()
    {
        QTest::addColumn<qint64>("firstOffset");
        QTest::addColumn<qint64>("secondOffset");
        QTest::addColumn<qint64>("smoothed");
        // The old value weighs 0.9 and the new one 0.1: 90.9 becomes 90.
        QTest::newRow("101 then 0") << qint64(101) << qint64(0) << qint64(90);
        // -90.9 becomes -90; rounding down would give -91 and pull negative offsets away from
        // zero.
        QTest::newRow("-101 then 0") << qint64(-101) << qint64(0) << qint64(-90);
        QTest::newRow("0 then 1000") << qint64(0) << qint64(1000) << qint64(100);
    }
    void smoothsAndTruncatesTowardZero()
    {
        QFETCH(qint64, firstOffset);
        QFETCH(qint64, secondOffset);
        QFETCH(qint64, smoothed);
        ClockSyncEstimator estimator;
        estimator.addSample(exchange(1000, firstOffset, 2000), 1);
        const auto u = estimator.addSample(exchange(2000, secondOffset, 12000), 2);
        QCOMPARE(u.offsetUs, smoothed);
        QCOMPARE(u.rttUs, qint64(3000)); // 0.9 * 2000 + 0.1 * 12000
        QCOMPARE(u.sampleCount, 2);
        QCOMPARE(u.jitterMs, 0.0625); // |3 - 2| / 16
        // The sample deviation of the smoothed RTTs, 2 ms and 3 ms: (0.25 + 0.25) / (2 - 1) = 0.5
        // under the root.
        QVERIFY(qAbs(u.stdDevMs - std::sqrt(0.5)) < 1e-9);
        // The smoothed 3 ms is what counts here; the raw RTT of 12 ms would have been above the
        // limit.
        QCOMPARE(u.percentAbove5ms, 0.0);
        QVERIFY(!u.usable);
    }

    void anchorsTheReferenceOnTheFastestExchange_data()
    {
        using E = ClockSyncEstimator::RefEvent;
        QTest::addColumn<QList<RefStep>>("steps");
        const qint64 s = 1000000;
        // An exchange slower than the current best leaves the reference alone, even during
        // warm-up.
        QTest::newRow("first sample anchors")
            << QList<RefStep> {{0, 4000, 500000, 499000, E::Anchored}, {s, 6000, 700000, 499000, E::None}};
        QTest::newRow("better within warm-up moves at once")
            << QList<RefStep> {{0, 4000, 500000, 499000, E::Anchored}, {9900000, 2000, 600000, 599000, E::Improved}};
        // At exactly 10 s a faster exchange no longer moves the reference at once; it can only win
        // at the end of the window.
        QTest::newRow("warm-up ends just under 10 s")
            << QList<RefStep> {{0, 4000, 500000, 499000, E::Anchored},
                               {9999999, 3000, 550000, 549000, E::Improved},
                               {10000000, 2000, 600000, 549000, E::None}};
        // The exchange at 20 s, with an RTT of 1000, wins over the later ones: 700000 - 1000 =
        // 699000, applied only when the window closes.
        QTest::newRow("60 s window re-anchors on its best exchange")
            << QList<RefStep> {{0, 4000, 500000, 499000, E::Anchored},
                               {20 * s, 1000, 700000, 499000, E::None},
                               {40 * s, 3000, 800000, 499000, E::None},
                               {60 * s, 5000, 900000, 699000, E::ReAnchored}};
        // The sample at 60 s still belongs to the window it closes. Its RTT of 1000 is not carried
        // over, so at 120 s the 9000 from the new window beats 9500 and gives 520000 - 1000 =
        // 519000.
        QTest::newRow("new window starts empty")
            << QList<RefStep> {{0, 4000, 500000, 499000, E::Anchored},
                               {60 * s, 1000, 510000, 509000, E::ReAnchored},
                               {61 * s, 9000, 520000, 509000, E::None},
                               {120 * s, 9500, 530000, 519000, E::ReAnchored}};
    }
    void anchorsTheReferenceOnTheFastestExchange()
    {
        QFETCH(QList<RefStep>, steps);
        ClockSyncEstimator estimator;
        // The first step is at 0, and a T1 of 0 would be refused as invalid.
        const qint64 base = 5000000000;
        for (const RefStep& step : steps) {
            const qint64 t1 = base + step.atUs;
            // T2 equals T3, so there is no processing time and the RTT is exactly the step's
            // rttUs.
            const PingTimestamps ts {t1, t1 + step.t2MinusT1, t1 + step.t2MinusT1, t1 + step.rttUs};
            const auto u = estimator.addSample(ts, base + step.atUs);
            QCOMPARE(u.sample.verdict, PingSampleVerdict::Accepted);
            QCOMPARE(u.refEvent, step.expectedEvent);
            QCOMPARE(u.refClockDeltaUs, step.expectedDelta);
            QVERIFY(estimator.isReferenceAnchored());
        }
    }

    void resetsForRoleChangeAndDisconnect()
    {
        ClockSyncEstimator estimator;
        QCOMPARE(estimator.resetForRoleChange().smoothingCleared, false); // nothing to clear yet
        estimator.addSample(exchange(1000, 100, 2000), 1);
        estimator.addSample(exchange(2000, 100, 12000), 2);
        // 0.0625 after these two samples; being non-zero, it can show below that the value was
        // kept.
        const double jitter = estimator.jitterMs();

        const auto role = estimator.resetForRoleChange();
        QVERIFY(role.smoothingCleared && role.referenceCleared);
        QVERIFY(!estimator.hasSamples() && !estimator.isReferenceAnchored());
        QCOMPARE(estimator.smoothedOffsetUs(), qint64(0));
        QCOMPARE(estimator.refClockDeltaUs(), qint64(0));
        QCOMPARE(estimator.jitterMs(), jitter); // statistics continue across a role change

        // The next sample restarts the smoothing from itself.
        const auto u = estimator.addSample(exchange(3000, 7000, 4000), 3);
        // Smoothed against the old 100 this would be 0.9 * 100 + 0.1 * 7000 = 790.
        QCOMPARE(u.offsetUs, qint64(7000));
        QCOMPARE(u.sampleCount, 1);
        // A first sample ever has jitter 0, so a non-zero value shows that the statistics still
        // know the earlier RTTs.
        QVERIFY(u.jitterMs != 0.0);
        QCOMPARE(u.refEvent, ClockSyncEstimator::RefEvent::Anchored);

        // Unlike a role change, a disconnect drops the statistics too.
        const auto gone = estimator.resetForDisconnect();
        QVERIFY(gone.smoothingCleared && gone.referenceCleared);
        QCOMPARE(estimator.jitterMs(), 0.0);
        QCOMPARE(estimator.stdDevMs(), 0.0);
        QCOMPARE(estimator.percentAbove5ms(), 0.0);
    }
};

QTEST_GUILESS_MAIN(tst_ClockSyncEstimator)
#include "tst_ClockSyncEstimator.moc"
