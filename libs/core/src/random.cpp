/*
 * Fills buffers from the kernel's random source and makes hex tokens from it. Failure ends the
 * process, so callers do not get a partly filled buffer back.
 */
#include "tavlin/random.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace tavlin::random {

void fill(std::span<unsigned char> out) {
  size_t got = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal; the loop goes on
  // from `got`.
  while (got < out.size()) {
    ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n < 0 && errno == ENOSYS) {
      // A kernel without getrandom: the same source through its device.
      std::ifstream urandom("/dev/urandom", std::ios::binary);
      urandom.read(reinterpret_cast<char*>(out.data() + got), static_cast<std::streamsize>(out.size() - got));
      if (!urandom) break;
      return;
    } else if (n < 0 && errno != EINTR) {
      break;
    }
  }
  if (got == out.size()) return;
  std::fputs("tavlin: the system random source failed\n", stderr);
  std::abort();
}

// Sixteen bytes, 128 random bits, become 32 lowercase digits; 0xA7 gives "a7", high half first.
std::string token() {
  std::array<unsigned char, 16> bytes{};
  fill(bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

}  // namespace tavlin::random
