#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP end the application the orderly way, as its Quit
// does: the handler only writes the signal's number into a socket pair, and
// the event loop reads it and emits quitRequested. One instance per process;
// destroying it gives the signals back their default action.
class QuitSignals : public QObject
{
    Q_OBJECT

public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

    bool isInstalled() const { return m_notifier != nullptr; }
    // "SIGTERM" for SIGTERM, and so on; the number for any other.
    static QString signalName(int signalNumber);

signals:
    void quitRequested(int signalNumber);

private:
    void onReadable();

    QSocketNotifier* m_notifier = nullptr;
};
