/*
 * Checks a bounded command queue and the worker thread that takes commands from it and runs them
 * through a handler. Commands go in through push(), the worker draws them with pop(), and the
 * outcome shows in signals, counters, callbacks and log lines. Time limits are tested on clocks
 * set by the test, so a command can "take" 501 ms without waiting. The later tests are about the
 * end of a worker: stopped on request, destroyed while running, or released while its handler is
 * stuck. The worker holds a plain pointer to the queue, so the queue has to outlive it.
 */
#include "bridge/manager/BridgeCommandQueue.h"
#include "bridge/manager/BridgeWorkerThread.h"
#include "support/logging/LogCapture.h"

#include <QSignalSpy>
#include <QtTest>

#include <QMutex>
#include <QPointer>
#include <QSemaphore>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {
constexpr int kCapacity = 100;
// Real time for the worker thread to get going: only a hang runs out of it.
constexpr int kThreadTimeoutMs = 60000;
// How long release() waits for a stuck handler before it gives up; kept short because each row of
// that test sits it out in full.
constexpr unsigned long kShortDestroyWaitMs = 50;
constexpr unsigned long kNapMs = 5;

// Gives a command a creation time of the test's choice, so that its wait in the queue can be set
// to the millisecond.
BridgeCommand commandAt(const QString& type, qint64 atMs)
{
    BridgeCommand command;
    command.type = type;
    command.timestampMs = atMs;
    return command;
}
} // namespace

// The bounded queue and its worker: refusals when full or closed, what pop and
// tryPop hand out after shutdown, the wait and slow-command warnings at their
// bounds, failures (also thrown ones) and the average over finished commands.
class tst_BridgeCommandQueue : public QObject
{
    Q_OBJECT

private slots:
    void fullQueueRefusesTheNewCommand()
    {
        BridgeCommandQueue queue(kCapacity);
        QSignalSpy dropped(&queue, &BridgeCommandQueue::commandDropped);
        for (int i = 0; i < kCapacity; ++i)
            QVERIFY(queue.push(QStringLiteral("c%1").arg(i), {}, {}));
        // The newcomer is turned away and nothing queued makes room for it: c0 is still the first
        // one out.
        QVERIFY(!queue.push(QStringLiteral("late"), {}, {}));
        QCOMPARE(dropped.size(), 1);
        QCOMPARE(dropped.first().first().toString(), QStringLiteral("late"));
        QCOMPARE(queue.droppedCount(), 1);
        QCOMPARE(queue.size(), kCapacity);
        BridgeCommand first;
        QVERIFY(queue.tryPop(first));
        QCOMPARE(first.type, QStringLiteral("c0"));
    }

    // After shutdown() the two ways of taking a command differ: tryPop() refuses at once, while
    // pop() first hands out what was queued and only then returns false.
    void shutdownClosesPushButKeepsWhatIsQueued()
    {
        BridgeCommandQueue queue(kCapacity);
        QVERIFY(queue.push("a", {}, {}));
        QVERIFY(queue.push("b", {}, {}));
        queue.shutdown();
        QSignalSpy dropped(&queue, &BridgeCommandQueue::commandDropped);
        LogCapture log;
        QVERIFY(!queue.push("c", {}, {}));
        // A refusal because of shutdown is not a drop: no signal, no count and no "Queue full"
        // warning.
        QCOMPARE(dropped.size(), 0);
        QCOMPARE(queue.droppedCount(), 0);
        QCOMPARE(log.count(QtWarningMsg, "Queue full"), 0);
        BridgeCommand out;
        QVERIFY(!queue.tryPop(out));
        QVERIFY(queue.pop(out));
        QCOMPARE(out.type, QStringLiteral("a"));
        QVERIFY(queue.pop(out));
        QCOMPARE(out.type, QStringLiteral("b"));
        // With the queue closed and empty, pop() returns false instead of blocking, which lets a
        // loop around it end.
        QVERIFY(!queue.pop(out));
    }

