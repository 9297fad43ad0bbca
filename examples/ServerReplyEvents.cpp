/*
 * Hooks the client's family 0x0015 reply events so that each prints through the given print
 * function. Every handler captures its own copy of print and builds one line named after the
 * event, with one key=value field per argument, in argument order. Numeric arguments are widened
 * to std::uint64_t for add's number overload, flags print as true or false, and dates are rendered
 * by DateTimeText.
 */
#include "examples/ServerReplyEvents.h"

#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

namespace examples {
namespace {

using Print = std::function<void(const EventLine&)>;

// Each item becomes a line named after the list with the single field item. For example, {"a b"}
// under "Emails" prints Emails item=a\x20b.
void PrintItems(const Print& print, const char* list, const std::vector<std::string>& items) {
  for (const std::string& item : items) print(EventLine(list).add("item", item));
}

// Gives the count as std::uint64_t, so the count field goes through add's number overload.
std::uint64_t Count(const std::vector<std::string>& items) {
  return items.size();
}

}  // namespace

// Splits the value with DecodeDateTime and prints its parts zero-padded as year-month-day, a T,
// then hours, minutes and seconds. The 19 characters fit the 32-byte buffer; snprintf truncates
// anything wider instead of overrunning it.
std::string DateTimeText(icq::TDateTime value) {
  const icq::TDateTimeParts p = icq::DecodeDateTime(value);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", p.Year, p.Month, p.Day,
                p.Hour, p.Minute, p.Second);
  return text;
}

