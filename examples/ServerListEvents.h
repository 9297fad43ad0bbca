// The command-line client's lines for the events of the server-stored
// contact list and authorisation (family 0x0013). The stored list prints a
// line with the number of items, then one line per item:
//   ServerListRecv srvcontactlist=2
//   SrvContactList itemuin=1 itemname=Friends itemtype=1 itemid=0 groupid=1 smsnumber= authorized=1
//
// Main thread only, like the client whose events these are.
#pragma once

#include <functional>

#include "client/ICQClient.h"
#include "examples/EventLine.h"

namespace examples {

void WireServerListEvents(icq::TICQClient& client, std::function<void(const EventLine&)> print);

}  // namespace examples
