// The press path: every press that reaches a bridge ends carried out by the DAW
// or told "not sent" with its reason, and the bridge page's notice follows.
#include "bridge/KalderDAWBridge.h"

#include "bridge/KalderDAWBridgeText.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMutexLocker>

namespace {
Q_LOGGING_CATEGORY(lcPresses, "KalderDAWBridge")

// Presses told "not sent" are kept this long for a late outcome; older ones
// can no longer be carried out after all.
constexpr int kNotSentKept = 64;
// Distinct "not sent" lines counted at once; more start the counts again.
constexpr int kNoticeLinesCounted = 256;
const QString kUnnamedPress = QStringLiteral("COMMAND");
} // namespace

QString KalderDAWBridge::dawDisplayName() const
{
    return QStringLiteral("the DAW");
}

QString KalderDAWBridge::reasonText(NotSentReason reason) const
{
    const QString daw = dawDisplayName();
    switch (reason) {
    case NotSentReason::NotConnected:
        return QStringLiteral("%1 is not connected").arg(daw);
    case NotSentReason::NotResponding:
        return QStringLiteral("%1 is not responding").arg(daw);
    case NotSentReason::SessionNotReady:
        return QStringLiteral("the %1 session is not ready").arg(daw);
    case NotSentReason::UnknownCue:
        return QStringLiteral("unknown cue");
    case NotSentReason::Refused:
        return QStringLiteral("refused by %1").arg(daw);
    case NotSentReason::NotSupported:
        return QStringLiteral("not supported by %1").arg(daw);
    case NotSentReason::NoTarget:
        return QStringLiteral("no marker to go to");
    }
    return QStringLiteral("not carried out");
}

QString KalderDAWBridge::notSentNotice() const
{
    QMutexLocker lock(&m_pressLock);
    return m_notice;
}

int KalderDAWBridge::pressesAwaitingOutcome() const
{
    QMutexLocker lock(&m_pressLock);
    int count = 0;
    for (const PressRecord& record : m_presses)
        count += record.state != PressState::NotSent ? 1 : 0;
    return count;
}

KalderDAWBridge::PressTally KalderDAWBridge::pressTally() const
{
    QMutexLocker lock(&m_pressLock);
    return m_pressTally;
}

KalderDAWBridge::PressId KalderDAWBridge::openPressLocked(const QString& name)
{
    const PressId press = ++m_nextPress;
    m_presses.insert(press, { name, PressState::Open, QString() });
    ++m_pressTally.taken;
    return press;
}

void KalderDAWBridge::runPress(
    KalderEnums::KalderCommand command, const QString& commandName, const QVariantList& params)
{
    translatePress(takePress(command), command, commandName, params);
}

KalderDAWBridge::PressId KalderDAWBridge::takePress(KalderEnums::KalderCommand command)
{
    QMutexLocker lock(&m_pressLock);
    return openPressLocked(pressName(BridgeText::enumName(command)));
}

void KalderDAWBridge::translatePress(
    PressId press, KalderEnums::KalderCommand command, const QString& commandName, const QVariantList& params)
{
    QString closed;
    {
        QMutexLocker lock(&m_pressLock);
        closed = m_closedReason;
        if (closed.isEmpty())
            m_currentPress = press;
    }
    if (!closed.isEmpty())
        return pressNotSent(press, closed);
    translatingToDAW = true;
    translateKalderToDAW(command, commandName, params);
    translatingToDAW = false;
    bool leftOpen = false;
    {
        QMutexLocker lock(&m_pressLock);
        m_currentPress = 0;
        const auto it = m_presses.constFind(press);
        leftOpen = it != m_presses.constEnd() && it->state == PressState::Open;
    }
    // Nothing went out and nobody said why: told, never lost.
    if (leftOpen) {
        qCWarning(lcPresses).noquote()
            << "Press" << BridgeText::enumName(command) << "ended without an outcome - told as not sent";
        pressNotSent(press, QStringLiteral("not handled by the bridge"));
    }
}

KalderDAWBridge::PressId KalderDAWBridge::currentPress()
{
    QMutexLocker lock(&m_pressLock);
    if (m_currentPress == 0) {
        // A translation called outside runPress: its press is this outcome's alone.
        return openPressLocked(kUnnamedPress);
    }
    return m_currentPress;
}

KalderDAWBridge::PressId KalderDAWBridge::openPress(const QString& name)
{
    QMutexLocker lock(&m_pressLock);
    return openPressLocked(name);
}

