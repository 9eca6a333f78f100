// The synced start's press: every way a start can go, as a run of events and
// the actions they call for.
#include "bridge/SyncStartPress.h"

#include <QTest>

using E = SyncStartPress::Event;
using A = SyncStartPress::Action;
using S = SyncStartPress::State;

// Test data columns are stored by metatype, so both list types are declared here, ahead of the
// addColumn and QFETCH calls that use them.
Q_DECLARE_METATYPE(QList<E>)
Q_DECLARE_METATYPE(QList<A>)

namespace {
// The two ids differ so that a step can be checked for which press it speaks of.
constexpr SyncStartPress::PressId kPress = 7;
constexpr SyncStartPress::PressId kNewerPress = 8;
} // namespace

class tst_SyncStartPress : public QObject
{
    Q_OBJECT

private slots:
    void runs_data();
    void runs();
    void aNewerStartTellsTheHeldOne();
};

// Events and actions pair up by index: the action at position i is what the event at position i
// must return. The Begin that precedes every row is applied in runs() and has no entry here.
void tst_SyncStartPress::runs_data()
{
    QTest::addColumn<QList<E>>("events"); // after Begin with kPress
    QTest::addColumn<QList<A>>("actions");
    QTest::addColumn<int>("finalState");
    QTest::newRow("plays") << QList<E> { E::Launch, E::Playing } << QList<A> { A::Nothing, A::TellCarriedOut }
                           << int(S::None);
    // A Playing that comes before Launch is about the old playback, so it must not tell the press.
    // The second one, after Launch, does.
    QTest::newRow("still playing from before the move")
        << QList<E> { E::Playing, E::Launch, E::Playing }
        << QList<A> { A::Nothing, A::Nothing, A::TellCarriedOut } << int(S::None);
    QTest::newRow("refused before launch")
        << QList<E> { E::Fail, E::Launch, E::Playing } << QList<A> { A::TellNotSent, A::Nothing, A::Nothing }
        << int(S::None);
    // Once the window has passed, Playing alone does not show whose play it was. The Performed
    // that follows shows the toggle was this start's own, and that is when the late start is
    // stopped.
    QTest::newRow("window passed, then its toggle performed")
        << QList<E> { E::Launch, E::WindowPassed, E::Playing, E::Performed }
        << QList<A> { A::Nothing, A::TellNotSent, A::Nothing, A::StopLateStart } << int(S::None);
    // Without a Performed the play is left running, and the press stays Abandoned, still open to a
    // later answer.
    QTest::newRow("window passed, then someone else's play")
        << QList<E> { E::Launch, E::WindowPassed, E::Playing }
        << QList<A> { A::Nothing, A::TellNotSent, A::Nothing } << int(S::Abandoned);
    QTest::newRow("window passed, its toggle refused")
        << QList<E> { E::Launch, E::WindowPassed, E::NotPerformed, E::Playing }
        << QList<A> { A::Nothing, A::TellNotSent, A::Nothing, A::Nothing } << int(S::None);
    // Unanswered before the window changes the next Playing: it now stops the late start by
    // itself, with no Performed needed.
    QTest::newRow("toggle unanswered by a frozen DAW, then it plays")
        << QList<E> { E::Launch, E::Unanswered, E::WindowPassed, E::Playing }
        << QList<A> { A::Nothing, A::Nothing, A::TellNotSent, A::StopLateStart } << int(S::None);
    QTest::newRow("window passed, forgotten")
        << QList<E> { E::Launch, E::WindowPassed, E::Forget, E::Performed, E::Playing }
        << QList<A> { A::Nothing, A::TellNotSent, A::Nothing, A::Nothing, A::Nothing } << int(S::None);
    // Here the toggle was performed before the window passed, so telling and stopping come in one
    // action and nothing is left to watch.
    QTest::newRow("toggle taken, never reported playing")
        << QList<E> { E::Launch, E::Performed, E::WindowPassed }
        << QList<A> { A::Nothing, A::Nothing, A::TellNotSentAndStop } << int(S::None);
    QTest::newRow("time code sent, window passed")
        << QList<E> { E::LaunchChase, E::WindowPassed, E::Playing }
        << QList<A> { A::Nothing, A::TellNotSent, A::Nothing } << int(S::None);
    // Compare the row above: Frozen keeps the press watched past the window, so the later Playing
    // is stopped instead of ignored.
    QTest::newRow("time code sent to a frozen DAW, chased after the window")
        << QList<E> { E::LaunchChase, E::Frozen, E::WindowPassed, E::Playing }
        << QList<A> { A::Nothing, A::Nothing, A::TellNotSent, A::StopLateStart } << int(S::None);
    QTest::newRow("time code sent to a frozen DAW, a press went out after")
        << QList<E> { E::LaunchChase, E::Frozen, E::WindowPassed, E::Forget, E::Playing }
        << QList<A> { A::Nothing, A::Nothing, A::TellNotSent, A::Nothing, A::Nothing } << int(S::None);
    // Frozen has that effect after LaunchChase but not after Launch: a toggle still needs
    // Performed before a play counts as its own.
    QTest::newRow("a frozen DAW's toggle waits for its own answer")
        << QList<E> { E::Launch, E::Frozen, E::WindowPassed, E::Playing }
        << QList<A> { A::Nothing, A::Nothing, A::TellNotSent, A::Nothing } << int(S::Abandoned);
    // A Performed before Launch must not count. If it did, the window would return
    // TellNotSentAndStop, as in the "never reported playing" row.
    QTest::newRow("an older attempt's answer")
        << QList<E> { E::Performed, E::Launch, E::WindowPassed }
        << QList<A> { A::Nothing, A::Nothing, A::TellNotSent } << int(S::Abandoned);
    QTest::newRow("told once") << QList<E> { E::Launch, E::Playing, E::Fail, E::WindowPassed }
                               << QList<A> { A::Nothing, A::TellCarriedOut, A::Nothing, A::Nothing }
                               << int(S::None);
    QTest::newRow("launched, failing")
        << QList<E> { E::Launch, E::Fail } << QList<A> { A::Nothing, A::TellNotSent } << int(S::None);
    // Forget drops an abandoned press, but one that has not been launched stays Waiting.
    QTest::newRow("waiting") << QList<E> { E::Forget } << QList<A> { A::Nothing } << int(S::Waiting);
}

