#pragma once

#include "platform/iokit/RunLoop.h"

#include <QString>
#include <QVariant>

#include <cstdint>
#include <optional>

// Stand-in for the IOKit services the USB device scanner uses: notification ports
// on a run loop, matched and terminated notifications with iterators, registry
// entries with ids and properties, and a descendant iterator with class names.
// Objects are handles with a reference count; every handle handed out must be
// released with objectRelease.
namespace IoKit {

using Object = uint32_t;
using Service = Object;
using Iterator = Object;
constexpr Object NO_OBJECT = 0;

using Return = int32_t;
constexpr Return RETURN_SUCCESS = 0;
constexpr Return RETURN_ERROR = -536870212;        // general error
constexpr Return RETURN_NO_RESOURCES = -536870211;
constexpr Return RETURN_BAD_ARGUMENT = -536870206;
constexpr Return RETURN_TIMEOUT = -536870186;

inline constexpr char SERVICE_MATCHED[] = "IOServiceMatched";
inline constexpr char SERVICE_TERMINATE[] = "IOServiceTerminate";
inline constexpr char SERVICE_PLANE[] = "IOService";
constexpr uint32_t ITERATE_RECURSIVELY = 1;
// Class names are written into a buffer of this size, terminator included.
constexpr int CLASS_NAME_CAPACITY = 128;

// A matching request for services of one class.
struct Matching
{
    QString className;
};

class NotificationPort;
using NotificationPortRef = NotificationPort*;
using ServiceCallback = void (*)(void* refcon, Iterator iterator);

NotificationPortRef notificationPortCreate();
void notificationPortDestroy(NotificationPortRef port);
RunLoop::SourceRef notificationPortGetRunLoopSource(NotificationPortRef port);

std::optional<Matching> serviceMatching(const char* className);

// type is SERVICE_MATCHED or SERVICE_TERMINATE. The iterator starts with every
// matching service already present (matched) or empty (terminated); the callback
// fires on the port's run loop once the iterator has been drained and new services
// are added to it.
Return serviceAddMatchingNotification(NotificationPortRef port, const char* type, const Matching& matching,
                                      ServiceCallback callback, void* refcon, Iterator* iterator);

// The next object of an iterator (retained, to be released), or NO_OBJECT at its end.
Object iteratorNext(Iterator iterator);
Return objectRelease(Object object);

// Blocks until the service has settled or the time limit ran out (RETURN_TIMEOUT).
Return serviceWaitQuiet(Service service, int timeoutMs);

Return registryEntryGetRegistryEntryId(Object entry, uint64_t* entryId);
// The attached service with this registry entry id (retained, to be released), or
// NO_OBJECT when none is attached: IOServiceGetMatchingService on an
// IORegistryEntryIDMatching dictionary.
Service serviceForRegistryEntryId(uint64_t entryId);
// A number property reads as qlonglong, a string as QString; invalid when absent.
QVariant registryEntryCreateProperty(Object entry, const QString& key);
Return registryEntryCreateIterator(Object entry, const char* plane, uint32_t options, Iterator* iterator);
// Writes the class name, cut to CLASS_NAME_CAPACITY - 1 characters.
Return objectGetClass(Object object, char* className);

} // namespace IoKit
