#pragma once

#include <QString>

// A unit's nickname as it may be stored and shown: printable text of bounded
// length. Every way in (the user, the settings store) goes through clean().
namespace NicknameText {

// Long enough for any name a musician gives a unit; short enough for a tile.
constexpr int MAX_LENGTH = 64;

struct Cleaned
{
    QString text;
    // What was changed, for the user and the log; empty when the text stood as given.
    QString adjustment;
    bool changed() const { return !adjustment.isEmpty(); }
};

// Line breaks and tabs become blanks, other control characters and the
// direction overrides are dropped, blanks are collapsed and trimmed, and the
// text is cut to MAX_LENGTH characters (never inside a surrogate pair).
Cleaned clean(const QString& nickname);

} // namespace NicknameText
