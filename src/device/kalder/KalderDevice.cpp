/*
 * Runs the host side of one unit: it settles which of the unit's two ports this link uses, keeps a
 * clock model fed by ping replies and sends mode, playhead and setlist commands. The port is first
 * derived from product ids and checked against the firmware's answer when the handshake completes;
 * it selects both the sequence range and the timestamps read from a ping. Accepted pings update
 * the clock model, whose figures go to a shared object for readers and out as signals. A role
 * change or a disconnect resets that model and publishes again. Log lines carry a tag that is
 * rebuilt whenever one of its parts becomes known or changes.
 */
#include "device/kalder/KalderDevice.h"

#include "logging/DeviceLogContext.h"
#include "logging/TrafficLog.h"
#include "platform/hostclock/HostClock.h"
#include "device/kalder/KalderReplyDecoder.h"
#include "device/protocol/VProtocolV3.h"

#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcKalder, "device.kalder")

constexpr int kSerialHexWidth = 8;
// Ids in the log tag are shortened to their last four characters.
constexpr int kShortIdLength = 4;
constexpr int kHexBase = 16;
constexpr int kDecimalBase = 10;
// Clock details are logged for samples 1, 10, 20, 30 and so on.
constexpr int kClockLogEvery = 10;
// 5 ms; a smoothed round trip of exactly 5000 µs does not warn yet.
constexpr qint64 kHighRttUs = 5000;
constexpr int kStatsDecimals = 3;

// Any value but 0 reads as USB-B, so unknown port ids have to be sorted out before the call, as
// reconcilePhysicalPort() does.
const char* portLabel(quint8 firmwarePortId) { return firmwarePortId == 0 ? "USB-A" : "USB-B"; }
} // namespace

KalderDevice::KalderDevice(int productId, int portAProductId, QObject* parent)
    : VProtocolDevice(QLatin1String(kDeviceType), parent)
    , m_productId(productId)
    , m_portAProductId(portAProductId)
{
    // A port A product id of 0 means it is not known. Without that test, two ids of 0 would match
    // and pass for port A. The result is provisional until the handshake reports the port.
    m_isPortA = portAProductId != 0 && productId == portAProductId;
    qCDebug(lcKalder) << "KalderDevice created with productId:" << productId << "portAProductId:" << portAProductId
                      << (isPortA() ? "(Port A USB-B)" : "(Port B MIDI)") << "with internal data model";
    if (productId == 0)
        qCWarning(lcKalder) << "Product ID is 0 - device may not be properly identified";
}

KalderDevice::~KalderDevice()
{
    // The link ends while this object is whole: a read or write still running
    // reports its end through handlers that use this class's members, which the
    // base class's own stop() would reach after they are gone.
    stop();
    qCDebug(lcKalder) << "KalderDevice destroyed";
}

void KalderDevice::initialize(MidiManager* midiManager, quint8 deviceId)
{
    VProtocolDevice::initialize(midiManager, deviceId);
    // The base class call above has to come first, since it sets up the protocol asked for here.
    // With any other protocol the device gets no payload providers and no ping timing, so the
    // clock model stays empty.
    if (auto* v3 = qobject_cast<VProtocolV3*>(protocol())) {
        installPayloadProviders();
        v3->setPayloadShape(QStringLiteral("SETLIST_INFO"), KalderReplyDecoder::setlistInfoShape());
        connect(v3, &IVProtocol::pingTimingReceived, this, &KalderDevice::handlePingTiming);
        // Uses the port derived from the product ids; reconcilePhysicalPort() sets the range again
        // if the firmware disagrees.
        applySequenceRange(isPortA());
    }
    rebuildLogTag();
    DeviceLogContext::set(m_logTag);
}

// The handshake carries the source id, the ping the source id and the active DAW. The lambdas
// capture this object, so the protocol must not call them once it is gone.
void KalderDevice::installPayloadProviders()
{
    auto* v3 = qobject_cast<VProtocolV3*>(protocol());
    if (!v3)
        return;
    // Read at every call, so a later role or DAW change reaches the next HANDSHAKE or PING.
    v3->setHandshakePayloadProvider([this] { return QList<QVariant> {int(sourceId())}; });
    v3->setPingPayloadProvider([this] { return QList<QVariant> {int(sourceId()), int(m_dawType.load())}; });
    qCDebug(lcKalder) << "Kalder payload providers configured";
}

