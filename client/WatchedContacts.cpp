// The users whose presence the client watches while online, and what their
// clients announced they can do.
#include <algorithm>
#include <string>
#include <vector>

#include "client/ICQClient.h"
#include "client/Presence.h"
#include "icq/Conversions.h"

namespace icq {

bool TICQClient::TakesUnicode(std::uint32_t uin) const {
  return capabilities_.takesUnicode(uin);
}

void TICQClient::AddContact(std::uint32_t uin) {
  // A UIN already in the list, or a list at kMaxWatchedContacts, changes nothing and sends
  // nothing.
  const bool listed = std::any_of(ContactList.begin(), ContactList.end(),
                                  [uin](const std::string& line) { return ContactUIN(line) == uin; });
  if (listed || ContactList.size() >= kMaxWatchedContacts) return;
  ContactList.push_back(UIntToText(uin));
  // Offline, the entry is only stored in the list.
  if (!FLoggedIn) return;
  TPacketBuffer pkt;
  BuildAddContact(pkt, FSeq, uin);
  SendPacket(pkt);
}

void TICQClient::RemoveContact(std::uint32_t uin) {
  // Capabilities are forgotten even for a UIN that was not listed; every matching line is erased,
  // and a packet goes out only if one was, and only while logged in.
  capabilities_.forget(uin);
  const auto removed =
      std::erase_if(ContactList, [uin](const std::string& line) { return ContactUIN(line) == uin; });
  if (removed == 0 || !FLoggedIn) return;
  TPacketBuffer pkt;
  BuildRemoveContact(pkt, FSeq, uin);
  SendPacket(pkt);
}

}  // namespace icq
