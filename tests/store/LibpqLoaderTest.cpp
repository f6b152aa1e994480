// The PostgreSQL client library is not part of the process until the store
// first uses it. Checked in a process of its own (a death test's child runs
// this test alone), so no earlier test can have loaded it.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "store/LibpqLoader.h"

namespace {

bool LibpqMapped() {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find("/libpq.so") != std::string::npos;
}

TEST(LibpqLoader, TheClientLibraryIsLoadedWhenFirstUsed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (LibpqMapped()) std::exit(1);  // loaded at start
        // A call into libpq loads it and reaches the library's own function.
        if (PQlibVersion() < 100000) std::exit(2);
        std::string why;
        if (!LibpqLoaded(&why) || !why.empty()) std::exit(3);
        if (!LibpqMapped()) std::exit(4);
        // Without a server: a failed connection, told as libpq tells it.
        PGconn* conn = PQconnectdb("host=/nonexistent-ostrelix-socket-folder connect_timeout=1");
        const bool bad =
            PQstatus(conn) == CONNECTION_BAD &&
            std::string(PQerrorMessage(conn)).find("nonexistent-ostrelix-socket-folder") != std::string::npos;
        PQfinish(conn);
        std::exit(bad ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
