/*
 * Maps the option texts to the enum codes the bridges take. Each display field has a table of its
 * own, searched through one shared lookup, while the marker order is a single comparison.
 */
#include "bridge/manager/BridgeOptionCodes.h"

#include <QHash>

namespace BridgeOptionCodes {

namespace {
using Source = IQlabBridgeOptions::DisplaySource;

Source lookup(const QHash<QString, Source>& table, const QString& text, Source fallback)
{
    return table.value(text, fallback);
}
} // namespace

Source currentFieldSource(const QString& text)
{
    // Built on the first call and kept, so later calls only look the text up.
    static const QHash<QString, Source> table { { QStringLiteral("running"), IQlabBridgeOptions::SOURCE_RUNNING_CUE },
        { QStringLiteral("lastFired"), IQlabBridgeOptions::SOURCE_LAST_FIRED_CUE },
        { QStringLiteral("none"), IQlabBridgeOptions::SOURCE_NONE } };
    return lookup(table, text, IQlabBridgeOptions::SOURCE_RUNNING_CUE);
}

Source selectedFieldSource(const QString& text)
{
    // "running", valid for the current field, has no entry here and so gives SOURCE_SELECTED_CUE.
    static const QHash<QString, Source> table { { QStringLiteral("selected"),
                                                    IQlabBridgeOptions::SOURCE_SELECTED_CUE },
        { QStringLiteral("none"), IQlabBridgeOptions::SOURCE_NONE } };
    return lookup(table, text, IQlabBridgeOptions::SOURCE_SELECTED_CUE);
}

Source durationFieldSource(const QString& text)
{
    // "lastFired" gives a duration code here but a cue code in currentFieldSource(), so the tables
    // cannot be merged.
    static const QHash<QString, Source> table {
        { QStringLiteral("longestRunning"), IQlabBridgeOptions::SOURCE_LONGEST_RUNNING_DURATION },
        { QStringLiteral("playhead"), IQlabBridgeOptions::SOURCE_PLAYHEAD_DURATION },
        { QStringLiteral("lastFired"), IQlabBridgeOptions::SOURCE_LAST_FIRED_DURATION },
        { QStringLiteral("none"), IQlabBridgeOptions::SOURCE_NONE }
    };
    return lookup(table, text, IQlabBridgeOptions::SOURCE_LONGEST_RUNNING_DURATION);
}

IProtoolsBridgeOptions::MarkerSortMode markerSortMode(const QString& text)
{
    // "number", an empty text and "Time" all give SORT_BY_NUMBER.
    return text == QStringLiteral("time") ? IProtoolsBridgeOptions::SORT_BY_START_TIME
                                          : IProtoolsBridgeOptions::SORT_BY_NUMBER;
}

} // namespace BridgeOptionCodes
