/*
 * Builds the accepted text in one pass over the nickname, then collapses blanks and limits the
 * length, noting removed characters and cuts as readable text.
 */
#include "device/service/NicknameText.h"

#include <QStringList>

#include <algorithm>

namespace NicknameText {

namespace {

// Marks that reorder the text around them: a name could show other than it reads.
bool isDirectionControl(char16_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E)
        || (c >= 0x2066 && c <= 0x2069);
}

// Asked before the control category, since a newline is a control character too and would be
// dropped: "Left\nHand" becomes "Left Hand", not "LeftHand".
bool isLineBreak(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t') || c == QChar(0x2028)
        || c == QChar(0x2029) || c == QChar(0x0085);
}

} // namespace

Cleaned clean(const QString& nickname)
{
    QString kept;
    kept.reserve(std::min<qsizetype>(nickname.size(), MAX_LENGTH * 2));
    bool dropped = false;
    for (const QChar c : nickname) {
        if (isLineBreak(c)) {
            kept += QLatin1Char(' ');
            dropped = true;
        } else if (c.category() == QChar::Other_Control || isDirectionControl(c.unicode())) {
            dropped = true;
        } else {
            kept += c;
        }
    }
    kept = kept.simplified();
    bool cut = false;
    if (kept.size() > MAX_LENGTH) {
        // The limit counts UTF-16 units. If unit 64 is the first half of a surrogate pair, the cut
        // moves to 63 so that no half remains.
        qsizetype end = MAX_LENGTH;
        if (kept.at(end - 1).isHighSurrogate())
            --end;
        kept.truncate(end);
        // The cut can fall right after a blank.
        kept = kept.trimmed();
        cut = true;
    }
    QStringList changes;
    if (dropped)
        changes << QStringLiteral("control characters removed");
    if (cut)
        changes << QStringLiteral("shortened to %1 characters").arg(MAX_LENGTH);
    return { kept, changes.join(QStringLiteral(", ")) };
}

} // namespace NicknameText
