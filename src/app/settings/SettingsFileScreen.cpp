#include "app/settings/SettingsFileScreen.h"

#include "app/settings/SettingsFileAccess.h"
#include "app/settings/StoredVariantCheck.h"

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QSettings>
#include <QStringDecoder>

Q_LOGGING_CATEGORY(lcSettingsScreen, "app.settings")

namespace {

const QByteArrayView kUtf8Mark("\xef\xbb\xbf");
const QLatin1String kVariantPrefix("@Variant(");

// One line of the file, split where Qt's ini reader splits it.
struct IniLine
{
    qsizetype start = 0;
    qsizetype length = 0;
    // Within the data, -1 for a line without an unquoted '='.
    qsizetype equals = -1;
};

bool isSpace(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r';
}

int hexValue(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

int octValue(char ch)
{
    return ch >= '0' && ch <= '7' ? ch - '0' : -1;
}

// The next line from pos: a line ends at an unquoted line break; a backslash
// carries the next character (a line break too); a ';' at the start makes the
// rest of that line a comment, elsewhere it ends the line.
bool nextLine(QByteArrayView data, qsizetype& pos, IniLine& line)
{
    const qsizetype size = data.size();
    bool inQuotes = false;
    line.equals = -1;
    line.start = pos;
    while (line.start < size && isSpace(data[line.start]))
        ++line.start;
    qsizetype i = line.start;
    while (i < size) {
        const char ch = data[i++];
        if (ch == '=') {
            if (!inQuotes && line.equals == -1)
                line.equals = i - 1;
        } else if (ch == '\n' || ch == '\r') {
            if (i == line.start + 1) {
                ++line.start;
            } else if (!inQuotes) {
                --i;
                break;
            }
        } else if (ch == '\\') {
            if (i < size) {
                const char escaped = data[i++];
                if (i < size) {
                    const char after = data[i];
                    if ((escaped == '\n' && after == '\r') || (escaped == '\r' && after == '\n'))
                        ++i;
                }
            }
        } else if (ch == '"') {
            inQuotes = !inQuotes;
        } else if (ch == ';') {
            if (i == line.start + 1) {
                while (i < size && data[i] != '\n' && data[i] != '\r')
                    ++i;
                while (i < size && isSpace(data[i]))
                    ++i;
                line.start = i;
            } else if (!inQuotes) {
                --i;
                break;
            }
        }
    }
    pos = i;
    line.length = i - line.start;
    return line.length > 0;
}

void chopTrailingBlanks(QString& text, qsizetype limit)
{
    while (text.size() > limit && (text.back() == u' ' || text.back() == u'\t'))
        text.chop(1);
}

// The texts Qt's ini reader makes of a value: one, or several when an unquoted
// comma makes it a list. Escapes, quotes and UTF-8 are read as that reader does.
struct IniValue
{
    QStringList texts;
    bool isList = false;
};

IniValue unescapedValue(QByteArrayView raw)
{
    static const char kEscapes[][2]
        = { { 'a', '\a' }, { 'b', '\b' }, { 'f', '\f' }, { 'n', '\n' }, { 'r', '\r' }, { 't', '\t' },
              { 'v', '\v' }, { '"', '"' }, { '?', '?' }, { '\'', '\'' }, { '\\', '\\' } };
    IniValue value;
    QString current;
    QStringDecoder fromUtf8(QStringDecoder::Utf8);
    const qsizetype size = raw.size();
    qsizetype i = 0;
    bool inQuotes = false;
    bool quoted = false;
    // Trailing blanks are cut back to here, never into what an escape or quote gave.
    qsizetype chopLimit = 0;
    bool chopAtEnd = true;
    const auto skipBlanks = [&] {
        while (i < size && (raw[i] == ' ' || raw[i] == '\t'))
            ++i;
        chopLimit = current.size();
    };
    // Digits of a numeric escape; false when the value ends inside it.
    const auto numericEscape = [&](char16_t start, int bitsPerDigit, int (*digit)(char)) {
        char16_t code = start;
        while (i < size) {
            const int d = digit(raw[i]);
            if (d < 0) {
                current += QChar(code);
                chopLimit = current.size();
                return true;
            }
            code = char16_t((code << bitsPerDigit) + d);
            ++i;
        }
        current += QChar(code);
        return false;
    };

    skipBlanks();
    while (i < size) {
        const char ch = raw[i];
        if (ch == '\\') {
            if (++i >= size) {
                chopAtEnd = false;
                break;
            }
            const char code = raw[i++];
            bool simple = false;
            for (const auto& escape : kEscapes) {
                if (code == escape[0]) {
                    current += QLatin1Char(escape[1]);
                    simple = true;
                    break;
                }
            }
            if (simple) {
                chopLimit = current.size();
                continue;
            }
            if (code == 'x') {
                if (i >= size) {
                    chopAtEnd = false;
                    break;
                }
                if (hexValue(raw[i]) >= 0) {
                    if (!numericEscape(0, 4, hexValue)) {
                        chopAtEnd = false;
                        break;
                    }
                    continue;
                }
            } else if (const int first = octValue(code); first >= 0) {
                if (!numericEscape(char16_t(first), 3, octValue)) {
                    chopAtEnd = false;
                    break;
                }
                continue;
            } else if (code == '\n' || code == '\r') {
                if (i < size && (raw[i] == '\n' || raw[i] == '\r') && raw[i] != code)
                    ++i;
            }
            // Any other escaped character is dropped.
            chopLimit = current.size();
        } else if (ch == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes)
                skipBlanks();
        } else if (ch == ',' && !inQuotes) {
            if (!quoted)
                chopTrailingBlanks(current, chopLimit);
            value.isList = true;
            value.texts.append(current);
            current.clear();
            quoted = false;
            ++i;
            skipBlanks();
        } else {
            qsizetype end = i + 1;
            while (end < size && raw[end] != '\\' && raw[end] != '"' && raw[end] != ',')
                ++end;
            current += fromUtf8(raw.sliced(i, end - i));
            i = end;
        }
    }
    if (chopAtEnd && !quoted)
        chopTrailingBlanks(current, chopLimit);
    value.texts.append(current);
    return value;
}

// The texts of a value that Qt's reader decodes as stored variants: a lone text,
// or every text of a list in which one text starts with a single '@'.
QStringList decodedTexts(const IniValue& value)
{
    if (!value.isList)
        return value.texts;
    for (const QString& text : value.texts) {
        if (text.startsWith(u'@') && !text.startsWith(QLatin1String("@@")))
            return value.texts;
    }
    return {};
}

// Why Qt's reader could not decode the value within bounds, or empty.
QString problemWithValue(QByteArrayView raw)
{
    for (const QString& text : decodedTexts(unescapedValue(raw))) {
        if (!text.startsWith(kVariantPrefix) || !text.endsWith(u')'))
            continue;
        const QString problem
            = StoredVariantCheck::problemWith(QStringView(text).sliced(kVariantPrefix.size()).toLatin1());
        if (!problem.isEmpty())
            return problem;
    }
    return {};
}

// Both files hold the settings' secrets: owner-only, whatever the file had.
bool writeWhole(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.setPermissions(SettingsFileAccess::kOwnerOnly)
        && file.write(bytes) == bytes.size() && file.commit();
}

} // namespace