// Must follow each change of m_isPortA, or the link goes on numbering its messages in the other
// port's range.
void KalderDevice::applySequenceRange(bool portA)
{
    if (auto* v3 = qobject_cast<VProtocolV3*>(protocol())) {
        if (portA)
            v3->setSequenceRange(kPortASequenceMin, kPortASequenceMax);
        else
            v3->setSequenceRange(kPortBSequenceMin, kPortBSequenceMax);
    }
}

void KalderDevice::start()
{
    // The base class must know this before it starts the link. A source set after start() does not
    // reach this flag until the next start.
    setIsProxiedEndpoint(m_endpointSource != MidiEndpointSource::Usb);
    VProtocolDevice::start();
}

void KalderDevice::setIsMaster(bool isMaster)
{
    // Repeating the current role must not get past here: the reset below would throw away a clock
    // model that is still good.
    if (m_isMaster.load() == isMaster)
        return;
    m_isMaster = isMaster;
    if (qobject_cast<VProtocolV3*>(protocol())) {
        installPayloadProviders();
        applySequenceRange(isPortA());
    }
    // The other role sees the unit through other timestamps: start the clock model afresh.
    const ClockSyncEstimator::ResetResult reset = m_clock.resetForRoleChange();
    // Published before the signals, so a handler that reads the shared figures finds the reset
    // state.
    publishClock();
    // Offset and round trip are reported as 0, while the spread figures come from the clock model
    // as the reset left them. Each signal goes out only if its part was cleared.
    if (reset.smoothingCleared)
        emit clockSyncUpdated(0, 0, m_clock.jitterMs(), m_clock.stdDevMs(), m_clock.percentAbove5ms());
    if (reset.referenceCleared)
        emit refTimeUpdated(0);
    emit masterModeChanged();
}

void KalderDevice::setPersistentId(const QString& persistentId)
{
    m_persistentId = persistentId;
    rebuildLogTag();
    // Before the move the device runs on the GUI thread, whose tag stays its own.
    if (QThread::currentThread() == thread() && protocol())
        applyLogTagToThread();
}

// Sets the calling thread's tag without asking which thread that is, so it belongs on the device's
// own thread.
void KalderDevice::setNickname(const QString& nickname)
{
    m_nickname = nickname;
    rebuildLogTag();
    applyLogTagToThread();
    qCDebug(lcKalder) << "Log tag updated:" << m_logTag;
}

// Only stored: start() and reconcilePhysicalPort() read it, so it should be set before the device
// starts.
void KalderDevice::setEndpointSource(MidiEndpointSource source) { m_endpointSource = source; }

// Sends nothing by itself; the next PING picks the value up through its payload provider.
void KalderDevice::setActiveDAW(KalderDevice::DAWType daw)
{
    m_dawType = quint8(daw);
    qCDebug(lcKalder) << "Active DAW set to:" << int(quint8(daw));
}

// Id "usb:ABCDEF" with serial "48879" and nickname "Stage" gives "[kalder:usb:BEEF:Stage]", since
// 48879 is BEEF in hexadecimal. Without a serial the same id gives "[kalder:usb:CDEF]", and the
// nickname is left out.
QString KalderDevice::buildLogTag(const QString& persistentId, const QString& serialNumber, const QString& nickname)
{
    const qsizetype colon = persistentId.indexOf(QLatin1Char(':'));
    QString prefix = persistentId;
    QString suffix;
    // A colon in first place does not split: the whole text stays the prefix and the suffix stays
    // empty.
    if (colon > 0) {
        prefix = persistentId.left(colon);
        suffix = persistentId.mid(colon + 1);
    }
    if (prefix.isEmpty())
        prefix = QStringLiteral("?");

    if (!serialNumber.isEmpty()) {
        bool isNumber = false;
        // Serials with letters, or too large for 64 bits, are not numbers here and are used as
        // they stand.
        const qulonglong value = serialNumber.toULongLong(&isNumber, kDecimalBase);
        // The padding to eight digits guarantees four characters after the cut: serial 10 becomes
        // "0000000a" and then "000A".
        QString id = isNumber ? QStringLiteral("%1").arg(value, kSerialHexWidth, kHexBase, QLatin1Char('0'))
                              : serialNumber;
        if (id.size() > kShortIdLength)
            id = id.right(kShortIdLength);
        id = id.toUpper();
        if (!nickname.isEmpty())
            return QStringLiteral("[kalder:%1:%2:%3]").arg(prefix, id, nickname);
        return QStringLiteral("[kalder:%1:%2]").arg(prefix, id);
    }
    // Before the serial is known, the end of the persistent id stands in for it, or "?" if there
    // is none.
    const QString id = suffix.isEmpty() ? QStringLiteral("?") : suffix.right(kShortIdLength).toUpper();
    return QStringLiteral("[kalder:%1:%2]").arg(prefix, id);
}