    void waitWarningPastOneSecond_data()
    {
        QTest::addColumn<int>("waitedMs");
        QTest::addColumn<int>("warnings");
        // The limit itself is still fine; the warning starts one millisecond above it.
        QTest::newRow("1000 ms") << 1000 << 0;
        QTest::newRow("1001 ms") << 1001 << 1;
    }

    void waitWarningPastOneSecond()
    {
        QFETCH(int, waitedMs);
        QFETCH(int, warnings);
        constexpr qint64 made = 7000;
        BridgeCommandQueue queue(kCapacity);
        // The clock stands still at 8000 or 8001, and the command carries the time 7000, so pop()
        // sees a wait of exactly 1000 or 1001 ms.
        queue.setClock([waitedMs] { return made + waitedMs; });
        QVERIFY(queue.push(commandAt("late", made)));
        LogCapture log;
        BridgeCommand out;
        QVERIFY(queue.pop(out));
        QCOMPARE(log.count(QtWarningMsg, "Command waited"), warnings);
    }

    void workerCountsAndReportsEachCommand()
    {
        BridgeCommandQueue queue(kCapacity);
        BridgeWorkerThread worker(&queue);
        // The handler's duration on a clock of the test's: each command says how long it "took".
        std::atomic<qint64> nowMs { 0 };
        worker.setClock([&nowMs] { return nowMs.load(); });
        worker.setCommandHandler([&nowMs](const BridgeCommand& command) -> bool {
            // Moves the clock while the handler runs, so the worker measures exactly this step as
            // the duration. A command without "ms" adds 0.
            nowMs += command.params.value("ms").toInt();
            if (command.type == "throw")
                throw std::runtime_error("broken pipe");
            // Not derived from std::exception, so there is no what() to report and the worker
            // falls back on a fixed text.
            if (command.type == "throwOther")
                throw 7;
            return command.type == "ok";
        });
        QSignalSpy completed(&worker, &BridgeWorkerThread::commandCompleted);
        QSignalSpy failed(&worker, &BridgeWorkerThread::commandFailed);
        QSignalSpy stopped(&worker, &BridgeWorkerThread::threadStopped);
        std::atomic<int> callbackFalse { 0 };
        LogCapture log;
        worker.start();
        QVERIFY(queue.push("ok", { { "ms", 500 } }, {}));
        // The callback receives the handler's result; only a false is counted, so the total of 1
        // below shows that it ran once and was told of the failure.
        QVERIFY(queue.push("no", { { "ms", 501 } }, [&callbackFalse](bool ok) { callbackFalse += ok ? 0 : 1; }));
        QVERIFY(queue.push("throw", { { "ms", 9 } }, {}));
        // Both the handler and the callback throw here. The worker has to survive both: the first
        // counts as a failed command, the second is only logged.
        QVERIFY(queue.push("throwOther", {}, [](bool) { throw 1; }));
        // Failed commands are reported as completed too, so four signals mean that all four are
        // through.
        QTRY_COMPARE(completed.size(), 4);

        QCOMPARE(worker.processedCount(), 1);
        QCOMPARE(worker.failedCount(), 3);
        // The arguments are the type, the result and the duration in milliseconds.
        QCOMPARE(completed.at(0), (QVariantList { "ok", true, 500 }));
        QCOMPARE(completed.at(1), (QVariantList { "no", false, 501 }));
        QCOMPARE(failed.size(), 3);
        QCOMPARE(failed.at(0), (QVariantList { "no", QString() }));
        QCOMPARE(failed.at(1), (QVariantList { "throw", "broken pipe" }));
        QCOMPARE(failed.at(2), (QVariantList { "throwOther", "Unknown exception" }));
        QCOMPARE(callbackFalse.load(), 1);
        QCOMPARE(log.count(QtWarningMsg, "Callback exception for:"), 1);
        // Exactly 500 ms is not slow; 501 ms is.
        QCOMPARE(log.count(QtWarningMsg, "Slow command:"), 1);
        QVERIFY(log.contains(QtWarningMsg, "Slow command: \"no\" took 501 ms"));
        // The total holds every finished command, and so does the divisor.
        QCOMPARE(worker.averageExecutionTimeMs(), (500.0 + 501.0 + 9.0 + 0.0) / 4.0);

        worker.requestStop();
        QVERIFY(worker.wait(5000));
        QCOMPARE(stopped.size(), 1);
    }

