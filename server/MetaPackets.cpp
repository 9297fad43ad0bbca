#include "server/MetaPackets.h"

#include <string_view>
#include <utility>

#include "server/IcqPackets.h"

namespace server {
namespace {

// Meta subtype, result, eleven LNTS and the country, time zone and
// publish-e-mail fields of the general reply.
static_assert(2 + 1 + 11 * 3 + 4 * kMaxProfileText + 2 + 1 + 1 <= kMaxIcqReplyData,
              "the general-information reply must fit in one FLAP");

std::string Head(std::uint16_t subtype, std::uint8_t result) {
  std::string data;
  AppendLe16(data, subtype);
  AppendU8(data, result);
  return data;
}

void AppendProfileText(std::string& out, std::string_view text) {
  AppendLnts(out, text.substr(0, kMaxProfileText));
}

void AppendEmptyTexts(std::string& out, int count) {
  for (int i = 0; i < count; ++i) AppendLnts(out, {});
}

std::string GeneralInfo(const Profile& profile) {
  std::string data = Head(kMetaGeneralInfo, kMetaSuccess);
  AppendProfileText(data, profile.nick);
  AppendProfileText(data, profile.first);
  AppendProfileText(data, profile.last);
  AppendProfileText(data, profile.email);
  AppendEmptyTexts(data, 7);  // city, state, phone, fax, street, cellular, zip
  AppendLe16(data, 0);        // country
  AppendU8(data, 0);          // time zone
  AppendU8(data, 0);          // publish the e-mail address
  return data;
}

std::string MoreInfo() {
  std::string data = Head(kMetaMoreInfo, kMetaSuccess);
  AppendLe16(data, 0);                            // age
  AppendU8(data, 0);                              // gender
  AppendEmptyTexts(data, 1);                      // home page
  AppendLe16(data, 0);                            // birth year
  AppendU8(data, 0);                              // birth month
  AppendU8(data, 0);                              // birth day
  for (int i = 0; i < 3; ++i) AppendU8(data, 0);  // languages
  return data;
}

std::string WorkInfo() {
  std::string data = Head(kMetaWorkInfo, kMetaSuccess);
  AppendEmptyTexts(data, 6);  // city, state, phone, fax, address, zip
  AppendLe16(data, 0);        // country
  AppendEmptyTexts(data, 3);  // company, department, position
  AppendLe16(data, 0);        // occupation
  AppendEmptyTexts(data, 1);  // home page
  return data;
}

// A reply whose fields are `counts` empty lists.
std::string EmptyLists(std::uint16_t subtype, int counts) {
  std::string data = Head(subtype, kMetaSuccess);
  for (int i = 0; i < counts; ++i) AppendU8(data, 0);
  return data;
}

}  // namespace

std::vector<std::string> FullInfoReplies(const std::optional<Profile>& profile) {
  if (!profile) return {Head(kMetaGeneralInfo, kMetaFailure)};
  std::string about = Head(kMetaAbout, kMetaSuccess);
  AppendEmptyTexts(about, 1);
  return {
      GeneralInfo(*profile),
      MoreInfo(),
      EmptyLists(kMetaMoreEmails, 1),
      WorkInfo(),
      std::move(about),
      EmptyLists(kMetaInterests, 1),
      EmptyLists(kMetaBackground, 2),  // past, affiliations
  };
}

std::string ShortInfoReply(const std::optional<Profile>& profile) {
  if (!profile) return Head(kMetaShortInfo, kMetaFailure);
  std::string data = Head(kMetaShortInfo, kMetaSuccess);
  AppendProfileText(data, profile->nick);
  AppendProfileText(data, profile->first);
  AppendProfileText(data, profile->last);
  AppendProfileText(data, profile->email);
  AppendU8(data, 1);  // no authorisation needed
  return data;
}

}  // namespace server
