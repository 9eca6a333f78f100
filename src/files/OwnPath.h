#pragma once

#include <QFileDevice>
#include <QString>

// The program changes, chmods and removes only what it made, judged without
// following links: a user who moves one of its folders to another disk, or
// links one of its files to a copy of their own, keeps what the link points
// to as it was. Every site that chmods or removes a file or folder of the
// program's own goes through here (the build refuses the plain calls
// elsewhere); ReplaceFile replaces a link instead of writing through it.
namespace OwnPath {

// The entry itself is a symbolic link (dangling or not).
bool isLink(const QString& path);

// An entry of any kind stands at path, a dangling link included.
bool exists(const QString& path);

// Sets the permissions of path itself. False, with nothing changed, when path
// is a link or is not there.
bool setPermissions(const QString& path, QFileDevice::Permissions permissions);

// What remove() does with a read-only folder in the tree.
enum class ReadOnlyFolders {
    Kept, // what it holds stays (a copy of the user's that they closed)
    Opened, // opened first, so that its contents go (what an archive unpacked)
};

// Removes what stands at path: a link or a file as such, a real folder with
// its contents (links in it go as links). True when nothing is left there.
bool remove(const QString& path, ReadOnlyFolders readOnly = ReadOnlyFolders::Kept);

} // namespace OwnPath
