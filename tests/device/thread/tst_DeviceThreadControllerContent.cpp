#include "device/kalder/KalderDevice.h"
#include "device/protocol/VProtocolFrame.h"
#include "device/protocol/VProtocolV3.h"
#include "device/thread/DeviceThreadController.h"
#include "midi/MidiManager.h"
#include "platform/coremidi/MidiSystemFixture.h"
#include "support/kalder/PluggedKalder.h"
#include "support/kalder/SimulatedKalderContent.h"
#include "support/kalder/TestRegistries.h"
#include "support/logging/LogCapture.h"
#include "support/logging/ThreadSafeTestLog.h"
#include "support/thread/DeviceThreadClock.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <functional>

// The unit input's cap holds every frame a unit sends.
static_assert(size_t(VProtocolFrame::kMaxFrameSize) == MidiManager::LARGEST_UNIT_FRAME);

namespace {
// Real time allowed for the device and MIDI threads: far above what the work
// takes, so only a hang fails. The protocol clock is virtual and stands still,
// so no request can time out however slowly a busy machine answers.
constexpr int kThreadWaitMs = 60000;
constexpr quint8 kTimingClock = 0xF8;
constexpr quint8 kStart = 0xFA;
constexpr quint8 kActiveSensing = 0xFE;
constexpr int kControlOffset = 6;
constexpr int kCommandOffset = 7;
constexpr quint8 kReplyType = 2;
constexpr quint8 kTypeMask = 0x0F;
constexpr quint8 kFirstDataCommand = 4; // after HANDSHAKE, ACK and PING
constexpr quint8 kChunkMask = 0x30;
constexpr quint8 kSingleFrame = 0x00;
constexpr quint8 kFirstChunk = 0x10;
constexpr quint8 kLastChunk = 0x30;
// Past the engine's request time-out: a request whose answer was refused is asked again.
constexpr qint64 kPastRequestTimeoutMs = VProtocolV3::kRequestTimeoutMs + 1;
// A transmit pace for the reads of a whole unit: over a thousand requests.
constexpr int kFastTxTickMs = 1;

using Shape = PluggedKalder::WireShape;

FixturePacket packet(const QByteArray& bytes)
{
    return FixturePacket { 0, std::vector<Byte>(bytes.begin(), bytes.end()) };
}

// Every frame cut in three, with clock inside the pieces and as packets of their own between them.
QList<FixturePacket> clockThroughFrames(const QList<QByteArray>& frames)
{
    QList<FixturePacket> packets;
    const QByteArray clock(1, char(kTimingClock));
    for (const QByteArray& frame : frames) {
        const qsizetype third = frame.size() / 3;
        packets << packet(clock + frame.left(1) + clock + frame.mid(1, third)) << packet(clock)
                << packet(frame.mid(1 + third, third) + QByteArray(1, char(kActiveSensing))) << packet(clock)
                << packet(frame.mid(1 + 2 * third, 2) + clock + frame.mid(3 + 2 * third) + clock);
    }
    return packets;
}

Shape followEachFrameWith(const QByteArray& after)
{
    return [after](const QList<QByteArray>& frames) {
        QList<FixturePacket> packets;
        for (const QByteArray& frame : frames)
            packets << packet(frame + after);
        return packets;
    };
}

bool isDataReply(const QByteArray& frame)
{
    return frame.size() > kCommandOffset && quint8(frame.at(kCommandOffset)) >= kFirstDataCommand
        && (quint8(frame.at(kControlOffset)) & kTypeMask) == kReplyType;
}


// A unit holding a whole configuration, plugged in and run by its controller.
struct Rig
{
    MidiSystemFixture midi;
    SimulatedKalder unit;
    SimulatedKalderContent content { &unit };
    PluggedKalder plugged { midi, unit };
    DeviceThreadClock clock;
    std::unique_ptr<MidiManager> manager;
    std::unique_ptr<DeviceThreadController> controller;

