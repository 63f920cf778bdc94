// Linkify of a 4,000-character body (scanned, and served from the per-message
// cache as a redrawn row is) and meta extraction from a 256 KiB page prefix.
// Run with --benchmark_repetitions=9 --benchmark_report_aggregates_only=true for medians.

#include "data/chat/linkify.h"
#include "data/chat/page_meta.h"

#include <QColor>

#include <benchmark/benchmark.h>

using namespace velmora;

namespace {

// With one-digit i a pass adds 128 characters and with two digits 129, so 31 passes reach 3,989
// and the 32nd overshoots to 4,118. The counter also gives every URL a distinct path, and the
// parentheses nest a URL that itself holds "(v2)" inside a bracketed aside.
QString longBody()
{
    QString body;
    int i = 0;
    while (body.size() < 4000) {
        body += QStringLiteral("Some words about the plan (see https://example.com/docs/page_%1_(v2)). ").arg(i++);
        body += QStringLiteral("And more text, with punctuation; quotes \"here\" and there! ");
    }
    // The cut lands 11 characters into the 32nd pass, mid-sentence, so every run scans exactly
    // 4,000 characters and no partial URL.
    return body.left(4000);
}

QString pageWithoutMeta()
{
    // Markup all the way, with no preview data: every byte is looked at.
    QString page = QStringLiteral("<html><head><title>");
    // The viewport meta carries a name and no preview property, so no repeat of the chunk yields a
    // result. The title tag is never closed.
    while (page.size() < 256 * 1024)
        page += QStringLiteral("<meta name=\"viewport\" content=\"width=device-width\"><div class=\"x\">text &amp; more</div>");
    // Trimming to exactly 262,144 characters may split the last chunk mid-tag.
    return page.left(256 * 1024);
}

// Each filler chunk hides the text '<meta' inside a script string, so thousands of decoys come
// before the one real og:title tag in the last few hundred characters.
QString pageWithMetaAtTheEnd()
{
    QString page = QStringLiteral("<html><head>");
    while (page.size() < 256 * 1024 - 200)
        page += QStringLiteral("<link rel=\"preload\" href=\"/a.js\"><script>var a = '<meta';</script>");
    page += QStringLiteral("<meta property=\"og:title\" content=\"Found &amp; kept\"><title>T</title>");
    return page;
}

void BM_LinkifyUncached(benchmark::State &state)
{
    const QString body = longBody();
    for (auto _ : state)
        benchmark::DoNotOptimize(linkify(body));
    state.SetLabel("4000 chars");
}

void BM_LinkifyCached(benchmark::State &state)
{
    const QString body = longBody();
    BodySpanCache cache;
    // One call before the loop makes the timed calls repeat an id and body already seen.
    cache.spans(QStringLiteral("m1"), body);
    for (auto _ : state)
        benchmark::DoNotOptimize(cache.spans(QStringLiteral("m1"), body));
    state.SetLabel("4000 chars, per message id");
}

void BM_RichTextCached(benchmark::State &state)
{
    const QString body = longBody();
    const QColor color(0x67, 0x50, 0xa4);
    BodySpanCache cache;
    // Primed the same way; the colour is passed with the same value on every call.
    cache.richText(QStringLiteral("m1"), body, color);
    for (auto _ : state)
        benchmark::DoNotOptimize(cache.richText(QStringLiteral("m1"), body, color));
}

void BM_ExtractNoMeta(benchmark::State &state)
{
    const QString page = pageWithoutMeta();
    for (auto _ : state)
        benchmark::DoNotOptimize(pageMetaFrom(page));
    // page.size() counts UTF-16 units; the page is all ASCII, so this equals its UTF-8 byte count.
    state.SetBytesProcessed(state.iterations() * page.size());
}

void BM_ExtractMetaAtTheEnd(benchmark::State &state)
{
    const QString page = pageWithMetaAtTheEnd();
    for (auto _ : state)
        benchmark::DoNotOptimize(pageMetaFrom(page));
}

void BM_DecodeAndExtract256KiB(benchmark::State &state)
{
    // The page is ASCII, so toUtf8 yields 262,144 bytes and left() only caps it. Each iteration
    // decodes and then extracts, adding decoding to the cost of BM_ExtractNoMeta.
    const QByteArray bytes = pageWithoutMeta().toUtf8().left(262144);
    for (auto _ : state)
        benchmark::DoNotOptimize(pageMetaFrom(decodePagePrefix(bytes)));
}

} // namespace

BENCHMARK(BM_LinkifyUncached)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LinkifyCached)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RichTextCached)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExtractNoMeta)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractMetaAtTheEnd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeAndExtract256KiB)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
