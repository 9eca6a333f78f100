/*
 * Plugs made-up USB devices into the fixture and watches them through the IoKit and RunLoop calls.
 * Notifications deliver their devices through an iterator, and the shared collect function drains
 * it, counting its own calls and recording registry ids. Draining is also what arms a
 * notification, so the order is register, drain, then run the loop. The tests that take object
 * handles give them back and then expect a live handle count of zero, so a missed release fails
 * the test.
 */
#include "platform/iokit/IoKit.h"
#include "platform/iokit/UsbRegistryFixture.h"

#include <QtTest>

#include <atomic>
#include <thread>

// The parts of the stand-in whose semantics the scanner depends on: armed
// notifications, the run loop's stop, descendant iteration and handle counting.
class tst_IoKitStandIn : public QObject
{
    Q_OBJECT

    struct Collected
    {
        // Counts entries into collect, not devices: one entry can drain several, and a direct call
        // from a test counts like a callback.
        std::atomic<int> calls { 0 };
        QList<uint64_t> ids;
    };

    // Serves both as the notification callback and as a plain drain called by a test. It reads
    // until iteratorNext gives a null object; stopping earlier would leave the notification
    // unarmed and later devices unannounced.
    static void collect(void* refcon, IoKit::Iterator iterator)
    {
        auto* collected = static_cast<Collected*>(refcon);
        ++collected->calls;
        while (IoKit::Object service = IoKit::iteratorNext(iterator)) {
            uint64_t id = 0;
            IoKit::registryEntryGetRegistryEntryId(service, &id);
            collected->ids << id;
            // Each service taken from the iterator is a handle the caller owns, so it goes back
            // once its id is read.
            IoKit::objectRelease(service);
        }
    }

private slots:
    void init() { UsbRegistryFixture::reset(); }

    void notificationFiresOnlyOnceArmed()
    {
        const uint64_t present = UsbRegistryFixture::plug(UsbRegistryFixture::UsbDeviceSpec::dfuBootloader(0x14100000));
        IoKit::NotificationPortRef port = IoKit::notificationPortCreate();
        QVERIFY(port);
        RunLoop::addSource(RunLoop::current(), IoKit::notificationPortGetRunLoopSource(port));
        Collected collected;
        IoKit::Iterator iterator = IoKit::NO_OBJECT;
        QCOMPARE(IoKit::serviceAddMatchingNotification(port, IoKit::SERVICE_MATCHED,
                                                       *IoKit::serviceMatching("IOUSBHostDevice"),
                                                       &tst_IoKitStandIn::collect, &collected, &iterator),
                 IoKit::RETURN_SUCCESS);

        // Not yet drained: a new device waits in the iterator, no callback.
        const uint64_t second = UsbRegistryFixture::plug(UsbRegistryFixture::UsbDeviceSpec::dfuBootloader(0x14200000));
        // The source is attached but unarmed, so the 10 ms slice has to run out with nothing
        // handled.
        QCOMPARE(RunLoop::runInMode(0.01, true), RunLoop::RunResult::TIMED_OUT);
        collect(&collected, iterator); // drains both and arms
        QCOMPARE(collected.ids, (QList<uint64_t> { present, second }));

        const uint64_t third = UsbRegistryFixture::plug(UsbRegistryFixture::UsbDeviceSpec::dfuBootloader(0x14300000));
        // The iterator is armed now, so the plug makes the source ready and the slice ends after
        // handling it, well within its second.
        QCOMPARE(RunLoop::runInMode(1.0, true), RunLoop::RunResult::HANDLED_SOURCE);
        // One call is the direct drain and the other came from the run loop, so 2 means exactly
        // one callback.
        QCOMPARE(collected.calls.load(), 2);
        QCOMPARE(collected.ids.last(), third);

        IoKit::objectRelease(iterator);
        IoKit::notificationPortDestroy(port);
        QCOMPARE(UsbRegistryFixture::liveHandleCount(), 0);
    }

    void stopFromAnotherThreadEndsTheSliceOrTheNextOne()
    {
        RunLoop::LoopRef loop = RunLoop::current();
        IoKit::NotificationPortRef port = IoKit::notificationPortCreate();
        RunLoop::addSource(loop, IoKit::notificationPortGetRunLoopSource(port));

        // The 60 second limit tells the outcomes apart: a lost stop would leave the slice waiting
        // instead of returning STOPPED.
        RunLoop::stop(loop); // before the slice runs: kept for it
        QCOMPARE(RunLoop::runInMode(60.0, true), RunLoop::RunResult::STOPPED);

        // Thread timing decides whether this stop lands before or during the slice, and both must
        // end it.
        std::thread stopper([loop] { RunLoop::stop(loop); });
        QCOMPARE(RunLoop::runInMode(60.0, true), RunLoop::RunResult::STOPPED);
        stopper.join();
        IoKit::notificationPortDestroy(port);
        // Destroying the port takes its source away, and a loop with no source left returns at
        // once whatever the limit.
        QCOMPARE(RunLoop::runInMode(60.0, true), RunLoop::RunResult::FINISHED);
    }

    void descendantsAreWalkedRecursivelyWithClassNames()
    {
        UsbRegistryFixture::UsbDeviceSpec spec = UsbRegistryFixture::UsbDeviceSpec::kalderPort("SN1", 0x14100000, 0x5740);
        // The third interface gets a 200-character class name, longer than the name buffer, to
        // exercise the cut.
        spec.interfaces << UsbRegistryFixture::UsbInterfaceSpec { QString(200, QLatin1Char('X')), 0, 0 };
        UsbRegistryFixture::plug(spec);
        IoKit::NotificationPortRef port = IoKit::notificationPortCreate();
        IoKit::Iterator matched = IoKit::NO_OBJECT;
        Collected unused;
        // The device is already plugged in, so it waits in the iterator right after registration.
        // No run loop runs here, so collect is not called.
        IoKit::serviceAddMatchingNotification(port, IoKit::SERVICE_MATCHED, *IoKit::serviceMatching("IOUSBHostDevice"),
                                              &tst_IoKitStandIn::collect, &unused, &matched);
        IoKit::Object device = IoKit::iteratorNext(matched);
        QVERIFY(device);

        IoKit::Iterator children = IoKit::NO_OBJECT;
        QCOMPARE(IoKit::registryEntryCreateIterator(device, IoKit::SERVICE_PLANE, IoKit::ITERATE_RECURSIVELY, &children),
                 IoKit::RETURN_SUCCESS);
        QStringList classes;
        while (IoKit::Object child = IoKit::iteratorNext(children)) {
            char name[IoKit::CLASS_NAME_CAPACITY];
            IoKit::objectGetClass(child, name);
            classes << QString::fromLatin1(name);
            IoKit::objectRelease(child);
        }
        // Three interfaces, each with a driver below it.
        QCOMPARE(classes.size(), 6);
        QCOMPARE(classes.count(QStringLiteral("IOUSBHostInterface")), 2);
        // Parents come before their children: interface, driver, interface, driver, interface,
        // driver. Index 4 is therefore the long-named interface, cut to leave one place for the
        // terminating zero.
        QCOMPARE(classes.at(4).size(), IoKit::CLASS_NAME_CAPACITY - 1);

        IoKit::objectRelease(children);
        IoKit::objectRelease(device);
        IoKit::objectRelease(matched);
        IoKit::notificationPortDestroy(port);
        QCOMPARE(UsbRegistryFixture::liveHandleCount(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_IoKitStandIn)
#include "tst_IoKitStandIn.moc"
