/*
 * Gives a test its own scratch folder, and writes and reads whole files as unchanged bytes. The
 * folder belongs to one object that cannot be copied, so two destructors never remove the same
 * path.
 */
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

// A fresh folder under the test temp folder, removed with everything in it
// when the object goes.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = testing::TempDir() + "ostrelix-test-XXXXXX";
    // mkdtemp replaces the six X in the string's own buffer, so pattern holds the real path
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "cannot make a temp folder from " << pattern;
    }
    m_path = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    // With an error_code a failed removal does not throw, which in a destructor would end the
    // program.
    std::filesystem::remove_all(m_path, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return m_path; }
  std::string operator/(std::string_view name) const { return m_path + "/" + std::string(name); }

 private:
  std::string m_path;
};

inline void WriteFile(const std::string& path, std::string_view bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
