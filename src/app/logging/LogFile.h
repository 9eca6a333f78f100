#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>

#include <sys/types.h>

// The log file of one run: owner-only, appended to by one write() a line from
// any thread without a lock, and rotated within the run past a size, so no
// peer that floods the log can fill the disk. A write that fails (a full
// disk) loses its line, never the caller; the first failure is reported once,
// and the lines resume, after a note of how many were lost, once the file can
// be written again.
class LogFile
{
public:
    // ::write, or a stand-in for tests.
    using WriteCall = ssize_t (*)(int fd, const void* data, size_t size);
    // Told, once a failure episode, on the thread whose write failed: never logs.
    using FailureListener = std::function<void(const QString& reason)>;

    static constexpr int kKeptOldFiles = 4;
    static constexpr qint64 kDefaultMaxBytes = 16 * 1024 * 1024;

    struct Options
    {
        qint64 maxBytes = kDefaultMaxBytes;
        WriteCall write = nullptr;
    };

    explicit LogFile(const QString& path);
    LogFile(const QString& path, Options options);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Rotates the files of earlier runs, creates the file for its owner alone
    // and writes the header. Once; false when the file cannot be made, which
    // is reported as a failed write is (isFailing(), the listener).
    bool open(const QByteArray& header);
    bool isOpen() const { return m_fd.load(std::memory_order_acquire) >= 0; }
    QString fileName() const { return m_path; }

    // Set before the first append.
    void setFailureListener(FailureListener listener) { m_listener = std::move(listener); }

    // Any thread, no lock: the lines go out in one write, whole.
    void append(const QByteArray& lines);

    // Lines lost since the last failure was reported; 0 while writes succeed.
    qint64 lostLines() const { return m_lostLines.load(); }
    // A write failed and none has succeeded since; the system's reason.
    bool isFailing() const { return m_failing.load(); }
    QString failureReason() const;

    // Moves "<path>.3" to ".4" ... and the file itself to ".1". An empty file
    // is removed instead: a run that could write nothing (a full disk) never
    // pushes the last real log out of ".1".
    static void rotate(const QString& path);

private:
    enum class Outcome { Written, Failed, PartlyWritten };
    Outcome writeWhole(int fd, const QByteArray& bytes, int* error) const;
    void onFailure(Outcome outcome, int error);
    bool resume(const QByteArray& lines);
    void rotateWithinRun();
    void count(qint64 bytes);

    const QString m_path;
    const Options m_options;
    std::atomic<int> m_fd { -1 };
    // Bytes in the file now; the write that crosses the limit rotates.
    std::atomic<qint64> m_size { 0 };
    std::atomic<bool> m_failing { false };
    std::atomic<bool> m_reported { false };
    std::atomic<bool> m_resuming { false };
    std::atomic<bool> m_lineCut { false };
    std::atomic<qint64> m_lostLines { 0 };
    std::atomic<int> m_lastError { 0 };
    FailureListener m_listener;
};
