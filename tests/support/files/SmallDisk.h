#pragma once

#include <QString>
#include <QTemporaryDir>

#include <sys/resource.h>

// A folder on a disk a test can fill. Where the test may mount (root), a small
// tmpfs in a mount namespace of the test process's own, so a test that dies
// leaves no mount behind; it is unmounted with this object all the same. Where
// it may not, the folder is an ordinary one and fill() puts a file-size limit
// on the process (SIGXFSZ ignored), so every write that grows a file past
// the room left fails as on a full disk. Child processes started while full inherit either.
class SmallDisk
{
public:
    static constexpr qint64 kDefaultBytes = 2 * 1024 * 1024;

    explicit SmallDisk(qint64 bytes = kDefaultBytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool isValid() const { return m_folder.isValid(); }
    bool isTmpfs() const { return m_mounted; }
    QString path() const { return m_folder.path(); }
    QString filePath(const QString& name) const { return m_folder.filePath(name); }
    // What a write fails with while full.
    QString fullReason() const;

    // Takes all the room left but `roomLeft` bytes (without a tmpfs: no file
    // may grow past that); false when the disk could not be filled.
    bool fill(qint64 roomLeft = 0);
    // Gives the room back.
    void release();
    // A tmpfs only: every write fails as on a disk mounted read-only, until
    // set back.
    bool setReadOnly(bool readOnly);

private:
    QTemporaryDir m_folder;
    bool m_mounted = false;
    bool m_limited = false;
    rlimit m_previousLimit {};
    void (*m_previousHandler)(int) = nullptr;
};
