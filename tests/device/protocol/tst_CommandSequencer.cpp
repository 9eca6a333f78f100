#include "device/protocol/CommandSequencer.h"
#include "device/protocol/VProtocolCommandRegistry.h"
#include "support/kalder/LoopbackKalder.h"
#include "support/logging/LogCapture.h"
#include "registry/CompatibilityRegistry.h"

#include "support/kalder/TestRegistries.h"

#include <QSignalSpy>
#include <QtTest>

namespace {
constexpr quint8 kButton = 40;
constexpr int kButtonReplyFields = 33;
using Step = CommandSequencer::Step;
using Outcome = std::pair<bool, QList<QVariant>>;

// Steps read BUTTON <index>; the unit answers only the steps the test lets it.
struct SequencerRig
{
    LoopbackKalder loop;
    CommandSequencer sequencer {&loop.device};
    QList<bool> answered; // per step index; missing: answered
    QList<Outcome> seen; // what the generator was told, per call
    int steps = 0;

    SequencerRig()
    {
        loop.unit.setHandler(kButton, [this](const SimulatedKalder::Received& rx) -> std::optional<SimulatedKalder::Answer> {
            const int index = int(SimulatedKalder::fieldNumber(rx.fields.value(0)));
            if (!answered.value(index, true))
                return std::nullopt;
            // A whole BUTTON reply: one short of its fields is no answer.
            QList<SimKalderWire::Field> fields {SimKalderWire::Field::num(index), SimKalderWire::Field::num(index * 10)};
            while (fields.size() < kButtonReplyFields)
                fields.append(SimKalderWire::Field::num(0));
            return SimulatedKalder::Answer {false, fields};
        });
        sequencer.setStepGenerator([this](int index, bool ok, const QList<QVariant>& result) -> std::optional<Step> {
            seen.append({ok, result});
            if (index >= steps)
                return std::nullopt;
            return Step {QStringLiteral("BUTTON"), {index}, CommandMessageType::RequestWithReply};
        });
    }
    // Lets every step in flight complete or time out.
    void settle(int rounds = 8)
    {
        for (int i = 0; i < rounds && sequencer.state() != CommandSequencer::State::Idle; ++i) {
            LoopbackKalder::pump(); // answers first, then the time-outs of what stays unanswered
            loop.advance(VProtocolV3::kRequestTimeoutMs);
        }
    }
};
} // namespace

