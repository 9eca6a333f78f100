/*
 * Turns incoming MIDI Time Code into a throttled stream of time codes and a running or stopped
 * state. midiCallback feeds processMidiMessage on the MIDI thread, which takes a time from a full
 * frame or from a set of quarter frames and gives it to publish. publish stores it under the mutex
 * and either emits it or marks it pending; a timer on the object's thread sends pending ones and
 * notices silence. The assembler belongs to the MIDI thread, so other threads only raise a flag
 * asking for its reset.
 */
#include "MTCHandler.h"

#include "bridge/timecode/TimeConverter.h"
#include "midi/RtMidi.h"
#include "platform/hostclock/HostClock.h"

#include <QLoggingCategory>
#include <QTimer>

Q_LOGGING_CATEGORY(lcMtcHandler, "daw.mtc.handler")

namespace {
const char* const kClientName = "RtMidi Input Client";
constexpr unsigned int kQueueSizeLimit = 100;
constexpr unsigned char kSysExStart = 0xF0;
constexpr std::size_t kQuarterFrameSize = 2;

// Reads the clock used for both the throttle and the silence check; only differences between two
// readings matter.
qint64 steadyNowNs()
{
    return qint64(HostClock::hostTimeToNanos(HostClock::currentHostTime()));
}

QString errorText(const RtMidiError& e)
{
    return QString::fromStdString(e.getMessage());
}

const int kMetaTypeRegistered = qRegisterMetaType<MTCHandler::TimeCode>();
} // namespace

QString MTCHandler::TimeCode::toString() const
{
    const QChar pad(u'0');
    return QStringLiteral("%1:%2:%3:%4")
        .arg(hours, 2, 10, pad)
        .arg(minutes, 2, 10, pad)
        .arg(seconds, 2, 10, pad)
        .arg(frames, 2, 10, pad);
}

// Converts the time to seconds and cuts the product to a whole sample. 00:00:01:15 at 30 fps and
// 48000 Hz is 1.5 s, so 72000. An fps of 0 drops the frame part instead of dividing by it.
qint64 MTCHandler::TimeCode::toSamples(double sampleRate) const
{
    const double secs = hours * 3600.0 + minutes * 60.0 + seconds + (fps > 0 ? double(frames) / fps : 0.0);
    return qint64(secs * sampleRate);
}

int MTCHandler::frameRateToFPS(int rateCode)
{
    return MtcCodec::fpsOfRateCode(rateCode);
}

MTCHandler::MTCHandler(QObject* parent)
    : QObject(parent)
{
    Q_UNUSED(kMetaTypeRegistered);
    m_timeoutTimer = new QTimer(this);
    m_timeoutTimer->setInterval(kTimeoutCheckMs);
    connect(m_timeoutTimer, &QTimer::timeout, this, &MTCHandler::checkMTCTimeout);
    // Runs for the object's whole life, port open or not, and needs an event loop in the object's
    // thread. Without it neither held-back time codes nor mtcStopped after silence would go out.
    m_timeoutTimer->start();
    try {
        m_midiIn = std::make_unique<RtMidiIn>(RtMidi::UNSPECIFIED, kClientName, kQueueSizeLimit);
    } catch (const RtMidiError& e) {
        qCWarning(lcMtcHandler) << "RtMidiIn initialization error:" << errorText(e);
        emit errorOccurred(QStringLiteral("Failed to initialize MIDI: %1").arg(errorText(e)));
    }
}

MTCHandler::~MTCHandler()
{
    // Stopped first, so no time-out check can run while the port is being taken down.
    m_timeoutTimer->stop();
    closeVirtualPort();
    m_midiIn.reset();
}