    // Two failures of 40 ms each average 40 ms. With processedCount() as the divisor this would be
    // a division by zero.
    void onlyFailuresStillGiveAnAverage()
    {
        BridgeCommandQueue queue(kCapacity);
        BridgeWorkerThread worker(&queue);
        std::atomic<qint64> nowMs { 0 };
        worker.setClock([&nowMs] { return nowMs.load(); });
        worker.setCommandHandler([&nowMs](const BridgeCommand&) {
            nowMs += 40;
            return false;
        });
        QSignalSpy completed(&worker, &BridgeWorkerThread::commandCompleted);
        worker.start();
        QVERIFY(queue.push("a", {}, {}));
        QVERIFY(queue.push("b", {}, {}));
        QTRY_COMPARE(completed.size(), 2);
        QCOMPARE(worker.processedCount(), 0);
        QCOMPARE(worker.averageExecutionTimeMs(), 40.0);
    }

    // Without a handler the thread announces its start, logs a critical message and ends by
    // itself.
    void runWithoutHandlerEndsAtOnce()
    {
        BridgeCommandQueue queue(kCapacity);
        BridgeWorkerThread worker(&queue);
        QSignalSpy started(&worker, &BridgeWorkerThread::threadStarted);
        QSignalSpy stopped(&worker, &BridgeWorkerThread::threadStopped);
        LogCapture log;
        worker.start();
        QVERIFY(worker.wait(5000));
        QCOMPARE(started.size(), 1);
        // threadStopped is not sent on this path, so code that waits for the end must not rely on
        // that signal alone.
        QCOMPARE(stopped.size(), 0);
        QVERIFY(log.contains(QtCriticalMsg, "No command handler set!"));
    }

    void destroyingARunningWorkerWaitsForIt()
    {
        // A worker blocked in pop() is released by its own destructor, not killed.
        BridgeCommandQueue queue(kCapacity);
        // On the heap, so that the test decides when the destructor runs and can look at the spy
        // afterwards.
        auto* worker = new BridgeWorkerThread(&queue);
        worker->setCommandHandler([](const BridgeCommand&) { return true; });
        QSignalSpy stopped(worker, &BridgeWorkerThread::threadStopped);
        worker->start();
        QTRY_VERIFY(worker->isRunning());
        delete worker;
        QCOMPARE(stopped.size(), 1);
    }

