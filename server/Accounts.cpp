/*
 * Keeps passwords, profiles and stored lists in three maps keyed by UIN; only the password map
 * decides whether an account exists, so profileOf hides a profile stored for a UIN with no
 * account.
 */
#include "server/Accounts.h"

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

const std::string* Accounts::password(std::uint32_t uin) const {
  const auto it = passwords_.find(uin);
  return it == passwords_.end() ? nullptr : &it->second;
}

std::optional<Profile> Accounts::profileOf(std::uint32_t uin) const {
  if (!contains(uin)) return std::nullopt;
  const auto it = profiles_.find(uin);
  // An account without a profile entry gets a default Profile with every field empty, not nullopt.
  return it == profiles_.end() ? Profile{} : it->second;
}

const StoredList& Accounts::storedListOf(std::uint32_t uin) const {
  // One static empty list stands in for every UIN without a stored list, so the returned reference
  // outlives the call.
  static const StoredList kNone;
  const auto it = storedLists_.find(uin);
  return it == storedLists_.end() ? kNone : it->second;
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

}  // namespace server