    // shape: how the unit's frames travel on the line (unset: one packet per frame);
    // fill: what the unit holds (unset: every pad and two setlists); txTickMs: the
    // controller's transmit pace (0: the scheduler's own).
    explicit Rig(const PluggedKalder::WireShape& shape = {},
        const std::function<void(SimulatedKalderContent&)>& fill = {}, int txTickMs = 0)
    {
        if (fill)
            fill(content);
        else
            content.fillDistinct({ 3, 2 });
        plugged.setWireShape(shape);
        plugged.plug();
        manager = std::make_unique<MidiManager>();
        const QString name = plugged.portName(SimulatedKalder::PortA);
        manager->connectInput(name);
        manager->connectOutput(name);
        controller.reset(DeviceThreadController::create(QStringLiteral("kalder"), manager.get(), 16,
            SimulatedUnit::PORT_A_PRODUCT_ID, SimulatedUnit::PORT_A_PRODUCT_ID,
            plugged.portA().persistentId(), nullptr));
        if (txTickMs > 0)
            controller->setTxTickMs(txTickMs);
        clock.attachTo(controller.get());
        controller->start();
        // Up to the first handshake; from then on the clock stands still.
        clock.advanceMs(VProtocolDevice::kStartupHandshakeDelayMs + VProtocolV3::kHandshakeStartDelayMs);
    }
    ~Rig()
    {
        controller->unregisterDirectMidiTarget(manager.get());
        controller->stop();
    }
    KalderDevice* device() const
    {
        return qobject_cast<KalderDevice*>(controller->deviceForSignalConnection());
    }
};

// How a read ended, on the GUI thread.
struct ReadOutcome
{
    bool ended = false;
    bool completed = false;
    QString failure;
    QVariantMap snapshot;

    void watch(QObject* context, KalderDevice* device)
    {
        QObject::connect(device, &KalderDevice::readContentCompleted, context, [this] {
            completed = true;
        });
        QObject::connect(device, &KalderDevice::readContentFailed, context, [this](const QString& why) {
            failure = why;
            ended = true;
        });
        QObject::connect(device, &KalderDevice::dataModelSnapshotReady, context, [this](const QVariantMap& s) {
            if (!s.value(KalderDevice::kSnapshotReadEndedKey).toBool())
                return;
            snapshot = s;
            ended = true;
        });
    }
};

} // namespace

using Fill = std::function<void(SimulatedKalderContent&)>;

Q_DECLARE_METATYPE(PluggedKalder::WireShape)
Q_DECLARE_METATYPE(Fill)