// Call it after any of the three inputs changes. Without a serial number in the capabilities the
// value is empty, and buildLogTag() falls back on the persistent id. This only rebuilds the text;
// applyLogTagToThread() puts it to use.
void KalderDevice::rebuildLogTag()
{
    m_logTag = buildLogTag(m_persistentId, capabilities().value(QStringLiteral("serialNumber")).toString(), m_nickname);
}

void KalderDevice::applyLogTagToThread() { DeviceLogContext::set(m_logTag); }

void KalderDevice::onProtocolConnected()
{
    VProtocolDevice::onProtocolConnected();
    qCInfo(lcKalder) << "Kalder connected (waiting for authentication)";
}

void KalderDevice::onProtocolAuthenticated()
{
    VProtocolDevice::onProtocolAuthenticated();
    // Rebuilt here because the thread's tag was cleared by an earlier disconnect; the serial may
    // still be missing at this point.
    rebuildLogTag();
    applyLogTagToThread();
    qCInfo(lcKalder) << "Kalder authenticated - ready for communication";
}

void KalderDevice::onProtocolDisconnected()
{
    VProtocolDevice::onProtocolDisconnected();
    // Log lines after this one, the last one here included, no longer carry the device's tag.
    DeviceLogContext::clear();
    abandonRunsOnLinkLoss();
    m_currentTrack = -1;
    const ClockSyncEstimator::ResetResult reset = m_clock.resetForDisconnect();
    // As on a role change, the shared figures are reset before any signal goes out.
    publishClock();
    // Here all five figures are reported as 0, unlike on a role change.
    if (reset.smoothingCleared)
        emit clockSyncUpdated(0, 0, 0, 0, 0);
    if (reset.referenceCleared)
        emit refTimeUpdated(0);
    // These three go out on every disconnect, whether or not a track or a cue was set, so that
    // views drop what they show.
    emit currentTrackChanged();
    emit currentCueChanged();
    emit padConfigsChanged();
    qCInfo(lcKalder) << "Kalder disconnected";
}

void KalderDevice::onProtocolHandshakeCompleted(const IVProtocol::DeviceCapabilities& capabilities)
{
    VProtocolDevice::onProtocolHandshakeCompleted(capabilities);
    // The engine reports Authenticated before it hands over the capabilities, so
    // the serial number only becomes known to the tag here.
    rebuildLogTag();
    applyLogTagToThread();
    // Comes after the tag is rebuilt, so that its messages already name the unit by its serial.
    reconcilePhysicalPort(capabilities.portId);
}

// Firmware wins over the product ids whenever it names a known port. Only a direct USB link can
// report a mismatch, because only there do the product ids count as evidence.
void KalderDevice::reconcilePhysicalPort(quint8 firmwarePortId)
{
    // Port ids run up to kFirmwarePortB. A higher one says nothing usable, so port and sequence
    // range stay as they are.
    if (firmwarePortId > kFirmwarePortB) {
        qCWarning(lcKalder).noquote() << m_logTag
                                      << QStringLiteral("reconcilePhysicalPort: firmware port_id is unknown (0x%1)")
                                             .arg(firmwarePortId, 0, kHexBase)
                                      << "— keeping PID-derived m_isPortA =" << (isPortA() ? "true" : "false");
        return;
    }
    const bool firmwarePortA = firmwarePortId == kFirmwarePortA;
    // The port is taken over without comparison, so no mismatch is signalled on these links.
    if (m_endpointSource != MidiEndpointSource::Usb) {
        m_isPortA = firmwarePortA;
        applySequenceRange(firmwarePortA);
        qCInfo(lcKalder).noquote() << m_logTag << "Non-USB endpoint: physical port set from firmware:"
                                   << portLabel(firmwarePortId);
        return;
    }
    // Worked out from the product ids again, not from m_isPortA, which an earlier handshake may
    // have overridden. A mismatch that persists is therefore reported at each handshake.
    const bool verdictPortA = m_portAProductId != 0 && m_productId == m_portAProductId;
    if (verdictPortA == firmwarePortA) {
        qCInfo(lcKalder).noquote() << m_logTag << "Port identity confirmed by firmware:" << portLabel(firmwarePortId);
        return;
    }
    qCCritical(lcKalder).noquote() << m_logTag << "Port identity MISMATCH — PID-derived:"
                                   << (verdictPortA ? "USB-A" : "USB-B")
                                   << "firmware-reported:" << portLabel(firmwarePortId) << "| serial:"
                                   << capabilities().value(QStringLiteral("serialNumber")).toString()
                                   << "| persistentId:" << m_persistentId << "— trusting firmware";
    m_isPortA = firmwarePortA;
    applySequenceRange(firmwarePortA);
    // Port and sequence range are already corrected when this goes out. The first argument is the
    // port derived from the ids, the second the one the firmware reported.
    emit portIdentityMismatch(verdictPortA ? kFirmwarePortA : kFirmwarePortB, firmwarePortId);
}

