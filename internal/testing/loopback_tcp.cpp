#include "internal/testing/loopback_tcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "internal/platform/ascii.h"
#include "internal/platform/thread.h"

namespace vantorra::testing {
namespace {

[[noreturn]] void Abort(const char* what) {
  std::fprintf(stderr, "loopback_tcp: %s: %s\n", what, std::strerror(errno));
  std::abort();
}

// A TCP socket bound to 127.0.0.1 and a kernel-chosen port; aborts when that fails.
int BindLoopback(std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Abort("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    Abort("bind 127.0.0.1:0");
  }
  port = ntohs(addr.sin_port);
  return fd;
}

// Waits up to 5 s for bytes; false at the end of the stream, on an error or on time-out.
bool Fill(int fd, std::string& buffer) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 5000) <= 0) return false;
  char chunk[16384];
  ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buffer.append(chunk, static_cast<std::size_t>(n));
  return true;
}

// Reads one request head and its Content-Length body, so that closing after the reply does not
// reset the connection before the client has read it.
void ReadRequest(int fd) {
  std::string buffer;
  std::size_t end;
  while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (!Fill(fd, buffer)) return;
  }
  const std::string head = platform::AsciiLower(buffer.substr(0, end + 2));
  std::size_t length = 0;
  if (std::size_t at = head.find("\r\ncontent-length:"); at != std::string::npos) {
    length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
  }
  while (buffer.size() < end + 4 + length) {
    if (!Fill(fd, buffer)) return;
  }
}

}  // namespace

ClosedPort::ClosedPort() {
  fd_ = BindLoopback(port_);
}

ClosedPort::~ClosedPort() {
  ::close(fd_);
}

RawReplyServer::RawReplyServer(std::string reply) : reply_(std::move(reply)) {
  listen_fd_ = BindLoopback(port_);
  if (::listen(listen_fd_, 16) != 0) Abort("listen");
  platform::Result<std::thread> serving = platform::StartThread([this] { Serve(); });
  if (!serving) Abort("thread");
  thread_ = std::move(*serving);
}

RawReplyServer::~RawReplyServer() {
  ::shutdown(listen_fd_, SHUT_RDWR);  // ends the accept below
  thread_.join();
  ::close(listen_fd_);
}

std::string RawReplyServer::Base() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

int RawReplyServer::Answered() const {
  std::lock_guard lock(mu_);
  return answered_;
}

void RawReplyServer::Serve() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    ReadRequest(fd);
    {
      // Counted before the reply goes out, so a client that has read it sees the count.
      std::lock_guard lock(mu_);
      ++answered_;
    }
    std::string_view rest = reply_;
    while (!rest.empty()) {
      ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }
}

}  // namespace vantorra::testing
