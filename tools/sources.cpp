// SPDX-License-Identifier: BSD-2-Clause
// Picture sources.
#include "sources.h"

#include <utility>
#include <vector>

#include "codec.h"
#include "convert.h"
#include "error.h"
#include "file_io.h"
#include "frame_reader.h"
#include "matroska_io.h"
#include "pictures/dpx_io.h"
#include "pictures/jpeg_io.h"
#include "pictures/pnm_io.h"
#include "pictures/tga_bmp_io.h"
#include "pictures/tiff_io.h"
#include "png_io.h"
#include "y4m_io.h"
#include "yuy2_io.h"

namespace zok_tool {

// Turns a path and options into a picture_source that hands out pictures one at a time.
// open_source settles the kind of input by option, extension or content and builds the matching
// source, whose constructor fills in size, depth and the like before any picture is asked for.
// Numbered picture files and y4m also split the work of next in two: read_frame advances the
// shared position and so must be called in picture order, while the const finish_frame does the
// conversion from what the frame itself carries.
const char* kind_name(file_kind kind) {
  switch (kind) {
    case file_kind::png: return "png";
    case file_kind::y4m: return "y4m";
    case file_kind::yuy2: return "yuy2";
    case file_kind::yuv10: return "yuv10";
    case file_kind::zok: return "zok";
    case file_kind::tiff: return "tiff";
    case file_kind::dpx: return "dpx";
    case file_kind::jpeg: return "jpeg";
    case file_kind::pnm: return "pnm";
    case file_kind::tga: return "tga";
    case file_kind::bmp: return "bmp";
  }
  return "";
}

// Searches with kind_name, so both directions share one set of words. A new kind has to be added
// to this list as well as to that switch, or its name is not recognised.
std::optional<file_kind> kind_from_name(const std::string& word) {
  for (file_kind k : {file_kind::png, file_kind::y4m, file_kind::yuy2, file_kind::yuv10,
                      file_kind::zok, file_kind::tiff, file_kind::dpx, file_kind::jpeg,
                      file_kind::pnm, file_kind::tga, file_kind::bmp})
    if (word == kind_name(k)) return k;
  return std::nullopt;
}

std::optional<file_kind> kind_from_extension(const std::string& path) {
  const std::string ext = extension_of(path);
  // Only the spellings that differ from a kind's own name are listed; the rest, such as "png" or
  // "yuv10", match through kind_from_name. A bare "yuv" therefore means 8-bit YUY2, never the
  // 10-bit layout.
  if (ext == "yuv" || ext == "422") return file_kind::yuy2;
  if (ext == "tif") return file_kind::tiff;
  if (ext == "jpg" || ext == "jpe") return file_kind::jpeg;
  if (ext == "ppm" || ext == "pgm") return file_kind::pnm;
  return kind_from_name(ext);
}

// Used only where the options name no matrix. The limit is inclusive: 1280x720 gets BT.709,
// 720x576 gets BT.601.
colour_matrix default_matrix(int32_t height) {
  return height >= 720 ? colour_matrix::bt709 : colour_matrix::bt601;
}

namespace {

// What a picture file's content says it is; nullopt for none of them.
std::optional<file_kind> picture_kind_of(std::span<const uint8_t> head) {
  if (looks_like_png(head)) return file_kind::png;
  if (looks_like_tiff(head)) return file_kind::tiff;
  if (looks_like_dpx(head)) return file_kind::dpx;
  if (looks_like_jpeg(head)) return file_kind::jpeg;
  if (looks_like_pnm(head)) return file_kind::pnm;
  // Not BMP: its two-letter mark is too weak to tell it from raw samples.
  return std::nullopt;
}

file_picture decode_picture_file(file_kind kind, std::span<const uint8_t> bytes,
                                 const std::string& name) {
  switch (kind) {
    case file_kind::tiff: return decode_tiff(bytes, name);
    case file_kind::dpx: return decode_dpx(bytes, name);
    case file_kind::jpeg: return decode_jpeg(bytes, name);
    case file_kind::pnm: return decode_pnm(bytes, name);
    case file_kind::tga: return decode_tga(bytes, name);
    case file_kind::bmp: return decode_bmp(bytes, name);
    // 16-bit PNG keeps its samples, into the 10-bit layout as 16-bit TIFF.
    default: return decode_png_picture(bytes, name, true);
  }
}

// One picture file, or a numbered sequence of them, all of one kind (that of the first file).
class picture_file_source : public picture_source {
 public:
  // Finds how many files there are, then decodes the first one at once, because its size, depth
  // and colour form describe the whole source. The decoded picture is kept in first_ so that it is
  // not read twice.
  picture_file_source(const std::string& path, std::optional<file_kind> given,
                      const source_options& options)
      : options_(options) {
    if (is_sequence_pattern(path)) {
      pattern_ = path;
      if (options.start_number) {
        // An explicit start number is taken strictly: if that file does not exist, no other number
        // is tried.
        next_number_ = *options.start_number;
        if (!file_exists(sequence_name(path, next_number_)))
          throw tool_error(path + ": no file " + sequence_name(path, next_number_));
      } else {
        // Numbered files start at 0 or 1.
        next_number_ = file_exists(sequence_name(path, 0)) ? 0 : 1;
        if (!file_exists(sequence_name(path, next_number_)))
          throw tool_error(path + ": no file " + sequence_name(path, 0) + " or " +
                           sequence_name(path, 1));
      }
      // The sequence ends at the first gap: with files 1, 2 and 4 the loop stops at n = 3 and
      // count_ is 2.
      int64_t n = next_number_;
      while (file_exists(sequence_name(path, n))) ++n;
      count_ = n - next_number_;
    } else {
      single_ = path;
      count_ = 1;
    }
    const std::string first = name_of(0);
    input_file in(first);
    const std::vector<uint8_t> bytes = in.read_all();
    // A given kind wins, then the extension of the first file, then its content. If none of them
    // tells, it is decoded as PNG, whose decoder reports the error.
    picture_kind_ = given.value_or(file_kind::png);
    if (!given) {
      const auto by_name = kind_from_extension(first);
      if (by_name && is_picture_file(*by_name))
        picture_kind_ = *by_name;
      else if (const auto by_content = picture_kind_of(bytes))
        picture_kind_ = *by_content;
    }
    kind = picture_kind_;
    file_bytes = bytes.size();
    file_picture p = decode_picture_file(picture_kind_, bytes, in.name());
    // These fields have to be taken from p before to_codec moves it away.
    holds_rgb = p.holds_rgb();
    bit_depth = p.kind == file_picture::form::rgb8 ? 8 : 10;
    first_ = to_codec(std::move(p));
    width = first_.width;
    height = first_.height;
  }

