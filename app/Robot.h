// The robot as both of its front ends run it: the client component `Chat`,
// set up for the robot, and the engine wired to its three events. The
// window and the terminal runner each own one Robot and give it their two
// logs; neither touches the client except through the engine.
//
// What arrives passes CorrespondentClients first, which turns HTML into
// plain text and has the server announce the sender's client; every text
// the robot sends then goes out as that client reads it: with "<", ">"
// and "&" escaped for a client that writes HTML, and as Unicode to a
// client that announced it takes Unicode.
//
// Everything the engine sends goes through a RelayOutbox, which keeps the
// texts and joins those for one participant while the client would hold
// messages back for the server's rate limits, serves participants in turn
// and bounds what waits for each. The Console log gets a line whenever
// sending slows down or is back at full speed, when texts are dropped, and
// for every rate change the server reports.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/CorrespondentClients.h"
#include "app/Engine.h"
#include "app/LineLog.h"
#include "app/RelayOutbox.h"
#include "app/RobotClient.h"
#include "app/RobotNetwork.h"
#include "app/ServerAddress.h"
#include "client/ICQClient.h"

namespace app {

class Robot {
 public:
  // `config` is where "Config.txt" lives; `network` may replace the
  // login server the client is set up with and names a proxy.
  Robot(LineLog& chatLog, LineLog& consoleLog, ConfigLocation config,
        const RobotNetwork& network = {});
  ~Robot();
  Robot(const Robot&) = delete;
  Robot& operator=(const Robot&) = delete;

  Engine& engine() { return engine_; }
  RelayOutbox& outbox() { return outbox_; }

  // Called after the client's own handling of a login and of a lost
  // connection (for a front end that reconnects; Chat()->LastFailure()
  // then says why).
  void SetConnectionObserver(std::function<void(bool loggedIn)> observer) {
    connectionObserver_ = std::move(observer);
  }

  // The client component; null once exit has released it.
  icq::TICQClient* Chat() { return chat_.get(); }

  // Exit: stops the timers, releases the client, which ends its connection,
  // and then the queues. The caller closes its window afterwards.
  void N2Click();

 private:
  // The engine's view of `Chat`; does nothing once the client is released.
  class ChatClient : public RobotClient {
   public:
    ChatClient(std::unique_ptr<icq::TICQClient>& chat, RelayOutbox& outbox)
        : chat_(chat), outbox_(outbox) {}
    std::uint32_t UIN() const override;
    void SetUIN(std::uint32_t uin) override;
    std::string Password() const override;
    void SetPassword(const std::string& password) override;
    void Login(std::uint32_t status, bool birthday) override;
    void Disconnect() override;
    bool LoggedIn() const override;
    void SendMessage(std::uint32_t uin, const std::string& text) override;
    void RelayMessage(std::uint32_t uin, const std::string& text,
                      std::uint32_t originUIN) override;

   private:
    std::unique_ptr<icq::TICQClient>& chat_;
    RelayOutbox& outbox_;
  };

  void WireClient();
  // Sends one message as the recipient's client reads it.
  void SendAsRead(std::uint32_t uin, const std::string& text);
  // The most text one message to `uin` may carry.
  std::size_t MessageRoom(std::uint32_t uin) const;
  // Writes a Console line when sending slows down or is back at full speed.
  void UpdatePace();
  void ReportRateChange(std::uint16_t classId, std::uint16_t code);

  LineLog& consoleLog_;
  std::unique_ptr<icq::TICQClient> chat_;
  RelayOutbox outbox_;
  ChatClient client_;
  Engine engine_;
  CorrespondentClients correspondents_;
  std::function<void(bool)> connectionObserver_;
  bool slowed_ = false;
};

}  // namespace app
