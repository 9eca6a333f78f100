/*
 * Links the unit to a DAW over an OSC transport, in both directions. A command from the unit is
 * mapped to an address, judged by pressRefusal and sent. A message from the peer is matched by
 * path, converted, and passed through a throttle to the unit's controller. Two flags describe the
 * peer: dawConnected follows the transport's start and stop, while dawResponding follows pongs
 * that match pingEpoch. A start therefore only begins the pinging, and commands go out once the
 * first pong is in.
 */
#include "KalderOscBridge.h"

#include "bridge/osc/KalderOscBridgeLogging.h"
#include "device/protocol/QtProtocolTimeSource.h"
#include "device/thread/DeviceThreadController.h"
#include "numeric/CheckedInteger.h"
#include "osc/IOscTransport.h"

#include <QLocale>

#include <array>
#include <charconv>
#include <limits>
#include <optional>

Q_LOGGING_CATEGORY(catOscBridge, "KalderOscBridge")

namespace {
const QString kToDAW = QStringLiteral("Kalder→DAW");
const QString kToKalder = QStringLiteral("DAW→Kalder");
constexpr int kTrackArgCount = 3;
constexpr int kProgressArgCount = 3;

// A peer's argument as Int: floats truncated toward zero, other kinds as QVariant
// converts them. NaN, infinities and numbers beyond Int give nothing, since
// casting them is undefined behaviour.
template <typename Int>
std::optional<Int> argumentAs(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Float:
    case QMetaType::Double:
        return CheckedInteger::truncated<Int>(value.toDouble());
    case QMetaType::LongLong: {
        const qlonglong number = value.toLongLong();
        // Both limits fit a qlonglong for the int and uint used in this file, so the comparison is
        // exact: 4294967295 is accepted as uint and refused as int.
        if (number < qlonglong(std::numeric_limits<Int>::min()) || number > qlonglong(std::numeric_limits<Int>::max()))
            return std::nullopt;
        return Int(number);
    }
    case QMetaType::ULongLong: {
        const qulonglong number = value.toULongLong();
        // An unsigned value cannot fall below the range, so the upper limit is the only one to
        // test.
        if (number > qulonglong(std::numeric_limits<Int>::max()))
            return std::nullopt;
        return Int(number);
    }
    default:
        // QVariant gives 0 for something it cannot convert, such as a text that is no number. The
        // result is then 0, not an empty optional.
        return value.value<Int>();
    }
}

void warnOutOfRange(const QString& path, const QVariantList& args)
{
    qCWarning(catOscBridge) << "Ignoring" << path << "- argument out of range:" << args;
}

QString shortestFloatText(float value)
{
    std::array<char, 32> text {};
    const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
    // to_chars writes no terminating zero, so the length has to come from the end pointer it
    // returns.
    return QString::fromLatin1(text.data(), result.ptr - text.data());
}
} // namespace

// Sets no parent on the transport passed in, so its lifetime stays with the caller. m_timeSource
// has to be set before the body runs, because createTimers draws on it.
KalderOscBridge::KalderOscBridge(DeviceGetter deviceGetter, IOscTransport* oscTransport, QObject* parent)
    : KalderDAWBridge(std::move(deviceGetter), parent)
    , transport(oscTransport)
    , m_timeSource(QtProtocolTimeSource::shared())
{
    createTimers();
    qCDebug(catOscBridge) << "KalderOscBridge created (primary constructor)";
}

KalderOscBridge::KalderOscBridge(DeviceGetter deviceGetter, OscServer::Protocol serverProtocol,
    QString targetHost, quint16 target, quint16 receive, QObject* parent)
    : KalderOscBridge(std::move(deviceGetter), new OscServer(serverProtocol), parent)
{
    host = std::move(targetHost);
    targetPort = target;
    receivePort = receive;
    protocol = serverProtocol;
    // The server was created for this bridge alone; as its child it is deleted with it by Qt's
    // object tree.
    transport->setParent(this);
    qCDebug(catOscBridge) << "KalderOscBridge created (convenience constructor) targeting" << host << ":"
                          << targetPort;
}

KalderOscBridge::~KalderOscBridge()
{
    stopPinging();
    if (transport && transport->isRunning()) {
        // The signals go before stop(), so that a stopped signal cannot run a handler on a bridge
        // that is being destroyed.
        dropTransportSignals();
        transport->stop();
    }
    qCDebug(catOscBridge) << "KalderOscBridge destroyed";
}

