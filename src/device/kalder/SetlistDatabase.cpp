/*
 * Holds the setlists in order together with the selected setlist and track, and converts them to
 * and from the binary and JSON forms. Setlists are owned as QObject children, and adoptSetlist is
 * the one place that puts them in the list and relays their changes as setlistsChanged. Loading
 * and replacing first call clearSetlists, which resets the selection and announces the empty
 * state, then fill the list silently and call emitReplaced. Listeners therefore see an empty
 * database before the new content.
 */
#include "device/kalder/SetlistDatabase.h"

#include "device/kalder/RecordCodec.h"
#include "device/kalder/RecordField.h"

#include <QJsonArray>

namespace {
constexpr const char* Record = "SetlistDatabase";
constexpr int CountOffset = 0;
// The setlists follow three single bytes: the count, the selected setlist and the selected track.
constexpr int SetlistsOffset = 3;
} // namespace

SetlistDatabase::SetlistDatabase(QObject* parent)
    : QObject(parent)
{
}

SetlistDatabase::~SetlistDatabase()
{
    // Listeners may already be half destroyed with the model; a dying database announces nothing.
    blockSignals(true);
    // Done here rather than left to the QObject destructor, which would delete the children after
    // this class's members are gone.
    deleteSetlists();
}

// Returns whether the value is allowed, not whether it changed. The limit is fixed and does not
// depend on count(), so a selection can be set before the setlists are there.
bool SetlistDatabase::setSelectedSetlist(int value)
{
    if (value < 0 || value > MaxSelectedSetlist)
        return false;
    // The index signal goes out first, from store(), and both are skipped when the value is the
    // same.
    if (RecordField::store(this, m_selectedSetlist, value, &SetlistDatabase::selectedSetlistChanged))
        emit currentSetlistChanged();
    return true;
}

bool SetlistDatabase::setSelectedTrack(int value)
{
    if (value < 0 || value > MaxSelectedTrack)
        return false;
    RecordField::store(this, m_selectedTrack, value, &SetlistDatabase::selectedTrackChanged);
    return true;
}

// Emits nothing itself; callers announce the change once the list is complete. The index must lie
// within 0 to count().
void SetlistDatabase::adoptSetlist(int index, KalderSetlist* setlist)
{
    setlist->setParent(this);
    connect(setlist, &KalderSetlist::tracksChanged, this, &SetlistDatabase::setlistsChanged);
    connect(setlist, &KalderSetlist::trackCountChanged, this, &SetlistDatabase::setlistsChanged);
    connect(setlist, &KalderSetlist::nameChanged, this, &SetlistDatabase::setlistsChanged);
    connect(setlist, &KalderSetlist::typeChanged, this, &SetlistDatabase::setlistsChanged);
    m_setlists.insert(index, setlist);
}

bool SetlistDatabase::addSetlist(KalderSetlist* setlist)
{
    // A setlist held twice would be deleted twice and would relay its signals twice. On refusal
    // the caller keeps responsibility for the object.
    if (!setlist || count() >= MaxSetlists || m_setlists.contains(setlist))
        return false;
    adoptSetlist(count(), setlist);
    emit countChanged();
    emit setlistsChanged();
    return true;
}

bool SetlistDatabase::insertSetlist(int index, KalderSetlist* setlist)
{
    if (!setlist || index < 0 || index > count() || count() >= MaxSetlists || m_setlists.contains(setlist))
        return false;
    adoptSetlist(index, setlist);
    emit countChanged();
    emit setlistsChanged();
    // The selected index stays; the setlist it designates may have shifted.
    if (index <= m_selectedSetlist)
        emit currentSetlistChanged();
    return true;
}

bool SetlistDatabase::removeSetlist(int index)
{
    if (index < 0 || index >= count())
        return false;
    // Taken out of the list before it is deleted, so the list never holds a dead pointer; the
    // deletion also ends its connections.
    delete m_setlists.takeAt(index);
    emit countChanged();
    emit setlistsChanged();
    // Only a selection past the new end moves. With three setlists and index 2 selected, removing
    // one leaves two and the selection becomes 1; an emptied list gives 0.
    if (m_selectedSetlist > 0 && m_selectedSetlist >= count()) {
        m_selectedSetlist = count() > 0 ? count() - 1 : 0;
        emit selectedSetlistChanged();
    }
    // Sent even if the removed setlist stood after the selected one, so listeners may be told
    // without a real change.
    emit currentSetlistChanged();
    return true;
}

