#pragma once

#include "device/protocol/IProtocolTimeSource.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// Keeps a quit from costing the units or the user their data. A firmware flash
// cut short leaves the unit in its boot loader with a partial image; a Send cut
// short can leave a unit with less than it held (its setlists are erased before
// they are written again); edits not sent live in memory only and end with the
// process. While any of these holds, a user's quit (the tray's Quit, the
// window's close) asks first: the window shows the question while
// `confirmationOpen`. A quit that goes ahead while a Send runs waits for the
// Send to end, at most kWriteWaitMs, before the device threads stop. A quit from
// a signal asks nothing: it waits for a flash (at most kSignalFlashWaitMs, then
// stops it) and for a Send (at most kWriteWaitMs). Every quit it lets through
// takes the one orderly way given to it. GUI thread.
class QuitGuard : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool confirmationOpen READ isConfirmationOpen NOTIFY confirmationChanged)
    Q_PROPERTY(QString confirmationTitle READ confirmationTitle NOTIFY confirmationChanged)
    Q_PROPERTY(QString confirmationText READ confirmationText NOTIFY confirmationChanged)
    // The answer that quits (empty while the guard only waits), and the one that sends first.
    Q_PROPERTY(QString quitAnswerText READ quitAnswerText NOTIFY confirmationChanged)
    Q_PROPERTY(QString sendFirstText READ sendFirstText NOTIFY confirmationChanged)

public:
    // What the guard needs of the firmware flow.
    struct FlashActivity
    {
        std::function<bool()> running; // a flash, or the unit's way into it, is under way
        std::function<QString()> unitName; // the unit being flashed
        std::function<void()> stop; // stops it: dfu-util ended, its file removed
    };
    // What the guard needs of the configuration writes of every unit.
    struct WriteActivity
    {
        std::function<bool()> running; // a write was sent to a unit and is not yet answered
        std::function<QString()> unitName; // the unit written
    };
    // What the guard needs of the edits not yet on their units.
    struct UnsentEdits
    {
        std::function<QStringList()> units; // one line per unit with edits not sent; empty when none
        std::function<QStringList()> sendAll; // sends them; the units that cannot take them now, and why
    };

    enum class Question { NONE, FLASH, WRITE, UNSENT, WAITING };

    // How long a quit from a signal waits for a running flash: longer than a
    // whole flash of the unit takes, shorter than a service manager's patience.
    static constexpr int kSignalFlashWaitMs = 90000;
    // How long any quit waits for a running Send: a Send of the fullest unit
    // (every pad, eight setlists of 120 tracks) takes some 20 s at the unit's pace.
    static constexpr int kWriteWaitMs = 60000;
    static constexpr const char* kConfirmationText
        = "The firmware of %1 is being updated. Quitting now stops the update and leaves the unit in its "
          "boot loader with a partial firmware image.\n\nKeep TalvixLink running until the update has "
          "finished.";
    static constexpr const char* kWriteText
        = "TalvixLink is sending edits to %1. Quitting in the middle could leave the unit with less than "
          "it held: its setlists are erased before they are written again.\n\nQuit When Done waits for "
          "the Send to finish, at most %2 seconds, and then quits.";
    static constexpr const char* kWaitingText
        = "TalvixLink quits as soon as the Send to %1 has finished, at most %2 seconds from when the quit "
          "was asked for, so the unit keeps its data.";
    static constexpr const char* kUnsentText
        = "These edits are not on their units yet:\n%1\n\nTalvixLink keeps edits only while it runs: "
          "quitting now loses them. Send First sends them and quits once the units have them.";
    static constexpr const char* kNotSentText = "\n\nNot sent:\n%1";
    static constexpr const char* kUnknownUnit = "the Kalder";

    QuitGuard(std::function<void()> quitNow, std::shared_ptr<IProtocolTimeSource> timeSource,
        QObject* parent = nullptr);
    ~QuitGuard() override;

    void setFlashActivity(FlashActivity activity);
    void setWriteActivity(WriteActivity activity);
    void setUnsentEdits(UnsentEdits edits);
    bool isFlashRunning() const;
    bool isWriteRunning() const;
    QStringList unsentEdits() const;
    // A user's quit would ask now.
    bool wouldAsk() const;
    bool isConfirmationOpen() const { return m_question != Question::NONE; }
    Question question() const { return m_question; }
    QString confirmationTitle() const;
    QString confirmationText() const;
    QString quitAnswerText() const;
    QString sendFirstText() const;
    bool isWaitingForFlash() const { return m_waitingForFlash; }
    bool isWaitingForWrite() const { return m_waitingForWrite; }

    // A user's quit: true when it went through at once, false while it asks.
    bool requestQuit();
    // A quit from a signal. A second one while the first waits stops the flash
    // at once, or quits without waiting for the Send.
    void requestQuitFromSignal(int signalNumber);

public slots:
    // The question's answers: quit (a flash is stopped first; a Send is waited
    // for), send the edits first, or keep running.
    void confirmQuit();
    void sendFirst();
    void cancelQuit();
    // The flows report every change of their state here.
    void onFlashActivityChanged();
    void onWriteActivityChanged();

signals:
    void confirmationChanged();
    // The question opened: the window is to be shown, so it can be answered.
    void confirmationRequested();

private:
    void ask(Question question);
    void setQuestion(Question question);
    void stopFlashAndQuit(const char* why);
    // Quits once the running Send has ended; a user's quit then asks about
    // edits the Send did not take.
    void waitForWrite(bool usersQuit);
    void endWriteWait();
    // What a quit does once no flash and no Send stand in its way.
    void quitUnlessUnsent();
    void rememberUnitNames();

    std::function<void()> m_quitNow;
    std::shared_ptr<IProtocolTimeSource> m_timeSource;
    std::unique_ptr<IProtocolTimer> m_waitTimer;
    std::unique_ptr<IProtocolTimer> m_writeWaitTimer;
    FlashActivity m_flash;
    WriteActivity m_write;
    UnsentEdits m_unsent;
    QString m_unitName; // kept from while the flash ran: the unit may be gone by then
    QString m_writeUnitName; // likewise for the Send
    QStringList m_unsentShown; // as asked about, with what could not be sent
    QStringList m_notSent;
    Question m_question = Question::NONE;
    bool m_waitingForFlash = false;
    bool m_waitingForWrite = false;
    bool m_writeWaitAsks = false; // the wait is a user's quit's
};
