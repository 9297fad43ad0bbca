// The accounts the local server accepts: UIN and password pairs given on
// the command line ("UIN:PASSWORD") or in a file of such lines.
//
// Not thread-safe; the server guards its copy with its own lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace server {

class Accounts {
 public:
  // Adds the account or replaces its password.
  void add(std::uint32_t uin, std::string password);
  // False for an unknown UIN as well as for a wrong password.
  bool matches(std::uint32_t uin, std::string_view password) const;
  bool contains(std::uint32_t uin) const { return passwords_.count(uin) != 0; }
  std::size_t size() const { return passwords_.size(); }
  const std::unordered_map<std::uint32_t, std::string>& all() const { return passwords_; }

 private:
  std::unordered_map<std::uint32_t, std::string> passwords_;
};

// "UIN:PASSWORD": the UIN in decimal (1 to 4,294,967,295), then everything
// after the first ':' as the password, which may be empty or hold ':'.
bool ParseAccount(std::string_view text, std::uint32_t& uin, std::string& password);

// Adds every account of the file: one "UIN:PASSWORD" a line; blank lines
// and lines whose first non-blank character is '#' are skipped, and a line
// may end in "\r\n". On a missing file or a bad line, `error` names it
// ("PATH:LINE: ...") and false is returned; accounts of the lines before it
// have been added.
bool LoadAccountsFile(const std::string& path, Accounts& accounts, std::string& error);

}  // namespace server
