#pragma once

#include <QString>

#include <vector>

// A text as a reader of it would see it once every escape is undone: each
// character of the view, with the span of the original text it came from.
// Percent escapes (UTF-8 sequences too), "\uXXXX", "\xXX", "\/", "\"" and
// character entities are undone to a fixed point, so an escape of an escape
// ("%253F") reads as what it finally stands for; look-alikes (full-width,
// mathematical letters, compatibility forms) read as their ASCII letter;
// invisible characters and combining or variation marks are not there. One
// pass, each character pushed and reduced a bounded number of times: linear in
// the text's length.
namespace DecodedText {

struct Char
{
    char16_t c;
    qsizetype begin; // in the original text
    qsizetype end;
};
using View = std::vector<Char>;

View of(const QString& text);

char16_t lower(char16_t c);

} // namespace DecodedText
