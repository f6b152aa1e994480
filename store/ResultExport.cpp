#include "store/ResultExport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "store/ResultCodec.h"

namespace {

constexpr std::size_t kFlushAt = 1 << 20;

bool EndsWithNoCase(std::string_view text, std::string_view end) {
  if (text.size() < end.size()) return false;
  for (std::size_t i = 0; i < end.size(); ++i) {
    const char c = text[text.size() - end.size() + i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != end[i]) return false;
  }
  return true;
}

// A file written under a temporary name beside its final one.
class OutputFile {
 public:
  explicit OutputFile(std::string path) : m_path(std::move(path)), m_temporary(m_path + ".partial-XXXXXX") {
    m_fd = mkostemp(m_temporary.data(), O_CLOEXEC);
    if (m_fd < 0) m_error = std::strerror(errno);
  }
  ~OutputFile() {
    if (m_fd >= 0) close(m_fd);
    if (!m_done) unlink(m_temporary.c_str());
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  std::string& buffer() { return m_buffer; }
  bool ok() const { return m_error.empty(); }
  const std::string& error() const { return m_error; }

  void FlushIfFull() {
    if (m_buffer.size() >= kFlushAt) Flush();
  }
  void Flush() {
    std::size_t done = 0;
    while (ok() && done < m_buffer.size()) {
      const ssize_t n = write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        m_error = n < 0 ? std::strerror(errno) : "nothing written";
      } else {
        done += static_cast<std::size_t>(n);
      }
    }
    m_buffer.clear();
  }
  // Gives the complete file its name. An export is a copy that can be made
  // again, so it is not forced to the disk first (that would double its time).
  void Finish() {
    Flush();
    if (ok()) {
      fchmod(m_fd, 0644 & ~CurrentUmask());
      if (rename(m_temporary.c_str(), m_path.c_str()) != 0) {
        m_error = std::strerror(errno);
      } else {
        m_done = true;
      }
    }
  }

 private:
  // The process's umask, read without changing it (umask() would change it
  // for every thread for a moment); 022 when it cannot be read.
  static mode_t CurrentUmask() {
    std::FILE* status = std::fopen("/proc/self/status", "re");
    unsigned mask = 022;
    if (status != nullptr) {
      char line[256];
      while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
      }
      std::fclose(status);
    }
    return static_cast<mode_t>(mask & 0777);
  }

  std::string m_path;
  std::string m_temporary;
  std::string m_buffer;
  std::string m_error;
  int m_fd = -1;
  bool m_done = false;
};

// std::to_chars: no locale, and several times faster than snprintf over a
// hundred thousand rows.
void Number(std::string& out, int64_t value) {
  char text[24];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  out.append(text, end);
}

void Fixed(std::string& out, double value, int decimals) {
  char text[64];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  out.append(text, error == std::errc() ? end : text);
}

void Milliseconds(std::string& out, double ns) {
  Fixed(out, ns / 1e6, 3);
}

constexpr const char* kCsvHeader =
    "result_id,station,account,serial,started_utc,ended_utc,verdict,failed,rd_code,oem_code,firmware_date,"
    "secondary_firmware_date,vendor_id,product_id,max_x,max_y,max_pressure,lpi,pen_button_count,express_key_count,"
    "soft_key_count,rate_hz,interval_min_ms,interval_median_ms,interval_p99_ms,interval_max_ms,jitter_ms,gaps,"
    "intervals,items\r\n";

void CsvRow(std::string& out, const StoredRow& r) {
  for (const char* text : {r.resultId, r.station, r.account, r.serial, r.startedUtc, r.endedUtc, r.verdict, r.failed,
                           r.rdCode, r.oemCode, r.firmwareDate, r.secondaryFirmwareDate}) {
    AppendCsvField(out, text);
    out.push_back(',');
  }
  for (const int64_t n : {r.vendorId, r.productId, r.maxX, r.maxY, r.maxPressure, r.lpi, r.penButtonCount,
                          r.expressKeyCount, r.softKeyCount}) {
    Number(out, n);
    out.push_back(',');
  }
  Fixed(out, r.rateHz, 2);
  for (const double ns : {static_cast<double>(r.minNs), static_cast<double>(r.medianNs), static_cast<double>(r.p99Ns),
                          static_cast<double>(r.maxNs), r.jitterNs}) {
    out.push_back(',');
    Milliseconds(out, ns);
  }
  out.push_back(',');
  Number(out, r.gaps);
  out.push_back(',');
  Number(out, r.intervals);
  out.push_back(',');
  AppendCsvField(out, r.items);
  out += "\r\n";
}

}  // namespace

std::optional<ExportFormat> ExportFormatOf(std::string_view path) {
  if (EndsWithNoCase(path, ".csv")) return ExportFormat::Csv;
  if (EndsWithNoCase(path, ".json")) return ExportFormat::Json;
  return std::nullopt;
}

std::optional<Verdict> ParseVerdictFilter(std::string_view text) {
  if (text.size() == 4 && EndsWithNoCase(text, "pass")) return Verdict::Pass;
  if (text.size() == 4 && EndsWithNoCase(text, "fail")) return Verdict::Fail;
  return std::nullopt;
}

void AppendCsvField(std::string& out, std::string_view field) {
  const bool quote = field.find_first_of(",\"\r\n") != std::string_view::npos ||
                     (!field.empty() &&
                      (field.front() == ' ' || field.back() == ' ' || field.front() == '\t' || field.back() == '\t'));
  if (!quote) {
    out.append(field);
    return;
  }
  out.push_back('"');
  for (;;) {
    const std::size_t q = field.find('"');
    if (q == std::string_view::npos) {
      out.append(field);
      break;
    }
    out.append(field.substr(0, q + 1));
    out.push_back('"');
    field.remove_prefix(q + 1);
  }
  out.push_back('"');
}

ExportOutcome ExportResults(const std::string& databasePath, const std::string& outputPath,
                            const ResultFilter& filter) {
  ExportOutcome outcome;
  const auto format = ExportFormatOf(outputPath);
  if (!format) {
    outcome.message = outputPath + ": the name must end in .csv or .json";
    return outcome;
  }
  SqliteResultStore store(databasePath);
  if (StoreStatus status = store.Open(SqliteResultStore::Mode::ReadOnly); !status.ok()) {
    outcome.message = status.message;
    return outcome;
  }
  OutputFile file(outputPath);
  if (!file.ok()) {
    outcome.message = outputPath + ": cannot be written: " + file.error();
    return outcome;
  }
  std::string& out = file.buffer();
  StoreStatus status;
  if (*format == ExportFormat::Csv) {
    out += kCsvHeader;
    status = store.QueryRows(filter, [&](const StoredRow& row) {
      CsvRow(out, row);
      ++outcome.results;
      file.FlushIfFull();
      return file.ok();
    });
  } else {
    out += "[";
    status = store.Query(filter, [&](const CheckResult& result) {
      out += outcome.results == 0 ? "\n" : ",\n";
      out += CompactJson(ResultToJson(result));
      ++outcome.results;
      file.FlushIfFull();
      return file.ok();
    });
    out += "\n]\n";
  }
  if (!status.ok()) {
    outcome.message = status.message;
    return outcome;
  }
  file.Finish();
  if (!file.ok()) {
    outcome.message = outputPath + ": cannot be written: " + file.error();
    return outcome;
  }
  outcome.ok = true;
  return outcome;
}
