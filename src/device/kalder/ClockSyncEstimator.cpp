/*
 * Turns PING exchanges into an estimate of how far the unit's clock is from this computer's. A
 * reply's values become four timestamps, evaluatePingSample checks them and derives round trip and
 * offset, and addSample feeds an accepted sample to three models in turn: the smoothed pair, the
 * RTT statistics and the reference delta. The statistics work on the smoothed RTT, so smoothing
 * must come first, while the reference compares raw RTTs. The two resets differ in whether the
 * statistics survive.
 */
#include "ClockSyncEstimator.h"

#include <cmath>

// On false, out is left untouched.
bool PingReply::readTimestamps(const QList<QVariant>& values, bool isPortA, qint64 t1Us, qint64 t4Us,
                               PingTimestamps* out)
{
    if (values.size() < kMinValues)
        return false;
    out->t1Us = t1Us;
    out->t4Us = t4Us;
    out->t2Us = values.at(t2Index(isPortA)).toLongLong();
    out->t3Us = values.at(kT3Index).toLongLong();
    return true;
}

namespace {
bool isSteadyClockTime(qint64 us)
{
    return us > 0 && us <= ClockSyncEstimator::kMaxTimestampUs;
}
} // namespace

// The checks run in order and the first failure decides the verdict. Limiting all four times first
// keeps the differences below from overflowing.
PingSample evaluatePingSample(const PingTimestamps& ts)
{
    PingSample s;
    if (!isSteadyClockTime(ts.t1Us) || !isSteadyClockTime(ts.t2Us) || !isSteadyClockTime(ts.t3Us)
        || !isSteadyClockTime(ts.t4Us)) {
        s.verdict = PingSampleVerdict::InvalidTimestamps;
        return s;
    }
    s.processingUs = ts.t3Us - ts.t2Us;
    if (s.processingUs < 0) {
        s.verdict = PingSampleVerdict::DeviceTimeNegative;
        return s;
    }
    if (s.processingUs > ClockSyncEstimator::kMaxDeviceProcessingUs) {
        s.verdict = PingSampleVerdict::DeviceTimeTooLarge;
        return s;
    }
    // With T1 1000, T2 6000, T3 6200 and T4 2200, processing is 200, the round trip is 1200 - 200
    // = 1000 and the offset is (5000 + 4000) / 2 = 4500.
    s.rttUs = (ts.t4Us - ts.t1Us) - s.processingUs;
    if (s.rttUs < 0) {
        s.verdict = PingSampleVerdict::NegativeRtt;
        return s;
    }
    // C++ integer division truncates toward zero.
    s.offsetUs = ((ts.t2Us - ts.t1Us) + (ts.t3Us - ts.t4Us)) / 2;
    return s;
}

namespace {
// Keeps nine tenths of the old value: 1000 blended with a sample of 2000 gives 1100. The cast
// drops the fraction.
qint64 blend(qint64 smoothed, qint64 sample)
{
    return qint64(ClockSyncEstimator::kSmoothingKeep * double(smoothed)
                  + ClockSyncEstimator::kSmoothingTake * double(sample));
}
} // namespace