void KalderOscBridge::createTimers()
{
    using Kind = IProtocolTimeSource::TimerKind;
    using Precision = IProtocolTimeSource::Precision;
    pongTimer
        = m_timeSource->createTimer(this, Kind::SingleShot, Precision::Coarse, [this] { onPongTimeout(); });
    m_pingTimer
        = m_timeSource->createTimer(this, Kind::Repeating, Precision::Coarse, [this] { sendDAWPing(); });
    // notifyKalder offers values to this throttle, and handToUnit is the callback through which
    // they leave it.
    m_toUnit = std::make_unique<UnitFeedbackThrottle>(this, m_timeSource,
        [this](const QString& command, const QVariantList& values) { handToUnit(command, values); });
}

void KalderOscBridge::setTimeSource(std::shared_ptr<IProtocolTimeSource> timeSource)
{
    // The timers and the throttle belong to the old time source, so they go before it is replaced.
    // Nothing here starts pinging again, so a new source should be set before connectToDAW. A null
    // source selects the shared one.
    pongTimer.reset();
    m_pingTimer.reset();
    m_toUnit.reset();
    m_timeSource = timeSource ? std::move(timeSource) : QtProtocolTimeSource::shared();
    createTimers();
}

void KalderOscBridge::setPongTimeoutMs(int ms)
{
    m_pongTimeoutMs = ms;
    // A watchdog already running starts over with the new time, counted from now; otherwise the
    // value waits for the next ping that starts it.
    if (pongTimer->isActive())
        pongTimer->start(ms);
}

void KalderOscBridge::connectToDAW()
{
    if (!transport) {
        qCWarning(catOscBridge) << "connectToDAW(): no OSC transport";
        return;
    }
    if (transport->isRunning()) {
        qCDebug(catOscBridge) << "connectToDAW(): transport already running";
        return;
    }
    // The link flag and the signals have to be in place before the start, because
    // onOscServerStarted is what sets dawConnected and begins the pinging. A started signal sent
    // during the call would otherwise be lost.
    m_linkOpen = true;
    connectDAWSignals();
    // An OscServer takes the host and ports and returns whether it started. Any other transport is
    // started without arguments and is heard through its signals alone.
    if (auto* server = qobject_cast<OscServer*>(transport)) {
        // The server only logs a refused bind; without this the page would
        // show the peer as merely absent.
        if (!server->start(host, targetPort, receivePort)) {
            const QString message = QString::fromLatin1(kReceivePortInUse).arg(receivePort);
            qCWarning(catOscBridge).noquote() << message;
            emit bridgeError(message);
        }
    } else
        transport->start();
}

void KalderOscBridge::disconnectFromDAW()
{
    stopPinging();
    // Must be cleared before disconnectDAWSignals, which leaves the transport's signals connected
    // while the link counts as open.
    m_linkOpen = false;
    disconnectDAWSignals();
    if (transport && transport->isRunning())
        transport->stop();
    // The stopped signal is no longer connected at this point, so onOscServerStopped does not run
    // and both flags are cleared here instead.
    dawConnected = false;
    dawResponding = false;
    updateConnectionStatus();
}

void KalderOscBridge::connectDAWSignals()
{
    m_feedUnit = true;
    if (!transport)
        return;
    // This can run while the connections still stand, since disconnectDAWSignals keeps them on an
    // open link. A unique connection stops a message from being handled twice.
    const auto unique = Qt::UniqueConnection;
    connect(transport, &IOscTransport::messageReceived, this, &KalderOscBridge::onOscMessageReceived, unique);
    connect(transport, &IOscTransport::started, this, &KalderOscBridge::onOscServerStarted, unique);
    connect(transport, &IOscTransport::stopped, this, &KalderOscBridge::onOscServerStopped, unique);
    connect(transport, &IOscTransport::error, this, &KalderOscBridge::onOscError, unique);
}

// Called by the base when the unit's signals go (unit unplugged, sync off): the
// peer's messages stop reaching the unit, but an open link keeps hearing the
// peer, whose pongs alone decide the DAW side.
void KalderOscBridge::disconnectDAWSignals()
{
    m_feedUnit = false;
    if (!m_linkOpen)
        dropTransportSignals();
}

