/*
 * Defines the robot's fixed reply texts, written in UTF-8 here and sent in Windows-1251. Each
 * accessor converts its text on the first call into a function-local static and returns a
 * reference to it, so later calls do no conversion and references stay valid for the program's
 * life.
 */
#include "app/RobotTexts.h"

#include <string_view>

#include "platform/CodePage.h"

namespace app::texts {

namespace {

// Code page 1251 is the 8-bit encoding that RobotClient::SendMessage takes.
std::string Convert(std::string_view utf8) {
  return platform::FromUtf8(utf8, platform::CodePage::Cp1251);
}

}  // namespace

// Each text is converted on first use and kept: they are sent over and over.
#define ZORVEL_TEXT(Name, Utf8)                    \
  const std::string& Name() {                      \
    static const std::string text = Convert(Utf8); \
    return text;                                   \
  }

// Texts that begin with a blank, such as Joined, Leaves and ChangedNick, keep that blank after
// conversion.
ZORVEL_TEXT(NotRegistered,
            "возможно вы еще не зарегестрировались. для получения списка команд введите /help")
ZORVEL_TEXT(WrongCommand, "неправильная команда. для получения списка команд введите /help")
ZORVEL_TEXT(Help,
            "/join_<nick> - войти в чат под ником <nick>; /exit - выход из чата; "
            "/nick_<nick> - сменить свой текущий ник на <nick>; "
            "/list - получить список участников чата; /help - помощь; ")
ZORVEL_TEXT(Banned, "данный UIN находится в бан листе")
ZORVEL_TEXT(AlreadyRegistered, "данный ник или UIN уже зарегестрированн")
ZORVEL_TEXT(RoomFull, "лимит подключений исчерпанн")
ZORVEL_TEXT(Joined, " подключился")
ZORVEL_TEXT(AlreadyLeft, "возможно вы уже отключенны")
ZORVEL_TEXT(Leaves, " выходит")
ZORVEL_TEXT(ChangedNick, " сменил ник на ")
ZORVEL_TEXT(SetUINFirst, "сначала установите UIN и PASSWORD")
ZORVEL_TEXT(DefaultSubject, "добро пожаловать в icq чат")

#undef ZORVEL_TEXT

}  // namespace app::texts
