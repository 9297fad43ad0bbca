/*
 * Puts a CLI11 application behind Program: the constructor installs the help layout and the help
 * and version flags, every value option goes through Declare, which wraps its Taker in a callback
 * that throws on a returned error, and Parse maps the library's exceptions onto an Outcome. Once
 * the library accepts the arguments, Parse checks the Needs pairs and then the checks, in the
 * order added; the first failure becomes the error.
 */
#include "cli/Program.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdio>
#include <sstream>

namespace cli {

namespace {

// --help as the programs have always printed it: the usage line, what the
// program does, the options with the value each takes (no type names, no
// "Needs:" notes), and the program's own footer.
class HelpLayout : public CLI::Formatter {
 public:
  HelpLayout() { column_width(28); }

  // Replaces the default text after an option's names with just its value name, so a flag shows
  // nothing there.
  std::string make_option_opts(const CLI::Option* option) const override {
    const std::string& text = option->get_option_text();
    return text.empty() ? std::string() : " " + text;
  }

  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override {
    std::ostringstream out;
    out << "Usage: " << name << " [OPTIONS]\n\n" << app->get_description();
    // A hidden option leaves an empty line behind.
    std::string options = make_groups(app, mode);
    while (options.ends_with("\n\n")) options.pop_back();
    // The loop above leaves one line end after the options, so the footer's leading line end puts
    // one blank line before it.
    out << options << make_footer(app);
    return out.str();
  }

