#pragma once

// Internal state of the IOKit stand-in, shared by the service calls and the
// fixture. Not for use outside this folder.

#include "platform/iokit/IoKit.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

namespace IoKit::detail {

struct Entry
{
    uint64_t registryId = 0;
    QString className;
    QVariantMap properties;
    std::vector<std::shared_ptr<Entry>> children;
    bool descendantIteratorFails = false;
    std::chrono::steady_clock::time_point quietAt;
};
using EntryRef = std::shared_ptr<Entry>;

struct Registration;

struct IteratorState
{
    std::deque<EntryRef> items;
    bool armed = false;
    std::weak_ptr<Registration> registration; // set for notification iterators
};
using IteratorRef = std::shared_ptr<IteratorState>;

enum class NotificationKind { MATCHED, TERMINATED };

struct Registration
{
    NotificationPort* port = nullptr;
    NotificationKind kind = NotificationKind::MATCHED;
    QString className;
    ServiceCallback callback = nullptr;
    void* refcon = nullptr;
    IteratorRef iterator;
    Object iteratorHandle = NO_OBJECT;
    bool active = true;
};
using RegistrationRef = std::shared_ptr<Registration>;

struct Handle
{
    std::variant<EntryRef, IteratorRef> target;
    int references = 1;
};

struct InjectedFailure
{
    int successfulCallsFirst = 0;
    Return code = RETURN_ERROR;
};

// Every field is guarded by m_lock.
struct Registry
{
    std::mutex m_lock;
    std::condition_variable m_quietChanged;
    std::map<uint64_t, EntryRef> attached; // plugged host devices
    std::vector<RegistrationRef> registrations;
    std::map<Object, Handle> handles;
    Object nextHandle = 1;
    uint64_t nextRegistryId = 0x100000100ull;
    std::map<int, InjectedFailure> failures; // by UsbRegistryFixture::Operation
    int waitingForQuiet = 0;

    Object retainLocked(std::variant<EntryRef, IteratorRef> target);
    // Queues the entry on every active registration of `kind` and posts the armed ones.
    void notifyLocked(const EntryRef& entry, NotificationKind kind);
    // True when an injected failure of `op` fires now; code receives its result.
    bool consumeFailureLocked(int op, Return* code);
};

Registry& registry();

} // namespace IoKit::detail
