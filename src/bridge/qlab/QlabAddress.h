#pragma once

#include <QString>

// Text from QLab or from the unit that goes into an OSC address (cue ids and
// numbers, the workspace id, property names) must stay one address part: no
// separator, no pattern character, nothing invisible.
namespace QlabAddress {

// False for an empty text and for one holding "/", a space, "#", "*", ",", "?",
// "[", "]", "{", "}" or a control character.
bool isSafePart(const QString& part);

} // namespace QlabAddress
