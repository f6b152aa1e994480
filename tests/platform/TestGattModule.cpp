// A Bluetooth LE module for the loader's tests, built twice: under this
// version's entry point (its backend lists one device, whose path numbers
// the backends this module made, so a test sees whether it was made once),
// and under an older version's name (a module left over from an older
// build). OSTRELIX_TEST_ENTRY is the name.
#include <atomic>
#include <cerrno>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "device/IGattBackend.h"

namespace {

std::atomic<int> g_made{0};

class TestBackend final : public IGattBackend {
 public:
  explicit TestBackend(int serial) : m_serial(serial) {}
  bool Load() override { return true; }
  std::vector<std::string> ServicePaths(uint16_t) override { return {"test:backend-" + std::to_string(m_serial)}; }
  int Open(const std::string&, uint16_t, std::unique_ptr<IGattService>*) override { return EACCES; }

 private:
  int m_serial;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) IGattBackend* OSTRELIX_TEST_ENTRY() {
  return new (std::nothrow) TestBackend(++g_made);
}
