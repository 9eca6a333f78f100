/*
 * Runs the timers and clock of the Qt time source against a real event loop. Timers come from the
 * shared source as owned handles, while a QObject owner is passed in beside them. The cases cover
 * normal firing, a handle destroyed from its own callback, and an owner destroyed before its
 * handle.
 */
#include "device/protocol/QtProtocolTimeSource.h"

#include <QtTest>

// The Qt timers the engine runs on in the program.
class tst_QtProtocolTimeSource : public QObject
{
    Q_OBJECT
private slots:
    void timersFireOnTheirOwnersThread()
    {
        QObject owner;
        const auto source = QtProtocolTimeSource::shared();
        int singleShots = 0;
        int repeats = 0;
        const auto once = source->createTimer(&owner, IProtocolTimeSource::TimerKind::SingleShot,
            IProtocolTimeSource::Precision::Precise, [&] { ++singleShots; });
        const auto repeating = source->createTimer(&owner, IProtocolTimeSource::TimerKind::Repeating,
            IProtocolTimeSource::Precision::Coarse, [&] { ++repeats; });
        const qint64 startUs = source->nowUs();
        once->start(5);
        repeating->start(5);
        QCOMPARE(once->interval(), 5);
        // QTRY_VERIFY spins the event loop, without which no timer fires. Three repeats of 5 ms
        // take longer than the one-shot's 5 ms, so that one is due by then.
        QTRY_VERIFY(repeats >= 3);
        QCOMPARE(singleShots, 1);
        QVERIFY(!once->isActive());
        QVERIFY(repeating->isActive());
        repeating->stop();
        QVERIFY(!repeating->isActive());
        // The one-shot had to run its 5 ms, which is 5000 in the clock's microseconds.
        QVERIFY(source->nowUs() - startUs >= 5000);
    }

    void timerMayBeDestroyedInsideItsOwnCallback()
    {
        QObject owner;
        // Declared before the callback that captures it by reference, since the callback resets
        // this very pointer.
        std::unique_ptr<IProtocolTimer> timer;
        bool fired = false;
        timer = QtProtocolTimeSource::shared()->createTimer(
            &owner, IProtocolTimeSource::TimerKind::Repeating, IProtocolTimeSource::Precision::Coarse, [&] {
                fired = true;
                // This destroys the handle while its callback is still running, so the
                // implementation may not touch the handle after the callback returns.
                timer.reset();
            });
        timer->start(1);
        QTRY_VERIFY(fired);
        QVERIFY(!timer);
        // Nothing is left behind once the deferred deletion ran.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // A timer that was merely stopped but still parented to the owner would be counted here.
        QCOMPARE(owner.findChildren<QTimer*>().size(), 0);
    }

    void ownerMayGoFirst()
    {
        // Declared outside the inner block so that the handle outlives the owner.
        std::unique_ptr<IProtocolTimer> timer;
        {
            QObject owner;
            timer = QtProtocolTimeSource::shared()->createTimer(&owner,
                IProtocolTimeSource::TimerKind::SingleShot, IProtocolTimeSource::Precision::Coarse, [] {});
            timer->start(1000);
        }
        QVERIFY(!timer->isActive());
        // With the owner gone, starting must do nothing harmful, and the reset below must not
        // delete the underlying timer a second time.
        timer->start(1);
        timer.reset();
    }
};

QTEST_GUILESS_MAIN(tst_QtProtocolTimeSource)
#include "tst_QtProtocolTimeSource.moc"