  bool next(picture& out) override {
    source_frame f;
    if (!read_frame(f)) return false;
    finish_frame(f);
    out = std::move(f.pixels);
    return true;
  }
  int64_t frame_count() const override { return count_; }

  // The file is read here and decoded in finish_frame, which frees its bytes.
  bool read_frame(source_frame& f) override {
    if (done_ >= count_) return false;
    f.number = done_;
    // The constructor has already decoded this picture. Marking the frame ready makes finish_frame
    // leave it alone; first_ is empty of use afterwards.
    if (done_ == 0) {
      f.bytes.clear();
      f.pixels = std::move(first_);
      f.ready = true;
    } else {
      input_file in(name_of(done_));
      f.bytes = in.read_all();
      f.ready = false;
    }
    ++done_;
    return true;
  }
  // Depends only on the frame and on members that read_frame does not change. The file name comes
  // from f.number, not from done_, which may already have moved on to later pictures.
  void finish_frame(source_frame& f) const override {
    if (f.ready) return;
    const std::string name = name_of(f.number);
    file_picture p = decode_picture_file(picture_kind_, f.bytes, name);
    // Assigning a new vector gives the memory back, where clear() would keep the capacity while
    // the decoded picture is held too.
    f.bytes = std::vector<uint8_t>();
    // The first file fixed the form for the whole sequence, so an 8-bit RGB file after a deep RGB
    // one stops here instead of changing format midway.
    if (p.holds_rgb() != holds_rgb || (p.kind == file_picture::form::rgb8) != (bit_depth == 8))
      throw tool_error(name + ": a picture of another kind than the first (" +
                       (holds_rgb ? std::string(bit_depth == 8 ? "8-bit RGB" : "deep RGB")
                                  : std::string("4:2:2")) +
                       ")");
    f.pixels = to_codec(std::move(p));
    f.ready = true;
    if (f.pixels.width != width || f.pixels.height != height)
      throw tool_error(name + ": " + std::to_string(f.pixels.width) + "x" +
                       std::to_string(f.pixels.height) + " differs from the first picture's " +
                       std::to_string(width) + "x" + std::to_string(height));
  }

 private:
  // index counts from 0 within the sequence and next_number_ stays at the first file's number:
  // with a start of 5, index 2 names file 7.
  std::string name_of(int64_t index) const {
    return pattern_.empty() ? single_ : sequence_name(pattern_, next_number_ + index);
  }
  picture to_codec(file_picture&& p) const {
    // The default matrix follows the picture's height, so it is chosen before the conversion that
    // needs it.
    const colour_matrix matrix = options_.matrix.value_or(default_matrix(p.height()));
    return codec_picture(std::move(p), matrix, options_.range);
  }

