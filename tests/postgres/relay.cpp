/*
 * Carries bytes between TCP clients on loopback and a server's Unix socket, with one accepting
 * thread and one more thread for each connection. A test steers it from its own thread through
 * atomics that the forwarding loops read on each pass, so arming or stalling also affects
 * connections already open.
 */
#include "tests/postgres/relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace qalvenor::testing {
namespace {

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; SIGPIPE would end the
    // whole test program.
    const ssize_t written = ::send(fd, data, size, MSG_NOSIGNAL);
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

int ConnectUnix(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

Relay::Relay(std::string unixSocket) : unix_socket_(std::move(unixSocket)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname then writes back into address.
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener_);
    throw std::runtime_error("relay: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

Relay::~Relay() {
  // The flag goes up before the shutdown wakes the acceptor, so its loop ends. The join also waits
  // for every connection thread, since Accept joins them before it returns.
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  ::close(listener_);
}

void Relay::Arm(Cut cut, int times) {
  // Set before armed_, so a thread that sees the new count also sees the new kind of cut.
  cut_ = cut;
  armed_ = times;
}

void Relay::Accept() {
  std::vector<std::thread> connections;
  while (!stopping_) {
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, 50) <= 0) continue;
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) continue;
    connections.emplace_back([this, client] { Forward(client); });
  }
  for (std::thread& connection : connections) connection.join();
}

void Relay::Forward(int client) {
  const int server = ConnectUnix(unix_socket_);
  if (server < 0) {
    ::close(client);
    return;
  }
  std::vector<char> buffer(1 << 16);
  long answered = 0;
  bool open = true;
  while (open && !stopping_) {
    // Nothing is read while stalled, so even a peer's close goes unnoticed; only stopping_ ends
    // the loop.
    if (stalled_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    if (::poll(fds, 2, 50) <= 0) continue;
    for (int side = 0; side < 2 && open; ++side) {
      if (!(fds[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t got = ::recv(fds[side].fd, buffer.data(), buffer.size(), 0);
      if (got <= 0) {
        open = false;
        break;
      }
      const std::string_view data(buffer.data(), static_cast<std::size_t>(got));
      if (side == 0) ++sends_;
      // Each cut uses up one count: armed with 2, the first COMMIT leaves 1, the retry on a new
      // connection leaves 0, and a third passes. cuts_ rises before the sockets close, so a client
      // that notices the loss finds it counted.
      if (side == 0 && data.find("COMMIT") != std::string_view::npos && armed_ > 0) {
        --armed_;
        if (cut_ == Cut::AfterPassingCommit) WriteAll(server, data.data(), data.size());
        ++cuts_;
        open = false;
        break;
      }
      open = WriteAll(side == 0 ? server : client, data.data(), data.size());
      if (side == 1) answered += got;
      // Checked after the chunk was passed on: with a limit of 100, chunks of 80 and 60 both
      // arrive, and the stall starts at 140. A negative limit means none.
      if (side == 1 && stall_after_ >= 0 && answered >= stall_after_) stalled_ = true;
    }
  }
  ::shutdown(client, SHUT_RDWR);
  ::shutdown(server, SHUT_RDWR);
  ::close(client);
  ::close(server);
}

}  // namespace qalvenor::testing
