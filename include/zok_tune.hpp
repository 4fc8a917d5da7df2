// SPDX-License-Identifier: BSD-2-Clause
// zok_tune.hpp - the checked C++ layer of zok.hpp for the tuned encode of zok_tune.h. Like that
// entry point it needs the static library (libzok.a): the shared library exports only
// zok_encode and zok_decode.
#ifndef ZOK_TUNE_HPP
#define ZOK_TUNE_HPP

#include "zok.hpp"
#include "zok_tune.h"

namespace zok {

enum class tune : int32_t {
  none = ZOK_TUNE_DEFAULT,     // the frames of encode()
  quality = ZOK_TUNE_QUALITY,  // more fidelity for the same bytes, a few times the time
};

// encode() with a tuning: the same checks and refusals, the same never-exceeded destination,
// and with tune::none the same frame.
inline result<int32_t> encode(picture_const_ref in, int32_t width, int32_t height,
                              std::span<uint8_t> destination, tune how, int32_t quality = 4,
                              uint32_t flags = 0) {
  zok_encode_param p{};
  if (const error e = detail::encode_record(in, width, height, destination, quality, flags, p);
      e != error::none) {
    return {0, e};
  }
  const int32_t length = zok_encode_tuned(&p, int32_t(how));
  if (length <= 0) return {0, error::encode_failed};
  return {length, error::none};
}

// The same into the first `rate.bytes` bytes of `destination`.
inline result<int32_t> encode(picture_const_ref in, int32_t width, int32_t height,
                              std::span<uint8_t> destination, capacity rate, tune how,
                              int32_t quality = 4, uint32_t flags = 0) {
  if (rate.bytes < 0) return {0, error::capacity_too_small};
  if (uint64_t(rate.bytes) > destination.size()) return {0, error::destination_too_small};
  return encode(in, width, height, destination.first(size_t(rate.bytes)), how, quality, flags);
}

}  // namespace zok

#endif  // ZOK_TUNE_HPP