ClockSyncEstimator::Update ClockSyncEstimator::addSample(const PingTimestamps& ts, qint64 nowUs)
{
    Update u;
    u.sample = evaluatePingSample(ts);
    if (u.sample.verdict != PingSampleVerdict::Accepted)
        return u;

    // The first sample is taken whole; blending it with the initial zero would pull the estimate
    // towards 0 for many samples.
    if (!m_hasSamples) {
        m_offsetUs = u.sample.offsetUs;
        m_rttUs = u.sample.rttUs;
        m_hasSamples = true;
        m_sampleCount = 1;
    } else {
        m_offsetUs = blend(m_offsetUs, u.sample.offsetUs);
        m_rttUs = blend(m_rttUs, u.sample.rttUs);
        ++m_sampleCount;
    }

    const double r = double(m_rttUs) / 1000.0;
    const qint64 n0 = m_statCount++;
    if (r > kSlowRttMs)
        ++m_statAbove5ms;
    // A running average of the change between successive RTTs, moving a sixteenth of the way each
    // time: from 0, a step from 2 ms to 3.6 ms gives 0.1 ms. The first sample has no predecessor
    // and is skipped.
    if (n0 > 0)
        m_jitterMs += (std::fabs(r - m_prevRttMs) - m_jitterMs) * kJitterWeight;
    m_prevRttMs = r;
    // Welford's method: d uses the mean before the update and the sum uses both means, so the
    // variance needs no stored samples. Keep the order of these three lines.
    const double d = r - m_meanMs;
    m_meanMs += d / double(m_statCount);
    m_sumSqMs += (r - m_meanMs) * d;

    u.offsetUs = m_offsetUs;
    u.rttUs = m_rttUs;
    u.jitterMs = m_jitterMs;
    u.stdDevMs = stdDevMs();
    u.percentAbove5ms = percentAbove5ms();
    u.sampleCount = m_sampleCount;
    // Judged on the statistics' own count, which survives a role change, and not on the
    // smoothing's sample count.
    u.usable = m_statCount >= kUsableMinSamples && m_jitterMs < kUsableMaxJitterMs && u.stdDevMs < kUsableMaxStdDevMs;

    const qint64 rtt = u.sample.rttUs;
    if (!m_anchored) {
        // Assumes the request took 1000 us to arrive: T1 1000 and T2 6000 give a delta of 4000.
        m_refDeltaUs = ts.t2Us - ts.t1Us - kAssumedOneWayLatencyUs;
        m_anchored = true;
        m_windowStartUs = m_firstAnchorUs = nowUs;
        m_bestRttUs = rtt;
        m_bestT1Us = ts.t1Us;
        m_bestT2Us = ts.t2Us;
        u.refEvent = RefEvent::Anchored;
    } else {
        const qint64 elapsed = nowUs - m_windowStartUs;
        // After the warm-up a faster exchange is only remembered here; the delta then stays put
        // until the window closes.
        if (rtt < m_bestRttUs) {
            m_bestRttUs = rtt;
            m_bestT1Us = ts.t1Us;
            m_bestT2Us = ts.t2Us;
            if (nowUs - m_firstAnchorUs <= kWarmupUs) {
                m_refDeltaUs = ts.t2Us - ts.t1Us - kAssumedOneWayLatencyUs;
                u.refImproved = true;
                u.refEvent = RefEvent::Improved;
            }
        }
        // Runs after the comparison above, so the current sample competes too and a best exchange
        // is sure to exist, even if it is the first of its window.
        if (elapsed >= kReanchorWindowUs) {
            m_refDeltaUs = m_bestT2Us - m_bestT1Us - kAssumedOneWayLatencyUs;
            u.refEvent = RefEvent::ReAnchored;
            u.anchorRttUs = m_bestRttUs;
            u.anchorT1Us = m_bestT1Us;
            u.anchorT2Us = m_bestT2Us;
            m_windowStartUs = nowUs;
            // No real RTT reaches this value, so the next accepted sample becomes the best of the
            // new window.
            m_bestRttUs = kNoBestRtt;
            m_bestT1Us = m_bestT2Us = 0;
        }
    }
    u.refClockDeltaUs = m_refDeltaUs;
    return u;
}

double ClockSyncEstimator::stdDevMs() const
{
    // Sample standard deviation, dividing by n - 1; with fewer than two samples it is 0.
    return m_statCount >= 2 ? std::sqrt(m_sumSqMs / double(m_statCount - 1)) : 0.0;
}

double ClockSyncEstimator::percentAbove5ms() const
{
    return m_statCount > 0 ? double(m_statAbove5ms) / double(m_statCount) * 100.0 : 0.0;
}

bool ClockSyncEstimator::clearReference()
{
    if (!m_anchored)
        return false;
    m_anchored = false;
    m_refDeltaUs = 0;
    m_bestRttUs = kNoBestRtt;
    m_bestT1Us = m_bestT2Us = 0;
    m_windowStartUs = m_firstAnchorUs = 0;
    return true;
}

void ClockSyncEstimator::clearStatistics()
{
    m_statCount = m_statAbove5ms = 0;
    m_prevRttMs = m_jitterMs = m_meanMs = m_sumSqMs = 0;
}

// Leaves the RTT statistics running, including the previous RTT that the next jitter step is
// measured against.
ClockSyncEstimator::ResetResult ClockSyncEstimator::resetForRoleChange()
{
    ResetResult r;
    if (m_hasSamples) {
        m_offsetUs = m_rttUs = 0;
        m_sampleCount = 0;
        m_hasSamples = false;
        r.smoothingCleared = true;
    }
    r.referenceCleared = clearReference();
    return r;
}

ClockSyncEstimator::ResetResult ClockSyncEstimator::resetForDisconnect()
{
    ResetResult r;
    // Statistics kept across a role change must not outlive the link either.
    if (m_hasSamples || m_statCount > 0) {
        m_offsetUs = m_rttUs = 0;
        m_sampleCount = 0;
        m_hasSamples = false;
        clearStatistics();
        r.smoothingCleared = true;
    }
    r.referenceCleared = clearReference();
    return r;
}
