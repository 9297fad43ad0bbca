// The accounts file, declared in Accounts.h with the accounts themselves.
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/Accounts.h"
#include "server/ServerPackets.h"

namespace server {
namespace {

// One row per KEY of "UIN.KEY=VALUE": it stores the value for the UIN, or
// says why the value is bad.
struct AccountKey {
  // The exact, case-sensitive text matched against what stands between the '.' and the '=' of a
  // line.
  std::string_view name;
  // Returns nullopt once the value is stored, or the message that LoadAccountsFile prefixes with
  // the path and line number.
  std::optional<std::string> (*apply)(Accounts& accounts, std::uint32_t uin,
                                      std::string_view value);
};

// Instantiated once per Profile text member through a pointer-to-member, so the nick, first, last
// and email rows share one body; no value is refused, and an empty one clears the field.
template <std::string Profile::*Field>
std::optional<std::string> SetProfileText(Accounts& accounts, std::uint32_t uin,
                                          std::string_view value) {
  accounts.profile(uin).*Field = std::string(value);
  return std::nullopt;
}

std::optional<std::uint16_t> ParseGroupId(std::string_view text, std::uint16_t min) {
  // Asks ParseDecimal with 5 and 0xFFFF as its limits; min then decides about 0: "0" fails for a
  // group declaration (min 1) but passes for a contact (min 0).
  const std::optional<std::uint64_t> id = ParseDecimal(text, 5, 0xFFFF);
  if (!id || *id < min) return std::nullopt;
  return static_cast<std::uint16_t>(*id);
}

std::string BadGroupId(std::string_view text, std::uint16_t min) {
  return "group id \"" + std::string(text) + "\" is not a number from " + std::to_string(min) +
         " to 65535";
}

// "ID:NAME".
std::optional<std::string> AddGroup(Accounts& accounts, std::uint32_t uin, std::string_view value) {
  const std::size_t colon = value.find(':');
  if (colon == std::string_view::npos) return "expected group=ID:NAME";
  const std::string_view idText = value.substr(0, colon);
  const std::optional<std::uint16_t> id = ParseGroupId(idText, 1);
  if (!id) return BadGroupId(idText, 1);
  std::vector<StoredGroup>& groups = accounts.storedList(uin).groups;
  // Clients tell groups apart by id alone.
  for (const StoredGroup& group : groups) {
    if (group.id == *id) return "group " + std::to_string(*id) + " is declared twice";
  }
  // The name is everything after the first colon, so "3:Work:Home" declares group 3 named
  // "Work:Home".
  groups.push_back(StoredGroup{*id, std::string(value.substr(colon + 1))});
  return std::nullopt;
}

// "UIN:GROUPID:NICK".
template <bool Awaiting>
std::optional<std::string> AddContact(Accounts& accounts, std::uint32_t uin,
                                      std::string_view value) {
  const std::size_t first = value.find(':');
  // second stays npos when there is no first colon, so one test refuses both a missing and a
  // single colon, as in "42:7".
  const std::size_t second = first == std::string_view::npos ? first : value.find(':', first + 1);
  if (second == std::string_view::npos) {
    return std::string("expected ") + (Awaiting ? "awaiting" : "contact") + "=UIN:GROUPID:NICK";
  }
  const std::string_view uinText = value.substr(0, first);
  const std::optional<std::uint32_t> contact = ParseUin(uinText);
  if (!contact) return "\"" + std::string(uinText) + "\" is not a UIN from 1 to 4294967295";
  // The group id is the text strictly between the two colons: "42:7:Bob" gives contact 42 in group
  // 7, nicknamed "Bob". The id is not checked against the UIN's declared groups.
  const std::string_view groupText = value.substr(first + 1, second - first - 1);
  const std::optional<std::uint16_t> group = ParseGroupId(groupText, 0);
  if (!group) return BadGroupId(groupText, 0);
  accounts.storedList(uin).contacts.push_back(
      StoredContact{*contact, *group, std::string(value.substr(second + 1)), Awaiting});
  return std::nullopt;
}

// The row order is the order KnownKeys lists the names in error messages; ReadKeyLine scans the
// rows in turn.
constexpr AccountKey kKeys[] = {
    {"nick", &SetProfileText<&Profile::nick>},
    {"first", &SetProfileText<&Profile::first>},
    {"last", &SetProfileText<&Profile::last>},
    {"email", &SetProfileText<&Profile::email>},
    {"group", &AddGroup},
    {"contact", &AddContact<false>},
    {"awaiting", &AddContact<true>},
};

std::string KnownKeys() {
  std::string names;
  for (const AccountKey& key : kKeys) names += (names.empty() ? "" : ", ") + std::string(key.name);
  return names;
}

// "UIN.KEY=VALUE", the UIN already split off.
std::optional<std::string> ReadKeyLine(std::uint32_t uin, std::string_view rest,
                                       Accounts& accounts) {
  // Splits at the first '=', so the value may itself hold '='; an empty key name falls through to
  // the unknown-key message.
  const std::size_t equals = rest.find('=');
  if (equals == std::string_view::npos) return "expected UIN.KEY=VALUE";
  const std::string_view name = rest.substr(0, equals);
  for (const AccountKey& key : kKeys) {
    if (key.name == name) return key.apply(accounts, uin, rest.substr(equals + 1));
  }
  return "unknown key \"" + std::string(name) + "\" (known: " + KnownKeys() + ")";
}

// Why the line is bad, or nothing once it is taken.
std::optional<std::string> ReadLine(std::string_view line, Accounts& accounts) {
  // digits is where the leading run of digits ends; npos, an all-digit line, leaves uin empty,
  // which also keeps line[digits] below in range.
  const std::size_t digits = line.find_first_not_of("0123456789");
  const std::optional<std::uint32_t> uin =
      digits == std::string_view::npos ? std::nullopt : ParseUin(line.substr(0, digits));
  if (uin && line[digits] == ':') {
    // A repeated UIN:PASSWORD line replaces the earlier password through add.
    accounts.add(*uin, std::string(line.substr(digits + 1)));
    return std::nullopt;
  }
  if (uin && line[digits] == '.') return ReadKeyLine(*uin, line.substr(digits + 1), accounts);
  return "expected UIN:PASSWORD or UIN.KEY=VALUE with a UIN from 1 to 4294967295";
}

}  // namespace

bool LoadAccountsFile(const std::string& path, Accounts& accounts, std::string& error) {
  // Opened in binary so that bytes reach the maps unchanged; the '\r' of CRLF endings is removed
  // by hand in the loop.
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = path + ": cannot open the accounts file";
    return false;
  }
  std::string line;
  // number counts every line read, blank and comment lines included, so each message names the
  // line as an editor numbers it.
  for (int number = 1; std::getline(file, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    if (const std::optional<std::string> bad = ReadLine(line, accounts)) {
      error = path + ":" + std::to_string(number) + ": " + *bad;
      return false;
    }
  }
  return true;
}

}  // namespace server
