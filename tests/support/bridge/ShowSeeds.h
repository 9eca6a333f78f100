#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

// The seeds a random test runs: the variable `oneName`=<n> runs that one (to
// replay a failure the test printed), `countName`=<count> runs 1 to count, else
// 1 to `fallback`.
inline QList<quint32> seedsFromEnvironment(const char* oneName, const char* countName, int fallback)
{
    bool ok = false;
    const uint one = qEnvironmentVariable(oneName).toUInt(&ok);
    if (ok)
        return { quint32(one) };
    const int count = qEnvironmentVariableIntValue(countName, &ok);
    QList<quint32> seeds;
    for (int i = 1; i <= (ok && count > 0 ? count : fallback); ++i)
        seeds << quint32(i);
    return seeds;
}

// A random show test: TALVIX_SHOW_SEED and TALVIX_SHOW_SEEDS.
inline QList<quint32> showSeeds(int fallback)
{
    return seedsFromEnvironment("TALVIX_SHOW_SEED", "TALVIX_SHOW_SEEDS", fallback);
}

// What a show's presses came to, summed over every bridge it ran (each one
// added before it goes): one line at the end, for the record of a long run.
class ShowTally
{
public:
    template <typename Tally> void add(const Tally& t)
    {
        m_taken += t.taken;
        m_carriedOut += t.carriedOut;
        m_notSent += t.notSent;
        m_reversed += t.reversed;
    }
    void print(const char* show, int seeds) const
    {
        qInfo("%s: %d seeds, %llu presses taken, %llu carried out, %llu not sent (%llu of those "
              "carried out after all)",
            show, seeds, static_cast<unsigned long long>(m_taken),
            static_cast<unsigned long long>(m_carriedOut), static_cast<unsigned long long>(m_notSent),
            static_cast<unsigned long long>(m_reversed));
    }

private:
    quint64 m_taken = 0;
    quint64 m_carriedOut = 0;
    quint64 m_notSent = 0;
    quint64 m_reversed = 0;
};
