// The gateway's tunnel sessions without a socket: requests, server events
// and a clock of the test's own go in, the shell's actions come out.
#include "server/GatewaySessions.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "GatewayExchange.h"
#include "TestClient.h"

namespace servertest {
namespace {

using namespace std::chrono_literals;
using server::GatewayAction;
using server::GatewayNote;
using server::GatewaySessions;
using server::GatewayStatus;

constexpr std::uint16_t kTargetPort = 5190;
template <class T, class Variant>
constexpr bool kIsNote = false;
template <class T, class... Notes>
constexpr bool kIsNote<T, std::variant<Notes...>> = (std::is_same_v<T, Notes> || ...);

const in_addr_t kOwner = ::inet_addr("127.0.0.1");
const in_addr_t kOther = ::inet_addr("127.0.0.2");

// What the tunnel client reads in a monitor answer: type 5 with the bytes,
// type 7 when the server connection is gone.
std::string DataPacket(std::string_view bytes) {
  return U16(static_cast<std::uint16_t>(12 + bytes.size())) + Hex("04 43 00 05 00000000 00000001") +
         std::string(bytes);
}
const std::string kClosePacket = Hex("00 0C 04 43 00 07 00000000 00000001");

server::HttpRequest Request(std::string method, std::string path, std::optional<std::string> sid,
                            std::string authority = "gw.example:8080") {
  server::HttpRequest request;
  request.method = std::move(method);
  request.path = std::move(path);
  if (sid) request.query.emplace_back("sid", *sid);
  request.authority = std::move(authority);
  return request;
}

class GatewaySessionsTest : public ::testing::Test {
 protected:
  void make(server::HttpGatewayOptions options = {}) {
    options.monitorHoldTime = 25s;
    options.sessionTimeout = 120s;
    core_.emplace(options, [this] { return now_; });
    core_->setPort(8080);
    std::string error;
    const auto targets = server::TunnelTargets::Resolve({{"127.0.0.1", kTargetPort}}, error);
    ASSERT_TRUE(targets) << error;
    core_->targets().merge(*targets);
  }
  void SetUp() override { make(); }

  std::vector<GatewayAction> send(server::GatewayClientId client,
                                  const server::HttpRequest& request, std::string_view body = {},
                                  in_addr_t peer = kOwner) {
    core_->request({client, peer, "127.0.0.1:8080"}, request, body);
    return core_->takeActions();
  }
  std::string hello(server::GatewayClientId client = 1, in_addr_t peer = kOwner) {
    for (const GatewayAction& action : send(client, Request("GET", "/hello", {}), {}, peer)) {
      if (const auto* opened = Note<server::SessionOpened>(action)) return opened->sid;
    }
    ADD_FAILURE() << "no session opened";
    return {};
  }
  std::vector<GatewayAction> post(server::GatewayClientId client, const std::string& sid,
                                  std::string_view body) {
    return send(client, Request("POST", "/data", sid), body);
  }
  std::vector<GatewayAction> monitor(server::GatewayClientId client, const std::string& sid) {
    return send(client, Request("GET", "/monitor", sid));
  }
  // A session whose server connection is open.
  std::string linked() {
    const std::string sid = hello();
    post(2, sid, LoginPacket("127.0.0.1", kTargetPort));
    core_->connected(sid);
    core_->takeActions();
    return sid;
  }
  std::vector<GatewayAction> expireAt(std::chrono::milliseconds since) {
    now_ = start_ + since;
    core_->expire();
    return core_->takeActions();
  }

  template <class T>
  static const T* Note(const GatewayAction& action) {
    const auto* note = std::get_if<GatewayNote>(&action);
    return note == nullptr ? nullptr : std::get_if<T>(note);
  }
  template <class T>
  static std::vector<T> All(const std::vector<GatewayAction>& actions) {
    std::vector<T> found;
    for (const GatewayAction& action : actions) {
      const T* item = nullptr;
      if constexpr (kIsNote<T, GatewayNote>) {
        item = Note<T>(action);
      } else {
        item = std::get_if<T>(&action);
      }
      if (item != nullptr) found.push_back(*item);
    }
    return found;
  }
  // The answers to `client`, bodies in order.
  static std::vector<std::string> Answers(const std::vector<GatewayAction>& actions,
                                          server::GatewayClientId client) {
    std::vector<std::string> bodies;
    for (const auto& answer : All<server::AnswerClient>(actions)) {
      EXPECT_EQ(answer.status, GatewayStatus::Ok);
      if (answer.client == client) bodies.push_back(answer.body);
    }
    return bodies;
  }

