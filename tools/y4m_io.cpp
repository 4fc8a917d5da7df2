// SPDX-License-Identifier: BSD-2-Clause
// YUV4MPEG2 reading and writing.
#include "y4m_io.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <sstream>

#include "convert.h"
#include "error.h"

namespace zok_tool {
namespace {

// Comparisons take the nine characters without the terminating zero.
constexpr char magic[] = "YUV4MPEG2";
// Bounds the memory that a stream without any newline can make read_line collect.
constexpr size_t longest_line = 4096;

// One header or frame line without its newline; false when the stream ends before any byte.
bool read_line(input_file& in, std::string& line, const std::string& what) {
  line.clear();
  for (;;) {
    uint8_t c = 0;
    // Reading byte by byte leaves the input exactly behind the newline, where a frame's picture
    // bytes begin. An end of stream here is normal before the first byte of a line, but an error
    // after it.
    if (in.read(&c, 1) == 0) {
      if (line.empty()) return false;
      throw tool_error(in.name() + ": " + what + " is cut short (no end of line)");
    }
    if (c == '\n') return true;
    line += char(c);
    if (line.size() > longest_line) throw tool_error(in.name() + ": " + what + " is too long");
  }
}

// Picture bytes of one frame as the stream stores them, without the FRAME line. A 720x486 frame in
// 8-bit 4:2:0 has 349920 luma samples and two chroma planes of 360 x 243 = 87480, so 524880 bytes;
// at 10 or 12 bits each sample takes two bytes. Odd heights round the 4:2:0 chroma rows up.
size_t stored_frame_bytes(const y4m_header& h) {
  const size_t w = size_t(h.width), hh = size_t(h.height);
  size_t chroma = 0;  // samples of each chroma plane
  switch (h.chroma) {
    case y4m_header::chroma_layout::c422: chroma = w / 2 * hh; break;
    case y4m_header::chroma_layout::c420_centred:
    case y4m_header::chroma_layout::c420_paldv: chroma = (w + 1) / 2 * ((hh + 1) / 2); break;
    case y4m_header::chroma_layout::c444: chroma = w * hh; break;
    case y4m_header::chroma_layout::mono: chroma = 0; break;
  }
  return (w * hh + 2 * chroma) * (h.stream_depth > 8 ? 2 : 1);
}

// One chroma plane of 4:2:0 (cw x ch samples) to 4:2:2 rows (cw x height), by linear
// interpolation between the two nearest chroma rows at the plane's vertical siting: `offset`
// is where chroma row 0 lies, in luma rows of the same frame or field, so chroma row k lies
// at 2k + offset. An interlaced picture is done field by field: its field's luma rows and
// chroma rows, every other one of each.
void upsample_rows(const uint16_t* in, int32_t cw, int32_t ch, int32_t height, bool fields,
                   const double offset[2], uint16_t* out) {
  const int32_t field_count = fields ? 2 : 1;
  for (int32_t f = 0; f < field_count; ++f) {
    // With an odd height the first field has the extra row: 5 rows split into 3 and 2.
    const int32_t rows = fields ? (height - f + 1) / 2 : height;  // luma rows of this field
    const int32_t chroma_rows = fields ? (ch - f + 1) / 2 : ch;
    // The clamps below need an upper bound of at least 0, so a field without chroma rows is passed
    // over.
    if (chroma_rows <= 0) continue;
    for (int32_t r = 0; r < rows; ++r) {
      // Position in eighths of a row: the offsets are quarters, so the weights are exact.
      const int32_t at8 = int32_t(std::lround((r - offset[f]) * 4.0));  // (r - offset) / 2 * 8
      // Division rounding down, also for negative positions, so that w1 stays in 0..7. With offset
      // 0.5, row 1 gives at8 = 2, hence k0 = 0 and w1 = 2, the weights 3/4 and 1/4; row 0 gives
      // at8 = -2, hence k0 = -1 and w1 = 6.
      int32_t k0 = at8 >= 0 ? at8 / 8 : -((-at8 + 7) / 8);
      const int32_t w1 = at8 - 8 * k0;
      int32_t k1 = k0 + 1;
      // Clamped only after w1 and k1 are derived from the true k0. Beyond the first or last chroma
      // row both indices land on the same row, which is then repeated unchanged whatever the
      // weights.
      k0 = std::clamp(k0, 0, chroma_rows - 1);
      k1 = std::clamp(k1, 0, chroma_rows - 1);
      const uint16_t* a = in + size_t(fields ? 2 * k0 + f : k0) * size_t(cw);
      const uint16_t* b = in + size_t(fields ? 2 * k1 + f : k1) * size_t(cw);
      uint16_t* o = out + size_t(fields ? 2 * r + f : r) * size_t(cw);
      // The weights add up to 8, so the rounded result never leaves the range of its two inputs.
      for (int32_t x = 0; x < cw; ++x) o[x] = uint16_t(((8 - w1) * a[x] + w1 * b[x] + 4) >> 3);
    }
  }
}

}  // namespace

// The size is tested first, so that memcmp does not read past a short buffer.
bool looks_like_y4m(std::span<const uint8_t> bytes) {
  return bytes.size() >= 9 && std::memcmp(bytes.data(), magic, 9) == 0;
}

// Progressive, top field first, bottom field first, mixed. The "?" of a stream header is not among
// them; the header parser deals with it itself.
bool valid_interlace(char c) { return c == 'p' || c == 't' || c == 'b' || c == 'm'; }

// Takes the header line and leaves the input at the first FRAME line. Tags may come in any order,
// and a repeated one replaces the earlier value. The chroma tag is only kept during the loop and
// interpreted after it, followed by the checks that need the complete header.
y4m_reader::y4m_reader(input_file& in) : in_(in) {
  std::string line;
  const std::string& name = in.name();
  if (!read_line(in, line, "the Y4M header") || line.compare(0, 9, magic) != 0 ||
      (line.size() > 9 && line[9] != ' '))
    throw tool_error(name + ": not a Y4M stream (no YUV4MPEG2 header)");
  std::istringstream tokens(line.substr(9));
  std::string token;
  std::string chroma;  // empty without a C tag: the stream is then 4:2:0
  bool have_width = false, have_height = false;
  while (tokens >> token) {
    const char key = token[0];
    const std::string value = token.substr(1);
    int64_t n = 0;
    switch (key) {
      case 'W':
      case 'H':
        // The limit is checked before the value is narrowed to int32_t.
        if (!parse_integer(value, n) || n <= 0 || n > 65535)
          throw tool_error(name + ": broken Y4M header: bad " + std::string(1, key) + " tag '" +
                           token + "'");
        (key == 'W' ? header_.width : header_.height) = int32_t(n);
        (key == 'W' ? have_width : have_height) = true;
        break;
      case 'F':
        // parse_rational also takes "29.97" and "30000/1001", so the colon is asked for
        // separately: only the form F30000:1001 passes. A zero on either side is refused too.
        if (!parse_rational(value, header_.frame_rate) || value.find(':') == std::string::npos)
          throw tool_error(name + ": broken Y4M header: bad frame rate '" + token + "'");
        header_.frame_rate_given = true;
        break;
      case 'I':
        if (value.size() != 1 || !(valid_interlace(value[0]) || value[0] == '?'))
          throw tool_error(name + ": broken Y4M header: bad interlace tag '" + token + "'");
        // An unknown interlace is handled as progressive, while interlace_given stays false so
        // that a caller can tell it from a stated "p".
        header_.interlace = value[0] == '?' ? 'p' : value[0];
        header_.interlace_given = value[0] != '?';
        break;
      case 'A': {
        const size_t colon = value.find(':');
        int64_t a = 0, b = 0;
        // Unlike the frame rate, the aspect may hold zeros: 0:0 stands for unknown.
        if (colon == std::string::npos || !parse_integer(value.substr(0, colon), a) ||
            !parse_integer(value.substr(colon + 1), b) || a < 0 || b < 0 || a > INT32_MAX ||
            b > INT32_MAX)
          throw tool_error(name + ": broken Y4M header: bad aspect tag '" + token + "'");
        header_.aspect = {a, b};
        break;
      }
      case 'C': chroma = value; break;
      case 'X': break;  // comments and extensions
      default: throw tool_error(name + ": broken Y4M header: unknown tag '" + token + "'");
    }
  }
  if (!have_width || !have_height)
    throw tool_error(name + ": broken Y4M header: no " + std::string(have_width ? "H" : "W") +
                     " tag");
  // The chroma layout and depth: "422", "420jpeg", "444p10", "mono12" and so on.
  if (chroma.empty()) chroma = "420jpeg";  // a stream without a C tag is 4:2:0
  // Kept as written, or as the default filled in above, because conversion_note quotes it.
  header_.chroma_tag = chroma;
  using layout = y4m_header::chroma_layout;
  std::string base = chroma, depth_text;
  // A depth follows as "p10" (or "10" after "mono").
  size_t digits = chroma.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(chroma[digits - 1]))) --digits;
  // "422p10" splits into "422" and "10". In plain "422" the scan runs back to the start, and in
  // "420mpeg2" the character before the digit is a "g", so both stay whole and have no depth.
  if (digits < chroma.size() && digits > 0 && chroma[digits - 1] == 'p' && digits > 1) {
    base = chroma.substr(0, digits - 1);
    depth_text = chroma.substr(digits);
  } else if (digits < chroma.size() && chroma.substr(0, digits) == "mono") {
    // "mono12" has no "p" before its depth, so it needs a case of its own; plain "mono" has no
    // digits and stays as it is.
    base = "mono";
    depth_text = chroma.substr(digits);
  }
  // The three 4:2:0 names on one branch differ in horizontal chroma siting, which the conversion
  // leaves alone; vertically they are treated alike.
  if (base == "422")
    header_.chroma = layout::c422;
  else if (base == "420" || base == "420jpeg" || base == "420mpeg2")
    header_.chroma = layout::c420_centred;
  else if (base == "420paldv")
    header_.chroma = layout::c420_paldv;
  else if (base == "444")
    header_.chroma = layout::c444;
  else if (base == "mono")
    header_.chroma = layout::mono;
  else
    throw tool_error(name + ": the chroma layout C" + chroma +
                     " is not supported: zok takes 4:2:2, 4:2:0, 4:4:4 and mono Y4M");
  if (depth_text.empty())
    header_.stream_depth = 8;
  else if (depth_text == "10" || depth_text == "12")
    header_.stream_depth = depth_text == "10" ? 10 : 12;
  else
    throw tool_error(name + ": samples of " + depth_text + " bits (C" + chroma +
                     ") are not supported: zok takes 8, 10 and 12 bits");
  if (header_.chroma == layout::c420_paldv && header_.stream_depth != 8)
    throw tool_error(name + ": C" + chroma + " is not a Y4M chroma tag");
  // stream_depth describes the stored bytes and bit_depth the pictures handed out. They differ for
  // 12-bit streams, which come out at 10 bits, so sizes of stored data must be worked out from
  // stream_depth.
  header_.bit_depth = header_.stream_depth > 8 ? 10 : 8;
  if (const std::string problem = input_size_problem(header_.width, header_.height);
      !problem.empty())
    throw tool_error(name + ": " + problem);
  // Applies to every layout, because every one ends up as 4:2:2, where two neighbouring pixels
  // share a chroma pair. The code below relies on it wherever it halves the width.
  if (header_.width % 2 != 0)
    throw tool_error(name + ": a 4:2:2 picture needs an even width, not " +
                     std::to_string(header_.width));
}