// Pings are handled here and always count as handled; for anything else the result is that of
// handleInboundCommand(). The command is told by its id, never by its name.
bool KalderDevice::handleProtocolCommand(const QString& name, quint8 commandId, const QList<QVariant>& values)
{
    Q_UNUSED(name)
    if (commandId == kPingCommandId) {
        handlePing(values);
        return true;
    }
    return handleInboundCommand(commandId, values);
}

void KalderDevice::handlePing(const QList<QVariant>& values)
{
    // A reply without values cannot confirm a second host, so the flag drops instead of keeping
    // its last state.
    if (values.isEmpty()) {
        m_published->bothHostsPresent = false;
        return;
    }
    m_published->bothHostsPresent = values.at(PingReply::kConnectionStateIndex).toLongLong() == kBothHostsId;
    // Shorter replies carry no change flags; the connection state above has been taken from them
    // all the same.
    if (values.size() <= PingReply::kDataChangeIndex)
        return;
    const int flags = values.at(PingReply::kDataChangeIndex).toInt();
    // The device acts on the flags itself before listeners hear of them.
    handleDataChangeFlags(flags);
    emit pingDataChanged(flags);
}

// A null pointer is ignored, because the ping and clock code uses m_published without testing it.
// The new object is filled at once, so its readers need not wait for the next ping.
void KalderDevice::setClockFigures(std::shared_ptr<KalderClockFigures> figures)
{
    if (!figures)
        return;
    m_published = std::move(figures);
    m_published->bothHostsPresent = false;
    publishClock();
}

// Has to follow each change of m_clock, or readers go on using figures the model has already
// dropped.
void KalderDevice::publishClock()
{
    // Values first, flags last: a reader that sees a flag set sees the value that goes with it.
    m_published->clockOffsetUs = m_clock.smoothedOffsetUs();
    m_published->rttUs = m_clock.smoothedRttUs();
    m_published->refClockDeltaUs = m_clock.refClockDeltaUs();
    m_published->clockValid = m_clock.hasSamples();
    m_published->refAnchored = m_clock.isReferenceAnchored();
}

void KalderDevice::logPingRejection(const PingTimestamps& ts, PingSampleVerdict verdict, qint64 processingUs,
                                    qint64 rttUs, int t2Index) const
{
    switch (verdict) {
    case PingSampleVerdict::InvalidTimestamps:
        qCWarning(lcKalder) << "handlePingTiming: Invalid timestamps - T1:" << ts.t1Us << "T2:" << ts.t2Us
                            << "T3:" << ts.t3Us << "T4:" << ts.t4Us << "| t2Index:" << t2Index
                            << "| m_productId:" << m_productId;
        break;
    // The unit cannot have answered before it received, so T2 and T3 do not belong to the same
    // ping.
    case PingSampleVerdict::DeviceTimeNegative:
        qCWarning(lcKalder) << "handlePingTiming: Discarding sample - T3 < T2 (stale or mismatched T2/T3)"
                            << "T2:" << ts.t2Us << "T3:" << ts.t3Us << "| t2Index:" << t2Index
                            << "| m_productId:" << m_productId;
        break;
    case PingSampleVerdict::DeviceTimeTooLarge:
        qCWarning(lcKalder) << "handlePingTiming: Discarding sample - device processing time too large:"
                            << processingUs << "µs (likely mismatched T2/T3 from seq collision)"
                            << "T2:" << ts.t2Us << "T3:" << ts.t3Us << "| t2Index:" << t2Index
                            << "| m_productId:" << m_productId;
        break;
    case PingSampleVerdict::NegativeRtt:
        qCWarning(lcKalder) << "handlePingTiming: Discarding sample - negative RTT:" << rttUs << "µs"
                            << "T1:" << ts.t1Us << "T2:" << ts.t2Us << "T3:" << ts.t3Us << "T4:" << ts.t4Us;
        break;
    // Listed so that the switch names this verdict too; with no default branch, a compiler can
    // warn when a new one is added.
    case PingSampleVerdict::Accepted:
        break;
    }
}

