// The robot's Russian texts as its users must receive them, typed here
// independently of the engine and converted to Windows-1251 by glibc.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/IconvOracle.h"

namespace app::testing {

// Windows-1251 bytes of a UTF-8 text.
inline std::string Ru(std::string_view utf8) {
  // When Iconv yields nothing, the test gets a non-fatal failure naming the text and carries on
  // with an empty string, so the mismatch also shows in whatever comparison uses it.
  const auto converted = Iconv("CP1251", "UTF-8", utf8);
  if (!converted) {
    ADD_FAILURE() << "iconv cannot convert " << utf8;
    return {};
  }
  return *converted;
}

// Tests compare these texts with what the recording client received using ==, so every character,
// spaces and punctuation included, must match the bytes the engine sends.
inline std::string NotRegisteredText() {
  return Ru("возможно вы еще не зарегестрировались. для получения списка команд введите /help");
}
inline std::string WrongCommandText() {
  return Ru("неправильная команда. для получения списка команд введите /help");
}
// The help text ends in "; " with a trailing space, and the comparison needs that too.
inline std::string HelpText() {
  return Ru(
      "/join_<nick> - войти в чат под ником <nick>; /exit - выход из чата; /nick_<nick> - "
      "сменить свой текущий ник на <nick>; /list - получить список участников чата; /help - "
      "помощь; ");
}
inline std::string BannedText() {
  return Ru("данный UIN находится в бан листе");
}
inline std::string AlreadyRegisteredText() {
  return Ru("данный ник или UIN уже зарегестрированн");
}
inline std::string RoomFullText() {
  return Ru("лимит подключений исчерпанн");
}
inline std::string AlreadyLeftText() {
  return Ru("возможно вы уже отключенны");
}
inline std::string SetUINFirstText() {
  return Ru("сначала установите UIN и PASSWORD");
}
inline std::string DefaultSubjectText() {
  return Ru("добро пожаловать в icq чат");
}

// The nick is put in front without conversion, so it stays in whatever bytes it arrived in; only
// the fixed words pass through Ru.
inline std::string JoinedText(const std::string& nick) {
  return nick + Ru(" подключился");
}
inline std::string LeavesText(const std::string& nick) {
  return nick + Ru(" выходит");
}
inline std::string ChangedNickText(const std::string& oldNick, const std::string& newNick) {
  return oldNick + Ru(" сменил ник на ") + newNick;
}

}  // namespace app::testing
