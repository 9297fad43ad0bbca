/*
 * Decodes one server reply of family 0x0015 into a TServerReply whose Body holds one decoded
 * record, or monostate when the reply is unknown, unsuccessful or cut short. ReadServerReply
 * checks the leading TLV type, skips the envelope and branches on the little-endian reply type.
 * Meta replies also carry a sequence and a subtype and go through ReadMeta, then
 * ReadMetaWithResult, which reads the result byte and picks a reader for the subtype. All readers
 * share one ReplyReader, and each tests cut() once at the end, so a short field anywhere gives an
 * empty body instead of a partial record.
 */
#include "client/ServerReplyReading.h"

#include <optional>

#include "icq/CodeTables.h"
#include "icq/TextCodecs.h"

namespace icq {
namespace {

constexpr std::uint16_t kReplyTlv = 0x0001;
// TLV length, block length and our own UIN: read past, never used.
constexpr std::size_t kEnvelopeSkipped = 8;
// A background entry's code from here on ends the whole reply.
constexpr std::uint16_t kBackgroundCodeLimit = 8191;
// The unknown bytes between an SMS acknowledgement's result and its text.
constexpr std::size_t kSMSAckSkipped = 12;
// A search result's record length, read past.
constexpr std::size_t kSearchRecordLength = 2;

// Only these three offline kinds are kept; a record of any other kind is dropped.
enum : std::uint16_t {
  kKindPlain = 1,
  kKindURL = 4,
  kKindWebPager = 13,
};

// Name "Music" with keywords "jazz" gives "Music=jazz".
std::string Line(const std::string& name, const std::string& keywords) {
  return name + "=" + keywords;
}

// Every field is read first and checked once at the end. A cut, a date that EncodeDateTime turns
// down, or an unknown kind gives monostate.
TServerReplyBody ReadOfflineRecord(ReplyReader& in) {
  in.Skip(2);  // the sequence
  TOfflineRecord record;
  record.UIN = UIntToText(in.ReadLE(4));
  const auto year = static_cast<int>(in.ReadLE(2));
  const auto month = static_cast<int>(in.ReadLE(1));
  const auto day = static_cast<int>(in.ReadLE(1));
  const auto hour = static_cast<int>(in.ReadLE(1));
  const auto minute = static_cast<int>(in.ReadLE(1));
  record.Kind = static_cast<std::uint16_t>(in.ReadLE(2));
  record.Text = in.ReadLNTS();
  const std::optional<TDateTime> when = EncodeDateTime(year, month, day, hour, minute);
  const bool known =
      record.Kind == kKindPlain || record.Kind == kKindURL || record.Kind == kKindWebPager;
  if (in.cut() || !when || !known) return {};
  record.DateTime = *when;
  return record;
}

TServerReplyBody ReadSMSAck(ReplyReader& in) {
  // Any result other than success gives monostate before the rest of the reply is read.
  if (in.ReadLE(1) != kMetaSuccess) return {};
  in.Skip(kSMSAckSkipped);
  // A little-endian word gives the text's length. The tags are then looked up by name in that
  // text.
  const std::string text = in.ReadText(in.ReadLE(2));
  if (in.cut()) return {};
  TSMSAckReply ack;
  ack.Source = GetTagValue("source", text);
  ack.Network = GetTagValue("network", text);
  ack.MsgId = GetTagValue("message_id", text);
  // Deliverable is true only when the tag value is exactly "Yes".
  ack.Deliverable = GetTagValue("deliverable", text) == "Yes";
  return ack;
}

TServerReplyBody ReadGeneralInfo(ReplyReader& in) {
  TGeneralInfoReply info;
  // Eleven LNTS fields in wire order; putting one out of place misreads every field after it.
  for (std::string* text : {&info.NickName, &info.FirstName, &info.LastName, &info.Email,
                            &info.City, &info.State, &info.Phone, &info.Fax, &info.Street,
                            &info.Cellular, &info.Zip}) {
    *text = in.ReadLNTS();
  }
  info.Country = CountryName(static_cast<std::uint16_t>(in.ReadLE(2)));
  info.TimeZone = static_cast<std::uint8_t>(in.ReadLE(1));
  // Only the byte 1 publishes the address; 0 or any other value reads as not published.
  info.PublishEmail = in.ReadLE(1) == 1;
  return in.cut() ? TServerReplyBody{} : info;
}

TServerReplyBody ReadWorkInfo(ReplyReader& in) {
  TWorkInfoReply info;
  for (std::string* text :
       {&info.WCity, &info.WState, &info.WPhone, &info.WFax, &info.WAddress, &info.WZip}) {
    *text = in.ReadLNTS();
  }
  info.WCountry = CountryName(static_cast<std::uint16_t>(in.ReadLE(2)));
  // On the wire the company fields come after the country word, not with the other texts.
  for (std::string* text : {&info.WCompany, &info.WDepartment, &info.WPosition}) {
    *text = in.ReadLNTS();
  }
  info.WOccupation = OccupationName(static_cast<std::uint16_t>(in.ReadLE(2)));
  info.WHomePage = in.ReadLNTS();
  return in.cut() ? TServerReplyBody{} : info;
}

TServerReplyBody ReadMoreInfo(ReplyReader& in) {
  TMoreInfoReply info;
  info.Age = static_cast<std::uint16_t>(in.ReadLE(2));
  info.Gender = static_cast<std::uint8_t>(in.ReadLE(1));
  info.HomePage = in.ReadLNTS();
  info.BirthYear = static_cast<std::uint16_t>(in.ReadLE(2));
  info.BirthMonth = static_cast<std::uint16_t>(in.ReadLE(1));
  info.BirthDay = static_cast<std::uint16_t>(in.ReadLE(1));
  for (std::string* language : {&info.Lang1, &info.Lang2, &info.Lang3}) {
    *language = LanguageName(static_cast<std::uint8_t>(in.ReadLE(1)));
  }
  return in.cut() ? TServerReplyBody{} : info;
}

TServerReplyBody ReadMoreEmails(ReplyReader& in) {
  TMoreEmailsReply emails;
  // A count of 0 gives an empty list, which is still a valid reply. A cut inside an entry stops
  // the loop and drops the whole list.
  for (std::uint32_t count = in.ReadLE(1); count > 0 && !in.cut(); --count) {
    in.Skip(1);  // whether the address is published
    emails.Emails.push_back(in.ReadLNTS());
  }
  return in.cut() ? TServerReplyBody{} : emails;
}

TServerReplyBody ReadInterests(ReplyReader& in) {
  TInterestsReply interests;
  for (std::uint32_t count = in.ReadLE(1); count > 0 && !in.cut(); --count) {
    // The code is read in its own statement before the keywords. The order in which a call's
    // arguments are evaluated is unspecified, and on the wire the code comes first.
    const std::string name = InterestName(static_cast<std::uint16_t>(in.ReadLE(2)));
    interests.Interests.push_back(Line(name, in.ReadLNTS()));
  }
  return in.cut() ? TServerReplyBody{} : interests;
}

// Entries of (LE16 code, LNTS keywords) after a count byte; false when a
// code ends the whole reply.
bool ReadBackgroundPart(ReplyReader& in, std::string (*name)(std::uint16_t),
                        std::vector<std::string>& lines) {
  for (std::uint32_t count = in.ReadLE(1); count > 0 && !in.cut(); --count) {
    const auto code = static_cast<std::uint16_t>(in.ReadLE(2));
    // A code of 8191 or more fails the whole background reply at once, even when the remaining
    // bytes would fit.
    if (code >= kBackgroundCodeLimit) return false;
    lines.push_back(Line(name(code), in.ReadLNTS()));
  }
  return true;
}

TServerReplyBody ReadBackground(ReplyReader& in) {
  TBackgroundReply background;
  // The || keeps pasts before affiliations and skips the second part once the first has failed.
  if (!ReadBackgroundPart(in, PastName, background.Pasts) ||
      !ReadBackgroundPart(in, AffiliationName, background.Affiliations) || in.cut()) {
    return {};
  }
  return background;
}

TServerReplyBody ReadShortInfo(ReplyReader& in, std::uint8_t result) {
  TShortInfoReply info;
  // Returned without reading further, so the texts stay empty and UserFound is not set to true
  // here.
  if (result != kMetaSuccess) return info;  // not found: empty texts
  for (std::string* text : {&info.NickName, &info.FirstName, &info.LastName, &info.Email}) {
    *text = in.ReadLNTS();
  }
  // The byte 1 means no authorisation is needed; every other value, 0 included, reads as required.
  info.AuthRequired = in.ReadLE(1) != 1;
  info.UserFound = true;
  return in.cut() ? TServerReplyBody{} : info;
}

TServerReplyBody ReadUserFound(ReplyReader& in, bool searchComplete) {
  TUserFoundReply found;
  in.Skip(kSearchRecordLength);
  found.UIN = UIntToText(in.ReadLE(4));
  for (std::string* text : {&found.Nick, &found.FirstName, &found.LastName, &found.Email}) {
    *text = in.ReadLNTS();
  }
  // In search results the byte 0 sets Authorize.
  found.Authorize = in.ReadLE(1) == 0;
  found.Status = static_cast<std::uint16_t>(in.ReadLE(2));
  found.Gender = static_cast<std::uint8_t>(in.ReadLE(1));
  found.Age = static_cast<std::uint8_t>(in.ReadLE(1));
  found.SearchComplete = searchComplete;
  return in.cut() ? TServerReplyBody{} : found;
}

TServerReplyBody ReadFoundUIN(ReplyReader& in) {
  TUserFoundReply found;
  // Only the UIN is filled in; the other fields keep their defaults and SearchComplete is set.
  found.UIN = UIntToText(in.ReadLE(4));
  found.SearchComplete = true;
  return in.cut() ? TServerReplyBody{} : found;
}

// Reply types whose subtype only says what a result byte acknowledges.
std::optional<TInfoType> ChangedInfoType(std::uint16_t subtype) {
  switch (subtype) {
    case kMetaGeneralInfoChanged:
      return INFO_GENERAL;
    case kMetaMoreInfoChanged:
      return INFO_MORE;
    case kMetaAboutChanged:
      return INFO_ABOUT;
    case kMetaPasswordChanged:
      return INFO_PASSWORD;
    default:
      return std::nullopt;
  }
}

// The subtypes whose body begins with the result byte, after it.
TServerReplyBody ReadMetaWithResult(ReplyReader& in, std::uint16_t subtype) {
  // A single result byte serves every branch below. A cut here gives monostate whatever the
  // subtype.
  const auto result = static_cast<std::uint8_t>(in.ReadLE(1));
  if (in.cut()) return {};
  if (const std::optional<TInfoType> changed = ChangedInfoType(subtype)) {
    // A failed change is still reported, with ChangedOk false, not dropped as monostate.
    return TInfoChangedReply{*changed, result == kMetaSuccess};
  }
  switch (subtype) {
    case kMetaUnregister:
      if (result == kMetaSuccess) return TUnregisterOkReply{};
      if (result == kMetaBadPassword) return TUnregisterBadPasswordReply{};
      // Results other than success and bad password raise nothing.
      return {};
    case kMetaShortInfo:
      return ReadShortInfo(in, result);
    case kMetaSearchResult:
    case kMetaLastSearchResult:
      // A failed search result becomes a not-found reply, not monostate.
      if (result != kMetaSuccess) return TUserNotFoundReply{};
      // Only the last-result subtype marks the search complete.
      return ReadUserFound(in, subtype == kMetaLastSearchResult);
    case kMetaSearchResultUIN:
      if (result != kMetaSuccess) return TUserNotFoundReply{};
      return ReadFoundUIN(in);
    default:
      break;
  }
  // The information replies say nothing unless they succeeded.
  if (result != kMetaSuccess) return {};
  switch (subtype) {
    case kMetaGeneralInfo:
      return ReadGeneralInfo(in);
    case kMetaWorkInfo:
      return ReadWorkInfo(in);
    case kMetaMoreInfo:
      return ReadMoreInfo(in);
    case kMetaAbout: {
      TAboutReply about{in.ReadLNTS()};
      return in.cut() ? TServerReplyBody{} : about;
    }
    case kMetaMoreEmails:
      return ReadMoreEmails(in);
    case kMetaInterests:
      return ReadInterests(in);
    case kMetaBackground:
      return ReadBackground(in);
    default:
      return {};
  }
}

// SMS refusals and authorisation changes are decided by subtype alone, without reading a result
// byte.
TServerReplyBody ReadMeta(ReplyReader& in, std::uint16_t subtype) {
  switch (subtype) {
    case kMetaSMSRefused:
      return TSMSRefusedReply{};
    case kMetaSMSAck:
      return ReadSMSAck(in);
    case kMetaAuthorizationChanged:
      return TAuthorizationChangedReply{};
    default:
      return ReadMetaWithResult(in, subtype);
  }
}

}  // namespace

TServerReply ReadServerReply(TPacketBuffer& pkt, std::size_t end) {
  ReplyReader in(pkt, end);
  TServerReply reply;
  // A cut here also reads as 0, so a packet too short for this word returns the default reply with
  // a monostate body.
  if (in.ReadBE(2) != kReplyTlv) return reply;
  in.Skip(kEnvelopeSkipped);
  const auto type = static_cast<std::uint16_t>(in.ReadLE(2));
  // A cut before the type leaves ReplyType at its default.
  if (in.cut()) return reply;
  // ReplyType is set before the body is read, so a reply can name its type and still carry
  // monostate.
  reply.ReplyType = type;
  switch (type) {
    case kReplyOfflineMessage:
      reply.Body = ReadOfflineRecord(in);
      break;
    case kReplyEndOfOfflineMessages:
      reply.Body = TEndOfOfflineMessages{};
      break;
    case kReplyMeta:
      // Sequence and subtype exist only in meta replies; the other types leave them at their
      // defaults.
      reply.Seq = static_cast<std::uint16_t>(in.ReadLE(2));
      reply.MetaSubtype = static_cast<std::uint16_t>(in.ReadLE(2));
      // If either word was cut, Body stays monostate while ReplyType remains set.
      if (!in.cut()) reply.Body = ReadMeta(in, reply.MetaSubtype);
      break;
    default:
      break;
  }
  return reply;
}

}  // namespace icq
