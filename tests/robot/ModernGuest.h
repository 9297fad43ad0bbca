// A room participant on an ICQ client of today's kind, played with plain
// sockets (servertest::TestClient) and written from the protocol's tables,
// sharing no code with the client library or the server: it logs in with
// the MD5 login, may announce that it takes Unicode text, sends its lines
// wrapped in HTML and in the character set it is told, and reads what
// arrives byte for byte, character set included.
//
// Blocking: every read waits on the test's thread with a deadline, so the
// robot it talks to must run in a process of its own.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/TestClient.h"

namespace app::testing {

inline constexpr std::uint16_t kCharsetAscii = 0x0000;
inline constexpr std::uint16_t kCharsetUcs2 = 0x0002;

// The capability that says a client takes UCS-2BE text.
inline const std::string kUnicodeCapability =
    servertest::Hex("09 46 13 4E 4C 7F 11 D1 82 22 44 45 53 54 00 00");
// Another capability that every client announces, without meaning Unicode.
inline const std::string kRelayCapability =
    servertest::Hex("09 46 13 49 4C 7F 11 D1 82 22 44 45 53 54 00 00");

inline std::string Md5(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

// Windows-1251 text of Cyrillic letters (and ASCII) as UCS-2BE: А-я are
// 0xC0-0xFF there and U+0410-U+044F in Unicode.
inline std::string Ucs2FromCp1251(std::string_view text) {
  std::string bytes;
  for (const char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    const std::uint16_t unit = byte >= 0xC0 ? static_cast<std::uint16_t>(0x0410 + byte - 0xC0)
                                            : static_cast<std::uint16_t>(byte);
    bytes += servertest::U16(unit);
  }
  return bytes;
}

class ModernGuest {
 public:
  struct Message {
    std::string from;
    std::uint16_t charset = 0;
    std::string text;  // as on the wire
  };

  ModernGuest(std::uint16_t port, std::uint32_t uin, std::string password, bool takesUnicode)
      : port_(port), uin_(std::to_string(uin)), password_(std::move(password)),
        takesUnicode_(takesUnicode) {}

  // The MD5 login and the main server's handshake up to client-ready.
  // Returns 0 once online, else the error code of the login reply (or
  // 0xFFFF when the exchange itself went wrong). `hashed`: the digest is
  // taken over MD5(password), as the client says with TLV 0x004C.
  std::uint16_t LogIn(bool hashed) {
    using namespace servertest;
    servertest::TestClient login(port_);
    if (!login.readFlap()) return kBroken;  // the hello
    login.sendFlap(1, Hex("00 00 00 01"));
    login.sendSnac(0x0017, 0x0006, Tlv(0x0001, uin_) + Tlv(0x004B, "") + Tlv(0x005A, ""));
    const std::optional<Flap> keyReply = login.expectSnac(0x0017, 0x0007);
    if (!keyReply) return kBroken;
    const std::string_view keyBody = keyReply->body();
    const std::uint16_t keyLength = ReadU16(keyBody, 0);
    if (keyBody.size() < 2u + keyLength) return kBroken;
    const std::string key(keyBody.substr(2, keyLength));

    const std::string secret = hashed ? Md5(password_) : password_;
    const std::string digest = Md5(key + secret + "AOL Instant Messenger (SM)");
    login.sendSnac(0x0017, 0x0002,
                   Tlv(0x0001, uin_) + Tlv(0x0025, digest) + (hashed ? Tlv(0x004C, "") : "") +
                       Tlv(0x0003, "a modern client") + Tlv(0x000F, "en") + Tlv(0x000E, "us"));
    const std::optional<Flap> reply = login.expectSnac(0x0017, 0x0003);
    if (!reply) return kBroken;
    std::string address;
    std::string cookie;
    std::uint16_t error = 0;
    for (const auto& [type, value] : Tlvs(reply->body())) {
      if (type == 0x0005) address = value;
      if (type == 0x0006) cookie = value;
      if (type == 0x0008) error = ReadU16(value, 0);
    }
    if (error != 0) return error;
    const std::size_t colon = address.rfind(':');
    if (cookie.empty() || colon == std::string::npos) return kBroken;

    main_ = std::make_unique<TestClient>(
        static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1))));
    if (!main_->readFlap()) return kBroken;  // the hello
    main_->sendFlap(1, CookieData(cookie));
    if (!main_->expectSnac(0x0001, 0x0003)) return kBroken;
    main_->sendSnac(0x0001, 0x0006);
    if (!SkipUntil(0x0001, 0x0007)) return kBroken;
    main_->sendSnac(0x0001, 0x0008, Hex("00 01 00 02 00 03 00 04 00 05"));
    std::string capabilities = kRelayCapability;
    if (takesUnicode_) capabilities += kUnicodeCapability;
    main_->sendSnac(0x0002, 0x0004, Tlv(0x0005, capabilities));
    main_->sendSnac(0x0001, 0x001E, Tlv(0x0006, Hex("00 00 00 00")));
    main_->sendSnac(0x0001, 0x0002, Hex("00 01 00 03 01 10 04 7B  00 04 00 01 01 10 04 7B"));
    return 0;
  }

  // One line on message channel 1, wrapped in HTML as such clients do.
  bool Say(std::uint32_t to, std::uint16_t charset, std::string_view text) {
    using namespace servertest;
    const std::string body = U16(charset) + U16(0) + std::string(text);
    const std::string data = Hex("05 01 00 01 01") + Hex("01 01") +
                             U16(static_cast<std::uint16_t>(body.size())) + body;
    return main_ && main_->sendSnac(0x0004, 0x0006,
                                    U32(0) + U32(++cookies_) + U16(0x0001) +
                                        ByteText(std::to_string(to)) + Tlv(0x0002, data) +
                                        Tlv(0x0006, ""));
  }

  // The next message that arrives; other packets are passed over. Empty
  // (and a failure) when none comes within the deadline.
  std::optional<Message> NextMessage() {
    for (;;) {
      if (!main_) return std::nullopt;
      std::optional<servertest::Flap> flap = main_->readFlap();
      if (!flap) return std::nullopt;
      if (flap->isSnac(0x0004, 0x0007)) {
        if (std::optional<Message> message = ReadMessage(flap->body())) return message;
      }
    }
  }

  // Messages until one whose text, as on the wire, contains `fragment`;
  // every message passed over is kept in Passed().
  std::optional<Message> WaitFor(std::string_view fragment) {
    for (;;) {
      std::optional<Message> message = NextMessage();
      if (!message) return std::nullopt;
      if (message->text.find(fragment) != std::string::npos) return message;
      passed_.push_back(*message);
    }
  }

  const std::vector<Message>& Passed() const { return passed_; }
  const std::string& UIN() const { return uin_; }

 private:
  static constexpr std::uint16_t kBroken = 0xFFFF;

  bool SkipUntil(std::uint16_t family, std::uint16_t subtype) {
    for (;;) {
      std::optional<servertest::Flap> flap = main_->readFlap();
      if (!flap) return false;
      if (flap->isSnac(family, subtype)) return true;
    }
  }

  // Channel-1 text of SNAC(4,7): cookie, channel, sender, warning level,
  // the fixed TLVs, then TLV 0x0002 with its fragments.
  static std::optional<Message> ReadMessage(std::string_view body) {
    using namespace servertest;
    if (body.size() < 11 || ReadU16(body, 8) != 0x0001) return std::nullopt;
    Message message;
    const std::size_t uinLength = static_cast<std::uint8_t>(body[10]);
    message.from = std::string(body.substr(11, uinLength));
    std::size_t at = 11 + uinLength + 2;
    std::uint16_t fixed = ReadU16(body, at);
    at += 2;
    for (; fixed > 0 && at + 4 <= body.size(); --fixed) at += 4 + ReadU16(body, at + 2);
    for (const auto& [type, value] : Tlvs(body.substr(std::min(at, body.size())))) {
      if (type != 0x0002) continue;
      std::size_t fragment = 0;
      while (fragment + 4 <= value.size()) {
        const std::uint16_t length = ReadU16(value, fragment + 2);
        if (value[fragment] == 0x01 && value[fragment + 1] == 0x01 && length >= 4) {
          message.charset = ReadU16(value, fragment + 4);
          message.text = value.substr(fragment + 8, length - 4u);
          return message;
        }
        fragment += 4 + length;
      }
    }
    return std::nullopt;
  }

  std::uint16_t port_;
  std::string uin_;
  std::string password_;
  bool takesUnicode_;
  std::unique_ptr<servertest::TestClient> main_;
  std::uint32_t cookies_ = 0;
  std::vector<Message> passed_;
};

}  // namespace app::testing