    void aStuckHandlerIsLeftToTheProcessExit_data()
    {
        QTest::addColumn<QString>("stuckIn");
        // The handler compares these words literally and treats any other as the semaphore case.
        QTest::newRow("sleep") << "sleep";
        QTest::newRow("busy loop") << "busy";
        QTest::newRow("mutex") << "mutex";
        QTest::newRow("semaphore") << "semaphore";
    }
    // A forced end would reach only the sleeping handler, and destroying the
    // QThread while it runs aborts the process: the worker is neither
    // terminated nor destroyed, and deletes itself (with its queue) once the
    // handler returns after all.
    void aStuckHandlerIsLeftToTheProcessExit()
    {
        QFETCH(QString, stuckIn);
        // Shared, so that a worker that outlives the test finds them still there.
        struct Stuck
        {
            // Released by the handler on entry; it tells the test that the worker is now busy with
            // the command.
            QSemaphore inHandler;
            QSemaphore gate;
            QMutex mutex;
            std::atomic<bool> unstuck { false };
            std::atomic<bool> returned { false };
        };
        // The handler's copy of this pointer keeps the struct alive for as long as the worker has
        // the handler, even if a failed check ends the test early.
        const auto stuck = std::make_shared<Stuck>();
        // Locked before the worker starts, so that its own lock() is sure to block. This thread
        // must also be the one to unlock it.
        if (stuckIn == QLatin1String("mutex"))
            stuck->mutex.lock();
        // Plain pointers without an owner in the test: once release() has failed, the worker and
        // the queue delete themselves.
        auto* queue = new BridgeCommandQueue(kCapacity);
        auto* worker = new BridgeWorkerThread(queue);
        worker->setDestroyWaitMs(kShortDestroyWaitMs);
        worker->setCommandHandler([stuck, stuckIn](const BridgeCommand&) {
            stuck->inHandler.release();
            if (stuckIn == QLatin1String("sleep")) {
                while (!stuck->unstuck)
                    QThread::msleep(kNapMs);
            } else if (stuckIn == QLatin1String("busy")) {
                while (!stuck->unstuck) { }
            } else if (stuckIn == QLatin1String("mutex")) {
                // Unlocked again straight away, because a QMutex must not be destroyed while it is
                // locked.
                stuck->mutex.lock();
                stuck->mutex.unlock();
            } else {
                stuck->gate.acquire();
            }
            stuck->returned = true;
            return true;
        });
        // QPointer turns null when its object is deleted, so the test can ask about both objects
        // without touching freed memory.
        const QPointer<BridgeWorkerThread> alive(worker);
        const QPointer<BridgeCommandQueue> queueAlive(queue);
        worker->start();
        QVERIFY(queue->push("stuck", {}, {}));
        // Without this wait, release() could meet a worker that has not reached the handler yet
        // and could still stop in time.
        QVERIFY(stuck->inHandler.tryAcquire(1, kThreadTimeoutMs));
        LogCapture log;

        QVERIFY(!BridgeWorkerThread::release(worker));
        QVERIFY(log.contains(
            QtWarningMsg, "Worker thread did not finish in time - left to end with the process"));
        QVERIFY(alive);
        QVERIFY(queueAlive);
        QVERIFY(worker->isRunning());

        // Not killed: the handler goes on and returns once it can.
        stuck->unstuck = true;
        // Each kind of block has its own way out: the flag ends the sleep and the busy loop, the
        // gate frees the semaphore and the unlock below frees the mutex. Setting the first two in
        // each row does no harm.
        stuck->gate.release();
        if (stuckIn == QLatin1String("mutex"))
            stuck->mutex.unlock();
        QTRY_VERIFY_WITH_TIMEOUT(stuck->returned, kThreadTimeoutMs);
        // The handler's return comes before the deletion, so this needs a wait of its own, during
        // which QTRY also keeps events running.
        QTRY_VERIFY_WITH_TIMEOUT(alive.isNull(), kThreadTimeoutMs);
        // Checked without waiting: by the time the worker is gone, its queue must be gone too.
        QVERIFY(queueAlive.isNull());
    }

    void releasingAnIdleWorkerDeletesIt()
    {
        auto* queue = new BridgeCommandQueue(kCapacity);
        auto* worker = new BridgeWorkerThread(queue);
        worker->setCommandHandler([](const BridgeCommand&) { return true; });
        QSignalSpy stopped(worker, &BridgeWorkerThread::threadStopped);
        worker->start();
        QTRY_VERIFY(worker->isRunning());
        // True means the worker has ended and the pointer must not be used again. Unlike after a
        // false, the queue is left to the caller, so the result decides who deletes it.
        QVERIFY(BridgeWorkerThread::release(worker));
        QCOMPARE(stopped.size(), 1);
        delete queue; // still the caller's
    }
};

// No window system is needed, but an application object is, for the events that the QTRY checks
// process.
QTEST_GUILESS_MAIN(tst_BridgeCommandQueue)
#include "tst_BridgeCommandQueue.moc"