// A generated series of requests run one at a time: progress, the generator's
// view of each outcome, cancellation at a step boundary, the abort after three
// failures in a row, and the end of a run whose link drops.
class tst_CommandSequencer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(loadTestRegistries()); }

    void runsToTheEndOrAborts_data()
    {
        QTest::addColumn<int>("steps");
        QTest::addColumn<QList<bool>>("answered");
        QTest::addColumn<bool>("allSucceeded");
        QTest::addColumn<int>("generatorCalls");
        QTest::newRow("all answered") << 3 << QList<bool> {} << true << 4;
        QTest::newRow("no steps") << 0 << QList<bool> {} << true << 1;
        QTest::newRow("three time-outs in a row") << 5 << QList<bool> {false, false, false} << false << 3;
        QTest::newRow("a success resets the count")
            << 4 << QList<bool> {false, true, false, false} << true << 5;
        QTest::newRow("failures at the end") << 5 << QList<bool> {true, true, false, false, false} << false << 5;
    }
    void runsToTheEndOrAborts()
    {
        QFETCH(int, steps);
        QFETCH(QList<bool>, answered);
        QFETCH(bool, allSucceeded);
        QFETCH(int, generatorCalls);
        SequencerRig rig;
        rig.loop.connectNow();
        rig.steps = steps;
        rig.answered = answered;
        QSignalSpy done(&rig.sequencer, &CommandSequencer::sequenceCompleted);
        QSignalSpy progress(&rig.sequencer, &CommandSequencer::progressChanged);
        LogCapture log;
        rig.sequencer.start();
        rig.settle();
        QCOMPARE(done.size(), 1);
        QCOMPARE(done.first().first().toBool(), allSucceeded);
        QCOMPARE(rig.seen.size(), generatorCalls);
        QCOMPARE(rig.sequencer.state(), CommandSequencer::State::Idle);
        QCOMPARE(progress.size(), rig.sequencer.completedCount());
        QCOMPARE(log.contains(QtCriticalMsg, "Aborting sequence after 3 consecutive failures"), !allSucceeded);
        // Each answer reaches the generator with the reply's values.
        for (int i = 1; i < rig.seen.size(); ++i) {
            const bool ok = answered.value(i - 1, true);
            QVERIFY2(rig.seen.at(i).first == ok, qPrintable(QStringLiteral("step %1").arg(i - 1)));
            if (ok)
                QCOMPARE(rig.seen.at(i).second.first(2), (QList<QVariant> {qlonglong(i - 1), qlonglong((i - 1) * 10)}));
        }
    }

    void cancelsAtTheNextStepBoundary()
    {
        SequencerRig rig;
        rig.loop.connectNow();
        rig.steps = 10;
        QSignalSpy cancelled(&rig.sequencer, &CommandSequencer::sequenceCancelled);
        QSignalSpy done(&rig.sequencer, &CommandSequencer::sequenceCompleted);
        rig.sequencer.start();
        rig.sequencer.cancel();
        QCOMPARE(rig.sequencer.state(), CommandSequencer::State::Cancelling);
        QCOMPARE(cancelled.size(), 0); // the read in flight is not withdrawn
        rig.loop.advance(0);
        QCOMPARE(cancelled.size(), 1);
        QCOMPARE(done.size(), 0);
        QCOMPARE(rig.sequencer.state(), CommandSequencer::State::Idle);
        QCOMPARE(rig.sequencer.completedCount(), 1);
        QCOMPARE(rig.loop.unit.receivedCount(kButton), 1);
        rig.sequencer.cancel(); // idle: nothing
        QCOMPARE(rig.sequencer.state(), CommandSequencer::State::Idle);
    }

    void aRefusedRequestCountsOnce()
    {
        SequencerRig rig; // never connected: every read is refused by the engine
        rig.steps = 5;
        QSignalSpy done(&rig.sequencer, &CommandSequencer::sequenceCompleted);
        rig.sequencer.start();
        QCOMPARE(done.size(), 1);
        QCOMPARE(done.first().first().toBool(), false);
        QCOMPARE(rig.sequencer.completedCount(), 3);
        QCOMPARE(rig.seen.size(), 3);
    }

    void aDroppedLinkEndsTheRunWithAFailure()
    {
        SequencerRig rig;
        rig.loop.connectNow();
        rig.steps = 10;
        rig.answered = {false};
        QSignalSpy done(&rig.sequencer, &CommandSequencer::sequenceCompleted);
        rig.sequencer.start();
        QCOMPARE(rig.sequencer.state(), CommandSequencer::State::Running);
        rig.loop.device.stop(); // the read in flight is dropped without its callback
        QCOMPARE(done.size(), 1);
        QCOMPARE(done.first().first().toBool(), false);
        QCOMPARE(rig.sequencer.state(), CommandSequencer::State::Idle);
        rig.loop.advance(5000);
        QCOMPARE(done.size(), 1);
        QCOMPARE(rig.seen.size(), 1);
    }

    void startWithoutGeneratorDoesNothing()
    {
        LoopbackKalder loop;
        CommandSequencer sequencer(&loop.device);
        QTest::ignoreMessage(QtWarningMsg, "No generator set");
        sequencer.start();
        QCOMPARE(sequencer.state(), CommandSequencer::State::Idle);
        QSignalSpy progress(&sequencer, &CommandSequencer::progressChanged);
        sequencer.setEstimatedTotal(120);
        QCOMPARE(progress.size(), 1);
        QCOMPARE(progress.first(), (QList<QVariant> {0, 120}));
    }
};

QTEST_GUILESS_MAIN(tst_CommandSequencer)
#include "tst_CommandSequencer.moc"