// Reads and writes asked for on the GUI thread run on the unit's device thread,
// and their results come back to the GUI thread; the unit's frames reach it whole
// however a busy MIDI line carries them.
class tst_DeviceThreadControllerContent : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Device threads log all through; Qt Test's logger is not safe against that.
        ThreadSafeTestLog::install();
        QVERIFY(loadTestRegistries());
    }

    void readsAndWritesRoundTripThroughTheDeviceThread()
    {
        Rig rig;
        QTRY_VERIFY_WITH_TIMEOUT(rig.controller->isCompatible(), kThreadWaitMs);
        KalderDevice* device = rig.device();
        QVERIFY(device);
        QVariantMap snapshot;
        QThread* receivedOn = nullptr;
        connect(device, &KalderDevice::dataModelSnapshotReady, this, [&](const QVariantMap& s) {
            snapshot = s;
            receivedOn = QThread::currentThread();
        });
        rig.controller->readContent();
        QTRY_VERIFY_WITH_TIMEOUT(!snapshot.isEmpty(), kThreadWaitMs);
        QCOMPARE(receivedOn, QThread::currentThread());
        KalderDataModel read;
        QVERIFY(read.loadFromJsonObject(snapshot.value(KalderDevice::kSnapshotDocumentKey).toJsonObject()));
        QVERIFY(*read.buttons() == *rig.content.model()->buttons());
        QVERIFY(*read.setlists() == *rig.content.model()->setlists());

        int acknowledged = 0;
        connect(device, &KalderDevice::configurationWriteAcknowledged, this, [&] { ++acknowledged; });
        connect(device, &KalderDevice::padsWriteAcknowledged, this, [&] { ++acknowledged; });
        rig.controller->writeConfiguration({ { "brightness", 9 } });
        rig.controller->writePads({ { "3", QVariantMap { { "name", "GUI" } } } });
        QTRY_COMPARE_WITH_TIMEOUT(acknowledged, 2, kThreadWaitMs);
        QCOMPARE(int(rig.content.model()->config()->brightness()), 9);
        QCOMPARE(rig.content.model()->buttons()->getButton(3)->name(), QStringLiteral("GUI"));
    }

    // The handshake names the unit's versions as it sent them, and a whole read
    // ends complete with the unit's data.
    void handshakeAndReadOnABusyLine_data()
    {
        QTest::addColumn<Shape>("shape");
        QTest::addColumn<bool>("answerInOnePacket"); // the chunks of an answer share a packet

        QTest::newRow("clock inside every frame and between its packets") << Shape(clockThroughFrames) << false;
        QTest::newRow("clock right after each F7") << followEachFrameWith(QByteArray(1, char(kTimingClock)))
                                                   << false;
        QTest::newRow("start and a note-off right after each F7")
            << followEachFrameWith(QByteArray(1, char(kStart)) + QByteArray::fromHex("804000")) << false;
        QTest::newRow("the frames of one answer in one packet") << Shape([](const QList<QByteArray>& frames) {
            return QList<FixturePacket> { packet(frames.join()) };
        }) << true;
    }

    void handshakeAndReadOnABusyLine()
    {
        QFETCH(Shape, shape);
        QFETCH(bool, answerInOnePacket);
        auto packedAnswers = std::make_shared<std::atomic<int>>(0);
        Rig rig([shape, packedAnswers](const QList<QByteArray>& frames) {
            if (frames.size() > 1)
                ++*packedAnswers;
            return shape(frames);
        });
        QTRY_VERIFY_WITH_TIMEOUT(rig.controller->isCompatible(), kThreadWaitMs);
        QCOMPARE(rig.controller->capabilities().value(QStringLiteral("vProtDeviceCommandSetVersion")).toString(),
            QStringLiteral("2.0.0"));
        QCOMPARE(rig.controller->capabilities().value(QStringLiteral("firmwareVersion")).toString(),
            QStringLiteral("6.3.8"));

        KalderDevice* device = rig.device();
        QVERIFY(device);
        ReadOutcome outcome;
        outcome.watch(this, device);
        rig.controller->readContent();
        QTRY_VERIFY_WITH_TIMEOUT(outcome.ended, kThreadWaitMs);
        QVERIFY2(outcome.completed, qPrintable(outcome.failure));
        verifyReadAsHeld(outcome, rig);
        if (answerInOnePacket)
            QVERIFY(packedAnswers->load() > 0);
    }

    // Whatever the unit holds, from nothing to all it can take, a read ends complete
    // with exactly that; its list of setlists comes in one frame or in chunks.
    void everyStateOfAUnitIsReadWhole_data()
    {
        QTest::addColumn<Fill>("fill");
        QTest::addColumn<bool>("setlistsChunked");
        const auto setlists = [](const QList<int>& tracks, const QString& name = {}) {
            return Fill([tracks, name](SimulatedKalderContent& content) {
                content.fillDistinct(tracks);
                if (name.isEmpty())
                    return;
                for (KalderSetlist* setlist : content.model()->setlists()->setlists())
                    setlist->setName(name);
            });
        };
        QTest::newRow("no setlists") << setlists({}) << false;
        QTest::newRow("one setlist with no tracks") << setlists({ 0 }) << false;
        QTest::newRow("the most setlists and tracks the unit takes")
            << setlists(QList<int>(SetlistDatabase::MaxSetlists, KalderSetlist::MaxTracks),
                   QString(KalderSetlist::MaxNameLength, QLatin1Char('W')))
            << true;
        QTest::newRow("no pads named") << Fill([](SimulatedKalderContent& content) {
            content.fillDistinct({ 2 });
            for (KalderButton* b : content.model()->buttons()->buttons())
                b->setName(QString());
        }) << false;
        QTest::newRow("every pad at its longest name") << Fill([](SimulatedKalderContent& content) {
            content.fillDistinct({ 2 });
            for (KalderButton* b : content.model()->buttons()->buttons())
                b->setName(QString(KalderButton::MaxNameLength, QLatin1Char('0' + b->index() % 10)));
        }) << false;
        QTest::newRow("defaults after a factory reset") << Fill([](SimulatedKalderContent& content) {
            content.fillDistinct({ 3, 2 });
            content.factoryReset();
        }) << false;
    }

    void everyStateOfAUnitIsReadWhole()
    {
        QFETCH(Fill, fill);
        QFETCH(bool, setlistsChunked);
        auto infoFrames = std::make_shared<std::atomic<int>>(0);
        Rig rig(
            [infoFrames](const QList<QByteArray>& frames) {
                if (!frames.isEmpty() && isDataReply(frames.first())
                    && quint8(frames.first().at(kCommandOffset)) == SimulatedKalderContent::kSetlistInfo)
                    infoFrames->store(int(frames.size()));
                QList<FixturePacket> packets;
                for (const QByteArray& frame : frames)
                    packets << packet(frame);
                return packets;
            },
            fill, kFastTxTickMs);
        QTRY_VERIFY_WITH_TIMEOUT(rig.controller->isCompatible(), kThreadWaitMs);
        KalderDevice* device = rig.device();
        QVERIFY(device);
        ReadOutcome outcome;
        outcome.watch(this, device);
        LogCapture log;
        rig.controller->readContent();
        QTRY_VERIFY_WITH_TIMEOUT(outcome.ended, kThreadWaitMs);
        QVERIFY2(outcome.completed, qPrintable(outcome.failure));
        QVERIFY(!refusal(log));
        verifyReadAsHeld(outcome, rig);
        QCOMPARE(infoFrames->load() > 1, setlistsChunked);
    }

    // A reply with a byte of another message inside is not the unit's reply: it is
    // refused, its request is asked again, and the read ends with what the unit holds.
    void replyWithAStatusByteInsideIsAskedAgain_data()
    {
        QTest::addColumn<quint8>("status");
        QTest::addColumn<quint8>("chunk"); // the first data reply frame of this chunk status carries the byte
        const struct
        {
            const char* name;
            quint8 status;
        } bytes[] = { { "a note-on", 0x90 }, { "a new F0", 0xF0 }, { "a stray F7", 0xF7 },
            { "an undefined system common byte", 0xF4 }, { "a song select", 0xF3 } };
        const struct
        {
            const char* name;
            quint8 chunk;
        } frames[] = { { "single frame", kSingleFrame }, { "first chunk", kFirstChunk }, { "last chunk", kLastChunk } };
        for (const auto& b : bytes) {
            for (const auto& f : frames)
                QTest::addRow("%s in a %s", b.name, f.name) << b.status << f.chunk;
        }
    }

    void replyWithAStatusByteInsideIsAskedAgain()
    {
        QFETCH(quint8, status);
        QFETCH(quint8, chunk);
        auto spoiled = std::make_shared<std::atomic<int>>(0);
        Rig rig([status, chunk, spoiled](const QList<QByteArray>& frames) {
            QList<FixturePacket> packets;
            for (QByteArray frame : frames) {
                if (spoiled->load() == 0 && isDataReply(frame) && (quint8(frame.at(kControlOffset)) & kChunkMask) == chunk
                    && frame.size() > VProtocolFrame::kMinFrameSize + 2) {
                    // In the middle of the payload.
                    frame.insert(VProtocolFrame::kHeaderSize + (frame.size() - VProtocolFrame::kMinFrameSize) / 2, char(status));
                    ++*spoiled;
                }
                packets << packet(frame);
            }
            return packets;
        });
        QTRY_VERIFY_WITH_TIMEOUT(rig.controller->isCompatible(), kThreadWaitMs);
        KalderDevice* device = rig.device();
        QVERIFY(device);
        ReadOutcome outcome;
        outcome.watch(this, device);
        LogCapture log;
        rig.controller->readContent();
        // The read stands still at the refused reply: its request waits for an
        // answer, and nothing else is under way until its time runs out.
        QTRY_VERIFY_WITH_TIMEOUT(spoiled->load() == 1 && refusal(log), kThreadWaitMs);
        QVERIFY(!outcome.ended);
        rig.clock.advanceMs(kPastRequestTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(outcome.ended, kThreadWaitMs);
        QVERIFY2(outcome.completed, qPrintable(outcome.failure));
        verifyReadAsHeld(outcome, rig);
    }

private:
    // The line that says a reply was not taken: by the MIDI input or by the engine.
    static bool refusal(const LogCapture& log)
    {
        for (const LogCapture::Entry& e : log.entries()) {
            if (e.type == QtWarningMsg
                && (e.category == QLatin1String("midi.input") || e.category == QLatin1String("device.vprotocol.v3")))
                return true;
        }
        return false;
    }

    static void verifyReadAsHeld(const ReadOutcome& outcome, Rig& rig)
    {
        KalderDataModel read;
        QVERIFY(read.loadFromJsonObject(outcome.snapshot.value(KalderDevice::kSnapshotDocumentKey).toJsonObject()));
        QVERIFY(*read.config() == *rig.content.model()->config());
        QVERIFY(*read.buttons() == *rig.content.model()->buttons());
        QVERIFY(*read.setlists() == *rig.content.model()->setlists());
    }
};


QTEST_GUILESS_MAIN(tst_DeviceThreadControllerContent)
#include "tst_DeviceThreadControllerContent.moc"
