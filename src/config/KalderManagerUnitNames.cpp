// KalderManager: names as the unit holds them. The editors ask what the unit
// will keep of a name, an import and a confirmed write say which names the unit
// holds otherwise, and the unit's model takes the names the unit acknowledged.

#include "config/KalderManager.h"

#include "config/UnitDataSession.h"
#include "device/kalder/UnitText.h"

#include <QLoggingCategory>

#include <algorithm>

namespace {
Q_LOGGING_CATEGORY(lcUnitNames, "kalder.manager")

// Messages a names notice holds at once; older ones give way.
constexpr int kShownNameNotices = 3;
// Setlists a file holds past the unit's number: the note names the first few, each bounded.
constexpr int kListedLeftOutSetlists = 4;
constexpr int kLeftOutNameChars = 24;
// Values a file holds that the unit does not take: the note names the first few, each bounded.
constexpr int kListedRefusedValues = 4;
constexpr int kRefusedValueChars = 96;

} // namespace

QVariantMap KalderManager::unitTextForm(const QString& field, const QString& text) const
{
    const std::optional<UnitText::Field> known = UnitText::fieldNamed(field);
    if (!known) {
        qCWarning(lcUnitNames) << "No unit text field named" << field;
        return {};
    }
    return UnitText::editorForm(*known, text);
}

void KalderManager::dismissUnitNamesNotice()
{
    m_unitNamesMessages.clear();
    if (m_unitNamesNotice.isEmpty())
        return;
    m_unitNamesNotice.clear();
    emit unitNamesNoticeChanged();
}

void KalderManager::showUnitNamesNotice(const QString& message)
{
    if (message.isEmpty())
        return;
    qCInfo(lcUnitNames).noquote() << message;
    // One send writes pads and then setlists: a notice the user has not closed
    // yet keeps what it said, so neither message is lost, up to a few of them.
    m_unitNamesMessages.removeAll(message);
    m_unitNamesMessages.append(message);
    while (m_unitNamesMessages.size() > kShownNameNotices)
        m_unitNamesMessages.removeFirst();
    const QString notice = m_unitNamesMessages.join(QLatin1Char('\n'));
    if (notice == m_unitNamesNotice)
        return;
    m_unitNamesNotice = notice;
    emit unitNamesNoticeChanged();
}

void KalderManager::noteImportedNames(
    const KalderDataModel* file, const KalderDataModel::ImportedParts& parts)
{
    if (!file)
        return;
    const bool pads = parts.areas.testFlag(KalderDataModel::AREA_BUTTONS);
    const bool setlists = parts.areas.testFlag(KalderDataModel::AREA_SETLISTS);
    // Names cut to the unit's width as they were read, then what else the unit
    // would hold otherwise (characters the wire does not carry).
    QList<UnitText::Change> changes;
    if (pads)
        changes += parts.cutPadNames;
    if (setlists)
        changes += parts.cutSetlistTexts;
    for (const UnitText::Change& change : UnitText::changesIn(*file, pads, setlists)) {
        const bool named = std::any_of(changes.cbegin(), changes.cend(),
            [&change](const UnitText::Change& cut) { return cut.where == change.where; });
        if (!named)
            changes.append(change);
    }
    showUnitNamesNotice(UnitText::describe(
        changes, QStringLiteral("The unit cannot hold %1 imported names as they are").arg(changes.size())));
}

namespace {
// A file's setlist as a note names it: quoted, cut with an ellipsis when long.
QString quotedSetlistName(const QString& name)
{
    return QStringLiteral("\"%1\"").arg(
        name.size() > kLeftOutNameChars ? name.left(kLeftOutNameChars) + QChar(0x2026) : name);
}
} // namespace

