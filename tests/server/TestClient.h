// A blocking ICQ client for the server's tests, written from the protocol's
// tables with plain POSIX sockets: it builds its packets byte by byte and
// shares no code with the server under test. Every wait has a deadline; a
// failure is reported with ADD_FAILURE and an empty result.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace servertest {

inline constexpr std::chrono::milliseconds kWait{10'000};

// "2A 01 00 00" -> bytes; blanks are ignored.
inline std::string Hex(std::string_view text) {
  std::string bytes;
  int high = -1;
  for (const char c : text) {
    int value;
    if (c >= '0' && c <= '9') {
      value = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      value = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      value = c - 'a' + 10;
    } else {
      continue;
    }
    if (high < 0) {
      high = value;
    } else {
      bytes.push_back(static_cast<char>(high * 16 + value));
      high = -1;
    }
  }
  return bytes;
}

inline std::string U16(std::uint16_t value) {
  return {static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
}

inline std::string U32(std::uint32_t value) {
  return U16(static_cast<std::uint16_t>(value >> 16)) + U16(static_cast<std::uint16_t>(value));
}

inline std::uint32_t ReadU32(std::string_view bytes, std::size_t at) {
  if (at + 4 > bytes.size()) return 0;
  std::uint32_t value = 0;
  for (std::size_t i = at; i < at + 4; ++i)
    value = (value << 8) | static_cast<std::uint8_t>(bytes[i]);
  return value;
}

inline std::uint16_t ReadU16(std::string_view bytes, std::size_t at) {
  if (at + 2 > bytes.size()) return 0;
  return static_cast<std::uint16_t>((static_cast<std::uint8_t>(bytes[at]) << 8) |
                                    static_cast<std::uint8_t>(bytes[at + 1]));
}

inline std::string Tlv(std::uint16_t type, std::string_view value) {
  return U16(type) + U16(static_cast<std::uint16_t>(value.size())) + std::string(value);
}

inline std::string ByteText(std::string_view text) {
  return std::string(1, static_cast<char>(text.size())) + std::string(text);
}

// (type, value) pairs; stops at a truncated TLV.
inline std::vector<std::pair<std::uint16_t, std::string>> Tlvs(std::string_view data) {
  std::vector<std::pair<std::uint16_t, std::string>> tlvs;
  std::size_t at = 0;
  while (at + 4 <= data.size()) {
    const std::uint16_t type = ReadU16(data, at);
    const std::uint16_t length = ReadU16(data, at + 2);
    if (at + 4 + length > data.size()) break;
    tlvs.emplace_back(type, std::string(data.substr(at + 4, length)));
    at += 4 + length;
  }
  return tlvs;
}

// The sign-on password table of the protocol; servers undo it with
// table[i % 16].
inline std::string Scramble(std::string_view password) {
  const std::string table = Hex("F3 26 81 C4 39 86 DB 92 71 A3 B9 E6 53 7A 95 7C");
  std::string scrambled(password);
  for (std::size_t i = 0; i < scrambled.size(); ++i) scrambled[i] ^= table[i % 16];
  return scrambled;
}

// The data of the login request as a client sends it, in the order of the
// client's table.
inline std::string LoginRequestData(std::string_view uin, std::string_view password) {
  return Hex("00 00 00 01") + Tlv(0x0001, uin) + Tlv(0x0002, Scramble(password)) +
         Tlv(0x0003, "ICQ Inc. - Product of ICQ (TM).2003b.5.56.1.3916.85") +
         Hex("00 16 00 02 01 0A") + Hex("00 17 00 02 00 05") + Hex("00 18 00 02 00 25") +
         Hex("00 19 00 02 00 01") + Hex("00 1A 00 02 0E 90") + Hex("00 14 00 04 00 00 00 55") +
         Hex("00 0F 00 02") + "en" + Hex("00 0E 00 02") + "us";
}

// MD5 straight from libcrypto.
inline std::string Md5(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_md5(), nullptr) != 1) {
    ADD_FAILURE() << "libcrypto has no MD5";
    return {};
  }
  return std::string(reinterpret_cast<const char*>(digest.data()), size);
}

// The MD5 login's TLV 0x0025 for the server's key: the password as it
// stands, or its MD5 when the client says so with TLV 0x004C.
inline std::string LoginDigest(std::string_view key, std::string_view password, bool prehashed) {
  return Md5(std::string(key) + (prehashed ? Md5(password) : std::string(password)) +
             "AOL Instant Messenger (SM)");
}

inline std::string CookieData(std::string_view cookie) {
  return Hex("00 00 00 01") + Tlv(0x0006, cookie);
}

inline std::string SnacData(std::uint16_t family, std::uint16_t subtype, std::string_view body,
                            std::uint32_t reqId = 0) {
  return U16(family) + U16(subtype) + U16(0) + U32(reqId) + std::string(body);
}

struct Flap {
  std::string bytes;  // header included

