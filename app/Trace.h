#pragma once

#include <json/value.h>

#include <QString>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

struct DeviceInfo;

// What the program shows and does, as JSON lines, one event a line, each with
// a "kind". Written from any thread; each line is written whole.
class Trace {
 public:
  // Opens (truncates) the file; IsOpen() tells whether that worked.
  explicit Trace(const std::string& path);
  ~Trace();
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  bool IsOpen() const { return m_file != nullptr; }
  void Write(const Json::Value& event);

  // Convenience for the kinds the window writes.
  void Text(int x, int y, unsigned color, const QString& text);
  void MessageBox(const QString& text);
  void Dialog(const QString& title, const QString& text);
  void Event(const char* kind);
  // A tablet's connection: its R&D code, ids, report kind and battery level.
  void Connected(const DeviceInfo& info, int battery);

  static std::string ColorName(unsigned rgb);  // "#rrggbb"

 private:
  std::mutex m_mutex;
  std::FILE* m_file = nullptr;
};
