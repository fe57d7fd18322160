#include "session/SessionId.h"

#include <openssl/rand.h>
#include <pthread.h>

#include <atomic>
#include <stdexcept>

namespace Wt::session {
namespace {

// Each call of the generator costs more than the id itself (it checks for a fork with a
// system call), so every thread draws a batch and takes ids from it.
constexpr std::size_t kBatch = 1024;

// A child of fork must not hand out the ids its parent has buffered.
std::atomic<unsigned> forkGeneration{0};
const bool kForkHandlerInstalled = [] {
  pthread_atfork(nullptr, nullptr, [] { forkGeneration.fetch_add(1, std::memory_order_relaxed); });
  return true;
}();

struct RandomBatch {
  unsigned char bytes[kBatch];
  std::size_t next = kBatch;
  unsigned generation = 0;

  unsigned char take() {
    const unsigned generationNow = forkGeneration.load(std::memory_order_relaxed);
    if (next == kBatch || generation != generationNow) {
      if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw std::runtime_error("the random generator failed");
      next = 0;
      generation = generationNow;
    }
    const unsigned char b = bytes[next];
    bytes[next++] = 0;  // a byte handed out is not kept
    return b;
  }
};

}  // namespace

std::string newSessionId(std::size_t length) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr unsigned kSize = sizeof kAlphabet - 1;  // 62
  constexpr unsigned kLimit = 256 - 256 % kSize;    // bytes at or above this would bias
  thread_local RandomBatch batch;
  (void)kForkHandlerInstalled;
  std::string id;
  id.reserve(length);
  while (id.size() < length) {
    const unsigned char b = batch.take();
    if (b < kLimit) id += kAlphabet[b % kSize];
  }
  return id;
}

}  // namespace Wt::session
