/*
 * Turns a text into a view in which escapes are undone and look-alike characters are folded to
 * ASCII, keeping for each entry the span of the text it came from. The view works as a stack:
 * characters are folded one at a time through a table built on first use, pushed, and the tail is
 * then reduced until no escape ends there. An undone escape is itself a new tail character, so it
 * can complete an outer escape without a second pass. Folding comes before pushing, which is why
 * an escape spelt in full-width digits is recognised too.
 */
#include "logging/DecodedText.h"

#include <array>

namespace DecodedText {

namespace {

constexpr int kHexDigitsOfByte = 2;
constexpr int kHexDigitsOfUnit = 4;
constexpr int kMaxUtf8Bytes = 4;
// Counts what stands between "&" and ";", so "&#x0010FFFF;" with its ten characters just fits. The
// limit also bounds how far back each ";" makes the decoder look.
constexpr int kMaxEntityLength = 10;
constexpr int kMaxFoldDepth = 4;
constexpr char32_t kAsciiEnd = 0x80;
constexpr char32_t kBasicPlaneEnd = 0x10000;
constexpr char16_t kReplacement = 0xFFFD;
constexpr char16_t kIdeographicSpace = 0x3000;
constexpr char16_t kLineSeparator = 0x2028;
constexpr char16_t kParagraphSeparator = 0x2029;
constexpr char16_t kDivisionSlash = 0x2215;
constexpr char16_t kFractionSlash = 0x2044;
constexpr char16_t kHighSurrogateFirst = 0xD800;
constexpr char16_t kLowSurrogateFirst = 0xDC00;
constexpr char16_t kSurrogateEnd = 0xE000;
// A byte of a percent-encoded UTF-8 sequence that is not yet whole.
constexpr char16_t kByteMarkFirst = 0xF780;

// Format characters and marks count as absent. ASCII is answered first, since it has none of these
// categories.
bool isNotThere(char32_t codePoint)
{
    if (codePoint < kAsciiEnd)
        return false;
    switch (QChar::category(codePoint)) {
    case QChar::Other_Format:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return false;
    }
}

// Gives the one UTF-16 unit a code point is read as, or 0 when it is to be left out. NUL takes the
// ASCII path and so comes out as 0 as well.
char16_t computeFolded(char32_t codePoint)
{
    if (codePoint < kAsciiEnd)
        return char16_t(codePoint);
    switch (codePoint) {
    case kIdeographicSpace:
        return u' ';
    case kLineSeparator:
    case kParagraphSeparator:
        return u'\n';
    case kDivisionSlash:
    case kFractionSlash:
        return u'/';
    default:
        break;
    }
    if (isNotThere(codePoint))
        return 0;
    // A compatibility or canonical decomposition whose base is one ASCII
    // character, once its marks are left out ("ｋ", "𝐤", "ḱ").
    char32_t current = codePoint;
    // Each round goes on from the single base found, for a base that is not ASCII but decomposes
    // further. The depth limit bounds the work for one character.
    for (int depth = 0; depth < kMaxFoldDepth; ++depth) {
        const QString decomposed = QChar::decomposition(current);
        if (decomposed.isEmpty())
            break;
        const std::u32string units(decomposed.toStdU32String());
        char32_t base = 0;
        int bases = 0;
        for (const char32_t unit : units) {
            if (!isNotThere(unit)) {
                base = unit;
                ++bases;
            }
        }
        // More than one base is no look-alike of a single letter: the "ﬁ" ligature gives "f" and
        // "i", so it stays as it is.
        if (bases != 1)
            break;
        if (base < kAsciiEnd)
            return char16_t(base);
        current = base;
    }
    // An entry holds one UTF-16 unit, so a code point above the basic plane without an ASCII base
    // can only be shown as the replacement character.
    return codePoint < kBasicPlaneEnd ? char16_t(codePoint) : kReplacement;
}

// Computed once for the basic plane: the decomposition tables are slow to walk
// for every character of a long text. Never destroyed: a thread may still log
// while the program exits.
const std::array<char16_t, kBasicPlaneEnd>& foldTable()
{
    static const std::array<char16_t, kBasicPlaneEnd>* const table = [] {
        auto* built = new std::array<char16_t, kBasicPlaneEnd>();
        for (char32_t c = 0; c < kBasicPlaneEnd; ++c)
            (*built)[c] = c >= kHighSurrogateFirst && c < kSurrogateEnd ? char16_t(c) : computeFolded(c);
        return built;
    }();
    return *table;
}

bool isAsciiDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

int hexValue(char16_t c)
{
    if (isAsciiDigit(c))
        return c - u'0';
    const char16_t l = lower(c);
    if (l >= u'a' && l <= u'f')
        return l - u'a' + 10;
    return -1;
}

// Marks run from 0xF780 to 0xF7FF, one for each byte value from 0x80 to 0xFF.
bool isByteMark(char16_t c)
{
    return c >= kByteMarkFirst && c < kByteMarkFirst + 0x80;
}

// Holds the view while it is built. Between pushes no escape that reduce() knows ends at the tail,
// and the spans are in ascending order without overlapping.
class Decoder
{
public:
    // One push at most comes from each unit of the text and reductions only shrink the view, so
    // this reservation is enough.
    explicit Decoder(qsizetype size) { m_out.reserve(size_t(size)); }

