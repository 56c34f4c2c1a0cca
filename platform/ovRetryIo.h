// The loop every whole read or write of a descriptor runs: the call is
// repeated after a signal (EINTR) and after a short transfer, until Size
// bytes are done, the call gives 0 (the end of a file) or an error (Error
// then receives errno). Step(done) transfers from offset Done of the buffer
// and returns what the system call returned. Raises nothing.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>

namespace ov::platform {

template <typename Step>
std::size_t TransferAll(std::size_t size, int& error, Step step) noexcept {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = step(done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) error = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace ov::platform
