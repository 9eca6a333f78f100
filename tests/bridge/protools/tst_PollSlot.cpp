// The requests of one poll kind: a deadline per request, asked again once
// overdue, and a reply used only when it is newer than the last one used.
#include "bridge/protools/PollSlot.h"

#include <QTest>

namespace {
constexpr qint64 kDeadlineUs = 250000;
} // namespace

class tst_PollSlot : public QObject
{
    Q_OBJECT

private slots:
    void asksByState_data();
    void asksByState();
    void lateRepliesCountOnlyWhenNewer();
    void anUnansweredEndFreesTheSlot();
    void releaseDropsEverythingSentBefore();
    void trackedRequestsTellTheOldestWait();
};

// The transitions: what the next tick does in each state.
void tst_PollSlot::asksByState_data()
{
    QTest::addColumn<int>("sentBefore"); // requests sent, each unanswered, one deadline apart
    QTest::addColumn<qint64>("sinceNewestUs");
    QTest::addColumn<bool>("responding");
    QTest::addColumn<int>("expectedState");
    QTest::addColumn<bool>("sends");
    using S = PollSlot::State;
    QTest::newRow("idle") << 0 << qint64(0) << true << int(S::Idle) << true;
    QTest::newRow("idle, not responding") << 0 << qint64(0) << false << int(S::Idle) << true;
    QTest::newRow("within the deadline") << 1 << kDeadlineUs - 1 << true << int(S::Awaiting) << false;
    QTest::newRow("lost: asked again") << 1 << kDeadlineUs << true << int(S::Overdue) << true;
    QTest::newRow("lost while not responding") << 1 << kDeadlineUs << false << int(S::Overdue) << false;
    QTest::newRow("slow: below the cap")
        << PollSlot::kMaxAwaited - 1 << kDeadlineUs << true << int(S::Overdue) << true;
    QTest::newRow("slow: at the cap")
        << PollSlot::kMaxAwaited << kDeadlineUs << true << int(S::Overdue) << false;
}

void tst_PollSlot::asksByState()
{
    QFETCH(int, sentBefore);
    QFETCH(qint64, sinceNewestUs);
    QFETCH(bool, responding);
    QFETCH(int, expectedState);
    QFETCH(bool, sends);
    PollSlot slot(kDeadlineUs);
    qint64 now = 0;
    for (int i = 0; i < sentBefore; ++i) {
        QVERIFY(slot.ask(now, true));
        now += kDeadlineUs;
    }
    if (sentBefore > 0)
        now = now - kDeadlineUs + sinceNewestUs;
    QCOMPARE(int(slot.state(now)), expectedState);
    QCOMPARE(slot.ask(now, responding).has_value(), sends);
}

void tst_PollSlot::lateRepliesCountOnlyWhenNewer()
{
    PollSlot slot(kDeadlineUs);
    const quint64 first = *slot.ask(0, true);
    const quint64 second = *slot.ask(kDeadlineUs, true);
    const quint64 third = *slot.ask(2 * kDeadlineUs, true);
    // The second's reply comes first: used, and the first is superseded.
    QVERIFY(slot.answered(second));
    QCOMPARE(slot.awaited(), 1);
    QVERIFY(!slot.answered(first));
    // The third is newer still: used however late.
    QVERIFY(slot.answered(third));
    QCOMPARE(int(slot.state(10 * kDeadlineUs)), int(PollSlot::State::Idle));
    QVERIFY(!slot.answered(third));
}

void tst_PollSlot::anUnansweredEndFreesTheSlot()
{
    PollSlot slot(kDeadlineUs);
    qint64 now = 0;
    for (int i = 0; i < PollSlot::kMaxAwaited; ++i, now += kDeadlineUs)
        QVERIFY(slot.ask(now, true));
    QVERIFY(!slot.ask(now, true));
    slot.ended(1);
    QVERIFY(slot.ask(now, true));
}

void tst_PollSlot::releaseDropsEverythingSentBefore()
{
    PollSlot slot(kDeadlineUs);
    const quint64 old = *slot.ask(0, true);
    slot.release();
    QCOMPARE(int(slot.state(0)), int(PollSlot::State::Idle));
    const quint64 fresh = *slot.ask(0, true);
    QVERIFY(!slot.answered(old));
    QVERIFY(slot.answered(fresh));
}

// A slot of requests that are no polls: each goes out, and the oldest still
// awaited is what the freeze rule reads.
void tst_PollSlot::trackedRequestsTellTheOldestWait()
{
    PollSlot slot(kDeadlineUs);
    QVERIFY(!slot.oldestSentUs());
    quint64 first = 0;
    for (int i = 0; i < PollSlot::kMaxAwaited + 2; ++i) {
        const quint64 request = slot.track(100 * (i + 1));
        if (i == 0)
            first = request;
    }
    QCOMPARE(slot.awaited(), PollSlot::kMaxAwaited + 2);
    QCOMPARE(*slot.oldestSentUs(), qint64(100));
    slot.ended(first);
    QCOMPARE(*slot.oldestSentUs(), qint64(200));
    slot.release();
    QVERIFY(!slot.oldestSentUs());
}

QTEST_APPLESS_MAIN(tst_PollSlot)
#include "tst_PollSlot.moc"
