/*
 * Builds, scrambles and parses peer-protocol packets, and runs a test-side TCP connection that
 * carries them. Builders write fields in wire order with the little-endian helpers. Scramble and
 * Unscramble transform a message body using a check code in bytes 1 to 4 and a key derived from
 * the body length, and DecodeMessage unscrambles a copy before validating the header layout.
 * TestPeer owns one non-blocking socket: fill appends received bytes to pending_, ReceiveFrame
 * cuts length-prefixed frames from it, and SendFrame and SendRaw push bytes out under a deadline.
 * Handshake and the message calls are built on those, and each failure records its reason through
 * fail.
 */
#include "support/TestPeer.h"

#include "support/SocketRead.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

// Bounds a send to a peer that does not read; loopback sends take
// microseconds, but sanitizer builds on a loaded machine are slow.
constexpr std::chrono::milliseconds kSendDeadline{10'000};

// The peer protocol's scrambling table: the first 256 bytes of a fixed text
// of the protocol, kept as bytes.
constexpr std::array<std::uint8_t, 256> kTable{
    0x41, 0x73, 0x20, 0x70, 0x61, 0x72, 0x74, 0x20, 0x6F, 0x66, 0x20, 0x74, 0x68, 0x69, 0x73, 0x20,
    0x73, 0x6F, 0x66, 0x74, 0x77, 0x61, 0x72, 0x65, 0x20, 0x62, 0x65, 0x74, 0x61, 0x20, 0x76, 0x65,
    0x72, 0x73, 0x69, 0x6F, 0x6E, 0x20, 0x4D, 0x69, 0x72, 0x61, 0x62, 0x69, 0x6C, 0x69, 0x73, 0x20,
    0x69, 0x73, 0x20, 0x67, 0x72, 0x61, 0x6E, 0x74, 0x69, 0x6E, 0x67, 0x20, 0x61, 0x20, 0x6C, 0x69,
    0x6D, 0x69, 0x74, 0x65, 0x64, 0x20, 0x61, 0x63, 0x63, 0x65, 0x73, 0x73, 0x20, 0x74, 0x6F, 0x20,
    0x74, 0x68, 0x65, 0x20, 0x49, 0x43, 0x51, 0x20, 0x6E, 0x65, 0x74, 0x77, 0x6F, 0x72, 0x6B, 0x2C,
    0x20, 0x73, 0x65, 0x72, 0x76, 0x65, 0x72, 0x73, 0x2C, 0x20, 0x64, 0x69, 0x72, 0x65, 0x63, 0x74,
    0x6F, 0x72, 0x69, 0x65, 0x73, 0x2C, 0x20, 0x6C, 0x69, 0x73, 0x74, 0x69, 0x6E, 0x67, 0x73, 0x2C,
    0x20, 0x69, 0x6E, 0x66, 0x6F, 0x72, 0x6D, 0x61, 0x74, 0x69, 0x6F, 0x6E, 0x20, 0x61, 0x6E, 0x64,
    0x20, 0x64, 0x61, 0x74, 0x61, 0x62, 0x61, 0x73, 0x65, 0x73, 0x20, 0x28, 0x22, 0x49, 0x43, 0x51,
    0x20, 0x53, 0x65, 0x72, 0x76, 0x69, 0x63, 0x65, 0x73, 0x20, 0x61, 0x6E, 0x64, 0x20, 0x49, 0x6E,
    0x66, 0x6F, 0x72, 0x6D, 0x61, 0x74, 0x69, 0x6F, 0x6E, 0x22, 0x29, 0x2E, 0x20, 0x54, 0x68, 0x65,
    0x20, 0x49, 0x43, 0x51, 0x20, 0x53, 0x65, 0x72, 0x76, 0x69, 0x63, 0x65, 0x20, 0x61, 0x6E, 0x64,
    0x20, 0x49, 0x6E, 0x66, 0x6F, 0x72, 0x6D, 0x61, 0x74, 0x69, 0x6F, 0x6E, 0x20, 0x6D, 0x61, 0x79,
    0x20, 0x64, 0x61, 0x74, 0x61, 0x62, 0x61, 0x73, 0x65, 0x73, 0x20, 0x28, 0x22, 0x49, 0x43, 0x51,
    0x20, 0x53, 0x65, 0x72, 0x76, 0x69, 0x63, 0x65, 0x73, 0x20, 0x61, 0x6E, 0x64, 0x20, 0x49, 0x6E,
};
// Multiplied by the scrambled length in Key; the product wraps modulo 2^32.
constexpr std::uint32_t kKeyMultiplier = 0x67657268;

// Filler for the parts of an extended message that receivers skip unread; not
// zero, so that a reader that lands inside them reads nonsense instead of a
// plausible empty field.
constexpr std::uint8_t kSkipped = 0xEE;

// --- Little writers and readers ----------------------------------------------

void Put8(std::vector<std::uint8_t>& out, std::uint32_t value) {
  // Keeps only the low byte, so the wider writers emit little-endian by shifting before each call.
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}
void Put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  Put8(out, value);
  Put8(out, value >> 8);
}
// Little-endian: 0x11223344 appends 44 33 22 11, through Put16 of 0x3344 and then 0x1122.
void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  Put16(out, value);
  Put16(out, value >> 16);
}
// Most significant byte first: 0x11223344 appends 11 22 33 44. In this file it is used only for
// the init cookie.
void Put32BigEndian(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) Put8(out, value >> shift);
}
void PutBytes(std::vector<std::uint8_t>& out, std::string_view bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}
// Appends count copies of kSkipped; a count of zero appends nothing.
void PutFiller(std::vector<std::uint8_t>& out, std::size_t count) {
  out.insert(out.end(), count, kSkipped);
}

