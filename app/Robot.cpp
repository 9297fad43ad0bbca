#include "app/Robot.h"

#include <utility>

#include "icq/TextCodecs.h"

namespace app {

namespace {

constexpr std::uint16_t kPortRangeFirst = 3000;
constexpr std::uint16_t kPortRangeLast = 50000;

}  // namespace

Robot::Robot(LineLog& chatLog, LineLog& consoleLog, ConfigLocation config,
             const RobotNetwork& network)
    : consoleLog_(consoleLog),
      chat_(std::make_unique<icq::TICQClient>()),
      outbox_(RelayOutbox::Link{[this] { return chat_ && chat_->LoggedIn(); },
                                [this] { return chat_ ? chat_->MessageDelay() : 0u; },
                                [this](std::uint32_t uin, const std::string& text) {
                                  SendAsRead(uin, text);
                                }}),
      client_(chat_, outbox_),
      engine_(client_, chatLog, consoleLog, std::move(config)),
      correspondents_(CorrespondentClients::Link{
          [this](std::uint32_t uin) {
            if (chat_) chat_->AddContact(uin);
          },
          [this](std::uint32_t uin) {
            if (chat_) chat_->RemoveContact(uin);
          },
          [this](std::uint32_t uin) {
            return engine_.Room.FindParticipant(std::to_string(uin)) != 0;
          },
          [this](const std::string& msg, const std::string& uin) {
            engine_.ChatMessageRecv(msg, uin);
          }}) {
  icq::TICQClient& chat = *chat_;
  chat.UIN = 0;
  chat.SetErrorLanguage(icq::LANG_RU);
  chat.ICQServer = icq::kDefaultICQServer;
  chat.ICQPort = icq::kDefaultICQPort;
  if (network.server) {
    chat.ICQServer = network.server->host;
    chat.ICQPort = network.server->port;
  }
  icq::TICQClient::SetPortRangeFirst(kPortRangeFirst);
  icq::TICQClient::SetPortRangeLast(kPortRangeLast);
  // The proxy comes from the command line only.
  chat.Proxy = network.proxy;
  if (network.gateway) {
    chat.Net().HTTPGatewayHost = network.gateway->host;
    chat.Net().HTTPGatewayPort = network.gateway->port;
  }
  chat.DisableDirectConnections = network.noDirect;
  chat.DirectAddress = network.directAddress;
  chat.ConvertToPlaintext = false;
  chat.ConnectionTimeout = 0;
  WireClient();
}

void Robot::WireClient() {
  icq::TICQClient& chat = *chat_;
  outbox_.onWaitingChanged = [this] { UpdatePace(); };
  outbox_.onNotice = [this](const std::string& line) { consoleLog_.Append(line); };
  outbox_.SetMessageRoom([this](std::uint32_t uin) { return MessageRoom(uin); });
  // The robot shows no protocol error texts: OnError stays unassigned.
  chat.OnLogin = [this](icq::TICQClient*) {
    engine_.ChatLogin();
    // What waited through a lost connection goes out now.
    outbox_.Flush();
    UpdatePace();
    if (connectionObserver_) connectionObserver_(true);
  };
  chat.OnMessageRecv = [this](icq::TICQClient*, const std::string& msg, const std::string& uin) {
    correspondents_.Received(msg, uin);
  };
  // Raised for every presence notice about a watched UIN, which carries
  // its client's capabilities.
  chat.OnStatusChange = [this](icq::TICQClient*, const std::string& uin, std::uint32_t) {
    correspondents_.Announced(uin);
  };
  chat.OnConnectionFailed = [this](icq::TICQClient* sender) {
    // The reason in English whatever the error language: the logs' own.
    engine_.ChatConnectionFailed(icq::FailureLine(sender->LastFailure()));
    if (connectionObserver_) connectionObserver_(false);
  };
  // The robot's own messages wait in the outbox, but the client may hold
  // other SNACs of the messages' class; when those are out, so may be ours.
  chat.OnSendHeld = [this](icq::TICQClient*, bool held) {
    if (!held) outbox_.Flush();
    UpdatePace();
  };
  chat.OnRateChange = [this](icq::TICQClient*, std::uint16_t classId, std::uint16_t code) {
    ReportRateChange(classId, code);
  };
}

Robot::~Robot() {
  // The client's last events must not reach an engine that is going away.
  if (chat_) {
    chat_->OnLogin = nullptr;
    chat_->OnMessageRecv = nullptr;
    chat_->OnStatusChange = nullptr;
    chat_->OnConnectionFailed = nullptr;
    chat_->OnSendHeld = nullptr;
    chat_->OnRateChange = nullptr;
  }
}

void Robot::SendAsRead(std::uint32_t uin, const std::string& text) {
  if (!chat_) return;
  const std::string shown = correspondents_.WrapsInHtml(uin) ? icq::EscapeHtml(text) : text;
  // A text whose Unicode form would not fit one message goes as it is
  // rather than cut short.
  if (chat_->TakesUnicode(uin) && shown.size() * 2 <= RelayOutbox::kMaxMessageBytes) {
    chat_->SendUnicodeMessage(uin, shown);
  } else {
    chat_->SendMessage(uin, shown);
  }
}

std::size_t Robot::MessageRoom(std::uint32_t uin) const {
  std::size_t room = RelayOutbox::kMaxMessageBytes;
  // Two bytes a character on the wire.
  if (chat_ && chat_->TakesUnicode(uin)) room /= 2;
  // Escaping lengthens a text; most texts have few characters to escape.
  if (correspondents_.WrapsInHtml(uin)) room /= 2;
  return room;
}

void Robot::UpdatePace() {
  const bool slowed = (chat_ && chat_->SendHeld()) || outbox_.Waiting();
  if (slowed == slowed_) return;
  slowed_ = slowed;
  consoleLog_.Append(slowed ? "sending slowed down to keep within the server's rate limits"
                            : "sending at full speed again");
}

void Robot::ReportRateChange(std::uint16_t classId, std::uint16_t code) {
  const std::string rateClass = "rate class " + std::to_string(classId);
  switch (code) {
    case icq::kRateChanged:
      consoleLog_.Append("the server changed " + rateClass);
      break;
    case icq::kRateWarning:
      consoleLog_.Append("the server warns that " + rateClass + " is near its limit");
      break;
    case icq::kRateLimited:
      consoleLog_.Append("the server limits " + rateClass + ": it drops what is sent");
      break;
    case icq::kRateClear:
      consoleLog_.Append("the server lifted the limit of " + rateClass);
      break;
    default:
      consoleLog_.Append("the server reports code " + std::to_string(code) + " for " + rateClass);
      break;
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

bool Robot::ChatClient::LoggedIn() const {
  return chat_ && chat_->LoggedIn();
}

void Robot::ChatClient::SendMessage(std::uint32_t uin, const std::string& text) {
  if (chat_) outbox_.Send(uin, text);
}

void Robot::ChatClient::RelayMessage(std::uint32_t uin, const std::string& text,
                                     std::uint32_t originUIN) {
  if (chat_) outbox_.Send(uin, text, originUIN);
}

}  // namespace app
