// Sign-in round trip on loopback: the client's login request to the dev server
// until the tokens and the user are decoded.
//
//   sign_in/production_hash: the server's default password hash (PBKDF2, 600,000
//                            rounds), which is most of the time on purpose
//   sign_in/light_hash:      1,000 rounds, leaving the client, HTTP and server path

#include "await_task.h"
#include "data/api/api_client.h"
#include "data/api/auth_store.h"
#include "data/api/session_authenticator.h"
#include "dev_server_fixture.h"
#include "fake_credential_store.h"
#include "qt_benchmark_main.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <memory>

using namespace velmora;

namespace {

void BM_SignIn(benchmark::State &state)
{
    test::DevServerFixture::Options options;
    options.fastHashing = state.range(0) == 0;
    test::DevServerFixture server(options);
    if (!server.start()) {
        state.SkipWithError(qPrintable(server.errorString()));
        return;
    }
    auto store = std::make_shared<AuthStore>(std::make_shared<test::FakeCredentialStore>(), Logger());
    ApiClient api(AppConfig(server.origin().toString(), true),
                  std::make_shared<SessionAuthenticator>(store, Logger()), Logger());
    // The first request also opens the connection; time the warm path a
    // returning user sees after the app has talked to the server.
    (void)test::await(api.login(server.ownerUsername(), server.ownerPassword()));
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const AuthResult result = test::await(api.login(server.ownerUsername(), server.ownerPassword()));
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        benchmark::DoNotOptimize(result.tokens.accessToken.size());
    }
}
BENCHMARK(BM_SignIn)
    ->Name("sign_in/light_hash")
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_SignIn)
    ->Name("sign_in/production_hash")
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char **argv)
{
    return velmora::bench::runQtBenchmarks(argc, argv, VELMORA_BENCH_BUILD_DIR);
}