// Reads at known offsets; the caller has checked the size.
std::uint16_t Get16(const std::vector<std::uint8_t>& in, std::size_t at) {
  // Byte `at` is the low byte. Both bytes promote to int before the shift, so 0xFF at at+1 yields
  // 0xFF00.
  return static_cast<std::uint16_t>(in[at] | in[at + 1] << 8);
}
std::uint32_t Get32(const std::vector<std::uint8_t>& in, std::size_t at) {
  return static_cast<std::uint32_t>(Get16(in, at)) | static_cast<std::uint32_t>(Get16(in, at + 2))
                                                         << 16;
}
// Overwrites four existing bytes little-endian and never grows the vector, so at+3 must already be
// inside it.
void Set32(std::vector<std::uint8_t>& in, std::size_t at, std::uint32_t value) {
  for (std::size_t k = 0; k < 4; ++k) in[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
}

// The part of the check code that comes from the packet itself: bytes 4 and
// 6 of the scrambled area, which lie in a word that is scrambled only for long
// packets, so the receiver can recompute it after descrambling.
std::uint32_t Fold(const std::vector<std::uint8_t>& body) {
  // The +1 skips the command byte. With s4 = 0xAB and s6 = 0xCD the result is 0xABCDABCD.
  const std::uint32_t s4 = body[1 + 4];
  const std::uint32_t s6 = body[1 + 6];
  return s4 << 24 | s6 << 16 | s4 << 8 | s6;
}

// The words of the scrambled area (the body after its command byte) that are
// XORed with the key. The bound counts words but is compared with a byte
// offset, so only about the first quarter is covered; that is how clients do
// it, and both ends must agree.
void XorWords(std::vector<std::uint8_t>& body, std::size_t first, std::uint32_t key) {
  // n is the length after the command byte; i is a byte offset into that area that steps one word
  // at a time. For n = 29 the bound is (29+3)/4 = 8, so only i = 0 and 4 are XORed (body offsets 1
  // and 5). For n = 16 the bound is 4, so only i = 0 is XORed, and the word holding Fold's bytes
  // stays plain whenever n is below 17.
  const std::size_t n = body.size() - 1;
  for (std::size_t i = first; i < (n + 3) / 4; i += 4) {
    const std::size_t at = 1 + i;
    // The addend is a single table byte added to the key, with the sum wrapping modulo 2^32, and
    // not a word of the table.
    Set32(body, at, Get32(body, at) ^ (key + kTable[i % 256]));
  }
}

// The key depends on the scrambled length. The same check code gives a different key for a body of
// another length, so Unscramble must receive exactly the bytes that Scramble produced.
std::uint32_t Key(std::size_t n, std::uint32_t check) {
  return static_cast<std::uint32_t>(n) * kKeyMultiplier + check;
}

// `address` dotted; false when it is not an IPv4 address.
bool Endpoint(std::string_view address, std::uint16_t port, sockaddr_in& out) {
  // Zeroes the whole struct first, so sin_zero and every field not set below are zero.
  out = sockaddr_in{};
  out.sin_family = AF_INET;
  out.sin_port = htons(port);
  // inet_pton returns 1 only for a valid dotted quad. The std::string copy supplies the terminator
  // that a string_view may lack.
  return ::inet_pton(AF_INET, std::string(address).c_str(), &out.sin_addr) == 1;
}

// Non-blocking, so SendRaw sees EAGAIN and can wait in poll against its deadline. TCP_NODELAY
// makes each SendRaw leave as its own segment.
void Prepare(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

std::string Describe(const std::vector<std::uint8_t>& body) {
  // For the bytes 01 00 00 00 the result is "4 bytes: 01 00 00 00". A body longer than 64 bytes
  // shows its first 64 and then " ...".
  std::string text = std::to_string(body.size()) + " bytes:";
  for (std::size_t i = 0; i < std::min<std::size_t>(body.size(), 64); ++i) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    text += ' ';
    // High nibble first, then the low nibble on the next line.
    text += kDigits[body[i] >> 4];
    text += kDigits[body[i] & 0xF];
  }
  if (body.size() > 64) text += " ...";
  return text;
}

}  // namespace

