#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QtGlobal>

#include <functional>

// Keeps a fault that a peer can repeat at line rate (a bad frame, a bad
// datagram, one line over and over) from flooding the log file and the cloud
// upload. Occurrences are taken in bursts: a burst opens with an occurrence
// and lasts a fixed window; its first `shown` occurrences are logged, the
// others only counted, and that count is due once the window has passed or
// the stream has ended, before anything of the next burst is logged.
//
// Used on one thread. The clock gives steady milliseconds; tests bring their own.
class LogBurstLimiter
{
public:
    using Clock = std::function<qint64()>;
    static constexpr qint64 kDefaultWindowMs = 10'000;

    struct HeldBack
    {
        qint64 count = 0; // occurrences not logged
        qint64 spanMs = 0; // from the first occurrence of their burst to the last
    };

    explicit LogBurstLimiter(qint64 windowMs = kDefaultWindowMs, int shown = 1, Clock clock = {});

    // `n` occurrences now: how many of them to log. A burst whose window has
    // passed is closed first; its count waits for takeHeldBack().
    qint64 admit(qint64 n = 1);
    // What closed bursts held back, and the burst under way too once its window
    // has passed (at once with `streamEnded`); the count is 0 when nothing is due.
    HeldBack takeHeldBack(bool streamEnded = false);

    qint64 nowMs() const;

private:
    void close();

    Clock m_clock;
    qint64 m_windowMs;
    int m_shown;
    bool m_open = false;
    qint64 m_openedMs = 0;
    qint64 m_lastMs = 0;
    qint64 m_shownLeft = 0;
    qint64 m_heldBack = 0;
    HeldBack m_due;
    qint64 m_dueFromMs = 0;
};

// One kind of fault of one peer-facing reader, with the limiter above: the
// caller logs the first occurrence of a burst with its details; this logs the
// count of the rest, "<text> (and N more in S s, not logged)", in the same
// category at the same level.
class LogBurst
{
public:
    using Category = const QLoggingCategory& (*)();

    LogBurst(Category category, const char* text, QtMsgType type = QtWarningMsg,
        qint64 windowMs = LogBurstLimiter::kDefaultWindowMs, LogBurstLimiter::Clock clock = {});

    // Logs what ended bursts held back; then whether the caller logs this one.
    bool admit(qint64 n = 1);
    // Logs the count of a burst whose window has passed: call whenever the peer is heard from.
    void poll();
    // Logs the count now: the stream or the link has ended.
    void finish();

    static QString heldBackText(const char* text, const LogBurstLimiter::HeldBack& heldBack);

private:
    void report(const LogBurstLimiter::HeldBack& heldBack) const;

    Category m_category;
    const char* m_text;
    QtMsgType m_type;
    LogBurstLimiter m_limiter;
};
