// The command-line client's lines for the events of the server's family
// 0x0015 replies: offline messages, SMS replies and the user directory.
// Each event is one line (EventLine.h); an event that carries a list
// prints a line with the number of items and then one line per item,
// named after the list ("Interests item=Sports=football").
//
// Main thread only, like the client whose events these are.
#pragma once

#include <functional>
#include <string>

#include "client/ICQClient.h"
#include "examples/EventLine.h"

namespace examples {

// "2004-02-29T10:05:00".
std::string DateTimeText(icq::TDateTime value);

void WireServerReplyEvents(icq::TICQClient& client,
                           std::function<void(const EventLine&)> print);

}  // namespace examples
