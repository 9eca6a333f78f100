#include "logging/SecretRegistry.h"

#include "logging/DecodedText.h"

#include <QHash>
#include <QReadWriteLock>
#include <QSet>

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

namespace SecretRegistry {

namespace {

// A character as values are matched: without case, and a control character
// as the view shows an encoded one (a value with a line break in it is still
// found where the text holds it as "%0A").
char16_t key(char16_t c)
{
    constexpr char16_t kReplacement = 0xFFFD;
    return c < u' ' ? kReplacement : DecodedText::lower(c);
}

constexpr qsizetype kLongestShareOfRemembered = 4;

// The needles as the decoded view reads them, in lower case, in one automaton
// (Aho-Corasick): a text is searched for every value at once, in one pass.
class Automaton
{
public:
    void add(const std::u16string& needle)
    {
        int node = 0;
        for (const char16_t c : needle) {
            int next = child(node, c);
            if (next < 0) {
                next = int(m_nodes.size());
                m_nodes.push_back({});
                m_nodes[size_t(next)].depth = m_nodes[size_t(node)].depth + 1;
                m_nodes[size_t(node)].children.push_back({ c, next });
            }
            node = next;
        }
        m_nodes[size_t(node)].longest = m_nodes[size_t(node)].depth;
    }

    void build()
    {
        std::deque<int> queue;
        for (const auto& [c, next] : m_nodes[0].children) {
            m_nodes[size_t(next)].fail = 0;
            queue.push_back(next);
        }
        while (!queue.empty()) {
            const int node = queue.front();
            queue.pop_front();
            auto& current = m_nodes[size_t(node)];
            current.longest = std::max(current.longest, m_nodes[size_t(current.fail)].longest);
            for (const auto& [c, next] : current.children) {
                int fail = current.fail;
                while (fail > 0 && child(fail, c) < 0)
                    fail = m_nodes[size_t(fail)].fail;
                const int target = child(fail, c);
                m_nodes[size_t(next)].fail = target >= 0 && target != next ? target : 0;
                queue.push_back(next);
            }
        }
    }

    bool isEmpty() const { return m_nodes.size() <= 1; }

    // Feeds one character; the length of the longest needle that ends with it.
    int step(int* node, char16_t c) const
    {
        int current = *node;
        int next = child(current, c);
        while (next < 0 && current > 0) {
            current = m_nodes[size_t(current)].fail;
            next = child(current, c);
        }
        *node = next < 0 ? 0 : next;
        return m_nodes[size_t(*node)].longest;
    }

private:
    struct Node
    {
        std::vector<std::pair<char16_t, int>> children;
        int fail = 0;
        int depth = 0;
        int longest = 0;
    };

    int child(int node, char16_t c) const
    {
        for (const auto& [key, next] : m_nodes[size_t(node)].children) {
            if (key == c)
                return next;
        }
        return -1;
    }