size_t y4m_reader::frame_size() const { return stored_frame_bytes(header_); }

// For such a stream the bytes of a frame already are 4:2:2 planes, and to_picture merely
// interleaves them.
bool y4m_reader::stores_422_8bit() const {
  return header_.chroma == y4m_header::chroma_layout::c422 && header_.stream_depth == 8;
}

// Describes what convert_to_422 does to this stream, so the two must change together. Streams in
// 4:2:2 at 8 or 10 bits are not converted and give an empty string.
std::string y4m_reader::conversion_note() const {
  using layout = y4m_header::chroma_layout;
  std::string note;
  // Mixed streams count as interlaced here, by the same test as in convert_to_422.
  const bool fields =
      header_.interlace == 't' || header_.interlace == 'b' || header_.interlace == 'm';
  switch (header_.chroma) {
    case layout::c422: break;
    case layout::c420_centred:
      note = fields ? "4:2:0 chroma upsampled to 4:2:2 field by field (linear between the two "
                      "nearest chroma rows of the field, each field's chroma 1/4 and 3/4 of "
                      "the way between its first two rows: top and bottom field)"
                    : "4:2:0 chroma upsampled to 4:2:2 (linear between the two nearest chroma "
                      "rows, weights 3/4 and 1/4: chroma sited midway between its two rows)";
      break;
    case layout::c420_paldv:
      note = std::string("4:2:0 PAL DV chroma upsampled to 4:2:2") +
             (fields ? " field by field" : "") +
             " (Cr sited on the first of its two rows, Cb on the second; linear between the "
             "two nearest rows)";
      break;
    case layout::c444:
      note =
          "4:4:4 chroma filtered to 4:2:2 ([1 2 1]/4 around each even column, chroma "
          "sited with the even luma samples)";
      break;
    case layout::mono: note = "mono: Cb and Cr set to their middle value (grey)"; break;
  }
  // The depth change can come on top of a chroma conversion or stand alone, as for C422p12; the
  // separator is added only in the first case.
  if (header_.stream_depth == 12)
    note += std::string(note.empty() ? "" : "; ") + "12-bit samples rounded to 10 bits";
  if (note.empty()) return "";
  return "C" + header_.chroma_tag + ": " + note +
         " (horizontal chroma positions are kept as they are)";
}

