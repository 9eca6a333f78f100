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
        // A read of BUTTON or SETLIST_TRACK answered with the neighbouring pad's or
        // track's data, under its own index.
        WRONG_INDEX,
        // The answer is held back; it goes out, with its own number, when a later request
        // of the same command arrives on that number again (once the host's numbers have
        // wrapped), in place of that request's answer: that request is lost on the line.
        LATE,
        // Answered with frames that lost their closing F7: the host cannot read them.
        GARBLED,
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
    // What the unit holds after a factory reset: default parameters and pads, no setlists.
    void factoryReset();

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
    // Sends the answer from here, with rx's number; cutEnd leaves every frame without its F7.
    void sendStale(const SimulatedKalder::Received& rx, const SimulatedKalder::Answer& answer, bool cutEnd = false);
    // The same read for the pad or track beside the one asked for.
    SimulatedKalder::Received neighbourOf(const SimulatedKalder::Received& rx) const;

    SimulatedKalder* m_unit;
    KalderDataModel* m_model;
    int m_padCount = ButtonConfiguration::ButtonCount;
    QHash<quint8, QList<Injected>> m_faults;
    QHash<quint8, int> m_saves;
    KalderSetlist* m_pendingSetlist = nullptr; // the temporary setlist that SETLIST_TRACK fills
    quint8 m_lastSeq[2] = { 0, 0 };
    struct HeldAnswer
    {
        quint8 command = 0;
        quint8 seq = 0;
        quint8 messageType = 0;
        SimulatedKalder::Answer answer;
    };
    std::optional<HeldAnswer> m_late[2];
};