void KalderOscBridge::dropTransportSignals()
{
    if (!transport)
        return;
    disconnect(transport, &IOscTransport::messageReceived, this, &KalderOscBridge::onOscMessageReceived);
    disconnect(transport, &IOscTransport::started, this, &KalderOscBridge::onOscServerStarted);
    disconnect(transport, &IOscTransport::stopped, this, &KalderOscBridge::onOscServerStopped);
    disconnect(transport, &IOscTransport::error, this, &KalderOscBridge::onOscError);
}

void KalderOscBridge::onOscMessageReceived(const QString& path, const QVariantList& args)
{
    if (!m_feedUnit && path != inboundPathTable.pong)
        return;
    handleInboundOscMessage(path, args);
}

void KalderOscBridge::onOscServerStarted()
{
    qCInfo(catOscBridge) << "OSC transport started — bridge connected";
    // Only the transport is known to be up. dawResponding stays false until a pong arrives, and
    // until then pressRefusal answers NotResponding.
    dawConnected = true;
    updateConnectionStatus();
    startPinging();
}

void KalderOscBridge::onOscServerStopped()
{
    qCInfo(catOscBridge) << "OSC transport stopped — bridge disconnected";
    stopPinging();
    // Both flags fall before the one status update, and a pong from this run cannot count as an
    // answer after the next start.
    dawConnected = false;
    dawResponding = false;
    updateConnectionStatus();
}

void KalderOscBridge::onOscError(const QString& errorMsg)
{
    qCWarning(catOscBridge) << "OSC transport error:" << errorMsg;
    // An error is passed on without touching the connection flags; those change with the
    // transport's start and stop, with pongs and with the watchdog.
    emit bridgeError(errorMsg);
}

void KalderOscBridge::startPinging()
{
    // The base's timer only runs once both sides are up, and it is the peer's
    // pongs that bring the DAW side up: this bridge keeps its own ping schedule.
    m_pingTimer->start(kPingIntervalMs);
    // The repeating timer first fires after a full interval, so one ping goes out at once to learn
    // sooner whether the peer answers.
    sendDAWPing();
}

void KalderOscBridge::stopPinging()
{
    if (m_pingTimer)
        m_pingTimer->stop();
    if (pongTimer)
        pongTimer->stop();
    // What the peer said waits no longer than its link.
    if (m_toUnit)
        m_toUnit->clear();
}

void KalderOscBridge::sendDAWPing()
{
    // Raised before sending, so that the number in the message is the one handlePong compares
    // with.
    ++pingEpoch;
    send(commandPathTable.ping, { pingEpoch });
    // Started by the first unanswered ping only: restarting it with every ping
    // would keep it from ever firing while pings go out each second.
    if (!pongTimer->isActive())
        pongTimer->start(m_pongTimeoutMs);
    qCDebug(catOscBridge) << "Ping sent, epoch:" << pingEpoch;
}

void KalderOscBridge::onPongTimeout()
{
    qCDebug(catOscBridge) << "Pong watchdog fired — OSC DAW not responding";
    setDAWResponding(false);
}

void KalderOscBridge::setDAWResponding(bool responding)
{
    if (dawResponding == responding)
        return;
    dawResponding = responding;
    // Once per fall: the watchdog fires again after every later unanswered ping.
    if (!responding)
        qCWarning(catOscBridge) << "OSC peer not responding - no pong for" << m_pongTimeoutMs << "ms";
    updateConnectionStatus();
}

void KalderOscBridge::handlePong(const QVariantList& args)
{
    // first() needs a non-empty list, which handleInboundOscMessage checks before it calls this.
    const std::optional<int> received = argumentAs<int>(args.first());
    if (!received) {
        warnOutOfRange(inboundPathTable.pong, args);
        return;
    }
    const int epoch = *received;
    // Only the newest ping counts: once ping 6 is out, a late pong for 5 is dropped and the
    // watchdog keeps running.
    if (epoch != pingEpoch) {
        qCDebug(catOscBridge) << "Pong epoch mismatch: expected" << pingEpoch << "got" << epoch;
        return;
    }
    // Stopped and not restarted: the next ping starts it again, so its time runs from the first
    // ping left unanswered.
    pongTimer->stop();
    qCDebug(catOscBridge) << "Pong received, epoch:" << epoch;
    setDAWResponding(true);
}

