/*
 * Builds the command name and value list for each notification about the DAW, without sending
 * anything or keeping state. Values are positional, so their order is part of the message.
 * setlistTransfer() combines the single builders into a whole sequence, returned in sending order.
 */
#include "device/kalder/KalderNotifications.h"

#include <QVariantMap>

namespace KalderNotifications {

Notification dawMode(int sourceId, int mode) { return { QStringLiteral("DAW_MODE"), { sourceId, mode } }; }

Notification playheadStatus(int sourceId, KalderDeviceEnums::PlayStatus status, int trackNumber)
{
    Notification n { QStringLiteral("PLAYHEAD_STATUS"), { sourceId, int(status) } };
    // Track 0 is a real track and is appended; -1 leaves a list of two values.
    if (trackNumber >= 0)
        n.values.append(trackNumber);
    return n;
}

Notification resetCueScene(int sourceId) { return { QStringLiteral("RESET_CUE_SCENE"), { sourceId } }; }

Notification trackInfo(int sourceId, int index, const QString& name, const QString& key, int duration, int bpm)
{
    return { QStringLiteral("DAW_TRACKLIST_TRACK"), { sourceId, kCuePointListType, index, name, key, duration, bpm } };
}

Notification autoNext(int sourceId) { return { QStringLiteral("AUTONEXT"), { sourceId } }; }

Notification mtcSync(int sourceId, qint64 tPlayRedodUs, qint64 masterSamplesAtPlay)
{
    return { QStringLiteral("MTC_SYNC"), { sourceId, tPlayRedodUs, masterSamplesAtPlay } };
}

Notification sync(int sourceId, int commandToSync, int argument)
{
    return { QStringLiteral("SYNC"), { sourceId, commandToSync, argument, qint64(0) } };
}

QList<Notification> setlistTransfer(int sourceId, const QList<QVariant>& markers)
{
    // The track count is announced before the tracks themselves. With no markers the result is
    // just these three notifications, with a count of 0.
    QList<Notification> out { dawMode(sourceId, kArrangementMode), resetCueScene(sourceId),
        { QStringLiteral("DAW_TRACKLIST_NEW"), { sourceId, kCuePointListType, qint64(markers.size()) } } };
    for (int i = 0; i < markers.size(); ++i) {
        // An entry that is not a map converts to an empty one and still yields a track, with empty
        // texts and zeros, so the number of tracks matches the announced count.
        const QVariantMap marker = markers.at(i).toMap();
        bool ok = false;
        const int duration = marker.value("duration").toInt(&ok);
        // The duration must be settled here, because the bpm conversion below overwrites ok.
        const int durationOr0 = ok ? duration : 0;
        const int bpm = marker.value("bpm").toInt(&ok);
        out.append(trackInfo(sourceId, i, marker.value("name").toString(), marker.value("key").toString(),
            durationOr0, ok ? bpm : 0));
    }
    return out;
}

} // namespace KalderNotifications