  std::string make_footer(const CLI::App* app) const override {
    const std::string footer = app->get_footer();
    return footer.empty() ? std::string() : "\n" + footer;
  }
};

}  // namespace

// Only records the pair on the option's own Program; Parse enforces it after every value was
// taken.
Option& Option::Needs(const Option& other) {
  program_->needs_.emplace_back(option_, other.option_);
  return *this;
}

bool Option::Given() const { return option_->count() > 0; }

// app_ is built from name_, which works because name_ is declared first and so is initialised
// before app_.
Program::Program(std::string name, std::string summary, std::string footer)
    : name_(std::move(name)), app_(std::make_unique<CLI::App>(std::move(summary), name_)) {
  app_->formatter(std::make_shared<HelpLayout>());
  app_->footer(std::move(footer));
  // Neither takes a value: "--help=yes" is a mistake, not a request.
  app_->set_help_flag("-h,--help", "show this help and exit")->disable_flag_override();
  // CLI11 reports --version by throwing CallForVersion with this text, which Parse turns into the
  // version Outcome.
  app_->set_version_flag("--version", name_ + " " + ProjectVersion(),
                         "show the program's version and exit")
      ->disable_flag_override();
}

Program::~Program() = default;

Option Program::Declare(const std::string& names, const std::string& valueName,
                        const std::string& help, Taker take, bool repeatable, bool hidden) {
  // "-x,--long" is called by its long name.
  auto callback = [take = std::move(take), shown = names.substr(names.rfind(',') + 1)](
                      const CLI::results_t& results) {
    // The first error is thrown as a ValidationError naming the option: "-p,--port" gives
    // "--port", and with no comma npos + 1 wraps to 0, keeping all of `names`.
    for (const std::string& text : results) {
      const std::string error = take(text);
      if (!error.empty()) throw CLI::ValidationError(shown, error);
    }
    return true;
  };
  CLI::Option* option = app_->add_option(names, std::move(callback), help);
  // One text per occurrence, so a missing value is an ArgumentMismatch that Parse reports as
  // "needs a value".
  option->type_size(1);
  option->expected(1);
  option->option_text(valueName);
  option->multi_option_policy(repeatable ? CLI::MultiOptionPolicy::TakeAll
                                         : CLI::MultiOptionPolicy::TakeLast);
  if (hidden) option->group("");
  return Option(*this, *option);
}

Option Program::Flag(const std::string& names, bool& value, const std::string& help) {
  CLI::Option* option = app_->add_flag(names, value, help);
  // A value given to the flag, as in "--verbose=1", becomes an ArgumentMismatch reported as "takes
  // no value".
  option->disable_flag_override();
  return Option(*this, *option);
}

Option Program::Value(const std::string& names, const std::string& valueName,
                      const std::string& help, Taker take) {
  return Declare(names, valueName, help, std::move(take), false, false);
}

Option Program::Values(const std::string& names, const std::string& valueName,
                       const std::string& help, Taker take) {
  return Declare(names, valueName, help, std::move(take), true, false);
}

void Program::Alias(const std::string& names, const Option& option, Taker take) {
  // The alias has its own Taker and count, so Given and Needs on `option` do not see it.
  Declare(names, option.option_->get_option_text(), {}, std::move(take), false, true);
}

Option Program::Text(const std::string& names, const std::string& valueName,
                     const std::string& help, std::string& value) {
  return Value(names, valueName, help, [&value, valueName](const std::string& text) {
    // `value` is held by reference, so it must outlive Parse; an empty value leaves it untouched.
    if (text.empty()) return "needs " + valueName + ", not an empty text";
    value = text;
    return std::string();
  });
}

Option Program::Address(const std::string& names, const std::string& help,
                        std::optional<HostPort>& value, std::uint16_t defaultPort,
                        std::uint16_t lowestPort) {
  return Value(names, "HOST[:PORT]", help,
               [&value, defaultPort, lowestPort](const std::string& text) {
                 std::string error;
                 // `value` is set even on a refusal, to nullopt; on success ParseHostPort leaves
                 // `error` empty, so "" is returned.
                 value = ParseHostPort(text, defaultPort, lowestPort, error);
                 return error;
               });
}

Option Program::Number(const std::string& names, const std::string& valueName,
                       const std::string& help, std::uint32_t& value, std::uint32_t min,
                       std::uint32_t max) {
  return Value(names, valueName, help, [&value, min, max](const std::string& text) {
    std::uint32_t number = 0;
    const char* end = text.data() + text.size();
    const auto [stop, failure] = std::from_chars(text.data(), end, number);
    // from_chars refuses signs and values beyond 32 bits, and stop != end refuses trailing text
    // such as "12x"; with min 1 and max 10, "0" is refused.
    if (text.empty() || failure != std::errc() || stop != end || number < min || number > max) {
      return "'" + text + "' is not a number from " + std::to_string(min) + " to " +
             std::to_string(max);
    }
    value = number;
    return std::string();
  });
}

Option Program::Choice(const std::string& names, const std::string& help,
                       const std::vector<std::string>& choices,
                       std::function<void(std::size_t)> take) {
  std::string list;
  for (const std::string& choice : choices) list += (list.empty() ? "" : "|") + choice;
  return Value(names, "TYPE", help, [choices, list, take](const std::string& text) {
    // Exact, case-sensitive match; take gets the index of the first equal choice.
    for (std::size_t i = 0; i < choices.size(); ++i) {
      if (choices[i] == text) {
        take(i);
        return std::string();
      }
    }
    return "'" + text + "' is not one of " + list;
  });
}

void Program::Check(std::function<std::string()> check) { checks_.push_back(std::move(check)); }

std::string Program::Help() const { return app_->help(); }

std::string Program::ErrorLine(const std::string& what) const {
  return name_ + ": " + what + " (try --help)\n";
}

Program::Outcome Program::Parse(const std::vector<std::string>& args) {
  using End = Outcome::End;
  // The library takes the arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app_->parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return {End::Help, Help(), 0};
  } catch (const CLI::CallForVersion& version) {
    return {End::Version, std::string(version.what()) + "\n", 0};
  } catch (const CLI::ExtrasError&) {
    // Only the first leftover argument is named: "--colour" gives "unknown option: --colour",
    // "foo" gives "unexpected argument: foo".
    const std::vector<std::string> extra = app_->remaining();
    const std::string first = extra.empty() ? std::string() : extra.front();
    return {End::Error,
            ErrorLine((first.starts_with("-") ? "unknown option: " : "unexpected argument: ") + first),
            2};
  } catch (const CLI::ArgumentMismatch& mismatch) {
    // "--name: ..." about a missing value, or "name was given a disallowed
    // flag override" about a value given to a flag.
    const std::string what = mismatch.what();
    // "help was given ..." gives "--help takes no value"; a missing value's "--port: ..." gives
    // "--port needs a value".
    if (what.find("flag override") != std::string::npos) {
      const std::string name = what.substr(0, what.find(' '));
      return {End::Error, ErrorLine((name.starts_with("-") ? "" : "--") + name + " takes no value"), 2};
    }
    return {End::Error, ErrorLine(what.substr(0, what.find(':')) + " needs a value"), 2};
  } catch (const CLI::ParseError& error) {
    // This catch comes last because CLI11's help, version, extras and mismatch errors all derive
    // from ParseError; the Takers' ValidationErrors land here.
    return {End::Error, ErrorLine(error.what()), 2};
  }
  for (const auto& [option, needed] : needs_) {
    if (option->count() > 0 && needed->count() == 0) {
      return {End::Error, ErrorLine(option->get_name() + " needs " + needed->get_name()), 2};
    }
  }
  for (const auto& check : checks_) {
    const std::string error = check();
    if (!error.empty()) return {End::Error, ErrorLine(error), 2};
  }
  return {};
}

std::optional<int> Program::ParseMain(int argc, char** argv) {
  // Skips the program's name, with argc 0 giving no arguments instead of a range past the end.
  const Outcome outcome = Parse(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  if (outcome.end == Outcome::End::Run) return std::nullopt;
  std::fputs(outcome.text.c_str(), outcome.end == Outcome::End::Error ? stderr : stdout);
  return outcome.status;
}

}  // namespace cli
