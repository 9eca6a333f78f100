#pragma once

#include <QObject>
#include <QSharedMemory>
#include <QString>

class QLocalServer;

// Keeps the application to one running instance per user: the first start
// holds a one-byte shared memory segment and listens on a local server under
// the key; a later start finds it, connects (which is the whole request to come
// to the front) and ends. Native names of both come from Qt (below TMPDIR here),
// made from the key and the user, so users of one computer never meet in the
// shared temporary folder; the server answers only its own user.
class SingleApplication : public QObject
{
    Q_OBJECT

public:
    static constexpr int kConnectWaitMs = 500;
    static constexpr int kSegmentSize = 1;

    enum class Claim {
        Claimed, // this process holds the key and listens for later starts
        AnotherRunning, // another instance runs and was asked to come to the front
        Failed, // the segment could not be created even after the clean-up
    };

    explicit SingleApplication(const QString& key, QObject* parent = nullptr);
    // For tests: the guard as another user's start would make it.
    SingleApplication(const QString& key, const QString& user, QObject* parent = nullptr);
    ~SingleApplication() override;

    // Asked once at start-up.
    Claim claim();
    // True for AnotherRunning and Failed: either way this process must not run on.
    bool isRunning();
    // Why the last claim failed; empty otherwise.
    QString errorString() const { return m_error; }

    // The running user's numeric id (its name where there is none).
    static QString currentUser();
    // What the segment and the server are named for a user.
    static QString perUserKey(const QString& key, const QString& user);

signals:
    void instanceStarted();

private slots:
    void receiveActivationRequest();

private:
    bool otherInstanceAnswers();

    QString m_key;
    QSharedMemory m_memory;
    QLocalServer* m_server = nullptr;
    QString m_error;
};
