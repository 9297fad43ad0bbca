// Another ICQ client, played in tests: it connects to the port where our
// client listens for peer connections and speaks the v8 peer protocol
// (framing, handshake, message packets and their scrambling). Everything here
// is written from the protocol description with plain POSIX sockets (IPv4,
// 127.0.0.1); it shares no code with the implementation it checks, so that a
// misreading of the protocol cannot hide on both sides at once.
//
// Threads: every call of a TestPeer blocks until its deadline at most. Run
// the peer on a thread of the test's own while the test thread runs the
// dispatcher: our client reaches its main thread through blocking
// synchronizes, so a peer call on the test thread would wait for an answer
// that can never come. One thread at a time uses a TestPeer (handing it over
// by starting or joining a thread is fine). Nothing here adds gtest failures:
// calls report with their result, and LastError() says why one failed.
//
// The packet builders and the scrambling are free functions without state;
// any thread may use them.
#pragma once

#include "support/PeerAnnouncement.h"
#include "support/SocketRead.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// --- Packets ---------------------------------------------------------------

// First body byte of each peer packet.
enum PeerPacket : std::uint8_t {
  kPeerInit = 0xFF,
  kPeerInitAck = 0x01,
  kPeerInit2 = 0x03,
  kPeerMessage = 0x02,
};

// Command word of a message packet.
enum PeerCommand : std::uint16_t {
  kPeerCommandMessage = 2030,
  kPeerCommandAck = 2010,
  kPeerCommandCancel = 2000,
};

inline constexpr std::uint16_t kPeerTypePlain = 1;
inline constexpr std::uint16_t kPeerTypeExtended = 0x1A;

// Every field of the init packet (48 bytes with its command byte), in wire
// order. The defaults are what a well-behaved v8 client sends.
struct Init {
  std::uint16_t version = 8;
  std::uint16_t restLength = 43;
  std::uint32_t receiverUin = 0;
  std::uint16_t zero = 0;
  std::uint32_t port = 0;  // the sender's listening port
  std::uint32_t senderUin = 0;
  std::array<std::uint8_t, 4> externalIp{127, 0, 0, 1};  // network order, as on the wire
  std::array<std::uint8_t, 4> internalIp{127, 0, 0, 1};
  std::uint8_t flags = 4;
  std::uint32_t port2 = 0;  // the listening port again
  // The one big-endian field: the cookie of the receiver's online
  // notification as the receiver stores it.
  std::uint32_t cookie = 0;
  std::array<std::uint8_t, 12> tail{0x50, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0};

  bool operator==(const Init&) const = default;
};

// The init of a well-behaved peer that the server announced listening on
// `port` with `announcedCookie` (PeerOnlineNotification): the port twice,
// and the cookie as the peer writes it, little-endian.
inline Init AnnouncedPeerInit(std::uint32_t receiverUin, std::uint32_t senderUin,
                              std::uint16_t port, std::uint32_t announcedCookie) {
  Init init;
  init.receiverUin = receiverUin;
  init.senderUin = senderUin;
  init.port = port;
  init.port2 = port;
  init.cookie = ByteSwap32(announcedCookie);
  return init;
}

std::vector<std::uint8_t> InitBody(const Init& init);
// The fields of an init body; nullopt unless it has exactly 48 bytes and the
// init command.
std::optional<Init> ParseInit(const std::vector<std::uint8_t>& body);
std::vector<std::uint8_t> InitAckBody();  // 01 00 00 00
std::vector<std::uint8_t> Init2Body();    // the 33-byte second init

// A message packet, not yet scrambled (its check code is zero). The text is
// written with its length (counting a terminating zero), the bytes and the
// zero; it must be shorter than 65,535 bytes. A plain-text packet (type 1)
// ends with the foreground colour 0 and the background FF FF FF 00 that
// clients append to it; other types end after the text.
std::vector<std::uint8_t> MessageBody(std::uint16_t command, std::uint16_t type,
                                      std::uint16_t sequence, std::string_view text,
                                      std::uint16_t status = 0, std::uint16_t flags = 0);

// An extended message (command 2030, type 0x1A) carrying `name` and `data`,
// then `afterData`. Not scrambled.
std::vector<std::uint8_t> ExtendedMessageBody(std::uint16_t sequence, std::string_view name,
                                              std::string_view data,
                                              const std::vector<std::uint8_t>& afterData = {});
// What follows the description in a "File" request: the port big-endian, two
// zero bytes, the file name with its length (counting the terminator) and
// its terminator, the size.
std::vector<std::uint8_t> FileRequestTail(std::uint16_t port, std::string_view fileName,
                                          std::uint32_t size);

