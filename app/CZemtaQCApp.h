#pragma once

// The application: reads the command line, sets up the services the window
// needs, runs the main window until it closes, then shuts down in order
// (device source, window, trace).
class CZemtaQCApp {
 public:
  // Returns the process's exit code.
  int Run(int& argc, char** argv);
};
