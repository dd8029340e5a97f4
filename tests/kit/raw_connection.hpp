// A plain TCP connection to a loopback port for tests that need to control
// the bytes on the wire: malformed requests, pipelining, reading a streamed
// reply piece by piece, or disconnecting mid-request.
//
//   auto c = RawConnection::open(port);
//   c->send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
//   std::string first = c->readUntil("event1");
//   c->close();
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::tests::kit {

class RawConnection {
 public:
  // Connects to 127.0.0.1:`port`; nullopt when nothing accepts there.
  static std::optional<RawConnection> open(unsigned short port);
  RawConnection(RawConnection&& other) noexcept;
  RawConnection& operator=(RawConnection&& other) noexcept;
  ~RawConnection();

  // Writes all of `bytes`, reading whatever the peer sends meanwhile (kept for
  // the read calls). False when the peer stopped reading or the time ran out.
  bool send(std::string_view bytes, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
  // Reads until the received text contains `needle`, the peer closes, or the
  // time runs out; returns everything received and not yet returned.
  std::string readUntil(std::string_view needle, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
  // Reads until the peer closes or the time runs out.
  std::string readToClose(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
  // True once the peer closed the connection (seen by a read).
  bool peerClosed() const { return peerClosed_; }
  // Closes our side (a client that goes away).
  void close();

 private:
  explicit RawConnection(int fd) : fd_(fd) {}
  // Waits up to `timeout` for input and appends it to pending_; false on time-out or close.
  bool readSome(std::chrono::milliseconds timeout);

  int fd_ = -1;
  std::string pending_;
  bool peerClosed_ = false;
};

}  // namespace ostrel::tests::kit
