// The robot's fixed texts, in Windows-1251 as they are sent and shown.
// The Russian ones are written in UTF-8 here and converted once.
//
// Thread-safe.
#pragma once

#include <string>

namespace app::texts {

const std::string& NotRegistered();  // plain message from a sender without a slot
const std::string& WrongCommand();
const std::string& Help();
const std::string& Banned();
const std::string& AlreadyRegistered();
const std::string& RoomFull();
const std::string& Joined();  // " подключился", after the nick
const std::string& AlreadyLeft();
const std::string& Leaves();       // " выходит", after the nick
const std::string& ChangedNick();  // " сменил ник на ", between the nicks
const std::string& SetUINFirst();  // connect without UIN or password
const std::string& DefaultSubject();

}  // namespace app::texts