  source_options options_;
  file_kind picture_kind_ = file_kind::png;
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
    note = reader_.conversion_note();
    // Frames without parameters on their FRAME line: the count follows from the file size.
    if (in_->size() > 0) {
      // "FRAME" and its newline take 6 bytes. The division rounds up, so a cut-off last frame is
      // counted: 250 bytes left with 106 per frame give 3. Without a known size count_ stays -1.
      const int64_t frame = 6 + int64_t(reader_.frame_size());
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
    // Input that cannot seek must be read now, in order. The offset of -1 set above tells
    // load_frame that the bytes are already in place.
    if (!in_->seekable()) return reader_.read_frame_bytes(f.bytes);
    uint64_t offset = 0;
    // Seekable input only notes where the frame lies and steps over it, which leaves the actual
    // reading to load_frame.
    if (!reader_.skip_frame_bytes(offset)) return false;
    f.offset = int64_t(offset);
    return true;
  }
  void load_frame(source_frame& f) const override {
    if (f.offset < 0) return;
    reader_.read_frame_at(uint64_t(f.offset), f.number, f.bytes);
    // Makes a second call do nothing, so finish_frame can call load_frame whether or not the
    // caller did so before.
    f.offset = -1;
  }
  void finish_frame(source_frame& f) const override {
    if (f.ready) return;
    load_frame(f);
    reader_.to_picture(f.bytes, f.number, f.pixels);
    f.ready = true;
  }
  bool planar_bytes() const override { return reader_.stores_422_8bit(); }
  int64_t frame_count() const override { return count_; }

 private:
  // Must be declared before reader_, which is constructed from *in_; members are initialised in
  // order of declaration.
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
  // The size is known only from a frame, so the first one is read here. It stays undecoded in
  // frame_, and pending_ tells next to use it before reading on.
  explicit zok_source(std::unique_ptr<input_file> in)
      : in_(std::move(in)), reader_(open_frame_reader(*in_)) {
    kind = file_kind::zok;
    if (!reader_->next(frame_, info_)) throw tool_error(in_->name() + ": no frame in the file");
    width = info_.width;
    height = info_.height;
    pending_ = true;
  }
  bool next(picture& out) override {
    // The short-circuit matters: reading while a frame is pending would overwrite the first frame
    // and lose it.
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

// The kind from the options comes first, then the extension, then the content. Standard input and
// sequence patterns skip the check for existence, since neither is the name of a file on disk.
std::unique_ptr<picture_source> open_source(const std::string& path,
                                            const source_options& options) {
  std::optional<file_kind> kind = options.kind;
  if (!kind && !is_sequence_pattern(path)) {
    if (path != "-" && !file_exists(path)) throw tool_error(path + ": no such file");
    kind = kind_from_extension(path);
  }
  // The source opens such files by itself, so this returns before an input_file is made. A pattern
  // without a kind goes the same way, and the first numbered file then decides.
  if ((kind && is_picture_file(*kind)) || (!kind && is_sequence_pattern(path)))
    return std::make_unique<picture_file_source>(path, kind, options);

  auto in = std::make_unique<input_file>(path);
  if (!kind) {
    // No telling extension: look at the content.
    const auto head = in->peek(9);
    if (const auto picture_kind = picture_kind_of(in->peek(8)))
      kind = picture_kind;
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
    case file_kind::png:
    case file_kind::tiff:
    case file_kind::dpx:
    case file_kind::jpeg:
    case file_kind::pnm:
    case file_kind::tga:
    case file_kind::bmp: {
      // A picture file through standard input or a name without extension.
      const std::vector<uint8_t> bytes = in->read_all();
      file_picture p = decode_picture_file(*kind, bytes, in->name());
      struct single : picture_source {
        picture p;
        bool given = false;
        bool next(picture& out) override {
          if (given) return false;
          // The picture is moved out rather than copied, so it can be delivered once; given then
          // ends the source.
          out = std::move(p);
          given = true;
          return true;
        }
        int64_t frame_count() const override { return 1; }
      };
      auto s = std::make_unique<single>();
      s->kind = *kind;
      // All that is needed from p, the height for the matrix included, is read before
      // codec_picture takes it over.
      s->holds_rgb = p.holds_rgb();
      s->bit_depth = p.kind == file_picture::form::rgb8 ? 8 : 10;
      s->width = p.width();
      s->height = p.height();
      const colour_matrix matrix = options.matrix.value_or(default_matrix(p.height()));
      s->p = codec_picture(std::move(p), matrix, options.range);
      return s;
    }
    case file_kind::y4m: return std::make_unique<y4m_source>(std::move(in));
    case file_kind::yuy2:
    case file_kind::yuv10:
      // An extension or an option can lead here without a size, and raw data has no header to take
      // one from.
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
