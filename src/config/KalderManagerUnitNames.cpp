// KalderManager: names as the unit holds them. The editors ask what the unit
// will keep of a name, an import and a confirmed write say which names the unit
// holds otherwise, and the unit's model takes the names the unit acknowledged.

#include "config/KalderManager.h"

#include "config/UnitDataSession.h"
#include "device/kalder/UnitText.h"

#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcUnitNames, "kalder.manager")

// Messages a names notice holds at once; older ones give way.
constexpr int kShownNameNotices = 3;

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
    if (!state || !state->holdPadNames(heldPads) || id != m_configSelectedDeviceId)
        return;
    emit buttonsChanged();
    checkPadsDirty();
}

void KalderManager::applyHeldSetlistNames(const QString& id, const QVariantMap& heldSetlists)
{
    UnitDataSession* state = existingSession(id);
    if (!state || !state->holdSetlistNames(heldSetlists) || id != m_configSelectedDeviceId)
        return;
    emit setlistsChanged();
    checkSetlistsDirty();
}
