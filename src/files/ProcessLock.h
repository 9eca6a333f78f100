#pragma once

#include <QString>

// A lock file that only a live process holds. The hold is the kernel's lock on
// the open file, which goes with the process however it ends: a file that a
// killed run left behind (empty, half written, naming a process that is gone)
// is taken over at once, and one that a live process holds never is.
class ProcessLock
{
public:
    enum class Result { Locked, HeldByAnother, Failed };

    explicit ProcessLock(const QString& path);
    // Releases the lock and removes the file.
    ~ProcessLock();
    ProcessLock(const ProcessLock&) = delete;
    ProcessLock& operator=(const ProcessLock&) = delete;

    // Waits up to waitMs (on the steady clock) for a live holder to let go.
    Result tryLock(int waitMs);
    void unlock();
    bool isLocked() const { return m_fd >= 0; }
    // Why the lock file could not be made or locked; empty otherwise.
    QString errorString() const { return m_error; }
    QString path() const { return m_path; }

private:
    QString m_path;
    int m_fd = -1;
    QString m_error;
};