void tst_SyncStartPress::runs()
{
    QFETCH(QList<E>, events);
    QFETCH(QList<A>, actions);
    QFETCH(int, finalState);
    SyncStartPress start;
    QCOMPARE(int(start.apply(E::Begin, kPress).action), int(A::Nothing));
    // The two lists of a row must have the same length, since actions is read at the index of the
    // event.
    for (int i = 0; i < events.size(); ++i) {
        const SyncStartPress::Step step = start.apply(events.at(i));
        QCOMPARE(int(step.action), int(actions.at(i)));
        // The press id is checked for the three actions that tell a press its outcome;
        // StopLateStart is not checked for one.
        if (step.action == A::TellCarriedOut || step.action == A::TellNotSent
            || step.action == A::TellNotSentAndStop)
            QCOMPARE(step.press, kPress);
    }
    QCOMPARE(int(start.state()), finalState);
}

void tst_SyncStartPress::aNewerStartTellsTheHeldOne()
{
    SyncStartPress start;
    start.apply(E::Begin, kPress);
    start.apply(E::Launch);
    // The step returned by Begin speaks of the press being replaced (7), while the record itself
    // already holds the new one (8).
    const SyncStartPress::Step step = start.apply(E::Begin, kNewerPress);
    QCOMPARE(int(step.action), int(A::TellNotSent));
    QCOMPARE(step.press, kPress);
    QCOMPARE(start.press(), kNewerPress);
    QCOMPARE(int(start.state()), int(S::Waiting));
}

QTEST_APPLESS_MAIN(tst_SyncStartPress)
#include "tst_SyncStartPress.moc"