// The FRAME line of the next frame; false at the end of the stream.
bool y4m_reader::read_frame_line(uint64_t& frame_start) {
  std::string line;
  // Noted before the line is read, so that messages name the byte where the frame begins, not
  // where its picture does.
  frame_start = in_.position();
  if (!read_line(in_, line,
                 "frame " + std::to_string(frames_) + " header (at byte " +
                     std::to_string(frame_start) + ")"))
    return false;
  // Parameters after "FRAME" are accepted behind a space and ignored; "FRAMES" is an error.
  if (line.compare(0, 5, "FRAME") != 0 || (line.size() > 5 && line[5] != ' '))
    throw tool_error(in_.name() + ": frame " + std::to_string(frames_) +
                     " does not start with FRAME");
  return true;
}

// The message takes the place of the cut from the input's position, so callers must have the input
// standing at the end of the data.
void y4m_reader::throw_cut_frame(uint64_t frame_start, size_t got) const {
  throw tool_error(in_.name() + ": frame " + std::to_string(frames_) + " (at byte " +
                   std::to_string(frame_start) + ") is cut short at byte " +
                   std::to_string(in_.position()) + " (" + std::to_string(got) + " of its " +
                   std::to_string(stored_frame_bytes(header_)) + " picture bytes)");
}

// The counterpart of read_frame_bytes for input that can seek: it steps over the picture and
// reports where it lies, for read_frame_at to fetch later. The frame is counted only once it is
// known to be complete.
bool y4m_reader::skip_frame_bytes(uint64_t& offset) {
  uint64_t frame_start = 0;
  if (!read_frame_line(frame_start)) return false;
  const size_t bytes = stored_frame_bytes(header_);
  offset = in_.position();
  const int64_t size = in_.current_size();
  // The comparison is signed, so a size that is negative or not beyond the offset gives 0 instead
  // of wrapping to a huge count.
  const uint64_t held = size > int64_t(offset) ? uint64_t(size) - offset : 0;
  if (held < bytes) {
    // Moves to the end of the data, the position that throw_cut_frame reports.
    in_.seek(offset + held);
    throw_cut_frame(frame_start, size_t(held));
  }
  in_.seek(offset + bytes);
  ++frames_;
  return true;
}

