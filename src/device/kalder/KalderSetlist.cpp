/*
 * Holds a setlist's name, type and ordered tracks, which it owns, and converts them to and from a
 * fixed-size binary block and JSON. Tracks enter the list through adoptTrack, which takes
 * ownership and forwards their changes. Single edits check their limits and then signal;
 * fromBinary, fromJson and assign clear the list, refill it and signal again at the end. Loading
 * logs bad fields and carries on where it can, while validate reports problems as text.
 */
#include "device/kalder/KalderSetlist.h"

#include "device/kalder/RecordCodec.h"
#include "device/kalder/RecordField.h"

#include <QJsonArray>

namespace {
constexpr const char* Record = "KalderSetlist";
constexpr int NameBytes = UnitText::kSetlistNameBytes;
// fromBinary reads at these offsets, but toBinary only appends field after field, so its order and
// sizes have to land on the same places.
constexpr int CountOffset = 13;
constexpr int TracksOffset = 14;
// The track area runs from 14 to 3734, which is 3720 bytes or 31 for each of 120 tracks.
constexpr int TypeOffset = 3734;
constexpr quint32 SecondsPerMinute = 60;
constexpr quint32 SecondsPerHour = 3600;

// Shared by setType, which refuses a type outside the range, and validate, which reports it.
bool typeInRange(qint64 type)
{
    return type >= 0 && type <= KalderSetlist::MaxType;
}
} // namespace

KalderSetlist::KalderSetlist(QObject* parent)
    : QObject(parent)
{
}

KalderSetlist::~KalderSetlist()
{
    // A dying setlist announces nothing.
    blockSignals(true);
    // Done before the QObject base is torn down, so its own child cleanup no longer finds these
    // tracks.
    deleteTracks();
}

// Track lengths are summed as seconds. The leading part is not padded: 65 gives 1:05, 3725 gives
// 1:02:05 and an empty setlist gives 0:00.
QString KalderSetlist::formattedTotalDuration() const
{
    quint32 total = 0;
    for (const KalderTrack* track : m_tracks)
        total += track->length();
    const QLatin1Char zero('0');
    if (total >= SecondsPerHour) {
        return QStringLiteral("%1:%2:%3")
            .arg(total / SecondsPerHour)
            .arg(total % SecondsPerHour / SecondsPerMinute, 2, 10, zero)
            .arg(total % SecondsPerMinute, 2, 10, zero);
    }
    return QStringLiteral("%1:%2").arg(total / SecondsPerMinute).arg(total % SecondsPerMinute, 2, 10, zero);
}

bool KalderSetlist::setName(const QString& name)
{
    // A name that is too long is refused whole rather than cut, and the old one stays.
    if (name.size() > MaxNameLength)
        return false;
    RecordField::store(this, m_name, name, &KalderSetlist::nameChanged);
    return true;
}

bool KalderSetlist::setType(KalderDataEnums::SetListType type)
{
    if (!typeInRange(type))
        return false;
    RecordField::store(this, m_type, type, &KalderSetlist::typeChanged);
    return true;
}

// Checks nothing and emits nothing: callers make sure the index and count are valid, and signal
// once their whole change is done. The connection makes an edit inside a track show up as
// tracksChanged of the setlist.
void KalderSetlist::adoptTrack(int index, KalderTrack* track)
{
    track->setParent(this);
    connect(track, &KalderTrack::changed, this, &KalderSetlist::tracksChanged);
    m_tracks.insert(index, track);
}

bool KalderSetlist::addTrack(KalderTrack* track)
{
    return insertTrack(trackCount(), track);
}

bool KalderSetlist::addDefaultTrack()
{
    // Tested before the track is created, since a refusal by addTrack would leave it behind as an
    // unused child.
    if (trackCount() >= MaxTracks)
        return false;
    auto* track = new KalderTrack(this);
    track->setName(QStringLiteral("Marker%1").arg(trackCount() + 1));
    return addTrack(track);
}

bool KalderSetlist::insertTrack(int index, KalderTrack* track)
{
    // An index equal to trackCount() appends. A track already in the list is refused because a
    // pointer held twice would be deleted twice. After a refusal the track's ownership is
    // unchanged.
    if (!track || index < 0 || index > trackCount() || trackCount() >= MaxTracks || m_tracks.contains(track))
        return false;
    adoptTrack(index, track);
    emit trackCountChanged();
    emit tracksChanged();
    return true;
}

