#pragma once

#include "device/protocol/IProtocolTimeSource.h"

// Qt timers (children of their owner, so they fire on its thread) and the
// program's monotonic microsecond clock.
class QtProtocolTimeSource : public IProtocolTimeSource
{
public:
    std::unique_ptr<IProtocolTimer> createTimer(
        QObject* owner, TimerKind kind, Precision precision, std::function<void()> onTimeout) override;
    qint64 nowUs() const override;

    // One shared instance serves every engine: it holds no state.
    static std::shared_ptr<IProtocolTimeSource> shared();
};
