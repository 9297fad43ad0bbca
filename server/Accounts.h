// The accounts the local server accepts: UIN and password pairs given on
// the command line ("UIN:PASSWORD") or in an accounts file, and what the
// server keeps about each UIN beside its password (its profile and its
// stored contact list), set with "UIN.KEY=VALUE" lines of the file.
//
// Not thread-safe; the server guards its copy with its own lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace server {

// What the directory tells about a user; 8-bit texts in the code page the
// clients use (Windows-1251), sent as given.
struct Profile {
  std::string nick;
  std::string first;  // first name
  std::string last;   // last name
  std::string email;

  bool operator==(const Profile&) const = default;
};

// The contact list a user keeps on the server (family 0x0013). Texts are
// sent as given; clients decode them from UTF-8.
struct StoredGroup {
  std::uint16_t id = 0;  // 1 to 65,535
  std::string name;

  bool operator==(const StoredGroup&) const = default;
};

struct StoredContact {
  std::uint32_t uin = 0;
  std::uint16_t group = 0;  // a group's id; 0 for none
  std::string nick;         // may be empty
  bool awaitingAuthorisation = false;

  bool operator==(const StoredContact&) const = default;
};

struct StoredList {
  std::vector<StoredGroup> groups;
  std::vector<StoredContact> contacts;

  bool operator==(const StoredList&) const = default;
};

class Accounts {
 public:
  // Adds the account or replaces its password; its profile stays.
  void add(std::uint32_t uin, std::string password);
  // False for an unknown UIN as well as for a wrong password.
  bool matches(std::uint32_t uin, std::string_view password) const;
  bool contains(std::uint32_t uin) const { return passwords_.count(uin) != 0; }
  // The account's password, for a login that proves it knows it without
  // sending it; null for an unknown UIN.
  const std::string* password(std::uint32_t uin) const;
  std::size_t size() const { return passwords_.size(); }
  const std::unordered_map<std::uint32_t, std::string>& all() const { return passwords_; }

  // A profile may be set before its account exists (a file may name the
  // account later); it is shown once the account is there.
  Profile& profile(std::uint32_t uin) { return profiles_[uin]; }
  void setProfile(std::uint32_t uin, Profile profile) { profiles_[uin] = std::move(profile); }
  // The profile of an account, empty when none was set; nothing when the
  // UIN has no account.
  std::optional<Profile> profileOf(std::uint32_t uin) const;
  const std::unordered_map<std::uint32_t, Profile>& profiles() const { return profiles_; }

  // Stored lists may come before their account, as profiles do.
  StoredList& storedList(std::uint32_t uin) { return storedLists_[uin]; }
  void setStoredList(std::uint32_t uin, StoredList list) { storedLists_[uin] = std::move(list); }
  // Empty when none was set.
  const StoredList& storedListOf(std::uint32_t uin) const;
  const std::unordered_map<std::uint32_t, StoredList>& storedLists() const { return storedLists_; }

 private:
  std::unordered_map<std::uint32_t, std::string> passwords_;
  std::unordered_map<std::uint32_t, Profile> profiles_;
  std::unordered_map<std::uint32_t, StoredList> storedLists_;
};

// "UIN:PASSWORD": the UIN in decimal (1 to 4,294,967,295), then everything
// after the first ':' as the password, which may be empty or hold ':'.
bool ParseAccount(std::string_view text, std::uint32_t& uin, std::string& password);

// Reads the file into `accounts`, one declaration a line:
//
//   UIN:PASSWORD     an account, as ParseAccount() reads it
//   UIN.KEY=VALUE    a field of the UIN's profile: KEY is nick, first, last
//                    or email, VALUE everything after the first '=' (bytes
//                    as given, possibly empty); or an entry of its stored
//                    list, added in file order:
//                      group=ID:NAME             ID 1 to 65,535, once per UIN
//                      contact=UIN:GROUPID:NICK  GROUPID 0 to 65,535
//                      awaiting=UIN:GROUPID:NICK the same, awaiting
//                                                authorisation
//                    NAME and NICK are everything after the ':' before
//                    them, bytes as given, possibly empty.
//
// What the leading digits end with (':' or '.') tells the two apart. Blank
// lines and lines whose first non-blank character is '#' are skipped, and a
// line may end in "\r\n". On a missing file or a bad line, `error` names it
// ("PATH:LINE: ...") and false is returned; the lines before it have been
// taken.
bool LoadAccountsFile(const std::string& path, Accounts& accounts, std::string& error);

}  // namespace server
