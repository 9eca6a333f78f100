#pragma once

#include <QList>
#include <QVariant>
#include <QtGlobal>

#include <limits>

// The four timestamps of one PING exchange, in microseconds: T1 and T4 on this
// computer's steady clock (sent, reply arrived), T2 and T3 on the unit's clock
// (request received, reply sent).
struct PingTimestamps
{
    qint64 t1Us = 0;
    qint64 t2Us = 0;
    qint64 t3Us = 0;
    qint64 t4Us = 0;
};

// Values of a PING reply: connection state, data-change bits, the unit's receive
// time of the master's and of the spare's PING, and its send time.
namespace PingReply {
inline constexpr int kMinValues = 5;
inline constexpr int kConnectionStateIndex = 0;
inline constexpr int kDataChangeIndex = 1;
inline constexpr int kT2PortAIndex = 2;
inline constexpr int kT2PortBIndex = 3;
inline constexpr int kT3Index = 4;

// The T2 index follows the port this host is on, not its master or spare role.
inline int t2Index(bool isPortA) { return isPortA ? kT2PortAIndex : kT2PortBIndex; }

// False when the reply carries fewer than five values.
bool readTimestamps(const QList<QVariant>& values, bool isPortA, qint64 t1Us, qint64 t4Us, PingTimestamps* out);
} // namespace PingReply

// Why a sample was refused; every refusal leaves the estimate unchanged.
enum class PingSampleVerdict {
    Accepted,
    InvalidTimestamps, // one of the four is 0, negative or above kMaxTimestampUs
    DeviceTimeNegative, // T3 < T2
    DeviceTimeTooLarge, // T3 - T2 above the limit
    NegativeRtt,
};

// The raw figures of one exchange.
struct PingSample
{
    PingSampleVerdict verdict = PingSampleVerdict::Accepted;
    qint64 processingUs = 0; // T3 - T2
    qint64 rttUs = 0; // (T4 - T1) - processing
    qint64 offsetUs = 0; // ((T2 - T1) + (T3 - T4)) / 2, truncated toward zero
};

PingSample evaluatePingSample(const PingTimestamps& ts);

// Clock model of one unit, fed by every PING reply: a smoothed offset and RTT,
// RTT statistics, and a reference clock delta anchored on the fastest exchange.
// A plain value: one thread owns it; the device publishes what others read.
class ClockSyncEstimator
{
public:
    static constexpr qint64 kMaxDeviceProcessingUs = 50000;
    // Steady-clock microseconds never reach 2^60 (36,000 years); a unit's value
    // beyond it is garbage, and with all four below it every difference and sum
    // of the estimate fits 64 bits.
    static constexpr qint64 kMaxTimestampUs = qint64(1) << 60;
    static constexpr double kSmoothingKeep = 0.9;
    static constexpr double kSmoothingTake = 0.1;
    static constexpr double kJitterWeight = 0.0625;
    static constexpr double kSlowRttMs = 5.0;
    static constexpr int kUsableMinSamples = 50;
    static constexpr double kUsableMaxJitterMs = 5.0;
    static constexpr double kUsableMaxStdDevMs = 10.0;
    static constexpr qint64 kAssumedOneWayLatencyUs = 1000;
    static constexpr qint64 kWarmupUs = 9999999; // improvements move the delta at once until then
    static constexpr qint64 kReanchorWindowUs = 60000000;
    static constexpr qint64 kNoBestRtt = std::numeric_limits<qint64>::max();

    enum class RefEvent { None, Anchored, Improved, ReAnchored };

    struct Update
    {
        PingSample sample;
        // Everything below is set only for an accepted sample.
        qint64 offsetUs = 0;
        qint64 rttUs = 0;
        double jitterMs = 0;
        double stdDevMs = 0;
        double percentAbove5ms = 0;
        int sampleCount = 0;
        bool usable = false;
        // A re-anchor can follow an improvement in the same sample: both are reported.
        bool refImproved = false;
        RefEvent refEvent = RefEvent::None; // the last thing that moved the delta
        qint64 refClockDeltaUs = 0;
        // The exchange a re-anchor used.
        qint64 anchorRttUs = 0;
        qint64 anchorT1Us = 0;
        qint64 anchorT2Us = 0;
    };

    // One PING exchange; nowUs is this computer's steady clock at handling time.
    Update addSample(const PingTimestamps& ts, qint64 nowUs);

    // A new role: the smoothing restarts, the statistics stay, the reference is cleared.
    // Returns which of the two had something to clear.
    struct ResetResult
    {
        bool smoothingCleared = false;
        bool referenceCleared = false;
    };
    ResetResult resetForRoleChange();
    // The link is gone: everything restarts.
    ResetResult resetForDisconnect();

    bool hasSamples() const { return m_hasSamples; }
    qint64 smoothedOffsetUs() const { return m_offsetUs; }
    qint64 smoothedRttUs() const { return m_rttUs; }
    int sampleCount() const { return m_sampleCount; }
    double jitterMs() const { return m_jitterMs; }
    double stdDevMs() const;
    double percentAbove5ms() const;
    bool isReferenceAnchored() const { return m_anchored; }
    qint64 refClockDeltaUs() const { return m_refDeltaUs; }

private:
    bool clearReference();
    void clearStatistics();

    qint64 m_offsetUs = 0;
    qint64 m_rttUs = 0;
    bool m_hasSamples = false;
    int m_sampleCount = 0;

    qint64 m_statCount = 0;
    qint64 m_statAbove5ms = 0;
    double m_prevRttMs = 0;
    double m_jitterMs = 0;
    double m_meanMs = 0;
    double m_sumSqMs = 0;

    qint64 m_refDeltaUs = 0;
    bool m_anchored = false;
    qint64 m_bestRttUs = kNoBestRtt;
    qint64 m_bestT1Us = 0;
    qint64 m_bestT2Us = 0;
    qint64 m_windowStartUs = 0;
    qint64 m_firstAnchorUs = 0;
};
