// A response body of the HTTP tunnel, as the gateway (or anything between)
// may send it: split into tunnel packets, each acted on, the data ones fed
// to the FLAP framer. Nothing outside the body may be read, however the
// lengths lie.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "client/ICQNet.h"
#include "platform/Dispatcher.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool bound = [] {
    platform::Dispatcher::instance().bindToCurrentThread();
    return true;
  }();
  (void)bound;
  icq::TICQNet net;
  net.Proxy.Type = icq::P_HTTP;
  std::size_t packets = 0;
  net.OnHandlePkt = [&packets](const icq::TFLAPHeader&, const std::uint8_t*) { ++packets; };
  net.OnError = [](icq::TICQNet*, icq::TErrorType, const std::string&) {};
  net.OnConnectError = [](icq::TICQNet*) {};
  // A copy of exactly the body, so that the sanitizer sees any read past it.
  const std::vector<std::uint8_t> body(data, data + size);
  net.TunnelBody(body.data(), body.size());
  return 0;
}
