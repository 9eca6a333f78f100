// The one scrub of a text bound for the log (registered secrets by value, then
// the shape pass) on 1 MiB of text built to be slow: names whose values run to
// the end of the line, URL starts one after another, escapes of escapes, a
// signed path of 100 KB, user info with an "@" everywhere. The goal is under
// 50 ms for each; the text is cut to its bound before any rule reads it.
#include "logging/SecretRegistry.h"
#include "logging/UrlRedaction.h"

#include "support/BenchRun.h"

#include <benchmark/benchmark.h>

#include <QString>

namespace {

constexpr qsizetype kMiB = 1024 * 1024;
constexpr int kRegisteredSecrets = 64;

QString repeated(const char* piece, qsizetype size)
{
    const QString unit = QString::fromUtf8(piece);
    QString text;
    text.reserve(size + unit.size());
    while (text.size() < size)
        text += unit;
    text.truncate(size);
    return text;
}

QString hostile(int kind)
{
    switch (kind) {
    case 0:
        return repeated("key:", kMiB);
    case 1:
        return repeated("https:", kMiB);
    case 2:
        return repeated("%25", kMiB);
    case 3:
        return QStringLiteral("https://s.example/") + repeated("a;sig=", kMiB);
    case 4:
        return repeated("https://u:p@", kMiB);
    case 5:
        return repeated("a:b@c ", kMiB);
    case 6:
        return repeated("\xF0\x9D\x90\xA4\xCC\x81", kMiB);
    case 7:
        return repeated("<password a=\"", kMiB);
    default:
        // Elements named in one another's attributes, closed by one '>'.
        return repeated("<key ", kMiB - 1) + QLatin1Char('>');
    }
}

const char* const kNames[] = { "key:", "https:", "%25", "signed path", "https://u:p@", "a:b@c ",
    "math letters", "<password", "<key " };

void registerSecrets()
{
    static const bool once = [] {
        for (int i = 0; i < kRegisteredSecrets; ++i)
            SecretRegistry::remember(QStringLiteral("s3cr3t-%1-9f8e7d6c5b4a").arg(i));
        return true;
    }();
    (void)once;
}

void BM_ForText(benchmark::State& state)
{
    registerSecrets();
    const QString text = hostile(int(state.range(0)));
    state.SetLabel(kNames[state.range(0)]);
    for (auto _ : state)
        benchmark::DoNotOptimize(UrlRedaction::forText(text));
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size() * int64_t(sizeof(QChar)));
}
BENCHMARK(BM_ForText)->DenseRange(0, 8)->Unit(benchmark::kMillisecond);

// The same shapes at the bound itself: the cost of every rule, no cut.
void BM_ShapePassAtTheBound(benchmark::State& state)
{
    const QString text = hostile(int(state.range(0))).left(UrlRedaction::kMaxTextChars);
    state.SetLabel(kNames[state.range(0)]);
    for (auto _ : state)
        benchmark::DoNotOptimize(UrlRedaction::withoutUrlSecrets(text));
}
BENCHMARK(BM_ShapePassAtTheBound)->DenseRange(0, 8)->Unit(benchmark::kMillisecond);

// The shape pass alone, with no cut, on 64 Ki, 256 Ki and 1 MiB: a time
// that grows with the size and no faster shows its rules are linear, so the
// bound only caps the cost, it does not hide a worse one.
void BM_ShapePassUncut(benchmark::State& state)
{
    const QString text = hostile(int(state.range(0))).left(state.range(1));
    state.SetLabel(kNames[state.range(0)]);
    for (auto _ : state)
        benchmark::DoNotOptimize(UrlRedaction::shapePassUncut(text));
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size() * int64_t(sizeof(QChar)));
}
BENCHMARK(BM_ShapePassUncut)
    ->ArgsProduct({ benchmark::CreateDenseRange(0, 8, 1), { 64 * 1024, 256 * 1024, kMiB } })
    ->Unit(benchmark::kMillisecond);

// The scrub by value has no cut of its own: the registry's pass over the
// same texts, at the same sizes.
void BM_ScrubUncut(benchmark::State& state)
{
    registerSecrets();
    const QString text = hostile(int(state.range(0))).left(state.range(1));
    state.SetLabel(kNames[state.range(0)]);
    for (auto _ : state)
        benchmark::DoNotOptimize(SecretRegistry::scrub(text));
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size() * int64_t(sizeof(QChar)));
}
BENCHMARK(BM_ScrubUncut)
    ->ArgsProduct({ benchmark::CreateDenseRange(0, 8, 1), { 256 * 1024, kMiB } })
    ->Unit(benchmark::kMillisecond);

// A hostile signer's longest URL (64 Ki) of short path parameters, each
// value registered, into a registry that is full already: what the event
// loop pays when the resolver takes such a URL.
QString floodingUrl(char tag)
{
    QString url = QStringLiteral("https://storage.example/b/");
    for (int i = 0; url.size() < 64 * 1024 - 32; ++i)
        url += QStringLiteral(";p=%1%2").arg(QLatin1Char(tag)).arg(i, 6, 10, QLatin1Char('0'));
    return url + QStringLiteral("/fw.kfw");
}

void BM_RememberFloodingSignedUrl(benchmark::State& state)
{
    // Two URLs in turn: each pushes the other's values out, so every round
    // registers thousands of new ones.
    const QUrl urls[] = { QUrl(floodingUrl('a')), QUrl(floodingUrl('b')) };
    UrlRedaction::rememberUrlSecrets(urls[1], QStringLiteral("fw.kfw"));
    int turn = 0;
    for (auto _ : state)
        UrlRedaction::rememberUrlSecrets(urls[turn++ % 2], QStringLiteral("fw.kfw"));
    state.SetLabel(QStringLiteral("%1 chars").arg(urls[0].toString().size()).toStdString());
}
BENCHMARK(BM_RememberFloodingSignedUrl)->Unit(benchmark::kMillisecond);

} // namespace

TALVIX_BENCHMARK_MAIN()
