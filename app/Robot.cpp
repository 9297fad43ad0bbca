#include "app/Robot.h"

#include <utility>

namespace app {

namespace {

constexpr std::uint16_t kPortRangeFirst = 3000;
constexpr std::uint16_t kPortRangeLast = 50000;

}  // namespace

Robot::Robot(LineLog& chatLog, LineLog& consoleLog, std::string configPath,
             const std::optional<ServerAddress>& server)
    : chat_(std::make_unique<icq::TICQClient>()),
      client_(chat_),
      engine_(client_, chatLog, consoleLog, std::move(configPath)) {
  icq::TICQClient& chat = *chat_;
  chat.UIN = 0;
  chat.SetErrorLanguage(icq::LANG_RU);
  chat.ICQServer = icq::kDefaultICQServer;
  chat.ICQPort = icq::kDefaultICQPort;
  if (server) {
    chat.ICQServer = server->host;
    chat.ICQPort = server->port;
  }
  icq::TICQClient::SetPortRangeFirst(kPortRangeFirst);
  icq::TICQClient::SetPortRangeLast(kPortRangeLast);
  chat.ProxyPort = 0;
  chat.ConvertToPlaintext = false;
  chat.ConnectionTimeout = 0;
  // The robot shows no protocol error texts: OnError stays unassigned.
  chat.OnLogin = [this](icq::TICQClient*) { engine_.ChatLogin(); };
  chat.OnMessageRecv = [this](icq::TICQClient*, const std::string& msg, const std::string& uin) {
    engine_.ChatMessageRecv(msg, uin);
  };
  chat.OnConnectionFailed = [this](icq::TICQClient*) { engine_.ChatConnectionFailed(); };
}

Robot::~Robot() {
  // The client's last events must not reach an engine that is going away.
  if (chat_) {
    chat_->OnLogin = nullptr;
    chat_->OnMessageRecv = nullptr;
    chat_->OnConnectionFailed = nullptr;
  }
}

void Robot::N2Click() {
  // The engine stops the timers first, so that no tick runs on what is
  // released; the client raises nothing while it goes.
  engine_.N2Click();
  chat_.reset();
}

std::uint32_t Robot::ChatClient::UIN() const {
  return chat_ ? chat_->UIN : 0;
}

void Robot::ChatClient::SetUIN(std::uint32_t uin) {
  if (chat_) chat_->UIN = uin;
}

std::string Robot::ChatClient::Password() const {
  return chat_ ? chat_->Password : std::string();
}

void Robot::ChatClient::SetPassword(const std::string& password) {
  if (chat_) chat_->Password = password;
}

void Robot::ChatClient::Login(std::uint32_t status, bool birthday) {
  if (chat_) chat_->Login(status, birthday);
}

void Robot::ChatClient::Disconnect() {
  if (chat_) chat_->Disconnect();
}

void Robot::ChatClient::SendMessage(std::uint32_t uin, const std::string& text) {
  if (chat_) chat_->SendMessage(uin, text);
}

}  // namespace app
