/*
 * Fills in the list lookups and the module's wiring for the update doubles: rows are variant maps
 * searched by their persistent id, and each write of the rows is relayed into the module's own
 * device count.
 */
#include "app/standin/StandInUpdateModule.h"

namespace {
const QString kPersistentIdKey = QStringLiteral("persistentId");
}

QString StandInDfuDeviceListModel::persistentIdAt(int index) const
{
    // A view may ask with index -1 or with one left over from a longer list; both get an empty
    // string instead of reaching at(), which requires a valid index.
    if (index < 0 || index >= m_rows.size())
        return {};
    return m_rows.at(index).toMap().value(kPersistentIdKey).toString();
}

QVariantMap StandInDfuDeviceListModel::getDeviceInfo(const QString& persistentId) const
{
    for (const QVariant& row : m_rows) {
        const QVariantMap map = row.toMap();
        if (map.value(kPersistentIdKey).toString() == persistentId)
            return map;
    }
    // An unknown id yields an empty map. With duplicate ids the first row wins, as the loop
    // returns at once.
    return {};
}

StandInUpdateModule::StandInUpdateModule(QObject* parent)
    : StandInObject(parent)
    , m_dfuDeviceListModel(new StandInDfuDeviceListModel(this))
    , m_updateManager(new StandInUpdateManager(this))
    , m_firmwareDownloadManager(new StandInFirmwareDownloadManager(this))
{
    // The module's own count follows its list, as the real module relays it.
    connect(m_dfuDeviceListModel, &StandInDfuDeviceListModel::countChanged, this, [this] {
        // The count is also a writable property, so a number a test sets directly lasts until the
        // next write of the rows.
        m_dfuDeviceCount = m_dfuDeviceListModel->count();
        emit dfuDeviceCountChanged();
    });
}

void StandInUpdateModule::setFirmwareAutoMode(bool on)
{
    record(QStringLiteral("setFirmwareAutoMode"), { on });
    if (m_firmwareAutoMode == on)
        return;
    m_firmwareAutoMode = on;
    emit firmwareAutoModeChanged();
}
