#pragma once

// Runs a built program as a child process and gathers what it left: how it
// ended, its standard output and error, and the trace and screenshot it was
// asked to write.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <QFile>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

// How to run it.
struct ProgramLaunch {
  QString program;
  QStringList arguments;
  // The child's environment is the test's, with these set and removed.
  QMap<QString, QString> set;
  QStringList unset;
  // Given: `--trace FILE` and `--screenshot FILE` go before the arguments,
  // and the files are read back into the run.
  QString traceFile;
  QString screenshotFile;
  // Given: standard output goes to this file instead of into the run.
  QString outputFile;
  // Runs in the child before the program starts (limits, signals).
  std::function<void()> inChild;
  // A run that takes longer is killed and the test fails.
  std::chrono::milliseconds limit = std::chrono::seconds(60);
};

// What one run left.
struct ProgramRun {
  static constexpr int kNotEnded = -1;  // not started, or killed at the time limit
  static constexpr int kCrashed = -2;   // ended by a signal
  // The exit status, or one of the two above.
  int exitCode = kNotEnded;
  QString output;  // standard output
  QString errors;  // standard error
  std::vector<Json::Value> trace;
  QImage screenshot;
};

// The JSON objects of JSON lines (the probe's --json output, a trace), in
// order; a line that is not JSON fails the test.
inline std::vector<Json::Value> ParseJsonLines(const QString& text) {
  std::vector<Json::Value> values;
  for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts)) {
    std::istringstream in(line.toStdString());
    Json::Value value;
    std::string errors;
    if (Json::parseFromStream(Json::CharReaderBuilder(), in, &value, &errors)) {
      values.push_back(value);
    } else {
      ADD_FAILURE() << "not JSON: " << line.toStdString() << ": " << errors;
    }
  }
  return values;
}

// The same from a file; none when there is no such file.
inline std::vector<Json::Value> ReadJsonLines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return ParseJsonLines(QString::fromUtf8(file.readAll()));
}

inline ProgramRun RunProgram(const ProgramLaunch& launch) {
  QProcess process;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const QString& name : launch.unset) env.remove(name);
  for (auto it = launch.set.begin(); it != launch.set.end(); ++it) env.insert(it.key(), it.value());
  process.setProcessEnvironment(env);
  if (!launch.outputFile.isEmpty()) process.setStandardOutputFile(launch.outputFile);
  if (launch.inChild) process.setChildProcessModifier(launch.inChild);
  QStringList arguments;
  if (!launch.traceFile.isEmpty()) arguments << "--trace" << launch.traceFile;
  if (!launch.screenshotFile.isEmpty()) arguments << "--screenshot" << launch.screenshotFile;
  process.start(launch.program, arguments + launch.arguments);
  ProgramRun run;
  if (!process.waitForStarted()) {
    ADD_FAILURE() << "cannot start " << launch.program.toStdString() << ": " << process.errorString().toStdString();
    return run;
  }
  if (!process.waitForFinished(static_cast<int>(launch.limit.count()))) {
    process.kill();
    process.waitForFinished();
    ADD_FAILURE() << launch.program.toStdString() << " " << launch.arguments.join(' ').toStdString()
                  << " did not end within " << launch.limit.count() << " ms";
    return run;
  }
  run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : ProgramRun::kCrashed;
  run.output = QString::fromUtf8(process.readAllStandardOutput());
  run.errors = QString::fromUtf8(process.readAllStandardError());
  if (!launch.traceFile.isEmpty()) run.trace = ReadJsonLines(launch.traceFile);
  if (!launch.screenshotFile.isEmpty()) run.screenshot.load(launch.screenshotFile);
  return run;
}
