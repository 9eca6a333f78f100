#pragma once

#include <QObject>

// Whether Logic Pro and Cubase are running, as the Logic and Cubase bridges
// ask it. Lives on the GUI thread; the signals come after the new state is stored.
class IDAWProcessMonitor : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool isLogicRunning() const = 0;
    virtual bool isCubaseRunning() const = 0;

signals:
    void logicStatusChanged(bool running);
    void cubaseStatusChanged(bool running);
};
