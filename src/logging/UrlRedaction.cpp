#include "logging/UrlRedaction.h"

#include <QStringView>

#include <algorithm>
#include <vector>

namespace UrlRedaction {

namespace {

const char kRedacted[] = "<redacted>";

// Escapes inside escapes ("%253F") are undone one level a pass.
constexpr int kMaxDecodePasses = 4;
constexpr int kHexDigitsOfByte = 2;
constexpr int kHexDigitsOfUnit = 4;
constexpr int kMaxUtf8Bytes = 4;
constexpr int kMaxEntityLength = 10;
constexpr char32_t kAsciiEnd = 0x80;
constexpr char16_t kReplacement = 0xFFFD;
constexpr char16_t kIdeographicSpace = 0x3000;
constexpr char16_t kLineSeparator = 0x2028;
constexpr char16_t kParagraphSeparator = 0x2029;
constexpr char16_t kDivisionSlash = 0x2215;
constexpr char16_t kFractionSlash = 0x2044;

// Schemes recognised without slashes after them ("https:host/p"); any other
// scheme counts once "//" follows it.
const char* const kBareSchemes[]
    = { "http", "https", "ftp", "ftps", "sftp", "file", "ws", "wss", "s3", "gs", "smb" };

// Parameter and header names whose value is a credential, compared in lower
// case: exact names, families by prefix, and names ending in a credential word.
const char* const kCredentialNames[]
    = { "sig", "pwd", "auth", "authorization", "apikey", "awsaccesskeyid", "key", "bearer" };
const char* const kCredentialPrefixes[] = { "x-goog-", "x-amz-", "x_goog_", "x_amz_" };
const char* const kCredentialWords[]
    = { "token", "signature", "password", "passwd", "secret", "credential", "credentials" };
// A word that ends a name only after a separator ("api_key", not "monkey").
const char* const kSeparatedCredentialWords[] = { "key" };

// One character of the text as it reads once decoded, and the part of the
// original text it came from.
struct ViewChar
{
    char16_t c;
    qsizetype begin;
    qsizetype end;
};
using View = std::vector<ViewChar>;

bool isAsciiLetter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isAsciiDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

bool isAsciiAlnum(char16_t c)
{
    return isAsciiLetter(c) || isAsciiDigit(c);
}

char16_t lower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c;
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

bool isSlash(char16_t c)
{
    return c == u'/' || c == u'\\';
}

bool isBlank(char16_t c)
{
    return c == u' ' || c == u'\t';
}

bool isLineBreak(char16_t c)
{
    return c == u'\n' || c == u'\r';
}

bool isSchemeChar(char16_t c)
{
    return isAsciiAlnum(c) || c == u'+' || c == u'-' || c == u'.';
}

bool isNameChar(char16_t c)
{
    return isAsciiAlnum(c) || c == u'_' || c == u'-' || c == u'.';
}

// Characters that, just before "//", make it part of a path ("a//b") rather
// than the start of an address.
bool isPathChar(char16_t c)
{
    return isAsciiAlnum(c) || isSlash(c) || c == u'.' || c == u'-' || c == u'_' || c == u'~' || c == u'%';
}

bool isHostChar(char16_t c)
{
    return isAsciiAlnum(c) || c == u'.' || c == u'-' || c == u'_' || c == u'[' || c == u']' || c == u':'
        || c == u'%' || c >= kAsciiEnd;
}

// A look-alike of an ASCII character (full-width "？", a small form, a
// compatibility character) as that character; others as they are.
char16_t folded(char32_t codePoint)
{
    if (codePoint < kAsciiEnd)
        return char16_t(codePoint);
    if (codePoint > 0xFFFF)
        return kReplacement;
    const auto unit = char16_t(codePoint);
    switch (unit) {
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
    const QString decomposed = QChar(unit).decomposition();
    if (decomposed.size() == 1 && decomposed.at(0).unicode() < kAsciiEnd)
        return decomposed.at(0).unicode();
    return unit;
}

// Invisible characters that may split a name or a "://".
bool isInvisible(char16_t c)
{
    return c >= kAsciiEnd && QChar(c).category() == QChar::Other_Format;
}

View initialView(const QString& text)
{
    View view;
    view.reserve(size_t(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (isInvisible(c))
            continue;
        view.push_back({ folded(c), i, i + 1 });
    }
    return view;
}

int hexAt(const View& view, size_t at, int digits)
{
    if (at + size_t(digits) > view.size())
        return -1;
    int value = 0;
    for (int i = 0; i < digits; ++i) {
        const int digit = hexValue(view[at + size_t(i)].c);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

// "%XX" at at, and the UTF-8 sequence it may begin: the code point and how many
// view characters it spans, or 0.
size_t percentEscape(const View& view, size_t at, char32_t* codePoint)
{
    const auto byteAt = [&view](size_t i) {
        return i < view.size() && view[i].c == u'%' ? hexAt(view, i + 1, kHexDigitsOfByte) : -1;
    };
    const int first = byteAt(at);
    if (first < 0)
        return 0;
    constexpr size_t kEscapeLength = 3;
    if (first < int(kAsciiEnd)) {
        *codePoint = char32_t(first);
        return kEscapeLength;
    }
    int length = 0;
    char32_t value = 0;
    if ((first & 0xE0) == 0xC0) {
        length = 2;
        value = char32_t(first & 0x1F);
    } else if ((first & 0xF0) == 0xE0) {
        length = 3;
        value = char32_t(first & 0x0F);
    } else if ((first & 0xF8) == 0xF0) {
        length = kMaxUtf8Bytes;
        value = char32_t(first & 0x07);
    }
    for (int i = 1; i < length; ++i) {
        const int next = byteAt(at + size_t(i) * kEscapeLength);
        if (next < 0 || (next & 0xC0) != 0x80) {
            length = 0;
            break;
        }
        value = (value << 6) | char32_t(next & 0x3F);
    }
    // Not a whole UTF-8 sequence (yet): a later pass may find the bytes before
    // it, once their own escapes are undone.
    if (length == 0)
        return 0;
    *codePoint = value;
    return size_t(length) * kEscapeLength;
}

// "\uXXXX", "\xXX" and "\/" at at.
size_t backslashEscape(const View& view, size_t at, char32_t* codePoint)
{
    if (view[at].c != u'\\' || at + 1 >= view.size())
        return 0;
    const char16_t kind = view[at + 1].c;
    if (kind == u'/') {
        *codePoint = u'/';
        return 2;
    }
    if (kind == u'u' || kind == u'U') {
        const int value = hexAt(view, at + 2, kHexDigitsOfUnit);
        if (value < 0)
            return 0;
        *codePoint = char32_t(value);
        return 2 + kHexDigitsOfUnit;
    }
    if (kind == u'x' || kind == u'X') {
        const int value = hexAt(view, at + 2, kHexDigitsOfByte);
        if (value < 0)
            return 0;
        *codePoint = char32_t(value);
        return 2 + kHexDigitsOfByte;
    }
    return 0;
}

// "&#63;", "&#x3f;" and the named entities of URL characters at at.
size_t entityEscape(const View& view, size_t at, char32_t* codePoint)
{
    if (view[at].c != u'&')
        return 0;
    size_t semicolon = at + 1;
    while (semicolon < view.size() && semicolon - at <= size_t(kMaxEntityLength) && view[semicolon].c != u';')
        ++semicolon;
    if (semicolon >= view.size() || view[semicolon].c != u';')
        return 0;
    QString name;
    for (size_t i = at + 1; i < semicolon; ++i)
        name.append(QChar(lower(view[i].c)));
    if (name.startsWith(QLatin1Char('#'))) {
        bool ok = false;
        const uint value = name.startsWith(QLatin1String("#x")) ? name.mid(2).toUInt(&ok, 16)
                                                                : name.mid(1).toUInt(&ok, 10);
        if (!ok)
            return 0;
        *codePoint = char32_t(value);
        return semicolon - at + 1;
    }
    static const struct
    {
        const char* name;
        char16_t c;
    } named[] = { { "amp", u'&' }, { "quest", u'?' }, { "num", u'#' }, { "equals", u'=' }, { "colon", u':' },
        { "sol", u'/' }, { "bsol", u'\\' }, { "commat", u'@' }, { "quot", u'"' }, { "apos", u'\'' },
        { "lt", u'<' }, { "gt", u'>' }, { "percnt", u'%' } };
    for (const auto& entity : named) {
        if (name == QLatin1String(entity.name)) {
            *codePoint = entity.c;
            return semicolon - at + 1;
        }
    }
    return 0;
}

// One level of escapes undone; false when there was none.
bool decodeOnce(View* view)
{
    View out;
    out.reserve(view->size());
    bool changed = false;
    for (size_t i = 0; i < view->size();) {
        char32_t codePoint = 0;
        size_t length = percentEscape(*view, i, &codePoint);
        if (length == 0)
            length = backslashEscape(*view, i, &codePoint);
        if (length == 0)
            length = entityEscape(*view, i, &codePoint);
        if (length == 0) {
            out.push_back((*view)[i]);
            ++i;
            continue;
        }
        char16_t c = folded(codePoint);
        // An encoded line break ends no line: a value or user info goes on past it.
        if (c < u' ')
            c = kReplacement;
        if (!isInvisible(c))
            out.push_back({ c, (*view)[i].begin, (*view)[i + length - 1].end });
        i += length;
        changed = true;
    }
    if (changed)
        view->swap(out);
    return changed;
}

View decodedView(const QString& text)
{
    View view = initialView(text);
    for (int pass = 0; pass < kMaxDecodePasses && decodeOnce(&view); ++pass) { }
    return view;
}

struct Cut
{
    qsizetype begin; // in the view
    qsizetype end;
    bool marked; // a credential's value, replaced by the redaction mark
};

class Scanner
{
public:
    explicit Scanner(const View& view)
        : m_view(view)
        , m_size(qsizetype(view.size()))
    {
    }

    std::vector<Cut> cuts()
    {
        findUrlStarts();
        qsizetype end = m_size; // everything from here on goes
        if (!m_starts.empty())
            end = qMin(end, cutOfFirstUrl());
        for (qsizetype i = 0; i < end; ++i) {
            if (at(i) == u'?' && looksLikeQuery(i + 1)) {
                end = i;
                break;
            }
        }
        for (const Start& start : m_starts) {
            if (start.authority < end)
                cutUserInfo(start);
        }
        cutCredentials(end);
        if (end < m_size)
            m_cuts.push_back({ end, m_size, false });
        return m_cuts;
    }

private:
    struct Start
    {
        qsizetype at;
        qsizetype authority;
        qsizetype limit; // its user info ends within its line
    };

    char16_t at(qsizetype i) const { return i >= 0 && i < m_size ? m_view[size_t(i)].c : u'\0'; }

    qsizetype skipBlanks(qsizetype i) const
    {
        while (i < m_size && (isBlank(at(i)) || isLineBreak(at(i))))
            ++i;
        return i;
    }

    // Past slashes, and the blanks and line breaks between and after them;
    // i itself when no slash follows.
    qsizetype skipSlashes(qsizetype i) const
    {
        bool slashes = false;
        for (;;) {
            const qsizetype next = skipBlanks(i);
            if (!isSlash(at(next)))
                return slashes ? next : i;
            i = next + 1;
            slashes = true;
        }
    }

    bool isBareScheme(qsizetype from, qsizetype to) const
    {
        for (const char* scheme : kBareSchemes) {
            const qsizetype length = qsizetype(qstrlen(scheme));
            if (length != to - from)
                continue;
            bool same = true;
            for (qsizetype i = 0; i < length && same; ++i)
                same = lower(at(from + i)) == char16_t(scheme[i]);
            if (same)
                return true;
        }
        return false;
    }

    void findUrlStarts()
    {
        for (qsizetype i = 0; i < m_size; ++i) {
            const char16_t c = at(i);
            // "https:" and its kin, with or without slashes.
            if (isAsciiLetter(c) && (i == 0 || !isSchemeChar(at(i - 1)))) {
                qsizetype end = i;
                while (isSchemeChar(at(end)))
                    ++end;
                if (at(end) == u':' && isBareScheme(i, end)) {
                    const qsizetype authority = skipSlashes(end + 1);
                    m_starts.push_back({ i, authority, m_size });
                    i = authority - 1;
                    continue;
                }
            }
            // "//host", "\\server", "scheme://": two slashes, blanks between
            // them allowed, not inside a path.
            if (isSlash(c) && isSlash(at(skipBlanks(i + 1))) && (i == 0 || !isPathChar(at(i - 1)))) {
                const qsizetype authority = skipSlashes(i);
                m_starts.push_back({ i, authority, m_size });
                i = authority - 1;
            }
        }
        for (Start& start : m_starts) {
            start.limit = start.authority;
            while (start.limit < m_size && !isLineBreak(at(start.limit)))
                ++start.limit;
        }
    }

    // Past the user info of the address whose authority starts at start, or
    // start.authority when it has none. A password may hold anything, "/" and
    // "@" too: once the authority holds an "@" or a colon, the user info ends
    // at the last "@" of the line that a host follows.
    qsizetype userInfoEnd(const Start& start) const
    {
        // A colon may start a port, or a password whose first characters look
        // like one ("u:12/x@host"): either way an "@" with a host after it,
        // further on the line, ends user info.
        bool suspect = false;
        for (qsizetype i = start.authority; i < start.limit; ++i) {
            const char16_t c = at(i);
            if (isSlash(c) || c == u'?' || c == u'#')
                break;
            if (c == u'@' || c == u':') {
                suspect = true;
                break;
            }
        }
        if (!suspect)
            return start.authority;
        for (qsizetype i = start.limit - 1; i >= start.authority; --i) {
            if (at(i) == u'@' && hostFollows(i + 1, start.limit))
                return i + 1;
        }
        return start.authority;
    }

    bool hostFollows(qsizetype i, qsizetype limit) const
    {
        qsizetype j = i;
        while (j < limit && isHostChar(at(j)))
            ++j;
        if (j == i)
            return false;
        if (j >= limit)
            return true;
        const char16_t after = at(j);
        return isSlash(after) || after == u'?' || after == u'#' || isBlank(after) || after == u'"'
            || after == u'\'' || after == u'>' || after == u')' || after == u',' || after == u';';
    }

    // Where the first address's query or fragment starts (the rest of the text
    // goes: where a quoted URL ends cannot be told).
    qsizetype cutOfFirstUrl()
    {
        const Start& first = m_starts.front();
        const qsizetype userEnd = userInfoEnd(first);
        for (qsizetype i = first.authority; i < userEnd; ++i) {
            if (at(i) == u'?' || at(i) == u'#')
                return first.authority; // the user info cannot be told from the query
        }
        for (qsizetype i = userEnd; i < m_size; ++i) {
            if (at(i) == u'?' || at(i) == u'#')
                return i;
        }
        return m_size;
    }

    void cutUserInfo(const Start& start)
    {
        const qsizetype end = userInfoEnd(start);
        if (end > start.authority)
            m_cuts.push_back({ start.authority, end, false });
    }

    // "?name=" after a "?": a query, whatever stands before it.
    bool looksLikeQuery(qsizetype i) const
    {
        const qsizetype from = i;
        while (isNameChar(at(i)) || at(i) == u'~')
            ++i;
        return i > from && at(i) == u'=';
    }

    bool isCredentialName(qsizetype from, qsizetype to) const
    {
        QByteArray name;
        name.reserve(to - from);
        for (qsizetype i = from; i < to; ++i)
            name.append(char(lower(at(i))));
        for (const char* exact : kCredentialNames) {
            if (name == exact)
                return true;
        }
        for (const char* prefix : kCredentialPrefixes) {
            if (name.startsWith(prefix) && name.size() > qsizetype(qstrlen(prefix)))
                return true;
        }
        for (const char* word : kCredentialWords) {
            if (name.endsWith(word))
                return true;
        }
        for (const char* word : kSeparatedCredentialWords) {
            const qsizetype length = qsizetype(qstrlen(word));
            if (name.endsWith(word) && name.size() > length) {
                const char before = name.at(name.size() - length - 1);
                if (before == '_' || before == '-' || before == '.')
                    return true;
            }
        }
        return false;
    }

    static bool isQuoteOrEscape(char16_t c) { return c == u'"' || c == u'\'' || c == u'\\' || c == u'`'; }

    // Every "name=value" and "name: value" whose name is a credential's loses
    // its value: to the next parameter or the end of the line for "=", to the
    // end of the line for ":".
    void cutCredentials(qsizetype end)
    {
        for (qsizetype i = 0; i < end; ++i) {
            if (!isNameChar(at(i)) || (i > 0 && isNameChar(at(i - 1))))
                continue;
            qsizetype nameEnd = i;
            while (isNameChar(at(nameEnd)))
                ++nameEnd;
            if (!isCredentialName(i, nameEnd)) {
                i = nameEnd - 1;
                continue;
            }
            qsizetype j = nameEnd;
            while (j < end && (isBlank(at(j)) || isQuoteOrEscape(at(j))))
                ++j;
            const char16_t separator = at(j);
            if (j >= end || (separator != u'=' && separator != u':')) {
                i = nameEnd - 1;
                continue;
            }
            qsizetype valueStart = j + 1;
            while (valueStart < end
                && (isBlank(at(valueStart)) || isLineBreak(at(valueStart)) || isQuoteOrEscape(at(valueStart))
                    || at(valueStart) == u'=' || at(valueStart) == u':'))
                ++valueStart;
            qsizetype valueEnd = valueStart;
            while (
                valueEnd < end && !isLineBreak(at(valueEnd)) && !(separator == u'=' && at(valueEnd) == u'&'))
                ++valueEnd;
            if (valueEnd > valueStart)
                m_cuts.push_back({ valueStart, valueEnd, true });
            // On within the value: it may hold another name whose own value
            // starts past the line break ("apikey: x {"secret:\nT").
            i = valueStart - 1;
        }
    }

    const View& m_view;
    const qsizetype m_size;
    std::vector<Start> m_starts;
    std::vector<Cut> m_cuts;
};

} // namespace

QString forLog(const QUrl& url)
{
    // The path may hold a credential too ("/p;sig=…"), or an encoded "?".
    return withoutUrlSecrets(
        url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString());
}

namespace {

// The decoded view can read a literal '?' or '#' as part of an escape ("&#5"
// without its ';'): the rule on the text as written, a query cut after the
// first "://", holds on top of what the view found.
QString withoutLiteralQuery(QString text)
{
    const qsizetype url = text.indexOf(QLatin1String("://"));
    if (url < 0)
        return text;
    for (qsizetype i = url + 3; i < text.size(); ++i) {
        if (text.at(i) == u'?' || text.at(i) == u'#') {
            text.truncate(i);
            break;
        }
    }
    return text;
}

QString withViewCuts(const QString& text)
{
    const View view = decodedView(text);
    std::vector<Cut> cuts = Scanner(view).cuts();
    if (cuts.empty())
        return text;
    // In the original text: from the first character of a cut's first view
    // character to the last of its last.
    struct Range
    {
        qsizetype begin;
        qsizetype end;
        bool marked;
    };
    std::vector<Range> ranges;
    ranges.reserve(cuts.size());
    for (const Cut& cut : cuts) {
        const qsizetype end = cut.end >= qsizetype(view.size()) ? text.size() : view[size_t(cut.end - 1)].end;
        ranges.push_back({ view[size_t(cut.begin)].begin, end, cut.marked });
    }
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
    QString result;
    result.reserve(text.size());
    qsizetype copied = 0;
    for (size_t r = 0; r < ranges.size();) {
        Range merged = ranges[r++];
        // A cut query goes without a mark, as it always has.
        bool query = !merged.marked && merged.end == text.size();
        while (r < ranges.size() && ranges[r].begin <= merged.end) {
            merged.end = qMax(merged.end, ranges[r].end);
            merged.marked = merged.marked || ranges[r].marked;
            query = query || (!ranges[r].marked && ranges[r].end == text.size());
            ++r;
        }
        result += QStringView(text).sliced(copied, merged.begin - copied);
        if (merged.marked && !query)
            result += QLatin1String(kRedacted);
        copied = merged.end;
    }
    result += QStringView(text).sliced(copied);
    return result;
}

} // namespace

QString withoutUrlSecrets(const QString& text)
{
    if (text.isEmpty())
        return text;
    return withoutLiteralQuery(withViewCuts(text));
}

QString requestFailure(int httpStatus, const QString& errorName, const QUrl& requestUrl)
{
    const QString what
        = httpStatus > 0 ? QStringLiteral("HTTP %1 (%2)").arg(httpStatus).arg(errorName) : errorName;
    return QStringLiteral("%1 for %2").arg(what, forLog(requestUrl));
}

} // namespace UrlRedaction
