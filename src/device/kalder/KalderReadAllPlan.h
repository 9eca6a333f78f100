#pragma once

#include "device/kalder/KalderReplyDecoder.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

// The requests of one read of a unit's whole content, generated one at a time
// from the replies: PARAMETERS, BUTTON_NUMBER, BUTTON for each pad, SETLIST_INFO,
// then SETLIST_TRACK for each track of each setlist. Any of the three parts can
// be left out. A request that failed (a lost reply) is asked for again. Knows nothing of the link: the device sends what it asks for and
// hands each reply back, and decodes the reply the plan names.
class KalderReadAllPlan
{
public:
    enum class Phase {
        PARAMETERS = 0,
        PAD_COUNT = 1,
        PADS = 2,
        SETLIST_INFO = 3,
        SETLIST_TRACKS = 4,
        DONE = 5
    };
    enum class Reply { NONE, PARAMETERS, PAD_COUNT, PAD, SETLIST_INFO, SETLIST_TRACK };

    // The unit holds 216 pads whatever it reports.
    static constexpr int kMaxPads = 216;
    // SETLIST_TRACK positions travel as one byte each.
    static constexpr int kPositionModulo = 256;

    struct Request
    {
        QString command;
        QList<QVariant> values;
        friend bool operator==(const Request&, const Request&) = default;
    };

    struct Step
    {
        // What the reply handed to advance() was, for the device to decode
        // (only when it succeeded with values).
        Reply decode = Reply::NONE;
        int padIndex = -1; // for Reply::PAD
        // The next request; none ends the read.
        std::optional<Request> next;
        // A better estimate of the read's length, when this reply gave one.
        std::optional<int> estimatedTotal;
        // The next request asks again for what got no answer.
        bool retry = false;
    };

    // A request that got no answer is sent this often in all before the read moves on
    // (the sequencer that runs the plan gives up after as many failures in a row).
    static constexpr int kMaxAttempts = 3;

    // previousPadCount and previousTrackTotal: what the last read found, used
    // until this read's own counts arrive.
    KalderReadAllPlan(bool readParams, bool readPads, bool readSetlists, int previousPadCount = 0,
        int previousTrackTotal = 0);

    // Called first with (0, true, {}), then once per reply, in order.
    Step advance(int completedSteps, bool lastSucceeded, const QList<QVariant>& lastValues);

    Phase phase() const { return m_phase; }
    int padCount() const { return m_padCount; }
    const KalderReplyDecoder::SetlistInfo& setlistInfo() const { return m_setlistInfo; }
    // The number of requests the plan sends when the unit's counts hold.
    static int requestCount(bool readParams, bool readPads, bool readSetlists, int padCount, int trackTotal);

private:
    std::optional<Request> padStep();
    Request setlistInfoStep();
    std::optional<Request> trackStep();

    bool m_readParams;
    bool m_readPads;
    bool m_readSetlists;
    Phase m_phase;
    Reply m_pending = Reply::NONE; // what the outstanding request will answer
    int m_pendingPad = -1;
    std::optional<Request> m_outstanding;
    int m_attempts = 0;
    int m_padCount;
    int m_padIndex = 0;
    int m_trackTotalEstimate;
    KalderReplyDecoder::SetlistInfo m_setlistInfo;
    int m_setlistIndex = 0;
    int m_trackIndex = 0;
};
