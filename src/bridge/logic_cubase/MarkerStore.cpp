/*
 * Keeps the marker list in memory and mirrors each change to one settings key through
 * MarkerListCodec and MarkerListWriter. Construction loads the stored list; setMarkers() and
 * clearMarkers() then replace it, queue the new text and emit markersChanged, in that order. The
 * sample rate, frame rate and offset are not stored with the list: they feed
 * MidiBridgeMarkers::locateTarget, which markersAsLocated() uses to relabel markers.
 */
#include "bridge/logic_cubase/MarkerStore.h"

#include "bridge/logic_cubase/MarkerListCodec.h"
#include "bridge/logic_cubase/MarkerListWriter.h"
#include "bridge/logic_cubase/MidiBridgeMarkers.h"

#include <QCoreApplication>

#include <QLoggingCategory>
#include <QSettings>

namespace {
constexpr int kOffsetFieldWidth = 2;
constexpr int kDecimal = 10;

// The width is a minimum: 5 gives "05", while 100 stays "100".
QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, kOffsetFieldWidth, kDecimal, QLatin1Char('0'));
}
} // namespace

MarkerStore::MarkerStore(const QString& settingsKey, Category category, QObject* parent)
    : QObject(parent)
    , m_settingsKey(settingsKey)
    , m_category(category)
{
    // Without an application object there is no quit signal to hook, and the destructor's flush
    // does the job alone.
    if (const QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &MarkerStore::flushWrites);
    loadMarkers();
}

MarkerStore::~MarkerStore()
{
    flushWrites();
}

void MarkerStore::flushWrites()
{
    MarkerListWriter::instance().flush();
}

void MarkerStore::setMarkers(const QList<Marker>& markers)
{
    qCInfo(m_category) << "Setting" << markers.size() << "markers";
    m_markers = markers;
    saveMarkers();
    emit markersChanged();
}

// Works on a copy, so the stored labels keep the rate of their file and a later change of frame
// rate converts from the original again.
QList<Marker> MarkerStore::markersAsLocated() const
{
    const int fps = m_frameRate;
    QList<Marker> located = m_markers;
    for (Marker& m : located) {
        // Labels of unknown rate (0) are taken as they stand, and those already at the store's
        // rate need no conversion.
        if (m.labelFps == 0 || m.labelFps == fps)
            continue;
        const BridgeTimecode t = MidiBridgeMarkers::locateTarget(m, this);
        m.smpteHours = t.hours;
        m.smpteMinutes = t.minutes;
        m.smpteSeconds = t.seconds;
        m.smpteFrames = t.frames;
        m.smpteSubframes = 0;
        // The new labels count at the store's rate, so the copy must say so; a later
        // locateTarget() then takes them as they are.
        m.labelFps = fps;
    }
    return located;
}

void MarkerStore::clearMarkers()
{
    m_markers.clear();
    saveMarkers();
    emit markersChanged();
}

void MarkerStore::setSampleRate(int rate)
{
    if (rate <= 0) {
        qCWarning(m_category) << "Ignoring invalid sample rate:" << rate;
        return;
    }
    if (rate == m_sampleRate)
        return;
    m_sampleRate = rate;
    qCInfo(m_category) << "Sample rate set to" << rate << "Hz";
}

TimeConverter::FrameRate MarkerStore::labelRate(int fps)
{
    switch (fps) {
    case 24:
        return TimeConverter::FPS_24;
    case 25:
        return TimeConverter::FPS_25;
    case kDropFrameRate:
        return TimeConverter::FPS_29_97_DROP;
    case 30:
        return TimeConverter::FPS_30;
    default:
        return TimeConverter::frameRateFromFloat(fps, false);
    }
}

// Values between the named rates fall to a neighbour: 23 gives 0, while 26 to 28 and 50 give 3.
int MarkerStore::rateCode(int fps)
{
    // 0: 24 fps, 1: 25, 2: 30 drop frame, 3: 30 (and every faster rate).
    if (fps < 25)
        return 0;
    if (fps == 25)
        return 1;
    return fps == kDropFrameRate ? 2 : 3;
}

void MarkerStore::setFrameRate(int fps)
{
    if (fps <= 0) {
        qCWarning(m_category) << "Ignoring invalid frame rate:" << fps;
        return;
    }
    if (fps == m_frameRate)
        return;
    m_frameRate = fps;
    qCInfo(m_category) << "Frame rate set to" << fps << "fps";
}

void MarkerStore::setSMPTEOffset(int hours, int minutes, int seconds, int frames)
{
    m_smpteOffsetHours = hours;
    m_smpteOffsetMinutes = minutes;
    m_smpteOffsetSeconds = seconds;
    m_smpteOffsetFrames = frames;
    qCInfo(m_category).noquote() << "SMPTE offset set to"
                                 << QStringLiteral("%1:%2:%3:%4")
                                        .arg(twoDigits(hours), twoDigits(minutes), twoDigits(seconds),
                                            twoDigits(frames));
}

// Runs from the constructor, so it emits no markersChanged; on missing or unreadable data the list
// stays empty and the stored text is left alone until the next save.
void MarkerStore::loadMarkers()
{
    // Another store of the same key may have a write still on its way.
    flushWrites();
    const QString text = QSettings().value(m_settingsKey).toString();
    if (text.isEmpty()) {
        qCDebug(m_category) << "No persisted markers found";
        return;
    }
    const MarkerListCodec::Decoded decoded = MarkerListCodec::decode(text.toUtf8());
    if (!decoded.isArray) {
        qCWarning(m_category) << "Invalid marker data in settings: not a JSON array";
        return;
    }
    m_markers = decoded.markers;
    if (decoded.skippedElements > 0 || decoded.badFields > 0)
        qCWarning(m_category).nospace() << "Stored markers partly invalid: " << decoded.skippedElements
                                        << " entries that are not objects skipped, " << decoded.badFields
                                        << " fields of the wrong type set to their defaults";
    qCInfo(m_category) << "Loaded" << m_markers.size() << "markers from settings";
}

// The size limit applies only to the stored text: m_markers keeps the full list, and `kept` tells
// how many of its first markers were encoded.
void MarkerStore::saveMarkers()
{
    qsizetype kept = 0;
    const QByteArray text = MarkerListCodec::encodeWithin(m_markers, kMaxStoredBytes, &kept);
    if (kept < m_markers.size()) {
        qCWarning(m_category).nospace()
            << "Only the first " << kept << " of " << m_markers.size() << " markers fit the settings ("
            << kMaxStoredBytes / 1024 << " KiB of markers at most): the others are not kept after a restart";
    }
    // Only queues the text; flushWrites() is what waits for the file. Another save before the
    // worker takes this one replaces it.
    MarkerListWriter::instance().write(m_settingsKey, QString::fromUtf8(text), m_category);
    qCInfo(m_category) << "Saved" << kept << "markers to settings";
}
