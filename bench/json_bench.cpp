// Our JSON reader and writers against RapidJSON and nlohmann/json (and our reader
// against simdjson's DOM), on three inputs:
// a page-like read reply (~8 MiB), a float-heavy document and 10000 small native
// messages read one by one (simdjson, which reads many small documents best from one
// padded buffer, reads them all from one as its document stream). Each benchmark
// reports MB/s; after the run a summary gives our throughput as a ratio to each peer's.
//
// Every library handles the same bytes: parsing counts the input text, writing the
// bytes of our own output for that document, so each ratio is a ratio of times.
// The writers write documents each library parsed itself from the same text.
//
//   json_bench [--data-dir=DIR] [benchmark flags, e.g. --benchmark_repetitions=5]

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/reader.hpp"
#include "json/writer.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace json = tarmel::json;

// ---- inputs

const char* const kInputFiles[] = {"page.json", "floats.json", "messages.jsonl"};

// Runs the generator when an input is missing or older than the generator.
bool ensure_inputs(const fs::path& dir) {
  // The generator path is fixed at build time; when its time cannot be read, have_generator is
  // false and the inputs are only checked for existence, never for age.
  const fs::path generator = TARMEL_GEN_JSON_INPUTS;
  std::error_code ec;
  const auto generator_time = fs::last_write_time(generator, ec);
  const bool have_generator = !ec;
  bool fresh = true;
  // An input counts as stale when its time cannot be read (missing) or it is older than the
  // generator; one stale file makes the generator run, and the generator rewrites the whole
  // directory.
  for (const char* name : kInputFiles) {
    const auto t = fs::last_write_time(dir / name, ec);
    if (ec || (have_generator && t < generator_time)) fresh = false;
  }
  // Fresh inputs are used as they are, even when no generator exists at all.
  if (fresh) return true;
  if (!have_generator) {
    std::fprintf(stderr, "json_bench: inputs missing in %s and no generator at %s\n", dir.string().c_str(),
                 generator.string().c_str());
    return false;
  }
  const std::string gen = generator.string(), out = dir.string();
  // The generator gets its own path as argv[0] and the output directory as its only argument; the
  // const_casts only satisfy posix_spawn's char* const[] parameter, and both strings outlive the
  // call.
  char* args[] = {const_cast<char*>(gen.c_str()), const_cast<char*>(out.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawn returns an error number instead of setting errno, so any nonzero result means the
  // generator never started.
  if (posix_spawn(&pid, gen.c_str(), nullptr, nullptr, args, environ) != 0) {
    std::fprintf(stderr, "json_bench: cannot start %s\n", gen.c_str());
    return false;
  }
  int status = 0;
  // A wait interrupted by a signal is retried; any other waitpid error gives up without a message.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  // Success needs a normal exit with status 0; a generator killed by a signal counts as a failure.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "json_bench: %s failed\n", gen.c_str());
    return false;
  }
  // The written files are not checked again here; a file the generator failed to write shows up
  // when main cannot read it.
  return true;
}

std::optional<std::string> read_file(const fs::path& path) {
  // Opening at the end lets tellg give the file size, so the whole file is read in one call into a
  // string of exactly that size.
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  if (!f) return std::nullopt;
  std::string s(static_cast<std::size_t>(f.tellg()), '\0');
  f.seekg(0);
  f.read(s.data(), static_cast<std::streamsize>(s.size()));
  if (!f) return std::nullopt;
  return s;
}

// One input, held as text and as each library's parsed document.
struct Corpus {
  std::string name;
  // Owns the bytes of the input; every entry of texts points into this buffer. Corpus lives behind
  // a unique_ptr in main, so the buffer stays put while the benchmarks run.
  std::string storage;
  std::vector<std::string_view> texts;  // one document, or one message each
  // Sum of the text sizes, set by prepare. For the messages it leaves out the separating newlines,
  // and every parse benchmark reports this count.
  std::size_t text_bytes = 0;
  // ours, rapid and nlohmann each hold one parsed document per text, in the same order as texts.
  std::vector<json::JsonValue> ours;
  std::vector<std::unique_ptr<rapidjson::Document>> rapid;
  std::vector<nlohmann::json> nlohmann;
  // simdjson reads only padded text, and many small documents best from one buffer
  // (its document stream): the page in one, all the messages in another.
  simdjson::padded_string padded;
  // Writing benchmarks of every library report these sizes of our output, so a write ratio
  // compares times on one byte count.
  std::size_t compact_bytes = 0, pretty_bytes = 0;  // of our output, all texts
  // Used to reserve the output buffers once, so the timed loops never grow them.
  std::size_t max_compact = 0, max_pretty = 0;      // the longest single output
};

// Parses every text with each library once, checks that they all accept it and
// that our compact output reads back to the same value.
bool prepare(Corpus& c) {
  for (std::string_view t : c.texts) {
    // prepare adds to the counters instead of setting them, so it must run only once for each
    // Corpus.
    c.text_bytes += t.size();
    auto v = json::parse(t);
    if (!v) {
      std::fprintf(stderr, "json_bench: %s: our reader: %s\n", c.name.c_str(), v.error().display().c_str());
      return false;
    }
    auto d = std::make_unique<rapidjson::Document>();
    d->Parse(t.data(), t.size());
    if (d->HasParseError()) {
      std::fprintf(stderr, "json_bench: %s: RapidJSON: %s at %zu\n", c.name.c_str(),
                   rapidjson::GetParseError_En(d->GetParseError()), d->GetErrorOffset());
      return false;
    }
    // With no callback and exceptions turned off, nlohmann returns a discarded value on bad input
    // instead of throwing.
    auto j = nlohmann::json::parse(t.begin(), t.end(), nullptr, false);
    if (j.is_discarded()) {
      std::fprintf(stderr, "json_bench: %s: nlohmann/json rejected the text\n", c.name.c_str());
      return false;
    }
    const std::string compact = json::to_compact(*v);
    const std::string pretty = json::to_pretty(*v);
    // Round trip: the compact text must parse back to a value equal to the original; the pretty
    // text is only measured, not read back.
    auto back = json::parse(compact);
    if (!back || !(*back == *v)) {
      std::fprintf(stderr, "json_bench: %s: our compact output does not read back to the same value\n",
                   c.name.c_str());
      return false;
    }
    c.compact_bytes += compact.size();
    c.pretty_bytes += pretty.size();
    c.max_compact = std::max(c.max_compact, compact.size());
    c.max_pretty = std::max(c.max_pretty, pretty.size());
    // The value is moved into the corpus only after both writers have used it.
    c.ours.push_back(std::move(*v));
    c.rapid.push_back(std::move(d));
    c.nlohmann.push_back(std::move(j));
  }
  // A padded copy of the whole file, newlines included, for simdjson.
  c.padded = simdjson::padded_string(c.storage);
  simdjson::dom::parser sp;
  std::size_t docs = 0;
  // Single-text inputs are parsed as one document, and the messages as a document stream from one
  // buffer, the same choice parse_simdjson makes.
  if (c.texts.size() == 1) {
    simdjson::dom::element e;
    if (sp.parse(c.padded).get(e) == simdjson::SUCCESS) docs = 1;
  } else {
    simdjson::dom::document_stream stream;
    if (sp.parse_many(c.padded).get(stream) == simdjson::SUCCESS)
      for (auto doc : stream) {
        simdjson::dom::element e;
        // Counting stops at the first document simdjson rejects, so docs is the number of leading
        // good documents.
        if (doc.get(e) != simdjson::SUCCESS) break;
        ++docs;
      }
  }
  // For example, with 10000 messages and a stream that stops after 9999, the corpus is rejected.
  if (docs != c.texts.size()) {
    std::fprintf(stderr, "json_bench: %s: simdjson read %zu of %zu documents\n", c.name.c_str(), docs,
                 c.texts.size());
    return false;
  }
  return true;
}

void set_bytes(benchmark::State& st, std::size_t bytes) {
  // Bytes per iteration times iterations; for example 50 iterations over 8,000,000 bytes give
  // 400,000,000, which the library turns into bytes_per_second.
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * static_cast<std::int64_t>(bytes));
}

