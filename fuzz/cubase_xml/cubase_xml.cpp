// A Cubase track-list XML file picked by the user as a marker import.
#include "bridge/logic_cubase/CubaseXmlParser.h"

#include <QByteArray>
#include <QLoggingCategory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        QLoggingCategory::setFilterRules(QStringLiteral("cubase.xmlparser=false"));
        return true;
    }();
    Q_UNUSED(quiet);
    CubaseXmlParser parser;
    parser.parseData(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
