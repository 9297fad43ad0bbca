/*
 * Builds the rate-class tables a server announces and enforces, either from the fixed presets or
 * by parsing a class file. ParseRateClasses splits the text into lines and each line into
 * blank-separated fields, and ParseLine turns each declaration into a class or a membership. The
 * table is then checked for size against one FLAP before it is stored. LoadRateLimits picks
 * between preset and file, and the preset check goes first.
 */
#include "server/RateClasses.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "server/ServerPackets.h"

namespace server {
namespace {

// The SNACs a client sends after its cookie, as servers listed them.
constexpr SnacId kClientSnacs[] = {
    {kFamilyGeneric, kClientReady},
    {kFamilyGeneric, kRateRequest},
    {kFamilyGeneric, kRateAck},
    {kFamilyGeneric, kOwnInfoRequest},
    {kFamilyGeneric, kIdleTime},
    {kFamilyGeneric, kFamilyVersions},
    {kFamilyGeneric, kSetStatus},
    {kFamilyLocation, kLocationRightsRequest},
    {kFamilyLocation, kSetCapabilities},
    {kFamilyBuddy, kBuddyRightsRequest},
    {kFamilyBuddy, kAddContacts},
    {kFamilyBuddy, kRemoveContacts},
    {kFamilyMessaging, kSetMessageParams},
    {kFamilyMessaging, kMessageParamsRequest},
    {kFamilyMessaging, kSendMessage},
    {kFamilyPrivacy, kPrivacyRightsRequest},
    {kFamilyServerList, kStoredListRequest},
    {kFamilyServerList, kActivateList},
    {kFamilyServerList, kAuthRequest},
    {kFamilyServerList, kAuthReply},
    {kFamilyIcqExtensions, kIcqRequest},
};
// The one SNAC the original preset puts in class 3 rather than class 1.
constexpr SnacId kSendMessageSnac{kFamilyMessaging, kSendMessage};

constexpr char kOriginal[] = "original";
constexpr char kOff[] = "off";

// What SNAC(1,0x07) takes for the table; a client closes the connection on
// a FLAP longer than kMaxFlapData.
std::size_t AnnouncementSize(const std::vector<RateClass>& classes) {
  // A class record is 35 bytes, and each class adds 4 more for its id and member count plus 4 per
  // member. For example, one class with 21 members takes 35 + 4 + 84 = 123 bytes after the header
  // and the 2-byte class count.
  constexpr std::size_t kRecordSize = 35;
  std::size_t size = kSnacHeaderSize + 2;
  for (const RateClass& c : classes) size += kRecordSize + 4 + 4 * c.members.size();
  return size;
}

std::optional<std::uint64_t> ParseNumber(std::string_view text, std::uint64_t max) {
  int base = 10;
  // Hex applies only when at least one digit follows "0x". A bare "0x" stays decimal and fails on
  // the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    // The value is checked after every digit and never exceeds max (at most 0xFFFFFFFF) before the
    // next multiply, so value * 16 + 15 cannot overflow 64 bits. For example, "0x1F" gives 31.
    if (value > max) return std::nullopt;
  }
  return value;
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    // Runs of spaces and tabs separate fields, so no field is ever empty and leading or trailing
    // blanks are ignored.
    const std::size_t start = line.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
    fields.push_back(line.substr(start, end - start));
    at = end;
  }
  return fields;
}

