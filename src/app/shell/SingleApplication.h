#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

// Keeps the application to one running instance per user: the first start
// holds a lock file and listens on a local server under the key; a later start
// finds the lock held, connects (which is the whole request to come to the
// front) and ends. Both live in the user's own runtime folder, which no other
// user can enter, so nothing another user creates (in the shared temporary
// folder or anywhere else) can hold the key or stop the start.
class SingleApplication : public QObject
{
    Q_OBJECT

public:
    static constexpr int kConnectWaitMs = 500;
    // Beside the user's cache folder when XDG_RUNTIME_DIR names no folder of theirs.
    static constexpr const char* kFallbackRuntimeFolder = "talvixlink-runtime";
    static constexpr const char* kLockSuffix = ".lock";
    static constexpr const char* kServerSuffix = ".socket";

    enum class Claim {
        Claimed, // this process holds the key and listens for later starts
        AnotherRunning, // another instance runs and was asked to come to the front
        Failed, // no folder of the user's own for the key, or the lock could not be taken
    };

    explicit SingleApplication(const QString& key, QObject* parent = nullptr);
    // For tests: the guard with its files in that folder, as another user's
    // start would have them in theirs.
    SingleApplication(const QString& key, const QString& runtimeFolder, QObject* parent = nullptr);
    ~SingleApplication() override;

    // Asked once at start-up.
    Claim claim();
    // True for AnotherRunning and Failed: either way this process must not run on.
    bool isRunning();
    // Why the last claim failed; empty otherwise.
    QString errorString() const { return m_error; }

    // The running user's folder for the guard's files: XDG_RUNTIME_DIR when it
    // is a folder of theirs that only they can enter, else such a folder made in
    // their cache folder. Empty, with the reason in error, when neither can be had.
    static QString userRuntimeFolder(QString* error = nullptr);

signals:
    void instanceStarted();

private slots:
    void receiveActivationRequest();

private:
    bool otherInstanceAnswers() const;

    QString m_key;
    // Empty until claim() when the user's folder is to be found then.
    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
    QString m_error;
};
