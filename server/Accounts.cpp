#include "server/Accounts.h"

#include <fstream>
#include <utility>

#include "server/ServerPackets.h"

namespace server {

void Accounts::add(std::uint32_t uin, std::string password) {
  passwords_[uin] = std::move(password);
}

bool Accounts::matches(std::uint32_t uin, std::string_view password) const {
  const auto it = passwords_.find(uin);
  return it != passwords_.end() && it->second == password;
}

bool ParseAccount(std::string_view text, std::uint32_t& uin, std::string& password) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::optional<std::uint32_t> number = ParseUin(text.substr(0, colon));
  if (!number) return false;
  uin = *number;
  password = std::string(text.substr(colon + 1));
  return true;
}

bool LoadAccountsFile(const std::string& path, Accounts& accounts, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = path + ": cannot open the accounts file";
    return false;
  }
  std::string line;
  for (int number = 1; std::getline(file, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    std::uint32_t uin = 0;
    std::string password;
    if (!ParseAccount(line, uin, password)) {
      error = path + ":" + std::to_string(number) + ": expected UIN:PASSWORD";
      return false;
    }
    accounts.add(uin, std::move(password));
  }
  return true;
}

}  // namespace server
