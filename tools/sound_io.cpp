// SPDX-License-Identifier: BSD-2-Clause
// Sound files through libsndfile.
#include "sound_io.h"

#include "error.h"

#if ZOK_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace zok_tool {

#if ZOK_HAVE_SNDFILE

// Reads a sound file as interleaved little-endian samples. The constructor opens it and derives
// the track's format from the file's subtype; each read then continues where the last one stopped
// and converts to that format. Without libsndfile the constructor always throws, so the other
// members exist only to complete the class.
struct sound_file::state {
  SNDFILE* file = nullptr;
  SF_INFO info{};
  std::vector<int32_t> integers;
  std::vector<float> floats;
};

sound_file::sound_file(const std::string& path) : s_(std::make_unique<state>()) {
  s_->file = sf_open(path.c_str(), SFM_READ, &s_->info);
  if (s_->file == nullptr) throw tool_error(path + ": " + sf_strerror(nullptr));
  if (s_->info.channels < 1 || s_->info.samplerate < 1)
    throw tool_error(path + ": no sound in the file");
  frames_ = s_->info.frames;
  track_.channels = s_->info.channels;
  track_.rate = s_->info.samplerate;
  switch (s_->info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_24: track_.bits = 24; break;
    case SF_FORMAT_PCM_32: track_.bits = 32; break;
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
      track_.kind = audio_track::floating;
      track_.bits = 32;
      break;
    // Every other subtype is delivered as 16-bit integers, the kind staying at its default.
    default: track_.bits = 16; break;
  }
}

sound_file::~sound_file() {
  if (s_ && s_->file != nullptr) sf_close(s_->file);
}

std::vector<uint8_t> sound_file::read(int64_t count) {
  const size_t values = size_t(count) * size_t(track_.channels);
  std::vector<uint8_t> out;
  if (count <= 0) return out;
  if (track_.kind == audio_track::floating) {
    s_->floats.resize(values);
    const sf_count_t got = sf_readf_float(s_->file, s_->floats.data(), count);
    // Sized by what was really read, so a short read at the end yields fewer bytes and a read
    // after it none.
    out.resize(size_t(got) * size_t(track_.channels) * 4);
    for (size_t i = 0; i < out.size() / 4; ++i) {
      uint32_t bits;
      static_assert(sizeof bits == sizeof(float));
      __builtin_memcpy(&bits, &s_->floats[i], 4);
      // Shifting the bit pattern gives little-endian bytes whatever the byte order of the machine.
      for (int b = 0; b < 4; ++b) out[4 * i + size_t(b)] = uint8_t(bits >> (8 * b));
    }
    return out;
  }
  // Integers as libsndfile scales them to 32 bits, cut back to the track's width.
  s_->integers.resize(values);
  const sf_count_t got = sf_readf_int(s_->file, s_->integers.data(), count);
  const size_t bytes = size_t(track_.bits / 8);
  // libsndfile puts a narrower sample in the top bits. For 24 bits drop is 8, so 0x12345600
  // becomes 0x123456 and is stored as 56 34 12.
  const int drop = 32 - track_.bits;
  out.resize(size_t(got) * size_t(track_.channels) * bytes);
  for (size_t i = 0; i < out.size() / bytes; ++i) {
    const uint32_t v = uint32_t(s_->integers[i]) >> drop;
    for (size_t b = 0; b < bytes; ++b) out[i * bytes + b] = uint8_t(v >> (8 * b));
  }
  return out;
}

#else

// The unique_ptr member needs a complete type where the destructor is defined.
struct sound_file::state {};

sound_file::sound_file(const std::string& path) {
  throw tool_error(path + ": this zok was built without libsndfile, so it reads no sound files");
}
sound_file::~sound_file() = default;
std::vector<uint8_t> sound_file::read(int64_t) { return {}; }

#endif

}  // namespace zok_tool
