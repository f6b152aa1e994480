#pragma once

#include <QByteArray>
#include <QString>
#include <string>

#include "app/ReportFigures.h"
#include "qc/check/CheckResult.h"

// The test reports: one A4 page of PDF per check, or per shift, painted with
// QPdfWriter and QPainter from stored results alone (docs/test-reports.md).
// They need a QGuiApplication (fonts), not a display: the offscreen platform
// will do. Any thread may paint one (QPdfWriter and QPainter on a paint
// device of their own are not tied to the GUI thread).

// The colour of a verdict, as the checklist panel shows it ("#1b7f35" for PASS).
const char* VerdictColor(Verdict verdict);

// One check: station, account, times (UTC), program version, source, model
// and golden-model entry, identity read, every item with its state and
// figure, pictures of the timing, the pressure and the corners against their
// limits, and the verdict in large letters.
QByteArray UnitReportPdf(const CheckResult& result);

// A shift or a day: `scope` says which checks (the dates and the store).
QByteArray SummaryReportPdf(const ShiftSummary& summary, const QString& scope);

// Writes the PDF to path under the rule for the program's files
// (config/TargetFile.h): beside it, then renamed over it; a link, device,
// FIFO or folder at path is refused. False with a one-line message ("cannot
// write the report r.pdf: it is a symbolic link").
bool SaveReport(const QByteArray& pdf, const QString& path, QString* why);
