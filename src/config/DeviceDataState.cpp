/*
 * Creates one unit's three data models with the same parent, deletes them together, and empties
 * the queues of unanswered writes on request.
 */
#include "config/DeviceDataState.h"

#include "device/kalder/KalderDataModel.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcDataState, "kalder.manager")

DeviceDataState::DeviceDataState(const QString& id, QObject* modelParent)
    : deviceId(id)
    , realModel(new KalderDataModel(modelParent))
    , cachedModel(new KalderDataModel(modelParent))
    , baseModel(new KalderDataModel(modelParent))
    , parent(modelParent)
{
    qCDebug(lcDataState) << "DeviceDataState created for device:" << deviceId;
}

DeviceDataState::~DeviceDataState()
{
    delete realModel;
    delete cachedModel;
    delete baseModel;
    qCDebug(lcDataState) << "DeviceDataState destroyed for device:" << deviceId;
}

void DeviceDataState::forgetWritesInFlight()
{
    // Running and waiting payloads both go, so the next sent() becomes the running one; a leftover
    // would pair later answers with the wrong payload.
    writtenConfigurations.clear();
    writtenPads.clear();
    writtenSetlists.clear();
}
