#pragma once

#include <chrono>
#include <string>
#include <vector>

// --check-config --connect: tries the fleet's results server as the station
// would (QC.cfg's ResultServer, the password from the password file) and
// says what the station's database account lacks for its uploads. Nothing
// stays changed on the server: the trial of the station's tables is rolled
// back.
//
// Runs on the calling thread and waits for the server (each wait bounded by
// timeout); for the command line, never for the window.
struct ServerCheckReport {
  bool connected = false;
  std::vector<std::string> facts;     // what was found, a line each
  std::vector<std::string> problems;  // what stops or will stop the uploads, a line each
};

ServerCheckReport CheckResultServer(const std::string& connection, std::chrono::seconds timeout);
