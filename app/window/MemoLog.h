// Chat_LOG and Console_LOG: memos that the robot appends lines to.
#pragma once

#include <QPlainTextEdit>

#include "app/LineLog.h"
#include "app/window/QtText.h"

namespace app::window {

class MemoLog : public LineLog {
 public:
  explicit MemoLog(QPlainTextEdit& memo) : memo_(memo) {}
  void Append(const std::string& line) override { memo_.appendPlainText(FromCp1251(line)); }

 private:
  QPlainTextEdit& memo_;
};

}  // namespace app::window
