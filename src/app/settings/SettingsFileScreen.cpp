#include "app/settings/SettingsFileScreen.h"

#include "app/settings/SettingsFileAccess.h"
#include "app/settings/StoredVariantCheck.h"
#include "files/BoundedRead.h"
#include "files/OwnPath.h"
#include "files/ReplaceFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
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

// Both files hold the settings' secrets: owner-only, whatever the file had. A
// settings file linked elsewhere is written through, as QSettings writes it.
bool writeWhole(const QString& path, const QByteArray& bytes, QString& error)
{
    ReplaceFile::Options options;
    options.permissions = SettingsFileAccess::kOwnerOnly;
    options.throughLink = true;
    return ReplaceFile::write(path, bytes, &error, options);
}

// A key name from the file as the user may read it: no control or NUL
// characters (a UTF-16 file is full of them), and no longer than a notice line.
QString printableName(QByteArrayView raw)
{
    QString name = QString::fromUtf8(raw);
    for (QChar& ch : name) {
        if (!ch.isPrint() || ch == QChar::ReplacementCharacter)
            ch = u'?';
    }
    if (name.size() > SettingsFileScreen::kMaxNameChars)
        name = name.first(SettingsFileScreen::kMaxNameChars - 1) + QChar(0x2026);
    return name;
}

const char kTooLargeText[]
    = "TalvixLink's settings file is too large to be read:\n%1\n\nIt holds %2, a settings file at most "
      "%3. TalvixLink starts with its default settings. The file as it was is kept as:\n%4";
const char kDamagedText[]
    = "Part of TalvixLink's settings file could not be read:\n%1\n\nThese settings are back at their "
      "defaults: %2. %3. The file as it was is kept as:\n%4";
const char kNothingReadText[]
    = "TalvixLink's settings file could not be read:\n%1\n\n%2TalvixLink starts with its default settings. "
      "The file as it was is kept as:\n%3";
const char kNotTextReason[]
    = "It is not a text file as TalvixLink writes one (it holds NUL bytes, as UTF-16 text or binary data "
      "does), so none of its settings could be read. ";
const char kNoneKeptReason[] = "None of its settings could be read (%1). ";
const char kNotRepairedText[]
    = "Part of TalvixLink's settings file could not be read:\n%1\n\nThese settings cannot be read: %2. "
      "TalvixLink could not repair the file (%3): it is left as it was, and the next start repairs it when "
      "it can be written.";
constexpr int kNoticeNamedSettings = 5;

// Damaged lines are named one by one up to here, then counted.
constexpr int kMaxNamedLines = 20;

bool isLineBreak(char ch)
{
    return ch == '\n' || ch == '\r';
}

// A byte no settings writer puts in a file: Qt escapes every control character.
bool isForeignControl(char ch)
{
    const auto byte = static_cast<unsigned char>(ch);
    return (byte < 0x20 && ch != '\t' && ch != '\n' && ch != '\r') || byte == 0x7f;
}

// What a scan of one physical line alone takes it for: a group ("[name]") or
// a key ("key=value", with a key). Blank lines, comments and other text are not.
bool looksLikeGroupOrKey(QByteArrayView data, qsizetype start)
{
    const qsizetype size = data.size();
    qsizetype i = start;
    while (i < size && (data[i] == ' ' || data[i] == '\t'))
        ++i;
    if (i >= size || isLineBreak(data[i]) || data[i] == ';')
        return false;
    const bool group = data[i] == '[';
    bool keyText = false;
    for (; i < size && !isLineBreak(data[i]); ++i) {
        if (group && data[i] == ']')
            return true;
        if (!group && data[i] == '=')
            return keyText;
        if (data[i] != ' ' && data[i] != '\t')
            keyText = true;
    }
    return false;
}

// The start of the first physical line after `from` and before `end` that a
// line scan takes for a group or a key, or -1.
qsizetype swallowedLine(QByteArrayView data, qsizetype from, qsizetype end)
{
    for (qsizetype i = from; i < end; ++i) {
        if (!isLineBreak(data[i]))
            continue;
        qsizetype next = i + 1;
        if (data[i] == '\r' && next < end && data[next] == '\n')
            ++next;
        if (next < end && looksLikeGroupOrKey(data, next))
            return next;
        i = next - 1;
    }
    return -1;
}

// Why a line Qt's reader takes whole cannot stay in the file, or empty.
QString problemWithLine(QByteArrayView text, qsizetype equalsInLine)
{
    for (const char ch : text) {
        if (isForeignControl(ch))
            return QStringLiteral("holds control bytes no settings writer writes");
    }
    if (text.startsWith('['))
        return text.contains(']') ? QString() : QStringLiteral("opens a group it does not close");
    if (equalsInLine < 0)
        return QStringLiteral("is neither a group nor a key");
    return problemWithValue(text.sliced(equalsInLine + 1));
}

