// Text from outside (participants' nicks and lines, the configuration file)
// on its way to a terminal or a script that reads the output line by line.
// A line break inside a text starts a new output line, which the caller
// prefixes like the first, so that no text can pass for a line of another
// kind; every other control character is written out visibly, so that no
// text can drive the terminal (colours, title, clearing the screen).
//
// Thread-safe: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace app {

// The UTF-8 lines, without line ends, that an 8-bit text (Windows-1251)
// makes. CR LF, a lone CR and a lone LF each end a line; every other C0
// control, DEL and every byte that stands for a C1 control becomes "\xHH"
// (its byte in hex). An empty text is one empty line.
std::vector<std::string> TerminalLines(std::string_view cp1251Text);

}  // namespace app
