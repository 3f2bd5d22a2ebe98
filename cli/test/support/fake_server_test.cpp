#include "test/support/fake_server.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace vorn::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Sends `raw` over a fresh loopback connection and returns everything the server wrote back until it closed
// (requests carry "Connection: close"). A raw socket shows what the server makes of bytes no client library
// would have normalised first.
std::string Exchange(int port, const std::string& raw) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, raw.data(), raw.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(raw.size())) {
    char buffer[4096];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return answer;
}

TEST(FakeServer, RecordsTheRequestAsSentAndAnswersAsScripted) {
  FakeServer server;
  server.On("POST", "/api//v1/a%2Fb", Reply{201, "made", {{"X-Answer", "yes"}}});

  const std::string answer = Exchange(server.Port(),
                                      "POST /api//v1/a%2Fb?b=2+3&a=%26 HTTP/1.1\r\nHost: x\r\nX-Token: abc\r\n"
                                      "Content-Length: 4\r\nConnection: close\r\n\r\nbody");

  EXPECT_THAT(answer, StartsWith("HTTP/1.1 201"));
  EXPECT_THAT(answer, HasSubstr("X-Answer: yes\r\n"));
  EXPECT_THAT(answer, HasSubstr("\r\n\r\nmade"));
  const RecordedRequest request = server.LastRequest();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/api//v1/a%2Fb");
  EXPECT_EQ(request.query, "b=2+3&a=%26");
  EXPECT_EQ(request.body, "body");
  EXPECT_EQ(request.Header("x-token"), "abc");
  EXPECT_EQ(request.Header("Accept"), std::nullopt);
  for (const auto& header : request.headers) EXPECT_THAT(header.first, ::testing::Not(HasSubstr("REMOTE")));
}

TEST(FakeServer, UnscriptedRequestsGoToTheDefaultHandler) {
  FakeServer server;
  const std::string request = "GET /nowhere HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  EXPECT_THAT(Exchange(server.Port(), request), StartsWith("HTTP/1.1 404"));

  server.SetDefault([](const RecordedRequest& received) { return Reply{200, "echo " + received.path}; });
  EXPECT_THAT(Exchange(server.Port(), request), HasSubstr("\r\n\r\necho /nowhere"));

  server.On("GET", "/nowhere", Reply{202, "first"});
  server.On("GET", "/nowhere", Reply{203, "second"});
  EXPECT_THAT(Exchange(server.Port(), request), StartsWith("HTTP/1.1 203"));
  EXPECT_EQ(server.Requests().size(), 3u);
  server.ClearRequests();
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_THROW(server.LastRequest(), std::logic_error);
}

TEST(FakeServer, ShutsDownWhileAnAnswerIsStillDelayed) {
  std::thread client;
  std::string answer = "none yet";
  {
    FakeServer server;
    server.On("GET", "/slow", Reply{200, "late", {}, std::chrono::minutes(10)});
    const int port = server.Port();
    client = std::thread(
        [port, &answer] { answer = Exchange(port, "GET /slow HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"); });
    while (server.Requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }  // a hang here (ten minutes) fails the test by its time limit
  client.join();
  // Shutting down cuts the delay short: the waiting client is answered instead of left hanging.
  EXPECT_THAT(answer, StartsWith("HTTP/1.1 200"));
}

}  // namespace
}  // namespace vorn::test
