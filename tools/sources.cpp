// SPDX-License-Identifier: BSD-2-Clause
// Picture sources.
#include "sources.h"

#include <vector>

#include "codec.h"
#include "convert.h"
#include "error.h"
#include "file_io.h"
#include "frame_reader.h"
#include "matroska_io.h"
#include "png_io.h"
#include "y4m_io.h"
#include "yuy2_io.h"

namespace zok_tool {

const char* kind_name(file_kind kind) {
  switch (kind) {
    case file_kind::png: return "png";
    case file_kind::y4m: return "y4m";
    case file_kind::yuy2: return "yuy2";
    case file_kind::yuv10: return "yuv10";
    case file_kind::zok: return "zok";
  }
  return "";
}

std::optional<file_kind> kind_from_name(const std::string& word) {
  for (file_kind k :
       {file_kind::png, file_kind::y4m, file_kind::yuy2, file_kind::yuv10, file_kind::zok})
    if (word == kind_name(k)) return k;
  return std::nullopt;
}

std::optional<file_kind> kind_from_extension(const std::string& path) {
  const std::string ext = extension_of(path);
  if (ext == "yuv" || ext == "422") return file_kind::yuy2;
  return kind_from_name(ext);
}

colour_matrix default_matrix(int32_t height) {
  return height >= 720 ? colour_matrix::bt709 : colour_matrix::bt601;
}

namespace {

int32_t layout_for_rgb(const source_options& o, int32_t height) {
  return rgb_layout(o.matrix.value_or(default_matrix(height)), o.range);
}

class png_source : public picture_source {
 public:
  png_source(const std::string& path, const source_options& options) : options_(options) {
    kind = file_kind::png;
    if (is_sequence_pattern(path)) {
      pattern_ = path;
      // Numbered files start at 0 or 1.
      next_number_ = file_exists(sequence_name(path, 0)) ? 0 : 1;
      if (!file_exists(sequence_name(path, next_number_)))
        throw tool_error(path + ": no file " + sequence_name(path, 0) + " or " +
                         sequence_name(path, 1));
      int64_t n = next_number_;
      while (file_exists(sequence_name(path, n))) ++n;
      count_ = n - next_number_;
    } else {
      single_ = path;
      count_ = 1;
    }
    first_ = load(pattern_.empty() ? single_ : sequence_name(pattern_, next_number_));
    width = first_.width;
    height = first_.height;
  }

  bool next(picture& out) override {
    if (done_ >= count_) return false;
    if (done_ == 0) {
      out = std::move(first_);
    } else {
      out = load(sequence_name(pattern_, next_number_ + done_));
      if (out.width != width || out.height != height)
        throw tool_error(sequence_name(pattern_, next_number_ + done_) + ": " +
                         std::to_string(out.width) + "x" + std::to_string(out.height) +
                         " differs from the first picture's " + std::to_string(width) + "x" +
                         std::to_string(height));
    }
    ++done_;
    return true;
  }
  int64_t frame_count() const override { return count_; }

  // The file is read here and decoded in finish_frame.
  bool read_frame(source_frame& f) override {
    if (done_ >= count_) return false;
    f.number = done_;
    if (done_ == 0) {
      f.pixels = std::move(first_);
      f.ready = true;
    } else {
      input_file in(sequence_name(pattern_, next_number_ + done_));
      f.bytes = in.read_all();
      f.ready = false;
    }
    ++done_;
    return true;
  }
  void finish_frame(source_frame& f) const override {
    if (f.ready) return;
    const std::string name = sequence_name(pattern_, next_number_ + f.number);
    const rgb_image image = decode_png(f.bytes, name);
    f.pixels = rgb_to_layout(image, layout_for_rgb(options_, image.height));
    f.ready = true;
    if (f.pixels.width != width || f.pixels.height != height)
      throw tool_error(name + ": " + std::to_string(f.pixels.width) + "x" +
                       std::to_string(f.pixels.height) + " differs from the first picture's " +
                       std::to_string(width) + "x" + std::to_string(height));
  }

 private:
  picture load(const std::string& name) const {
    const rgb_image image = read_png(name);
    return rgb_to_layout(image, layout_for_rgb(options_, image.height));
  }

  source_options options_;
  std::string pattern_, single_;
  int64_t next_number_ = 0, count_ = 0, done_ = 0;
  picture first_;
};

class y4m_source : public picture_source {
 public:
  explicit y4m_source(std::unique_ptr<input_file> in) : in_(std::move(in)), reader_(*in_) {
    const y4m_header& h = reader_.header();
    kind = file_kind::y4m;
    width = h.width;
    height = h.height;
    if (h.frame_rate_given) frame_rate = h.frame_rate;
    interlace = h.interlace;
    interlace_given = h.interlace_given;
    aspect = h.aspect;
    bit_depth = h.bit_depth;
    // Frames without parameters on their FRAME line: the count follows from the file size.
    if (in_->size() > 0) {
      const int64_t frame = 6 + int64_t(h.width) * h.height * 2 * (h.bit_depth > 8 ? 2 : 1);
      count_ = (in_->size() - int64_t(in_->position()) + frame - 1) / frame;
    }
  }
  bool next(picture& out) override {
    if (!reader_.read_frame(planes_)) return false;
    out = pack_422(planes_);
    return true;
  }
  bool read_frame(source_frame& f) override {
    f.number = reader_.frames_read();
    f.ready = false;
    f.offset = -1;
    if (!in_->seekable()) return reader_.read_frame_bytes(f.bytes);
    uint64_t offset = 0;
    if (!reader_.skip_frame_bytes(offset)) return false;
    f.offset = int64_t(offset);
    return true;
  }
  void load_frame(source_frame& f) const override {
    if (f.offset < 0) return;
    reader_.read_frame_at(uint64_t(f.offset), f.number, f.bytes);
    f.offset = -1;
  }
  void finish_frame(source_frame& f) const override {
    if (f.ready) return;
    load_frame(f);
    reader_.to_picture(f.bytes, f.number, f.pixels);
    f.ready = true;
  }
  bool planar_bytes() const override { return bit_depth == 8; }
  int64_t frame_count() const override { return count_; }

