// The robot as both of its front ends run it: the client component `Chat`,
// set up for the robot, and the engine wired to its three events. The
// window and the terminal runner each own one Robot and give it their two
// logs; neither touches the client except through the engine.
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/Engine.h"
#include "app/LineLog.h"
#include "app/RobotClient.h"
#include "app/ServerAddress.h"
#include "icq/client/ICQClient.h"

namespace app {

class Robot {
 public:
  // `configPath` is where "Config.txt" lives; `server` replaces the login
  // server the client is set up with.
  Robot(LineLog& chatLog, LineLog& consoleLog, std::string configPath,
        const std::optional<ServerAddress>& server = std::nullopt);
  ~Robot();
  Robot(const Robot&) = delete;
  Robot& operator=(const Robot&) = delete;

  Engine& engine() { return engine_; }

  // The client component; null once exit has released it.
  icq::TICQClient* Chat() { return chat_.get(); }

  // Exit: stops the timers, releases the client, which ends its connection,
  // and then the queues. The caller closes its window afterwards.
  void N2Click();

 private:
  // The engine's view of `Chat`; does nothing once the client is released.
  class ChatClient : public RobotClient {
   public:
    explicit ChatClient(std::unique_ptr<icq::TICQClient>& chat) : chat_(chat) {}
    std::uint32_t UIN() const override;
    void SetUIN(std::uint32_t uin) override;
    std::string Password() const override;
    void SetPassword(const std::string& password) override;
    void Login(std::uint32_t status, bool birthday) override;
    void Disconnect() override;
    void SendMessage(std::uint32_t uin, const std::string& text) override;

   private:
    std::unique_ptr<icq::TICQClient>& chat_;
  };

  std::unique_ptr<icq::TICQClient> chat_;
  ChatClient client_;
  Engine engine_;
};

}  // namespace app
