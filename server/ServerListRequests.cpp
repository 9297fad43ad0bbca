// The session's handlers of family 0x0013, declared in ServerSession.h: the
// stored contact list handed out, and authorisation requests and answers
// passed on to the user they name.
#include <optional>
#include <string>
#include <utility>

#include "server/ServerListPackets.h"
#include "server/ServerSession.h"
#include "server/SessionRegistry.h"

namespace server {

void ServerSession::onStoredListRequest(const SnacHeader& snac, ByteReader&) {
  const StoredList& list = registry_.accounts().storedListOf(uin_);
  const StoredListReply reply = StoredListReplyBody(list, registry_.startTime());
  sendSnac(kFamilyServerList, kStoredList, kSnacLeadingBlock, snac.reqId, reply.body);
  const std::size_t total = list.groups.size() + list.contacts.size();
  std::string line = std::to_string(uin_) + " stored list: ";
  if (reply.items < total) line += std::to_string(reply.items) + " of ";
  line += std::to_string(total) + " items sent";
  if (reply.items < total) line += " (cut to fit one FLAP)";
  registry_.log(std::move(line));
}

void ServerSession::onActivateList(const SnacHeader&, ByteReader&) {
  registry_.log(std::to_string(uin_) + " stored list activated");
}

// Malformed bodies are dropped without a log line, so that a client cannot
// flood the log with them.
void ServerSession::onAuthRequest(const SnacHeader&, ByteReader& body) {
  const std::optional<AuthRequest> request = ReadAuthRequest(body.bytes(body.left()));
  if (!request) return;
  registry_.relayAuthorisation(*this, request->target, kAuthRequestToClient,
                               AuthRequestToClientBody(uin_, request->reason),
                               "authorisation request");
}

void ServerSession::onAuthReply(const SnacHeader&, ByteReader& body) {
  const std::optional<AuthReply> reply = ReadAuthReply(body.bytes(body.left()));
  if (!reply) return;
  registry_.relayAuthorisation(*this, reply->target, kAuthReplyToClient,
                               AuthReplyToClientBody(uin_, reply->answer, reply->reason),
                               "authorisation reply");
}

}  // namespace server
