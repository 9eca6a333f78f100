#pragma once

#include "bridge/mmcmtc/MMCController.h"
#include "bridge/mmcmtc/MTCSender.h"
#include "support/midi/MidiTap.h"
#include "support/ptsl/ScriptedProTools.h"

#include <QElapsedTimer>
#include <QObject>

#include <atomic>

// The scripted peer's transport: TogglePlayState starts and stops it from the
// session's cursor, SelectMemoryLocation moves that cursor, and while it plays it
// sends MIDI Time Code (bursts of an MTCSender, one after the other) from a source
// of its own into the named MTC destination, as Pro Tools would: the time code of
// a position is the session's start time plus the position. Lives on the
// thread that made it; the peer's reports are queued to it.
class ScriptedTransport : public QObject
{
    Q_OBJECT
public:
    static constexpr int kSampleRate = 48000;
    static constexpr double kFps = 25.0;

    ScriptedTransport(ScriptedProTools& peer, MidiSystemFixture& midi, const QString& mtcDestination,
        QObject* parent = nullptr);
    ~ScriptedTransport() override;

    bool isPlaying() const { return m_playing; }
    qint64 positionSamples() const;
    int startCount() const { return m_starts; }

signals:
    void started(qint64 fromSamples);
    void stopped();
    void cursorMoved(qint64 samples);

private:
    void onSessionChanged(int command, const ScriptedProTools::Session& session);
    void sendBurst();

    ScriptedProTools& m_peer;
    MMCController m_out;
    MTCSender m_sender;
    MidiTap m_tap;
    QString m_destination;
    std::atomic<bool> m_playing { false };
    qint64 m_startSamples = 0;
    qint64 m_sessionStartFrame = 0; // the session's start time, in frames at kFps
    QElapsedTimer m_since;
    int m_starts = 0;
};
