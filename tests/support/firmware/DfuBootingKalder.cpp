#include "support/firmware/DfuBootingKalder.h"

#include "device/kalder/KalderBootloader.h"
#include "platform/iokit/UsbRegistryFixture.h"
#include "support/kalder/PluggedKalder.h"
#include "support/kalder/SimulatedKalder.h"

#include <QMetaObject>

DfuBootingKalder::DfuBootingKalder(
    SimulatedKalder& unit, PluggedKalder& plugged, std::shared_ptr<IProtocolTimeSource> time)
    : m_unit(unit)
    , m_plugged(plugged)
    , m_time(std::move(time))
{
    unit.setHandler(DFU_MODE_COMMAND, [this](const SimulatedKalder::Received&) {
        // The unit acknowledges, then jumps to its boot loader.
        QMetaObject::invokeMethod(this, &DfuBootingKalder::leave, Qt::QueuedConnection);
        return std::optional<SimulatedKalder::Answer>(SimulatedKalder::Answer { true, {} });
    });
    // The boot loader's entry message works whatever state the link is in (the host
    // sends it ahead of DFU_MODE, also to a unit that is not authenticated).
    unit.setRawHandler([this](int, const QByteArray& bytes) {
        if (bytes == KalderBootloader::kDfuEntrySysEx)
            QMetaObject::invokeMethod(this, &DfuBootingKalder::leave, Qt::QueuedConnection);
    });
}

DfuBootingKalder::~DfuBootingKalder()
{
    m_bootTimer.reset();
    if (m_bootloaderId)
        UsbRegistryFixture::unplug(m_bootloaderId);
}

uint32_t DfuBootingKalder::locationId() const
{
    return const_cast<PluggedKalder&>(m_plugged).portA().spec().locationId;
}

void DfuBootingKalder::leave()
{
    // The entry message and DFU_MODE both ask for the jump; the unit makes it once.
    if (m_left)
        return;
    m_left = true;
    ++m_requests;
    emit dfuRequested();
    const uint32_t location = locationId();
    m_plugged.unplug();
    emit leftUsb();
    if (!m_delayMs)
        return;
    m_bootTimer = m_time->createTimer(this, IProtocolTimeSource::TimerKind::SingleShot,
        IProtocolTimeSource::Precision::Precise, [this, location] {
            m_bootloaderId
                = UsbRegistryFixture::plug(UsbRegistryFixture::UsbDeviceSpec::dfuBootloader(location));
            emit bootloaderShown();
        });
    m_bootTimer->start(*m_delayMs);
}

void DfuBootingKalder::restartWith(const QByteArray& firmwareVersion)
{
    m_bootTimer.reset();
    if (m_bootloaderId) {
        UsbRegistryFixture::unplug(m_bootloaderId);
        m_bootloaderId = 0;
    }
    SimulatedKalder::Identity identity = m_unit.identity();
    identity.firmwareVersion = firmwareVersion;
    m_unit.setIdentity(identity);
    m_left = false;
    m_plugged.plug();
}
