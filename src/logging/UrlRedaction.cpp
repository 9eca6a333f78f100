#include "logging/UrlRedaction.h"

#include "logging/DecodedText.h"
#include "logging/SecretRegistry.h"

#include <QStringList>
#include <QStringView>
#include <QUrlQuery>

#include <algorithm>
#include <vector>

namespace UrlRedaction {

namespace {

using DecodedText::lower;
using DecodedText::View;

const char kRedacted[] = "<redacted>";

constexpr char32_t kAsciiEnd = 0x80;
// A bare JWT: "eyJ" (a JSON object's "{\"" in base64) and at least one dot.
constexpr qsizetype kMinJwtChars = 16;
// The shortest "Bearer" token that reads as a word.
constexpr qsizetype kMinBearerChars = 8;
// The shortest "Basic" credential: one group of base64.
constexpr qsizetype kBase64Group = 4;

// Schemes recognised without slashes after them ("https:host/p"); any other
// scheme counts once "//" follows it.
const char* const kBareSchemes[]
    = { "http", "https", "ftp", "ftps", "sftp", "file", "ws", "wss", "s3", "gs", "smb" };

// Parameter and header names whose value is a credential, compared in lower
// case: exact names, families by prefix, and names ending in a credential word.
const char* const kCredentialNames[]
    = { "sig", "pwd", "auth", "apikey", "awsaccesskeyid", "key", "bearer", "sas" };
const char* const kCredentialPrefixes[] = { "x-goog-", "x-amz-", "x_goog_", "x_amz_" };
const char* const kCredentialWords[]
    = { "token", "signature", "password", "passwd", "secret", "credential", "credentials", "authorization",
          "cookie", "passphrase", "privatekey", "accountkey", "accesskey", "sessionkey", "apikey" };
// A word that ends a name only after a separator ("api_key", not "monkey").
const char* const kSeparatedCredentialWords[] = { "key", "pass", "pwd", "sig", "auth" };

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

bool isBase64Char(char16_t c)
{
    return isAsciiAlnum(c) || c == u'+' || c == u'/' || c == u'=' || c == u'-' || c == u'_';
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

bool isQuote(char16_t c)
{
    return c == u'"' || c == u'\'' || c == u'`';
}

// Where a URL quoted in a text ends, as far as it can be told.
bool endsUrl(char16_t c)
{
    return isBlank(c) || isLineBreak(c) || isQuote(c) || c == u'<' || c == u'>';
}

// Where a token without a scheme ("admin:p@proxy:3128") starts or ends.
bool endsToken(char16_t c)
{
    return endsUrl(c) || c == u'(' || c == u')' || c == u',' || c == u'=' || c == u'[' || c == u']'
        || c == u'{' || c == u'}';
}

struct Cut
{
    qsizetype begin; // in the view
    qsizetype end;
    bool marked; // a credential's value, replaced by the redaction mark
};

// The index tables of a scan, one entry a character of the view.
struct ScanTables
{
    std::vector<qsizetype> lineEnd;
    std::vector<qsizetype> logicalEnd;
    std::vector<qsizetype> nextAmp;
    std::vector<qsizetype> nextGt;
    std::vector<qsizetype> hostRunEnd; // where the run of host characters from here ends
    std::vector<qsizetype> nextUrlEnd;
    std::vector<qsizetype> lastAt;

    // Tables past what a text cut to its bound needs are not kept.
    void release(qsizetype keptEntries)
    {
        if (qsizetype(lineEnd.capacity()) <= keptEntries)
            return;
        for (std::vector<qsizetype>* table :
            { &lineEnd, &logicalEnd, &nextAmp, &nextGt, &hostRunEnd, &nextUrlEnd, &lastAt })
            std::vector<qsizetype>().swap(*table);
    }
};

// Kept from one scan to the next on each thread: fresh pages for every line
// cost more than the scan itself. Null once the thread's copy is gone (a
// line logged while the thread ends).
thread_local bool t_scanTablesGone = false;

struct ThreadScanTables
{
    ~ThreadScanTables() { t_scanTablesGone = true; }
    ScanTables tables;
};

ScanTables* threadScanTables()
{
    if (t_scanTablesGone)
        return nullptr;
    thread_local ThreadScanTables mine;
    return &mine.tables;
}

class Scanner
{
public:
    Scanner(const View& view, ScanTables& tables)
        : m_view(view)
        , m_size(qsizetype(view.size()))
        , m_lineEnd(tables.lineEnd)
        , m_logicalEnd(tables.logicalEnd)
        , m_nextAmp(tables.nextAmp)
        , m_nextGt(tables.nextGt)
        , m_hostRunEnd(tables.hostRunEnd)
        , m_nextUrlEnd(tables.nextUrlEnd)
        , m_lastAt(tables.lastAt)
    {
        indexLines();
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
                cutUserInfoAndPath(start, end);
        }
        cutBareUserInfo(end);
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
    };

    char16_t at(qsizetype i) const { return i >= 0 && i < m_size ? m_view[size_t(i)].c : u'\0'; }
    char16_t lowerAt(qsizetype i) const { return lower(at(i)); }

    // One pass from the end: where each line ends, where a header folded onto
    // the next lines ends, the next "&", and the last "@" with a host after it
    // on the rest of the line.
    void indexLines()
    {
        m_lineEnd.resize(size_t(m_size) + 1);
        m_logicalEnd.resize(size_t(m_size) + 1);
        m_nextAmp.resize(size_t(m_size) + 1);
        m_nextGt.resize(size_t(m_size) + 1);
        m_hostRunEnd.resize(size_t(m_size) + 1);
        m_nextUrlEnd.resize(size_t(m_size) + 1);
        m_lastAt.resize(size_t(m_size) + 1);
        m_lineEnd[size_t(m_size)] = m_logicalEnd[size_t(m_size)] = m_nextAmp[size_t(m_size)]
            = m_nextGt[size_t(m_size)] = m_size;
        m_hostRunEnd[size_t(m_size)] = m_nextUrlEnd[size_t(m_size)] = m_size;
        m_lastAt[size_t(m_size)] = -1;
        for (qsizetype i = m_size - 1; i >= 0; --i) {
            const auto u = size_t(i);
            const char16_t c = at(i);
            m_nextAmp[u] = c == u'&' ? i : m_nextAmp[u + 1];
            m_nextGt[u] = c == u'>' ? i : m_nextGt[u + 1];
            m_hostRunEnd[u] = isHostChar(c) ? m_hostRunEnd[u + 1] : i;
            m_nextUrlEnd[u] = endsUrl(c) ? i : m_nextUrlEnd[u + 1];
            if (isLineBreak(c)) {
                m_lineEnd[u] = i;
                m_lastAt[u] = -1;
                if (c == u'\r' && at(i + 1) == u'\n')
                    m_logicalEnd[u] = m_logicalEnd[u + 1] == i + 1 ? i : m_logicalEnd[u + 1];
                else if (isBlank(at(i + 1)))
                    m_logicalEnd[u] = m_logicalEnd[u + 1]; // a folded header line goes on
                else
                    m_logicalEnd[u] = i;
            } else {
                m_lineEnd[u] = m_lineEnd[u + 1];
                m_logicalEnd[u] = m_logicalEnd[u + 1];
                m_lastAt[u] = m_lastAt[u + 1] < 0 && c == u'@' && isHostChar(at(i + 1)) ? i : m_lastAt[u + 1];
            }
        }
    }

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

    bool isWord(qsizetype from, qsizetype to, const char* word) const
    {
        const auto length = qsizetype(qstrlen(word));
        if (length != to - from)
            return false;
        for (qsizetype i = 0; i < length; ++i) {
            if (lowerAt(from + i) != char16_t(word[i]))
                return false;
        }
        return true;
    }

    bool endsWithWord(qsizetype from, qsizetype to, const char* word) const
    {
        const auto length = qsizetype(qstrlen(word));
        return to - from >= length && isWord(to - length, to, word);
    }

    // "a regular file: /Users/…" is prose: past a blank, one slash starts a
    // path; a URL goes on with two ("https: //host") or with its host.
    bool isProse(qsizetype afterColon) const
    {
        if (!isBlank(at(afterColon)) && !isLineBreak(at(afterColon)))
            return false;
        int slashes = 0;
        for (qsizetype i = skipBlanks(afterColon); slashes < 2 && isSlash(at(i)); i = skipBlanks(i + 1))
            ++slashes;
        return slashes == 1;
    }

    bool isBareScheme(qsizetype from, qsizetype to) const
    {
        for (const char* scheme : kBareSchemes) {
            if (isWord(from, to, scheme))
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
                if (at(end) == u':' && isBareScheme(i, end) && !isProse(end + 1)) {
                    const qsizetype authority = skipSlashes(end + 1);
                    m_starts.push_back({ i, authority });
                    i = authority - 1;
                    continue;
                }
                i = end - 1;
                continue;
            }
            // "//host", "\\server", "scheme://": two slashes, blanks between
            // them allowed, not inside a path.
            if (isSlash(c) && isSlash(at(skipBlanks(i + 1))) && (i == 0 || !isPathChar(at(i - 1)))) {
                const qsizetype authority = skipSlashes(i);
                m_starts.push_back({ i, authority });
                i = authority - 1;
            }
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
        const qsizetype limit = m_lineEnd[size_t(qMin(start.authority, m_size))];
        bool suspect = false;
        for (qsizetype i = start.authority; i < limit; ++i) {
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
        const qsizetype lastAt = m_lastAt[size_t(start.authority)];
        return lastAt >= start.authority ? lastAt + 1 : start.authority;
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

    // The user info goes, and everything after the host and port up to where
    // the URL ends as far as it can be told.
    void cutUserInfoAndPath(const Start& start, qsizetype end)
    {
        const qsizetype userEnd = userInfoEnd(start);
        if (userEnd > start.authority)
            m_cuts.push_back({ start.authority, userEnd, false });
        const qsizetype hostEnd = qMin(end, m_hostRunEnd[size_t(qMin(userEnd, m_size))]);
        const qsizetype pathEnd = qMax(hostEnd, qMin(end, m_nextUrlEnd[size_t(hostEnd)]));
        if (pathEnd > hostEnd)
            m_cuts.push_back({ hostEnd, pathEnd, false });
        m_urlSpans.push_back({ start.at, pathEnd });
    }

    // "admin:p@proxy:3128" without a scheme: what comes before the last "@"
    // of a token with a colon before it.
    void cutBareUserInfo(qsizetype end)
    {
        qsizetype tokenStart = 0;
        bool colon = false;
        size_t url = 0;
        for (qsizetype i = 0; i < end; ++i) {
            // A URL's own user info is cut with it; an "@" in its path is none.
            while (url < m_urlSpans.size() && m_urlSpans[url].second <= i)
                ++url;
            if (url < m_urlSpans.size() && m_urlSpans[url].first <= i) {
                i = m_urlSpans[url].second - 1;
                tokenStart = i + 1;
                colon = false;
                continue;
            }
            const char16_t c = at(i);
            if (endsToken(c)) {
                tokenStart = i + 1;
                colon = false;
            } else if (c == u':') {
                colon = true;
            } else if (c == u'@' && colon && isHostChar(at(i + 1))) {
                m_cuts.push_back({ tokenStart, i + 1, false });
            }
        }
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
        for (const char* exact : kCredentialNames) {
            if (isWord(from, to, exact))
                return true;
        }
        for (const char* prefix : kCredentialPrefixes) {
            const auto length = qsizetype(qstrlen(prefix));
            if (to - from > length && isWord(from, from + length, prefix))
                return true;
        }
        for (const char* word : kCredentialWords) {
            if (endsWithWord(from, to, word))
                return true;
        }
        for (const char* word : kSeparatedCredentialWords) {
            const auto length = qsizetype(qstrlen(word));
            if (to - from > length && endsWithWord(from, to, word)) {
                const char16_t before = at(to - length - 1);
                if (before == u'_' || before == u'-' || before == u'.')
                    return true;
            }
        }
        return false;
    }

    static bool isQuoteOrEscape(char16_t c) { return isQuote(c) || c == u'\\'; }

    bool isJwt(qsizetype from, qsizetype to) const
    {
        if (to - from < kMinJwtChars || at(from) != u'e' || at(from + 1) != u'y' || at(from + 2) != u'J')
            return false;
        for (qsizetype i = from; i < to; ++i) {
            if (at(i) == u'.')
                return true;
        }
        return false;
    }

    // The run of token characters after the blanks at i, as a "Bearer" or
    // "Basic" credential; i when there is none.
    qsizetype tokenEnd(qsizetype i, qsizetype end) const
    {
        while (i < end && !endsUrl(at(i)))
            ++i;
        return i;
    }

    // "Basic mode" is no credential: base64 with a digit, a capital past the
    // first letter or base64's own signs.
    bool looksLikeBase64(qsizetype from, qsizetype to) const
    {
        if (to - from < kBase64Group)
            return false;
        bool telling = false;
        for (qsizetype i = from; i < to; ++i) {
            const char16_t c = at(i);
            if (!isBase64Char(c))
                return false;
            telling = telling || isAsciiDigit(c) || c == u'+' || c == u'/' || c == u'='
                || (i > from && c >= u'A' && c <= u'Z');
        }
        return telling;
    }

    // A "Bearer" or "Basic" scheme word followed by its token.
    bool cutSchemeToken(qsizetype from, qsizetype to, qsizetype end, qsizetype* next)
    {
        const bool bearer = isWord(from, to, "bearer");
        if (!bearer && !isWord(from, to, "basic"))
            return false;
        qsizetype start = to;
        while (start < end && isBlank(at(start)))
            ++start;
        if (start == to)
            return false;
        const qsizetype tokenStop = tokenEnd(start, end);
        // "bearer of news" is none either: a token is long, or reads as base64.
        const bool token = bearer ? tokenStop - start >= kMinBearerChars || looksLikeBase64(start, tokenStop)
                                  : looksLikeBase64(start, tokenStop);
        if (!token)
            return false;
        m_cuts.push_back({ start, tokenStop, true });
        *next = tokenStop;
        return true;
    }

    // Every value under a credential's name loses its value: "name=value" to
    // the next parameter or the end of the line; "name: value", a tab after
    // the name, a map's printed pair ("name", value) and an XML element
    // <name>value to the end of the line (of a header folded over several).
    void cutCredentials(qsizetype end)
    {
        // The '>' whose element value is cut already: elements named inside
        // one another's attributes share it, and it is read once.
        qsizetype elementValueCut = -1;
        for (qsizetype i = 0; i < end; ++i) {
            if (!isNameChar(at(i)) || (i > 0 && isNameChar(at(i - 1))))
                continue;
            qsizetype nameEnd = i;
            while (nameEnd < end && isNameChar(at(nameEnd)))
                ++nameEnd;
            if (isJwt(i, nameEnd)) {
                m_cuts.push_back({ i, nameEnd, true });
                i = nameEnd - 1;
                continue;
            }
            qsizetype next = 0;
            if (cutSchemeToken(i, nameEnd, end, &next)) {
                i = next - 1;
                continue;
            }
            if (!isCredentialName(i, nameEnd)) {
                i = nameEnd - 1;
                continue;
            }
            const bool inElement = at(i - 1) == u'<';
            bool quoted = false;
            bool tab = false;
            qsizetype j = nameEnd;
            while (j < end && (isBlank(at(j)) || isQuoteOrEscape(at(j)) || at(j) == u']')) {
                quoted = quoted || isQuote(at(j));
                tab = tab || at(j) == u'\t';
                ++j;
            }
            // An element's attributes stand between its name and its value.
            const qsizetype attributes = j;
            if (inElement && at(j) != u'>' && m_nextGt[size_t(j)] < qMin(end, m_lineEnd[size_t(j)]))
                j = m_nextGt[size_t(j)];
            if (inElement && j > attributes && j == elementValueCut) {
                i = nameEnd - 1;
                continue;
            }
            const char16_t separator = at(j);
            const bool separated = separator == u'=' || separator == u':' || (separator == u',' && quoted)
                || (separator == u'>' && inElement);
            if (j >= end || (!separated && !tab)) {
                i = nameEnd - 1;
                continue;
            }
            qsizetype valueStart = separated ? j + 1 : j;
            while (valueStart < end
                && (isBlank(at(valueStart)) || isLineBreak(at(valueStart)) || isQuoteOrEscape(at(valueStart))
                    || at(valueStart) == u'=' || at(valueStart) == u':'))
                ++valueStart;
            qsizetype valueEnd = qMin(end, m_logicalEnd[size_t(valueStart)]);
            if (separator == u'=')
                valueEnd = std::min({ end, m_lineEnd[size_t(valueStart)], m_nextAmp[size_t(valueStart)] });
            if (valueEnd > valueStart)
                m_cuts.push_back({ valueStart, valueEnd, true });
            // On within the value: it may hold another name whose own value
            // starts past the line break ("apikey: x {"secret:\nT"). An
            // element's attributes are read too: they may hold a credential
            // of their own ("<key Bearer T>").
            if (j > attributes) {
                elementValueCut = j;
                i = attributes - 1;
            } else {
                i = valueStart - 1;
            }
        }
    }

    const View& m_view;
    const qsizetype m_size;
    std::vector<qsizetype>& m_lineEnd;
    std::vector<qsizetype>& m_logicalEnd;
    std::vector<qsizetype>& m_nextAmp;
    std::vector<qsizetype>& m_nextGt;
    std::vector<qsizetype>& m_hostRunEnd;
    std::vector<qsizetype>& m_nextUrlEnd;
    std::vector<std::pair<qsizetype, qsizetype>> m_urlSpans; // in order
    std::vector<qsizetype>& m_lastAt;
    std::vector<Start> m_starts;
    std::vector<Cut> m_cuts;
};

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
    const View view = DecodedText::of(text);
    ScanTables ownTables;
    ScanTables* kept = threadScanTables();
    ScanTables& tables = kept ? *kept : ownTables;
    std::vector<Cut> cuts = Scanner(view, tables).cuts();
    tables.release(2 * (kMaxTextChars + 1));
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
        if (cut.end <= cut.begin)
            continue;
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

// The text cut to maxChars; beyond: how many more characters followed it
// that the caller left out already.
QString bounded(const QString& text, qsizetype maxChars, qsizetype beyond = 0)
{
    if (text.size() <= maxChars && beyond <= 0)
        return text;
    qsizetype cut = qMin(maxChars, text.size());
    // Never half a surrogate pair.
    if (cut > 0 && cut < text.size() && text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut)
        + QStringLiteral("… (%1 more characters not shown)").arg(text.size() - cut + beyond);
}

// Letters and digits mixed, or long: a key, not a word.
bool looksRandom(const QString& segment)
{
    constexpr qsizetype kLongSegment = 20;
    bool letter = false;
    bool digit = false;
    for (const QChar c : segment) {
        letter = letter || c.isLetter();
        digit = digit || c.isDigit();
    }
    return (letter && digit) || segment.size() >= kLongSegment;
}

void addValue(QStringList* values, const QString& value)
{
    if (value.isEmpty())
        return;
    values->append(value);
    values->append(QUrl::fromPercentEncoding(value.toUtf8()));
}

} // namespace

QString forLog(const QUrl& url)
{
    const QUrl origin
        = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    // The host may hold anything a text can (an invalid URL keeps what it was given).
    return withoutUrlSecrets(origin.toString());
}

QString withoutUrlSecrets(const QString& text)
{
    if (text.isEmpty())
        return text;
    return withoutLiteralQuery(withViewCuts(bounded(text, kMaxTextChars)));
}

QString shapePassUncut(const QString& text)
{
    return text.isEmpty() ? text : withoutLiteralQuery(withViewCuts(text));
}

QString forText(const QString& text)
{
    if (text.isEmpty())
        return text;
    // A secret that straddles the cut is found whole before it.
    const qsizetype read = qMin(text.size(), kMaxTextChars + SecretRegistry::kMaxValueChars);
    QString scrubbed = SecretRegistry::scrub(text.left(read));
    if (read == text.size())
        return withoutUrlSecrets(scrubbed);
    // Only what the cut keeps of the rest is copied: a text of megabytes is
    // not made again whole to be cut.
    const qsizetype rest = text.size() - read;
    const qsizetype kept = qMin(rest, qMax<qsizetype>(0, kMaxTextChars + 1 - scrubbed.size()));
    scrubbed += QStringView(text).sliced(read, kept);
    return shapePassUncut(bounded(scrubbed, kMaxTextChars, rest - kept));
}

QString forLines(const QString& text)
{
    const QString scrubbed = SecretRegistry::scrub(text);
    QString result;
    result.reserve(scrubbed.size());
    qsizetype start = 0;
    while (start <= scrubbed.size()) {
        qsizetype end = scrubbed.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = scrubbed.size();
        result += withoutUrlSecrets(scrubbed.sliced(start, end - start));
        if (end < scrubbed.size())
            result += QLatin1Char('\n');
        start = end + 1;
    }
    return result;
}

QString requestFailure(int httpStatus, const QString& errorName, const QUrl& requestUrl)
{
    const QString what
        = httpStatus > 0 ? QStringLiteral("HTTP %1 (%2)").arg(httpStatus).arg(errorName) : errorName;
    return QStringLiteral("%1 for %2").arg(what, forLog(requestUrl));
}

QStringList urlSecrets(const QUrl& url, const QString& knownPath)
{
    QStringList values;
    if (!url.isValid())
        return values;
    addValue(&values, url.userInfo(QUrl::FullyEncoded));
    addValue(&values, url.password(QUrl::FullyDecoded));
    const QStringList known = knownPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QString path = url.path(QUrl::FullyEncoded);
    bool signing = false;
    for (const QString& segment : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (known.contains(QUrl::fromPercentEncoding(segment.toUtf8())))
            continue;
        const bool parameters = segment.contains(QLatin1Char('=')) || segment.contains(QLatin1Char(';'));
        // A segment the asset's own path does not name is the signer's, unless
        // it reads as a word (a bucket, "storage"): cutting those from every
        // line would hide more than it protects.
        if (!parameters && (knownPath.isEmpty() || !looksRandom(segment)))
            continue;
        signing = true;
        addValue(&values, segment);
        // ";sig=…", "AccountKey=…": each parameter's value on its own too.
        for (const QString& parameter : segment.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const qsizetype equals = parameter.indexOf(QLatin1Char('='));
            addValue(&values, equals < 0 ? parameter : parameter.mid(equals + 1));
        }
    }
    if (signing)
        addValue(&values, path);
    const QUrlQuery query(url);
    for (const auto& item : query.queryItems(QUrl::FullyEncoded))
        addValue(&values, item.second);
    addValue(&values, url.fragment(QUrl::FullyEncoded));
    return values;
}

void rememberUrlSecrets(const QUrl& url, const QString& knownPath)
{
    SecretRegistry::rememberAll(urlSecrets(url, knownPath));
}

} // namespace UrlRedaction