bool KalderSetlist::removeTrack(int index)
{
    if (index < 0 || index >= trackCount())
        return false;
    // The pointer leaves the list before the track dies, so code reacting to the deletion finds no
    // dangling entry.
    delete m_tracks.takeAt(index);
    emit trackCountChanged();
    emit tracksChanged();
    return true;
}

bool KalderSetlist::moveTrack(int fromIndex, int toIndex)
{
    if (fromIndex < 0 || fromIndex >= trackCount() || toIndex < 0 || toIndex >= trackCount())
        return false;
    // toIndex is the final position: moving 0 to 2 in A, B, C gives B, C, A. Equal indexes change
    // nothing but still signal and succeed.
    if (fromIndex != toIndex)
        m_tracks.move(fromIndex, toIndex);
    emit tracksChanged();
    return true;
}

void KalderSetlist::deleteTracks()
{
    // The member list is emptied first, so it never holds a deleted track while the rest are being
    // destroyed.
    const QList<KalderTrack*> tracks = std::exchange(m_tracks, {});
    qDeleteAll(tracks);
}

void KalderSetlist::clearTracks()
{
    // The earlier blocking state is restored, not simply switched off, so if the caller had
    // blocked signals the two emits below stay silent too.
    const bool wasBlocked = blockSignals(true);
    deleteTracks();
    blockSignals(wasBlocked);
    emit trackCountChanged();
    emit tracksChanged();
}

KalderTrack* KalderSetlist::getTrack(int index)
{
    return index >= 0 && index < trackCount() ? m_tracks.at(index) : nullptr;
}

const KalderTrack* KalderSetlist::getTrack(int index) const
{
    return index >= 0 && index < trackCount() ? m_tracks.at(index) : nullptr;
}

QByteArray KalderSetlist::toBinary() const
{
    QByteArray out = RecordCodec::encodeFixedText(m_name, NameBytes);
    out.reserve(BinarySize);
    const int written = qMin(trackCount(), MaxTracks);
    out.append(char(written));
    for (int k = 0; k < written; ++k)
        out.append(m_tracks.at(k)->toBinary());
    // Zeros fill the unused slots so that the type byte keeps its place: with 2 tracks, 118 empty
    // slots follow.
    out.append((MaxTracks - written) * KalderTrack::BinarySize, '\0');
    out.append(char(quint8(m_type)));
    return out;
}

bool KalderSetlist::fromBinary(const QByteArray& data, int offset)
{
    // The only way to fail, and it comes before any field is touched.
    if (offset < 0 || data.size() < qsizetype(offset) + BinarySize)
        return false;
    const char* block = data.constData() + offset;
    const QString name = RecordCodec::decodeFixedText(block, NameBytes);
    if (!setName(name))
        RecordCodec::logTooLong(Record, "name", name, MaxNameLength);
    // The uchar cast keeps a byte above 127 from reading as negative where char is signed: 0xF0
    // gives 240, which is then capped.
    int count = uchar(block[CountOffset]);
    if (count > MaxTracks) {
        qCWarning(lcKalderModel).noquote()
            << Record << "track count" << count << "exceeds" << MaxTracks << "- reading" << MaxTracks;
        count = MaxTracks;
    }
    clearTracks();
    for (int k = 0; k < count; ++k) {
        auto* track = new KalderTrack(this);
        // The slot's place comes from k, not from the list's length, so a track that fails to load
        // is dropped without shifting where the next is read.
        if (track->fromBinary(data, offset + TracksOffset + k * KalderTrack::BinarySize))
            adoptTrack(trackCount(), track);
        else
            delete track;
    }
    setType(KalderDataEnums::SetListType(uchar(block[TypeOffset])));
    emit trackCountChanged();
    emit tracksChanged();
    return true;
}

