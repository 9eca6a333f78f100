#pragma once

class QObject;
class QProcess;

// Every child process of the program is made here. Its standard input is the
// null device, so a child that asks a question on its input (unzip on a full
// disk: "write error (disk full?).  Continue? (y/n/^C)") reads the end of its
// input and goes on or gives up at once, where an open write channel that
// nobody writes would keep it waiting for ever.
namespace ChildProcess {

// A process to start as QProcess::start would, with no input; owned by
// `parent`, or by the caller when it has none.
QProcess* create(QObject* parent = nullptr);

} // namespace ChildProcess