// --- Packets -----------------------------------------------------------------

std::vector<std::uint8_t> InitBody(const Init& init) {
  // The field sizes 1+2+2+4+2+4+4+4+4+1+4+4+12 sum to 48, the size ParseInit requires. ParseInit's
  // offsets follow this same order.
  std::vector<std::uint8_t> body;
  Put8(body, kPeerInit);
  Put16(body, init.version);
  Put16(body, init.restLength);
  Put32(body, init.receiverUin);
  Put16(body, init.zero);
  Put32(body, init.port);
  Put32(body, init.senderUin);
  body.insert(body.end(), init.externalIp.begin(), init.externalIp.end());
  body.insert(body.end(), init.internalIp.begin(), init.internalIp.end());
  Put8(body, init.flags);
  Put32(body, init.port2);
  Put32BigEndian(body, init.cookie);
  body.insert(body.end(), init.tail.begin(), init.tail.end());
  return body;
}

std::optional<Init> ParseInit(const std::vector<std::uint8_t>& body) {
  // Requiring exactly 48 bytes keeps every fixed offset below in range; an init with trailing
  // bytes is rejected as well.
  if (body.size() != 48 || body[0] != kPeerInit) return std::nullopt;
  Init init;
  init.version = Get16(body, 1);
  init.restLength = Get16(body, 3);
  init.receiverUin = Get32(body, 5);
  init.zero = Get16(body, 9);
  init.port = Get32(body, 11);
  init.senderUin = Get32(body, 15);
  std::copy_n(body.begin() + 19, 4, init.externalIp.begin());
  std::copy_n(body.begin() + 23, 4, init.internalIp.begin());
  init.flags = body[27];
  init.port2 = Get32(body, 28);
  // Read big-endian to mirror Put32BigEndian, so ParseInit(InitBody(i)) gives back i field for
  // field.
  init.cookie = static_cast<std::uint32_t>(body[32]) << 24 |
                static_cast<std::uint32_t>(body[33]) << 16 |
                static_cast<std::uint32_t>(body[34]) << 8 | body[35];
  std::copy_n(body.begin() + 36, 12, init.tail.begin());
  return init;
}

std::vector<std::uint8_t> InitAckBody() {
  return {kPeerInitAck, 0, 0, 0};
}

std::vector<std::uint8_t> Init2Body() {
  // One command byte, five words (20 bytes), the four fixed bytes and two zero words make 33
  // bytes.
  std::vector<std::uint8_t> body{kPeerInit2};
  for (const std::uint32_t value : {10u, 1u, 1u, 0u, 0u}) Put32(body, value);
  PutBytes(body, std::string_view{"\x01\x00\x04\x00", 4});
  Put32(body, 0);
  Put32(body, 0);
  return body;
}

