// SPDX-License-Identifier: BSD-2-Clause
// Where pictures come from: PNG files (one, or a numbered sequence through a %d pattern), Y4M
// streams, raw packed 4:2:2 files and, for comparisons, .zok files decoded at full size. Each
// source hands out pictures in one of the codec's layouts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "values.h"
#include "picture.h"

namespace zok_tool {

enum class file_kind { png, y4m, yuy2, yuv10, zok, tiff, dpx, jpeg, pnm, tga, bmp };

// One picture a file, and numbered sequences of them: PNG, TIFF, DPX, JPEG, PPM/PGM, TGA, BMP.
constexpr bool is_picture_file(file_kind k) {
  return k == file_kind::png || k == file_kind::tiff || k == file_kind::dpx ||
         k == file_kind::jpeg || k == file_kind::pnm || k == file_kind::tga || k == file_kind::bmp;
}

// "png", "y4m", "yuy2", "yuv10", "zok", "tiff", "dpx", "jpeg", "pnm", "tga", "bmp".
const char* kind_name(file_kind kind);
std::optional<file_kind> kind_from_name(const std::string& word);
// From the file's extension (.tif, .jpg, .ppm and .pgm too); nullopt when it says nothing.
std::optional<file_kind> kind_from_extension(const std::string& path);

struct source_options {
  std::optional<file_kind> kind;  // forced with --input-format, else from name or content
  int32_t raw_width = 0;          // --size for raw input
  int32_t raw_height = 0;
  std::optional<colour_matrix> matrix;  // for RGB input; default by picture height
  rgb_range range = rgb_range::full;
  std::optional<int64_t> start_number;  // of a %d pattern's first file; else 0 or 1, found
};

// The matrix the tool assumes for RGB pictures of this height when none is given: BT.709 from
// 720 lines up, BT.601 below.
colour_matrix default_matrix(int32_t height);

// A picture on its way out of a source: the bytes read for it, then the picture made of them.
struct source_frame {
  picture pixels;
  std::vector<uint8_t> bytes;  // as read, before finish_frame
  int64_t number = 0;          // counted from 0
  bool ready = false;          // pixels holds the picture
  int64_t offset = -1;         // where the bytes lie in the input while they are not yet read
};

class picture_source {
 public:
  virtual ~picture_source() = default;
  // The next picture, false after the last one. Throws tool_error for broken input.
  virtual bool next(picture& out) = 0;
  // next in two halves, for a pipeline: read_frame takes the next picture's bytes from the
  // input (one thread, in order), finish_frame makes the picture of them (any thread, several
  // frames at once). Errors are those of next, each from the half that finds it. The default
  // does all the work in read_frame. A frame's buffers keep their memory when it is used
  // again.
  virtual bool read_frame(source_frame& f) {
    f.ready = true;
    return next(f.pixels);
  }
  virtual void finish_frame(source_frame& f) const { (void)f; }
  // The first step of finish_frame alone: where read_frame only noted where a frame's bytes lie
  // (a Y4M stream in a regular file), reads them into f.bytes, on any thread and several
  // frames at once, so that the reading thread does not copy every frame itself.
  virtual void load_frame(source_frame& f) const { (void)f; }
  // True when the bytes that read_frame leaves in a source_frame are the picture's 8-bit 4:2:2
  // planes (Y, then Cb, then Cr, width x height and twice (width / 2) x height samples), from
  // which the codec can read directly (encode_planar) without finish_frame's packed picture.
  virtual bool planar_bytes() const { return false; }
  // Number of pictures when known in advance, else -1.
  virtual int64_t frame_count() const { return -1; }

  file_kind kind = file_kind::png;
  bool holds_rgb = false;              // the pictures were RGB (a matrix and range apply)
  int32_t width = 0, height = 0;       // of the first picture (every picture of a stream)
  std::optional<rational> frame_rate;  // from a Y4M F tag
  char interlace = 'p';
  bool interlace_given = false;
  rational aspect{0, 0};  // from a Y4M A tag, 0:0 when unknown
  int32_t bit_depth = 8;
  // For picture files: the first file's size, from which follows the memory that a file takes
  // while it waits for a worker and while a worker decodes it.
  uint64_t file_bytes = 0;
  std::string note;  // how the input is converted on the way in, for standard error; or empty
};

std::unique_ptr<picture_source> open_source(const std::string& path, const source_options& options);

}  // namespace zok_tool
