// The session's handlers of what a client sends on channel 2 before a good
// cookie, declared in ServerSession.h: the MD5 login of family 0x0017, and
// the refusal of everything else.
//
// The MD5 login, on a connection that got the bare hello:
//   SNAC(0x17,0x06)  TLV 0x0001 the UIN  ->  SNAC(0x17,0x07) u16 length, key
//   SNAC(0x17,0x02)  TLV 0x0001 the UIN, TLV 0x0025 the digest, TLV 0x004C
//                    when the password is pre-hashed  ->  SNAC(0x17,0x03)
// One key per connection, good for one attempt with the UIN it was asked
// for; what the client adds to identify itself is ignored.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/LoginDigest.h"
#include "server/ServerSession.h"
#include "server/SessionRegistry.h"

namespace server {

void ServerSession::onSnacBeforeCookie(const SnacHeader& snac, ByteReader& body) {
  if (snac.family == kFamilyAuthorisation && snac.subtype == kLoginKeyRequest &&
      loginStage_ == LoginStage::None) {
    onLoginKeyRequest(snac, body);
  } else if (snac.family == kFamilyAuthorisation && snac.subtype == kMd5LoginRequest &&
             loginStage_ != LoginStage::Attempted) {
    onMd5LoginRequest(snac, body);
  } else {
    refuseBeforeCookie(snac);
  }
}

void ServerSession::onLoginKeyRequest(const SnacHeader& snac, ByteReader& body) {
  role_ = Role::Login;
  loginStage_ = LoginStage::KeyIssued;
  const std::vector<Tlv> tlvs = ReadTlvs(body);
  // A key goes out whatever the UIN, so that the key alone tells nobody
  // whether the account exists; the attempt fails later.
  loginKeyUin_ = ParseUin(FindTlv(tlvs, kTlvUin).value_or(""));
  if (loginKeyUin_) {
    uin_ = *loginKeyUin_;
    registry_.attribute(*this);
  }
  loginKey_ = NewLoginKey();
  sendSnac(kFamilyAuthorisation, kLoginKey, 0, snac.reqId, LoginKeyBody(loginKey_));
}

void ServerSession::onMd5LoginRequest(const SnacHeader& snac, ByteReader& body) {
  role_ = Role::Login;
  loginStage_ = LoginStage::Attempted;
  // The key is good for this attempt only, whatever its outcome.
  const std::string key = std::move(loginKey_);
  const std::optional<std::uint32_t> keyUin = loginKeyUin_;
  loginKey_.clear();
  loginKeyUin_.reset();

  const std::vector<Tlv> tlvs = ReadTlvs(body);
  const std::string_view uinText = FindTlv(tlvs, kTlvUin).value_or("");
  const std::optional<std::uint32_t> uin = ParseUin(uinText);
  if (uin) {
    uin_ = *uin;
    registry_.attribute(*this);
  }
  const std::string* const password = uin ? registry_.accounts().password(*uin) : nullptr;
  LoginCheck check = LoginCheck::BadPassword;
  if (password == nullptr) {
    check = LoginCheck::UnknownUin;
  } else if (!key.empty() && keyUin == uin &&
             LoginDigestMatches(key, *password, FindTlv(tlvs, kTlvPrehashed).has_value(),
                                FindTlv(tlvs, kTlvMd5Digest).value_or(""))) {
    check = LoginCheck::Accepted;
  }
  answerLogin(uinText, uin, check, snac.reqId);
}

void ServerSession::refuseBeforeCookie(const SnacHeader& snac) {
  const std::string uinText = uin_ != 0 ? std::to_string(uin_) : std::string();
  sendSnac(kFamilyAuthorisation, kMd5LoginReply, 0, snac.reqId,
           Md5LoginRefusedBody(uinText, kErrorUnknownUin, registry_.policy().leading8E));
  close(CloseMode::AfterFlush, CloseReason::NotAuthorised);
}

}  // namespace server
