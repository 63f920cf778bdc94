// Sealing and opening one Opus frame (80 bytes, 32 kbit/s at 20 ms): the SFrame
// library alone, and through the room's transforms as the pipeline calls them
// (locks, the codec rule, the copies). Each is repeated; the median is the figure.

#include "data/media/e2ee/sframe.h"
#include "data/media/room/frame_crypto.h"

#include <benchmark/benchmark.h>

using namespace velmora::media;

namespace {

const QByteArray sharedKey = "bGVuZ3RoLW9mLWEtY2FsbC1rZXktYXMtdGhlLXNlcnZlci1zZW5kcy1pdA";

QByteArray opusFrame()
{
    QByteArray frame(80, Qt::Uninitialized);
    for (int i = 0; i < frame.size(); ++i)
        frame[i] = char(i * 37 + 11);
    return frame;
}

void BM_SFrameSealOpen(benchmark::State &state)
{
    SFrameEncryptor sealer(sharedKey, QStringLiteral("alice"));
    SFrameDecryptor opener(sharedKey);
    opener.addSender(QStringLiteral("alice"));
    const QByteArray frame = opusFrame();
    for (auto _ : state) {
        const QByteArray sealed = sealer.protect(frame);
        auto clear = opener.unprotect(sealed);
        benchmark::DoNotOptimize(clear);
    }
    if (opener.failedFrames() != 0)
        state.SkipWithError("a frame did not open");
}
BENCHMARK(BM_SFrameSealOpen)->Repetitions(10)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

void BM_RoomTransformsSealOpen(benchmark::State &state)
{
    FrameCrypto alice(sharedKey, QStringLiteral("alice"));
    FrameCrypto bob(sharedKey, QStringLiteral("bob"));
    bob.addSender(QStringLiteral("alice"));
    const FrameTransform seal = alice.sealer(FrameCodec::opus);
    const FrameTransform open = bob.opener(FrameCodec::opus);
    const QByteArray frame = opusFrame();
    for (auto _ : state) {
        const std::optional<QByteArray> sealed = seal(frame);
        auto clear = open(*sealed);
        benchmark::DoNotOptimize(clear);
    }
    if (bob.failedFrames() != 0)
        state.SkipWithError("a frame did not open");
}
BENCHMARK(BM_RoomTransformsSealOpen)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
