/*
 * Decides whether a quit goes through now, asks first or waits, by calling back for a running
 * flash, a running Send and unsent edits, in that order. A user's quit enters at requestQuit() and
 * moves m_question, which the dialog texts and confirmQuit() switch on. A quit from a signal
 * enters at requestQuitFromSignal() and sets the wait flags instead. A wait ends when the flow
 * reports a change through its slot or when its single-shot timer fires. The quit itself is always
 * a call of m_quitNow.
 */
#include "app/shell/QuitGuard.h"

#include <QLoggingCategory>

#include <utility>

Q_LOGGING_CATEGORY(lcQuitGuard, "app.tray")

namespace {
constexpr int kMsPerSecond = 1000;
} // namespace

// Both quitNow and timeSource are required, since they are used without a check. The activity
// callbacks set later may each be left empty.
QuitGuard::QuitGuard(
    std::function<void()> quitNow, std::shared_ptr<IProtocolTimeSource> timeSource, QObject* parent)
    : QObject(parent)
    , m_quitNow(std::move(quitNow))
    , m_timeSource(std::move(timeSource))
{
    m_waitTimer = m_timeSource->createTimer(
        this, IProtocolTimeSource::TimerKind::SingleShot, IProtocolTimeSource::Precision::Coarse, [this] {
            qCWarning(lcQuitGuard) << "The firmware update did not finish within" << kSignalFlashWaitMs
                                   << "ms of the quit signal";
            stopFlashAndQuit("the wait for it ran out");
        });
    m_writeWaitTimer = m_timeSource->createTimer(
        this, IProtocolTimeSource::TimerKind::SingleShot, IProtocolTimeSource::Precision::Coarse, [this] {
            qCWarning(lcQuitGuard).noquote() << "The Send to" << m_writeUnitName << "did not finish within"
                                             << kWriteWaitMs << "ms of the quit - quitting";
            // The wait is cleared before the question, so that slots on confirmationChanged
            // already find isWaitingForWrite() false.
            endWriteWait();
            setQuestion(Question::NONE);
            m_quitNow();
        });
}

QuitGuard::~QuitGuard() = default;

void QuitGuard::setFlashActivity(FlashActivity activity)
{
    m_flash = std::move(activity);
    // Run at once because a flash may already be under way, and its unit name is then remembered.
    // Setting an idle activity during a wait counts as the end of the flash and quits.
    onFlashActivityChanged();
}

void QuitGuard::setWriteActivity(WriteActivity activity)
{
    m_write = std::move(activity);
    onWriteActivityChanged();
}

void QuitGuard::setUnsentEdits(UnsentEdits edits)
{
    m_unsent = std::move(edits);
}

bool QuitGuard::isFlashRunning() const
{
    // An unset callback reads as idle, so a guard without activities lets a quit straight through.
    return m_flash.running && m_flash.running();
}

bool QuitGuard::isWriteRunning() const
{
    return m_write.running && m_write.running();
}

QStringList QuitGuard::unsentEdits() const
{
    return m_unsent.units ? m_unsent.units() : QStringList();
}

bool QuitGuard::wouldAsk() const
{
    return isFlashRunning() || isWriteRunning() || !unsentEdits().isEmpty();
}

QString QuitGuard::confirmationTitle() const
{
    // Without a default label, a compiler that checks enum switches can point here when Question
    // gains a value.
    switch (m_question) {
    case Question::FLASH:
        return QStringLiteral("Firmware Update in Progress");
    case Question::WRITE:
        return QStringLiteral("Send in Progress");
    case Question::WAITING:
        return QStringLiteral("Quitting After the Send");
    case Question::UNSENT:
        return QStringLiteral("Edits Not Sent");
    case Question::NONE:
        break;
    }
    return {};
}