namespace {

// Offsets 0 to 28: everything before the text.
std::vector<std::uint8_t> Header(std::uint16_t command, std::uint16_t type, std::uint16_t sequence,
                                 std::uint16_t status, std::uint16_t flags) {
  // Layout: command byte 0, check code 1–4, command 5–6, the fixed 14 at 7–8, sequence 9–10,
  // twelve zeros 11–22, type 23–24, status 25–26, flags 27–28. DecodeMessage checks exactly these
  // offsets.
  std::vector<std::uint8_t> body;
  Put8(body, kPeerMessage);
  Put32(body, 0);  // check code, written by Scramble
  Put16(body, command);
  Put16(body, 14);
  Put16(body, sequence);
  body.insert(body.end(), 12, 0);
  Put16(body, type);
  Put16(body, status);
  Put16(body, flags);
  return body;
}

void PutText(std::vector<std::uint8_t>& body, std::string_view text) {
  // The length counts the terminator: "" becomes 01 00 00, and "hi" becomes 03 00 68 69 00.
  Put16(body, static_cast<std::uint32_t>(text.size() + 1));
  PutBytes(body, text);
  Put8(body, 0);
}

}  // namespace

std::vector<std::uint8_t> MessageBody(std::uint16_t command, std::uint16_t type,
                                      std::uint16_t sequence, std::string_view text,
                                      std::uint16_t status, std::uint16_t flags) {
  std::vector<std::uint8_t> body = Header(command, type, sequence, status, flags);
  PutText(body, text);
  // The colour words are appended only for the plain type; any other type ends right after the
  // text's terminator.
  if (type == kPeerTypePlain) {
    Put32(body, 0);                                           // foreground colour
    PutBytes(body, std::string_view{"\xFF\xFF\xFF\x00", 4});  // background colour
  }
  return body;
}

std::vector<std::uint8_t> ExtendedMessageBody(std::uint16_t sequence, std::string_view name,
                                              std::string_view data,
                                              const std::vector<std::uint8_t>& afterData) {
  std::vector<std::uint8_t> body = Header(kPeerCommandMessage, kPeerTypeExtended, sequence, 0, 0);
  // An extended message carries an empty text (01 00 00); its payload follows in the extension.
  PutText(body, "");
  PutFiller(body, 20);  // the extension's header, which receivers skip
  Put32(body, static_cast<std::uint32_t>(name.size()));
  PutBytes(body, name);
  PutFiller(body, 19);
  Put32(body, static_cast<std::uint32_t>(data.size()));
  PutBytes(body, data);
  body.insert(body.end(), afterData.begin(), afterData.end());
  return body;
}

std::vector<std::uint8_t> FileRequestTail(std::uint16_t port, std::string_view fileName,
                                          std::uint32_t size) {
  std::vector<std::uint8_t> tail;
  // The port is big-endian, unlike the rest of the tail: port 0x1234 gives 12 34.
  Put8(tail, port >> 8u);
  Put8(tail, port);
  Put16(tail, 0);
  PutText(tail, fileName);
  Put32(tail, size);
  return tail;
}

// --- Scrambling --------------------------------------------------------------

bool Scramble(std::vector<std::uint8_t>& body, std::uint16_t r1, std::uint16_t r2) {
  // At least 12 bytes means n is at least 11, so n - 10 is at least 1 and the modulo below never
  // divides by zero.
  if (body.size() < 12) return false;
  const std::size_t n = body.size() - 1;
  // X: a byte of the packet whose value the check code carries; Y: a table
  // position likewise. Both from the sender's random numbers.
  const std::size_t x = 10 + (n < 255 ? r1 % (n - 10) : r1 % 245u);
  // With r2 = 300, y = 80. Senders keep y below 220.
  const std::size_t y = r2 % 220u;
  // Packs x, the inverted byte at x, y and the inverted table byte at y, one per byte from the
  // top. XORing with Fold ties the packed value to body bytes 5 and 7, which are read here before
  // any XOR.
  const std::uint32_t check =
      (static_cast<std::uint32_t>(x) << 24 | static_cast<std::uint32_t>(body[1 + x] ^ 0xFF) << 16 |
       static_cast<std::uint32_t>(y) << 8 | static_cast<std::uint32_t>(kTable[y] ^ 0xFF)) ^
      Fold(body);
  // Starts at word 0, whose bytes (offsets 1 to 4) are then overwritten by the check code. A
  // receiver therefore skips that word.
  XorWords(body, 0, Key(n, check));
  // The check code is written unscrambled, so the receiver can read it before it knows the key.
  Set32(body, 1, check);
  return true;
}

