// KalderManager: names as the unit holds them. The editors ask what the unit
// will keep of a name, an import and a confirmed write say which names the unit
// holds otherwise, and the unit's model takes the names the unit acknowledged.

#include "config/KalderManager.h"

#include "config/UnitDataSession.h"
#include "device/kalder/ButtonConfiguration.h"
#include "device/kalder/KalderButton.h"
#include "device/kalder/KalderSetlist.h"
#include "device/kalder/KalderTrack.h"
#include "device/kalder/SetlistDatabase.h"
#include "device/kalder/UnitText.h"

#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcUnitNames, "kalder.manager")

// Messages a names notice holds at once; older ones give way.
constexpr int kShownNameNotices = 3;

// Both models that stand for the unit: what the views show as its data, and the
// base the edited copy is merged on.
QList<KalderDataModel*> unitModels(const UnitDataSession* state)
{
    QList<KalderDataModel*> models;
    for (KalderDataModel* model : { state->unitModel(), state->baseModel() }) {
        if (model)
            models.append(model);
    }
    return models;
}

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

void KalderManager::noteImportedNames(const KalderDataModel* file, KalderDataModel::Areas areas)
{
    if (!file)
        return;
    const QList<UnitText::Change> changes = UnitText::changesIn(
        *file, areas.testFlag(KalderDataModel::AREA_BUTTONS), areas.testFlag(KalderDataModel::AREA_SETLISTS));
    showUnitNamesNotice(UnitText::describe(
        changes, QStringLiteral("The unit cannot hold %1 imported names as they are").arg(changes.size())));
}

void KalderManager::applyHeldPadNames(const QString& id, const QVariantMap& heldPads)
{
    UnitDataSession* state = existingSession(id);
    if (!state)
        return;
    bool renamed = false;
    for (auto it = heldPads.cbegin(); it != heldPads.cend(); ++it) {
        bool ok = false;
        const int index = it.key().toInt(&ok);
        const QString name = it.value().toMap().value(QStringLiteral("name")).toString();
        for (KalderDataModel* model : unitModels(state)) {
            KalderButton* button = ok && model->buttons() ? model->buttons()->getButton(index) : nullptr;
            if (button && button->name() != name)
                renamed = button->setName(name) || renamed;
        }
    }
    if (!renamed || id != m_configSelectedDeviceId)
        return;
    emit buttonsChanged();
    checkPadsDirty();
}

void KalderManager::applyHeldSetlistNames(const QString& id, const QVariantMap& heldSetlists)
{
    UnitDataSession* state = existingSession(id);
    if (!state)
        return;
    const QVariantList held = heldSetlists.value(QStringLiteral("setlists")).toList();
    bool renamed = false;
    for (KalderDataModel* model : unitModels(state)) {
        SetlistDatabase* database = model->setlists();
        if (!database || database->count() != held.size()) {
            qCWarning(lcUnitNames)
                << "Setlists as written do not match the unit's model - names left as sent";
            continue;
        }
        for (int s = 0; s < held.size(); ++s) {
            const QVariantMap setlist = held.at(s).toMap();
            const QVariantList tracks = setlist.value(QStringLiteral("tracks")).toList();
            KalderSetlist* target = database->getSetlist(s);
            if (!target || target->trackCount() != tracks.size())
                continue;
            const QString name = setlist.value(QStringLiteral("name")).toString();
            renamed = (target->name() != name && target->setName(name)) || renamed;
            for (int t = 0; t < tracks.size(); ++t) {
                const QVariantMap track = tracks.at(t).toMap();
                KalderTrack* row = target->getTrack(t);
                const QString trackName = track.value(QStringLiteral("name")).toString();
                const QString key = track.value(QStringLiteral("key")).toString();
                renamed = (row->name() != trackName && row->setName(trackName)) || renamed;
                renamed = (row->key() != key && row->setKey(key)) || renamed;
            }
        }
    }
    if (!renamed || id != m_configSelectedDeviceId)
        return;
    emit setlistsChanged();
    checkSetlistsDirty();
}