void WireServerReplyEvents(icq::TICQClient& client, Print print) {
  using S = const std::string&;
  // The timestamp comes first, as text from DateTimeText; the message and sender follow with their
  // values escaped.
  client.OnOfflineMsgRecv = [print](icq::TICQClient*, icq::TDateTime when, S msg, S uin) {
    print(EventLine("OfflineMsgRecv")
              .add("datetime", DateTimeText(when))
              .add("msg", msg)
              .add("uin", uin));
  };
  client.OnOfflineURLRecv = [print](icq::TICQClient*, icq::TDateTime when, S description, S url,
                                    S uin) {
    print(EventLine("OfflineURLRecv")
              .add("datetime", DateTimeText(when))
              .add("description", description)
              .add("url", url)
              .add("uin", uin));
  };
  // Events without data print the bare event name with no fields.
  client.OnSMSRefused = [print](icq::TICQClient*) { print(EventLine("SMSRefused")); };
  // deliverable prints as true or false through the bool overload.
  client.OnSMSAck = [print](icq::TICQClient*, S source, S network, S msgId, bool deliverable) {
    print(EventLine("SMSAck")
              .add("source", source)
              .add("network", network)
              .add("msgid", msgId)
              .add("deliverable", deliverable));
  };
  // timeZone is a byte widened to std::uint64_t; publishEmail prints as true or false.
  client.OnUserGeneralInfo = [print](icq::TICQClient*, S uin, S nick, S first, S last, S email,
                                     S city, S state, S phone, S fax, S street, S cellular, S zip,
                                     S country, std::uint8_t timeZone, bool publishEmail) {
    print(EventLine("UserGeneralInfo")
              .add("uin", uin)
              .add("nickname", nick)
              .add("firstname", first)
              .add("lastname", last)
              .add("email", email)
              .add("city", city)
              .add("state", state)
              .add("phone", phone)
              .add("fax", fax)
              .add("street", street)
              .add("cellular", cellular)
              .add("zip", zip)
              .add("country", country)
              .add("timezone", std::uint64_t{timeZone})
              .add("publishemail", publishEmail));
  };
  client.OnUserWorkInfo = [print](icq::TICQClient*, S uin, S city, S state, S phone, S fax,
                                  S address, S zip, S country, S company, S department,
                                  S position, S occupation, S homePage) {
    // Work fields carry a w prefix, which keeps their keys apart from the same-named fields of
    // UserGeneralInfo.
    print(EventLine("UserWorkInfo")
              .add("uin", uin)
              .add("wcity", city)
              .add("wstate", state)
              .add("wphone", phone)
              .add("wfax", fax)
              .add("waddress", address)
              .add("wzip", zip)
              .add("wcountry", country)
              .add("wcompany", company)
              .add("wdepartment", department)
              .add("wposition", position)
              .add("woccupation", occupation)
              .add("whomepage", homePage));
  };
  // Age, gender and the birth date parts are printed as plain numbers, without decoding.
  client.OnUserInfoMore = [print](icq::TICQClient*, S uin, std::uint16_t age, std::uint8_t gender,
                                  S homePage, std::uint16_t birthYear, std::uint16_t birthMonth,
                                  std::uint16_t birthDay, S lang1, S lang2, S lang3) {
    print(EventLine("UserInfoMore")
              .add("uin", uin)
              .add("age", std::uint64_t{age})
              .add("gender", std::uint64_t{gender})
              .add("homepage", homePage)
              .add("birthyear", std::uint64_t{birthYear})
              .add("birthmonth", std::uint64_t{birthMonth})
              .add("birthday", std::uint64_t{birthDay})
              .add("lang1", lang1)
              .add("lang2", lang2)
              .add("lang3", lang3));
  };
  client.OnUserInfoAbout = [print](icq::TICQClient*, S uin, S about) {
    print(EventLine("UserInfoAbout").add("uin", uin).add("about", about));
  };
  // The count line comes first, then one Emails line per address. Two addresses therefore print
  // three lines in all.
  client.OnUserInfoMoreEmails = [print](icq::TICQClient*, S uin, std::vector<std::string> emails) {
    print(EventLine("UserInfoMoreEmails").add("uin", uin).add("emails", Count(emails)));
    PrintItems(print, "Emails", emails);
  };
  client.OnUserInfoInterests = [print](icq::TICQClient*, S uin,
                                       std::vector<std::string> interests) {
    print(EventLine("UserInfoInterests").add("uin", uin).add("interests", Count(interests)));
    PrintItems(print, "Interests", interests);
  };
  client.OnUserInfoBackground = [print](icq::TICQClient*, S uin, std::vector<std::string> pasts,
                                        std::vector<std::string> affiliations) {
    // Both counts go on one line, then every Pasts line, then every Affiliations line. A reader
    // thus knows how many of each follow.
    print(EventLine("UserInfoBackground")
              .add("uin", uin)
              .add("pasts", Count(pasts))
              .add("affiliations", Count(affiliations)));
    PrintItems(print, "Pasts", pasts);
    PrintItems(print, "Affiliations", affiliations);
  };
  // The found and authRequired flags print under the keys userfound and authrequired.
  client.OnUserInfoShort = [print](icq::TICQClient*, S uin, S nick, S first, S last, S email,
                                   bool found, bool authRequired) {
    print(EventLine("UserInfoShort")
              .add("uin", uin)
              .add("nickname", nick)
              .add("firstname", first)
              .add("lastname", last)
              .add("email", email)
              .add("userfound", found)
              .add("authrequired", authRequired));
  };
  client.OnUserFound = [print](icq::TICQClient*, S uin, S nick, S first, S last, S email,
                               std::uint16_t status, std::uint8_t gender, std::uint8_t age,
                               bool searchComplete, bool authorize) {
    // This event uses the key nick, where UserGeneralInfo and UserInfoShort use nickname.
    print(EventLine("UserFound")
              .add("uin", uin)
              .add("nick", nick)
              .add("firstname", first)
              .add("lastname", last)
              .add("email", email)
              .add("status", std::uint64_t{status})
              .add("gender", std::uint64_t{gender})
              .add("age", std::uint64_t{age})
              .add("searchcomplete", searchComplete)
              .add("authorize", authorize));
  };
  client.OnUserNotFound = [print](icq::TICQClient*) { print(EventLine("UserNotFound")); };
  // The info type is printed as a number; the result flag prints as true or false.
  client.OnInfoChanged = [print](icq::TICQClient*, icq::TInfoType type, bool ok) {
    print(EventLine("InfoChanged").add("infotype", std::uint64_t{type}).add("changedok", ok));
  };
  client.OnAuthorizationChangedOk = [print](icq::TICQClient*) {
    print(EventLine("AuthorizationChangedOk"));
  };
  // Each outcome of an unregister request has its own event and prints as a bare name.
  client.OnUnregisterOk = [print](icq::TICQClient*) { print(EventLine("UnregisterOk")); };
  client.OnUnregisterBadPassword = [print](icq::TICQClient*) {
    print(EventLine("UnregisterBadPassword"));
  };
}

}  // namespace examples