QString QuitGuard::confirmationText() const
{
    const auto named
        = [](const QString& name) { return name.isEmpty() ? QString::fromLatin1(kUnknownUnit) : name; };
    switch (m_question) {
    case Question::FLASH:
        return QString::fromLatin1(kConfirmationText).arg(named(m_unitName));
    case Question::WRITE:
        // The limit is shown in whole seconds: 60000 ms becomes 60.
        return QString::fromLatin1(kWriteText).arg(named(m_writeUnitName)).arg(kWriteWaitMs / kMsPerSecond);
    case Question::WAITING:
        return QString::fromLatin1(kWaitingText).arg(named(m_writeUnitName)).arg(kWriteWaitMs / kMsPerSecond);
    case Question::UNSENT: {
        QString text = QString::fromLatin1(kUnsentText).arg(m_unsentShown.join(QLatin1Char('\n')));
        // Filled only by sendFirst(). requestQuit() and quitUnlessUnsent() clear it before they
        // ask, so a fresh question does not list refusals from an earlier one.
        if (!m_notSent.isEmpty())
            text += QString::fromLatin1(kNotSentText).arg(m_notSent.join(QLatin1Char('\n')));
        return text;
    }
    case Question::NONE:
        break;
    }
    return {};
}

QString QuitGuard::quitAnswerText() const
{
    switch (m_question) {
    case Question::FLASH:
    case Question::UNSENT:
        return QStringLiteral("Quit Anyway");
    case Question::WRITE:
        return QStringLiteral("Quit When Done");
    case Question::WAITING:
    case Question::NONE:
        break;
    }
    return {};
}

QString QuitGuard::sendFirstText() const
{
    return m_question == Question::UNSENT ? QStringLiteral("Send First") : QString();
}

// Updates both names without emitting confirmationChanged, unlike the activity slots. An empty
// answer keeps the last known name, so the texts fall back to kUnknownUnit only while no name has
// ever been reported.
void QuitGuard::rememberUnitNames()
{
    if (isFlashRunning()) {
        const QString name = m_flash.unitName ? m_flash.unitName() : QString();
        if (!name.isEmpty())
            m_unitName = name;
    }
    if (isWriteRunning()) {
        const QString name = m_write.unitName ? m_write.unitName() : QString();
        if (!name.isEmpty())
            m_writeUnitName = name;
    }
}

bool QuitGuard::requestQuit()
{
    // Catches up with a flash whose end was not reported yet, closing a stale FLASH question
    // before the new decision.
    onFlashActivityChanged();
    rememberUnitNames();
    if (isFlashRunning()) {
        qCInfo(lcQuitGuard).noquote()
            << "Quit requested while the firmware of" << m_unitName << "is being updated - asking first";
        ask(Question::FLASH);
        return false;
    }
    if (m_waitingForWrite)
        return false; // the quit asked for already waits for the Send
    if (isWriteRunning()) {
        qCInfo(lcQuitGuard).noquote()
            << "Quit requested while a Send to" << m_writeUnitName << "runs - asking first";
        ask(Question::WRITE);
        return false;
    }
    m_unsentShown = unsentEdits();
    if (!m_unsentShown.isEmpty()) {
        qCInfo(lcQuitGuard).noquote() << "Quit requested with edits not sent - asking first:"
                                      << m_unsentShown.join(QStringLiteral("; "));
        m_notSent.clear();
        ask(Question::UNSENT);
        return false;
    }
    // Closes a question left open by an earlier request, such as UNSENT when the edits have been
    // sent in the meantime.
    setQuestion(Question::NONE);
    m_quitNow();
    return true;
}

