#pragma once

#include "device/kalder/KalderDataModel.h"
#include "support/kalder/SimulatedKalder.h"

#include <QHash>
#include <QObject>

// The configuration a simulated unit holds, with the unit's side of every read
// and write of it: PARAMETERS, BUTTON_NUMBER, BUTTON, SETLIST_INFO and
// SETLIST_TRACK answer from the stored model, and the writes (PARAMETERS,
// BUTTON, SETLIST_ERASE_ALL, SETLIST_TRACK, SETLIST_INFO and the two saves)
// change it the way the firmware does. Faults are switched on per command.
class SimulatedKalderContent : public QObject
{
    Q_OBJECT
public:
    enum class Fault {
        NO_ANSWER, // stays silent: the host's request times out
        BARE_ACK, // answers a read with an ACK and no data: the read fails at once
        STALE_SEQUENCE, // answers with the sequence number of an earlier request: dropped by the host
    };

    static constexpr quint8 kSetlistInfo = 32;
    static constexpr quint8 kSetlistEraseAll = 33;
    static constexpr quint8 kSetlistTrack = 35;
    static constexpr quint8 kSetlistSave = 37;
    static constexpr quint8 kParameters = 39;
    static constexpr quint8 kButton = 40;
    static constexpr quint8 kButtonNumber = 41;
    static constexpr quint8 kButtonSave = 42;

    explicit SimulatedKalderContent(SimulatedKalder* unit);

    // The unit's content; tests edit it directly.
    KalderDataModel* model() const { return m_model; }
    // The pad count the unit reports (216 unless a test says otherwise).
    void setReportedPadCount(int count) { m_padCount = count; }
    // Fills the model with a recognisable configuration: every pad, and setlists of these sizes.
    void fillDistinct(const QList<int>& tracksPerSetlist);

    // The fault hits requests of `command` number skip+1 to skip+count from now.
    void injectFault(quint8 command, Fault fault, int count = 1, int skip = 0);
    void clearFaults();

    int saveCount(quint8 command) const { return m_saves.value(command); }

private:
    struct Injected
    {
        Fault fault;
        int skip;
        int count;
    };

    std::optional<SimulatedKalder::Answer> answer(const SimulatedKalder::Received& rx);
    std::optional<SimulatedKalder::Answer> read(const SimulatedKalder::Received& rx);
    std::optional<SimulatedKalder::Answer> write(const SimulatedKalder::Received& rx);
    std::optional<Fault> takeFault(quint8 command);
    void sendStale(const SimulatedKalder::Received& rx, const SimulatedKalder::Answer& answer);

    SimulatedKalder* m_unit;
    KalderDataModel* m_model;
    int m_padCount = ButtonConfiguration::ButtonCount;
    QHash<quint8, QList<Injected>> m_faults;
    QHash<quint8, int> m_saves;
    KalderSetlist* m_pendingSetlist = nullptr; // the temporary setlist that SETLIST_TRACK fills
    quint8 m_lastSeq[2] = { 0, 0 };
};
