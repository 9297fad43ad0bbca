// The vocabulary of the fault tests: what a server, proxy, gateway or peer
// does instead of its next answer, where in the client's life that happens,
// and which events the client owes for it.
//
// A fault always replaces an answer the client is waiting for, after the
// party has read everything the client sent before: the client is idle when
// it strikes, so that a close is a close and not a failed send.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "icq/ICQLang.h"
#include "icq/ICQTypes.h"
#include "support/ScriptedServer.h"

namespace faults {

enum class Fault {
  Fin,        // orderly close
  Rst,        // abortive close: the client meets a connection reset
  Stall,      // the answer never comes; the connection stays open
  CutHeader,  // half of the answer's header, then an orderly close
  CutShort,   // the answer but for its last byte, then an orderly close
};

inline const char* FaultName(Fault fault) {
  switch (fault) {
    case Fault::Fin:
      return "Fin";
    case Fault::Rst:
      return "Rst";
    case Fault::Stall:
      return "Stall";
    case Fault::CutHeader:
      return "CutHeader";
    case Fault::CutShort:
      return "CutShort";
  }
  return "?";
}

inline void PrintTo(Fault fault, std::ostream* out) {
  *out << FaultName(fault);
}

inline constexpr Fault kAllFaults[] = {Fault::Fin, Fault::Rst, Fault::Stall, Fault::CutHeader,
                                       Fault::CutShort};

// What the part of an answer that Inflict cuts to looks like: `headerLength`
// bytes of the answer are its header (all of it for answers without a body).
inline std::string CutAnswer(Fault fault, const std::string& answer, std::size_t headerLength) {
  if (fault == Fault::CutHeader) return answer.substr(0, headerLength / 2);
  return answer.substr(0, answer.empty() ? 0 : answer.size() - 1);
}

// Does `fault` on a scripted connection in place of writing `answer`. A
// stalled connection is left open; its owner keeps it until the cell ends.
inline void Inflict(testsupport::ScriptedPeer& peer, Fault fault, const std::string& answer,
                    std::size_t headerLength) {
  switch (fault) {
    case Fault::Fin:
      peer.close();
      return;
    case Fault::Rst:
      peer.reset();
      return;
    case Fault::Stall:
      return;
    case Fault::CutHeader:
    case Fault::CutShort:
      peer.write(CutAnswer(fault, answer, headerLength));
      peer.close();
      return;
  }
}

// Where the client is when the fault strikes. The connection timeout covers
// the login server's stage only; nothing keeps a connection alive after it.
enum class Stage {
  LoginServer,  // from Login to the redirect: proxies and the tunnel on the way included
  MainServer,   // from the redirect to the client-ready packet
  Online,       // after OnLogin
  // A peer's connection to the client's listening port, the client online
  // all the while (its events before the peer came are not counted).
  PeerConnection,
};

// The events a client with a connection timeout owes for a fault, as its
// event log writes them. A connection closed by the other side before the
// client is online is no event of its own; a stall before the redirect is
// the login timeout; after it nothing waits for an answer. Whatever a peer
// does to its own connection, the client raises nothing.
inline std::vector<std::string> Expected(Stage stage, Fault fault) {
  const std::string timeout = "error " + std::to_string(int{icq::ERR_CONNTIMEOUT}) + " " +
                              icq::GetErrorText(icq::LANG_EN, icq::ERRMSG_CONN_TIMEOUT);
  switch (stage) {
    case Stage::LoginServer:
      if (fault == Fault::Stall) return {timeout, "failed"};
      return {};
    case Stage::MainServer:
      return {};
    case Stage::Online:
      if (fault == Fault::Stall) return {"login"};
      return {"login", "failed"};
    case Stage::PeerConnection:
      return {};
  }
  return {};
}

// ---- Bytes, written out from the protocol's layouts -------------------------

inline std::string U16(std::uint16_t value) {
  return {static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
}

inline std::string Flap(std::uint8_t channel, std::uint16_t seq, const std::string& data) {
  return std::string{'\x2A', static_cast<char>(channel)} + U16(seq) +
         U16(static_cast<std::uint16_t>(data.size())) + data;
}

inline std::string Snac(std::uint16_t family, std::uint16_t subtype, const std::string& body = {}) {
  return U16(family) + U16(subtype) + std::string(6, '\0') + body;
}

inline std::string Tlv(std::uint16_t type, const std::string& value) {
  return U16(type) + U16(static_cast<std::uint16_t>(value.size())) + value;
}

inline constexpr std::size_t kFlapHeader = 6;

}  // namespace faults