bool MTCHandler::createVirtualPort(const QString& portName)
{
    if (!m_midiIn) {
        emit errorOccurred(QStringLiteral("MIDI input not initialized"));
        return false;
    }
    if (m_portOpen.load()) {
        qCDebug(lcMtcHandler) << "Closing existing port before creating new one";
        closeVirtualPort();
    }
    try {
        m_midiIn->openVirtualPort(portName.toStdString());
        m_currentPortName = portName;
        m_midiIn->setCallback(&MTCHandler::midiCallback, this);
        // RtMidi filters SysEx and MIDI timing messages by default. Full frames are the former and
        // quarter frames the latter, so both of the first two flags must be false.
        m_midiIn->ignoreTypes(false, false, false);
    } catch (const RtMidiError& e) {
        const QString message = QStringLiteral("Failed to create virtual MIDI port: %1").arg(errorText(e));
        qCWarning(lcMtcHandler).noquote() << message;
        emit errorOccurred(message);
        return false;
    }
    m_portOpen.store(true);
    m_assemblerResetRequested.store(true);
    {
        QMutexLocker locker(&m_timeCodeMutex);
        m_currentTimeCode = TimeCode();
        m_emitPending = false;
    }
    qCInfo(lcMtcHandler) << "Virtual MIDI port created:" << portName;
    emit portOpened(portName);
    return true;
}

void MTCHandler::closeVirtualPort()
{
    if (!m_midiIn || !m_portOpen.load())
        return;
    try {
        // The port layer returns from cancelCallback only once no callback is
        // running, so nothing touches this handler after it.
        m_midiIn->cancelCallback();
        m_midiIn->closePort();
    } catch (const RtMidiError& e) {
        qCWarning(lcMtcHandler) << "Error closing virtual MIDI port:" << errorText(e);
        return;
    }
    m_portOpen.store(false);
    // Safe from being raised again only because cancelCallback came first: processMidiMessage sets
    // this flag on the MIDI thread.
    m_mtcActive.store(false);
    {
        QMutexLocker locker(&m_timeCodeMutex);
        // The timer keeps running after a close; a time code left pending would go out after
        // mtcStopped.
        m_emitPending = false;
    }
    qCInfo(lcMtcHandler) << "Virtual MIDI port closed:" << m_currentPortName;
    emit portClosed();
    emit mtcStopped();
    // Cleared after the signals, so a directly connected slot can still ask which port was closed.
    m_currentPortName.clear();
}

bool MTCHandler::isPortOpen() const
{
    // The port layer counts only connected ports as open, never a virtual one.
    return m_midiIn && m_portOpen.load();
}

QString MTCHandler::getCurrentPortName() const
{
    return m_currentPortName;
}

MTCHandler::TimeCode MTCHandler::getCurrentTimeCode() const
{
    QMutexLocker locker(&m_timeCodeMutex);
    return m_currentTimeCode;
}

bool MTCHandler::isMTCActive() const
{
    return m_mtcActive.load();
}

// Forgets the time but not the running state: no signal is emitted and m_mtcActive stays as it is.
// The last emit time is kept too, so the throttle's spacing holds across a reset.
void MTCHandler::resetMTC()
{
    m_assemblerResetRequested.store(true);
    QMutexLocker locker(&m_timeCodeMutex);
    m_currentTimeCode = TimeCode();
    m_emitPending = false;
}

void MTCHandler::midiCallback(
    double, std::vector<unsigned char>* message, void* userData, unsigned long long hostTime)
{
    if (!message || !userData)
        return;
    static_cast<MTCHandler*>(userData)->processMidiMessage(message->data(), message->size(), hostTime);
}