// ---- parse to a value

void parse_ours(benchmark::State& st, const Corpus& c) {
  for (auto _ : st) {
    for (std::string_view t : c.texts) {
      auto v = json::parse(t);
      // The value is destroyed at the end of each inner pass, so freeing it is timed along with
      // the parse.
      benchmark::DoNotOptimize(&v);
    }
  }
  set_bytes(st, c.text_bytes);
}

template <unsigned Flags>
void parse_rapidjson(benchmark::State& st, const Corpus& c) {
  for (auto _ : st) {
    for (std::string_view t : c.texts) {
      // A fresh Document per text puts its allocation inside the timed loop, as for the other
      // readers.
      rapidjson::Document d;
      d.Parse<Flags>(t.data(), t.size());
      benchmark::DoNotOptimize(&d);
    }
  }
  set_bytes(st, c.text_bytes);
}

void parse_nlohmann(benchmark::State& st, const Corpus& c) {
  for (auto _ : st) {
    for (std::string_view t : c.texts) {
      auto j = nlohmann::json::parse(t.begin(), t.end(), nullptr, false);
      benchmark::DoNotOptimize(&j);
    }
  }
  set_bytes(st, c.text_bytes);
}

// One parser for the whole run, as simdjson is meant to be used: its buffers are
// allocated on the first parse and reused after that. The messages are read as one
// document stream from one buffer, the layout simdjson reads fastest.
void parse_simdjson(benchmark::State& st, const Corpus& c) {
  // The parser is created outside the timed loop, so only the first iteration pays for allocating
  // its buffers.
  simdjson::dom::parser parser;
  for (auto _ : st) {
    // A single document needs no stream; continue skips the stream path.
    if (c.texts.size() == 1) {
      simdjson::dom::element e;
      const auto err = parser.parse(c.padded).get(e);
      benchmark::DoNotOptimize(err);
      benchmark::DoNotOptimize(&e);
      continue;
    }
    simdjson::dom::document_stream stream;
    // A stream error marks the run as failed, so its throughput is not reported.
    if (parser.parse_many(c.padded).get(stream) != simdjson::SUCCESS) st.SkipWithError("simdjson stream");
    for (auto doc : stream) {
      simdjson::dom::element e;
      const auto err = doc.get(e);
      benchmark::DoNotOptimize(err);
      benchmark::DoNotOptimize(&e);
    }
  }
  set_bytes(st, c.text_bytes);
}

