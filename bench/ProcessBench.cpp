// The whole program as a person meets it: how long it takes from start to
// its first frame and out again, its peak memory, and what it costs a core
// while it waits with no tablet. Each figure comes with the same figure of
// a reference measured in the same run: a Qt program that shows one empty
// window (this program, run with --reference-window), so the load of the
// machine and Qt's own start-up show in both.
//
//   ostrelix_process_bench [--runs N] [--idle-seconds S] [PROGRAM]
//
// Start to first frame: `PROGRAM --run-for 0.01` shows the window, draws it
// once (offscreen) and quits at once; the wall time from fork to exit,
// median of N runs. Peak memory: the largest max RSS of those runs, and of
// a run of the built-in demo for 3 s (getrusage of the child). Idle: the CPU
// time of every thread of a run without --simulate (no tablet), read from
// /proc/PID/task/*/schedstat (nanoseconds) over S seconds after a second of
// start-up.
//
// The runs get a folder of their own for settings, state and results.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Child {
  pid_t pid = -1;
  Clock::time_point started;
};

std::string g_folder;  // the runs' own folder

Child Start(const std::vector<std::string>& arguments) {
  Child child;
  child.started = Clock::now();
  child.pid = fork();
  if (child.pid == 0) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("HOME", g_folder.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (g_folder + "/config").c_str(), 1);
    setenv("XDG_STATE_HOME", (g_folder + "/state").c_str(), 1);
    setenv("XDG_DATA_HOME", (g_folder + "/data").c_str(), 1);
    // No output of the runs in the bench's table.
    if (std::freopen("/dev/null", "w", stdout) == nullptr || std::freopen("/dev/null", "w", stderr) == nullptr) {
      _exit(126);
    }
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return child;
}

struct Ended {
  double seconds = 0;
  double maxRssKiB = 0;
  int status = 0;
};

Ended Wait(const Child& child) {
  Ended ended;
  rusage usage{};
  wait4(child.pid, &ended.status, 0, &usage);
  ended.seconds = std::chrono::duration<double>(Clock::now() - child.started).count();
  ended.maxRssKiB = static_cast<double>(usage.ru_maxrss);
  return ended;
}

// The CPU time so far of every thread of pid, in nanoseconds.
uint64_t ThreadsCpuNs(pid_t pid) {
  uint64_t total = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream in(task.path() / "schedstat");
    uint64_t runNs = 0;
    if (in >> runNs) total += runNs;
  }
  return total;
}

struct Figures {
  double startMs = 0;      // median start to first frame and out
  double peakKiB = 0;      // largest max RSS
  double idlePercent = 0;  // of one core
  bool failed = false;
};

Figures Measure(const std::vector<std::string>& command, int runs, bool withDemo) {
  Figures figures;
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    std::vector<std::string> run = command;
    run.insert(run.end(), {"--run-for", "0.01"});
    const Ended ended = Wait(Start(run));
    if (!WIFEXITED(ended.status) || WEXITSTATUS(ended.status) != 0) figures.failed = true;
    times.push_back(ended.seconds * 1000.0);
    figures.peakKiB = std::max(figures.peakKiB, ended.maxRssKiB);
  }
  std::sort(times.begin(), times.end());
  figures.startMs = times[times.size() / 2];
  if (withDemo) {
    std::vector<std::string> demo = command;
    demo.insert(demo.end(), {"--run-for", "3"});
    const Ended ended = Wait(Start(demo));
    if (!WIFEXITED(ended.status) || WEXITSTATUS(ended.status) != 0) figures.failed = true;
    figures.peakKiB = std::max(figures.peakKiB, ended.maxRssKiB);
  }
  return figures;
}

double IdlePercent(std::vector<std::string> command, double idleSeconds, bool* failed) {
  command.insert(command.end(), {"--run-for", std::to_string(idleSeconds + 3.0)});
  const Child child = Start(command);
  std::this_thread::sleep_for(std::chrono::seconds(1));  // start-up
  const uint64_t before = ThreadsCpuNs(child.pid);
  const auto from = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
  const uint64_t after = ThreadsCpuNs(child.pid);
  const double wall = std::chrono::duration<double>(Clock::now() - from).count();
  const Ended ended = Wait(child);
  if (!WIFEXITED(ended.status) || WEXITSTATUS(ended.status) != 0 || before == 0) *failed = true;
  return static_cast<double>(after - before) / (wall * 1e9) * 100.0;
}

// The reference: one empty window, shown, drawn and closed as the program's.
int ReferenceWindow(int argc, char** argv) {
  QApplication app(argc, argv);
  double seconds = 0;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--run-for") seconds = std::atof(argv[i + 1]);
  }
  QWidget window;
  window.resize(800, 600);
  window.show();
  QTimer::singleShot(static_cast<int>(seconds * 1000), &app, [&window] {
    window.close();
    QApplication::quit();
  });
  return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--reference-window") {
    return ReferenceWindow(argc, argv);
  }
  int runs = 10;
  double idleSeconds = 20;
  std::string program = OSTRELIX_BINARY;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (argument == "--idle-seconds" && i + 1 < argc) {
      idleSeconds = std::max(1.0, std::atof(argv[++i]));
    } else {
      program = argument;
    }
  }
  char folder[] = "/tmp/ostrelix-process-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  g_folder = folder;
  char self[4096] = {};
  const ssize_t selfLength = readlink("/proc/self/exe", self, sizeof self - 1);
  if (selfLength <= 0) return 1;
  const std::string results = "--results=" + g_folder + "/results.sqlite";

  const std::vector<std::string> reference = {self, "--reference-window"};
  const std::vector<std::string> plain = {program, results};
  const std::vector<std::string> simulated = {program, results, "--simulate"};

  bool failed = false;
  const Figures ref = Measure(reference, runs, false);
  const Figures without = Measure(plain, runs, false);
  const Figures with = Measure(simulated, runs, true);
  const double refIdle = IdlePercent(reference, idleSeconds, &failed);
  const double idle = IdlePercent(plain, idleSeconds, &failed);
  failed = failed || ref.failed || without.failed || with.failed;

  std::printf("%-34s %14s %14s %14s\n", "", "start-exit ms", "peak RSS MiB", "idle % core");
  std::printf("%-34s %14.1f %14.1f %14.4f\n", "reference: one empty Qt window", ref.startMs, ref.peakKiB / 1024.0,
              refIdle);
  std::printf("%-34s %14.1f %14.1f %14.4f\n", "ostrelix, no tablet", without.startMs, without.peakKiB / 1024.0, idle);
  std::printf("%-34s %14.1f %14.1f %14s\n", "ostrelix --simulate (demo 3 s)", with.startMs, with.peakKiB / 1024.0, "-");
  std::printf("(%d runs each, median; idle over %.0f s; peak is the largest max RSS)\n", runs, idleSeconds);
  if (failed) std::printf("a run failed (exit status not 0): the figures are not to be trusted\n");
  std::error_code error;
  std::filesystem::remove_all(g_folder, error);
  return failed ? 1 : 0;
}