QJsonObject KalderSetlist::toJson() const
{
    QJsonArray tracks;
    for (const KalderTrack* track : m_tracks)
        tracks.append(track->toJson());
    // tracksNum is written for readers of the JSON; fromJson goes by the length of the array
    // instead.
    return QJsonObject {
        { QStringLiteral("name"), m_name },
        { QStringLiteral("tracksNum"), trackCount() },
        { QStringLiteral("type"), int(m_type) },
        { QStringLiteral("tracks"), tracks },
    };
}

bool KalderSetlist::fromJson(const QJsonObject& object)
{
    using namespace RecordCodec;
    const QString name = readString(object, "name", Record);
    if (!setName(name))
        logTooLong(Record, "name", name, MaxNameLength);
    const qint64 type = readInteger(object, "type", KalderDataEnums::SLT_ABLETON, Record);
    if (acceptInRange(type, 0, MaxType, Record, "type"))
        setType(KalderDataEnums::SetListType(type));
    clearTracks();

    const QJsonValue tracksValue = object.value(QLatin1String("tracks"));
    // A missing key passes silently and a wrong kind is logged; toArray() then gives an empty
    // array for both.
    if (!tracksValue.isUndefined() && !tracksValue.isArray())
        qCWarning(lcKalderModel).noquote() << Record << "key tracks is not an array - read as empty";
    const QJsonArray tracks = tracksValue.toArray();
    // The unit holds 120 tracks a setlist; keeping more would only lose them later.
    if (tracks.size() > MaxTracks) {
        qCWarning(lcKalderModel).noquote() << Record << name << "holds" << tracks.size()
                                           << "tracks; only the first" << MaxTracks << "are kept";
    }
    const qsizetype kept = qMin<qsizetype>(tracks.size(), MaxTracks);
    const WithinEntry list("tracks");
    for (qsizetype i = 0; i < kept; ++i) {
        auto* track = new KalderTrack(this);
        const WithinEntry entry(i);
        // The result is not tested, so each kept entry becomes a track and positions match the
        // array.
        track->fromJson(asObject(tracks.at(i), Record, "tracks"));
        adoptTrack(trackCount(), track);
    }
    emit trackCountChanged();
    emit tracksChanged();
    return true;
}

// Gathers all problems instead of stopping at the first, and adds to errors without clearing it.
// Tracks are numbered from 1 in the messages.
bool KalderSetlist::validate(QStringList& errors) const
{
    bool valid = true;
    if (m_name.size() > MaxNameLength) {
        errors
            << QStringLiteral("Setlist name '%1' exceeds maximum length (%2)").arg(m_name).arg(MaxNameLength);
        valid = false;
    }
    if (trackCount() > MaxTracks) {
        errors
            << QStringLiteral("Setlist has %1 tracks, exceeds maximum (%2)").arg(trackCount()).arg(MaxTracks);
        valid = false;
    }
    if (!typeInRange(m_type)) {
        errors << QStringLiteral("Setlist type %1 out of range").arg(int(m_type));
        valid = false;
    }
    for (int k = 0; k < trackCount(); ++k) {
        QStringList trackErrors;
        if (!m_tracks.at(k)->validate(trackErrors)) {
            for (const QString& error : std::as_const(trackErrors))
                errors << QStringLiteral("Track %1: %2").arg(k + 1).arg(error);
            valid = false;
        }
    }
    return valid;
}

KalderSetlist* KalderSetlist::clone(QObject* parent) const
{
    auto* copy = new KalderSetlist(parent);
    copy->assign(*this);
    return copy;
}

void KalderSetlist::assign(const KalderSetlist& other)
{
    // Without this test clearTracks would delete the very tracks about to be copied.
    if (&other == this)
        return;
    setName(other.m_name);
    setType(other.m_type);
    clearTracks();
    for (const KalderTrack* track : other.m_tracks)
        adoptTrack(trackCount(), track->clone(this));
    emit trackCountChanged();
    emit tracksChanged();
}

bool KalderSetlist::operator==(const KalderSetlist& other) const
{
    if (m_name != other.m_name || m_type != other.m_type || trackCount() != other.trackCount())
        return false;
    for (int k = 0; k < trackCount(); ++k) {
        // Compares the tracks by content and in order, so a clone equals its source although the
        // pointers differ.
        if (*m_tracks.at(k) != *other.m_tracks.at(k))
            return false;
    }
    return true;
}
