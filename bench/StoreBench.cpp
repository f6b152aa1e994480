// What keeping results costs: storing one on the station, handing one to the
// recorder (the GUI thread's share), exporting 100,000 of them to CSV and to
// JSON beside two references in the same run: stepping through the same rows
// writing nothing (ScanRows), and the sqlite3 tool's own CSV export of the
// same file (Sqlite3ToolCsv).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "store/ResultExport.h"
#include "store/ResultRecorder.h"
#include "store/SqliteResultStore.h"

extern char** environ;

namespace {

class Folder {
 public:
  Folder() {
    std::string pattern = "/tmp/ostrelix-bench-XXXXXX";
    m_path = mkdtemp(pattern.data()) != nullptr ? pattern : "/tmp";
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

CheckResult Result(int64_t n) {
  CheckResult r;
  char id[64];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012lld", static_cast<long long>(n % 1'000'000'000'000));
  r.resultId = id;
  r.station = "line-3";
  r.account = "qc";
  r.serial = "SN-" + std::to_string(n) + ",\"x\"";
  r.startUtcMs = 1'780'000'000'000 + n * 1000;
  r.endUtcMs = r.startUtcMs + 40'000;
  r.identity.maxX = 50800;
  r.identity.maxY = 31750;
  r.identity.maxPressure = 8191;
  r.identity.rdCode = u"V1k2";
  r.identity.firmwareDate = u"261201";
  r.timing = TimingFigures{1200, 3'900'000, 4'000'000, 4'400'000, 9'000'000, 120'000.5, 0};
  r.timing.heldEpisodes = 1;
  r.timing.heldMaxNs = 21'000'000;
  r.identity.vendorId = 0x256c;
  r.identity.productId = 0x6d;
  r.programVersion = "1.4.0";
  r.modelName = "Demo tablet";
  // A golden-model entry of the size the demo's has.
  r.goldenModel = R"({"identity":{"maxX":50800,"maxY":31750,"maxPressure":8191,"lpi":5080,"penButtonCount":2,)"
                  R"("expressKeyCount":8},"rdCode":"V1k2","rate":{"minHz":180,"maxHz":320},"pressure":0.95})";
  // The items of the demo tablet: 16 of them with their figures.
  for (const char* name : {"identity",      "pen nib",       "pen lower button", "pen upper button", "pen pressure",
                           "pen corners",   "express key 1", "express key 2",    "express key 3",    "express key 4",
                           "express key 5", "express key 6", "express key 7",    "express key 8",    "dial",
                           "slider",        "touch",         "report rate",      "report intervals", "report gaps"}) {
    r.items.push_back({name, ItemState::Pass, "250.0 Hz (180..320 Hz)"});
  }
  r.verdict = n % 10 == 0 ? Verdict::Fail : Verdict::Pass;
  return r;
}

void StoreOneResult(benchmark::State& state) {
  Folder folder;
  SqliteResultStore store(folder / "results.sqlite");
  if (!store.Open().ok()) {
    state.SkipWithError("cannot open the store");
    return;
  }
  int64_t n = 0;
  for (auto _ : state) {
    const CheckResult r = Result(++n);
    if (!store.Put(std::span(&r, 1)).ok()) {
      state.SkipWithError("cannot store");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(StoreOneResult)->Unit(benchmark::kMillisecond)->UseRealTime();

// The GUI thread's part: handing a result over returns before it is stored.
void RecordOneResult(benchmark::State& state) {
  Folder folder;
  ResultRecorder::Options options;
  options.databasePath = folder / "results.sqlite";
  options.fallbackPath = folder / "unstored.jsonl";
  ResultRecorder recorder(options, {});
  int64_t n = 0;
  for (auto _ : state) {
    recorder.Record(Result(++n));
  }
  // After the timed loop: the results reach the store before the next run.
  recorder.WaitUntilSettled(std::chrono::minutes(5));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(RecordOneResult)->Unit(benchmark::kMicrosecond)->Iterations(1000);

// A store of `count` results, made once for the export benchmarks.
const std::string& FilledStore(int64_t count) {
  static Folder folder;
  static std::string path;
  static int64_t filled = 0;
  if (filled != count) {
    path = folder / ("results-" + std::to_string(count) + ".sqlite");
    SqliteResultStore store(path);
    store.Open();
    std::vector<CheckResult> batch;
    for (int64_t n = 1; n <= count; ++n) {
      batch.push_back(Result(n));
      if (batch.size() == 5000 || n == count) {
        store.Put(batch);
        batch.clear();
      }
    }
    filled = count;
  }
  return path;
}

void ExportCsv(benchmark::State& state) {
  const std::string& database = FilledStore(state.range(0));
  Folder out;
  for (auto _ : state) {
    const ExportOutcome outcome = ExportResults(database, out / "results.csv", {});
    if (!outcome.ok || outcome.results != state.range(0)) {
      state.SkipWithError(outcome.message.c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["MB"] = static_cast<double>(std::filesystem::file_size(out / "results.csv")) / 1e6;
}

// Reference: stepping through the same rows, writing nothing.
void ScanRows(benchmark::State& state) {
  const std::string& database = FilledStore(state.range(0));
  for (auto _ : state) {
    SqliteResultStore store(database);
    store.Open(SqliteResultStore::Mode::ReadOnly);
    int64_t rows = 0;
    store.QueryRows({}, [&rows](const StoredRow&) {
      ++rows;
      return true;
    });
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void ExportJson(benchmark::State& state) {
  const std::string& database = FilledStore(state.range(0));
  Folder out;
  for (auto _ : state) {
    const ExportOutcome outcome = ExportResults(database, out / "results.json", {});
    if (!outcome.ok || outcome.results != state.range(0)) {
      state.SkipWithError(outcome.message.c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["MB"] = static_cast<double>(std::filesystem::file_size(out / "results.json")) / 1e6;
}

// Reference: the sqlite3 tool's CSV of every column of the same rows, into a
// file (skipped where the tool is not installed).
void Sqlite3ToolCsv(benchmark::State& state) {
  const std::string& database = FilledStore(state.range(0));
  Folder out;
  const std::string output = out / "tool.csv";
  const std::string tool = "/usr/bin/sqlite3";
  if (access(tool.c_str(), X_OK) != 0) {
    state.SkipWithError("no /usr/bin/sqlite3");
    return;
  }
  for (auto _ : state) {
    std::vector<std::string> args = {
        tool,   "-readonly",         "-csv",   "-header",
        "-cmd", ".output " + output, database, "SELECT * FROM results ORDER BY started_utc, result_id"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv.data(), environ) != 0 ||
        waitpid(pid, &status, 0) != pid || status != 0) {
      state.SkipWithError("sqlite3 failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["MB"] = static_cast<double>(std::filesystem::file_size(output)) / 1e6;
}

BENCHMARK(ScanRows)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(Sqlite3ToolCsv)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(ExportCsv)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(ExportJson)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
