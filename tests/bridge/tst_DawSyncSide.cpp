// The DAW's side of a synced start: the recall, the settle time, and the one
// thing each side waits for once launched. Each row runs events in order; an
// event marked "!" must not apply.
#include "bridge/DawSyncSide.h"

#include <QStringList>
#include <QTest>

#include <map>

namespace {
using Event = DawSyncSide::Event;
using Move = DawSyncSide::Move;
using Wait = DawSyncSide::Wait;

// Built on the first call and returned by reference, so the iterator `runs()` gets from `find()`
// and the `end()` it is compared with belong to the same map. A new step word in a row needs an
// entry here first.
const std::map<QString, Event>& events()
{
    static const std::map<QString, Event> byName = {
        { "begin", Event::Begin },
        { "answered", Event::MoveAnswered },
        { "refused", Event::MoveRefused },
        { "settled", Event::Settled },
        { "launched", Event::Launched },
        { "timecodeTaken", Event::FirstTimecodeTaken },
        { "timecodeStopped", Event::TimecodeStopped },
        { "armed", Event::Armed },
        { "masterReported", Event::MasterReported },
        { "chaseSent", Event::ChaseSent },
        { "chaseStarted", Event::ChaseStarted },
        { "chaseEnded", Event::ChaseEnded },
        { "windowPassed", Event::WindowPassed },
        { "stopped", Event::Stopped },
        { "ended", Event::Ended },
        { "closed", Event::Closed },
    };
    return byName;
}
} // namespace

class tst_DawSyncSide : public QObject
{
    Q_OBJECT

private slots:
    // Move and wait travel as int, and `runs()` fetches them with that same type; `QFETCH` aborts
    // when a column's type differs from the one asked for.
    void runs_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<int>("move");
        QTest::addColumn<bool>("settled");
        QTest::addColumn<int>("wait");
        // Values are streamed in the order the columns were added above, so the two must change
        // together.
        const auto row = [](const char* name, const char* steps, Move move, bool settled, Wait wait) {
            QTest::newRow(name) << QString::fromLatin1(steps) << int(move) << settled << int(wait);
        };
        row("master's start, its time code reported once",
            "begin answered settled launched timecodeTaken !timecodeTaken", Move::Answered, true,
            Wait::Nothing);
        // The two literals join into one string, and the space closing the first keeps them apart:
        // without it the last words would fuse into "chaseStarted!chaseStarted", which is no known
        // step.
        row("spare's start, each report taken once",
            "begin answered settled armed masterReported !masterReported chaseSent chaseStarted "
            "!chaseStarted",
            Move::Answered, true, Wait::Nothing);
        row("a second answer to one recall", "begin answered !refused", Move::Answered, false, Wait::Nothing);
        row("no settle before the recall is answered", "begin !settled", Move::Asked, false, Wait::Nothing);
        // Either answer opens the way to settling, unlike the row before, where the recall is
        // still only asked.
        row("a refused move still settles, unanswered", "begin refused settled", Move::Refused, true,
            Wait::Nothing);
        row("a new attempt forgets the last one's wait", "begin answered settled launched begin", Move::Asked,
            false, Wait::Nothing);
        row("the window ends the master's wait", "begin answered launched windowPassed", Move::Answered,
            false, Wait::Nothing);
        row("the window ends the chase", "begin answered armed masterReported chaseSent windowPassed",
            Move::Answered, false, Wait::Nothing);
        // Same event as in the row before, but with the master's report still outstanding it must
        // not apply, and the wait survives.
        row("the window leaves the spare waiting for the master", "begin answered armed !windowPassed",
            Move::Answered, false, Wait::MasterReport);
        row("a stop ends the spare's wait for the master", "begin armed stopped", Move::Asked, false,
            Wait::Nothing);
        row("a stop ends the master's wait for its first time code", "begin answered launched stopped",
            Move::Answered, false, Wait::Nothing);
        // Read with the next row: the same event is refused while the first time code is awaited,
        // yet clears the wait for the master's report.
        row("an ended attempt leaves the master's first time code awaited", "begin answered launched !ended",
            Move::Answered, false, Wait::FirstTimecode);
        row("an ended attempt ends the spare's wait for the master", "begin answered armed ended",
            Move::Answered, false, Wait::Nothing);
        row("time code stopping ends only the master's wait", "begin answered armed !timecodeStopped",
            Move::Answered, false, Wait::MasterReport);
        row("a chase that came to nothing", "begin answered armed masterReported chaseSent chaseEnded",
            Move::Answered, false, Wait::Nothing);
        row("closing ends any wait", "begin answered armed masterReported chaseSent closed !closed",
            Move::Answered, false, Wait::Nothing);
    }
    void runs()
    {
        QFETCH(QString, steps);
        QFETCH(int, move);
        QFETCH(bool, settled);
        QFETCH(int, wait);
        DawSyncSide side;
        // Splitting on a single space means a doubled space yields an empty step, which fails the
        // lookup below.
        for (QString step : steps.split(QLatin1Char(' '))) {
            const bool applies = !step.startsWith(QLatin1Char('!'));
            if (!applies)
                step.remove(0, 1);
            const auto event = events().find(step);
            // Must come before the dereference: on failure the macro returns from `runs()`, so
            // `end()` is never read.
            QVERIFY2(event != events().end(), qPrintable(step));
            // Refused events are applied too, expecting false; the state compared at the end
            // therefore also shows that they changed nothing there.
            QVERIFY2(side.apply(event->second) == applies, qPrintable(step));
        }
        QCOMPARE(int(side.move()), move);
        QCOMPARE(side.settled(), settled);
        QCOMPARE(int(side.wait()), wait);
    }
};

// No application object is created, so these tests can't rely on an event loop.
QTEST_APPLESS_MAIN(tst_DawSyncSide)
#include "tst_DawSyncSide.moc"