  std::uint8_t channel() const { return static_cast<std::uint8_t>(bytes[1]); }
  std::uint16_t seq() const { return ReadU16(bytes, 2); }
  std::string_view data() const { return std::string_view(bytes).substr(6); }
  std::uint16_t family() const { return ReadU16(data(), 0); }
  std::uint16_t subtype() const { return ReadU16(data(), 2); }
  std::uint16_t flags() const { return ReadU16(data(), 4); }
  std::uint32_t reqId() const { return ReadU32(data(), 6); }
  std::string_view body() const { return data().substr(std::min<std::size_t>(10, data().size())); }
  bool isSnac(std::uint16_t f, std::uint16_t s) const {
    return channel() == 2 && data().size() >= 10 && family() == f && subtype() == s;
  }
};

class TestClient {
 public:
  explicit TestClient(std::uint16_t port, std::uint32_t host = INADDR_LOOPBACK) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(host);
    address.sin_port = htons(port);
    if (fd_ < 0 ||
        ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ADD_FAILURE() << "cannot connect to port " << port;
      closeSocket();
      return;
    }
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;
  ~TestClient() { closeSocket(); }

  bool connected() const { return fd_ >= 0; }

  bool sendRaw(std::string_view bytes) {
    if (sendQuietly(bytes)) return true;
    ADD_FAILURE() << "the server does not take the bytes";
    return false;
  }

  // As sendRaw(), but a connection that the server closed is no failure.
  bool sendQuietly(std::string_view bytes) {
    while (fd_ >= 0 && !bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return bytes.empty();
  }

  // One send per byte, so that the server meets the FLAP split everywhere.
  bool sendBytewise(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (!sendRaw(bytes.substr(i, 1))) return false;
    }
    return true;
  }

  // A FLAP with the client's next sequence number; kept in sent().
  std::string flap(std::uint8_t channel, std::string_view data) {
    std::string bytes = Hex("2A") + std::string(1, static_cast<char>(channel)) + U16(seq_++) +
                        U16(static_cast<std::uint16_t>(data.size())) + std::string(data);
    sent_.push_back(bytes);
    return bytes;
  }
  bool sendFlap(std::uint8_t channel, std::string_view data) {
    return sendRaw(flap(channel, data));
  }
  bool sendSnac(std::uint16_t family, std::uint16_t subtype, std::string_view body = {}) {
    return sendFlap(2, SnacData(family, subtype, body));
  }
  const std::vector<std::string>& sent() const { return sent_; }

  // The next whole FLAP; checks that its sequence number follows the one
  // before on this connection.
  std::optional<Flap> readFlap(std::chrono::milliseconds deadline = kWait) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      if (pending_.size() >= 6) {
        const std::size_t total = 6 + ReadU16(pending_, 4);
        if (pending_.size() >= total) {
          Flap flap{pending_.substr(0, total)};
          pending_.erase(0, total);
          if (flap.bytes[0] != 0x2A) ADD_FAILURE() << "FLAP without 0x2A";
          if (lastSeq_ && flap.seq() != static_cast<std::uint16_t>(*lastSeq_ + 1)) {
            ADD_FAILURE() << "sequence " << flap.seq() << " after " << *lastSeq_;
          }
          lastSeq_ = flap.seq();
          return flap;
        }
      }
      if (!fill(until)) {
        ADD_FAILURE() << "no FLAP from the server (" << (eof_ ? "closed" : "deadline") << ", "
                      << pending_.size() << " bytes pending)";
        return std::nullopt;
      }
    }
  }

  // The next FLAP, which must be SNAC(family, subtype).
  std::optional<Flap> expectSnac(std::uint16_t family, std::uint16_t subtype) {
    std::optional<Flap> flap = readFlap();
    if (flap && !flap->isSnac(family, subtype)) {
      ADD_FAILURE() << "expected SNAC(" << family << "," << subtype << "), got channel "
                    << int{flap->channel()} << " SNAC(" << flap->family() << "," << flap->subtype()
                    << ")";
      return std::nullopt;
    }
    return flap;
  }

  // True when the server ends the connection with no bytes left unread.
  bool expectClosed(std::chrono::milliseconds deadline = kWait) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (fill(until)) {
    }
    if (!pending_.empty()) ADD_FAILURE() << pending_.size() << " unread bytes before the close";
    return eof_ && pending_.empty();
  }

  // Every byte until the peer closes, what was pending included; nullopt
  // (and a failure) when it stays open past the deadline.
  std::optional<std::string> readToEnd(std::chrono::milliseconds deadline = kWait) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (fill(until)) {
    }
    if (!eof_) {
      ADD_FAILURE() << "the connection is still open (" << pending_.size() << " bytes read)";
      return std::nullopt;
    }
    return std::exchange(pending_, {});
  }

  // True when no byte arrives within the window.
  bool expectNothing(std::chrono::milliseconds window) {
    return !fill(std::chrono::steady_clock::now() + window) && !eof_ && pending_.empty();
  }

  void closeSocket() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  // False on timeout or end of stream.
  bool fill(std::chrono::steady_clock::time_point until) {
    if (fd_ < 0 || eof_) return false;
    for (;;) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      char buffer[65536];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        eof_ = true;
        return false;
      }
      pending_.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
  }

  int fd_ = -1;
  std::uint16_t seq_ = 0x1234;
  std::optional<std::uint16_t> lastSeq_;
  std::string pending_;
  bool eof_ = false;
  std::vector<std::string> sent_;
};

}  // namespace servertest
