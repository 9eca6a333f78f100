/*
 * Answers tray and quit requests by recording them. The three choices of the quit guard close the
 * confirmation in the same way, so only the recorded name tells them apart.
 */
#include "app/standin/StandInSystemTray.h"

void StandInQuitGuard::confirmQuit()
{
    record(QStringLiteral("confirmQuit"));
    m_confirmationOpen = false;
    emit confirmationChanged();
}

void StandInQuitGuard::cancelQuit()
{
    record(QStringLiteral("cancelQuit"));
    m_confirmationOpen = false;
    emit confirmationChanged();
}

void StandInQuitGuard::sendFirst()
{
    record(QStringLiteral("sendFirst"));
    m_confirmationOpen = false;
    emit confirmationChanged();
}

StandInSystemTray::StandInSystemTray(QObject* parent)
    : StandInObject(parent)
    , m_quitGuard(new StandInQuitGuard(this))
{
}

bool StandInSystemTray::handleCloseRequest()
{
    record(QStringLiteral("handleCloseRequest"));
    return m_closeAnswer;
}

void StandInSystemTray::minimizeToTray()
{
    record(QStringLiteral("minimizeToTray"));
}

void StandInSystemTray::quitFromTray()
{
    record(QStringLiteral("quitFromTray"));
    // Emitted after recording, so a handler of quitRequested() already finds the call counted.
    emit quitRequested();
}
