/*
 * Turns the scripted peer's session reports into a running position and a stream of time code. The
 * constructor has the peer's listener queue each report to this object, and onSessionChanged then
 * starts, stops or moves the cursor. Position is not counted up but worked out on demand from the
 * start sample and the time elapsed. No timer drives the bursts: the end of one starts the next
 * for as long as m_playing holds.
 */
#include "support/ptsl/ScriptedTransport.h"

#include <QJsonValue>
#include <QStringList>

namespace {
std::atomic<int> transportCount { 0 };
constexpr int kSecondsPerHour = 3600;
constexpr int kSecondsPerMinute = 60;
constexpr qint64 kMsPerSecond = 1000;

// "HH:MM:SS:FF" at kFps (no drop-frame labels at 25), 0 for anything else.
qint64 startFrameOf(const QJsonValue& value)
{
    const QStringList parts = value.toString().split(u':');
    if (parts.size() != 4)
        return 0;
    // Whole seconds become frames before the frame field is added: "01:00:00:10" gives 3600 * 25 +
    // 10 = 90010.
    return ((parts[0].toLongLong() * kSecondsPerHour + parts[1].toLongLong() * kSecondsPerMinute
                + parts[2].toLongLong())
               * qint64(ScriptedTransport::kFps))
        + parts[3].toLongLong();
}

// Takes the sample count as text or as a JSON number; text that does not parse gives 0.
qint64 samplesOf(const QJsonValue& value)
{
    bool ok = false;
    const qint64 samples = value.isString() ? value.toString().toLongLong(&ok) : qint64(value.toDouble());
    return value.isString() && !ok ? 0 : samples;
}
} // namespace

ScriptedTransport::ScriptedTransport(
    ScriptedProTools& peer, MidiSystemFixture& midi, const QString& mtcDestination, QObject* parent)
    : QObject(parent)
    , m_peer(peer)
    , m_tap(midi)
    , m_destination(mtcDestination)
{
    const QString source = QStringLiteral("ScriptedProTools MTC %1").arg(++transportCount);
    m_out.openVirtualPort(source);
    m_tap.listen(source);
    connect(&m_sender, &MTCSender::burstFinished, this, [this] {
        if (m_playing)
            sendBurst();
    });
    m_peer.setSessionListener([this](int command, const ScriptedProTools::Session& session) {
        QMetaObject::invokeMethod(
            this, [this, command, session] { onSessionChanged(command, session); }, Qt::QueuedConnection);
    });
}

ScriptedTransport::~ScriptedTransport()
{
    // The listener goes first, so the peer is given nothing more to call while this object is torn
    // down.
    m_peer.setSessionListener({});
    m_playing = false;
    m_sender.abort();
}

qint64 ScriptedTransport::positionSamples() const
{
    if (!m_playing)
        return m_startSamples;
    return m_startSamples + m_since.elapsed() * kSampleRate / kMsPerSecond;
}

void ScriptedTransport::onSessionChanged(int command, const ScriptedProTools::Session& session)
{
    const bool playing = session.transport == QLatin1String("TState_TransportPlaying");
    if (command != ScriptedProTools::TogglePlayState) {
        m_startSamples = samplesOf(session.cursor);
        emit cursorMoved(m_startSamples);
        return;
    }
    if (playing == m_playing)
        return;
    if (playing) {
        // The destination may have come up after this transport was made.
        m_tap.forwardTo(m_destination);
        m_startSamples = samplesOf(session.cursor);
        m_sessionStartFrame = startFrameOf(session.startTime);
        m_since.start();
        m_playing = true;
        ++m_starts;
        sendBurst();
        emit started(m_startSamples);
    } else {
        // Read while m_playing is still true, since positionSamples returns the old start once it
        // is false.
        m_startSamples = positionSamples();
        m_playing = false;
        m_sender.abort();
        emit stopped();
    }
}

void ScriptedTransport::sendBurst()
{
    // With a start at frame 90000 and a position of 72000 samples, 72000 * 25 / 48000 truncates to
    // 37, so frame 90037 goes out as 01:00:01:12. The hours wrap at 24.
    const qint64 totalFrames = m_sessionStartFrame + positionSamples() * qint64(kFps) / kSampleRate;
    const int frames = int(totalFrames % qint64(kFps));
    const qint64 seconds = totalFrames / qint64(kFps) % (24 * kSecondsPerHour);
    m_sender.startBurst(int(seconds / kSecondsPerHour), int(seconds / kSecondsPerMinute % kSecondsPerMinute),
        int(seconds % kSecondsPerMinute), frames, kFps, false, &m_out, 0);
}
