#pragma once

#include <QString>

// The two file operations the permission probes try, answering with an error
// code as the platform's file layer does (0 for success, else an errno value).
// Tests replace the code an operation answers for a path.
namespace FileProbe {

// Writes an empty file at path (not atomically).
int writeEmptyFile(const QString& path);
// Lists the entries of the folder at path.
int listFolder(const QString& path);
// Removes the file; the result is not reported.
void removeFile(const QString& path);

// Every following operation on exactly that path answers code without touching
// the file system; clearForcedErrors() drops them all.
void forceError(const QString& path, int code);
void clearForcedErrors();

} // namespace FileProbe
