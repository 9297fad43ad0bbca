// Cuts a client's byte stream into whole FLAPs, however the transport split
// or joined them. A stream that does not start a FLAP with 0x2A, or that
// declares more data than a FLAP may carry, is broken for good: the server
// closes such a connection rather than guess where the next packet starts.
//
// Memory stays bounded by one FLAP: complete packets are handed out as soon
// as their last byte arrives.
//
// Not thread-safe; one per connection.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace server {

class FlapFramer {
 public:
  enum class Status { Ok, BadStartByte, TooLong };

  // Appends `bytes`; every FLAP completed by them goes to `out`, header
  // included, in order. FLAPs completed before an error are still handed
  // out; after an error every call returns that error and adds nothing.
  Status feed(std::string_view bytes, std::vector<std::string>& out);

  Status status() const { return status_; }

 private:
  std::string partial_;  // the beginning of the FLAP being assembled
  Status status_ = Status::Ok;
};

}  // namespace server
