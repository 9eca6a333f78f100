#pragma once

#include <QtGlobal>
#include <functional>
#include <memory>

class QObject;

// A timer the protocol engine schedules its time-outs and periods on. Destroying
// it stops it; it may be destroyed from inside its own callback.
class IProtocolTimer
{
public:
    virtual ~IProtocolTimer() = default;
    virtual void start(int intervalMs) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    virtual int interval() const = 0;
};

// Where the engine gets its timers and its steady clock. The program uses Qt's
// timers and the monotonic microsecond clock; tests drive a virtual clock.
class IProtocolTimeSource
{
public:
    enum class TimerKind { SingleShot, Repeating };
    enum class Precision { Coarse, Precise };

    virtual ~IProtocolTimeSource() = default;

    // owner: the object whose thread the timer fires on (it also outlives the timer).
    virtual std::unique_ptr<IProtocolTimer> createTimer(
        QObject* owner, TimerKind kind, Precision precision, std::function<void()> onTimeout)
        = 0;

    // The steady clock in microseconds.
    virtual qint64 nowUs() const = 0;
};
