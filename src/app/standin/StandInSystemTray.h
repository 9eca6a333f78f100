#pragma once

#include "app/standin/StandInObject.h"

// The quit guard as the window sees it: the test opens the question.
class StandInQuitGuard : public StandInObject
{
    Q_OBJECT
    Q_PROPERTY(bool confirmationOpen MEMBER m_confirmationOpen NOTIFY confirmationChanged)
    Q_PROPERTY(QString confirmationText MEMBER m_confirmationText NOTIFY confirmationChanged)
    Q_PROPERTY(QString confirmationTitle MEMBER m_confirmationTitle NOTIFY confirmationChanged)
    Q_PROPERTY(QString quitAnswerText MEMBER m_quitAnswerText NOTIFY confirmationChanged)
    Q_PROPERTY(QString sendFirstText MEMBER m_sendFirstText NOTIFY confirmationChanged)

public:
    using StandInObject::StandInObject;

    Q_INVOKABLE void confirmQuit();
    Q_INVOKABLE void cancelQuit();
    Q_INVOKABLE void sendFirst();

signals:
    void confirmationChanged();

private:
    bool m_confirmationOpen = false;
    QString m_confirmationText;
    // As the real guard words a quit during a flash, until a test says otherwise.
    QString m_confirmationTitle = QStringLiteral("Firmware Update in Progress");
    QString m_quitAnswerText = QStringLiteral("Quit Anyway");
    QString m_sendFirstText;
};

// The tray manager as the window sees it: the answer to a close request is set by
// the test (true: quit; false: keep running in the background).
class StandInSystemTray : public StandInObject
{
    Q_OBJECT
    // True, as the real manager answers when the system has no tray.
    Q_PROPERTY(bool closeAnswer MEMBER m_closeAnswer NOTIFY closeAnswerChanged)
    Q_PROPERTY(QObject* quitGuard READ quitGuard CONSTANT)

public:
    explicit StandInSystemTray(QObject* parent = nullptr);

    QObject* quitGuard() const { return m_quitGuard; }

    Q_INVOKABLE bool handleCloseRequest();
    Q_INVOKABLE void minimizeToTray();
    Q_INVOKABLE void quitFromTray();

signals:
    void closeAnswerChanged();
    void quitRequested();

private:
    bool m_closeAnswer = true;
    StandInQuitGuard* m_quitGuard;
};
