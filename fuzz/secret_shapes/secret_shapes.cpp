// A token embedded in a generated text of random shape: a signed URL's query
// or path, a fragment, a password in the user info, a credential named
// anywhere, a "Bearer" or "Basic" token, a bare JWT, or a registered secret
// under a name and separator of the input's own, in any mix of escaped,
// encoded, full-width, mathematical or circled letters, marks and invisible
// characters between them, and split forms, among free text from the input.
// Redaction must leave no piece of the token.
#include "logging/SecretRegistry.h"
#include "logging/UrlRedaction.h"
#include "support/FuzzInput.h"
#include "support/FuzzRecipe.h"
#include "support/logging/SecretShapes.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <array>
#include <cstdio>

namespace {

constexpr int kMaxFreeText = 48;
constexpr char16_t kFullWidthOffset = 0xFF01 - 0x21;

const std::array kSchemes { "https://", "http://", "HTTPS://", "https:/", "https:", "//", "gs://",
    "https: //", "https:\n//", "https:/\n/", "https:\\/\\/", "https%3A%2F%2F", "https%253A%252F%252F",
    "https\\u003a\\/\\/", "s3://", "\\\\" };
constexpr int kUncScheme = int(kSchemes.size()) - 1;
const std::array kHosts { "storage.example", "127.0.0.1:4443", "[::1]:8443", "fileserver" };
const std::array kQueryMarkers { "?", "%3F", "%3f", "\\u003f", "\\u003F", "\xEF\xBC\x9F", "%EF%BC%9F",
    "&#63;", "&#x3f;", "%253F", "\\x3f", "&quest;" };
const std::array kFragmentMarkers { "#", "%23", "\\u0023", "\xEF\xBC\x83", "&#35;", "%2523" };
const std::array kEquals { "=", "%3D", "\\u003d", "&#61;", "\xEF\xBC\x9D", "%253D" };
const std::array kSeparators { "=", ":", ": ", " = ", "\":\"", "\": \"", "%3D", "\\u003d", "&#61;",
    "\xEF\xBC\x9D", "\xEF\xBC\x9A", "\\\":\\\"", ":\n", "%3A%20", "\t", "\", \"", "\", QVariant(QString, \"",
    "]=", ":\r\n ", ":\r\n\t" };
const std::array kBeforeName { "", "?", "&", ";", "\"", "{\"", ",", "\n", "\t", "\\\"", "[", "((\"" };
const std::array kCredentialNames { "signature", "sig", "token", "access_token", "key", "password",
    "credential", "X-Goog-Signature", "X-Goog-Credential", "x-goog-security-token", "X-Amz-Signature",
    "X-Amz-Security-Token", "X-Amz-Credential", "api_key", "client_secret", "Authorization", "passwd",
    "Proxy-Authorization", "Cookie", "Set-Cookie", "AccountKey", "SecretAccessKey", "privatekey",
    "passphrase", "x-api-key", "aws_secret_access_key" };
const std::array kSchemeWords { "Bearer ", "bearer  ", "Basic ", "BASIC\t" };
const std::array kElementNames { "password", "Signature", "AccountKey", "token", "secret" };
const std::array kAts { "@", "%40" };
const std::array kColons { ":", "%3A" };

// Free text is a run of at most kMaxFreeText bytes, its length the next choice.
class Recipe : public FuzzRecipe
{
public:
    using FuzzRecipe::FuzzRecipe;
    using FuzzRecipe::text;