 private:
  std::unique_ptr<input_file> in_;
  y4m_reader reader_;
  ycbcr_planes planes_;
  int64_t count_ = -1;
};

class raw_source : public picture_source {
 public:
  raw_source(std::unique_ptr<input_file> in, file_kind k, int32_t w, int32_t h)
      : in_(std::move(in)),
        reader_(*in_, w, h, k == file_kind::yuv10 ? ZOK_LAYOUT_YUV422_10BIT : ZOK_LAYOUT_YUY2) {
    kind = k;
    width = w;
    height = h;
    bit_depth = k == file_kind::yuv10 ? 10 : 8;
  }
  bool next(picture& out) override { return reader_.read_frame(out); }
  int64_t frame_count() const override { return reader_.frame_count(); }

 private:
  std::unique_ptr<input_file> in_;
  raw_reader reader_;
};

// ZOK frames (a raw stream or a Matroska file) decoded at full size into YUY2, for comparisons.
class zok_source : public picture_source {
 public:
  explicit zok_source(std::unique_ptr<input_file> in)
      : in_(std::move(in)), reader_(open_frame_reader(*in_)) {
    kind = file_kind::zok;
    if (!reader_->next(frame_, info_)) throw tool_error(in_->name() + ": no frame in the file");
    width = info_.width;
    height = info_.height;
    pending_ = true;
  }
  bool next(picture& out) override {
    if (!pending_ && !reader_->next(frame_, info_)) return false;
    pending_ = false;
    out = decode_picture(frame_, decode_size::full, ZOK_LAYOUT_YUY2);
    return true;
  }

 private:
  std::unique_ptr<input_file> in_;
  std::unique_ptr<frame_reader> reader_;
  std::vector<uint8_t> frame_;
  zok::frame_info info_{};
  bool pending_ = false;
};

}  // namespace

std::unique_ptr<picture_source> open_source(const std::string& path,
                                            const source_options& options) {
  std::optional<file_kind> kind = options.kind;
  if (!kind && !is_sequence_pattern(path)) {
    if (path != "-" && !file_exists(path)) throw tool_error(path + ": no such file");
    kind = kind_from_extension(path);
  }
  if (kind == file_kind::png || (!kind && is_sequence_pattern(path)))
    return std::make_unique<png_source>(path, options);

  auto in = std::make_unique<input_file>(path);
  if (!kind) {
    // No telling extension: look at the content.
    const auto head = in->peek(9);
    if (looks_like_png(in->peek(8)))
      kind = file_kind::png;
    else if (looks_like_y4m(head))
      kind = file_kind::y4m;
    else if ((head.size() >= 3 && head[0] == 'Z' && head[1] == 'O' && head[2] == 'K') ||
             looks_like_matroska(head))
      kind = file_kind::zok;
    else if (options.raw_width > 0)
      kind = file_kind::yuy2;
    else
      throw usage_error(in->name() +
                        ": unknown kind of file (give --input-format, or --size "
                        "for raw YUY2)");
  }
  switch (*kind) {
    case file_kind::png: {
      // PNG through standard input or a name without extension.
      const std::vector<uint8_t> bytes = in->read_all();
      const rgb_image image = decode_png(bytes, in->name());
      struct single : picture_source {
        picture p;
        bool given = false;
        bool next(picture& out) override {
          if (given) return false;
          out = std::move(p);
          given = true;
          return true;
        }
        int64_t frame_count() const override { return 1; }
      };
      auto s = std::make_unique<single>();
      s->p = rgb_to_layout(image, layout_for_rgb(options, image.height));
      s->width = image.width;
      s->height = image.height;
      return s;
    }
    case file_kind::y4m: return std::make_unique<y4m_source>(std::move(in));
    case file_kind::yuy2:
    case file_kind::yuv10:
      if (options.raw_width <= 0)
        throw usage_error(in->name() + ": raw " + kind_name(*kind) +
                          " input needs --size WIDTHxHEIGHT");
      return std::make_unique<raw_source>(std::move(in), *kind, options.raw_width,
                                          options.raw_height);
    case file_kind::zok: return std::make_unique<zok_source>(std::move(in));
  }
  return nullptr;
}

}  // namespace zok_tool