// Gives the OSC address for a command, or an empty string for one without a mapping, which
// translateKalderToDAW reports as not supported.
QString KalderOscBridge::commandPath(KalderEnums::KalderCommand command) const
{
    const OscCommandPaths& p = commandPathTable;
    switch (command) {
    case KalderEnums::FROM_KALDER_PLAY:
        return p.play;
    case KalderEnums::FROM_KALDER_PLAY_TRANSPORT:
        return p.playTransport;
    case KalderEnums::FROM_KALDER_STOP:
        return p.stop;
    case KalderEnums::FROM_KALDER_PAUSE:
        return p.pause;
    case KalderEnums::FROM_KALDER_PANIC:
        return p.panic;
    case KalderEnums::FROM_KALDER_FAST_RWD_START:
        return p.rewindStart;
    case KalderEnums::FROM_KALDER_FAST_RWD_STOP:
        return p.rewindStop;
    case KalderEnums::FROM_KALDER_FAST_FWD_START:
        return p.ffwdStart;
    case KalderEnums::FROM_KALDER_FAST_FWD_STOP:
        return p.ffwdStop;
    case KalderEnums::FROM_KALDER_GOTO_NEXT:
        return p.next;
    case KalderEnums::FROM_KALDER_GOTO_PREV:
        return p.prev;
    case KalderEnums::FROM_KALDER_GOTO_NEXT_CUE_LIST:
        return p.nextList;
    case KalderEnums::FROM_KALDER_GOTO_PREV_CUE_LIST:
        return p.prevList;
    case KalderEnums::FROM_KALDER_RESTART:
        return p.restart;
    case KalderEnums::FROM_KALDER_REFRESH:
        return p.refresh;
    default:
        return {};
    }
}

void KalderOscBridge::translateKalderToDAW(
    KalderEnums::KalderCommand command, const QString& commandName, const QVariantList& params)
{
    // Each way through this method ends in exactly one report: notSent with a reason, or
    // carriedOut after the send.
    if (command == KalderEnums::FROM_KALDER_UNKNOWN) {
        qCDebug(catOscBridge) << "[Kalder→DAW] Unknown command dropped:" << commandName;
        return notSent(NotSentReason::NotSupported);
    }
    const QString address = commandPath(command);
    // Checked before the state of the peer, so a command without an address is reported as not
    // supported even while the DAW is away.
    if (address.isEmpty()) {
        qCWarning(catOscBridge) << "[Kalder→DAW] No OSC path mapped for command:" << commandName;
        return notSent(NotSentReason::NotSupported);
    }
    // A peer known not to answer would carry the press out whenever it wakes, or never.
    if (const std::optional<NotSentReason> why = pressRefusal())
        return notSent(*why);
    send(address, argsForCommand(command, params));
    emit commandTranslated(kToDAW, QStringLiteral("%1 → %2").arg(commandName, address));
    qCDebug(catOscBridge) << "[Kalder→DAW]" << commandName << "→" << address;
    carriedOut();
}

// The one place a press is judged before it goes out, on the state the page
// shows: a peer answers once its pong came in, until its watchdog fires.
std::optional<KalderDAWBridge::NotSentReason> KalderOscBridge::pressRefusal() const
{
    // Tested first because dawResponding is false as well when the transport is down; the press is
    // then refused as NotConnected, not as NotResponding.
    if (!transport || !transport->isRunning() || !dawConnected)
        return NotSentReason::NotConnected;
    if (!dawResponding)
        return NotSentReason::NotResponding;
    return std::nullopt;
}

QVariantList KalderOscBridge::argsForCommand(KalderEnums::KalderCommand, const QVariantList&) const
{
    // Whatever the unit passed along is left out, so the command goes out as a bare address.
    return {};
}

void KalderOscBridge::sendCurrentStateToKalder()
{
    // A running transport is enough here. Unlike a press, the request does not wait for a pong.
    if (!dawConnected)
        return;
    qCDebug(catOscBridge) << "Sending /talvix/request/state to DAW";
    send(inboundPathTable.stateRequest, {});
}

void KalderOscBridge::send(const QString& address, const QVariantList& args)
{
    // Without a transport the message is dropped silently; callers that must report this check
    // beforehand, as pressRefusal does.
    if (transport)
        transport->sendMessage(address, args);
}

void KalderOscBridge::notifyKalder(const QString& commandName, const QVariantList& values)
{
    m_toUnit->offer(commandName, values);
}