    QString text() { return text(byte() % kMaxFreeText); }
};

// A letter or digit in a mathematical or circled alphabet, anything else
// full-width: compatibility forms a reader takes for the ASCII character.
char32_t lookAlike(char16_t u, quint32 roll)
{
    const bool upper = u >= u'A' && u <= u'Z';
    const bool lower = u >= u'a' && u <= u'z';
    const bool digit = u >= u'0' && u <= u'9';
    if (!upper && !lower && !digit)
        return char32_t(u + kFullWidthOffset);
    // Bold, sans-serif bold, monospace: alphabets without holes.
    static const char32_t kCapitals[] = { 0x1D400, 0x1D5D4, 0x1D670 };
    static const char32_t kDigits[] = { 0x1D7CE, 0x1D7EC, 0x1D7F6 };
    const quint32 alphabet = roll % 4;
    if (alphabet == 3) // circled
        return upper    ? 0x24B6 + (u - u'A')
            : lower     ? 0x24D0 + (u - u'a')
            : u == u'0' ? 0x24EA
                        : 0x2460 + (u - u'1');
    if (digit)
        return kDigits[alphabet] + (u - u'0');
    return kCapitals[alphabet] + (upper ? u - u'A' : 26 + u - u'a');
}

// A combining mark, a variation selector or an invisible character.
char32_t unseen(quint32 roll)
{
    static const char32_t kInvisible[] = { 0x00AD, 0x200B, 0x200D, 0x2060, 0xFEFF, 0xE0001 };
    switch (roll % 5) {
    case 0:
        return 0x0300 + roll / 5 % 0x70;
    case 1:
        return 0x20D0 + roll / 5 % 0x21;
    case 2:
        return 0xFE00 + roll / 5 % 0x10;
    case 3:
        return 0xE0100 + roll / 5 % 0xF0;
    default:
        return kInvisible[roll / 5 % std::size(kInvisible)];
    }
}

void appendCodePoint(QString* out, char32_t c)
{
    *out += QString::fromUcs4(&c, 1);
}

// A small generator the recipe seeds, for which structural characters are
// written escaped, and how.
class Escapes
{
public:
    Escapes(quint8 seed, quint8 density)
        : m_state(quint32(seed) * 2654435761u + 1)
        , m_density(density % 5)
    {
    }

    QString apply(const char* structure)
    {
        const QString plain = QString::fromUtf8(structure);
        QString out;
        for (const QChar c : plain) {
            const quint32 roll = next();
            const char16_t u = c.unicode();
            // Escapes of escapes and of line breaks are left as they are.
            const bool escapable = u > 0x20 && u < 0x7F && u != '%' && u != '\\' && u != '&' && u != ';';
            if (!escapable || m_density == 0 || roll % 8 >= m_density) {
                out.append(c);
                continue;
            }
            switch ((roll >> 8) % 5) {
            case 0:
                out += QStringLiteral("%%1").arg(int(u), 2, 16, QLatin1Char('0')).toUpper();
                break;
            case 1:
                out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
                break;
            case 2:
                out.append(QChar(char16_t(u + kFullWidthOffset)));
                break;
            case 3:
                appendCodePoint(&out, lookAlike(u, roll >> 12));
                break;
            default: // the character, then what a reader does not see
                out.append(c);
                appendCodePoint(&out, unseen(roll >> 12));
                break;
            }
        }
        return out;
    }

    // A name in a random mix of cases.
    QString cased(const char* name)
    {
        QString out = QString::fromLatin1(name);
        for (QChar& c : out)
            c = next() % 2 ? c.toUpper() : c.toLower();
        return out;
    }

private:
    quint32 next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state;
    }

    quint32 m_state;
    quint32 m_density;
};

bool isLineBreakLike(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(0x2028) || c == QChar(0x2029);
}

// A user name as a URL can carry it: a password may hold anything but a line
// break, a user name no separator of the URL at all.
QString withoutLineBreaks(QString text)
{
    text.removeIf(isLineBreakLike);
    return text;
}

QString asUserName(QString text)
{
    text.removeIf([](QChar c) {
        return isLineBreakLike(c) || QStringLiteral(":/\\?#@%&").contains(c) || c.unicode() >= 0x80;
    });
    return text;
}

// What a path holds as written in a text: where a quoted URL ends is told by
// a blank, a quote or a bracket, so those stay out of it.
QString asPathText(QString text)
{
    text.removeIf([](QChar c) {
        const char16_t u = c.unicode();
        const bool unreserved = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z')
            || (u >= u'0' && u <= u'9') || u == u'-' || u == u'.' || u == u'_' || u == u'~' || u == u'/';
        return !unreserved;
    });
    return text;
}