  const GatewaySessions::TimePoint start_{std::chrono::hours(1)};
  GatewaySessions::TimePoint now_ = start_;
  std::optional<GatewaySessions> core_;
};

TEST_F(GatewaySessionsTest, HelloOpensASessionThatItsServerBytesReachThroughTheHeldMonitor) {
  const std::vector<GatewayAction> opened = send(1, Request("GET", "/hello", {}));
  const auto answers = All<server::AnswerClient>(opened);
  ASSERT_EQ(answers.size(), 1u);
  const std::string sid = All<server::SessionOpened>(opened).at(0).sid;
  ASSERT_EQ(sid.size(), 32u);
  const std::string host = "gw.example:8080";
  EXPECT_EQ(answers[0].body, U16(static_cast<std::uint16_t>(30 + host.size())) +
                                 Hex("04 43 00 02 000000000000") + Hex(sid) + U16(15) + host +
                                 Hex("901F"));

  // The login connects; FLAPs posted before the connection is open wait.
  std::vector<GatewayAction> actions =
      post(2, sid, LoginPacket("127.0.0.1", kTargetPort) + Tunnel(5, "ab"));
  ASSERT_EQ(All<server::ConnectServer>(actions).size(), 1u);
  EXPECT_EQ(ntohs(All<server::ConnectServer>(actions)[0].to.sin_port), kTargetPort);
  EXPECT_EQ(Answers(actions, 2), std::vector<std::string>{""});
  EXPECT_EQ(core_->link(sid), GatewaySessions::Link::Connecting);
  EXPECT_TRUE(core_->toServer(sid).empty()) << "written before the connection is open";
  core_->connected(sid);
  EXPECT_EQ(core_->toServer(sid), "ab");
  EXPECT_TRUE(core_->interest(sid).write);
  core_->sentToServer(sid, 2);
  EXPECT_FALSE(core_->interest(sid).write);

  // Held until the server sends.
  actions = monitor(3, sid);
  EXPECT_EQ(All<server::HoldMonitor>(actions).size(), 1u);
  EXPECT_TRUE(Answers(actions, 3).empty());
  core_->fromServer(sid, "xyz");
  EXPECT_EQ(Answers(core_->takeActions(), 3), std::vector<std::string>{DataPacket("xyz")});

  // Bytes that come while no monitor is held wait for the next one, in
  // packets of at most 8,000 bytes and four to an answer.
  const std::string big(40'000, 'q');
  core_->fromServer(sid, big);
  EXPECT_TRUE(Answers(core_->takeActions(), 3).empty());
  actions = monitor(4, sid);
  ASSERT_EQ(Answers(actions, 4).size(), 1u);
  EXPECT_EQ(Answers(actions, 4)[0],
            DataPacket(big.substr(0, 8000)) + DataPacket(big.substr(8000, 8000)) +
                DataPacket(big.substr(16000, 8000)) + DataPacket(big.substr(24000, 8000)));
  EXPECT_EQ(Answers(monitor(5, sid), 5), std::vector<std::string>{DataPacket(big.substr(32000))});

  // The server closes: the next monitor hears type 7 and the session goes.
  core_->linkEnded(sid, server::LinkEnd::ServerClosed);
  actions = core_->takeActions();
  EXPECT_EQ(All<server::CloseServer>(actions).size(), 1u);
  actions = monitor(6, sid);
  EXPECT_EQ(Answers(actions, 6), std::vector<std::string>{kClosePacket});
  ASSERT_EQ(All<server::SessionDropped>(actions).size(), 1u);
  EXPECT_EQ(All<server::SessionDropped>(actions)[0].why, server::SessionEnd::ClientTold);
  EXPECT_EQ(core_->size(), 0u);
  EXPECT_EQ(All<server::ReleaseSession>(expireAt(0ms)).size(), 1u);
}

TEST_F(GatewaySessionsTest, HeldMonitorIsAnsweredEmptyWhenItsTimeIsUpAndTheSessionLives) {
  const std::string sid = linked();
  now_ = start_ + 1s;
  ASSERT_EQ(All<server::HoldMonitor>(monitor(3, sid)).size(), 1u);
  EXPECT_EQ(core_->nextDue(), start_ + 26s);
  EXPECT_TRUE(Answers(expireAt(26s - 1ms), 3).empty());
  EXPECT_EQ(Answers(expireAt(26s), 3), std::vector<std::string>{""});
  EXPECT_EQ(core_->size(), 1u);
  // The client has the session time-out from its answer on.
  EXPECT_EQ(core_->nextDue(), start_ + 26s + 120s);

  // A newer monitor releases the one held.
  monitor(4, sid);
  EXPECT_EQ(Answers(monitor(5, sid), 4), std::vector<std::string>{""});
}

TEST_F(GatewaySessionsTest, ASessionWithoutRequestsIsDroppedAtItsTimeOut) {
  const std::string sid = linked();
  now_ = start_ + 60s;
  post(7, sid, Tunnel(5, "x"));  // a request puts the time-out off
  std::vector<GatewayAction> actions = expireAt(180s - 1ms);
  EXPECT_TRUE(All<server::SessionDropped>(actions).empty());
  actions = expireAt(180s);
  ASSERT_EQ(All<server::SessionDropped>(actions).size(), 1u);
  EXPECT_EQ(server::NoteText(GatewayNote(All<server::SessionDropped>(actions)[0])),
            "session " + sid + " dropped: no request for 120000 ms");
  EXPECT_EQ(All<server::ReleaseSession>(actions).size(), 1u);
  EXPECT_EQ(core_->link(sid), GatewaySessions::Link::Closed);
  EXPECT_EQ(All<server::RequestRefused>(monitor(8, sid)).at(0).why,
            server::GatewayRefusal::UnknownSession);
}

TEST_F(GatewaySessionsTest, AMonitorWhoseClientLeftDoesNotTakeTheServersBytes) {
  const std::string sid = linked();
  monitor(3, sid);
  core_->clientClosed(3);
  EXPECT_TRUE(Answers(monitor(4, sid), 3).empty()) << "answered a connection that is gone";
  core_->clientClosed(4);
  core_->fromServer(sid, "kept");
  EXPECT_TRUE(All<server::AnswerClient>(core_->takeActions()).empty());
  core_->clientDropped(4);
  EXPECT_EQ(Answers(monitor(5, sid), 5), std::vector<std::string>{DataPacket("kept")});
}

TEST_F(GatewaySessionsTest, RefusalsAnswerTheirStatusAndLogTheirLine) {
  struct Row {
    const char* name;
    server::HttpRequest request;
    bool ownSid;  // the request names the session opened for the row
    in_addr_t peer;
    std::string body;
    server::GatewayRefusal why;
    GatewayStatus status;
    std::string line;  // "SID" stands for the session's id
  };
  using R = server::GatewayRefusal;
  const Row rows[] = {
      {"unknown path", Request("GET", "/admin", {}), false, kOwner, "", R::UnknownPath,
       GatewayStatus::NotFound, "refused GET /admin: 404 Not Found"},
      {"hello posted", Request("POST", "/hello", {}), false, kOwner, "", R::WrongMethod,
       GatewayStatus::BadMethod, "refused POST /hello: 405 Method Not Allowed"},
      {"data fetched", Request("GET", "/data", {}), true, kOwner, "", R::WrongMethod,
       GatewayStatus::BadMethod, "refused GET /data: 405 Method Not Allowed"},
      {"no sid", Request("GET", "/monitor", {}), false, kOwner, "", R::UnknownSession,
       GatewayStatus::NotFound, "refused GET /monitor: 404 Not Found"},
      {"unknown sid", Request("GET", "/monitor", "00112233445566778899aabbccddeeff"), false, kOwner,
       "", R::UnknownSession, GatewayStatus::NotFound, "refused GET /monitor: 404 Not Found"},
      {"another address's sid", Request("POST", "/data", {}), true, kOther, Tunnel(5, "x"),
       R::UnknownSession, GatewayStatus::NotFound, "refused POST /data: 404 Not Found"},
      {"cut-short body", Request("POST", "/data", {}), true, kOwner, Tunnel(5, "x").substr(0, 13),
       R::MalformedData, GatewayStatus::BadRequest, "session SID: refused a malformed data body"},
      {"two logins", Request("POST", "/data", {}), true, kOwner,
       LoginPacket("127.0.0.1", kTargetPort) + LoginPacket("127.0.0.1", kTargetPort),
       R::MalformedData, GatewayStatus::BadRequest, "session SID: refused a malformed data body"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    make();
    const std::string sid = hello();
    server::HttpRequest request = row.request;
    if (row.ownSid) request.query.emplace_back("sid", sid);
    const std::vector<GatewayAction> actions = send(9, request, row.body, row.peer);
    const auto answers = All<server::AnswerClient>(actions);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].client, 9u);
    EXPECT_EQ(answers[0].status, row.status);
    const auto refused = All<server::RequestRefused>(actions);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].why, row.why);
    std::string line = row.line;
    if (const auto at = line.find("SID"); at != std::string::npos) line.replace(at, 3, sid);
    EXPECT_EQ(server::NoteText(GatewayNote(refused[0])), line);
    EXPECT_TRUE(All<server::ConnectServer>(actions).empty());
    EXPECT_EQ(core_->size(), 1u) << "a refusal touched the table";
  }
}

