#include "app/shell/QuitGuard.h"

#include <QLoggingCategory>

#include <utility>

Q_LOGGING_CATEGORY(lcQuitGuard, "app.tray")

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
}

QuitGuard::~QuitGuard() = default;

void QuitGuard::setFlashActivity(FlashActivity activity)
{
    m_flash = std::move(activity);
    onFlashActivityChanged();
}

bool QuitGuard::isFlashRunning() const
{
    return m_flash.running && m_flash.running();
}

QString QuitGuard::confirmationText() const
{
    if (!m_confirmationOpen)
        return {};
    return QString::fromLatin1(kConfirmationText)
        .arg(m_unitName.isEmpty() ? QString::fromLatin1(kUnknownUnit) : m_unitName);
}

bool QuitGuard::requestQuit()
{
    onFlashActivityChanged();
    if (!isFlashRunning()) {
        m_quitNow();
        return true;
    }
    qCInfo(lcQuitGuard).noquote() << "Quit requested while the firmware of" << m_unitName
                                  << "is being updated - asking first";
    setConfirmationOpen(true);
    emit confirmationRequested();
    return false;
}

void QuitGuard::requestQuitFromSignal(int signalNumber)
{
    onFlashActivityChanged();
    if (m_waitingForFlash) {
        qCWarning(lcQuitGuard) << "Second quit signal" << signalNumber << "while waiting for the update";
        stopFlashAndQuit("a second quit signal came");
        return;
    }
    if (!isFlashRunning()) {
        m_quitNow();
        return;
    }
    qCWarning(lcQuitGuard).noquote() << "Quit signal while the firmware of" << m_unitName
                                     << "is being updated - waiting up to" << kSignalFlashWaitMs
                                     << "ms for it to finish";
    m_waitingForFlash = true;
    m_waitTimer->start(kSignalFlashWaitMs);
}

void QuitGuard::confirmQuit()
{
    if (!m_confirmationOpen)
        return;
    setConfirmationOpen(false);
    if (isFlashRunning())
        stopFlashAndQuit("the user chose to quit");
    else
        m_quitNow();
}

void QuitGuard::cancelQuit()
{
    if (!m_confirmationOpen)
        return;
    qCInfo(lcQuitGuard) << "Quit cancelled: the firmware update goes on";
    setConfirmationOpen(false);
}

void QuitGuard::onFlashActivityChanged()
{
    if (isFlashRunning()) {
        const QString name = m_flash.unitName ? m_flash.unitName() : QString();
        if (!name.isEmpty() && name != m_unitName) {
            m_unitName = name;
            if (m_confirmationOpen)
                emit confirmationChanged();
        }
        return;
    }
    if (m_waitingForFlash) {
        qCInfo(lcQuitGuard) << "The firmware update has ended - quitting";
        m_waitingForFlash = false;
        m_waitTimer->stop();
        m_quitNow();
    }
    // An answer is no longer needed; the user's quit stays a choice of the user's.
    setConfirmationOpen(false);
}

void QuitGuard::setConfirmationOpen(bool open)
{
    if (m_confirmationOpen == open)
        return;
    m_confirmationOpen = open;
    emit confirmationChanged();
}

void QuitGuard::stopFlashAndQuit(const char* why)
{
    m_waitingForFlash = false;
    m_waitTimer->stop();
    if (isFlashRunning() && m_flash.stop) {
        qCWarning(lcQuitGuard) << "Stopping the firmware update before quitting:" << why;
        m_flash.stop();
    }
    m_quitNow();
}
