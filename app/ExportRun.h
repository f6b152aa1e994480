#pragma once

struct CommandLine;

// ostrelix --export FILE [--since DATE] [--until DATE] [--verdict VERDICT] [--results DB]:
// writes the stored results to FILE without a window and says how many on
// standard output, or what went wrong on standard error. Exit status 0 when
// the file was written (also with no result in it), 1 when not.
int RunExport(const CommandLine& options);