TEST_F(GatewaySessionsTest, AFullTableDropsTheOldestUnlinkedSessionElseRefusesTheHello) {
  server::HttpGatewayOptions options;
  options.limits.maxSessions = 3;
  make(options);
  std::vector<std::string> sids{linked()};
  for (int i = 0; i < 3; ++i) {
    sids.push_back(hello());
    now_ += 1s;
  }
  ASSERT_EQ(core_->size(), 3u);
  EXPECT_EQ(All<server::RequestRefused>(monitor(3, sids[1])).size(), 1u) << "not displaced";
  for (const std::size_t kept : {0, 2, 3}) {
    EXPECT_TRUE(All<server::RequestRefused>(monitor(4, sids[kept])).empty()) << kept;
  }

  post(6, sids[2], LoginPacket("127.0.0.1", kTargetPort));
  post(6, sids[3], LoginPacket("127.0.0.1", kTargetPort));
  const std::vector<GatewayAction> actions = send(7, Request("GET", "/hello", {}));
  ASSERT_EQ(All<server::AnswerClient>(actions).size(), 1u);
  EXPECT_EQ(All<server::AnswerClient>(actions)[0].status, GatewayStatus::Unavailable);
  const auto refused = All<server::RequestRefused>(actions);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(server::NoteText(GatewayNote(refused[0])), "refused a hello: 3 sessions");
  EXPECT_EQ(core_->size(), 3u);
}