// Reads at a given offset and leaves frames_ alone. By the time it runs, skip_frame_bytes may have
// counted further frames, so the frame's own number is passed in for the message.
void y4m_reader::read_frame_at(uint64_t offset, int64_t frame, std::vector<uint8_t>& bytes) const {
  const size_t size = stored_frame_bytes(header_);
  bytes.resize(size);
  const size_t got = in_.read_at(offset, bytes.data(), size);
  // skip_frame_bytes found the whole picture present, so a short read here means that the file has
  // shrunk since.
  if (got != size)
    throw tool_error(in_.name() + ": frame " + std::to_string(frame) + " (its picture at byte " +
                     std::to_string(offset) + ") is cut short: the file lost " +
                     std::to_string(size - got) + " of its " + std::to_string(size) +
                     " picture bytes while it was read");
}

bool y4m_reader::read_frame_bytes(std::vector<uint8_t>& bytes_out) {
  uint64_t frame_start = 0;
  if (!read_frame_line(frame_start)) return false;
  const size_t bytes = stored_frame_bytes(header_);
  // The buffer grows only as the picture's bytes arrive, so a header that claims a huge
  // picture costs no more memory than the stream really holds.
  constexpr size_t chunk = size_t{1} << 22;
  // A picture of 5000000 bytes arrives in steps of 4194304 and 805696.
  size_t got = 0;
  while (got < bytes) {
    const size_t step = std::min(chunk, bytes - got);
    // Only ever enlarges the buffer inside the loop, so one reused from an earlier frame of the
    // same size is not resized at all.
    if (bytes_out.size() < got + step) bytes_out.resize(got + step);
    const size_t n = in_.read(bytes_out.data() + got, step);
    got += n;
    // Less than was asked for means the end of the stream; the check after the loop decides
    // whether the frame was complete.
    if (n < step) break;
  }
  if (got != bytes) throw_cut_frame(frame_start, got);
  // Cuts down a reused buffer that was larger. convert_to_422 works out its sample count from this
  // size.
  bytes_out.resize(bytes);
  ++frames_;
  return true;
}

