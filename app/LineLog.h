// A log the operator watches: the window's memos Chat_LOG and Console_LOG,
// or standard output in the terminal runner.
//
// Called on the main thread only.
#pragma once

#include <string>

namespace app {

class LineLog {
 public:
  virtual ~LineLog() = default;
  // Appends one line of 8-bit text (Windows-1251).
  virtual void Append(const std::string& line) = 0;
};

}  // namespace app
