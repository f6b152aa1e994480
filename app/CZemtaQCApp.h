#pragma once

struct CommandLine;

// The application: sets up the services the window needs for the options of
// the command line, runs the main window until it closes, then shuts down in
// order (device source, window, trace).
class CZemtaQCApp {
 public:
  // argc and argv are the process's (Qt takes its own options from them).
  // Returns the process's exit code.
  int Run(int& argc, char** argv, const CommandLine& options);
};
