// dfu-util's standard output as the controller reads it: the whole output at once,
// then again in chunks whose size the first byte picks, so lines split anywhere;
// each reading ends as a run does, with its unended last line. The same bytes
// go through the reader of its standard error too.
#include "update/firmware/DfuOutputReader.h"

#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    DfuOutputReader whole;
    for (const DfuProgressLine& line : whole.feed(bytes))
        DfuOutputReader::calculateOverallProgress(line.phase, line.percent);
    for (const DfuProgressLine& line : whole.finish())
        DfuOutputReader::calculateOverallProgress(line.phase, line.percent);

    const qsizetype chunk = size > 0 ? qsizetype(data[0] % 16) + 1 : 1;
    DfuOutputReader split;
    for (qsizetype at = 0; at < bytes.size(); at += chunk) {
        for (const DfuProgressLine& line : split.feed(bytes.mid(at, chunk)))
            DfuOutputReader::calculateOverallProgress(line.phase, line.percent);
    }
    for (const DfuProgressLine& line : split.finish())
        DfuOutputReader::calculateOverallProgress(line.phase, line.percent);

    // The same bytes as its standard error, whole and in the same chunks.
    DfuErrorReader complaints;
    complaints.feed(bytes);
    complaints.finish();
    DfuErrorReader splitComplaints;
    for (qsizetype at = 0; at < bytes.size(); at += chunk)
        splitComplaints.feed(QByteArrayView(bytes).sliced(at, qMin(chunk, bytes.size() - at)));
    splitComplaints.finish();
    return 0;
}
