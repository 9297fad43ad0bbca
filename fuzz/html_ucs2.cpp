// Message texts in HTML and in character set 2 come straight from other
// users' clients. Every decoder sees the whole input, and each must keep its
// promises about what it returns.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "icq/TextCodecs.h"

namespace {

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const bool html = icq::IsHtmlText(text);
  const std::string plain = icq::HtmlToPlainText(text);
  // Tags and entities only ever shrink; any other text comes back as it was.
  Check(plain.size() <= size);
  if (!html) Check(plain == text);

  // One byte at most per code unit, and never a zero byte for the robot to
  // relay.
  const std::string ucs2 = icq::DecodeUCS2BE(text);
  Check(ucs2.size() <= size / 2);
  Check(ucs2.find('\0') == std::string::npos);

  // Zero bytes never take the UTF-8 way, so none comes out of either.
  const std::string charset2 = icq::DecodeCharset2(text);
  Check(charset2.size() <= size);
  Check(charset2.find('\0') == std::string::npos);

  // What we escape for an HTML client reads back as it was meant.
  // (The letters around it keep the trimming of the wrapping's blanks
  // away from the text.)
  const std::string back = icq::HtmlToPlainText("<HTML>x" + icq::EscapeHtml(text) + "x</HTML>");
  Check(back == "x" + std::string(text) + "x");

  // Every byte of the code page survives the way through UCS-2BE.
  const std::string encoded = icq::EncodeUCS2BE(text);
  Check(encoded.size() == 2 * size);
  if (text.find('\0') == std::string_view::npos) Check(icq::DecodeUCS2BE(encoded) == text);
  return 0;
}
