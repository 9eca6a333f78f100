#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

// The seeds a random show test runs: TALVIX_SHOW_SEED=<n> runs that one (to
// replay a failure the test printed), TALVIX_SHOW_SEEDS=<count> runs 1 to count,
// else 1 to `fallback`.
inline QList<quint32> showSeeds(int fallback)
{
    bool ok = false;
    const uint one = qEnvironmentVariable("TALVIX_SHOW_SEED").toUInt(&ok);
    if (ok)
        return { quint32(one) };
    const int count = qEnvironmentVariableIntValue("TALVIX_SHOW_SEEDS", &ok);
    QList<quint32> seeds;
    for (int i = 1; i <= (ok && count > 0 ? count : fallback); ++i)
        seeds << quint32(i);
    return seeds;
}
