#pragma once

struct CommandLine;

// ostrelix --report FILE.pdf --result ID | --serial SERIAL | --since DATE [--until DATE]
// [--results DB | --from-server]: writes the test report of one check (by its
// id, or the latest of a serial) or the summary of the checks started in a
// span, read from the station's store, or with --from-server from the
// fleet's results server that QC.cfg's ResultServer names (every station's
// checks; each wait on the server bounded as the uploader's), and says what it wrote on standard output, or
// what went wrong on standard error. Needs a QGuiApplication (the offscreen
// platform will do). Exit status 0 when the file was written (a summary also
// with no check in it), 1 when not (no such result, an unreadable store, a
// server that cannot be reached or does not answer in time, a file that
// cannot be written), 2 when nothing says which report.
int RunReport(const CommandLine& options);
