// The read model against the JSON core, on a generated read reply of about 10 MB:
// reading the ReadResponse record from a parsed value and writing it pretty (what the
// command-line tool's json output does after parsing) should take no longer than
// parsing the same text into a value. Each benchmark reports MB/s of the reply text;
// after the run a line gives the ratio of the best times of the two.
//
//   read_model_bench [benchmark flags, e.g. --benchmark_repetitions=5]

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "json/reader.hpp"
#include "protocol/read/responses.hpp"
#include "testing/gen_read_model.hpp"

namespace {

namespace json = tarmel::json;
using tarmel::protocol::read::ReadResponse;

// About 10 MB of canonical pretty text.
constexpr std::size_t kScale = 660;

const std::string& reply_text() {
  static const std::string text = tarmel::testing::tree::canonical(tarmel::testing::gen::read_response(kScale));
  return text;
}

const json::JsonValue& reply_value() {
  static const json::JsonValue value = *json::parse(reply_text());
  return value;
}

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::map<std::string, double>& seconds_per_run() {
  static std::map<std::string, double> m;
  return m;
}

void record(benchmark::State& state, const char* name, std::size_t bytes, double seconds) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  // The best run of each, so that a slow repetition does not decide the ratio.
  const double per_run = seconds / static_cast<double>(state.iterations());
  auto [it, fresh] = seconds_per_run().emplace(name, per_run);
  if (!fresh && per_run < it->second) it->second = per_run;
}

void BM_ParseIntoValue(benchmark::State& state) {
  const std::string& text = reply_text();
  double total = 0;
  for (auto _ : state) {
    const auto start = now();
    auto v = json::parse(text);
    total += now() - start;
    if (!v) state.SkipWithError(v.error().display().c_str());
    benchmark::DoNotOptimize(v);
  }
  record(state, "parse", text.size(), total);
}

void BM_ReadRecordAndWritePretty(benchmark::State& state) {
  const std::string& text = reply_text();
  double total = 0;
  std::string out;
  for (auto _ : state) {
    state.PauseTiming();
    json::JsonValue v = reply_value();  // the read consumes its value
    out.clear();
    state.ResumeTiming();
    const auto start = now();
    auto r = json::from_value<ReadResponse>(std::move(v));
    if (!r) {
      state.SkipWithError(r.error().display().c_str());
      break;
    }
    json::write_pretty(out, *r);
    total += now() - start;
    benchmark::DoNotOptimize(out.data());
    state.PauseTiming();
    { auto drop = std::move(r); }  // freeing the record is not part of the work
    state.ResumeTiming();
  }
  if (out != text) state.SkipWithError("the written reply differs from its text");
  record(state, "read+write", text.size(), total);
}

BENCHMARK(BM_ParseIntoValue)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadRecordAndWritePretty)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf("read reply: %zu bytes\n", reply_text().size());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto& s = seconds_per_run();
  if (s.count("parse") && s.count("read+write"))
    std::printf("best read+write / best parse = %.2f (goal: at most 1.00)\n", s["read+write"] / s["parse"]);
  return 0;
}
