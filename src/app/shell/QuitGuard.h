#pragma once

#include "device/protocol/IProtocolTimeSource.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

// Keeps a quit from cutting a firmware flash short, which would leave the unit
// in its boot loader with a partial image. While a flash runs, a user's quit
// (the tray's Quit, the window's close) asks first: the window shows the
// question while `confirmationOpen`; a quit from a signal waits for the flash
// to end, at most kSignalFlashWaitMs, then stops it. Every quit it lets through
// takes the one orderly way given to it. GUI thread.
class QuitGuard : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool confirmationOpen READ isConfirmationOpen NOTIFY confirmationChanged)
    Q_PROPERTY(QString confirmationText READ confirmationText NOTIFY confirmationChanged)

public:
    // What the guard needs of the firmware flow.
    struct FlashActivity
    {
        std::function<bool()> running; // a flash, or the unit's way into it, is under way
        std::function<QString()> unitName; // the unit being flashed
        std::function<void()> stop; // stops it: dfu-util ended, its file removed
    };

    // How long a quit from a signal waits for a running flash: longer than a
    // whole flash of the unit takes, shorter than a service manager's patience.
    static constexpr int kSignalFlashWaitMs = 90000;
    static constexpr const char* kConfirmationText
        = "The firmware of %1 is being updated. Quitting now stops the update and leaves the unit in its "
          "boot loader with a partial firmware image.\n\nKeep TalvixLink running until the update has "
          "finished.";
    static constexpr const char* kUnknownUnit = "the Kalder";

    QuitGuard(std::function<void()> quitNow, std::shared_ptr<IProtocolTimeSource> timeSource,
        QObject* parent = nullptr);
    ~QuitGuard() override;

    void setFlashActivity(FlashActivity activity);
    bool isFlashRunning() const;
    bool isConfirmationOpen() const { return m_confirmationOpen; }
    QString confirmationText() const;
    bool isWaitingForFlash() const { return m_waitingForFlash; }

    // A user's quit: true when it went through at once, false while it asks.
    bool requestQuit();
    // A quit from a signal. A second one while the first waits stops the flash at once.
    void requestQuitFromSignal(int signalNumber);

public slots:
    // The question's answers: quit anyway (the flash is stopped first), or keep running.
    void confirmQuit();
    void cancelQuit();
    // The flow reports every change of its state here.
    void onFlashActivityChanged();

signals:
    void confirmationChanged();
    // The question opened: the window is to be shown, so it can be answered.
    void confirmationRequested();

private:
    void setConfirmationOpen(bool open);
    void stopFlashAndQuit(const char* why);

    std::function<void()> m_quitNow;
    std::shared_ptr<IProtocolTimeSource> m_timeSource;
    std::unique_ptr<IProtocolTimer> m_waitTimer;
    FlashActivity m_flash;
    QString m_unitName; // kept from while the flash ran: the unit may be gone by then
    bool m_confirmationOpen = false;
    bool m_waitingForFlash = false;
};
