#pragma once

#include "device/protocol/IProtocolTimeSource.h"

// Qt timers that run `factor` times faster than asked, on the real steady clock,
// so benchmarks of the whole stack get many PINGs in little time. Tests use a
// virtual clock instead (DeviceThreadClock): real timers sped up turn a busy
// machine into time-outs. Holds no state: any thread may use it.
class ScaledTimeSource : public IProtocolTimeSource
{
public:
    explicit ScaledTimeSource(int factor);

    std::unique_ptr<IProtocolTimer> createTimer(QObject* owner, TimerKind kind, Precision precision,
                                                std::function<void()> onTimeout) override;
    qint64 nowUs() const override;
    int factor() const { return m_factor; }

private:
    const int m_factor;
};