// ---- write compact and pretty, into a buffer reserved once

template <bool Pretty>
void write_ours(benchmark::State& st, const Corpus& c) {
  std::string out;
  // clear() keeps this capacity, so no iteration reallocates the buffer.
  out.reserve(Pretty ? c.max_pretty : c.max_compact);
  for (auto _ : st) {
    for (const json::JsonValue& v : c.ours) {
      out.clear();
      if constexpr (Pretty)
        json::write_pretty(out, v);
      else
        json::write_compact(out, v);
      benchmark::DoNotOptimize(out.data());
      // ClobberMemory makes the written bytes count as observed, so the write cannot be dropped.
      benchmark::ClobberMemory();
    }
  }
  set_bytes(st, Pretty ? c.pretty_bytes : c.compact_bytes);
}

template <bool Pretty>
void write_rapidjson(benchmark::State& st, const Corpus& c) {
  using Buffer = rapidjson::StringBuffer;
  using W = std::conditional_t<Pretty, rapidjson::PrettyWriter<Buffer>, rapidjson::Writer<Buffer>>;
  // The buffer starts with the capacity of the longest output; Clear empties it but keeps that
  // capacity.
  Buffer sb(nullptr, Pretty ? c.max_pretty : c.max_compact);
  W w(sb);
  // Two-space indent, the same width as nlohmann's dump(2) below.
  if constexpr (Pretty) w.SetIndent(' ', 2);
  for (auto _ : st) {
    for (const auto& d : c.rapid) {
      sb.Clear();
      // Reset readies the writer for a new root; a writer takes only one complete document
      // otherwise.
      w.Reset(sb);
      d->Accept(w);
      benchmark::DoNotOptimize(sb.GetString());
      benchmark::ClobberMemory();
    }
  }
  set_bytes(st, Pretty ? c.pretty_bytes : c.compact_bytes);
}

