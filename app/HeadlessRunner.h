// The robot for machines without a display: the operator types what the
// window's controls would do, one command a line, and reads both logs, the
// list boxes and every error as prefixed lines.
//
// Input and output are UTF-8; the robot's texts stay Windows-1251 inside,
// converted here and nowhere else. The program around it (zorvel_headless.cpp)
// only feeds it lines of standard input and prints what it hands out.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/Engine.h"
#include "app/LineLog.h"
#include "app/Reconnector.h"
#include "app/Robot.h"
#include "app/RobotNetwork.h"
#include "app/ServerAddress.h"

namespace app {

class HeadlessRunner {
 public:
  // Receives one output line in UTF-8, without its line end.
  using Output = std::function<void(const std::string& line)>;

  // The commands and the output, the part of --help after the options.
  static const char* Usage();

  // With `reconnect`, the robot logs in again by itself after a connection
  // fails or is lost, waiting as the backoff says.
  HeadlessRunner(Output output, ConfigLocation config, const RobotNetwork& network = {},
                 const std::optional<Reconnector::Backoff>& reconnect = std::nullopt);
  HeadlessRunner(const HeadlessRunner&) = delete;
  HeadlessRunner& operator=(const HeadlessRunner&) = delete;

  // Start-up: reads the configuration file, then connects.
  void Start();

  // One line of input, in UTF-8; a trailing CR is dropped. Ignored once
  // the operator has exited.
  void Execute(std::string_view utf8Line);

  // An error met outside an operator action (an exception that escaped the
  // dispatcher loop from a client event), in Windows-1251.
  void ReportError(std::string_view text);

  // True once "exit" has run: the program ends.
  bool Finished() const { return finished_; }

  // The Property tab's edit texts: what start-up read, then what the
  // account, nick and subject commands set.
  const PropertyFields& Fields() const { return fields_; }

  Robot& robot() { return robot_; }

 private:
  // A log printed line by line behind its prefix.
  class PrefixedLog : public LineLog {
   public:
    PrefixedLog(HeadlessRunner& runner, std::string prefix)
        : runner_(runner), prefix_(std::move(prefix)) {}
    void Append(const std::string& line) override { runner_.Print(prefix_, line); }

   private:
    HeadlessRunner& runner_;
    std::string prefix_;
  };

  // Runs one command line in Windows-1251.
  void Run(const std::string& line);
  // The operator's connect, also the reconnector's attempt.
  void Connect();
  void Disconnect();
  // One line per command, from the usage's list of commands.
  void PrintHelp();
  void PrintLists();
  // The row of a list box that `text` names; empty, with an error printed,
  // when it is no row of `rows`.
  std::optional<int> Row(const std::string& text, std::size_t rows, const char* listName);
  // One entry of a log, or an error, on as many lines as it holds.
  void Print(std::string_view prefix, std::string_view cp1251Text);
  // One row of a list box, on one line whatever it holds.
  void PrintRow(std::string_view cp1251Row);

  Output output_;
  PrefixedLog chatLog_;
  PrefixedLog consoleLog_;
  Robot robot_;
  std::unique_ptr<Reconnector> reconnector_;
  PropertyFields fields_;
  bool finished_ = false;
};

}  // namespace app
