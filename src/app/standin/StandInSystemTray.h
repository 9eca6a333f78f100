#pragma once

#include "app/standin/StandInObject.h"

// The tray manager as the window sees it: the answer to a close request is set by
// the test (true: quit; false: keep running in the background).
class StandInSystemTray : public StandInObject
{
    Q_OBJECT
    // True, as the real manager answers when the system has no tray.
    Q_PROPERTY(bool closeAnswer MEMBER m_closeAnswer NOTIFY closeAnswerChanged)

public:
    using StandInObject::StandInObject;

    Q_INVOKABLE bool handleCloseRequest();
    Q_INVOKABLE void minimizeToTray();
    Q_INVOKABLE void quitFromTray();

signals:
    void closeAnswerChanged();
    void quitRequested();

private:
    bool m_closeAnswer = true;
};
