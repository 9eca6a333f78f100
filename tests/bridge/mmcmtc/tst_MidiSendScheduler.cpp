#include "bridge/mmcmtc/MidiSendScheduler.h"
#include "platform/hostclock/HostClock.h"

#include <QMutex>
#include <QtTest>

namespace {
struct Handed
{
    quint64 stamp;
    quint64 at; // host time of the hand-over
    unsigned char tag;
};

// Records every hand-over; the tag travels as the only byte.
struct RecordingSink
{
    QMutex lock;
    QList<Handed> handed;
    bool accept = true;

    MidiSendScheduler::Sink sink()
    {
        return [this](const std::vector<unsigned char>& bytes, quint64 stamp) {
            QMutexLocker locker(&lock);
            handed.append({ stamp, HostClock::currentHostTime(), bytes.at(0) });
            return accept;
        };
    }
    int count()
    {
        QMutexLocker locker(&lock);
        return int(handed.size());
    }
    QList<Handed> all()
    {
        QMutexLocker locker(&lock);
        return handed;
    }
};

constexpr quint64 kLeadNs = 5'000'000;

quint64 inMs(int ms)
{
    return HostClock::currentHostTime() + HostClock::nanosToHostTime(quint64(ms) * 1'000'000);
}
} // namespace

// Holding stamped messages back until shortly before their time, and withdrawing them.
class tst_MidiSendScheduler : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { HostClock::setTimebaseForTesting(1, 1); }

    void dueMessagesGoOutAtOnce()
    {
        RecordingSink rec;
        MidiSendScheduler s(rec.sink(), kLeadNs);
        QVERIFY(s.schedule(1, { 1 }, 0));
        QVERIFY(s.schedule(1, { 1 }, HostClock::currentHostTime()));
        QVERIFY(s.schedule(1, { 1 }, inMs(1))); // within the lead
        QCOMPARE(rec.count(), 3);
        rec.accept = false;
        QVERIFY(!s.schedule(1, { 1 }, 0)); // the sink's refusal is the result
        QCOMPARE(s.pendingCount(), 0);
    }

    void laterMessagesGoOutInOrderShortlyBeforeTheirTime_data()
    {
        QTest::addColumn<uint>("numer");
        QTest::addColumn<uint>("denom");
        QTest::newRow("unit") << 1u << 1u;
        QTest::newRow("125/3") << 125u << 3u;
    }
    void laterMessagesGoOutInOrderShortlyBeforeTheirTime()
    {
        QFETCH(uint, numer);
        QFETCH(uint, denom);
        HostClock::setTimebaseForTesting(numer, denom);
        RecordingSink rec;
        MidiSendScheduler s(rec.sink(), kLeadNs);
        const quint64 base = inMs(40);
        const quint64 step = HostClock::nanosToHostTime(3'000'000);
        for (int k = 5; k >= 0; --k) // scheduled out of order
            QVERIFY(s.schedule(1, { static_cast<unsigned char>(k) }, base + quint64(k) * step));
        QVERIFY(s.schedule(1, { 9 }, base)); // same stamp: after the first one scheduled
        QTRY_COMPARE(rec.count(), 7);
        const QList<Handed> handed = rec.all();
        const QList<int> order { 0, 9, 1, 2, 3, 4, 5 };
        const quint64 lead = HostClock::nanosToHostTime(kLeadNs);
        for (int i = 0; i < handed.size(); ++i) {
            QCOMPARE(int(handed[i].tag), order[i]);
            QVERIFY2(handed[i].at + lead + 2 >= handed[i].stamp, "handed over too early");
        }
    }

    // A message due when it is scheduled never overtakes one held back for no later
    // time, even when the worker has not woken for that one yet (here the clock jumps
    // while the worker sleeps towards the held one's time).
    void dueMessageNeverOvertakesAHeldOne_data()
    {
        QTest::addColumn<bool>("unstamped");
        QTest::newRow("stamped now") << false;
        QTest::newRow("unstamped") << true;
    }
    void dueMessageNeverOvertakesAHeldOne()
    {
        QFETCH(bool, unstamped);
        RecordingSink rec;
        MidiSendScheduler s(rec.sink(), kLeadNs);
        QVERIFY(s.schedule(1, { 1 }, inMs(10'000)));
        QVERIFY(s.schedule(1, { 3 }, inMs(20'000)));
        HostClock::setTimebaseForTesting(1, 2); // host time doubles: the first is long due, the second too
        QVERIFY(s.schedule(2, { 2 }, unstamped ? 0 : HostClock::currentHostTime()));
        QList<int> tags;
        for (const Handed& h : rec.all())
            tags.append(h.tag);
        QCOMPARE(tags, (QList<int> { 1, 3, 2 }));
        QCOMPARE(s.pendingCount(), 0);
    }

    void withdrawnTagNeverGoesOut()
    {
        RecordingSink rec;
        MidiSendScheduler s(rec.sink(), kLeadNs);
        QVERIFY(s.schedule(1, { 1 }, 0)); // already out
        const quint64 later = inMs(30);
        for (int k = 0; k < 5; ++k) {
            QVERIFY(s.schedule(1, { 1 }, later + quint64(k)));
            QVERIFY(s.schedule(2, { 2 }, later + quint64(k) + 100));
        }
        const quint64 handedOver = s.withdraw(1);
        QVERIFY(handedOver != 0 && handedOver < later);
        QCOMPARE(s.pendingCount(), 5);
        // Tag 2 is stamped after every withdrawn message: once it is out, none of tag 1 can follow.
        QTRY_COMPARE(rec.count(), 6);
        for (const Handed& h : rec.all().mid(1))
            QCOMPARE(int(h.tag), 2);
        QCOMPARE(s.withdraw(3), quint64(0));
    }

    void destructionDropsWhatIsHeld()
    {
        RecordingSink rec;
        {
            MidiSendScheduler s(rec.sink(), kLeadNs);
            QVERIFY(s.schedule(1, { 1 }, inMs(10'000)));
            QCOMPARE(s.pendingCount(), 1);
        }
        QCOMPARE(rec.count(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_MidiSendScheduler)
#include "tst_MidiSendScheduler.moc"