QStringList SettingsFileScreen::screen(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcSettingsScreen) << "Cannot read settings file" << path
                                    << "to check it:" << file.errorString();
        return {};
    }
    const QByteArray original = file.readAll();
    file.close();
    // A stored variant starts with '@', written or spelt by an escape.
    if (!original.contains('@') && !original.contains('\\'))
        return {};

    const qsizetype markLength = original.startsWith(kUtf8Mark) ? kUtf8Mark.size() : 0;
    const QByteArrayView data = QByteArrayView(original).sliced(markLength);
    QStringList leftOut;
    QByteArray kept = original.first(markLength);
    QByteArray section;
    qsizetype copiedUpTo = 0;
    qsizetype pos = 0;
    IniLine line;
    while (nextLine(data, pos, line)) {
        const QByteArrayView text = data.sliced(line.start, line.length);
        if (text.startsWith('[')) {
            const qsizetype close = text.indexOf(']');
            section = text.sliced(1, (close < 0 ? text.size() : close) - 1).trimmed().toByteArray();
            continue;
        }
        if (line.equals < 0)
            continue;
        const qsizetype equalsInLine = line.equals - line.start;
        const QString problem = problemWithValue(text.sliced(equalsInLine + 1));
        if (problem.isEmpty())
            continue;
        const QByteArray key = text.first(equalsInLine).trimmed().toByteArray();
        const QString name
            = section.isEmpty() ? QString::fromUtf8(key) : QString::fromUtf8(section + '/' + key);
        qCCritical(lcSettingsScreen).noquote()
            << "Stored setting" << name << "in" << path << "cannot be read safely: it" << problem
            << "- it is left out, the other settings are kept, the file as it was is kept in"
            << path + kSetAsideSuffix;
        leftOut.append(name);
        kept += data.sliced(copiedUpTo, line.start - copiedUpTo);
        copiedUpTo = line.start + line.length;
    }
    if (leftOut.isEmpty())
        return {};
    kept += data.sliced(copiedUpTo);

    const QString setAside = path + kSetAsideSuffix;
    if (!writeWhole(setAside, original))
        qCWarning(lcSettingsScreen) << "Cannot keep the settings file as it was in" << setAside;
    if (!writeWhole(path, kept))
        qCCritical(lcSettingsScreen) << "Cannot write the settings file" << path
                                     << "without its unreadable lines";
    return leftOut;
}

QStringList SettingsFileScreen::screenUserSettings()
{
    QStringList leftOut = screen(QSettings().fileName());
    leftOut += screen(QSettings(QSettings::UserScope, QCoreApplication::organizationName()).fileName());
    return leftOut;
}