    void push(char16_t c, qsizetype begin, qsizetype end)
    {
        m_out.push_back({ c, begin, end });
        // Ends because each successful reduce() leaves at least one entry fewer. "%253F" shows why
        // it repeats: "%25" becomes "%", and the "3F" that follows then completes "%3F", which
        // becomes "?".
        while (reduce()) { }
    }

    View take() { return std::move(m_out); }

private:
    qsizetype size() const { return qsizetype(m_out.size()); }
    char16_t back(qsizetype fromEnd) const { return m_out[size_t(size() - 1 - fromEnd)].c; }

    // Here `from` is an index from the start, unlike the argument of back(). Returns -1 if one of
    // the characters is no hex digit; "3F" gives 3 * 16 + 15 = 63.
    int hexAtTail(qsizetype from, int digits) const
    {
        int value = 0;
        for (int i = 0; i < digits; ++i) {
            const int digit = hexValue(m_out[size_t(from + i)].c);
            if (digit < 0)
                return -1;
            value = value * 16 + digit;
        }
        return value;
    }

    // Replaces the last `length` characters with what they stand for.
    void replaceTail(qsizetype length, char32_t codePoint)
    {
        // The caller guarantees that `length` is at least 1 and no more than size(). Both ends of
        // the span are read before the resize drops the entries that hold them.
        const qsizetype first = size() - length;
        const qsizetype begin = m_out[size_t(first)].begin;
        const qsizetype end = m_out.back().end;
        m_out.resize(size_t(first));
        char16_t c = codePoint < kBasicPlaneEnd ? foldTable()[codePoint] : computeFolded(codePoint);
        // An encoded line break ends no line: a value or user info goes on past
        // it. An encoded NUL is not there, as a NUL itself is not.
        if (codePoint < u' ' && c != 0)
            c = kReplacement;
        // With "a%00" the escape leaves no entry, and the span of "a" grows from 0..1 to 0..4.
        if (c != 0)
            m_out.push_back({ c, begin, end });
        else if (!m_out.empty())
            m_out.back().end = end; // the mark's text goes with the character before
    }

    // One escape that ends at the last character undone; false when none does.
    bool reduce()
    {
        // An escape that stood for nothing at the start ("%00") leaves nothing to undo.
        if (m_out.empty())
            return false;
        const char16_t last = back(0);
        // "%XX"
        if (size() >= 3 && back(2) == u'%') {
            // A "%" without two hex digits after it is no escape and stays as text; the checks
            // below still get their turn.
            const int value = hexAtTail(size() - 2, kHexDigitsOfByte);
            if (value >= 0) {
                if (value < int(kAsciiEnd)) {
                    replaceTail(3, char32_t(value));
                } else {
                    // A byte from 0x80 up is not a character yet, so it waits as a mark: "%D0"
                    // becomes 0xF7D0. Three entries became one, so this counts as progress even if
                    // joinUtf8() finds the sequence incomplete.
                    const qsizetype first = size() - 3;
                    const qsizetype begin = m_out[size_t(first)].begin;
                    const qsizetype end = m_out.back().end;
                    m_out.resize(size_t(first));
                    m_out.push_back({ char16_t(kByteMarkFirst + (value - 0x80)), begin, end });
                    joinUtf8();
                }
                return true;
            }
        }
        // "\uXXXX", "\xXX"
        if (size() >= 2 + kHexDigitsOfUnit && back(kHexDigitsOfUnit + 1) == u'\\'
            && lower(back(kHexDigitsOfUnit)) == u'u') {
            const int value = hexAtTail(size() - kHexDigitsOfUnit, kHexDigitsOfUnit);
            if (value >= 0) {
                replaceTail(2 + kHexDigitsOfUnit, char32_t(value));
                // The escape may have been the second half of a pair, which only makes a character
                // together with the entry before it.
                joinSurrogates();
                return true;
            }
        }
        if (size() >= 2 + kHexDigitsOfByte && back(kHexDigitsOfByte + 1) == u'\\'
            && lower(back(kHexDigitsOfByte)) == u'x') {
            const int value = hexAtTail(size() - kHexDigitsOfByte, kHexDigitsOfByte);
            if (value >= 0) {
                // The value is taken as a code point, not as a UTF-8 byte: "\xE9" is "é", which
                // folds to "e".
                replaceTail(2 + kHexDigitsOfByte, char32_t(value));
                return true;
            }
        }
        // "\/" and "\"" (a backslash before a backslash stays: "\\server" is a path)
        if (size() >= 2 && back(1) == u'\\' && (last == u'/' || last == u'"')) {
            replaceTail(2, last);
            return true;
        }
        if (last == u';')
            return entity();
        return false;
    }

