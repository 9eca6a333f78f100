#pragma once

#include "device/protocol/IProtocolTimeSource.h"

#include <QObject>

#include <cstdint>
#include <memory>
#include <optional>

class PluggedKalder;
class SimulatedKalder;

// Gives a simulated unit its answer to the DFU request: it acknowledges, leaves USB
// and MIDI, and after the delay the test sets (on the test's clock), or never, its
// boot loader (0483:DF11) appears at the unit's own USB location. After the flash
// the test restarts it into the firmware of its choice, or leaves it in DFU mode.
class DfuBootingKalder : public QObject
{
    Q_OBJECT

public:
    static constexpr quint8 DFU_MODE_COMMAND = 5;

    DfuBootingKalder(
        SimulatedKalder& unit, PluggedKalder& plugged, std::shared_ptr<IProtocolTimeSource> time);
    ~DfuBootingKalder() override;

    // Empty: the boot loader never shows.
    void setBootDelayMs(std::optional<int> delayMs) { m_delayMs = delayMs; }
    int requestCount() const { return m_requests; }
    // Registry id of the boot loader once it showed, else 0.
    uint64_t bootloaderId() const { return m_bootloaderId; }
    uint32_t locationId() const;
    // The boot loader leaves (dfu-util's leave request) and the unit starts again on
    // USB and MIDI, reporting `firmwareVersion` in its handshake.
    void restartWith(const QByteArray& firmwareVersion);

signals:
    void dfuRequested();
    void leftUsb();
    void bootloaderShown();

private:
    void leave();

    SimulatedKalder& m_unit;
    PluggedKalder& m_plugged;
    std::shared_ptr<IProtocolTimeSource> m_time;
    std::unique_ptr<IProtocolTimer> m_bootTimer;
    std::optional<int> m_delayMs = 0;
    int m_requests = 0;
    bool m_left = false;
    uint64_t m_bootloaderId = 0;
};