void QuitGuard::requestQuitFromSignal(int signalNumber)
{
    onFlashActivityChanged();
    rememberUnitNames();
    if (m_waitingForFlash) {
        qCWarning(lcQuitGuard) << "Second quit signal" << signalNumber << "while waiting for the update";
        stopFlashAndQuit("a second quit signal came");
        return;
    }
    // Meant for a wait that a signal began. When the user's own quit began it, the first signal
    // falls through to the Send check below, which takes that wait over.
    if (m_waitingForWrite && !m_writeWaitAsks) {
        qCWarning(lcQuitGuard).noquote()
            << "Second quit signal" << signalNumber << "while waiting for the Send to" << m_writeUnitName
            << "- quitting without it";
        endWriteWait();
        setQuestion(Question::NONE);
        m_quitNow();
        return;
    }
    if (isFlashRunning()) {
        qCWarning(lcQuitGuard).noquote()
            << "Quit signal while the firmware of" << m_unitName << "is being updated - waiting up to"
            << kSignalFlashWaitMs << "ms for it to finish";
        m_waitingForFlash = true;
        m_waitTimer->start(kSignalFlashWaitMs);
        return;
    }
    if (isWriteRunning()) {
        qCWarning(lcQuitGuard).noquote() << "Quit signal while a Send to" << m_writeUnitName
                                         << "runs - waiting up to" << kWriteWaitMs << "ms for it to finish";
        // Nobody answers a question now; a quit of the user's that asked becomes this one.
        setQuestion(Question::NONE);
        waitForWrite(false);
        return;
    }
    if (const QStringList unsent = unsentEdits(); !unsent.isEmpty())
        qCWarning(lcQuitGuard).noquote()
            << "Quit signal with edits not sent; they are lost:" << unsent.join(QStringLiteral("; "));
    setQuestion(Question::NONE);
    m_quitNow();
}

void QuitGuard::confirmQuit()
{
    switch (m_question) {
    case Question::FLASH:
        setQuestion(Question::NONE);
        if (isFlashRunning())
            stopFlashAndQuit("the user chose to quit");
        else
            m_quitNow();
        return;
    case Question::WRITE:
        // A reported end of the Send has already closed this question, so the path below this
        // branch serves a Send that ended unreported. Unsent edits can still hold the quit up
        // there.
        if (isWriteRunning()) {
            waitForWrite(true);
            return;
        }
        setQuestion(Question::NONE);
        quitUnlessUnsent();
        return;
    case Question::UNSENT:
        qCInfo(lcQuitGuard).noquote()
            << "Quitting without sending:" << m_unsentShown.join(QStringLiteral("; "));
        setQuestion(Question::NONE);
        m_quitNow();
        return;
    case Question::WAITING:
    case Question::NONE:
        return;
    }
}

void QuitGuard::sendFirst()
{
    if (m_question != Question::UNSENT)
        return;
    // sendAll has to have its writes counted as running by the time it returns, because
    // isWriteRunning() decides just below whether there is anything to wait for.
    m_notSent = m_unsent.sendAll ? m_unsent.sendAll() : QStringList();
    onWriteActivityChanged();
    rememberUnitNames();
    // One unit taking its edits is enough to wait, even when m_notSent names others. If those are
    // still listed as unsent when the Send ends, quitUnlessUnsent() asks about them.
    if (isWriteRunning()) {
        qCInfo(lcQuitGuard).noquote() << "Sending the edits before quitting";
        waitForWrite(true);
        return;
    }
    // Nothing could be sent: the question stays, and says why.
    qCWarning(lcQuitGuard).noquote() << "The edits could not be sent before quitting:"
                                     << m_notSent.join(QStringLiteral("; "));
    m_unsentShown = unsentEdits();
    if (m_unsentShown.isEmpty()) {
        setQuestion(Question::NONE);
        m_quitNow();
        return;
    }
    // The question is UNSENT before and after, so setQuestion() would emit nothing; the text has
    // changed and needs the signal all the same.
    emit confirmationChanged();
}

void QuitGuard::cancelQuit()
{
    if (m_question == Question::NONE)
        return;
    // Drops the pending quit and its timer while the Send itself runs on. A wait begun by a signal
    // opens no question, so with none open the early return leaves it alone.
    if (m_waitingForWrite)
        endWriteWait();
    qCInfo(lcQuitGuard) << "Quit cancelled: TalvixLink keeps running";
    setQuestion(Question::NONE);
}

