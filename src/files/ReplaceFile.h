#pragma once

#include <QByteArrayView>
#include <QFileDevice>
#include <QString>

#include <optional>

// A file replaced whole or not at all, for every layer. Qt 6.4's
// QSaveFile::commit() renames its temporary file over the old one even when its
// final flush failed (a full disk, a file-size limit): the old file is gone and
// the new one is short or empty. Here every byte is written, flushed and synced
// and the size on disk checked before the new file takes the old one's place;
// on any failure the old file stays as it was and the reason is given. A
// symbolic link where the file goes is replaced by the new file, never written
// through: what it points to is the user's and stays as it was.
namespace ReplaceFile {

struct Options
{
    // Given to the new file before it takes the old one's place (for files that
    // hold secrets); without it the new file keeps the old one's permissions.
    std::optional<QFileDevice::Permissions> permissions;
    // copy() only: a new path beside the destination where the content is put
    // together, synced, and then renamed over it. A run killed in the middle
    // leaves nothing but names that start with this one, which the caller can
    // know for its own; QSaveFile's temporary names are "<file>.XXXXXX", which
    // a user's own file may have too.
    QString staging;
    // A file the user chose (an export), or one Qt's own writer also writes
    // through a link (the settings file): a link there is followed, as an
    // editor does, and what it points to is replaced. Never for a file of the
    // program's own.
    bool throughLink = false;
};

// Puts `bytes` at `path`. False, with the reason in `error`, when `path` still
// holds what it held before (nothing, for a file that did not exist).
bool write(const QString& path, QByteArrayView bytes, QString* error = nullptr, const Options& options = {});

// Whether a write to `path` can begin (its folder is there and writable),
// without touching what is at `path`.
bool canWrite(const QString& path, QString* error = nullptr);

// Puts the content of the file `source` at `destination`, read and written in
// pieces, on the same terms as write().
bool copy(
    const QString& source, const QString& destination, QString* error = nullptr, const Options& options = {});

} // namespace ReplaceFile
