#pragma once

#include <functional>
#include <string>
#include <thread>

namespace mev::platform::bridge {

/// Keeps the real standard output for protocol messages alone. Descriptor 1 becomes a pipe: what
/// libraries print there (diagnostic lines such as "needNewBodyStream") is read back line by
/// line and handed to `forward`, which writes it between two messages, so a diagnostic can never
/// land inside a long message. The real standard output stays reachable as `protocolFd()`.
///
///   StandardOutputRelay relay;          // fd 1 is now the pipe
///   relay.start([&](std::string line) { channel.sendLine(line); });
///   relay.stop();                       // fd 1 is the real standard output again
///
/// Thread rules: construct, `start` and `stop` on one thread; `forward` runs on the relay's own
/// thread.
class StandardOutputRelay {
 public:
  StandardOutputRelay();
  ~StandardOutputRelay();
  StandardOutputRelay(const StandardOutputRelay&) = delete;
  StandardOutputRelay& operator=(const StandardOutputRelay&) = delete;

  /// The real standard output (or 1 when it could not be set aside).
  int protocolFd() const { return protocolFd_; }
  void start(std::function<void(std::string)> forward);
  /// Flushes what was printed, puts the real standard output back on 1, relays the rest.
  void stop();

 private:
  void relayLoop(std::function<void(std::string)> forward);

  int protocolFd_ = 1;
  int pipeRead_ = -1;
  std::thread relay_;
  bool diverted_ = false;
};

}  // namespace mev::platform::bridge