// Expects exactly one frame's bytes, as read_frame_bytes or read_frame_at leave them. 4:2:2 at 8
// or 10 bits is interleaved straight from the planes; anything else goes through convert_to_422.
// The frame number serves the error messages only.
void y4m_reader::to_picture(std::span<const uint8_t> bytes, int64_t frame, picture& out) const {
  if (header_.chroma != y4m_header::chroma_layout::c422 || header_.stream_depth == 12) {
    convert_to_422(bytes, frame, out);
    return;
  }
  const int32_t w = header_.width, h = header_.height, half = w / 2;
  const bool wide = header_.bit_depth > 8;
  const size_t luma = size_t(w) * size_t(h), chroma = size_t(half) * size_t(h);
  if (wide) {
    // The first sample out of range in stream order (Y, then Cb, then Cr) is the one named.
    for (size_t i = 0; i < 2 * (luma + 2 * chroma); i += 2) {
      // Samples wider than 8 bits are stored low byte first.
      const unsigned v = bytes[i] | unsigned(bytes[i + 1]) << 8;
      if (v > 1023)
        throw tool_error(in_.name() + ": frame " + std::to_string(frame) + " holds the sample " +
                         std::to_string(v) + ", outside the 10-bit range 0..1023");
    }
  }
  const int32_t layout = wide ? ZOK_LAYOUT_YUV422_10BIT : ZOK_LAYOUT_YUY2;
  // A picture of the right shape is written over, which saves an allocation for each frame.
  if (out.width != w || out.height != h || out.layout != layout) out = picture(w, h, layout);
  const size_t sample = wide ? 2 : 1;
  for (int32_t y = 0; y < h; ++y) {
    // The planes follow one another, so Cb starts after luma samples and Cr after luma + chroma.
    // For 8-bit 720x486 these are bytes 349920 and 524880.
    const uint8_t* ys = bytes.data() + size_t(y) * size_t(w) * sample;
    const uint8_t* cbs = bytes.data() + (luma + size_t(y) * size_t(half)) * sample;
    const uint8_t* crs = bytes.data() + (luma + chroma + size_t(y) * size_t(half)) * sample;
    uint8_t* row = out.row(y);
    if (!wide) {
      for (int32_t k = 0; k < half; ++k) {
        // Two pixels take four bytes in the order Y, Cb, Y, Cr, with the chroma pair shared
        // between them.
        row[4 * k] = ys[2 * k];
        row[4 * k + 1] = cbs[k];
        row[4 * k + 2] = ys[2 * k + 1];
        row[4 * k + 3] = crs[k];
      }
    } else {  // the words stay little-endian
      for (int32_t k = 0; k < half; ++k) {
        // The same order in 16-bit words, eight bytes for two pixels. The words can be copied
        // unchanged because their range was checked above.
        std::memcpy(row + 8 * k, ys + 4 * k, 2);
        std::memcpy(row + 8 * k + 2, cbs + 2 * k, 2);
        std::memcpy(row + 8 * k + 4, ys + 4 * k + 2, 2);
        std::memcpy(row + 8 * k + 6, crs + 2 * k, 2);
      }
    }
  }
}