void KalderManager::noteLeftOutSetlists(const KalderDataModel::ImportedParts& parts, const QString& filePath)
{
    if (!parts.areas.testFlag(KalderDataModel::AREA_SETLISTS))
        return;
    noteShortenedSetlists(parts, filePath);
    if (parts.leftOutSetlists.isEmpty())
        return;
    QStringList names;
    for (qsizetype i = 0; i < parts.leftOutSetlists.size() && i < kListedLeftOutSetlists; ++i) {
        names.append(quotedSetlistName(parts.leftOutSetlists.at(i)));
    }
    QString listed = names.join(QStringLiteral(", "));
    if (parts.leftOutSetlists.size() > kListedLeftOutSetlists)
        listed += QStringLiteral(" and %1 more").arg(parts.leftOutSetlists.size() - kListedLeftOutSetlists);
    const QString note
        = QStringLiteral("%1 setlists of the file were left out: the unit holds at most %2 (%3)")
              .arg(parts.leftOutSetlists.size())
              .arg(SetlistDatabase::MaxSetlists)
              .arg(listed);
    qCInfo(lcUnitNames).noquote() << note << "-" << filePath;
    showUnitNamesNotice(note);
    emit importNoteReady(note);
}

void KalderManager::noteShortenedSetlists(const KalderDataModel::ImportedParts& parts, const QString& filePath)
{
    if (parts.shortenedSetlists.isEmpty())
        return;
    QStringList named;
    for (qsizetype i = 0; i < parts.shortenedSetlists.size() && i < kListedLeftOutSetlists; ++i) {
        const KalderDataModel::ShortenedSetlist& s = parts.shortenedSetlists.at(i);
        named.append(QStringLiteral("%1 lost %2").arg(quotedSetlistName(s.name)).arg(s.tracksLeftOut));
    }
    QString listed = named.join(QStringLiteral(", "));
    if (parts.shortenedSetlists.size() > kListedLeftOutSetlists)
        listed += QStringLiteral(" and %1 more setlists").arg(parts.shortenedSetlists.size() - kListedLeftOutSetlists);
    const QString note
        = QStringLiteral("Tracks of the file were left out: a setlist on the unit holds at most %1 (%2)")
              .arg(KalderSetlist::MaxTracks)
              .arg(listed);
    qCInfo(lcUnitNames).noquote() << note << "-" << filePath;
    showUnitNamesNotice(note);
    emit importNoteReady(note);
}

void KalderManager::noteRefusedValues(const KalderDataModel::ImportedParts& parts, const QString& filePath)
{
    QStringList refused;
    if (parts.areas.testFlag(KalderDataModel::AREA_CONFIG))
        refused += parts.refusedConfigValues;
    if (parts.areas.testFlag(KalderDataModel::AREA_BUTTONS))
        refused += parts.refusedPadValues;
    if (parts.areas.testFlag(KalderDataModel::AREA_SETLISTS))
        refused += parts.refusedSetlistValues;
    if (refused.isEmpty())
        return;
    QStringList listed;
    for (qsizetype i = 0; i < refused.size() && i < kListedRefusedValues; ++i) {
        const QString text = refused.at(i);
        listed.append(
            text.size() > kRefusedValueChars ? text.left(kRefusedValueChars) + QChar(0x2026) : text);
    }
    QString named = listed.join(QStringLiteral("; "));
    if (refused.size() > kListedRefusedValues)
        named += QStringLiteral("; and %1 more").arg(refused.size() - kListedRefusedValues);
    const QString note
        = QStringLiteral("%1 values of the file are outside what the unit takes and were left as "
                         "they were: %2")
              .arg(refused.size())
              .arg(named);
    qCInfo(lcUnitNames).noquote() << note << "-" << filePath;
    showUnitNamesNotice(note);
    emit importNoteReady(note);
}

void KalderManager::applyHeldPadNames(const QString& id, const QVariantMap& heldPads)
{
    UnitDataSession* state = existingSession(id);
    bool copyChanged = false;
    const bool renamed = state && state->holdPadNames(heldPads, &copyChanged);
    if ((!renamed && !copyChanged) || id != m_configSelectedDeviceId)
        return;
    if (renamed)
        emit buttonsChanged();
    if (copyChanged)
        emit cachedButtonsChanged();
    checkPadsDirty();
}

void KalderManager::applyHeldSetlistNames(const QString& id, const QVariantMap& heldSetlists)
{
    UnitDataSession* state = existingSession(id);
    bool copyChanged = false;
    const bool renamed = state && state->holdSetlistNames(heldSetlists, &copyChanged);
    if ((!renamed && !copyChanged) || id != m_configSelectedDeviceId)
        return;
    if (renamed)
        emit setlistsChanged();
    if (copyChanged)
        emit cachedSetlistsChanged();
    checkSetlistsDirty();
}