void KalderOscBridge::handToUnit(const QString& commandName, const QVariantList& peerValues)
{
    QVariantList values = peerValues;
    // The controller is looked up at delivery, not when the message came in, because the unit may
    // have gone while the values sat in the throttle. Without a controller they are dropped.
    DeviceThreadController* controller = deviceGetter ? deviceGetter() : nullptr;
    if (!controller)
        return;
    // The source id goes in front of the peer's values, so a playback state { 1 } reaches the unit
    // as { id, 1 }.
    values.prepend(controller->isMaster() ? kMasterSourceId : kSpareSourceId);
    controller->sendNotification(commandName, values);
}

// Compares the path with the inbound table one entry at a time. Each branch checks the number of
// arguments before it indexes them and drops a message that is too short without a warning.
// Numbers that do not fit are logged and dropped whole, so the unit gets no half-filled
// notification.
void KalderOscBridge::handleInboundOscMessage(const QString& path, const QVariantList& args)
{
    const OscInboundPaths& p = inboundPathTable;
    if (path == p.playbackState) {
        if (args.isEmpty())
            return;
        const std::optional<int> state = argumentAs<int>(args.at(0));
        if (!state) {
            warnOutOfRange(path, args);
            return;
        }
        emit commandTranslated(kToKalder, QStringLiteral("playback/state:%1").arg(*state));
        notifyKalder(QStringLiteral("QLAB_PLAYING_STATUS"), { *state });
    } else if (path == p.current || path == p.selected) {
        if (args.size() < kTrackArgCount)
            return;
        // Both paths carry the same three arguments, so they share this branch and differ only in
        // the log text and the notification name.
        const bool current = path == p.current;
        // Converted before anything is emitted: a colour out of range, such as a negative 64-bit
        // number, drops the name along with it.
        const std::optional<uint> colour = argumentAs<uint>(args.at(2));
        if (!colour) {
            warnOutOfRange(path, args);
            return;
        }
        const QString name = args.at(0).toString();
        emit commandTranslated(kToKalder,
            (current ? QStringLiteral("playback/current:%1") : QStringLiteral("playback/selected:%1"))
                .arg(name));
        notifyKalder(
            current ? QStringLiteral("QLAB_CUR_PLAYING_TRACK") : QStringLiteral("QLAB_CUR_SEL_TRACK"),
            { name, args.at(1).toString(), *colour });
    } else if (path == p.progress) {
        if (args.size() < kProgressArgCount)
            return;
        // Remaining and total are read as numbers and truncated toward zero.
        const std::optional<int> remaining = CheckedInteger::truncated<int>(args.at(1).toDouble());
        const std::optional<int> total = CheckedInteger::truncated<int>(args.at(2).toDouble());
        if (!remaining || !total) {
            warnOutOfRange(path, args);
            return;
        }
        // A float prints in its own shortest form (10.5, 20.9), not as the double it widens to.
        const QVariant& elapsed = args.at(0);
        const QString elapsedText = elapsed.typeId() == QMetaType::Float
            ? shortestFloatText(elapsed.toFloat())
            : QString::number(elapsed.toDouble(), 'g', QLocale::FloatingPointShortest);
        emit commandTranslated(kToKalder, QStringLiteral("playback/progress elapsed:%1").arg(elapsedText));
        // The elapsed time appears only in the emitted text; the unit is given the remaining and
        // total times.
        notifyKalder(QStringLiteral("QLAB_PLAYING_DURATION"), { *remaining, *total });
    } else if (path == p.pong) {
        // A pong without an epoch cannot be matched to a ping, so it leaves the watchdog running.
        if (!args.isEmpty())
            handlePong(args);
    } else {
        qCDebug(catOscBridge) << "Unhandled inbound OSC path:" << path;
    }
}

// The four sync methods have no OSC message behind them here. They log the call and leave the
// peer, the timers and the flags as they were.
void KalderOscBridge::syncMovePlayhead(int)
{
    qCDebug(catOscBridge) << "syncMovePlayhead: not supported by OSC bridge";
}

void KalderOscBridge::syncConfirmPosition()
{
    qCDebug(catOscBridge) << "syncConfirmPosition: not supported by OSC bridge";
}

void KalderOscBridge::syncExecute(qint64, qint64)
{
    qCDebug(catOscBridge) << "syncExecute: not supported by OSC bridge";
}

void KalderOscBridge::syncFallbackExecute(int)
{
    qCDebug(catOscBridge) << "syncFallbackExecute: not supported by OSC bridge";
}
