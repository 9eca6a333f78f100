/*
 * Appends each notice before signalling, so slots find it in the list.
 */
#include "support/service/RecordingUpdateFlow.h"

void RecordingUpdateManager::onKalderWentOffline(const QString& serialNumber, uint32_t usbLocationId)
{
    offlineNotices.append({ serialNumber, usbLocationId });
    emit noticeReceived();
}
