/*
 * Turns a verdict typed by a user into a Verdict, and copies filtered rows from the store into an
 * export file. Rows go one at a time through the format's writer into the file's buffer, which is
 * flushed as it fills, so the whole result set is not gathered here first. Each step that fails
 * returns early with its message and ok still false.
 */
#include "store/ResultExport.h"

#include "store/ExportFile.h"
#include "store/ExportFormats.h"

std::optional<Verdict> ParseVerdictFilter(std::string_view text) {
  for (const Verdict verdict : {Verdict::Pass, Verdict::Fail, Verdict::Error, Verdict::Aborted}) {
    const std::string_view name = VerdictName(verdict);
    // Lengths are compared first, so "pas" does not match and name[i] stays in range.
    bool same = text.size() == name.size();
    for (std::size_t i = 0; same && i < text.size(); ++i) {
      same = (text[i] >= 'a' && text[i] <= 'z' ? static_cast<char>(text[i] - 'a' + 'A') : text[i]) == name[i];
    }
    if (same) return verdict;
  }
  return std::nullopt;
}

ExportOutcome ExportResults(const std::string& databasePath, const std::string& outputPath,
                            const ResultFilter& filter) {
  ExportOutcome outcome;
  const ExportFormat* format = ExportFormatOf(outputPath);
  if (format == nullptr) {
    outcome.message = outputPath + ": the name must end in " + ExportExtensionsText();
    return outcome;
  }
  // Refused before the store is read: nothing is done for a target that
  // would not be written.
  if (std::string why = ExportFile::WhyNotTarget(outputPath); !why.empty()) {
    outcome.message = why;
    return outcome;
  }
  SqliteResultStore store(databasePath);
  if (StoreStatus status = store.Open(SqliteResultStore::Mode::ReadOnly); !status.ok()) {
    outcome.message = status.message;
    return outcome;
  }
  ExportFile file(outputPath);
  if (!file.ok()) {
    outcome.message = file.error();
    return outcome;
  }
  const std::unique_ptr<IExportWriter> writer = format->makeWriter();
  std::string& out = file.buffer();
  writer->Begin(out);
  const StoreStatus status = store.QueryRows(filter, [&](const StoredRow& row) {
    writer->Row(row, out);
    // Counted as rows are handed over, so a failed export can leave a number above 0.
    ++outcome.results;
    file.FlushIfFull();
    return file.ok();
  });
  if (!status.ok()) {
    outcome.message = status.message;
    return outcome;
  }
  writer->End(out);
  file.Finish();
  // Checked again because Finish, or an earlier flush, may have failed.
  if (!file.ok()) {
    outcome.message = file.error();
    return outcome;
  }
  outcome.ok = true;
  return outcome;
}