// Reads one declaration into `classes`; the reason when the line is bad.
std::optional<std::string> ParseLine(const std::vector<std::string_view>& fields,
                                     std::vector<RateClass>& classes) {
  std::vector<std::uint64_t> numbers;
  const auto readNumbers =
      [&](std::initializer_list<std::uint64_t> limits) -> std::optional<std::string> {
    // Numbers start at fields[1], after the keyword, one per limit. Callers check the field count
    // first, so every index is in range.
    std::size_t i = 1;
    for (const std::uint64_t limit : limits) {
      const std::optional<std::uint64_t> value = ParseNumber(fields[i], limit);
      if (!value) {
        return "\"" + std::string(fields[i]) + "\" is not a number from 0 to " +
               std::to_string(limit);
      }
      numbers.push_back(*value);
      ++i;
    }
    return std::nullopt;
  };
  constexpr std::uint64_t kU16 = 0xFFFF;
  constexpr std::uint64_t kU32 = 0xFFFFFFFF;

  if (fields[0] == "class") {
    if (fields.size() != 8) return "expected \"class ID WINDOW CLEAR ALERT LIMIT DISCONNECT MAX\"";
    if (auto bad = readNumbers({kU16, kU32, kU32, kU32, kU32, kU32, kU32})) return bad;
    RateClass c;
    c.id = static_cast<std::uint16_t>(numbers[0]);
    c.window = static_cast<std::uint32_t>(numbers[1]);
    c.clear = static_cast<std::uint32_t>(numbers[2]);
    c.alert = static_cast<std::uint32_t>(numbers[3]);
    c.limit = static_cast<std::uint32_t>(numbers[4]);
    c.disconnect = static_cast<std::uint32_t>(numbers[5]);
    c.max = static_cast<std::uint32_t>(numbers[6]);
    // The tracker divides by the window, so zero is rejected here.
    if (c.window < 1) return "the window must be at least 1";
    if (!(c.disconnect <= c.limit && c.limit <= c.alert && c.alert <= c.clear &&
          c.clear <= c.max)) {
      return "the levels must be ordered DISCONNECT <= LIMIT <= ALERT <= CLEAR <= MAX";
    }
    // Ids must be unique because the tracker and the announcement identify classes by id.
    for (const RateClass& other : classes) {
      if (other.id == c.id) return "class " + std::to_string(c.id) + " is declared twice";
    }
    classes.push_back(std::move(c));
    return std::nullopt;
  }
  if (fields[0] == "snac") {
    if (fields.size() != 4) return "expected \"snac ID FAMILY SUBTYPE\"";
    if (auto bad = readNumbers({kU16, kU16, kU16})) return bad;
    const SnacId snac{static_cast<std::uint16_t>(numbers[1]),
                      static_cast<std::uint16_t>(numbers[2])};
    RateClass* owner = nullptr;
    // Every class is scanned, even after the owner is found, so a SNAC can belong to at most one
    // class across the whole file.
    for (RateClass& c : classes) {
      if (c.id == numbers[0]) owner = &c;
      if (std::find(c.members.begin(), c.members.end(), snac) != c.members.end()) {
        return "SNAC(" + std::to_string(snac.family) + "," + std::to_string(snac.subtype) +
               ") is already in class " + std::to_string(c.id);
      }
    }
    // Only classes on earlier lines are in `classes`, so a snac line cannot refer forward.
    if (owner == nullptr) return "class " + std::to_string(numbers[0]) + " is not declared above";
    owner->members.push_back(snac);
    return std::nullopt;
  }
  return "unknown declaration \"" + std::string(fields[0]) + "\"; expected class or snac";
}

}  // namespace

RateClassTable OriginalRateClasses(std::uint32_t divisor) {
  // A divisor of 0 is treated as 1, which avoids a division by zero.
  divisor = std::max<std::uint32_t>(divisor, 1);
  const auto scaled = [divisor](std::uint16_t id, std::uint32_t window, std::uint32_t clear,
                                std::uint32_t alert, std::uint32_t limit, std::uint32_t disconnect,
                                std::uint32_t max) {
    // Windows stay unscaled. Floor division is monotonic, so the level order still holds after
    // scaling. With divisor 2, class 1 becomes clear 1250, alert 1000, limit 750, disconnect 400,
    // max 3000.
    return RateClass{id,
                     window,
                     clear / divisor,
                     alert / divisor,
                     limit / divisor,
                     disconnect / divisor,
                     max / divisor,
                     {}};
  };
  RateClassTable table;
  table.classes = {
      scaled(1, 80, 2500, 2000, 1500, 800, 6000),  scaled(2, 80, 3000, 2000, 1500, 1000, 6000),
      scaled(3, 20, 5100, 5000, 4000, 3000, 6000), scaled(4, 20, 5500, 5300, 4200, 3000, 8000),
      scaled(5, 10, 5500, 5300, 4200, 3000, 8000),
  };
  // Index 2 is class id 3 and index 0 is class id 1; classes 2, 4 and 5 get no members.
  for (const SnacId& snac : kClientSnacs) {
    table.classes[snac == kSendMessageSnac ? 2 : 0].members.push_back(snac);
  }
  return table;
}