void KalderDevice::handlePingTiming(qint64 t1Us, qint64 t4Us, const QList<QVariant>& payload)
{
    PingTimestamps ts;
    // The port decides which timestamps of the reply are read, so a wrong m_isPortA would feed the
    // other port's times into the clock model.
    if (!PingReply::readTimestamps(payload, isPortA(), t1Us, t4Us, &ts)) {
        qCWarning(lcKalder) << "handlePingTiming: Insufficient payload size" << payload.size();
        return;
    }
    const int t2Index = PingReply::t2Index(isPortA());
    const ClockSyncEstimator::Update u = m_clock.addSample(ts, HostClock::monotonicUs());
    // A rejected sample is logged and nothing more: no figures are published and no signal goes
    // out, so readers keep the last accepted state.
    if (u.sample.verdict != PingSampleVerdict::Accepted) {
        logPingRejection(ts, u.sample.verdict, u.sample.processingUs, u.sample.rttUs, t2Index);
        return;
    }
    // Comes before the signals below, so their handlers can read matching figures.
    publishClock();

    if (u.sampleCount == 1 || u.sampleCount % kClockLogEvery == 0) {
        qCDebug(lcTrafficPolls) << "Clock sync updated: offset=" << u.offsetUs << "µs"
                         << "RTT=" << u.rttUs << "µs"
                         << "jitter=" << QString::number(u.jitterMs, 'f', kStatsDecimals).toUtf8().constData() << "ms"
                         << "σ=" << QString::number(u.stdDevMs, 'f', kStatsDecimals).toUtf8().constData() << "ms"
                         << "usable=" << (u.usable ? "true" : "false") << "samples=" << u.sampleCount << t2Index;
        // Before a reference exists the delta counts as 0, so the discrepancy logged below is then
        // the plain offset.
        const qint64 delta = m_clock.isReferenceAnchored() ? m_clock.refClockDeltaUs() : 0;
        qCDebug(lcTrafficPolls) << "Kalder/Computer clock delta:" << delta << "µs. RTT discrepancy"
                         << qAbs(u.offsetUs - delta);
        if (m_clock.isReferenceAnchored()) {
            // Predicts when the unit should have received the ping, in the unit's time. A residual
            // near 0 means that the reference still fits; a growing one shows the two clocks
            // drifting apart.
            const qint64 estimate = delta + ts.t1Us + ClockSyncEstimator::kAssumedOneWayLatencyUs;
            qCDebug(lcTrafficPolls) << "Tick alignment:" << "device=" << ts.t2Us << "µs" << "estimate=" << estimate << "µs"
                             << "residual=" << ts.t2Us - estimate << "µs";
        }
        // Sits inside the throttled block, so a lasting high round trip warns on every tenth
        // sample, not on each ping.
        if (u.rttUs > kHighRttUs)
            qCWarning(lcKalder) << "High RTT detected:" << u.rttUs << "µs - clock sync may be unreliable";
    }
    // Goes out for every accepted sample; only the logging is throttled.
    emit clockSyncUpdated(u.offsetUs, u.rttUs, u.jitterMs, u.stdDevMs, u.percentAbove5ms);

    const qint64 rtt = u.sample.rttUs;
    // With T1 = 1000 and T2 = 51500 this reports 50500 less the assumed one-way latency. The
    // re-anchoring case below then emits again with the new anchor's delta, so listeners get two
    // values for this ping and the anchor's comes last.
    if (u.refImproved && u.refEvent == ClockSyncEstimator::RefEvent::ReAnchored)
        emit refTimeUpdated(ts.t2Us - ts.t1Us - ClockSyncEstimator::kAssumedOneWayLatencyUs);
    switch (u.refEvent) {
    case ClockSyncEstimator::RefEvent::Anchored:
        qCInfo(lcKalder) << "Reference time anchored (first PING):" << "delta=" << u.refClockDeltaUs << "µs"
                         << "T1=" << ts.t1Us << "T2=" << ts.t2Us << "RTT=" << rtt << "µs";
        emit refTimeUpdated(u.refClockDeltaUs);
        break;
    case ClockSyncEstimator::RefEvent::Improved:
        qCInfo(lcKalder) << "Reference time improved (warmup):" << "delta=" << u.refClockDeltaUs << "µs"
                         << "RTT=" << rtt << "µs" << "sample#=" << u.sampleCount;
        emit refTimeUpdated(u.refClockDeltaUs);
        break;
    // The logged T1 and T2 are those of the ping chosen as anchor, which need not be the one that
    // just arrived.
    case ClockSyncEstimator::RefEvent::ReAnchored:
        qCDebug(lcTrafficPolls) << "Reference time re-anchored (60s window):" << "delta=" << u.refClockDeltaUs << "µs"
                         << "bestRTT=" << u.anchorRttUs << "µs" << "T1=" << u.anchorT1Us << "T2=" << u.anchorT2Us;
        emit refTimeUpdated(u.refClockDeltaUs);
        break;
    case ClockSyncEstimator::RefEvent::None:
        break;
    }
}

