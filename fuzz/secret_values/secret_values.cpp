// Values of the input's own are registered (pinned or remembered, as a
// setting's or a signer's), then written into a text as a quoting writer or
// an attacker would: percent-encoded once, twice or three times, in upper or
// lower hex, JSON-escaped, as "\u" escapes or character entities, upper case,
// full-width, in mathematical, circled or monospace letters, with combining
// marks, variation selectors and invisible characters between the letters.
// After the scrub none of them is left, neither as written nor in any form a
// reader decodes it to.
#include "logging/DecodedText.h"
#include "logging/SecretRegistry.h"
#include "logging/UrlRedaction.h"
#include "support/FuzzInput.h"
#include "support/FuzzRecipe.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdio>

namespace {

constexpr int kMaxValues = 3;
constexpr int kMinValueBytes = 6;
constexpr int kMaxExtraValueBytes = 35;
constexpr int kMaxFreeText = 48;

using Recipe = FuzzRecipe;

class Rolls
{
public:
    explicit Rolls(quint8 seed)
        : m_state(quint32(seed) * 2654435761u + 1)
    {
    }

    quint32 next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state;
    }

private:
    quint32 m_state;
};

// A letter or digit in a look-alike alphabet; anything else as it is.
char32_t styled(char32_t c, int style)
{
    const bool upper = c >= U'A' && c <= U'Z';
    const bool lower = c >= U'a' && c <= U'z';
    const bool digit = c >= U'0' && c <= U'9';
    switch (style) {
    case 1: // upper case
        return lower ? c - U'a' + U'A' : c;
    case 2: // full-width
        return c > 0x20 && c < 0x7F ? c + 0xFEE0 : c;
    case 3: // mathematical bold
        return upper ? 0x1D400 + (c - U'A') : lower ? 0x1D41A + (c - U'a') : digit ? 0x1D7CE + (c - U'0') : c;
    case 4: // mathematical sans-serif bold
        return upper ? 0x1D5D4 + (c - U'A') : lower ? 0x1D5EE + (c - U'a') : digit ? 0x1D7EC + (c - U'0') : c;
    case 5: // monospace
        return upper ? 0x1D670 + (c - U'A') : lower ? 0x1D68A + (c - U'a') : digit ? 0x1D7F6 + (c - U'0') : c;
    case 6: // circled
        return upper    ? 0x24B6 + (c - U'A')
            : lower     ? 0x24D0 + (c - U'a')
            : c == U'0' ? 0x24EA
            : digit     ? 0x2460 + (c - U'1')
                        : c;
    default:
        return c;
    }
}

// What a reader does not see: a combining mark, a variation selector, an
// invisible character.
char32_t unseen(int kind, quint32 roll)
{
    static const char32_t kInvisible[] = { 0x00AD, 0x200B, 0x200C, 0x200D, 0x200E, 0x200F, 0x202A, 0x202E,
        0x2060, 0x2061, 0x2063, 0xFEFF, 0xE0001, 0xE0041 };
    switch (kind) {
    case 1:
        switch (roll % 4) {
        case 0:
            return 0x0300 + roll / 4 % 0x70;
        case 1:
            return 0x20D0 + roll / 4 % 0x21;
        case 2:
            return 0xFE20 + roll / 4 % 0x10;
        default:
            return 0x1AB0 + roll / 4 % 0x0F;
        }
    case 2:
        return roll % 2 ? 0xFE00 + roll / 2 % 0x10 : 0xE0100 + roll / 2 % 0xF0;
    default:
        return kInvisible[roll % std::size(kInvisible)];
    }
}

QString fromCodePoints(const std::u32string& points)
{
    return QString::fromUcs4(points.data(), qsizetype(points.size()));
}