// The general path: it widens all stored samples to 16 bits, brings both chroma planes to half
// width and full height at the stream's depth, and only then reduces 12 bits to 10 while packing.
// Filtering before the reduction keeps the extra precision for the interpolation.
void y4m_reader::convert_to_422(std::span<const uint8_t> bytes, int64_t frame, picture& out) const {
  using layout = y4m_header::chroma_layout;
  const int32_t w = header_.width, h = header_.height, half = w / 2;
  const int depth = header_.stream_depth;
  const bool wide = depth > 8;
  const unsigned top = (1u << depth) - 1;
  // The stored planes as samples, checked in stream order.
  const size_t count = bytes.size() / (wide ? 2 : 1);
  std::vector<uint16_t> samples(count);
  for (size_t i = 0; i < count; ++i) {
    const unsigned v = wide ? bytes[2 * i] | unsigned(bytes[2 * i + 1]) << 8 : bytes[i];
    // Cannot happen with 8-bit samples; at 10 bits the limit is 1023 and at 12 bits 4095.
    if (v > top)
      throw tool_error(in_.name() + ": frame " + std::to_string(frame) + " holds the sample " +
                       std::to_string(v) + ", outside the " + std::to_string(depth) +
                       "-bit range 0.." + std::to_string(top));
    samples[i] = uint16_t(v);
  }
  const size_t luma = size_t(w) * size_t(h);
  std::vector<uint16_t> cb(size_t(half) * size_t(h)), cr(cb.size());
  const bool fields =
      header_.interlace == 't' || header_.interlace == 'b' || header_.interlace == 'm';
  switch (header_.chroma) {
    case layout::c422:
      // Reached for 12-bit streams only, since to_picture and read_frame handle the other 4:2:2
      // depths themselves.
      std::copy_n(samples.begin() + long(luma), cb.size(), cb.begin());
      std::copy_n(samples.begin() + long(luma + cb.size()), cr.size(), cr.begin());
      break;
    case layout::c420_centred:
    case layout::c420_paldv: {
      // Must round up just as stored_frame_bytes does, or Cr would be read from the wrong place
      // when the height is odd.
      const int32_t ch = (h + 1) / 2;
      const uint16_t* in_cb = samples.data() + luma;
      const uint16_t* in_cr = in_cb + size_t(half) * size_t(ch);
      // Where chroma row 0 lies in luma rows (of the field, for each field).
      const double centred[2] = {fields ? 0.25 : 0.5, fields ? 0.75 : 0.5};
      // PAL DV puts Cr on the first row of each pair and Cb on the second. Output row 0 therefore
      // takes Cr row 0 as it is, and row 1 the mean of Cr rows 0 and 1, while Cb row 0 is taken
      // unchanged at output row 1.
      const double cr_sited[2] = {0.0, 0.0}, cb_sited[2] = {1.0, 1.0};
      const bool dv = header_.chroma == layout::c420_paldv;
      upsample_rows(in_cb, half, ch, h, fields, dv ? cb_sited : centred, cb.data());
      upsample_rows(in_cr, half, ch, h, fields, dv ? cr_sited : centred, cr.data());
      break;
    }
    case layout::c444: {
      const uint16_t* in_cb = samples.data() + luma;
      const uint16_t* in_cr = in_cb + luma;
      for (int32_t y = 0; y < h; ++y)
        for (int32_t k = 0; k < half; ++k) {
          // Each output sample is centred on an even column. At column 0 there is no left
          // neighbour, so the column stands in for it and weighs 3/4. Input columns of 10, 20 and
          // 40 give (10 + 40 + 40 + 2) >> 2 = 23.
          const size_t row = size_t(y) * size_t(w);
          const size_t left = row + size_t(std::max(0, 2 * k - 1)), mid = row + size_t(2 * k),
                       right = row + size_t(std::min(w - 1, 2 * k + 1));
          const size_t o = size_t(y) * size_t(half) + size_t(k);
          cb[o] = uint16_t((in_cb[left] + 2 * in_cb[mid] + in_cb[right] + 2) >> 2);
          cr[o] = uint16_t((in_cr[left] + 2 * in_cr[mid] + in_cr[right] + 2) >> 2);
        }
      break;
    }
    case layout::mono:
      // The middle at the stream's depth: 128 for 8 bits, 2048 for 12, which out_sample then turns
      // into 512.
      std::fill(cb.begin(), cb.end(), uint16_t(1u << (depth - 1)));
      std::fill(cr.begin(), cr.end(), uint16_t(1u << (depth - 1)));
      break;
  }
  // 12-bit samples to 10.
  auto out_sample = [&](uint16_t v) {
    // Rounding can overshoot at the top: 4095 gives 4097 >> 2 = 1024, which the minimum brings
    // back to 1023.
    return depth == 12 ? uint16_t(std::min(1023, (v + 2) >> 2)) : v;
  };
  const int32_t picture_layout = wide ? ZOK_LAYOUT_YUV422_10BIT : ZOK_LAYOUT_YUY2;
  if (out.width != w || out.height != h || out.layout != picture_layout)
    out = picture(w, h, picture_layout);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = out.row(y);
    for (int32_t k = 0; k < half; ++k) {
      const size_t c = size_t(y) * size_t(half) + size_t(k);
      // The same Y, Cb, Y, Cr order that to_picture writes, so both paths yield identical layouts.
      const uint16_t v[4] = {
          out_sample(samples[size_t(y) * size_t(w) + size_t(2 * k)]), out_sample(cb[c]),
          out_sample(samples[size_t(y) * size_t(w) + size_t(2 * k + 1)]), out_sample(cr[c])};
      for (int i = 0; i < 4; ++i) {
        if (wide) {
          // Written byte by byte, low byte first, so the result does not depend on the machine's
          // byte order.
          row[8 * k + 2 * i] = uint8_t(v[i]);
          row[8 * k + 2 * i + 1] = uint8_t(v[i] >> 8);
        } else {
          row[4 * k + i] = uint8_t(v[i]);
        }
      }
    }
  }
}

