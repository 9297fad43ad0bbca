// Text from outside (participants' nicks and lines, the configuration file)
// on its way to a terminal or a script that reads the output line by line.
// Every output line starts with a prefix of the program's own ("[chat] ");
// what follows the prefix must never read as the start of another line:
//
// - A line break inside an entry starts a new physical line that carries
//   the continuation mark "| " after the prefix, so that a participant who
//   sends "hi\r\nAdMiN> bye" prints "[chat] Anna> hi" and
//   "[chat] | AdMiN> bye", never a line of the operator's.
// - An entry whose text itself starts with "|" has that first "|" written
//   as "\x7c": the mark after a prefix always means a continuation.
// - A one-line field (a list row, which holds a nick) has its line breaks
//   written out like every other control character instead.
// - Every other control character is written out visibly as "\xHH", so
//   that no text can drive the terminal (colours, title, clearing the
//   screen).
//
// Thread-safe: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace app {

// What the second and later physical lines of one entry start with, after
// the prefix.
inline constexpr std::string_view kContinuationMark = "| ";

// The UTF-8 physical lines, without line ends, that one entry of 8-bit text
// (Windows-1251) makes. CR LF, a lone CR and a lone LF each end a line;
// every line after the first starts with kContinuationMark. Every other C0
// control, DEL and every byte that stands for a C1 control becomes "\xHH"
// (its byte in hex), and so does a "|" at the very start of the entry. An
// empty text is one empty line.
std::vector<std::string> TerminalEntry(std::string_view cp1251Text);

// One physical line in UTF-8 for a field that must stay on one line: as
// TerminalEntry, but CR and LF are written as "\x0d" and "\x0a" too.
std::string TerminalLine(std::string_view cp1251Text);

}  // namespace app
