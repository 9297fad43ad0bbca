#include "client/ContactCapabilities.h"

namespace icq {

void ContactCapabilities::remember(std::uint32_t uin, std::string_view capabilities) {
  capabilities = capabilities.substr(0, kMaxBytesPerContact);
  const auto known = table_.find(uin);
  if (known != table_.end()) {
    known->second.assign(capabilities);
  } else if (table_.size() < kMaxContacts) {
    table_.emplace(uin, std::string(capabilities));
  }
}

void ContactCapabilities::forget(std::uint32_t uin) {
  table_.erase(uin);
}

void ContactCapabilities::clear() {
  table_.clear();
}

bool ContactCapabilities::has(std::uint32_t uin, const CapabilityId& id) const {
  const auto known = table_.find(uin);
  if (known == table_.end()) return false;
  const std::string_view wanted(reinterpret_cast<const char*>(id.data()), id.size());
  return known->second.find(wanted) != std::string::npos;
}

bool ContactCapabilities::takesUnicode(std::uint32_t uin) const {
  return has(uin, kCapabilityUnicode) || has(uin, kCapabilityUnicodeOld);
}

}  // namespace icq
