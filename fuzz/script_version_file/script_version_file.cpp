// A remote script's version.txt, read with the expression of the scan configuration.
#include "daw/DAWScanner.h"
#include "support/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    static const QString expression = QStringLiteral("version\\s+(\\d+\\.\\d+\\.\\d+)");
    DAWScanner::versionFromContent(QStringLiteral("version.txt"), input.bytes(), expression);
    return 0;
}
