/*
 * Tests a text character by character and stops at the first unfit one: "12.5" passes, "1/2" does
 * not.
 */
#include "QlabAddress.h"

namespace QlabAddress {

bool isSafePart(const QString& part)
{
    if (part.isEmpty())
        return false;
    static const QString kForbidden = QStringLiteral("/ #*,?[]{}");
    for (const QChar c : part) {
        if (c.category() == QChar::Other_Control || kForbidden.contains(c))
            return false;
    }
    return true;
}

} // namespace QlabAddress