template <bool Pretty>
void write_nlohmann(benchmark::State& st, const Corpus& c) {
  for (auto _ : st) {
    for (const nlohmann::json& j : c.nlohmann) {
      // dump returns a new string on each call, so nlohmann's time includes that allocation; -1
      // gives compact output and 2 an indent of two spaces.
      std::string s = j.dump(Pretty ? 2 : -1);
      benchmark::DoNotOptimize(s.data());
      benchmark::ClobberMemory();
    }
  }
  set_bytes(st, Pretty ? c.pretty_bytes : c.compact_bytes);
}

// ---- results

// Passes everything to the usual display reporter and keeps each benchmark's
// bytes per second: the median when repetitions were asked for, else the mean.
class CollectingReporter : public benchmark::BenchmarkReporter {
 public:
  // Takes ownership of the display reporter through display_.
  explicit CollectingReporter(benchmark::BenchmarkReporter* display) : display_(display) {}

  bool ReportContext(const Context& context) override { return display_->ReportContext(context); }
  // Every run is shown first. Then iteration runs add to sum and count, while among the aggregates
  // only the median is kept. For example, repetitions of 100, 110 and 120 MB/s with a median
  // aggregate of 110 give 110, and without aggregates 330/3.
  void ReportRuns(const std::vector<Run>& runs) override {
    display_->ReportRuns(runs);
    for (const Run& run : runs) {
      const auto it = run.counters.find("bytes_per_second");
      if (it == run.counters.end()) continue;
      // Keyed by the name given at registration, such as "parse/page/ours", which is how
      // print_summary looks results up.
      Entry& e = results_[run.run_name.function_name];
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") e.median = it->second.value;
      } else {
        e.sum += it->second.value;
        ++e.count;
      }
    }
  }
  void Finalize() override { display_->Finalize(); }

  // Gives the median when one was recorded, else the mean of the iteration runs, and nullopt when
  // the name never ran.
  std::optional<double> bytes_per_second(const std::string& name) const {
    const auto it = results_.find(name);
    if (it == results_.end()) return std::nullopt;
    if (it->second.median) return it->second.median;
    if (it->second.count == 0) return std::nullopt;
    return it->second.sum / it->second.count;
  }

 private:
  struct Entry {
    double sum = 0;
    int count = 0;
    std::optional<double> median;
  };
  std::unique_ptr<benchmark::BenchmarkReporter> display_;
  std::map<std::string, Entry> results_;
};

// Op and doc combine with a library name into the registered "op/doc/library" names; kDocs follows
// the order of kInputFiles.
const char* const kOps[] = {"parse", "compact", "pretty"};
const char* const kDocs[] = {"page", "floats", "messages"};

