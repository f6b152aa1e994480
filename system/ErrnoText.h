#pragma once

#include <string>
#include <system_error>

// errno in words, as every message of the program gives it ("No space left
// on device"). std::generic_category's text, which, unlike strerror's
// buffer, is safe on any thread.
inline std::string ErrnoText(int error) {
  return std::generic_category().message(error);
}
