/*
 * Hooks five client events so that each prints as EventLine text through the given print function.
 * The stored-list handler prints a count line, one line per item, and then hands the list to
 * FreeServerList.
 */
#include "examples/ServerListEvents.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace examples {

void WireServerListEvents(icq::TICQClient& client, std::function<void(const EventLine&)> print) {
  client.OnServerListRecv = [print](icq::TICQClient*, std::vector<icq::TServerListItem> list) {
    // Integers are widened to std::uint64_t so that add picks its number overload rather than the
    // bool one.
    print(EventLine("ServerListRecv").add("srvcontactlist", std::uint64_t{list.size()}));
    for (const icq::TServerListItem& item : list) {
      print(EventLine("SrvContactList")
                .add("itemuin", std::uint64_t{item.ItemUIN})
                .add("itemname", item.ItemName)
                .add("itemtype", std::uint64_t{item.ItemType})
                .add("itemid", std::uint64_t{item.ItemId})
                .add("groupid", std::uint64_t{item.GroupId})
                .add("smsnumber", item.SMSNumber)
                .add("authorized", std::uint64_t{item.Authorized}));
    }
    // Runs after the loop, once every item line has been printed from the list.
    icq::TICQClient::FreeServerList(list);
  };
  client.OnSSLChangeResponse = [print](icq::TICQClient*, std::uint16_t errorCode) {
    print(EventLine("SSLChangeResponse").add("errorcode", std::uint64_t{errorCode}));
  };
  client.OnAuthRequest = [print](icq::TICQClient*, const std::string& uin,
                                 const std::string& reason) {
    print(EventLine("AuthRequest").add("uin", uin).add("reason", reason));
  };
  client.OnAuthResponse = [print](icq::TICQClient*, const std::string& uin, bool granted,
                                  const std::string& reason) {
    // granted goes through the bool overload and prints as true or false.
    print(EventLine("AuthResponse").add("uin", uin).add("granted", granted).add("reason", reason));
  };
  client.OnAddedYou = [print](icq::TICQClient*, const std::string& uin) {
    print(EventLine("AddedYou").add("uin", uin));
  };
}

}  // namespace examples
