/*
 * Puts a fake DAW monitor into the bridges' seam, runs a simulated unit against a host, and turns
 * what the unit received into values a test can compare. The constructor sets the seam, while
 * start() creates the host and unit; methods that reach them through m_rig need a successful
 * start() first. A test usually calls drain(), acts, settles, and then reads the messages.
 */
#include "MidiBridgeRig.h"

#include "bridge/logic_cubase/DAWMonitorSeam.h"
#include "support/kalder/TestRegistries.h"

namespace {
constexpr int kSecondsPerMinute = 60;
constexpr int kSecondsPerHour = 3600;
} // namespace

MidiBridgeRig::MidiBridgeRig()
{
    DAWMonitorSeam::setOverride(&m_monitor);
}

MidiBridgeRig::~MidiBridgeRig()
{
    // The seam holds a plain pointer to m_monitor, so it is cleared first. Members are destroyed
    // in reverse order of declaration, which would end m_monitor before m_rig; the explicit reset
    // ends the rig while the monitor still exists.
    DAWMonitorSeam::setOverride(nullptr);
    m_rig.reset();
}

bool MidiBridgeRig::start()
{
    if (!loadTestRegistries())
        return false;
    m_rig = std::make_unique<BridgeRig>(false);
    if (!m_rig->start())
        return false;
    // Only the master's bridge is dropped; its controller stays, and controller() and getter()
    // hand it out.
    m_rig->master().bridge.reset();
    return true;
}

bool MidiBridgeRig::drain()
{
    // Messages still on their way must arrive before the clearing, or they would count as results
    // of the next step. If settling fails, nothing is cleared.
    if (!settle())
        return false;
    unit().clearReceived();
    return true;
}

// The rig's own marker: it waits for the host's link and sends the marker again
// when the link was re-made meanwhile, since a marker sent then is refused.
bool MidiBridgeRig::settle()
{
    return m_rig->settleUnit();
}

QList<QList<QByteArray>> MidiBridgeRig::received(quint8 command)
{
    QList<QList<QByteArray>> out;
    for (const SimulatedKalder::Received& rx : unit().received(command))
        out << rx.fields.mid(1);
    return out;
}

QStringList MidiBridgeRig::playheadReports()
{
    QStringList out;
    for (const QList<QByteArray>& fields : received(kPlayheadStatus))
        out << QString::fromLatin1(fields.join(','));
    return out;
}

QByteArray MidiBridgeRig::dawCodeInNextPing()
{
    const int before = unit().receivedCount(SimulatedKalder::kPing);
    if (!BridgeRig::waitUntil([&] { return unit().receivedCount(SimulatedKalder::kPing) > before; }))
        return {};
    // The PING already on its way may predate the change: take the one after it.
    const int next = unit().receivedCount(SimulatedKalder::kPing);
    // With 4 PINGs at the start, the fifth ends the first wait and next becomes 5, so the sixth or
    // a later one is read. A timeout in either wait gives an empty array.
    if (!BridgeRig::waitUntil([&] { return unit().receivedCount(SimulatedKalder::kPing) > next; }))
        return {};
    return unit().received(SimulatedKalder::kPing).last().fields.value(1);
}

QList<Marker> MidiBridgeRig::songsAtSeconds(const QList<int>& seconds)
{
    QList<Marker> list;
    for (int i = 0; i < seconds.size(); ++i) {
        Marker m;
        m.name = QStringLiteral("Song %1").arg(i + 1);
        m.number = i + 1;
        const int s = seconds.at(i);
        // Widened before the product, which passes the range of int after 44739 seconds. For 3723
        // seconds the start is sample 178704000 and the timecode 01:02:03.
        m.startSamples = qint64(s) * kSampleRate;
        m.smpteHours = s / kSecondsPerHour;
        m.smpteMinutes = (s % kSecondsPerHour) / kSecondsPerMinute;
        m.smpteSeconds = s % kSecondsPerMinute;
        list << m;
    }
    return list;
}

MTCHandler::TimeCode MidiBridgeRig::timeCode(int hours, int minutes, int seconds, int frames, int fps)
{
    MTCHandler::TimeCode tc;
    tc.hours = hours;
    tc.minutes = minutes;
    tc.seconds = seconds;
    tc.frames = frames;
    tc.fps = fps;
    // Any fps other than 24 or 25 gets the MTC_30 rate, while tc.fps keeps the number passed in.
    tc.rate = fps == 24 ? MTCHandler::MTC_24 : fps == 25 ? MTCHandler::MTC_25 : MTCHandler::MTC_30;
    return tc;
}

QStringList MidiBridgeRig::hex(const QList<MidiTap::Message>& messages)
{
    QStringList out;
    for (const MidiTap::Message& m : messages)
        out << QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(m.bytes.data()), qsizetype(m.bytes.size()))
                .toHex(' ')
                .toUpper());
    return out;
}