// As with the other commands sent below, the payload starts with the source id; the values after
// it go by position.
void KalderDevice::sendDAWMode(int mode)
{
    sendNotification(QStringLiteral("DAW_MODE"), {int(sourceId()), mode});
    qCDebug(lcKalder) << "Sent DAW mode:" << mode;
}

void KalderDevice::sendPlayheadStatus(KalderDevice::PlayStatus status, int trackNumber)
{
    QVariantList values {int(sourceId()), int(quint8(status))};
    // Track 0 is a valid track and is sent. A negative number means no track, and the payload then
    // ends after the status.
    if (trackNumber >= 0)
        values.append(trackNumber);
    sendNotification(QStringLiteral("PLAYHEAD_STATUS"), values);
    qCDebug(lcKalder) << "Sent playhead status:" << int(quint8(status)) << "track:" << trackNumber;
}

void KalderDevice::resetCueScenes()
{
    sendNotification(QStringLiteral("RESET_CUE_SCENE"), {int(sourceId())});
    qCDebug(lcKalder) << "Reset cue scenes";
}

// The order matters: mode and cue reset come first, then the header with the track count, then the
// tracks numbered from 0. An empty list still sends the header with a count of 0.
void KalderDevice::sendSetlist(const QVariantList& tracks)
{
    sendDAWMode(kDawModeArrangement);
    resetCueScenes();
    // The cast gives the variant a fixed 64-bit type, whatever type the list uses for its size.
    sendNotification(QStringLiteral("DAW_TRACKLIST_NEW"), {int(sourceId()), kTrackTypeCuePoint, qlonglong(tracks.size())});
    for (int i = 0; i < tracks.size(); ++i) {
        // Fields missing from a track become empty text or 0, so one is sent for each entry and
        // the count in the header holds.
        const QVariantMap track = tracks.at(i).toMap();
        sendTrackInfo(i, track.value(QStringLiteral("name")).toString(), track.value(QStringLiteral("key")).toString(),
                      track.value(QStringLiteral("duration")).toInt(), track.value(QStringLiteral("bpm")).toInt());
    }
    qCInfo(lcKalder) << "Sent setlist with" << tracks.size() << "tracks";
}

// `index` is the zero-based place in the list announced just before, so this makes sense only
// after that header.
void KalderDevice::sendTrackInfo(int index, const QString& name, const QString& key, int duration, int bpm)
{
    sendNotification(QStringLiteral("DAW_TRACKLIST_TRACK"),
                     {int(sourceId()), kTrackTypeCuePoint, index, name, key, duration, bpm});
}

void KalderDevice::sendAutoNext()
{
    sendNotification(QStringLiteral("AUTONEXT"), {int(sourceId())});
    qCDebug(lcKalder) << "Sent autonext";
}

// The argument goes out unchanged for any command; what it means depends on commandToSync.
void KalderDevice::sendSync(int commandToSync, int argument)
{
    // A go time of 0: the unit runs the command at once.
    sendNotification(QStringLiteral("SYNC"), {int(sourceId()), commandToSync, argument, qlonglong(0)});
    qCDebug(lcKalder) << "Sent sync command:" << commandToSync << "argument:" << argument;
}

// Both values go out as given, the time in microseconds first and then the sample position, with
// no conversion between them.
void KalderDevice::sendMTCSync(qlonglong tPlayRedodUs, qint64 masterSamplesAtPlay)
{
    sendNotification(QStringLiteral("MTC_SYNC"), {int(sourceId()), tPlayRedodUs, qlonglong(masterSamplesAtPlay)});
}