bool Unscramble(std::vector<std::uint8_t>& body) {
  // X lies at 10 or later and inside the packet.
  if (body.size() < 12) return false;
  const std::size_t n = body.size() - 1;
  const std::uint32_t check = Get32(body, 1);
  // Starts at offset 4 because the first word holds the plain check code.
  XorWords(body, 4, Key(n, check));
  // After the XOR, bytes 5 and 7 are plain again, so Fold matches the sender's value and c
  // recovers the packed x, byte, y and table byte.
  const std::uint32_t c = check ^ Fold(body);
  const std::size_t x = c >> 24;
  // Rejects an x outside the range a sender can pick; this also keeps body[1 + x] inside the body.
  if (x < 10 || x >= n) return false;
  // The byte at x, once descrambled, must equal the inverted byte the sender recorded.
  if (((c >> 16) & 0xFF) != (body[1 + x] ^ 0xFFu)) return false;
  const std::size_t y = (c >> 8) & 0xFF;
  // Positions past 219 are never chosen by a sender; receivers let them pass.
  return y >= 220 || (c & 0xFF) == (kTable[y] ^ 0xFFu);
}

std::optional<PeerMessage> DecodeMessage(std::vector<std::uint8_t> body) {
  constexpr std::size_t kTextAt = 29;
  // Unscrambles the by-value copy. Thirty-one bytes reach the text length field at 29–30, and the
  // command byte must be checked after unscrambling.
  if (!Unscramble(body) || body.size() < kTextAt + 2 || body[0] != kPeerMessage) {
    return std::nullopt;
  }
  // The fixed 14 at offset 7 and the zeros at 11–22 must come through descrambling intact, so a
  // wrong key fails here too.
  if (Get16(body, 7) != 14 ||
      !std::all_of(body.begin() + 11, body.begin() + 23, [](std::uint8_t b) { return b == 0; })) {
    return std::nullopt;
  }
  PeerMessage message;
  message.command = Get16(body, 5);
  message.sequence = Get16(body, 9);
  message.type = Get16(body, 23);
  message.status = Get16(body, 25);
  message.flags = Get16(body, 27);
  const std::size_t length = Get16(body, kTextAt);
  const std::size_t textAt = kTextAt + 2;
  // The counted text must fit in the body, or the packet is rejected.
  if (textAt + length > body.size()) return std::nullopt;
  if (length > 0) {
    // For "hi", the length is 3: bytes 31–32 are the text, byte 33 must be zero, and the tail
    // starts at 34. A length of 0 leaves the text empty, and the tail starts at 31.
    if (body[textAt + length - 1] != 0) return std::nullopt;
    message.text.assign(body.begin() + static_cast<std::ptrdiff_t>(textAt),
                        body.begin() + static_cast<std::ptrdiff_t>(textAt + length - 1));
  }
  message.tail.assign(body.begin() + static_cast<std::ptrdiff_t>(textAt + length), body.end());
  return message;
}

// --- The connection ------------------------------------------------------------

TestPeer::TestPeer() = default;

TestPeer::TestPeer(int connectedFd) : fd_(connectedFd) {
  // Gives an adopted socket the same settings as one made by Connect. A negative fd leaves the
  // peer unconnected.
  if (fd_ >= 0) Prepare(fd_);
}

TestPeer::~TestPeer() {
  Close();
}

bool TestPeer::fail(std::string why) {
  lastError_ = std::move(why);
  return false;
}

bool TestPeer::Connect(std::uint16_t port, std::chrono::milliseconds timeout) {
  return Connect(port, timeout, "127.0.0.1", "");
}