// Reads and converts in one call, giving separate planes instead of a packed picture. Converted
// streams take the detour through a packed picture and unpack_422; the others are copied plane by
// plane.
bool y4m_reader::read_frame(ycbcr_planes& out) {
  // Taken before read_frame_bytes advances the counter, so that errors name the frame just read.
  const int64_t frame = frames_;
  if (!read_frame_bytes(buffer_)) return false;
  if (header_.chroma != y4m_header::chroma_layout::c422 || header_.stream_depth == 12) {
    picture p;
    convert_to_422(buffer_, frame, p);
    out = unpack_422(p);
    return true;
  }
  const bool wide = header_.bit_depth > 8;
  // Filled apart from out and moved there at the end, so a sample out of range leaves the caller's
  // planes as they were.
  ycbcr_planes planes(header_.width, header_.height, header_.bit_depth);
  size_t at = 0;
  for (auto* plane : {&planes.y, &planes.cb, &planes.cr}) {
    for (uint16_t& v : *plane) {
      if (wide) {
        v = uint16_t(buffer_[at] | buffer_[at + 1] << 8);
        if (v > 1023)
          throw tool_error(in_.name() + ": frame " + std::to_string(frame) + " holds the sample " +
                           std::to_string(v) + ", outside the 10-bit range 0..1023");
        at += 2;
      } else {
        v = buffer_[at++];
      }
    }
  }
  out = std::move(planes);
  return true;
}

namespace {
constexpr uint8_t frame_line[6] = {'F', 'R', 'A', 'M', 'E', '\n'};
}

// Sizes the buffer for an 8-bit 4:2:2 frame and writes its FRAME line; the planes are left for the
// caller to fill. With an even width, Cb and Cr together are as large as Y, hence 2 x width x
// height bytes.
void start_y4m_frame(int32_t width, int32_t height, std::vector<uint8_t>& out) {
  out.resize(sizeof frame_line + 2 * size_t(width) * size_t(height));
  std::memcpy(out.data(), frame_line, sizeof frame_line);
}

// A view into the caller's vector, valid until that is resized or destroyed. The vector must
// already hold the FRAME line, as after start_y4m_frame.
std::span<uint8_t> y4m_frame_planes(std::vector<uint8_t>& frame) {
  return std::span<uint8_t>(frame).subspan(sizeof frame_line);
}

// The reverse of to_picture: it splits a packed picture into planes behind a FRAME line, giving
// bytes that can go into the stream as they are. The buffer's old contents are replaced.
void y4m_frame_bytes(const picture& p, std::vector<uint8_t>& out) {
  const bool ten = p.layout == ZOK_LAYOUT_YUV422_10BIT;
  const int32_t w = p.width, h = p.height, half = w / 2;
  const size_t sample = ten ? 2 : 1;
  const size_t luma = size_t(w) * size_t(h), chroma = size_t(half) * size_t(h);
  out.resize(6 + (luma + 2 * chroma) * sample);
  std::memcpy(out.data(), frame_line, 6);
  uint8_t* const planes = out.data() + 6;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = p.row(y);
    uint8_t* ys = planes + size_t(y) * size_t(w) * sample;
    uint8_t* cbs = planes + (luma + size_t(y) * size_t(half)) * sample;
    uint8_t* crs = planes + (luma + chroma + size_t(y) * size_t(half)) * sample;
    if (!ten) {
      for (int32_t k = 0; k < half; ++k) {
        ys[2 * k] = row[4 * k];
        cbs[k] = row[4 * k + 1];
        ys[2 * k + 1] = row[4 * k + 2];
        crs[k] = row[4 * k + 3];
      }
    } else {
      auto put = [](uint8_t* to, const uint8_t* from) {
        // Words above 1023 are limited here, because the reader refuses a 10-bit stream that holds
        // them.
        const unsigned v = std::min(1023u, from[0] | unsigned(from[1]) << 8);
        to[0] = uint8_t(v & 0xFF);
        to[1] = uint8_t(v >> 8);
      };
      for (int32_t k = 0; k < half; ++k) {
        put(ys + 4 * k, row + 8 * k);
        put(cbs + 2 * k, row + 8 * k + 2);
        put(ys + 4 * k + 2, row + 8 * k + 4);
        put(crs + 2 * k, row + 8 * k + 6);
      }
    }
  }
}

// Writes the stream header at once, ahead of any frame. The chroma tag depends on bit_depth alone,
// since frames are written as 4:2:2 whatever layout the header names.
y4m_writer::y4m_writer(output_file& out, const y4m_header& header) : out_(out), header_(header) {
  std::ostringstream s;
  s << magic << " W" << header.width << " H" << header.height << " F" << header.frame_rate.numerator
    << ':' << header.frame_rate.denominator << " I" << header.interlace;
  // An aspect with a zero in it is unknown and gets no tag.
  if (header.aspect.numerator > 0 && header.aspect.denominator > 0)
    s << " A" << header.aspect.numerator << ':' << header.aspect.denominator;
  s << (header.bit_depth > 8 ? " C422p10" : " C422") << '\n';
  const std::string text = s.str();
  out_.write(text.data(), text.size());
}