// --- Scrambling of message packets -------------------------------------------

// Scrambles a message body in place as a v8 client does before sending it;
// r1 and r2 stand for the sender's two random numbers. The body needs at
// least 12 bytes (11 after the command byte); a shorter one is left alone and
// the result is false.
bool Scramble(std::vector<std::uint8_t>& body, std::uint16_t r1, std::uint16_t r2);
// Undoes Scramble and reports whether the body passes the receiver's checks.
// On success the bytes after the check code are as before scrambling (the
// check code itself stays); on failure the body is left partly descrambled.
bool Unscramble(std::vector<std::uint8_t>& body);

// A message packet as read by a receiver.
struct PeerMessage {
  std::uint16_t command = 0;
  std::uint16_t sequence = 0;
  std::uint16_t type = 0;
  std::uint16_t status = 0;
  std::uint16_t flags = 0;
  std::string text;
  std::vector<std::uint8_t> tail;  // whatever follows the text
};

// Unscrambles a copy of a received body and reads it; nullopt unless it
// passes the scrambling checks and is laid out as a message packet (command
// byte 2, the fixed 14 and 12 zero bytes of the header, a text that fits the
// body and ends with its terminator).
std::optional<PeerMessage> DecodeMessage(std::vector<std::uint8_t> body);

// --- The connection ----------------------------------------------------------

class TestPeer {
 public:
  TestPeer();
  // Takes over a connected socket, e.g. one that a test accepted to play the
  // listening side.
  explicit TestPeer(int connectedFd);
  TestPeer(const TestPeer&) = delete;
  TestPeer& operator=(const TestPeer&) = delete;
  ~TestPeer();

  // To 127.0.0.1:port; an earlier connection is closed first.
  bool Connect(std::uint16_t port, std::chrono::milliseconds timeout);
  // To `to`:port (dotted IPv4), from the local address `from` when it is
  // not empty: a peer that shows up from another loopback address than the
  // one it was announced with.
  bool Connect(std::uint16_t port, std::chrono::milliseconds timeout, std::string_view to,
               std::string_view from);
  void Close();
  // True once the other side has closed the connection (EOF or reset).
  // Bytes that arrive before stay readable with ReceiveFrame.
  bool WaitClosed(std::chrono::milliseconds timeout);

  // A 16-bit little-endian length, then the body (at most 65,535 bytes).
  bool SendFrame(const std::vector<std::uint8_t>& body);
  // Any bytes, in one send. Each call leaves as a segment of its own (Nagle
  // is off), so a test can split a frame anywhere.
  bool SendRaw(const std::vector<std::uint8_t>& bytes);
  // The body of the next frame; nullopt on timeout (a partial frame stays
  // for the next call) or when the connection ends before a whole frame.
  std::optional<std::vector<std::uint8_t>> ReceiveFrame(std::chrono::milliseconds timeout);

  // The connecting side's handshake: init → expects the init
  // acknowledgement, then the other side's init → init acknowledgement and
  // second init → expects the other side's second init. One deadline for
  // all of it. The received packets stay for inspection.
  bool Handshake(const Init& init, std::chrono::milliseconds timeout);
  const std::optional<Init>& LastInit() const { return lastInit_; }
  const std::vector<std::uint8_t>& LastInit2() const { return lastInit2_; }

  // Scrambles with random numbers and sends.
  bool SendScrambled(std::vector<std::uint8_t> body);
  // A plain-text message (command 2030, type 1).
  bool SendMessage(std::uint16_t sequence, std::string_view text);
  // An acknowledgement as clients send it: command 2010, type 1, empty text.
  bool SendAck(std::uint16_t sequence);
  // The next frame, decoded; nullopt on timeout, close, or a frame that is
  // not a valid message packet (LastError tells which).
  std::optional<PeerMessage> ReceiveMessage(std::chrono::milliseconds timeout);

  const std::string& LastError() const { return lastError_; }

 private:
  using Fill = ReadOutcome;
  Fill fill(std::chrono::steady_clock::time_point until);
  bool fail(std::string why);

  int fd_ = -1;
  bool eof_ = false;
  std::vector<std::uint8_t> pending_;  // received, not yet taken as a frame
  std::optional<Init> lastInit_;
  std::vector<std::uint8_t> lastInit2_;
  std::string lastError_;
  std::mt19937 random_{std::random_device{}()};
};

}  // namespace testsupport
