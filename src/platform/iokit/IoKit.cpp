/*
 * Models plugged devices as entries in one registry under one lock and hands out numbered handles
 * to them. A registration ties a port to an iterator: a change adds the entry to the iterator and,
 * if the iterator was drained since the last callback, queues the registration on the port and
 * signals the port's source. The run loop then performs the source, which calls back without the
 * lock, and the callback drains the iterator to hear of the next change. Functions ending in
 * Locked expect the caller to hold the lock.
 */
#include "platform/iokit/IoKit.h"

#include "platform/iokit/IoRegistry.h"
#include "platform/iokit/UsbRegistryFixture.h"

#include <cstring>

namespace IoKit {

// Owns the run-loop source; deliveries are queued here and performed on the loop.
class NotificationPort
{
public:
    // Set once at creation, so it is read without the registry lock.
    RunLoop::SourceRef m_source;
    // Guarded by detail::registry().m_lock:
    std::deque<detail::RegistrationRef> m_deliveries;
};

namespace detail {

Registry& registry()
{
    static Registry instance;
    return instance;
}

// Each call makes a new handle with its own count, even for an entry that already has one, so two
// handles to one device are released separately. Counting starts at 1 because 0 is NO_OBJECT.
Object Registry::retainLocked(std::variant<EntryRef, IteratorRef> target)
{
    const Object handle = nextHandle++;
    handles.emplace(handle, Handle { std::move(target), 1 });
    return handle;
}

void Registry::notifyLocked(const EntryRef& entry, NotificationKind kind)
{
    for (const RegistrationRef& registration : registrations) {
        if (!registration->active || registration->kind != kind || registration->className != entry->className)
            continue;
        registration->iterator->items.push_back(entry);
        if (registration->iterator->armed) {
            // Disarming limits this to one callback per drain. If three devices arrive before the
            // iterator is read again, the first queues a delivery and the other two only join the
            // items.
            registration->iterator->armed = false;
            registration->port->m_deliveries.push_back(registration);
            RunLoop::signalSource(registration->port->m_source);
        }
    }
}

bool Registry::consumeFailureLocked(int op, Return* code)
{
    auto it = failures.find(op);
    if (it == failures.end())
        return false;
    // With successfulCallsFirst at 2, two calls pass and count it down to 0, the third fails, and
    // the entry is then erased so the fourth passes again.
    if (it->second.successfulCallsFirst > 0) {
        --it->second.successfulCallsFirst;
        return false;
    }
    if (code)
        *code = it->second.code;
    failures.erase(it);
    return true;
}

} // namespace detail

using namespace detail;

namespace {

// Gives null for an unknown handle and for one that names an iterator. The returned shared pointer
// keeps the entry alive even if its handle is released later.
EntryRef entryLocked(Registry& reg, Object object)
{
    auto it = reg.handles.find(object);
    if (it == reg.handles.end())
        return {};
    if (auto* entry = std::get_if<EntryRef>(&it->second.target))
        return *entry;
    return {};
}

IteratorRef iteratorLocked(Registry& reg, Object object)
{
    auto it = reg.handles.find(object);
    if (it == reg.handles.end())
        return {};
    if (auto* iterator = std::get_if<IteratorRef>(&it->second.target))
        return *iterator;
    return {};
}

// Depth first, each child before its own children, without the starting entry: children A (holding
// A1) and B come out as A, A1, B.
void collectDescendants(const EntryRef& entry, std::deque<EntryRef>& out)
{
    for (const EntryRef& child : entry->children) {
        out.push_back(child);
        collectDescendants(child, out);
    }
}

// The failure table is keyed by plain int, so the fixture's operations are converted once here.
constexpr int OP_PORT = int(UsbRegistryFixture::Operation::NOTIFICATION_PORT);
constexpr int OP_MATCHING = int(UsbRegistryFixture::Operation::MATCHING_DICTIONARY);
constexpr int OP_ARRIVAL = int(UsbRegistryFixture::Operation::ARRIVAL_NOTIFICATION);
constexpr int OP_REMOVAL = int(UsbRegistryFixture::Operation::REMOVAL_NOTIFICATION);

} // namespace

NotificationPortRef notificationPortCreate()
{
    Registry& reg = registry();
    {
        std::lock_guard guard(reg.m_lock);
        if (reg.consumeFailureLocked(OP_PORT, nullptr))
            return nullptr;
    }
    auto* port = new NotificationPort;
    port->m_source = RunLoop::createSource([port] {
        Registry& r = registry();
        for (;;) {
            RegistrationRef delivery;
            {
                std::lock_guard guard(r.m_lock);
                if (port->m_deliveries.empty())
                    return;
                delivery = port->m_deliveries.front();
                port->m_deliveries.pop_front();
                // The registration may have ended after it was queued; its callback must not run
                // then, as the refcon may be gone.
                if (!delivery->active)
                    continue;
            }
            // Called without the lock, because the callback is expected to use iteratorNext and
            // objectRelease, which take the same non-recursive mutex.
            delivery->callback(delivery->refcon, delivery->iteratorHandle);
        }
    });
    return port;
}

void notificationPortDestroy(NotificationPortRef port)
{
    if (!port)
        return;
    // The source's function holds a bare pointer to the port, so the source leaves its loop before
    // the port is deleted. This runs outside the registry lock.
    RunLoop::invalidateSource(port->m_source);
    Registry& reg = registry();
    {
        std::lock_guard guard(reg.m_lock);
        for (auto it = reg.registrations.begin(); it != reg.registrations.end();) {
            // notifyLocked follows the bare port pointer of each listed registration, so these
            // must leave the list before the delete. Their iterator handles remain and still need
            // objectRelease.
            if ((*it)->port == port) {
                (*it)->active = false;
                it = reg.registrations.erase(it);
            } else {
                ++it;
            }
        }
        port->m_deliveries.clear();
    }
    delete port;
}

RunLoop::SourceRef notificationPortGetRunLoopSource(NotificationPortRef port)
{
    return port ? port->m_source : RunLoop::SourceRef {};
}

std::optional<Matching> serviceMatching(const char* className)
{
    Registry& reg = registry();
    std::lock_guard guard(reg.m_lock);
    // A null name is rejected first and does not use up an injected failure.
    if (!className || reg.consumeFailureLocked(OP_MATCHING, nullptr))
        return std::nullopt;
    return Matching { QString::fromLatin1(className) };
}

Return serviceAddMatchingNotification(NotificationPortRef port, const char* type, const Matching& matching,
                                      ServiceCallback callback, void* refcon, Iterator* iterator)
{
    if (!port || !type || !callback || !iterator)
        return RETURN_BAD_ARGUMENT;
    NotificationKind kind;
    if (std::strcmp(type, SERVICE_MATCHED) == 0)
        kind = NotificationKind::MATCHED;
    else if (std::strcmp(type, SERVICE_TERMINATE) == 0)
        kind = NotificationKind::TERMINATED;
    else
        return RETURN_BAD_ARGUMENT;

    Registry& reg = registry();
    std::lock_guard guard(reg.m_lock);
    Return failure = RETURN_SUCCESS;
    // Arrival and removal fail independently. Bad arguments have already returned, so they leave
    // the injected failure in place.
    if (reg.consumeFailureLocked(kind == NotificationKind::MATCHED ? OP_ARRIVAL : OP_REMOVAL, &failure))
        return failure;

    auto registration = std::make_shared<Registration>();
    registration->port = port;
    registration->kind = kind;
    registration->className = matching.className;
    registration->callback = callback;
    registration->refcon = refcon;
    registration->iterator = std::make_shared<IteratorState>();
    // A weak link back: the registration owns its iterator, and a strong one would keep both alive
    // forever.
    registration->iterator->registration = registration;
    if (kind == NotificationKind::MATCHED) {
        // Devices already attached are listed in order of registry id but cause no callback. The
        // iterator starts unarmed, so the caller must drain it once before changes are reported.
        for (const auto& [id, entry] : reg.attached) {
            if (entry->className == matching.className)
                registration->iterator->items.push_back(entry);
        }
    }
    reg.registrations.push_back(registration);
    *iterator = reg.retainLocked(registration->iterator);
    // Stored while the lock is still held, so no delivery can pass an unset handle to the
    // callback.
    registration->iteratorHandle = *iterator;
    return RETURN_SUCCESS;
}

Object iteratorNext(Iterator iterator)
{
    Registry& reg = registry();
    std::lock_guard guard(reg.m_lock);
    IteratorRef state = iteratorLocked(reg, iterator);
    if (!state)
        return NO_OBJECT;
    if (state->items.empty()) {
        // Reaching the end is what arms a notification. A callback that stops before NO_OBJECT
        // gets no further calls, though new entries still gather in the items.
        state->armed = true;
        return NO_OBJECT;
    }
    EntryRef entry = state->items.front();
    state->items.pop_front();
    return reg.retainLocked(entry);
}

Return objectRelease(Object object)
{
    Registry& reg = registry();
    std::lock_guard guard(reg.m_lock);
    auto it = reg.handles.find(object);
    if (it == reg.handles.end())
        return RETURN_BAD_ARGUMENT;
    if (--it->second.references > 0)
        return RETURN_SUCCESS;
    if (auto* iterator = std::get_if<IteratorRef>(&it->second.target)) {
        // Releasing a notification's iterator ends the notification.
        if (RegistrationRef registration = (*iterator)->registration.lock()) {
            // A delivery may already sit in the port's queue with its own reference; the flag
            // makes the port skip it.
            registration->active = false;
            std::erase(reg.registrations, registration);
        }
    }
    // Only the handle goes. An entry still attached, or held by an iterator, lives on.
    reg.handles.erase(it);
    return RETURN_SUCCESS;
}

Return serviceWaitQuiet(Service service, int timeoutMs)
{
    Registry& reg = registry();
    std::unique_lock guard(reg.m_lock);
    EntryRef entry = entryLocked(reg, service);
    if (!entry)
        return RETURN_BAD_ARGUMENT;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    ++reg.waitingForQuiet;
    // The wait lets go of the lock, so other calls proceed meanwhile. The condition is tested once
    // more at the deadline, so an entry that has settled by then counts as quiet; one with quietAt
    // in the past returns at once.
    const bool quiet = reg.m_quietChanged.wait_until(guard, deadline, [&] {
        return std::chrono::steady_clock::now() >= entry->quietAt;
    });
    --reg.waitingForQuiet;
    return quiet ? RETURN_SUCCESS : RETURN_TIMEOUT;
}

Return registryEntryGetRegistryEntryId(Object entry, uint64_t* entryId)
{
    Registry& reg = registry();
    std::lock_guard guard(reg.m_lock);
    EntryRef target = entryLocked(reg, entry);
    if (!target || !entryId)
        return RETURN_BAD_ARGUMENT;
    *entryId = target->registryId;
    return RETURN_SUCCESS;
}

Service serviceForRegistryEntryId(uint64_t entryId)
{
    Registry& reg = registry();
    std::lock_guard guard(reg.m_lock);
    auto it = reg.attached.find(entryId);
    // A detached device is not found here, even while older handles to it still work.
    return it == reg.attached.end() ? NO_OBJECT : reg.retainLocked(it->second);
}

QVariant registryEntryCreateProperty(Object entry, const QString& key)
{
    Registry& reg = registry();
    std::lock_guard guard(reg.m_lock);
    EntryRef target = entryLocked(reg, entry);
    return target ? target->properties.value(key) : QVariant();
}

Return registryEntryCreateIterator(Object entry, const char* plane, uint32_t options, Iterator* iterator)
{
    Registry& reg = registry();
    std::lock_guard guard(reg.m_lock);
    EntryRef target = entryLocked(reg, entry);
    if (!target || !iterator || !plane || std::strcmp(plane, SERVICE_PLANE) != 0)
        return RETURN_BAD_ARGUMENT;
    if (target->descendantIteratorFails)
        return RETURN_NO_RESOURCES;
    // The iterator is a snapshot: children added or removed later do not change it. It has no
    // registration, so draining it leads to no callback.
    auto state = std::make_shared<IteratorState>();
    if (options & ITERATE_RECURSIVELY) {
        collectDescendants(target, state->items);
    } else {
        for (const EntryRef& child : target->children)
            state->items.push_back(child);
    }
    *iterator = reg.retainLocked(state);
    return RETURN_SUCCESS;
}

Return objectGetClass(Object object, char* className)
{
    if (!className)
        return RETURN_BAD_ARGUMENT;
    Registry& reg = registry();
    std::lock_guard guard(reg.m_lock);
    EntryRef target = entryLocked(reg, object);
    if (!target)
        return RETURN_BAD_ARGUMENT;
    // At most 127 characters are kept, which leaves the last of the 128 bytes for the terminator.
    // The caller's buffer must have that full size.
    const QByteArray name = target->className.toLatin1().left(CLASS_NAME_CAPACITY - 1);
    std::memcpy(className, name.constData(), size_t(name.size()));
    className[name.size()] = '\0';
    return RETURN_SUCCESS;
}

} // namespace IoKit
