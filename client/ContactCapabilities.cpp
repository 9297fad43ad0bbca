/*
 * Keeps, per UIN, the capability bytes of the last online notification, cut to
 * kMaxBytesPerContact, and works out the Unicode answer when they are stored. has and takesUnicode
 * only read the map; remember, forget and clear change it.
 */
#include "client/ContactCapabilities.h"

namespace icq {

namespace {

bool Contains(std::string_view capabilities, const CapabilityId& id) {
  // A plain substring search, not aligned to 16-byte steps, so a match may straddle two announced
  // identifiers.
  const std::string_view wanted(reinterpret_cast<const char*>(id.data()), id.size());
  return capabilities.find(wanted) != std::string_view::npos;
}

}  // namespace

void ContactCapabilities::remember(std::uint32_t uin, std::string_view capabilities) {
  // A cut in the middle of an identifier leaves a partial tail that no full 16-byte identifier can
  // match.
  capabilities = capabilities.substr(0, kMaxBytesPerContact);
  auto known = table_.find(uin);
  if (known == table_.end()) {
    if (table_.size() >= kMaxContacts) return;
    known = table_.emplace(uin, Announced{}).first;
  }
  known->second.bytes.assign(capabilities);
  // Asked at every message sent to the contact; worked out once here.
  known->second.unicode =
      Contains(capabilities, kCapabilityUnicode) || Contains(capabilities, kCapabilityUnicodeOld);
}

void ContactCapabilities::forget(std::uint32_t uin) {
  table_.erase(uin);
}

void ContactCapabilities::clear() {
  table_.clear();
}

bool ContactCapabilities::has(std::uint32_t uin, const CapabilityId& id) const {
  const auto known = table_.find(uin);
  return known != table_.end() && Contains(known->second.bytes, id);
}

bool ContactCapabilities::takesUnicode(std::uint32_t uin) const {
  const auto known = table_.find(uin);
  return known != table_.end() && known->second.unicode;
}

}  // namespace icq