void SetlistDatabase::deleteSetlists()
{
    // The member is emptied first, so code that runs during the deletions finds no pointers to
    // setlists already gone.
    const QList<KalderSetlist*> setlists = std::exchange(m_setlists, {});
    qDeleteAll(setlists);
}

void SetlistDatabase::clearSetlists()
{
    // Keeps listeners from reading a half-cleared state. The earlier blocking is restored, so if a
    // caller had blocked signals, the ones below stay blocked too.
    const bool wasBlocked = blockSignals(true);
    deleteSetlists();
    m_selectedSetlist = 0;
    m_selectedTrack = 0;
    blockSignals(wasBlocked);
    emit countChanged();
    emit setlistsChanged();
    emit selectedSetlistChanged();
    emit selectedTrackChanged();
    emit currentSetlistChanged();
}

KalderSetlist* SetlistDatabase::getSetlist(int index)
{
    return index >= 0 && index < count() ? m_setlists.at(index) : nullptr;
}

const KalderSetlist* SetlistDatabase::getSetlist(int index) const
{
    return index >= 0 && index < count() ? m_setlists.at(index) : nullptr;
}

KalderSetlist* SetlistDatabase::createSetlist(const QString& name, int type)
{
    // A child of the database from the start, but not in its list: the caller still has to pass it
    // to addSetlist or insertSetlist.
    auto* setlist = new KalderSetlist(this);
    setlist->setName(name);
    setlist->setType(KalderDataEnums::SetListType(type));
    return setlist;
}

QByteArray SetlistDatabase::toBinary() const
{
    QByteArray out;
    out.reserve(BinarySize);
    const int written = qMin(count(), MaxSetlists);
    out.append(char(written));
    out.append(char(quint8(m_selectedSetlist)));
    out.append(char(quint8(m_selectedTrack)));
    for (int k = 0; k < written; ++k)
        out.append(m_setlists.at(k)->toBinary());
    // Unused places are filled with zeros so that the length does not depend on the count: two
    // setlists are followed by six empty places.
    out.append((MaxSetlists - written) * KalderSetlist::BinarySize, '\0');
    return out;
}

bool SetlistDatabase::fromBinary(const QByteArray& data, int offset)
{
    // Checked before anything is cleared, so data that is too short leaves the database as it was.
    // The sum is made in qsizetype so that a large offset cannot overflow int.
    if (offset < 0 || data.size() < qsizetype(offset) + BinarySize)
        return false;
    // Read as unsigned: a byte of 200 must count as 200, above the limit, and not as a negative
    // number.
    int setlistCount = uchar(data.at(offset + CountOffset));
    if (setlistCount > MaxSetlists) {
        qCWarning(lcKalderModel).noquote() << Record << "setlist count" << setlistCount << "exceeds"
                                           << MaxSetlists << "- reading" << MaxSetlists;
        setlistCount = MaxSetlists;
    }
    // The selection bytes (1 and 2) are not applied: a read starts from the first setlist and track.
    clearSetlists();
    for (int k = 0; k < setlistCount; ++k) {
        auto* setlist = new KalderSetlist(this);
        // Places have a fixed size, so the third setlist starts at 3 + 2 *
        // KalderSetlist::BinarySize from offset. One that cannot be read is left out, and those
        // after it move up.
        if (setlist->fromBinary(data, offset + SetlistsOffset + k * KalderSetlist::BinarySize))
            adoptSetlist(count(), setlist);
        else
            delete setlist;
    }
    emitReplaced();
    return true;
}

QJsonObject SetlistDatabase::toJson() const
{
    QJsonArray setlists;
    for (const KalderSetlist* setlist : m_setlists)
        setlists.append(setlist->toJson());
    return QJsonObject {
        { QStringLiteral("n"), count() },
        { QStringLiteral("sel"), m_selectedSetlist },
        { QStringLiteral("selTrack"), m_selectedTrack },
        { QStringLiteral("setList"), setlists },
    };
}