void print_summary(const CollectingReporter& r) {
  const auto mbs = [&](const std::string& name) -> std::optional<double> {
    auto v = r.bytes_per_second(name);
    // Decimal megabytes, matching the MB/s heading.
    if (v) *v /= 1e6;
    return v;
  };
  const auto cell = [](std::optional<double> v, const char* fmt) {
    char buf[32];
    // A benchmark with no result, for example one left out by --benchmark_filter, shows as "-".
    if (v)
      std::snprintf(buf, sizeof buf, fmt, *v);
    else
      std::snprintf(buf, sizeof buf, "%s", "-");
    return std::string(buf);
  };
  const auto ratio = [](std::optional<double> a, std::optional<double> b) -> std::optional<double> {
    // A missing side or a zero peer gives no ratio instead of a division by zero; for example 500
    // and 400 MB/s give 1.25.
    if (!a || !b || *b == 0) return std::nullopt;
    return *a / *b;
  };

  std::printf(
      "\nThroughput in MB/s (10^6 bytes per second; writing counts the bytes of our output)\n"
      "rapidjson_strict: RapidJSON parsing with full-precision floats and UTF-8 checks, as ours does\n"
      "simdjson: its DOM parser, reused from one document to the next\n\n");
  std::printf("%-18s %10s %10s %10s %12s %10s %15s %14s %16s %14s\n", "", "ours", "rapidjson", "nlohmann",
              "rj_strict", "simdjson", "ours/rapidjson", "ours/nlohmann", "ours/rj_strict", "ours/simdjson");
  std::vector<std::string> lines;
  for (const char* op : kOps) {
    for (const char* doc : kDocs) {
      const std::string base = std::string(op) + "/" + doc + "/";
      const auto ours = mbs(base + "ours"), rj = mbs(base + "rapidjson"), nl = mbs(base + "nlohmann"),
                 strict = mbs(base + "rapidjson_strict"), simd = mbs(base + "simdjson");
      // A row is printed when at least one of ours, rapidjson or nlohmann ran.
      if (!ours && !rj && !nl) continue;
      const std::string label = std::string(op) + " " + doc;
      std::printf("%-18s %10s %10s %10s %12s %10s %15s %14s %16s %14s\n", label.c_str(),
                  cell(ours, "%.1f").c_str(), cell(rj, "%.1f").c_str(), cell(nl, "%.1f").c_str(),
                  cell(strict, "%.1f").c_str(), cell(simd, "%.1f").c_str(), cell(ratio(ours, rj), "%.2f").c_str(),
                  cell(ratio(ours, nl), "%.2f").c_str(), cell(ratio(ours, strict), "%.2f").c_str(),
                  cell(ratio(ours, simd), "%.2f").c_str());
      // Repeats the two main ratios of each row as single lines after the table.
      lines.push_back(label + ": ours/rapidjson = " + cell(ratio(ours, rj), "%.2f") +
                      ", ours/nlohmann = " + cell(ratio(ours, nl), "%.2f"));
    }
  }
  std::printf("\n");
  for (const std::string& l : lines) std::printf("%s\n", l.c_str());

  struct Goal {
    const char* what;
    const char* ours;
    const char* peer;
    double at_least;
  };
  // Each goal is a minimum for ours/peer throughput; for example, parsing the page must reach at
  // least 1.1 times RapidJSON's MB/s.
  const Goal goals[] = {
      {"parse page vs RapidJSON", "parse/page/ours", "parse/page/rapidjson", 1.1},
      {"parse messages vs RapidJSON", "parse/messages/ours", "parse/messages/rapidjson", 1.0},
      {"parse floats vs RapidJSON", "parse/floats/ours", "parse/floats/rapidjson", 0.8},
      {"parse page vs simdjson", "parse/page/ours", "parse/page/simdjson", 0.5},
      {"parse page vs nlohmann/json", "parse/page/ours", "parse/page/nlohmann", 4.0},
      {"compact page vs RapidJSON", "compact/page/ours", "compact/page/rapidjson", 1.4},
      {"pretty floats vs RapidJSON", "pretty/floats/ours", "pretty/floats/rapidjson", 1.0},
  };
  std::printf("\nGoals:\n");
  for (const Goal& g : goals) {
    const auto v = ratio(mbs(g.ours), mbs(g.peer));
    // A goal whose two benchmarks did not both run is left out silently.
    if (!v) continue;
    std::printf("  %-30s %.2f (at least %.1f): %s\n", g.what, *v, g.at_least,
                *v >= g.at_least ? "met" : "NOT MET");
  }
}

void print_help() {
  benchmark::PrintDefaultHelp();
  std::fprintf(
      stdout,
      "  [--data-dir=DIR]  where the inputs are (made there when missing); default " TARMEL_BENCH_DATA_DIR
      "\n");
}

}  // namespace

