#pragma once

#include <QtCore/QString>

// File-permission cases run as an ordinary user: root passes every permission
// check. Under root, a test function runs itself again in a child of the test
// binary as uid 65534, in a home of its own, and passes when that child passes.
namespace Unprivileged {

bool isRoot();
// Runs the current test function and data row as uid 65534; true when it
// passed. `output` receives the child's output.
bool rerunCurrentTest(QString& output);

} // namespace Unprivileged