bool TestPeer::Connect(std::uint16_t port, std::chrono::milliseconds timeout, std::string_view to,
                       std::string_view from) {
  // Closing first also drops pending bytes and the EOF flag from an earlier connection.
  Close();
  sockaddr_in addr{};
  sockaddr_in source{};
  if (!Endpoint(to, port, addr)) return fail("not an IPv4 address: " + std::string(to));
  // The local address is optional. Port 0 lets the kernel choose the source port.
  if (!from.empty() && !Endpoint(from, 0, source)) {
    return fail("not an IPv4 address: " + std::string(from));
  }
  // With SOCK_NONBLOCK, connect returns EINPROGRESS at once, and the wait happens in poll against
  // the deadline.
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) return fail(std::string{"socket: "} + std::strerror(errno));
  Prepare(fd_);
  if (!from.empty() &&
      ::bind(fd_, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0) {
    // errno is saved before Close, whose close call may change it.
    const int error = errno;
    Close();
    return fail(std::string{"bind: "} + std::strerror(error));
  }
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 &&
      errno != EINPROGRESS) {
    const int error = errno;
    Close();
    return fail(std::string{"connect: "} + std::strerror(error));
  }
  const auto until = Clock::now() + timeout;
  for (;;) {
    pollfd p{fd_, POLLOUT, 0};
    const int ready = ::poll(&p, 1, MillisecondsLeft(until));
    // An interrupted poll retries with the time still left until the same deadline.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      Close();
      return fail("connect: no connection to port " + std::to_string(port) + " within " +
                  std::to_string(timeout.count()) + " ms");
    }
    break;
  }
  // Writability only means the attempt has finished. SO_ERROR gives its outcome, such as
  // ECONNREFUSED.
  int error = 0;
  socklen_t length = sizeof error;
  ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length);
  if (error != 0) {
    Close();
    return fail(std::string{"connect: "} + std::strerror(error));
  }
  return true;
}

void TestPeer::Close() {
  // Leaves fd_ at -1, so Close can repeat and the destructor can call it after an explicit Close.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  eof_ = false;
  pending_.clear();
}

TestPeer::Fill TestPeer::fill(Clock::time_point until) {
  if (fd_ < 0) return Fill::Error;
  // EOF is sticky: after it, no further read is attempted until Close resets the flag.
  if (eof_) return Fill::Closed;
  // One read of up to 64 KiB, of which only the first `got` bytes are appended to pending_.
  std::uint8_t buffer[65536];
  std::size_t got = 0;
  const Fill result = ReadSome(fd_, until, buffer, sizeof buffer, got);
  if (result == Fill::Data) pending_.insert(pending_.end(), buffer, buffer + got);
  // EOF and reset both end the connection.
  if (result == Fill::Closed) eof_ = true;
  return result;
}

bool TestPeer::WaitClosed(std::chrono::milliseconds timeout) {
  if (fd_ < 0) return fail("WaitClosed: not connected");
  const auto until = Clock::now() + timeout;
  for (;;) {
    switch (fill(until)) {
      case Fill::Data:
        // Data that arrives before the close is kept in pending_, so a later ReceiveFrame can
        // still take it.
        continue;
      case Fill::Closed:
        return true;
      case Fill::Timeout:
        return fail("WaitClosed: still open after " + std::to_string(timeout.count()) + " ms");
      case Fill::Error:
        return fail(std::string{"WaitClosed: "} + std::strerror(errno));
    }
  }
}

bool TestPeer::SendRaw(const std::vector<std::uint8_t>& bytes) {
  if (fd_ < 0) return fail("send: not connected");
  // One deadline covers the whole send, not each partial chunk.
  const auto until = Clock::now() + kSendDeadline;
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL makes a send to a closed connection fail with EPIPE instead of raising SIGPIPE
    // in the test process.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd_, POLLOUT, 0};
      // Only a timeout of 0 ends the wait. A ready socket or a poll error loops back to send,
      // which reports any real error.
      if (::poll(&p, 1, MillisecondsLeft(until)) == 0) {
        return fail("send: the other side has not read for " +
                    std::to_string(kSendDeadline.count()) + " ms; " +
                    std::to_string(bytes.size() - sent) + " bytes unsent");
      }
      continue;
    }
    return fail(std::string{"send: "} + std::strerror(errno));
  }
  return true;
}

bool TestPeer::SendFrame(const std::vector<std::uint8_t>& body) {
  // The length prefix is 16 bits, so 65,535 is the largest body a frame can carry.
  if (body.size() > 0xFFFF) return fail("SendFrame: a body of more than 65,535 bytes");
  std::vector<std::uint8_t> frame;
  frame.reserve(body.size() + 2);
  // Little-endian length: a 300-byte body is prefixed by 2C 01.
  Put16(frame, static_cast<std::uint32_t>(body.size()));
  frame.insert(frame.end(), body.begin(), body.end());
  return SendRaw(frame);
}