QMutex& outcomesLock()
{
    static QMutex lock;
    return lock;
}

QList<SettingsFileScreen::Outcome>& userOutcomes()
{
    static QList<SettingsFileScreen::Outcome> outcomes; // guarded by outcomesLock()
    return outcomes;
}

} // namespace

SettingsFileScreen::Outcome SettingsFileScreen::screen(const QString& path)
{
    Outcome outcome;
    outcome.path = path;
    QFile file(path);
    if (!file.exists())
        return outcome;
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcSettingsScreen) << "Cannot read settings file" << path
                                    << "to check it:" << file.errorString();
        return outcome;
    }
    // One byte past the bound tells a file that grew since it was measured.
    const QByteArray original = file.size() > kMaxFileBytes ? QByteArray() : BoundedRead::read(file, kMaxFileBytes + 1);
    outcome.size = qMax(file.size(), qint64(original.size()));
    file.close();
    const QString setAside = path + kSetAsideSuffix;
    if (outcome.size > kMaxFileBytes) {
        outcome.tooLarge = true;
        // Moved, not copied: nothing reads or writes it back, and the start goes on with defaults.
        QFile::remove(setAside);
        QFile moved(path);
        const QString tooLarge
            = QStringLiteral("Settings file %1 holds %2 bytes, more than a settings file of ours "
                             "can (%3 bytes)")
                  .arg(path)
                  .arg(outcome.size)
                  .arg(kMaxFileBytes);
        if (moved.rename(setAside)) { // rule-exception(replace-file): set aside, to a free name
            outcome.setAside = setAside;
            // It may hold the settings' secrets.
            OwnPath::setPermissions(setAside, SettingsFileAccess::kOwnerOnly);
            qCCritical(lcSettingsScreen).noquote()
                << tooLarge + QLatin1String(": it is set aside as") << setAside
                << "and the start goes on with default settings";
        } else {
            qCCritical(lcSettingsScreen).noquote()
                << tooLarge + QLatin1String(", and it cannot be set aside:") << moved.errorString();
        }
        return outcome;
    }

    // An editor may have written its mark over one already there: all go.
    qsizetype markLength = 0;
    while (QByteArrayView(original).sliced(markLength).startsWith(kUtf8Mark))
        markLength += kUtf8Mark.size();
    const QByteArrayView data = QByteArrayView(original).sliced(markLength);
    outcome.notText = data.contains('\0');
    // Qt reads the file as UTF-8 without a mark, but with one it finds a format
    // error at every group (and then saves nothing): an editor's mark goes.
    QByteArray kept;
    if (markLength > 0) {
        qCWarning(lcSettingsScreen).noquote()
            << "Settings file" << path << "starts with a byte-order mark Qt's reader cannot take"
            << "before a group - it is left out, the file as it was is kept in" << setAside;
        outcome.leftOut.append(QStringLiteral("the byte-order mark"));
    }
    QByteArray section;
    qsizetype copiedUpTo = 0;
    qsizetype pos = 0;
    // Physical line numbers, from 1, counted as far as countedUpTo.
    qsizetype lineNumber = 1;
    qsizetype countedUpTo = 0;
    const auto lineAt = [&](qsizetype at) {
        for (; countedUpTo < at; ++countedUpTo) {
            if (data[countedUpTo] == '\n'
                || (data[countedUpTo] == '\r'
                    && (countedUpTo + 1 >= data.size() || data[countedUpTo + 1] != '\n')))
                ++lineNumber;
        }
        return lineNumber;
    };
    const auto leaveOut = [&](qsizetype start, qsizetype end, QByteArrayView text, qsizetype equalsInLine,
                              const QString& problem) {
        QString name;
        if (equalsInLine > 0 && !text.startsWith('[')) {
            const QByteArray key = text.first(equalsInLine).trimmed().toByteArray();
            if (!key.isEmpty())
                name = printableName(section.isEmpty() ? key : section + '/' + key);
        }
        if (name.isEmpty())
            name = QStringLiteral("line %1").arg(lineAt(start));
        if (outcome.leftOut.size() < kMaxNamedLines)
            qCCritical(lcSettingsScreen).noquote()
                << "Stored setting" << name << "in" << path << "cannot be read safely: it" << problem
                << "- it is left out";
        outcome.leftOut.append(name);
        kept += data.sliced(copiedUpTo, start - copiedUpTo);
        copiedUpTo = end;
    };

    IniLine line;
    while (nextLine(data, pos, line)) {
        const QByteArrayView text = data.sliced(line.start, line.length);
        const qsizetype equalsInLine = line.equals < 0 ? -1 : line.equals - line.start;
        // A line that runs on over what stands on lines of its own: the damaged
        // line goes, and reading goes on where the swallowed line starts.
        if (const qsizetype swallowed = swallowedLine(data, line.start, line.start + line.length);
            swallowed >= 0) {
            const QByteArrayView damaged = data.sliced(line.start, swallowed - line.start);
            leaveOut(line.start, swallowed, damaged, equalsInLine < damaged.size() ? equalsInLine : -1,
                QStringLiteral(
                    "runs on over the lines after it (a quote left open or a backslash at its end)"));
            pos = swallowed;
            continue;
        }
        const QString problem = problemWithLine(text, equalsInLine);
        if (!problem.isEmpty()) {
            leaveOut(line.start, line.start + line.length, text, equalsInLine, problem);
            continue;
        }
        if (text.startsWith('[')) {
            const qsizetype close = text.indexOf(']');
            section = text.sliced(1, close - 1).trimmed().toByteArray();
        } else {
            ++outcome.keptSettings;
        }
    }
    if (outcome.leftOut.isEmpty())
        return outcome;
    kept += data.sliced(copiedUpTo);
    // A mark on the line after those left out now starts the file, where Qt's
    // reader cannot take it: it goes as a mark at the start does.
    if (kept.startsWith(kUtf8Mark) && markLength == 0) {
        qCWarning(lcSettingsScreen).noquote()
            << "Settings file" << path
            << "has a byte-order mark after the lines left out - it is left out too";
        outcome.leftOut.append(QStringLiteral("the byte-order mark"));
    }
    while (kept.startsWith(kUtf8Mark))
        kept.remove(0, kUtf8Mark.size());
    if (outcome.leftOut.size() > kMaxNamedLines)
        qCCritical(lcSettingsScreen).noquote()
            << outcome.leftOut.size() - kMaxNamedLines << "more damaged lines of" << path << "are left out";

    // The file is replaced only once the copy as it was is whole beside it;
    // otherwise it stays as it is, damaged lines and all, for the next start.
    QString error;
    if (!writeWhole(setAside, original, error)) {
        outcome.repairError = error;
        qCCritical(lcSettingsScreen).noquote()
            << "Cannot keep the settings file as it was in" << setAside << "(" + error + ")"
            << "- the file is left as it was, unrepaired";
        return outcome;
    }
    outcome.setAside = setAside;
    if (!writeWhole(path, kept, error)) {
        outcome.repairError = error;
        qCCritical(lcSettingsScreen).noquote()
            << "Cannot write the settings file" << path << "without its unreadable lines (" + error + ")"
            << "- it is left as it was, unrepaired";
    }
    return outcome;
}

