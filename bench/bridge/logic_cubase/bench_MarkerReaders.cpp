// GUI-thread cost of a marker import: a MIDI file and a Cubase XML file of 1000
// markers, and the clipboard check of a changed and of an unchanged 1000-row table.
#include "bridge/logic_cubase/ClipboardMarkerParser.h"
#include "bridge/logic_cubase/CubaseXmlParser.h"
#include "bridge/logic_cubase/LogicMidiParser.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLoggingCategory>

#include "support/BenchRun.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int kMarkers = 1000;

// Most significant byte first, as MIDI file chunk lengths require: 0x01020304 is shifted by 24,
// 16, 8 and 0 and gives 01 02 03 04.
QByteArray be32(quint32 v)
{
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = char((v >> (24 - 8 * i)) & 0xFF);
    return bytes;
}

// Builds a one-track file in memory. The byte literals contain zeros, so each is passed with its
// length; without it QByteArray would stop at the first zero.
QByteArray smfWithMarkers(int count)
{
    QByteArray track;
    track += QByteArray("\x00\xFF\x51\x03\x07\xA1\x20", 7);
    for (int i = 0; i < count; ++i) {
        // The delta time is a variable-length number, 7 bits per byte: 0x83 0x60 is 3 * 128 + 96 =
        // 480.
        track += QByteArray("\x83\x60\x90\x3C\x64", 5); // 480 ticks, note on
        const QByteArray name = QStringLiteral("Marker %1").arg(i).toUtf8();
        // The length is written as a single byte, which holds only for names under 128 bytes. The
        // longest here, "Marker 999", has 10.
        track += QByteArray("\x00\xFF\x06", 3) + char(name.size()) + name;
    }
    track += QByteArray("\x00\xFF\x2F\x00", 4);
    // The chunk length counts just the bytes that follow it, so the track must be complete, end
    // event included, before it is wrapped.
    return QByteArray("MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xE0", 14) + "MTrk"
        + be32(quint32(track.size())) + track;
}

// Markers are 480 apart and the tempo changes at 96000, so marker 200 lands exactly on the change:
// of 1000 markers, 200 lie before it and 800 at or after it. The ID and the name share one number,
// since arg() fills both places marked %2.
QByteArray xmlWithMarkers(int count)
{
    QByteArray xml
        = "<?xml version=\"1.0\"?><tracklist2><obj class=\"MTempoTrackEvent\"><list name=\"TempoEvent\">"
          "<obj class=\"MTempoEvent\"><float name=\"BPM\" value=\"120\"/><float name=\"PPQ\" "
          "value=\"0\"/></obj>"
          "<obj class=\"MTempoEvent\"><float name=\"BPM\" value=\"90\"/><float name=\"PPQ\" "
          "value=\"96000\"/></obj>"
          "</list></obj><list name=\"Events\">";
    for (int i = 0; i < count; ++i)
        xml += QStringLiteral(
            "<obj class=\"MMarkerEvent\"><float name=\"Start\" value=\"%1\"/><int name=\"ID\" value=\"%2\"/>"
            "<string name=\"Name\" value=\"Marker %2\"/></obj>")
                   .arg(i * 480)
                   .arg(i + 1)
                   .toUtf8();
    return xml + "</list></tracklist2>";
}

// Row 125 gets position 01:02:05:00. The variant appears in each name, so two variants of equal
// row count differ in every row while keeping the same shape.
QString tableWithRows(int rows, int variant)
{
    QString text = QStringLiteral("Position\tName\tLength\n");
    for (int i = 0; i < rows; ++i)
        text += QStringLiteral("01:%1:%2:00\tSong %3 v%4\t4 0 0 0\n")
                    .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
                    .arg(i % 60, 2, 10, QLatin1Char('0'))
                    .arg(i)
                    .arg(variant);
    return text;
}

void BM_ReadSmf(benchmark::State& state)
{
    const QByteArray file = smfWithMarkers(kMarkers);
    for (auto _ : state) {
        // A new parser per iteration, so nothing kept from an earlier parse can shorten the next
        // one; its construction is part of the time.
        LogicMidiParser parser;
        benchmark::DoNotOptimize(parser.parseData(file));
    }
}
BENCHMARK(BM_ReadSmf)->Unit(benchmark::kMillisecond);

void BM_ReadCubaseXml(benchmark::State& state)
{
    const QByteArray file = xmlWithMarkers(kMarkers);
    for (auto _ : state) {
        CubaseXmlParser parser;
        benchmark::DoNotOptimize(parser.parse(file));
    }
}
BENCHMARK(BM_ReadCubaseXml)->Unit(benchmark::kMillisecond);

// Alternates between two tables so that each check finds text other than the one before it.
// Filling the clipboard happens with the timer paused.
void BM_ClipboardChanged(benchmark::State& state)
{
    ClipboardMarkerParser parser;
    parser.setEnabled(true);
    const QString tables[2] = { tableWithRows(kMarkers, 0), tableWithRows(kMarkers, 1) };
    int k = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // With signals blocked, setText notifies no listener, so the new table is not taken in
        // before the timed checkClipboard call.
        QGuiApplication::clipboard()->blockSignals(true);
        QGuiApplication::clipboard()->setText(tables[k++ % 2]);
        QGuiApplication::clipboard()->blockSignals(false);
        state.ResumeTiming();
        parser.checkClipboard();
    }
}
BENCHMARK(BM_ClipboardChanged)->Unit(benchmark::kMillisecond);

void BM_ClipboardUnchanged(benchmark::State& state)
{
    ClipboardMarkerParser parser;
    parser.setEnabled(true);
    QGuiApplication::clipboard()->setText(tableWithRows(kMarkers, 2));
    // This untimed check takes the table in, so the loop measures only checks that find the same
    // text again.
    parser.checkClipboard();
    for (auto _ : state)
        parser.checkClipboard();
}
BENCHMARK(BM_ClipboardUnchanged)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // Must be set before QGuiApplication is constructed, because that is when Qt picks its
    // platform plugin. Offscreen lets the clipboard benchmarks run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false"));
    benchmark::Initialize(&argc, argv);
    const int status = BenchRun::runSpecified();
    benchmark::Shutdown();
    return status;
}
