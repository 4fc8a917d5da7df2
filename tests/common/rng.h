// SPDX-License-Identifier: BSD-2-Clause
// A small seeded generator for tests and kernel equivalence checks. The seed has a fixed
// default and can be overridden with ZOK_TEST_SEED to bisect a failure.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace zok::test {

inline uint64_t test_seed() {
  if (const char* s = std::getenv("ZOK_TEST_SEED")) return std::strtoull(s, nullptr, 0);
  return 0x5EED2026u;
}

class rng {
 public:
  explicit rng(uint64_t seed) : state_(seed) {}
  uint64_t next() {  // splitmix64
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [lo, hi].
  int32_t uniform(int32_t lo, int32_t hi) {
    return lo + int32_t(next() % uint64_t(int64_t(hi) - lo + 1));
  }
  uint8_t byte() { return uint8_t(next()); }

 private:
  uint64_t state_;
};

}  // namespace zok::test