int main(int argc, char** argv) {
  // Initialize removes the flags the benchmark library knows from argv and leaves --data-dir for
  // the loop below.
  benchmark::Initialize(&argc, argv, print_help);
  fs::path dir = TARMEL_BENCH_DATA_DIR;
  int rest = 1;
  // Compacts argv in place, keeping argv[0] and dropping every --data-dir= (11 characters), with
  // the last one winning; everything else stays for the unknown-argument check.
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--data-dir=", 11) == 0)
      dir = argv[i] + 11;
    else
      argv[rest++] = argv[i];
  }
  argc = rest;
  // Any argument still left is unknown, and the program exits with 2.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  // Other build types only get a warning; the run still goes on.
  if (std::strcmp(TARMEL_BUILD_TYPE, "Release") != 0)
    std::fprintf(stderr,
                 "json_bench: built as %s; configure with -DCMAKE_BUILD_TYPE=Release for real figures\n",
                 TARMEL_BUILD_TYPE[0] ? TARMEL_BUILD_TYPE : "(no build type)");
  if (!ensure_inputs(dir)) return 1;

  std::vector<std::unique_ptr<Corpus>> corpora;
  // Index i pairs kDocs[i] with kInputFiles[i].
  for (std::size_t i = 0; i < std::size(kDocs); ++i) {
    auto c = std::make_unique<Corpus>();
    c->name = kDocs[i];
    auto text = read_file(dir / kInputFiles[i]);
    if (!text) {
      std::fprintf(stderr, "json_bench: cannot read %s\n", (dir / kInputFiles[i]).string().c_str());
      return 1;
    }
    c->storage = std::move(*text);
    // Views are taken only after storage has its final contents, so they keep pointing into it.
    const std::string_view all = c->storage;
    if (c->name == "messages") {
      // Splits on '\n' and skips empty lines; a last line without a newline is still taken. For
      // example, "a\n\nb" gives "a" and "b".
      for (std::size_t pos = 0; pos < all.size();) {
        std::size_t nl = all.find('\n', pos);
        if (nl == std::string_view::npos) nl = all.size();
        if (nl > pos) c->texts.push_back(all.substr(pos, nl - pos));
        pos = nl + 1;
      }
    } else {
      c->texts.push_back(all);
    }
    // Every input is checked before any benchmark is registered, so one bad input stops the
    // program with 1 before any timing.
    if (!prepare(*c)) return 1;
    benchmark::AddCustomContext("input " + c->name, std::to_string(c->texts.size()) + " text(s), " +
                                                        std::to_string(c->text_bytes) + " bytes");
    corpora.push_back(std::move(c));
  }
  benchmark::AddCustomContext("build type", TARMEL_BUILD_TYPE);

  for (const auto& cp : corpora) {
    // The lambdas hold this raw pointer; corpora lives until main returns, which keeps it valid
    // through RunSpecifiedBenchmarks.
    const Corpus* c = cp.get();
    const std::string d = "/" + c->name + "/";
    const auto add = [&](const std::string& name, void (*fn)(benchmark::State&, const Corpus&)) {
      benchmark::RegisterBenchmark(name.c_str(), [fn, c](benchmark::State& st) {
        fn(st, *c);
      })->Unit(benchmark::kMillisecond);
    };
    add("parse" + d + "ours", parse_ours);
    add("parse" + d + "rapidjson", parse_rapidjson<rapidjson::kParseDefaultFlags>);
    // The strict variant turns on full-precision floats and UTF-8 validation, as the summary's
    // legend states.
    add("parse" + d + "rapidjson_strict",
        parse_rapidjson<rapidjson::kParseFullPrecisionFlag | rapidjson::kParseValidateEncodingFlag>);
    add("parse" + d + "nlohmann", parse_nlohmann);
    add("parse" + d + "simdjson", parse_simdjson);
    add("compact" + d + "ours", write_ours<false>);
    add("compact" + d + "rapidjson", write_rapidjson<false>);
    add("compact" + d + "nlohmann", write_nlohmann<false>);
    add("pretty" + d + "ours", write_ours<true>);
    add("pretty" + d + "rapidjson", write_rapidjson<true>);
    add("pretty" + d + "nlohmann", write_nlohmann<true>);
  }

  // The collecting reporter forwards everything to the default display and keeps the throughputs
  // the summary prints after all runs.
  CollectingReporter reporter(benchmark::CreateDefaultDisplayReporter());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_summary(reporter);
  benchmark::Shutdown();
  return 0;
}