    std::vector<Node> m_nodes { Node {} };
};

struct Registry
{
    QReadWriteLock lock;
    QHash<QString, int> held; // value → holds alive
    QHash<QString, QStringList> pinned; // source → the values it holds
    std::deque<QString> remembered; // oldest first
    QSet<QString> rememberedSet;
    qsizetype rememberedChars = 0;
    std::shared_ptr<const Automaton> automaton; // rebuilt on every change
};

// Never destroyed: a thread may still log while the program exits.
Registry& registry()
{
    static Registry* const instance = new Registry;
    return *instance;
}

std::u16string needleOf(const QString& form)
{
    std::u16string needle;
    for (const DecodedText::Char& c : DecodedText::of(form))
        needle.push_back(key(c.c));
    return needle;
}

QString jsonEscaped(const QString& value)
{
    QString out;
    for (const QChar c : value) {
        if (c == u'"' || c == u'\\')
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

// The value, and what a writer of JSON makes of it; the view undoes the
// percent escapes of either, once or twice.
void addForms(Automaton* automaton, const QString& value)
{
    for (const QString& form : { value, jsonEscaped(value) }) {
        for (qsizetype at = 0; at < form.size(); at += kMaxValueChars) {
            const std::u16string needle = needleOf(form.mid(at, kMaxValueChars));
            if (qsizetype(needle.size()) >= kMinValueChars)
                automaton->add(needle);
        }
    }
}

// Under the write lock.
void rebuild(Registry& r)
{
    auto automaton = std::make_shared<Automaton>();
    for (auto it = r.held.cbegin(); it != r.held.cend(); ++it)
        addForms(automaton.get(), it.key());
    for (const QStringList& values : std::as_const(r.pinned)) {
        for (const QString& value : values)
            addForms(automaton.get(), value);
    }
    for (const QString& value : r.remembered)
        addForms(automaton.get(), value);
    automaton->build();
    r.automaton = std::move(automaton);
}

bool isWorthRegistering(const QString& value)
{
    return value.size() >= kMinValueChars && qsizetype(needleOf(value).size()) >= kMinValueChars;
}

// One value of megabytes would take the room of every other: its first part
// is what a text quotes of it.
QString boundedValue(const QString& whole)
{
    return whole.left(kMaxRememberedChars / kLongestShareOfRemembered);
}

// Under the write lock; true when the value is new. The automaton is rebuilt
// by the caller.
bool rememberLocked(Registry& r, const QString& value)
{
    if (r.rememberedSet.contains(value))
        return false;
    r.remembered.push_back(value);
    r.rememberedSet.insert(value);
    r.rememberedChars += value.size();
    while (r.remembered.size() > size_t(kMaxRememberedValues)
        || (r.rememberedChars > kMaxRememberedChars && r.remembered.size() > 1)) {
        r.rememberedChars -= r.remembered.front().size();
        r.rememberedSet.remove(r.remembered.front());
        r.remembered.pop_front();
    }
    return true;
}

void release(const QString& value)
{
    Registry& r = registry();
    QWriteLocker locker(&r.lock);
    const auto it = r.held.find(value);
    if (it == r.held.end())
        return;
    if (--it.value() == 0) {
        r.held.erase(it);
        rebuild(r);
    }
}

} // namespace

Hold hold(const QString& value)
{
    Hold result;
    if (!isWorthRegistering(value))
        return result;
    {
        Registry& r = registry();
        QWriteLocker locker(&r.lock);
        if (++r.held[value] == 1)
            rebuild(r);
    }
    result.m_entry = std::shared_ptr<void>(nullptr, [value](void*) { release(value); });
    return result;
}

void pin(const QString& source, const QStringList& values)
{
    QStringList kept;
    QSet<QString> seen;
    qsizetype chars = 0;
    for (const QString& whole : values) {
        const QString value = boundedValue(whole);
        if (!isWorthRegistering(value) || seen.contains(value))
            continue;
        if (kept.size() == kMaxRememberedValues || chars + value.size() > kMaxRememberedChars)
            break;
        seen.insert(value);
        kept.append(value);
        chars += value.size();
    }
    Registry& r = registry();
    QWriteLocker locker(&r.lock);
    const QStringList before = r.pinned.value(source);
    if (before == kept)
        return;
    for (const QString& value : before) {
        if (!seen.contains(value))
            rememberLocked(r, value);
    }
    if (kept.isEmpty())
        r.pinned.remove(source);
    else
        r.pinned.insert(source, kept);
    rebuild(r);
}

void remember(const QString& value)
{
    rememberAll({ value });
}

void rememberAll(const QStringList& values)
{
    QStringList worth;
    for (const QString& whole : values) {
        const QString value = boundedValue(whole);
        if (isWorthRegistering(value))
            worth.append(value);
    }
    Registry& r = registry();
    QWriteLocker locker(&r.lock);
    bool changed = false;
    for (const QString& value : std::as_const(worth))
        changed = rememberLocked(r, value) || changed;
    // One rebuild for all: a signed URL of thousands of parameters would
    // otherwise rebuild the automaton thousands of times under the lock.
    if (changed)
        rebuild(r);
}

QString scrub(const QString& text)
{
    std::shared_ptr<const Automaton> automaton;
    {
        Registry& r = registry();
        QReadLocker locker(&r.lock);
        automaton = r.automaton;
    }
    if (!automaton || automaton->isEmpty() || text.isEmpty())
        return text;
    const DecodedText::View view = DecodedText::of(text);
    // Spans of the original text, in order of their ends; merged as found.
    std::vector<std::pair<qsizetype, qsizetype>> spans;
    int node = 0;
    for (size_t i = 0; i < view.size(); ++i) {
        const int length = automaton->step(&node, key(view[i].c));
        if (length == 0)
            continue;
        qsizetype begin = view[i + 1 - size_t(length)].begin;
        // Ends only grow: a span the new one reaches is merged into it.
        while (!spans.empty() && spans.back().second >= begin) {
            begin = qMin(begin, spans.back().first);
            spans.pop_back();
        }
        spans.push_back({ begin, view[i].end });
    }
    if (spans.empty())
        return text;
    QString result;
    result.reserve(text.size());
    qsizetype copied = 0;
    for (const auto& [begin, end] : spans) {
        result += QStringView(text).sliced(copied, begin - copied);
        result += QLatin1String(kMark);
        copied = end;
    }
    result += QStringView(text).sliced(copied);
    return result;
}

bool isEmpty()
{
    Registry& r = registry();
    QReadLocker locker(&r.lock);
    return !r.automaton || r.automaton->isEmpty();
}

void clearForTest()
{
    Registry& r = registry();
    QWriteLocker locker(&r.lock);
    r.held.clear();
    r.pinned.clear();
    r.remembered.clear();
    r.rememberedSet.clear();
    r.rememberedChars = 0;
    r.automaton.reset();
}

} // namespace SecretRegistry
