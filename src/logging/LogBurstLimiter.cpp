/*
 * Thins out repeated log lines by counting occurrences per time window and reporting the count
 * later. LogBurst::admit() first takes and logs what earlier bursts held back, then asks the
 * limiter whether the new occurrence may be logged. No timer runs here: a burst closes only inside
 * a later call, so without poll() or finish() its count waits for the next admit().
 */
#include "LogBurstLimiter.h"

#include <QDebug>

#include <chrono>

namespace {
constexpr double kMsPerSecond = 1000.0;

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

// A negative shown becomes 0; otherwise the quota would start below zero and admit() would return
// a negative number.
LogBurstLimiter::LogBurstLimiter(qint64 windowMs, int shown, Clock clock)
    : m_clock(clock ? std::move(clock) : Clock(steadyMs))
    , m_windowMs(windowMs)
    , m_shown(qMax(shown, 0))
{
}

qint64 LogBurstLimiter::nowMs() const
{
    return m_clock();
}

qint64 LogBurstLimiter::admit(qint64 n)
{
    if (n <= 0)
        return 0;
    const qint64 now = nowMs();
    if (m_open && now - m_openedMs >= m_windowMs)
        close();
    if (!m_open) {
        m_open = true;
        m_openedMs = now;
        m_shownLeft = m_shown;
        m_heldBack = 0;
    }
    // Set after close(), so the span of the burst just closed still ends at its own last
    // occurrence.
    m_lastMs = now;
    const qint64 shownNow = qMin(n, m_shownLeft);
    m_shownLeft -= shownNow;
    m_heldBack += n - shownNow;
    return shownNow;
}

LogBurstLimiter::HeldBack LogBurstLimiter::takeHeldBack(bool streamEnded)
{
    if (m_open && (streamEnded || nowMs() - m_openedMs >= m_windowMs))
        close();
    const HeldBack due = m_due;
    m_due = {};
    return due;
}

void LogBurstLimiter::close()
{
    if (m_heldBack > 0) {
        // Bursts closed before anyone asked add up: the span runs from the first.
        if (m_due.count == 0)
            m_dueFromMs = m_openedMs;
        m_due.count += m_heldBack;
        // With one shown and a 10000 ms window, occurrences at 0, 2000 and 7000 leave a count of 2
        // and a span of 7000, printed as 7.0 s.
        m_due.spanMs = m_lastMs - m_dueFromMs;
    }
    m_open = false;
    m_heldBack = 0;
    m_shownLeft = 0;
}

LogBurst::LogBurst(
    Category category, const char* text, QtMsgType type, qint64 windowMs, LogBurstLimiter::Clock clock)
    : m_category(category)
    , m_text(text)
    , m_type(type)
    , m_limiter(windowMs, 1, std::move(clock))
{
}

bool LogBurst::admit(qint64 n)
{
    // Taken before the new occurrence, so the count of a burst that is over
    // comes before the first line of the next one.
    report(m_limiter.takeHeldBack());
    return m_limiter.admit(n) > 0;
}

void LogBurst::poll()
{
    report(m_limiter.takeHeldBack());
}

void LogBurst::finish()
{
    report(m_limiter.takeHeldBack(true));
}

QString LogBurst::heldBackText(const char* text, const LogBurstLimiter::HeldBack& heldBack)
{
    return QStringLiteral("%1 (and %2 more in %3 s, not logged)")
        .arg(QLatin1String(text))
        .arg(heldBack.count)
        .arg(double(heldBack.spanMs) / kMsPerSecond, 0, 'f', 1);
}

void LogBurst::report(const LogBurstLimiter::HeldBack& heldBack) const
{
    if (heldBack.count <= 0)
        return;
    const QLoggingCategory& category = m_category();
    // The count has left the limiter already, so with this level off it is dropped, not kept for
    // later.
    if (!category.isEnabled(m_type))
        return;
    QMessageLogger logger(nullptr, 0, nullptr, category.categoryName());
    const QString line = heldBackText(m_text, heldBack);
    switch (m_type) {
    case QtDebugMsg:
        logger.debug().noquote() << line;
        break;
    case QtInfoMsg:
        logger.info().noquote() << line;
        break;
    case QtWarningMsg:
        logger.warning().noquote() << line;
        break;
    // Fatal goes out as critical, because logging it as fatal would end the program.
    case QtCriticalMsg:
    case QtFatalMsg:
        logger.critical().noquote() << line;
        break;
    }
}
