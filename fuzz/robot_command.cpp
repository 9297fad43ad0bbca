// The chat room as its participants and its operator drive it: messages
// arrive through the engine's message event (the commands "/join_<nick>",
// "/nick_<nick>", "/list", "/exit", "/help" and chat lines), the three
// one-second ticks run when the input says so, and the operator's actions
// take their rows and edit texts from the input.
//
// Input: a sequence of steps, each an opcode byte and its arguments: a
// byte for a sender or a list box row, a text as a length byte and that
// many bytes.
//   opcode % 10: 0 a message: sender (% 44), text
//                1 the command tick, 2 the chat tick, 3 the list tick
//                4 kick, 5 ban, 6 lift a ban: row
//                7 the operator speaks: text
//                8 the operator's nick (even opcode / 10) or the room's
//                  subject (odd): text
//                9 a direct message: the UIN as typed (text), text
// The senders are 40 UINs, so that the room can fill up, and four texts
// that are no UIN at all.
//
// Beyond memory safety, after every step: the room holds at most 30
// participants and 30 bans, no UIN twice, none that is banned, and only
// UINs that a message can be sent to.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "RobotStandIns.h"
#include "app/Engine.h"
#include "app/RobotError.h"

namespace {

void Expect(bool condition) {
  if (!condition) __builtin_trap();
}

std::string Sender(unsigned index) {
  constexpr const char* kNoUIN[] = {"", " 77", "4294967296", "12a"};
  if (index < 40) return std::to_string(1001 + index);
  return kNoUIN[index - 40];
}

bool IsUIN(const std::string& text) {
  try {
    app::UINFromText(text);
    return true;
  } catch (const app::RobotError&) {
    return false;
  }
}

void CheckRoom(const app::ChatRoom& room) {
  Expect(room.ParticipantCount >= 0 && room.ParticipantCount <= app::ChatRoom::kMaxParticipants);
  Expect(room.BanCount >= 0 && room.BanCount <= app::ChatRoom::kMaxBans);
  for (int slot = 1; slot <= room.ParticipantCount; ++slot) {
    const std::string& uin = room.ParticipantUIN(slot);
    Expect(IsUIN(uin) && room.FindParticipant(uin) == slot);
    for (int entry = 1; entry <= room.BanCount; ++entry) Expect(room.BanList(entry) != uin);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::QuietClient client;
  fuzzing::TouchingLog chat;
  fuzzing::TouchingLog console;
  app::Engine engine(client, chat, console, "/nonexistent/Config.txt");
  engine.SetErrorHandler([](const std::string& text) { fuzzing::Touch(text); });
  engine.FormCreate();

  std::size_t at = 0;
  const auto text = [&]() {
    const std::size_t length = at < size ? data[at++] : 0;
    const std::size_t taken = length < size - at ? length : size - at;
    std::string bytes(reinterpret_cast<const char*>(data + at), taken);
    at += taken;
    return bytes;
  };
  const auto byte = [&]() -> int { return at < size ? data[at++] : 0; };
  while (at < size) {
    const std::uint8_t opcode = data[at++];
    switch (opcode % 10) {
      case 0: {
        const std::string uin = Sender(static_cast<unsigned>(byte()) % 44);
        engine.ChatMessageRecv(text(), uin);
        break;
      }
      case 1:
        engine.Concole_Timer.Fire();
        break;
      case 2:
        engine.Chat_Timer.Fire();
        break;
      case 3:
        engine.List_Timer.Fire();
        Expect(engine.Queues.Participant_List.size() ==
               static_cast<std::size_t>(engine.Room.ParticipantCount));
        break;
      case 4:
        engine.kick1Click(byte());
        break;
      case 5:
        engine.ban1Click(byte());
        break;
      case 6:
        engine.ban2Click(byte());
        break;
      case 7: {
        std::string line = text();
        engine.Button1Click(line);
        Expect(line.empty());
        break;
      }
      case 8:
        if (opcode / 10 % 2 == 0) {
          engine.Button3Click(text());
        } else {
          engine.Button4Click(text());
        }
        break;
      default: {
        // The window shows the error in a message box and carries on.
        const std::string uin = text();
        std::string message = text();
        try {
          engine.Button5Click(uin, message);
        } catch (const app::RobotError& error) {
          fuzzing::Touch(error.what());
        }
        break;
      }
    }
    CheckRoom(engine.Room);
  }
  return 0;
}
