#include "session/SessionId.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace Wt::session {

std::string newSessionId(std::size_t length) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr unsigned kSize = sizeof kAlphabet - 1;  // 62
  constexpr unsigned kLimit = 256 - 256 % kSize;    // bytes at or above this would bias
  std::string id;
  id.reserve(length);
  unsigned char bytes[64];
  while (id.size() < length) {
    if (RAND_bytes(bytes, sizeof bytes) != 1)
      throw std::runtime_error("the random generator failed");
    for (const unsigned char b : bytes)
      if (b < kLimit && id.size() < length) id += kAlphabet[b % kSize];
  }
  return id;
}

}  // namespace Wt::session