void QuitGuard::onFlashActivityChanged()
{
    if (isFlashRunning()) {
        const QString name = m_flash.unitName ? m_flash.unitName() : QString();
        if (!name.isEmpty() && name != m_unitName) {
            m_unitName = name;
            if (m_question == Question::FLASH)
                emit confirmationChanged();
        }
        return;
    }
    if (m_waitingForFlash) {
        qCInfo(lcQuitGuard) << "The firmware update has ended - quitting";
        m_waitingForFlash = false;
        m_waitTimer->stop();
        // The quit moves on from one wait to the next, so a signal's quit can take up to 90 s for
        // the flash and then 60 s for the Send, 150 s in all.
        if (isWriteRunning()) {
            waitForWrite(false);
            return;
        }
        m_quitNow();
    }
    // An answer is no longer needed; the user's quit stays a choice of the user's.
    if (m_question == Question::FLASH)
        setQuestion(Question::NONE);
}

void QuitGuard::onWriteActivityChanged()
{
    if (isWriteRunning()) {
        const QString name = m_write.unitName ? m_write.unitName() : QString();
        if (!name.isEmpty() && name != m_writeUnitName) {
            m_writeUnitName = name;
            if (m_question == Question::WRITE || m_question == Question::WAITING)
                emit confirmationChanged();
        }
        return;
    }
    if (m_waitingForWrite) {
        qCInfo(lcQuitGuard).noquote() << "The Send to" << m_writeUnitName << "has ended";
        // Copied first, because endWriteWait() resets it. A user's quit may still stop for unsent
        // edits, whereas a signal's goes straight through.
        const bool asks = m_writeWaitAsks;
        endWriteWait();
        setQuestion(Question::NONE);
        if (asks)
            quitUnlessUnsent();
        else
            m_quitNow();
        return;
    }
    // Closes without quitting, since the user has not answered yet; leaving now takes a new
    // request.
    if (m_question == Question::WRITE)
        setQuestion(Question::NONE);
}

void QuitGuard::waitForWrite(bool usersQuit)
{
    m_waitingForWrite = true;
    m_writeWaitAsks = usersQuit;
    // A timer already running is kept, so taking a wait over does not extend it: a signal 20 s
    // into a user's 60 s wait leaves 40 s.
    if (!m_writeWaitTimer->isActive())
        m_writeWaitTimer->start(kWriteWaitMs);
    // Only a user's wait is shown, which also gives cancelQuit() an open question to act on.
    if (usersQuit)
        setQuestion(Question::WAITING);
}

void QuitGuard::endWriteWait()
{
    m_waitingForWrite = false;
    m_writeWaitAsks = false;
    m_writeWaitTimer->stop();
}

void QuitGuard::quitUnlessUnsent()
{
    // A Send that failed leaves its edits unsent: the user hears of them before they go.
    m_unsentShown = unsentEdits();
    if (!m_unsentShown.isEmpty()) {
        m_notSent.clear();
        ask(Question::UNSENT);
        return;
    }
    m_quitNow();
}

void QuitGuard::ask(Question question)
{
    setQuestion(question);
    // Emitted even when the same question is already open, so a repeated quit request calls for
    // the window again although setQuestion() emits nothing.
    emit confirmationRequested();
}

// The one place that changes m_question. Setting the current value emits nothing, so callers can
// clear the question without checking it first.
void QuitGuard::setQuestion(Question question)
{
    if (m_question == question)
        return;
    m_question = question;
    emit confirmationChanged();
}

void QuitGuard::stopFlashAndQuit(const char* why)
{
    // Cleared before stop() is called: should the flow report the end of the flash from inside
    // that call, onFlashActivityChanged() finds no wait and does not quit a second time.
    m_waitingForFlash = false;
    m_waitTimer->stop();
    if (isFlashRunning() && m_flash.stop) {
        qCWarning(lcQuitGuard) << "Stopping the firmware update before quitting:" << why;
        m_flash.stop();
    }
    m_quitNow();
}