QString jsonEscaped(const QString& text, bool slashes)
{
    QString out;
    for (const QChar c : text) {
        if (c == u'"' || c == u'\\' || (slashes && c == u'/'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

QString percentEncoded(const QString& text, bool lowerHex)
{
    QString out = QString::fromLatin1(QUrl::toPercentEncoding(text));
    if (lowerHex) {
        for (qsizetype i = 0; i + 2 < out.size(); ++i) {
            if (out.at(i) == u'%') {
                out[i + 1] = out.at(i + 1).toLower();
                out[i + 2] = out.at(i + 2).toLower();
            }
        }
    }
    return out;
}

QString everyUnitEscaped(const QString& text, const char* format)
{
    QString out;
    for (const QChar c : text)
        out += QString::asprintf(format, unsigned(c.unicode()));
    return out;
}

// value as the recipe writes it: a look-alike alphabet, what is put between
// its letters, then one encoding over the whole.
QString written(const QString& value, Recipe& recipe)
{
    const int style = recipe.byte() % 7;
    const int encoding = recipe.byte() % 10;
    const quint8 marks = recipe.byte();
    Rolls rolls(recipe.byte());
    const int unseenKind = marks % 4;
    const quint32 density = marks / 4 % 4;
    std::u32string points;
    for (const char32_t c : value.toStdU32String()) {
        points.push_back(styled(c, style));
        if (unseenKind != 0 && rolls.next() % 4 < density)
            points.push_back(unseen(unseenKind, rolls.next()));
    }
    const QString text = fromCodePoints(points);
    switch (encoding) {
    case 1:
        return percentEncoded(text, false);
    case 2:
        return percentEncoded(text, true);
    case 3:
        return percentEncoded(percentEncoded(text, false), false);
    case 4:
        return percentEncoded(percentEncoded(percentEncoded(text, false), true), false);
    case 5:
        return jsonEscaped(text, false);
    case 6:
        return percentEncoded(jsonEscaped(text, true), false);
    case 7:
        return everyUnitEscaped(text, "\\u%04x");
    case 8:
        return everyUnitEscaped(text, "&#%u;");
    case 9:
        return everyUnitEscaped(text, "&#x%X;");
    default:
        return text;
    }
}

std::u16string lowered(const DecodedText::View& view)
{
    std::u16string out;
    out.reserve(view.size());
    // As the registry matches: a control character as an encoded one reads.
    for (const DecodedText::Char& c : view)
        out.push_back(c.c < u' ' ? char16_t(0xFFFD) : DecodedText::lower(c.c));
    return out;
}

// The forms a check that knows no decoder looks for.
QStringList plainForms(const QString& value)
{
    const QString once = percentEncoded(value, false);
    return { value, once, percentEncoded(once, false), jsonEscaped(value, false), jsonEscaped(value, true) };
}

bool holdsPlainForm(const QString& text, const QString& value)
{
    for (const QString& form : plainForms(value)) {
        if (text.contains(form, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

[[noreturn]] void report(const char* what, const QString& value, const QString& text, const QString& scrubbed)
{
    std::fprintf(stderr, "value: %s\ntext: %s\nscrubbed: %s\n",
        value.toUtf8().toPercentEncoding().constData(), text.toUtf8().toPercentEncoding(" ").constData(),
        scrubbed.toUtf8().toPercentEncoding(" ").constData());
    FuzzInput::fail(what);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    Recipe recipe(input.bytes());
    const quint8 flags = recipe.byte();
    const int count = 1 + flags % kMaxValues;
    const bool pinned = flags / kMaxValues % 2;

    const QString mark = QLatin1String(SecretRegistry::kMark);
    QStringList values;
    for (int i = 0; i < count; ++i) {
        const QString value = recipe.text(kMinValueBytes + recipe.byte() % kMaxExtraValueBytes);
        const std::u16string needle = lowered(DecodedText::of(value));
        // Too short to be registered, or a piece of the mark that stands for
        // any value: neither can be told from a value left in.
        if (qsizetype(needle.size()) < SecretRegistry::kMinValueChars
            || needle.find(u'<') != std::u16string::npos || needle.find(u'>') != std::u16string::npos
            || mark.contains(QString::fromStdU16String(needle), Qt::CaseInsensitive))
            return 0;
        values << value;
    }
    QStringList pieces;
    for (const QString& value : values)
        pieces << written(value, recipe);
    const QString prefix = recipe.text(recipe.byte() % kMaxFreeText);
    const QString suffix = recipe.text(recipe.byte() % kMaxFreeText);
    // Free text that holds a value of its own proves nothing.
    for (const QString& value : values) {
        if (holdsPlainForm(prefix, value) || holdsPlainForm(suffix, value))
            return 0;
    }
    // Blanks keep the free text from running into a value's escapes.
    const QString text
        = prefix + QLatin1Char(' ') + pieces.join(QLatin1Char(' ')) + QLatin1Char(' ') + suffix;

    SecretRegistry::clearForTest();
    if (pinned)
        SecretRegistry::pin(QStringLiteral("fuzz"), values);
    else
        SecretRegistry::rememberAll(values);
    const QString scrubbed = SecretRegistry::scrub(text);
    const std::u16string seen = lowered(DecodedText::of(scrubbed));
    for (const QString& value : values) {
        if (holdsPlainForm(scrubbed, value))
            report("a registered value survived the scrub as written", value, text, scrubbed);
        if (seen.find(lowered(DecodedText::of(value))) != std::u16string::npos)
            report("a registered value survived the scrub in a decoded form", value, text, scrubbed);
    }
    // The one scrub of every text: no crash, no sanitizer report.
    UrlRedaction::forText(text);
    return 0;
}
