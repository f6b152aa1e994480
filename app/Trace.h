#pragma once

#include <json/value.h>

#include <QString>
#include <string>

#include "config/CheckedWriter.h"
#include "system/ThreadSafety.h"

struct CheckItem;
struct CheckResult;
struct DeviceInfo;

// What the program shows and does, as JSON lines, one event a line, each with
// a "kind". Written from any thread; each line is written whole. Every write
// is checked: the first failure is told once on standard error (see
// CheckedWriter), and the run's exit status says so.
class Trace {
 public:
  // Opens the file, emptied, under the rule for the program's files
  // (config/TargetFile.h: a regular file or a new one, never a link, device,
  // FIFO or folder), or writes to standard output for "-"; IsOpen() tells
  // whether that worked, openError() why not.
  explicit Trace(const std::string& path, CheckedWriter::Reporter reporter = CheckedWriter::StderrReporter());
  ~Trace() = default;
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  bool IsOpen() const;
  const std::string& openError() const { return m_openError; }
  // Whether a line could not be written.
  bool failed() const;
  void Write(const Json::Value& event);
  // Closes the file; a failure is told as a failed write would be.
  void Close();

  // Convenience for the kinds the window writes.
  void Text(int x, int y, unsigned color, const QString& text);
  void MessageBox(const QString& text);
  void Dialog(const QString& title, const QString& text);
  void Event(const char* kind);
  // A tablet's connection: its R&D code, ids, report kind and battery level.
  void Connected(const DeviceInfo& info, int battery);
  // The checklist (docs/trace-format.md): an item appeared or changed its
  // state ("check"), the check's first failed item ("failing"), the check's
  // end ("verdict"), a trouble of the results store ("storeMessage").
  void CheckItem(const ::CheckItem& item);
  void Failing(const ::CheckItem& item, const std::string& resultId);
  // `kept`: where the result is durable ("store", "fallbackFile") or
  // "nowhere".
  void Verdict(const CheckResult& result, const char* kept);
  void StoreMessage(const QString& text);
  // The test report of a check was written to file (or could not be).
  void TestReport(const std::string& resultId, const std::string& file, bool written);
  // The operator's Check again: begun, or refused and why; the check it ended.
  void CheckAgain(bool begun, const std::string& reason, const std::string& endedResultId);
  // The checklist's dock folded into its strip, or unfolded.
  void ChecklistFolded(bool folded);
  // The recording of connections switched on or off.
  void Recording(bool on);
  // A warning the program gave (also on standard error and in the log).
  void Warning(const std::string& text);
  // A tablet's node the probe found and could not open: why, as errno and text.
  void Refused(const std::string& node, const std::string& identity, int error, const std::string& reason);
  // At the end of a run: results that could not be stored anywhere, how many
  // are left unsaved, and the file the others were saved to.
  void UnkeptResults(std::size_t count, std::size_t left, const std::string& savedTo);

  static std::string ColorName(unsigned rgb);  // "#rrggbb"

 private:
  mutable Mutex m_mutex;  // one line's write
  CheckedWriter m_writer GUARDED_BY(m_mutex);
  std::string m_openError;
};