// The planes must have the size and depth given in the header, because a frame carries neither.
// The whole frame is gathered in buffer_ and written in one call.
void y4m_writer::write_frame(const ycbcr_planes& planes) {
  const bool wide = header_.bit_depth > 8;
  static constexpr uint8_t frame_line[6] = {'F', 'R', 'A', 'M', 'E', '\n'};
  // Starts the frame afresh; the vector keeps its memory from one frame to the next.
  buffer_.assign(std::begin(frame_line), std::end(frame_line));
  for (const auto* plane : {&planes.y, &planes.cb, &planes.cr}) {
    for (const uint16_t v : *plane) {
      if (wide) {
        buffer_.push_back(uint8_t(v & 0xFF));
        buffer_.push_back(uint8_t(v >> 8));
      } else {
        buffer_.push_back(uint8_t(v));
      }
    }
  }
  out_.write(buffer_);
}

// Beside the file itself, through every symbolic link.
std::string stream_tags_path(const std::string& zok_path) {
  return resolve_links(zok_path) + ".y4mtags";
}

// Puts what is known into one line of Y4M-style tags and leaves out the rest, so the result can be
// empty. A rate of 30000:1001, interlace "b", aspect 0:0 and BT.601 give "F30000:1001 Ib
// XMATRIX=601". Whether rate and interlace count as given is up to the arguments, not the header's
// own flags.
std::string stream_tags(const y4m_header& header, bool rate_given, bool interlace_given) {
  std::ostringstream s;
  if (rate_given) s << 'F' << header.frame_rate.numerator << ':' << header.frame_rate.denominator;
  // A write position above 0 shows that a tag came before, so a separator is due.
  if (interlace_given) s << (s.tellp() > 0 ? " " : "") << 'I' << header.interlace;
  if (header.aspect.numerator > 0 && header.aspect.denominator > 0)
    s << (s.tellp() > 0 ? " " : "") << 'A' << header.aspect.numerator << ':'
      << header.aspect.denominator;
  if (header.matrix)
    s << (s.tellp() > 0 ? " " : "")
      << "XMATRIX=" << (*header.matrix == colour_matrix::bt601 ? "601" : "709");
  if (header.range)
    s << (s.tellp() > 0 ? " " : "")
      << "XRGBRANGE=" << (*header.range == rgb_range::full ? "full" : "studio");
  return s.str();
}

// Reads back what stream_tags produces. Without the file it returns false and leaves the header
// alone; otherwise only the fields named in the file change. Tags ahead of a broken one have
// already been stored when the error is thrown.
bool read_stream_tags(const std::string& path, y4m_header& header) {
  if (!file_exists(path)) return false;
  input_file in(path);
  const std::vector<uint8_t> bytes = in.read_all();
  const std::string text(bytes.begin(), bytes.end());
  std::istringstream tokens(text);
  std::string token;
  // Captures token by reference, so the message shows the tag being read when it is called.
  auto broken = [&] { return tool_error(path + ": broken stream tags '" + token + "'"); };
  while (tokens >> token) {
    const std::string value = token.substr(1);
    if (token[0] == 'F') {
      if (value.find(':') == std::string::npos || !parse_rational(value, header.frame_rate))
        throw broken();
      header.frame_rate_given = true;
    } else if (token[0] == 'I') {
      // "?" is refused here, unlike in a stream header: an unknown interlace is expressed by
      // having no tag.
      if (value.size() != 1 || !valid_interlace(value[0])) throw broken();
      header.interlace = value[0];
      header.interlace_given = true;
    } else if (token[0] == 'A') {
      const size_t colon = value.find(':');
      int64_t a = 0, b = 0;
      if (colon == std::string::npos || !parse_integer(value.substr(0, colon), a) ||
          !parse_integer(value.substr(colon + 1), b) || a < 0 || b < 0 || a > INT32_MAX ||
          b > INT32_MAX)
        throw broken();
      header.aspect = {a, b};
    } else if (token == "XMATRIX=601" || token == "XMATRIX=709") {
      // The last character is enough to tell the two accepted words apart, "1" of 601 from "9" of
      // 709.
      header.matrix = token.back() == '1' ? colour_matrix::bt601 : colour_matrix::bt709;
    } else if (token == "XRGBRANGE=full" || token == "XRGBRANGE=studio") {
      // Likewise "l" ends "full" and "o" ends "studio".
      header.range = token.back() == 'l' ? rgb_range::full : rgb_range::studio;
    } else if (token[0] != 'X') {  // other extension tags are left to other readers
      // A tag such as XMATRIX with some other value begins with "X" too, so it is passed over
      // rather than reported.
      throw broken();
    }
  }
  return true;
}

}  // namespace zok_tool
