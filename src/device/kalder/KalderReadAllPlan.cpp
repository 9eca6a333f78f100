/*
 * Works out, one request at a time, what to ask the unit during a full read: parameters, pad
 * count, pads, setlist info, then tracks, skipping the parts not wanted. The caller passes the
 * outcome of the last request to advance(), which says how to decode that reply and what to send
 * next. Counts found in the replies bound the later phases. The read is over when a step has no
 * next request.
 */
#include "device/kalder/KalderReadAllPlan.h"

#include "logging/TrafficLog.h"

#include <QLoggingCategory>

#include <algorithm>

namespace {
Q_LOGGING_CATEGORY(lcKalder, "device.kalder")
}

KalderReadAllPlan::KalderReadAllPlan(
    bool readParams, bool readPads, bool readSetlists, int previousPadCount, int previousTrackTotal)
    : m_readParams(readParams)
    , m_readPads(readPads)
    , m_readSetlists(readSetlists)
    , m_phase(readParams     ? Phase::PARAMETERS
              : readPads     ? Phase::PAD_COUNT
              : readSetlists ? Phase::SETLIST_INFO
                             : Phase::DONE)
    , m_padCount(std::max(0, previousPadCount))
    , m_trackTotalEstimate(std::max(0, previousTrackTotal))
{
}

// Counts one request per pad and track plus one for each part's leading query. All three parts
// with 4 pads, if kMaxPads allows them, and 10 tracks give 1 + 5 + 11 = 17.
int KalderReadAllPlan::requestCount(
    bool readParams, bool readPads, bool readSetlists, int padCount, int trackTotal)
{
    return (readParams ? 1 : 0) + (readPads ? 1 + std::clamp(padCount, 0, kMaxPads) : 0)
        + (readSetlists ? 1 + std::max(0, trackTotal) : 0);
}

KalderReadAllPlan::Step KalderReadAllPlan::advance(
    int completedSteps, bool lastSucceeded, const QList<QVariant>& lastValues)
{
    Step step;
    // A lost reply is asked for again; an answer without data is the unit's word and stands.
    if (m_pending != Reply::NONE && !lastSucceeded && m_outstanding && m_attempts < kMaxAttempts) {
        // The phase and the pending reply kind stay untouched, so the answer to the repeated
        // request is still matched to the same item.
        ++m_attempts;
        qCWarning(lcKalder) << "[Read All]" << m_outstanding->command << m_outstanding->values
                            << "got no answer, asking again (attempt" << m_attempts << "of" << kMaxAttempts
                            << ")";
        step.next = m_outstanding;
        step.retry = true;
        return step;
    }
    // Also reached once the attempts are used up, so a lost reply costs one item and the read goes
    // on.
    step.decode = m_pending;
    step.padIndex = m_pendingPad;
    const bool usable = lastSucceeded && !lastValues.isEmpty();

    // The counts steer the rest of the read, so the plan reads them itself.
    if (m_pending == Reply::PAD_COUNT && usable) {
        // Clamped while still 64 bits wide, so a huge count cannot wrap when narrowed to int.
        // Without a usable reply the previous pad count stays in force.
        m_padCount = int(std::clamp<qint64>(KalderReplyDecoder::toInteger(lastValues.at(0)), 0, kMaxPads));
        qCDebug(lcTrafficRecords) << "[Read All] Button count received:" << m_padCount;
        // Done so far, plus the pads, plus the setlist query and its tracks. With 2 steps
        // completed, 4 pads and 10 estimated tracks this is 2 + 4 + 11 = 17.
        step.estimatedTotal = completedSteps + m_padCount + (m_readSetlists ? m_trackTotalEstimate + 1 : 0);
    } else if (m_pending == Reply::SETLIST_INFO && usable) {
        m_setlistInfo = KalderReplyDecoder::decodeSetlistInfo(lastValues);
        step.estimatedTotal = completedSteps + m_setlistInfo.totalTrackCount;
    }
    // Cleared only after the reply has been attributed; the switch sets it again if there is
    // another request.
    m_pending = Reply::NONE;
    m_pendingPad = -1;

    switch (m_phase) {
    case Phase::PARAMETERS:
        // The phase moves on as soon as the request is issued: m_phase names what to ask next,
        // m_pending the reply being waited for.
        m_phase = m_readPads ? Phase::PAD_COUNT : m_readSetlists ? Phase::SETLIST_INFO : Phase::DONE;
        m_pending = Reply::PARAMETERS;
        step.next = Request { QStringLiteral("PARAMETERS"), {} };
        break;
    case Phase::PAD_COUNT:
        m_padIndex = 0;
        m_phase = Phase::PADS;
        m_pending = Reply::PAD_COUNT;
        step.next = Request { QStringLiteral("BUTTON_NUMBER"), {} };
        break;
    case Phase::PADS:
        step.next = padStep();
        break;
    case Phase::SETLIST_INFO:
        step.next = setlistInfoStep();
        break;
    case Phase::SETLIST_TRACKS:
        step.next = trackStep();
        break;
    case Phase::DONE:
        break;
    }
    // Kept so that a lost reply can be asked for again; this first sending counts as attempt 1.
    m_outstanding = step.next;
    m_attempts = 1;
    return step;
}

std::optional<KalderReadAllPlan::Request> KalderReadAllPlan::padStep()
{
    // Goes straight on to the setlists, since returning no request here would end the read early.
    // A pad count of 0 therefore costs no extra step.
    if (m_padIndex >= kMaxPads || m_padIndex >= m_padCount) {
        if (m_readSetlists)
            return setlistInfoStep();
        m_phase = Phase::DONE;
        return std::nullopt;
    }
    m_pending = Reply::PAD;
    // Saved before the index is advanced below, so the reply is credited to the pad just asked
    // for.
    m_pendingPad = m_padIndex;
    return Request { QStringLiteral("BUTTON"), { m_padIndex++ } };
}

KalderReadAllPlan::Request KalderReadAllPlan::setlistInfoStep()
{
    m_setlistIndex = 0;
    m_trackIndex = 0;
    m_phase = Phase::SETLIST_TRACKS;
    m_pending = Reply::SETLIST_INFO;
    return Request { QStringLiteral("SETLIST_INFO"), {} };
}

// Resumes at the saved setlist and track position on each call. Track counts of 2, 0 and 1 give
// the pairs (0,0), (0,1) and (2,0), then the end; a setlist without a count is treated as empty.
// The modulo applies only to the numbers sent, while the cursors keep counting.
std::optional<KalderReadAllPlan::Request> KalderReadAllPlan::trackStep()
{
    while (m_setlistIndex < m_setlistInfo.setlistCount) {
        const int tracks = m_setlistInfo.trackCounts.value(m_setlistIndex, 0);
        if (m_trackIndex < tracks) {
            m_pending = Reply::SETLIST_TRACK;
            return Request { QStringLiteral("SETLIST_TRACK"),
                { m_setlistIndex % kPositionModulo, m_trackIndex++ % kPositionModulo } };
        }
        ++m_setlistIndex;
        m_trackIndex = 0;
    }
    m_phase = Phase::DONE;
    return std::nullopt;
}