KalderDAWBridge::PressId KalderDAWBridge::holdPress()
{
    const PressId press = currentPress();
    QMutexLocker lock(&m_pressLock);
    const auto it = m_presses.find(press);
    if (it != m_presses.end() && it->state == PressState::Open)
        it->state = PressState::Held;
    return press;
}

void KalderDAWBridge::setNoticeLocked(
    const QString& notice, PressId press, QString& changed, bool& emitChange)
{
    m_noticePress = press;
    if (notice == m_notice)
        return;
    m_notice = notice;
    changed = notice;
    emitChange = true;
}

QString KalderDAWBridge::noticeTextLocked(const QString& line) const
{
    const int times = m_noticeRepeats.value(line);
    return times > 1 ? QStringLiteral("%1 (%2 times)").arg(line).arg(times) : line;
}

void KalderDAWBridge::pressCarriedOut(PressId press)
{
    QString name;
    QString notice;
    bool noticeChanged = false;
    {
        QMutexLocker lock(&m_pressLock);
        const auto it = m_presses.find(press);
        if (it == m_presses.end())
            return; // carried out already, or never taken
        name = it->name;
        const QString toldLine = it->toldLine;
        if (it->state == PressState::NotSent) {
            ++m_pressTally.reversed;
            // Carried out after all: it no longer counts as not sent.
            const auto count = m_noticeRepeats.find(toldLine);
            if (count != m_noticeRepeats.end() && --count.value() <= 0)
                m_noticeRepeats.erase(count);
        } else {
            ++m_pressTally.carriedOut;
        }
        m_presses.erase(it);
        // A press older than the standing notice's leaves it: that press still failed.
        if (press >= m_noticePress && !m_notice.isEmpty()) {
            m_noticeRepeats.clear();
            m_noticeLine.clear();
            setNoticeLocked(QString(), press, notice, noticeChanged);
        } else if (!m_notice.isEmpty() && toldLine == m_noticeLine) {
            setNoticeLocked(noticeTextLocked(m_noticeLine), m_noticePress, notice, noticeChanged);
        }
    }
    emit commandCarriedOut(name);
    if (noticeChanged)
        emit notSentNoticeChanged(notice);
}

void KalderDAWBridge::pressNotSent(PressId press, const QString& reason)
{
    QString name;
    QString notice;
    bool noticeChanged = false;
    {
        QMutexLocker lock(&m_pressLock);
        const auto it = m_presses.find(press);
        // Carried out stays carried out; told once is enough.
        if (it == m_presses.end() || it->state == PressState::NotSent)
            return;
        it->state = PressState::NotSent;
        name = it->name;
        const QString line = QStringLiteral("%1 not sent: %2").arg(name, reason);
        it->toldLine = line;
        ++m_pressTally.notSent;
        // Only the newest can be carried out after all within reason; drop the oldest.
        int kept = 0;
        for (auto i = m_presses.end(); i != m_presses.begin();) {
            --i;
            if (i->state == PressState::NotSent && ++kept > kNotSentKept) {
                m_presses.erase(i);
                break;
            }
        }
        if (m_noticeRepeats.size() >= kNoticeLinesCounted && !m_noticeRepeats.contains(line))
            m_noticeRepeats.clear();
        ++m_noticeRepeats[line];
        m_noticeLine = line;
        setNoticeLocked(noticeTextLocked(line), press, notice, noticeChanged);
    }
    qCWarning(lcPresses).noquote() << QStringLiteral("[Kalder→%1]").arg(dawDisplayName()) << name
                                   << "not sent:" << reason;
    emit commandNotSent(name, reason);
    if (noticeChanged)
        emit notSentNoticeChanged(notice);
}

void KalderDAWBridge::endPressesInFlight(const QString& reason)
{
    QList<PressId> inFlight;
    {
        QMutexLocker lock(&m_pressLock);
        for (auto it = m_presses.cbegin(); it != m_presses.cend(); ++it) {
            if (it->state != PressState::NotSent)
                inFlight << it.key();
        }
    }
    for (const PressId press : inFlight)
        pressNotSent(press, reason);
}

void KalderDAWBridge::closePresses(const QString& reason)
{
    {
        QMutexLocker lock(&m_pressLock);
        m_closedReason = reason;
    }
    // Presses the unit's queued signals still carry for this bridge: taken now,
    // while the bridge stands, and told.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    dropDeferredCommand(m_sync.apply(SyncedStart::Event::TakeDeferred).deferred, reason);
    endPressesInFlight(reason);
}

void KalderDAWBridge::endHeldPresses(const QString& reason)
{
    // The old unit's presses still queued go the usual way, before it is let go.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    endPressesInFlight(reason);
}
