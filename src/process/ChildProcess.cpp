#include "ChildProcess.h"

#include <QProcess>

QProcess* ChildProcess::create(QObject* parent)
{
    auto* process = new QProcess(parent);
    process->setStandardInputFile(QProcess::nullDevice());
    return process;
}
