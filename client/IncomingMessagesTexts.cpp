// The message texts that carry more than one field (URL and web pager
// messages) and the plugin names, from MessageReading.h.
#include "client/MessageReading.h"

#include <cstdint>

#include "platform/CodePage.h"

namespace icq {

namespace {

constexpr char kFieldSeparator = '\xFE';
constexpr std::size_t kMaxWebPageURL = 255;

// The web pager layout is given by 1-based character positions, where 0
// stands for "not found"; these two keep that arithmetic exact.
std::int64_t Pos(std::string_view needle, std::string_view text) {
  const std::size_t at = text.find(needle);
  return at == std::string_view::npos ? 0 : static_cast<std::int64_t>(at) + 1;
}

// The characters from 1-based `index` on, at most `count` of them; empty
// for a count of zero or less or an index past the end.
std::string_view Copy(std::string_view text, std::int64_t index, std::int64_t count) {
  if (index < 1) index = 1;
  const auto size = static_cast<std::int64_t>(text.size());
  if (count <= 0 || index > size) return {};
  return text.substr(static_cast<std::size_t>(index - 1), static_cast<std::size_t>(count));
}

std::string_view Rest(std::string_view text, std::int64_t index) {
  return Copy(text, index, static_cast<std::int64_t>(text.size()));
}

// Plugin names arrive in the sender's language; the Russian ones are
// Windows-1251 bytes on the wire.
struct PluginNames {
  std::string file = platform::FromUtf8("Файл", platform::CodePage::Cp1251);
  std::string contactsRequest = platform::FromUtf8("Запрос Контактов", platform::CodePage::Cp1251);
  std::string contacts = platform::FromUtf8("Контакты", platform::CodePage::Cp1251);
  std::string webPage =
      platform::FromUtf8("Послать Ссылку на веб-страницу", platform::CodePage::Cp1251);
};

const PluginNames& RussianPluginNames() {
  static const PluginNames names;
  return names;
}

bool Contains(std::string_view name, std::string_view english, std::string_view russian) {
  return name.find(english) != std::string_view::npos ||
         name.find(russian) != std::string_view::npos;
}

}  // namespace

TURLText SplitURLText(std::string_view text) {
  const std::size_t at = text.find(kFieldSeparator);
  if (at == std::string_view::npos) return {std::string(), std::string(text)};
  return {std::string(text.substr(0, at)), std::string(text.substr(at + 1))};
}

std::optional<TURLText> SplitWebPageText(std::string_view text) {
  const std::size_t at = text.find(kFieldSeparator);
  if (at == std::string_view::npos) return std::nullopt;
  return TURLText{std::string(text.substr(0, at)),
                  std::string(text.substr(at + 1, kMaxWebPageURL))};
}

TWebPagerText SplitWebPagerText(std::string_view text) {
  const std::string_view separator(&kFieldSeparator, 1);
  TWebPagerText pager;
  pager.PSender = Copy(text, 1, Pos(separator, text) - 1);
  // The name, its separator and the two bytes after it.
  text = Rest(text, static_cast<std::int64_t>(pager.PSender.size()) + 4);
  pager.PEmail = Copy(text, 1, Pos(separator, text) - 1);
  // The separator after the address stays in front.
  text = Rest(text, static_cast<std::int64_t>(pager.PEmail.size()) + 1);
  const std::int64_t ip = Pos("IP:", text);
  pager.PSenderIP = Copy(text, ip + 4, Pos("\r", text) - ip - 4);
  pager.Msg = Rest(text, Pos("\n", text) + 1);
  return pager;
}

TPluginKind ClassifyPluginName(std::string_view name) {
  const PluginNames& russian = RussianPluginNames();
  if (Contains(name, "File", russian.file)) return TPluginKind::File;
  // "Contacts" is part of this name: it has to be tried first.
  if (Contains(name, "Request For Contacts", russian.contactsRequest)) {
    return TPluginKind::ContactsRequest;
  }
  if (Contains(name, "Contacts", russian.contacts)) return TPluginKind::Contacts;
  if (Contains(name, "Web Page Address (URL)", russian.webPage)) return TPluginKind::WebPage;
  return TPluginKind::Other;
}

}  // namespace icq
