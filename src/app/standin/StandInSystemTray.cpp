#include "app/standin/StandInSystemTray.h"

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
    emit quitRequested();
}