std::optional<std::vector<std::uint8_t>> TestPeer::ReceiveFrame(std::chrono::milliseconds timeout) {
  if (fd_ < 0) {
    fail("ReceiveFrame: not connected");
    return std::nullopt;
  }
  const auto until = Clock::now() + timeout;
  for (;;) {
    // Whole frames already buffered are taken before reading, so frames that came in before a
    // close are still returned. For pending_ 03 00 AA BB, one byte is missing, so the loop reads;
    // once CC arrives, AA BB CC is returned and erased.
    if (pending_.size() >= 2) {
      const std::size_t length = Get16(pending_, 0);
      if (pending_.size() >= 2 + length) {
        std::vector<std::uint8_t> body(pending_.begin() + 2,
                                       pending_.begin() + static_cast<std::ptrdiff_t>(2 + length));
        pending_.erase(pending_.begin(),
                       pending_.begin() + static_cast<std::ptrdiff_t>(2 + length));
        return body;
      }
    }
    switch (fill(until)) {
      case Fill::Data:
        continue;
      case Fill::Closed:
        fail("ReceiveFrame: the connection ended; " + std::to_string(pending_.size()) +
             " bytes of an incomplete frame");
        return std::nullopt;
      case Fill::Timeout:
        fail("ReceiveFrame: no whole frame within " + std::to_string(timeout.count()) + " ms; " +
             std::to_string(pending_.size()) + " bytes waiting");
        return std::nullopt;
      case Fill::Error:
        fail(std::string{"ReceiveFrame: "} + std::strerror(errno));
        return std::nullopt;
    }
  }
}

bool TestPeer::Handshake(const Init& init, std::chrono::milliseconds timeout) {
  // Cleared first, so a failed handshake leaves no packets from an earlier one.
  lastInit_.reset();
  lastInit2_.clear();
  const auto until = Clock::now() + timeout;
  // Rounds up, so 0.4 ms left becomes 1 ms rather than 0; clamps at 0 once the deadline has
  // passed.
  const auto left = [&] {
    return std::max(std::chrono::milliseconds{0},
                    std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()));
  };
  if (!SendFrame(InitBody(init))) return false;

  const auto ack = ReceiveFrame(left());
  // The reason ReceiveFrame stored in lastError_ is kept inside the new message.
  if (!ack) return fail("Handshake, waiting for the init acknowledgement: " + lastError_);
  if (*ack != InitAckBody()) return fail("Handshake: expected 01 00 00 00, got " + Describe(*ack));

  const auto theirInit = ReceiveFrame(left());
  if (!theirInit) return fail("Handshake, waiting for the init: " + lastError_);
  lastInit_ = ParseInit(*theirInit);
  if (!lastInit_) return fail("Handshake: expected an init, got " + Describe(*theirInit));

  // The acknowledgement and the second init go out only after the other side's init has been
  // parsed.
  if (!SendFrame(InitAckBody()) || !SendFrame(Init2Body())) return false;

  const auto init2 = ReceiveFrame(left());
  if (!init2) return fail("Handshake, waiting for the second init: " + lastError_);
  // Only the command byte is checked; the rest of the second init is stored as received.
  if (init2->empty() || (*init2)[0] != kPeerInit2) {
    return fail("Handshake: expected a second init, got " + Describe(*init2));
  }
  lastInit2_ = *init2;
  return true;
}

bool TestPeer::SendScrambled(std::vector<std::uint8_t> body) {
  // r1 and r2 are each drawn from 0 to 65,534 by this peer's own generator.
  std::uniform_int_distribution<unsigned> random(0, 65534);
  if (!Scramble(body, static_cast<std::uint16_t>(random(random_)),
                static_cast<std::uint16_t>(random(random_)))) {
    return fail("SendScrambled: a body too short to scramble, " + Describe(body));
  }
  return SendFrame(body);
}

bool TestPeer::SendMessage(std::uint16_t sequence, std::string_view text) {
  return SendScrambled(MessageBody(kPeerCommandMessage, kPeerTypePlain, sequence, text));
}

bool TestPeer::SendAck(std::uint16_t sequence) {
  return SendScrambled(MessageBody(kPeerCommandAck, kPeerTypePlain, sequence, ""));
}

std::optional<PeerMessage> TestPeer::ReceiveMessage(std::chrono::milliseconds timeout) {
  const auto body = ReceiveFrame(timeout);
  if (!body) return std::nullopt;
  // DecodeMessage works on a copy, so *body stays as received for the hex dump in the error.
  auto message = DecodeMessage(*body);
  if (!message) fail("ReceiveMessage: not a valid message packet, " + Describe(*body));
  return message;
}

}  // namespace testsupport