TEST_F(GatewaySessionsTest, ALinkThatCannotBeHadEndsTheSessionWithType7) {
  struct Row {
    const char* name;
    std::string body;
    std::size_t maxQueued;
    std::string line;  // "SID" stands for the session's id
  };
  const Row rows[] = {
      {"a service the gateway does not front", LoginPacket("127.0.0.1", 22), 1024,
       "session SID: refused to connect to 127.0.0.1:22, not a server of this gateway"},
      {"more bytes than a session queues",
       LoginPacket("127.0.0.1", kTargetPort) + Tunnel(5, "123456") + Tunnel(5, "abcd") +
           Tunnel(5, "e"),
       10,
       "session SID: connection to 127.0.0.1:5190 ended: the server does not read, 10 bytes "
       "waiting"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server::HttpGatewayOptions options;
    options.limits.maxQueuedBytes = row.maxQueued;
    make(options);
    const std::string sid = hello();
    monitor(3, sid);
    const std::vector<GatewayAction> actions = post(2, sid, row.body);
    EXPECT_EQ(Answers(actions, 2), std::vector<std::string>{""});
    EXPECT_EQ(Answers(actions, 3), std::vector<std::string>{kClosePacket});
    const auto ended = All<server::LinkEnded>(actions);
    ASSERT_EQ(ended.size(), 1u);
    std::string line = row.line;
    line.replace(line.find("SID"), 3, sid);
    EXPECT_EQ(server::NoteText(GatewayNote(ended[0])), line);
    EXPECT_EQ(core_->size(), 0u);
  }
}

}  // namespace
}  // namespace servertest
