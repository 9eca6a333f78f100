// Text found on the clipboard while the Logic bridge watches it, then imported
// with the suggested columns.
#include "bridge/logic_cubase/ClipboardMarkerParser.h"

#include <QLoggingCategory>
#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        QLoggingCategory::setFilterRules(QStringLiteral("ClipboardMarkerParser=false"));
        return true;
    }();
    Q_UNUSED(quiet);
    static ClipboardMarkerParser parser;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    if (parser.parseClipboardText(text)) {
        parser.getParsedMarkersWithMapping(parser.suggestedNameColumn(), parser.suggestedPositionColumn());
        parser.getParsedMarkersWithMapping(0, 1);
    }
    return 0;
}
