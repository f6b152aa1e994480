/*
 * Turns events of the program into JSON lines and passes them to one checked writer. The methods
 * for the separate kinds build a JSON object and hand it to Write, which formats it and takes the
 * mutex for the output alone. The constructor picks the destination; after that the mutex guards
 * each use of the writer.
 */
#include "app/Trace.h"

#include <json/writer.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "config/TextConversions.h"
#include "device/DeviceInfo.h"
#include "qc/check/CheckResult.h"

namespace {

// The name the writer is given for its destination, worded to fit into a message.
std::string NameOf(const std::string& path) {
  return path == "-" ? "the trace on standard output" : "the trace " + path;
}

}  // namespace

Trace::Trace(const std::string& path, CheckedWriter::Reporter reporter) : m_writer(NameOf(path), std::move(reporter)) {
  // A lone "-" means standard output; a file of that name has to be given with a folder, as in
  // "./-". Only the branch that opens a path can fill m_openError.
  if (path == "-") {
    m_writer.Adopt(STDOUT_FILENO, false);
  } else {
    // Emptied and written in place, so that it can be read while the program
    // runs; a link, a device, a FIFO or a folder there is refused.
    m_writer.Open(path, TargetFile::Mode::Truncate, TargetFile::Access::Shared, &m_openError);
  }
}

bool Trace::IsOpen() const {
  // Even a query takes the lock, since another thread may be writing or closing; the mutex is
  // mutable for the sake of these const methods.
  MutexLock lock(m_mutex);
  return m_writer.isOpen();
}

bool Trace::failed() const {
  MutexLock lock(m_mutex);
  return m_writer.failed();
}

void Trace::Write(const Json::Value& event) {
  Json::StreamWriterBuilder builder;
  // With no indentation JsonCpp puts the whole object on one line, and line ends inside strings
  // are escaped, so an event can't spread over two lines.
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  // The line is built before the lock is taken, so threads wait for each other only during the
  // output. The line end belongs to the same string, so no other event can slip in before it.
  // JsonCpp sorts the keys by name: "kind" need not come first.
  const std::string line = Json::writeString(builder, event) + "\n";
  MutexLock lock(m_mutex);
  // Without an open writer the event is dropped, so callers needn't ask IsOpen() first.
  if (m_writer.isOpen()) {
    // Written straight to the file (no buffer), so the trace can be read while
    // the program runs.
    m_writer.Write(line);
  }
}

void Trace::Close() {
  MutexLock lock(m_mutex);
  m_writer.Close();
}

std::string Trace::ColorName(unsigned rgb) {
  // Room for "#", six digits and the closing null. The mask drops the alpha byte, so 0xff1b7f35
  // gives "#1b7f35"; unmasked, it would print eight digits and be cut to "#ff1b7f".
  char name[8];
  std::snprintf(name, sizeof name, "#%06x", rgb & 0xFFFFFFu);
  return name;
}

void Trace::Text(int x, int y, unsigned color, const QString& text) {
  Json::Value event;
  event["kind"] = "text";
  event["x"] = x;
  event["y"] = y;
  event["color"] = ColorName(color);
  event["text"] = text.toStdString();
  Write(event);
}

void Trace::MessageBox(const QString& text) {
  Json::Value event;
  event["kind"] = "messageBox";
  event["text"] = text.toStdString();
  Write(event);
}

void Trace::Dialog(const QString& title, const QString& text) {
  Json::Value event;
  event["kind"] = "dialog";
  event["title"] = title.toStdString();
  event["text"] = text.toStdString();
  Write(event);
}

// For events that carry nothing but their kind, which must not be null.
void Trace::Event(const char* kind) {
  Json::Value event;
  event["kind"] = kind;
  Write(event);
}

void Trace::Connected(const DeviceInfo& info, int battery) {
  Json::Value event;
  event["kind"] = "connected";
  event["rdCode"] = QString::fromStdU16String(info.rdCode).toStdString();
  event["vendorId"] = info.vendorId;
  event["productId"] = info.productId;
  event["reportKind"] = info.reportKind;
  event["battery"] = battery;
  Write(event);
}

// The leading :: is needed because inside the class the plain name means this method, not the
// struct.
void Trace::CheckItem(const ::CheckItem& item) {
  Json::Value event;
  event["kind"] = "check";
  event["item"] = item.name;
  event["state"] = ItemStateName(item.state);
  event["figure"] = item.figure;
  Write(event);
}

void Trace::Failing(const ::CheckItem& item, const std::string& resultId) {
  Json::Value event;
  event["kind"] = "failing";
  event["item"] = item.name;
  event["figure"] = item.figure;
  event["resultId"] = resultId;
  Write(event);
}

void Trace::Verdict(const CheckResult& result, const char* kept) {
  const auto names = [](const std::vector<std::string>& list) {
    // Created as an array so that an empty list is written as [] and not as null.
    Json::Value array(Json::arrayValue);
    for (const std::string& name : list) array.append(name);
    return array;
  };
  Json::Value event;
  event["kind"] = "verdict";
  event["verdict"] = VerdictName(result.verdict);
  event["serial"] = result.serial;
  event["failed"] = names(result.FailedItems());
  event["errors"] = names(result.ErrorItems());
  event["resultId"] = result.resultId;
  event["rdCode"] = WideToUtf8(result.identity.rdCode);
  event["source"] = ResultSourceName(result.source);
  event["kept"] = kept;
  Write(event);
}

void Trace::StoreMessage(const QString& text) {
  Json::Value event;
  event["kind"] = "storeMessage";
  event["text"] = text.toStdString();
  Write(event);
}

void Trace::TestReport(const std::string& resultId, const std::string& file, bool written) {
  Json::Value event;
  event["kind"] = "testReport";
  event["resultId"] = resultId;
  event["file"] = file;
  event["written"] = written;
  Write(event);
}

// All three fields are written whether or not the check began, so a reader finds the same keys
// either way.
void Trace::CheckAgain(bool begun, const std::string& reason, const std::string& endedResultId) {
  Json::Value event;
  event["kind"] = "checkAgain";
  event["begun"] = begun;
  event["reason"] = reason;
  event["endedResultId"] = endedResultId;
  Write(event);
}

void Trace::ChecklistFolded(bool folded) {
  Json::Value event;
  event["kind"] = "checklistFolded";
  event["folded"] = folded;
  Write(event);
}

void Trace::Recording(bool on) {
  Json::Value event;
  event["kind"] = "recording";
  event["on"] = on;
  Write(event);
}

void Trace::Warning(const std::string& text) {
  Json::Value event;
  event["kind"] = "warning";
  event["text"] = text;
  Write(event);
}

void Trace::Refused(const std::string& node, const std::string& identity, int error, const std::string& reason) {
  Json::Value event;
  event["kind"] = "refused";
  event["node"] = node;
  event["identity"] = identity;
  event["error"] = error;
  event["reason"] = reason;
  Write(event);
}

void Trace::UnkeptResults(std::size_t count, std::size_t left, const std::string& savedTo) {
  Json::Value event;
  event["kind"] = "unkeptResults";
  // The cast names one exact JsonCpp integer type, as std::size_t is a different type from
  // platform to platform.
  event["count"] = Json::UInt64(count);
  event["left"] = Json::UInt64(left);
  event["savedTo"] = savedTo;
  Write(event);
}
