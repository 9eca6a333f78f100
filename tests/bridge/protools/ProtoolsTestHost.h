#pragma once

#include "bridge/mmcmtc/MMCController.h"
#include "bridge/protools/KalderProtoolsBridge.h"
#include "bridge/protools/PTSLManager.h"
#include "support/midi/MidiTap.h"
#include "support/protocol/ManualTimeSource.h"
#include "support/ptsl/ScriptedProTools.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

// The bridge with its protected steps in reach of the tests.
class ProbeBridge : public KalderProtoolsBridge
{
public:
    using KalderProtoolsBridge::KalderProtoolsBridge;
    using KalderProtoolsBridge::setSteadyClock;
    using KalderProtoolsBridge::syncCleanup;
    using KalderProtoolsBridge::syncExecute;
    using KalderProtoolsBridge::translateKalderToDAW;
    // A press as the base's slots run one.
    void press(KalderEnums::KalderCommand command, const QVariantList& params)
    {
        runPress(command, QString(), params);
    }
    // True once a press would be sent to Pro Tools rather than told as not sent.
    bool takesPresses() const { return !pressRefusal(); }
    SyncPlayState syncState() const { return syncPhase(); }
    using KalderProtoolsBridge::isWaitingForSyncMTC;
    // A start taken to its GO without the handshake before it, and executed.
    void executeAsAtAGo()
    {
        SyncedStart::Input begin;
        begin.attempt = { kSyncPlayCommand, 0, 0, 0 };
        syncStep(SyncedStart::Event::Begin, SyncedStart::kCurrent, {}, begin);
        syncStep(SyncedStart::Event::RequestGo);
        syncStep(SyncedStart::Event::Go);
        syncExecute(0, 0);
    }
    void abandonStart() { abortSyncedStart(QStringLiteral("the test is over")); }
    KalderEnums::PlaybackState playback() const { return playbackState; }
    // A message after everything sent so far, to know when the tap has heard it all.
    void closeMmcPort() { mmcController->closePort(); }
    void sendSentinel() { mmcController->sendRawMidi({ kSentinel }); }
    static constexpr unsigned char kSentinel = 0xF8;
    int currentIndex() const { return currentMarkerIndex; }
    // A translation as the base runs one, with `during` arriving in the middle of it.
    void translateWhile(KalderEnums::KalderCommand command, const std::function<void()>& during)
    {
        translatingToDAW = true;
        during();
        translateKalderToDAW(command, QStringLiteral("TEST"), {});
        translatingToDAW = false;
    }
    QList<Marker> markerList() const
    {
        QMutexLocker lock(&markerMutex);
        return markers;
    }
};

// One Pro Tools host: a scripted peer, a bridge with ports and address of its
// own on a virtual clock, and a tap on the bridge's MMC output.
struct ProtoolsHost
{
    static constexpr int kReadyTimeoutMs = 10000;
    static constexpr const char* kParametersReadyText = "Session ready with all parameters";

    ScriptedProTools peer;
    std::shared_ptr<ManualTimeSource> clock = std::make_shared<ManualTimeSource>();
    std::unique_ptr<ProbeBridge> bridge;
    std::unique_ptr<MidiTap> mmcTap;
    QString mmcName;
    QString mtcName;

    ProtoolsHost(MidiSystemFixture& midi, KalderDAWBridge::DeviceGetter getter)
        : m_midi(midi)
    {
        static int instances = 0;
        ++instances;
        mmcName = QStringLiteral("Talvix Bridge ProTools MMC %1").arg(instances);
        mtcName = QStringLiteral("Talvix Bridge ProTools MTC %1").arg(instances);
        peer.listen();
        bridge = std::make_unique<ProbeBridge>(std::move(getter));
        bridge->setEndpoints(mmcName, mtcName, peer.address());
        bridge->setTimeSource(clock);
    }

    // Opens the link and taps the MMC output; with `ready`, waits for the session
    // and for the manager's announcement of its parameters, which comes late on a
    // busy machine and would start polling again after a test stopped it.
    bool open(bool ready = true)
    {
        QSignalSpy sessionStates(bridge->ptsl(), &PTSLManager::sessionStateChanged);
        bridge->enableSync(true);
        bridge->refreshKalderConnection();
        bridge->connectToDAW();
        mmcTap = std::make_unique<MidiTap>(m_midi);
        if (!mmcTap->listen(mmcName))
            return false;
        const auto parametersAnnounced = [&sessionStates] {
            for (const QList<QVariant>& args : std::as_const(sessionStates)) {
                if (args.value(0).toBool() && args.value(1).toString() == QLatin1String(kParametersReadyText))
                    return true;
            }
            return false;
        };
        return !ready
            || QTest::qWaitFor(
                [&] { return bridge->isDAWConnected() && parametersAnnounced() && bridge->takesPresses(); },
                kReadyTimeoutMs);
    }

    // Memory locations for the peer: {name, number, start, reference, comments}.
    static QJsonObject location(const QString& name, int number, qint64 start,
        const QString& reference = QStringLiteral("MLR_Absolute"), const QString& comments = {})
    {
        return QJsonObject { { QStringLiteral("name"), name }, { QStringLiteral("number"), number },
            { QStringLiteral("start_time"), QString::number(start) },
            { QStringLiteral("reference"), reference }, { QStringLiteral("comments"), comments } };
    }
    void setLocations(const QJsonArray& locations)
    {
        peer.updateSession([&](ScriptedProTools::Session& s) { s.memoryLocations = locations; });
    }
    // Hands the bridge the reply the peer would give now, without waiting for the poll.
    void deliverLocations()
    {
        const QJsonObject body { { QStringLiteral("memory_locations"), peer.session().memoryLocations } };
        bridge->onPTSLMarkerListChanged(QString::fromUtf8(QJsonDocument(body).toJson()));
    }

    // MMC messages heard on the bridge's output, as bytes.
    QList<std::vector<Byte>> mmcSent() const
    {
        QList<std::vector<Byte>> out;
        for (const MidiTap::Message& m : mmcTap->received())
            out.append(m.bytes);
        return out;
    }

private:
    MidiSystemFixture& m_midi;
};
