// Records and enumerations that the client component's events carry.
#pragma once

#include <cstdint>
#include <string>

namespace icq {

// Which account setting a change acknowledgement confirms.
enum TInfoType : std::uint8_t {
  INFO_GENERAL = 0,
  INFO_MORE = 1,
  INFO_ABOUT = 2,
  INFO_PASSWORD = 3,
};

// A file-transfer request, from a server message or a direct connection.
struct TFTRequestRec {
  std::uint8_t ThroughServer = 0;  // 1: server message; 0: direct connection
  std::uint32_t MsgCookie1 = 0;    // cookie bytes 0-3; 0 for direct requests
  std::uint32_t MsgCookie2 = 0;    // cookie bytes 4-5; 0 for direct requests
  std::uint32_t RequestUIN = 0;
  std::string Description;
  std::string FileName;
  std::uint32_t FileSize = 0;
  std::uint16_t Seq = 0;
  std::uint16_t Port = 0;  // 0 when the request carries none
};

// The events that carry these are published but never raised: the client
// carries out no file transfer.
struct TFTStartRec {
  std::uint32_t UIN = 0;
  std::uint32_t FileCount = 0;
  std::uint32_t TotalBytes = 0;
};

struct TSendFileRec {
  std::string FileName;
  std::string Description;
  std::string NickName;
  std::string Path;
  std::uint32_t FileSize = 0;
};

// One item of the server-stored contact list.
struct TServerListItem {
  std::uint32_t ItemUIN = 0;  // a group's id, or the item name as a number
  std::string ItemName;       // at most 255 characters
  std::uint16_t ItemType = 0;
  std::uint16_t ItemId = 0;
  std::uint16_t GroupId = 0;
  std::string SMSNumber;        // at most 255 characters
  std::uint8_t Authorized = 1;  // 0 while awaiting authorisation
};

}  // namespace icq