RateClassTable NoRateLimits() {
  RateClassTable table;
  // The levels are zero because enforced is false, so no level is ever compared.
  table.classes = {RateClass{1, 80, 0, 0, 0, 0, 6000, {}}};
  table.classes[0].members.assign(std::begin(kClientSnacs), std::end(kClientSnacs));
  table.enforced = false;
  return table;
}

bool IsRatePreset(std::string_view text) {
  // Any "original/" text counts as a preset even when its N is bad, so ParseRatePreset reports the
  // error instead of the text being opened as a file.
  return text == kOriginal || text == kOff || text.starts_with(std::string(kOriginal) + "/");
}

bool ParseRatePreset(std::string_view text, RateClassTable& table, std::string& error) {
  if (text == kOff) {
    table = NoRateLimits();
    return true;
  }
  if (text == kOriginal) {
    table = OriginalRateClasses();
    return true;
  }
  const std::string_view prefix = "original/";
  if (text.starts_with(prefix)) {
    const std::string_view digits = text.substr(prefix.size());
    // Only decimal digits are allowed here, which rules out the 0x form that ParseNumber would
    // otherwise accept (e.g. "original/0x10").
    const bool decimal = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
      return c >= '0' && c <= '9';
    });
    const std::optional<std::uint64_t> divisor =
        decimal ? ParseNumber(digits, 0xFFFFFFFF) : std::nullopt;
    if (!divisor || *divisor == 0) {
      error = "\"" + std::string(text) + "\": N in original/N must be a whole number from 1 to " +
              "4294967295";
      return false;
    }
    table = OriginalRateClasses(static_cast<std::uint32_t>(*divisor));
    return true;
  }
  error = "unknown rate preset \"" + std::string(text) + "\"";
  return false;
}

bool ParseRateClasses(std::string_view text, std::string_view source, RateClassTable& table,
                      std::string& error) {
  std::vector<RateClass> classes;
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    // The last line may lack a newline; min keeps end and the prefix removal within the text.
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    // The file is read in binary mode, so CRLF endings reach this point and the CR is stripped
    // here.
    if (line.ends_with('\r')) line.remove_suffix(1);

    const std::vector<std::string_view> fields = Fields(line);
    // Skipped lines still count toward lineNumber, so the line numbers in errors match the file.
    if (fields.empty() || fields[0].starts_with('#')) continue;
    if (const std::optional<std::string> bad = ParseLine(fields, classes)) {
      error = std::string(source) + ":" + std::to_string(lineNumber) + ": " + *bad;
      return false;
    }
  }
  if (classes.empty()) {
    error = std::string(source) + ": declares no class";
    return false;
  }
  // A table that parses but cannot be announced in one FLAP is rejected here, since the client
  // would drop the connection.
  if (AnnouncementSize(classes) > kMaxFlapData) {
    error = std::string(source) + ": the classes and their SNACs do not fit in one SNAC(1,7) of " +
            std::to_string(kMaxFlapData) + " bytes";
    return false;
  }
  // The caller's table is written only here, after every check has passed.
  table.classes = std::move(classes);
  table.enforced = true;
  return true;
}

bool LoadRateClassesFile(const std::string& path, RateClassTable& table, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = path + ": cannot open the file";
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  return ParseRateClasses(text.str(), path, table, error);
}

bool LoadRateLimits(const std::string& text, RateClassTable& table, std::string& error) {
  // Presets take priority, so a file named "off" or "original" cannot be loaded by that name.
  if (IsRatePreset(text)) return ParseRatePreset(text, table, error);
  return LoadRateClassesFile(text, table, error);
}

}  // namespace server
