// The burst limiter on a virtual clock: what a burst logs, what it counts, and
// when the count is due; and the logged form a peer-facing reader uses.
#include "logging/LogBurstLimiter.h"
#include "support/logging/LogCapture.h"

#include <QtTest>

Q_LOGGING_CATEGORY(lcTestPeer, "test.peer")

namespace {
constexpr qint64 kWindowMs = 10000;

// One step of a script: at a time, admit n (expecting how many to log) or take
// what is held back (expecting its count and span).
struct Step
{
    enum Op { Admit, Take, TakeAtEnd };
    qint64 atMs;
    Op op;
    qint64 n; // Admit: occurrences; Take: the count expected
    qint64 expected; // Admit: how many to log; Take: the span expected
};
using Script = QList<Step>;
} // namespace

Q_DECLARE_METATYPE(Script)

class tst_LogBurstLimiter : public QObject
{
    Q_OBJECT
private slots:
    void script_data()
    {
        QTest::addColumn<int>("shown");
        QTest::addColumn<Script>("script");
        using S = Step;
        QTest::newRow("the first of a burst is logged, the rest counted, due after the window")
            << 1
            << Script { { 0, S::Admit, 1, 1 }, { 10, S::Admit, 1, 0 }, { 20, S::Admit, 3, 0 },
                   { 9999, S::Take, 0, 0 }, { 10000, S::Take, 4, 20 }, { 20000, S::Take, 0, 0 } };
        QTest::newRow("a flood over several windows: one line and one count each")
            << 1
            << Script { { 0, S::Admit, 1, 1 }, { 5000, S::Admit, 100, 0 }, { 10000, S::Admit, 1, 1 },
                   { 10000, S::Take, 100, 5000 }, { 15000, S::Admit, 7, 0 }, { 19999, S::Take, 0, 0 },
                   { 20000, S::Take, 7, 5000 } };
        QTest::newRow("the end of the stream makes the count due at once")
            << 1 << Script { { 0, S::Admit, 1, 1 }, { 1, S::Admit, 524287, 0 }, { 2, S::TakeAtEnd, 524287, 1 } };
        QTest::newRow("a lone fault leaves nothing to count")
            << 1 << Script { { 0, S::Admit, 1, 1 }, { 50000, S::Take, 0, 0 }, { 50001, S::Admit, 1, 1 } };
        QTest::newRow("several shown: the first few of each burst")
            << 3
            << Script { { 0, S::Admit, 2, 2 }, { 1, S::Admit, 5, 1 }, { 2, S::TakeAtEnd, 4, 1 },
                   { 3, S::Admit, 3, 3 } };
        QTest::newRow("bursts closed before the count is taken add up")
            << 1
            << Script { { 0, S::Admit, 2, 1 }, { 10000, S::Admit, 2, 1 }, { 20000, S::Admit, 1, 1 },
                   { 20000, S::Take, 2, 10000 } };
    }
    void script()
    {
        QFETCH(int, shown);
        QFETCH(Script, script);
        qint64 now = 0;
        LogBurstLimiter limiter(kWindowMs, shown, [&now] { return now; });
        for (qsizetype i = 0; i < script.size(); ++i) {
            const Step& step = script.at(i);
            now = step.atMs;
            const QByteArray where = "step " + QByteArray::number(i);
            if (step.op == Step::Admit) {
                QVERIFY2(limiter.admit(step.n) == step.expected, where.constData());
                continue;
            }
            const LogBurstLimiter::HeldBack held = limiter.takeHeldBack(step.op == Step::TakeAtEnd);
            QVERIFY2(held.count == step.n, where + ": count " + QByteArray::number(held.count));
            QVERIFY2(held.spanMs == step.expected, where + ": span " + QByteArray::number(held.spanMs));
        }
    }

    // The count of a burst that is over comes before the first line of the next.
    void theCountIsLoggedBeforeTheNextBurst()
    {
        qint64 now = 0;
        LogBurst fault(lcTestPeer, "Bad frame", QtWarningMsg, kWindowMs, [&now] { return now; });
        LogCapture log;
        for (int i = 0; i < 1000; ++i) {
            now = i;
            if (fault.admit())
                qCWarning(lcTestPeer) << "Bad frame" << i;
        }
        fault.poll(); // within the window: nothing yet
        now = 30000;
        if (fault.admit())
            qCWarning(lcTestPeer) << "Bad frame" << 1000;
        fault.finish(); // a lone fault: no count
        QCOMPARE(log.messages("test.peer"),
            (QStringList { "Bad frame 0", "Bad frame (and 999 more in 1.0 s, not logged)", "Bad frame 1000" }));
    }
};

QTEST_GUILESS_MAIN(tst_LogBurstLimiter)
#include "tst_LogBurstLimiter.moc"