void MTCHandler::processMidiMessage(const unsigned char* bytes, std::size_t size, quint64 hostTime)
{
    if (size == 0)
        return;
    MtcCodec::Fields time;
    bool complete = false;
    if (bytes[0] == kSysExStart) {
        if (!MtcCodec::decodeFullFrame(bytes, size, time))
            return; // other SysEx, MMC among it, is not MTC traffic
        // A full frame carries the whole time in one message, so it needs neither the assembler
        // nor the two-frame correction below.
        complete = true;
    } else if (bytes[0] == MtcCodec::kQuarterFrameStatus && size >= kQuarterFrameSize) {
        const bool continuing = m_mtcActive.load() && !m_assemblerResetRequested.exchange(false);
        complete = m_assembler.push(bytes[1], continuing, time);
        // A set carries the frame its piece 0 was sent in. Running forward the set
        // ends on piece 7, 1.75 frames later: the time now is two frames on, the
        // frame the next set starts in. Running backward it ends on piece 0 itself.
        if (complete && MtcCodec::pieceOf(bytes[1]) == MtcCodec::kPiecesPerSet - 1)
            time = MtcCodec::addFrames(time, MtcCodec::kSetFrames, MtcCodec::fpsOfRateCode(time.rateCode),
                time.rateCode == MtcCodec::kRate30Drop);
    } else {
        // Any other message returns before the silence clock is touched, so it cannot keep MTC
        // looking alive.
        return;
    }
    if (complete)
        publish(time, hostTime);
    // A quarter frame that completes nothing still counts as traffic, so mtcStarted can come
    // before a time is known. The arrival time is stored before the flag is raised; the other way
    // round, the time-out check could pair an active flag with an old time and report a stop at
    // once.
    m_lastMtcTimeNs.store(steadyNowNs());
    if (!m_mtcActive.exchange(true))
        emit mtcStarted();
}

void MTCHandler::publish(const MtcCodec::Fields& time, quint64 hostTime)
{
    TimeCode emitted;
    bool emitNow = false;
    {
        QMutexLocker locker(&m_timeCodeMutex);
        TimeCode& tc = m_currentTimeCode;
        tc.hours = time.hours;
        tc.minutes = time.minutes;
        tc.seconds = time.seconds;
        tc.frames = time.frames;
        // A direct cast: the enum's numbers have to stay equal to the codec's rate codes.
        tc.rate = FrameRate(time.rateCode);
        tc.fps = frameRateToFPS(time.rateCode);
        if (hostTime != 0)
            tc.timestampUs = TimeConverter::machTimeToMonotonicUs(hostTime);
        const qint64 now = steadyNowNs();
        // At 30 fps a set completes about every 67 ms. One at 0 ms is emitted, one at 67 ms is
        // held, and one at 133 ms goes out in its place unless the time-out check has already sent
        // the held one.
        if (now - m_lastEmitTimeNs >= kEmitIntervalNs) {
            if (tc.timestampUs == 0)
                tc.timestampUs = TimeConverter::monotonicUs();
            m_lastEmitTimeNs = now;
            m_emitPending = false;
            // Copied under the lock, since the signal is emitted after it is released and the
            // stored time may change by then.
            emitted = tc;
            emitNow = true;
        } else {
            m_emitPending = true; // caught up by the time-out check
        }
    }
    // Emitted without the lock: a receiver may read the time code at once.
    if (emitNow)
        emit timeCodeChanged(emitted);
}

void MTCHandler::checkMTCTimeout()
{
    const qint64 now = steadyNowNs();
    TimeCode emitted;
    bool catchUp = false;
    {
        QMutexLocker locker(&m_timeCodeMutex);
        if (m_emitPending && now - m_lastEmitTimeNs >= kEmitIntervalNs) {
            if (m_currentTimeCode.timestampUs == 0)
                m_currentTimeCode.timestampUs = TimeConverter::monotonicUs();
            m_lastEmitTimeNs = now;
            m_emitPending = false;
            emitted = m_currentTimeCode;
            catchUp = true;
        }
    }
    // The last time code of a burst is handed on even when no later one follows.
    if (catchUp)
        emit timeCodeChanged(emitted);
    // Looked at once per timer tick, so the stop comes late by up to a tick. If the last message
    // came 30 ms after a tick, later ticks fall 370 and 470 ms after it, and the second one
    // reports the stop. A message newer than now gives a negative difference and does not count as
    // silence.
    if (m_mtcActive.load() && now - m_lastMtcTimeNs.load() >= kSilenceTimeoutNs) {
        if (m_mtcActive.exchange(false)) {
            // Pieces from before the silence must not be joined with pieces sent after it.
            m_assemblerResetRequested.store(true);
            emit mtcStopped();
        }
    }
}