QString generate(Recipe& recipe)
{
    // Each piece is read in turn: the order of the input's bytes is the order below.
    const QString token = QLatin1String(SecretShapes::kToken);
    const quint8 kind = recipe.byte() % 8;
    const quint8 seed = recipe.byte();
    Escapes escapes(seed, recipe.byte());
    const QString prefix = recipe.text();
    const QString suffix = recipe.text();
    QString shape;
    const auto append = [&shape](const QString& piece) { shape += piece; };
    const auto address = [&](bool allowUnc) {
        int scheme = recipe.byte() % int(kSchemes.size());
        if (scheme == kUncScheme && !allowUnc)
            scheme = 0;
        append(scheme == kUncScheme ? QString::fromLatin1(kSchemes[kUncScheme])
                                    : escapes.apply(kSchemes[size_t(scheme)]));
        return scheme == kUncScheme;
    };
    const auto hostAndPath = [&](bool unc) {
        append(escapes.apply(recipe.pick(kHosts)));
        append(unc ? QStringLiteral("\\") : escapes.apply("/"));
        append(recipe.text());
    };
    const auto credentialName = [&] {
        const QString name = escapes.cased(recipe.pick(kCredentialNames));
        append(escapes.apply(name.toLatin1().constData()));
    };
    switch (kind) {
    case 0: { // a query value, under any name
        hostAndPath(address(true));
        append(escapes.apply(recipe.pick(kQueryMarkers)));
        for (int params = recipe.byte() % 3; params > 0; --params) {
            append(recipe.text());
            append(escapes.apply(recipe.pick(kEquals)));
            append(recipe.text());
            append(QStringLiteral("&"));
        }
        if (recipe.byte() % 2)
            credentialName();
        else
            append(recipe.text());
        append(escapes.apply(recipe.pick(kEquals)));
        append(token);
        break;
    }
    case 1: // a credential by its name, wherever it stands
        append(QString::fromUtf8(recipe.pick(kBeforeName)));
        credentialName();
        append(escapes.apply(recipe.pick(kSeparators)));
        append(token);
        break;
    case 2: // the password of the user info
        address(false);
        append(asUserName(recipe.text()));
        append(escapes.apply(recipe.pick(kColons)));
        append(withoutLineBreaks(recipe.text()));
        append(token);
        append(withoutLineBreaks(recipe.text()));
        append(escapes.apply(recipe.pick(kAts)));
        hostAndPath(false);
        break;
    case 3: // a fragment
        hostAndPath(address(true));
        append(escapes.apply(recipe.pick(kFragmentMarkers)));
        append(recipe.text());
        append(token);
        break;
    case 4: // a path segment of a URL, the path cut whole
        address(false);
        append(escapes.apply(recipe.pick(kHosts)));
        append(escapes.apply("/"));
        append(asPathText(recipe.text()));
        append(token);
        break;
    case 5: // a scheme's token
        append(escapes.apply(recipe.pick(kSchemeWords)));
        append(token);
        break;
    case 6: // an XML element
        append(QStringLiteral("<"));
        append(escapes.cased(recipe.pick(kElementNames)));
        append(QStringLiteral(">"));
        append(token);
        break;
    default: { // a registered secret, under a name and a separator of the input's own
        append(recipe.text());
        QString secret;
        for (const QChar c : token)
            secret += escapes.apply(QString(c).toLatin1().constData());
        // Encoded again, once or twice, as a URL layer would.
        for (int times = recipe.byte() % 3; times > 0; --times)
            secret = QString::fromLatin1(QUrl::toPercentEncoding(secret));
        append(secret);
        break;
    }
    }
    // Blanks keep the free text from running into the shape.
    return prefix + QLatin1Char(' ') + shape + QLatin1Char(' ') + suffix;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    Recipe recipe(input.bytes());
    const QString text = generate(recipe);
    // Free text that brings a piece of the token of its own proves nothing.
    QString others = text;
    others.remove(
        others.indexOf(QLatin1String(SecretShapes::kToken)), qsizetype(qstrlen(SecretShapes::kToken)));
    if (SecretShapes::holdsToken(others))
        return 0;
    // The token is registered once: a text then loses it by value whatever
    // its shape. The shapes on their own must go by the shape pass alone.
    static const bool registered = (SecretRegistry::remember(QLatin1String(SecretShapes::kToken)), true);
    (void)registered;
    const bool byValue = !input.bytes().isEmpty() && quint8(input.bytes().at(0)) % 8 == 7;
    const QString redacted = byValue ? UrlRedaction::forText(text) : UrlRedaction::withoutUrlSecrets(text);
    if (SecretShapes::holdsToken(redacted)) {
        std::fprintf(stderr, "token left in: %s\nredacted: %s\n",
            text.toUtf8().toPercentEncoding(" /:?#=&@\\\"").constData(), redacted.toUtf8().constData());
        FuzzInput::fail("a token survived redaction");
    }
    UrlRedaction::forLog(QUrl(text));
    return 0;
}
