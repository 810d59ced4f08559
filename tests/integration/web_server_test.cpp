// The console's web server as deployed: the real program on loopback ports.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "httpweb/embedded_files.h"
#include "support/console_process.h"
#include "support/test_env.h"

namespace {

int connectLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// True while the server keeps the connection open without answering.
bool stillHeld(int fd) {
  char byte;
  // MSG_PEEK leaves any byte unread and MSG_DONTWAIT makes recv return at once: EAGAIN means open
  // with nothing sent, 0 would mean the server closed it, and a byte means it answered.
  const ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// Each of the 100 connections sends request headers without the closing blank line, so the server
// can never finish parsing them; a complete request on a fresh connection must still get the
// embedded stylesheet byte for byte.
TEST(WebServer, HeldConnectionsDoNotHoldUpANewRequest) {
  testenv::ConsoleProcess console;
  std::string error;
  ASSERT_TRUE(console.Start(&error)) << error;

  // Clients that send half a request and then wait.
  constexpr int kHeld = 100;
  std::vector<int> held;
  for (int i = 0; i < kHeld; ++i) {
    const int fd = connectLoopback(console.web_port());
    ASSERT_GE(fd, 0) << "connection " << i;
    const std::string half = "GET /static/css/global.css HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    ASSERT_EQ(send(fd, half.data(), half.size(), MSG_NOSIGNAL), static_cast<ssize_t>(half.size()));
    held.push_back(fd);
  }

  const httpweb::EmbeddedFile* css = httpweb::FindEmbedded("static/css/global.css");
  ASSERT_NE(css, nullptr);
  httplib::Client client("127.0.0.1", console.web_port());
  // A 120-second read timeout allows for a slow answer, so a failure here means the request got no
  // answer.
  client.set_read_timeout(120, 0);
  auto reply = client.Get("/static/css/global.css");
  ASSERT_TRUE(reply) << httplib::to_string(reply.error());
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, css->data);

  // The new request was answered while every half request was still pending.
  int still_held = 0;
  for (int fd : held) still_held += stillHeld(fd) ? 1 : 0;
  EXPECT_EQ(still_held, kHeld);
  for (int fd : held) close(fd);
}

TEST(WebServer, BusyPortEndsTheProcessWithStatus2) {
  // Hold a port on the loopback address; the console's 0.0.0.0 bind of the
  // same port then fails.
  const int holder = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding with a zeroed sin_port lets the kernel choose a free port, which getsockname then
  // reads back.
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(listen(holder, 4), 0);
  socklen_t len = sizeof(addr);
  ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int port = ntohs(addr.sin_port);
  // The main port must differ from the held one, or the two listeners would collide.
  int main_port = testenv::FreePort();
  while (main_port == port) main_port = testenv::FreePort();

  testenv::TempDir dir;
  const std::string run_dir = dir / "run";
  ASSERT_EQ(mkdir(run_dir.c_str(), 0755), 0);
  // An empty config file; both ports come from the command line.
  testenv::WriteFile(dir / "velmora.toml", "");
  const std::string output = dir / "console.out";
  testenv::ChildProcess child(
      {testenv::ConsoleProcess::BinaryPath(), "-http-web-port=" + std::to_string(port),
       "-http-main-port=" + std::to_string(main_port), "run", "-config=" + (dir / "velmora.toml")},
      run_dir, output);

  // Waits up to 30 seconds for the console to exit on its own; status 2 and the bind error text
  // must appear, and the web log must show the listen attempt on that port.
  const int status = child.Wait(std::chrono::seconds(30));
  EXPECT_EQ(status, 2) << testenv::ReadFile(output);
  EXPECT_NE(testenv::ReadFile(output).find("Address already in use"), std::string::npos)
      << testenv::ReadFile(output);
  const std::string log = testenv::ReadFile(run_dir + "/runtime/VelmoraWebUI.log");
  EXPECT_NE(log.find("[main] webui listen : 0.0.0.0:" + std::to_string(port)), std::string::npos)
      << log;
  close(holder);
}

}  // namespace