    // A lead byte and its continuation bytes at the tail, once whole.
    void joinUtf8()
    {
        // Walks back over continuation bytes to the possible lead byte, no further than the
        // longest sequence allows.
        qsizetype first = size() - 1;
        while (first > 0 && size() - first < kMaxUtf8Bytes && isByteMark(m_out[size_t(first)].c)
            && ((m_out[size_t(first)].c - kByteMarkFirst + 0x80) & 0xC0) == 0x80)
            --first;
        if (!isByteMark(m_out[size_t(first)].c))
            return;
        // The top bits of the lead byte give the length and its low bits begin the value. A
        // continuation byte with no lead matches no case, keeps length 0 and stays a mark.
        const int lead = m_out[size_t(first)].c - kByteMarkFirst + 0x80;
        int length = 0;
        char32_t value = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            value = char32_t(lead & 0x1F);
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            value = char32_t(lead & 0x0F);
        } else if ((lead & 0xF8) == 0xF0) {
            length = kMaxUtf8Bytes;
            value = char32_t(lead & 0x07);
        }
        // A sequence still short of bytes stays as marks until a later push completes it.
        if (length == 0 || size() - first != length)
            return;
        // Each continuation byte adds six bits: E2 81 84 gives 2, then 0x81, then 0x2044, the
        // fraction slash, which folds to "/".
        for (qsizetype i = first + 1; i < size(); ++i)
            value = (value << 6) | char32_t((m_out[size_t(i)].c - kByteMarkFirst) & 0x3F);
        replaceTail(length, value);
    }

    void joinSurrogates()
    {
        if (size() < 2)
            return;
        const char16_t high = back(1);
        const char16_t low = back(0);
        if (high < kHighSurrogateFirst || high >= kLowSurrogateFirst || low < kLowSurrogateFirst
            || low >= kSurrogateEnd)
            return;
        replaceTail(2, QChar::surrogateToUcs4(high, low));
    }

    // "&#63;", "&#x3f;" and the named entities of URL characters, ending at the tail.
    bool entity()
    {
        // Starts just before the ";" and stops at the nearest "&", at the length limit or at the
        // start of the text, where `amp` becomes -1.
        qsizetype amp = size() - 2;
        while (amp >= 0 && size() - amp <= kMaxEntityLength + 1 && m_out[size_t(amp)].c != u'&')
            --amp;
        if (amp < 0 || m_out[size_t(amp)].c != u'&')
            return false;
        QString name;
        // Lower-casing makes "&#X3F;" and "&AMP;" match as well.
        for (qsizetype i = amp + 1; i < size() - 1; ++i)
            name.append(QChar(lower(m_out[size_t(i)].c)));
        const qsizetype length = size() - amp;
        if (name.startsWith(QLatin1Char('#'))) {
            bool ok = false;
            const uint value = name.startsWith(QLatin1String("#x")) ? name.mid(2).toUInt(&ok, 16)
                                                                    : name.mid(1).toUInt(&ok, 10);
            // Digits that do not parse, or a number past the last code point, leave the text as it
            // stands.
            if (!ok || value > QChar::LastValidCodePoint)
                return false;
            replaceTail(length, char32_t(value));
            return true;
        }
        static const struct
        {
            const char* name;
            char16_t c;
        } named[] = { { "amp", u'&' }, { "quest", u'?' }, { "num", u'#' }, { "equals", u'=' },
            { "colon", u':' }, { "sol", u'/' }, { "bsol", u'\\' }, { "commat", u'@' }, { "quot", u'"' },
            { "apos", u'\'' }, { "lt", u'<' }, { "gt", u'>' }, { "percnt", u'%' } };
        for (const auto& entity : named) {
            if (name == QLatin1String(entity.name)) {
                // The result is reduced again by push(): "&amp;lt;" first becomes "&lt;" and then
                // "<".
                replaceTail(length, entity.c);
                return true;
            }
        }
        return false;
    }

    View m_out;
};

} // namespace

// Changes ASCII letters only, whatever the locale; other units come back unchanged.
char16_t lower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c;
}

View of(const QString& text)
{
    const auto& table = foldTable();
    Decoder decoder(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        // Only a whole pair is folded as one code point, with a span of two units. A lone half
        // falls through to the table, which keeps it.
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size()
            && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            const char16_t c = computeFolded(QChar::surrogateToUcs4(unit, text.at(i + 1).unicode()));
            if (c != 0)
                decoder.push(c, i, i + 2);
            ++i;
            continue;
        }
        const char16_t c = table[unit];
        // A character left out here leaves a gap between spans, but one inside an escape does not
        // break it: with a zero-width space after the "%", "%3F" is still undone, and its span
        // covers that space.
        if (c != 0)
            decoder.push(c, i, i + 1);
    }
    return decoder.take();
}

} // namespace DecodedText