QString SettingsFileScreen::noticeText(const Outcome& outcome)
{
    const QString keptAs
        = outcome.setAside.isEmpty() ? QStringLiteral("(it could not be kept)") : outcome.setAside;
    if (outcome.tooLarge)
        return QLatin1String(kTooLargeText)
            .arg(outcome.path, BoundedRead::sizeText(outcome.size), BoundedRead::sizeText(kMaxFileBytes),
                keptAs);
    QStringList named = outcome.leftOut.mid(0, kNoticeNamedSettings);
    if (outcome.leftOut.size() > kNoticeNamedSettings)
        named.append(QStringLiteral("%1 more").arg(outcome.leftOut.size() - kNoticeNamedSettings));
    const QString names = named.join(QLatin1String(", "));
    if (!outcome.repairError.isEmpty())
        return QLatin1String(kNotRepairedText).arg(outcome.path, names, outcome.repairError);
    if (outcome.keptSettings == 0)
        return QLatin1String(kNothingReadText)
            .arg(outcome.path,
                outcome.notText ? QString::fromLatin1(kNotTextReason)
                                : QLatin1String(kNoneKeptReason).arg(names),
                keptAs);
    const QString kept = outcome.keptSettings == 1
        ? QStringLiteral("The one other setting is kept")
        : QStringLiteral("The %1 other settings are kept").arg(outcome.keptSettings);
    return QLatin1String(kDamagedText).arg(outcome.path, names, kept, keptAs);
}

QList<SettingsFileScreen::Outcome> SettingsFileScreen::screenUserSettings()
{
    QList<Outcome> outcomes;
    for (const QString& path : { QSettings().fileName(),
             QSettings(QSettings::UserScope, QCoreApplication::organizationName()).fileName() }) {
        Outcome outcome = screen(path);
        if (outcome.changedFile())
            outcomes.append(std::move(outcome));
    }
    QMutexLocker locker(&outcomesLock());
    userOutcomes() = outcomes;
    return outcomes;
}

QList<SettingsFileScreen::Outcome> SettingsFileScreen::userSettingsOutcomes()
{
    QMutexLocker locker(&outcomesLock());
    return userOutcomes();
}
