// Decoding a page of 50 messages as the server sends it: from the bytes of the
// answer to the records (JSON parse included, as in a real request), through
// QJsonDocument and through the fast parser the API client uses.

#include "domain/message.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>

namespace {

// Messages 0, 10, 20, 30 and 40 get an attachment, and messages 0, 7, 14, 21, 28, 35, 42 and 49
// get a link preview, so message 0 carries both. Ids are padded to 12 digits, and the minute field
// is i % 60 padded to two.
QByteArray pageBytes()
{
    QJsonArray messages;
    for (int i = 0; i < 50; ++i) {
        QJsonObject m{
            {"id", QStringLiteral("9b1f0c2e-5d6a-4c1e-9a7b-%1").arg(i, 12, 10, QLatin1Char('0'))},
            {"channel_id", "3f6d7a8e-1b2c-4d5e-8f90-a1b2c3d4e5f6"},
            {"author_id", "7c8d9e0f-1a2b-4c3d-9e8f-0a1b2c3d4e5f"},
            {"author_username", "ada"},
            {"author_display_name", "Ada Lovelace"},
            {"body",
             QStringLiteral("Message number %1 with a few words of text, like a real chat line.").arg(i)},
            {"kind", "user"},
            {"created_at",
             QStringLiteral("2024-05-01T10:%1:00.123456Z").arg(i % 60, 2, 10, QLatin1Char('0'))},
            {"edited_at", QJsonValue::Null},
        };
        if (i % 10 == 0) {
            m.insert("attachments", QJsonArray{QJsonObject{{"id", "a1"},
                                                           {"url", "/api/v1/uploads/a1"},
                                                           {"content_type", "image/png"},
                                                           {"filename", "shot.png"},
                                                           {"size", 123456},
                                                           {"width", 800},
                                                           {"height", 600}}});
        }
        if (i % 7 == 0) {
            m.insert("link_preview", QJsonObject{{"url", "https://example.org/article"},
                                                 {"title", "An article"},
                                                 {"description", "What it is about."}});
        }
        messages.append(m);
    }
    QJsonObject page{
        {"messages", messages}, {"next_before", "2024-05-01T09:00:00Z"}, {"next_before_id", "m0"}};
    // Compact output has no whitespace, so the byte counters measure the payload itself.
    return QJsonDocument(page).toJson(QJsonDocument::Compact);
}

void BM_DecodePage(benchmark::State &state)
{
    // The bytes are built once outside the loop, so each iteration times only the parse and record
    // building.
    const QByteArray bytes = pageBytes();
    for (auto _ : state) {
        const velmora::MessagePage page =
            velmora::MessagePage::fromJson(QJsonDocument::fromJson(bytes).object());
        // Only the size is kept alive, but page must be fully built to return it.
        benchmark::DoNotOptimize(page.messages().size());
    }
    // Fifty items per iteration turns the rate into messages per second, and the byte count gives
    // throughput over the same input.
    state.SetItemsProcessed(state.iterations() * 50);
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
// Ten repetitions, reporting only mean, median and spread, smooth out noise between runs.
BENCHMARK(BM_DecodePage)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);

// The same page through MessagePage::fromJsonText, the way the API client decodes it.
void BM_DecodePageFast(benchmark::State &state)
{
    const QByteArray bytes = pageBytes();
    for (auto _ : state) {
        // It starts from the same bytes as BM_DecodePage, so the two figures compare directly.
        const velmora::MessagePage page = velmora::MessagePage::fromJsonText(bytes);
        benchmark::DoNotOptimize(page.messages().size());
    }
    state.SetItemsProcessed(state.iterations() * 50);
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_DecodePageFast)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);

// The records alone, from an already parsed object.
void BM_DecodePageRecordsOnly(benchmark::State &state)
{
    // Parsed once before the loop, so the difference from BM_DecodePage is the parse cost.
    const QJsonObject object = QJsonDocument::fromJson(pageBytes()).object();
    for (auto _ : state) {
        const velmora::MessagePage page = velmora::MessagePage::fromJson(object);
        benchmark::DoNotOptimize(page.messages().size());
    }
    // No byte counter is set here, since the input is an object and not bytes.
    state.SetItemsProcessed(state.iterations() * 50);
}
BENCHMARK(BM_DecodePageRecordsOnly)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

// The JSON parse alone, the floor under the first figure.
void BM_ParsePageJsonOnly(benchmark::State &state)
{
    const QByteArray bytes = pageBytes();
    for (auto _ : state) {
        const QJsonDocument doc = QJsonDocument::fromJson(bytes);
        // fromJson returns a null document on bad input; isObject is only read to keep the parse
        // from being optimised away.
        benchmark::DoNotOptimize(doc.isObject());
    }
    state.SetItemsProcessed(state.iterations() * 50);
}
BENCHMARK(BM_ParsePageJsonOnly)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
