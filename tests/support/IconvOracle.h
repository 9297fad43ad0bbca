// glibc's iconv as an independent reference for code-page bytes in tests.
// Strict mode (no //TRANSLIT): nullopt when iconv refuses any of the input,
// for example a character that the target page lacks.
#pragma once

#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

inline std::optional<std::string> Iconv(const char* to, const char* from, std::string_view input) {
  const iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    ADD_FAILURE() << "iconv_open(" << to << ", " << from << ") failed, errno " << errno;
    return std::nullopt;
  }
  std::string in(input);
  std::string out(input.size() * 4 + 16, '\0');
  char* inPtr = in.data();
  std::size_t inLeft = in.size();
  char* outPtr = out.data();
  std::size_t outLeft = out.size();
  const std::size_t result = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  if (result == static_cast<std::size_t>(-1) || inLeft != 0) return std::nullopt;
  out.resize(out.size() - outLeft);
  return out;
}
