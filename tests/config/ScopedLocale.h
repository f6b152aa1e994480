#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <string>

// Sets the LC_CTYPE locale (which picks the "ANSI" character set) for the
// life of the object and puts the one before back.
class ScopedLocale {
 public:
  explicit ScopedLocale(const char* name) : m_before(std::setlocale(LC_CTYPE, nullptr)) {
    if (std::setlocale(LC_CTYPE, name) == nullptr) {
      ADD_FAILURE() << "locale " << name << " is not installed";
    }
  }
  ~ScopedLocale() { std::setlocale(LC_CTYPE, m_before.c_str()); }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

 private:
  std::string m_before;
};
