#pragma once

#include <QString>

// The setter rule every record shares: a value is stored, and its change signal sent,
// only when it differs from the one held.
namespace RecordField {

// True when value differed: it is stored and notify has been emitted.
template <typename Owner, typename T, typename V>
bool store(Owner* owner, T& member, const V& value, void (Owner::*notify)())
{
    if (member == value)
        return false;
    member = T(value);
    (owner->*notify)();
    return true;
}

} // namespace RecordField
