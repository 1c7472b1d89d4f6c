#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace qalvenor::testing {

// A relay on 127.0.0.1 that forwards each connection to a server's Unix socket and, once armed,
// cuts the first connection whose client sends a COMMIT: both sides are closed, either right
// after the COMMIT was passed on (the server commits, the client never hears it) or instead of
// passing it on (the server never sees it).
class Relay {
 public:
  enum class Cut { AfterPassingCommit, InsteadOfCommit };

  explicit Relay(std::string unixSocket);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  int port() const noexcept { return port_; }
  // Cuts the next `times` connections that send a COMMIT.
  void Arm(Cut cut, int times = 1);
  int Cuts() const noexcept { return cuts_; }
  // Stops forwarding anything, on every connection and on those accepted from now on, without
  // closing one: to both sides the network has stopped answering (a half-open connection).
  void Stall() noexcept { stalled_ = true; }
  // Stalls so once a connection has passed on `bytes` of the server's answers.
  void StallAfterServerBytes(long bytes) noexcept { stall_after_ = bytes; }
  bool Stalled() const noexcept { return stalled_; }
  // How many times clients have sent something: each round trip starts with one send.
  int Sends() const noexcept { return sends_; }

 private:
  void Accept();
  void Forward(int client);

  std::string unix_socket_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> armed_{0};
  std::atomic<Cut> cut_{Cut::AfterPassingCommit};
  std::atomic<int> cuts_{0};
  std::atomic<int> sends_{0};
  std::atomic<bool> stalled_{false};
  std::atomic<long> stall_after_{-1};
  std::thread acceptor_;
};

}  // namespace qalvenor::testing