// Returns true for whatever the document holds; problems show up as log lines and refused values.
// The selection keys are not read, so both selections stay at 0.
bool SetlistDatabase::fromJson(const QJsonObject& object)
{
    clearSetlists();
    const QJsonValue setlistsValue = object.value(QLatin1String("setList"));
    if (!setlistsValue.isUndefined() && !setlistsValue.isArray())
        qCWarning(lcKalderModel).noquote() << Record << "key setList is not an array - read as empty";
    const QJsonArray setlists = setlistsValue.toArray();
    // The unit holds eight setlists; keeping more would only lose them later.
    if (setlists.size() > MaxSetlists) {
        qCWarning(lcKalderModel).noquote() << Record << "holds" << setlists.size()
                                           << "setlists; only the first" << MaxSetlists << "are kept";
    }
    const qsizetype kept = qMin<qsizetype>(setlists.size(), MaxSetlists);
    for (qsizetype i = 0; i < kept; ++i) {
        auto* setlist = new KalderSetlist(this);
        // Lives for this pass of the loop, so a value refused in the third setlist gets a path
        // with 2 in it.
        const RecordCodec::WithinEntry entry(i);
        setlist->fromJson(RecordCodec::asObject(setlists.at(i), Record, "setList"));
        // Adopted after it is filled, so the changes made while reading are not relayed as
        // setlistsChanged.
        adoptSetlist(count(), setlist);
    }
    emitReplaced();
    return true;
}

// The selection signals are missing on purpose: clearSetlists has already announced the reset to
// 0, and filling the list leaves it there.
void SetlistDatabase::emitReplaced()
{
    emit countChanged();
    emit setlistsChanged();
    emit currentSetlistChanged();
}

// Takes ownership of all the setlists given, deleting those beyond the limit. They must not be
// ones this database already holds, because those are deleted before the list is filled.
void SetlistDatabase::replaceSetlists(const QList<KalderSetlist*>& setlists)
{
    clearSetlists();
    for (KalderSetlist* setlist : setlists) {
        if (count() < MaxSetlists)
            adoptSetlist(count(), setlist);
        else
            delete setlist;
    }
    emitReplaced();
}

// Goes on after a failure, so errors receives all the problems at once. It is appended to and not
// cleared.
bool SetlistDatabase::validate(QStringList& errors) const
{
    bool valid = true;
    if (count() > MaxSetlists) {
        errors
            << QStringLiteral("Database has %1 setlists, exceeds maximum (%2)").arg(count()).arg(MaxSetlists);
        valid = false;
    }
    if (m_selectedSetlist < 0 || m_selectedSetlist > MaxSelectedSetlist) {
        errors << QStringLiteral("Selected setlist %1 out of range (0-%2)")
                      .arg(m_selectedSetlist)
                      .arg(MaxSelectedSetlist);
        valid = false;
    }
    if (m_selectedTrack < 0 || m_selectedTrack > MaxSelectedTrack) {
        errors << QStringLiteral("Selected track %1 out of range (0-%2)")
                      .arg(m_selectedTrack)
                      .arg(MaxSelectedTrack);
        valid = false;
    }
    for (int k = 0; k < count(); ++k) {
        QStringList setlistErrors;
        if (!m_setlists.at(k)->validate(setlistErrors)) {
            // Positions are counted from 1 in messages: the setlist at index 0 is reported as
            // "Setlist 1".
            for (const QString& error : std::as_const(setlistErrors))
                errors << QStringLiteral("Setlist %1: %2").arg(k + 1).arg(error);
            valid = false;
        }
    }
    return valid;
}

SetlistDatabase* SetlistDatabase::clone(QObject* parent) const
{
    auto* copy = new SetlistDatabase(parent);
    copy->setSelectedSetlist(m_selectedSetlist);
    copy->setSelectedTrack(m_selectedTrack);
    // Each copy gets the new database as its parent, so nothing is shared with this one.
    for (const KalderSetlist* setlist : m_setlists)
        copy->addSetlist(setlist->clone(copy));
    return copy;
}

bool SetlistDatabase::operator==(const SetlistDatabase& other) const
{
    return m_selectedSetlist == other.m_selectedSetlist && m_selectedTrack == other.m_selectedTrack
        && sameSetlists(other);
}

// Compares content by position and ignores the selection, so the same setlists in another order
// count as different.
bool SetlistDatabase::sameSetlists(const SetlistDatabase& other) const
{
    if (count() != other.count())
        return false;
    for (int k = 0; k < count(); ++k) {
        if (*m_setlists.at(k) != *other.m_setlists.at(k))
            return false;
    }
    return true;
}
