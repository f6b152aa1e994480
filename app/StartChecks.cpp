/*
 * Looks for mistakes in the files the options name and reports the first as text. The named files
 * are turned into places and compared in pairs, then TargetFile is asked about each output under
 * the mode listed beside it. Clashes are looked for first, so two options with one file are told
 * before a file that cannot be written.
 */
#include "app/StartChecks.h"

#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <vector>

#include "app/CommandLine.h"
#include "config/TargetFile.h"

namespace {

// A file named on the command line, and the option that names it.
struct NamedFile {
  // Held by reference, so the QString must outlive the entry; the tables below refer to options or
  // to the local noFile.
  const QString& file;
  const char* option;
};

// Where a name leads: the file's device and inode when it exists, else its
// folder's real path and its name.
struct Place {
  // Tells which other fields count: device and inode when true, path when false.
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  QString path;
};

Place PlaceOf(const QString& file) {
  Place place;
  struct stat status {};
  // stat follows links, so a symbolic link and its target, or two hard links, come out as one
  // file.
  if (stat(QFile::encodeName(file).constData(), &status) == 0) {
    place.exists = true;
    place.device = status.st_dev;
    place.inode = status.st_ino;
    return place;
  }
  const QFileInfo info(file);
  // canonicalPath is empty for a folder that does not exist, hence the fallback. Run in /data,
  // both x.pdf and ./x.pdf give /data/x.pdf.
  const QString folder = info.absoluteDir().canonicalPath();
  place.path = (folder.isEmpty() ? info.absoluteDir().absolutePath() : folder) + u'/' + info.fileName();
  return place;
}

bool Same(const Place& a, const Place& b) {
  if (a.exists != b.exists) return false;
  return a.exists ? a.device == b.device && a.inode == b.inode : a.path == b.path;
}

}  // namespace

QString CheckOutputFiles(const CommandLine& options) {
  // A trace named "-" is not treated as a file and takes no part in either check.
  const bool traceIsFile = !options.traceFile.isEmpty() && options.traceFile != QLatin1String("-");
  const QString noFile;
  const NamedFile outputs[] = {
      {traceIsFile ? options.traceFile : noFile, "--trace"},
      {options.screenshotFile, "--screenshot"},
      {options.windowScreenshotFile, "--window-screenshot"},
      {options.recordFile, "--record"},
      {options.exportFile, "--export"},
      {options.reportFile, "--report"},
  };
  // Read, or (the window's results) written as well.
  const NamedFile inputs[] = {
      {options.resultsFile, "--results"},
      {options.scenarioFile, "--simulate"},
  };
  // Two options naming one file: one would overwrite the other, or what is
  // being read.
  std::vector<std::pair<const NamedFile*, Place>> named;
  for (const NamedFile& f : outputs) {
    if (!f.file.isEmpty()) named.emplace_back(&f, PlaceOf(f.file));
  }
  // Outputs stand first in named and the outer loop ends at this count: each output meets the
  // later outputs and every input, but the two inputs are not compared with each other.
  const std::size_t outputCount = named.size();
  for (const NamedFile& f : inputs) {
    if (!f.file.isEmpty()) named.emplace_back(&f, PlaceOf(f.file));
  }
  for (std::size_t i = 0; i < outputCount; ++i) {
    for (std::size_t j = i + 1; j < named.size(); ++j) {
      if (Same(named[i].second, named[j].second)) {
        return QStringLiteral("%1 and %2 name the same file %3")
            .arg(QLatin1String(named[i].first->option), QLatin1String(named[j].first->option), named[i].first->file);
      }
    }
  }

  const struct {
    const QString& file;
    const char* what;
    TargetFile::Mode mode;  // as its writer writes it
  } checked[] = {
      {traceIsFile ? options.traceFile : noFile, "the trace file", TargetFile::Mode::Truncate},
      {options.screenshotFile, "the screenshot", TargetFile::Mode::Replace},
      {options.windowScreenshotFile, "the window screenshot", TargetFile::Mode::Replace},
      {options.recordFile, "the recording", TargetFile::Mode::Replace},
      {options.exportFile, "the export", TargetFile::Mode::Replace},
      {options.reportFile, "the report", TargetFile::Mode::Replace},
  };
  for (const auto& output : checked) {
    if (output.file.isEmpty()) continue;
    const std::string why = TargetFile::WhyNot(output.file.toStdString(), output.mode);
    if (!why.empty()) {
      return QStringLiteral("cannot write %1 %2: %3")
          .arg(QLatin1String(output.what), output.file, QString::fromStdString(why));
    }
  }
  return {};
}
