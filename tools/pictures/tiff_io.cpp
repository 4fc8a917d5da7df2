// SPDX-License-Identifier: BSD-2-Clause
// TIFF through libtiff, from and to memory. Each file gets its own error handler (libtiff's
// open options), so that frames read on several threads keep their own messages.
#include "pictures/tiff_io.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "error.h"

namespace zok_tool {
namespace {

// Reads TIFF pictures from memory into RGB and writes 16-bit RGB to memory, with libtiff working
// through callbacks on a memory_file. A memory_file is a reader while `out` is null and a writer
// once it is set; the callbacks share its position, and the error handler leaves its message
// there. decode_tiff checks the tags, allocates, and hands tiles or lines to one placing helper.
// encode_tiff writes line by line and must close the handle before its bytes are complete. The
// memory_file has to outlive the handle, which keeps a pointer to it.
struct memory_file {
  std::span<const uint8_t> in;
  std::vector<uint8_t>* out = nullptr;
  uint64_t position = 0;
  std::string message;
};

tmsize_t read_proc(thandle_t h, void* buffer, tmsize_t size) {
  auto* f = static_cast<memory_file*>(h);
  // A seek may leave the position past the end, so this is tested before the subtraction below. A
  // read that reaches the end returns the shorter count.
  if (f->out != nullptr || size < 0 || f->position >= f->in.size()) return 0;
  const uint64_t n = std::min<uint64_t>(uint64_t(size), f->in.size() - f->position);
  std::memcpy(buffer, f->in.data() + f->position, n);
  f->position += n;
  return tmsize_t(n);
}

tmsize_t write_proc(thandle_t h, void* buffer, tmsize_t size) {
  auto* f = static_cast<memory_file*>(h);
  if (f->out == nullptr || size < 0) return 0;
  // libtiff also seeks back to patch earlier bytes, so the vector grows only when a write passes
  // its end. A gap left by a forward seek is filled with zeros by resize.
  if (f->position + uint64_t(size) > f->out->size()) {
    // At least doubling the capacity keeps many small writes from copying the whole buffer each
    // time.
    if (f->position + uint64_t(size) > f->out->capacity())
      f->out->reserve(std::max<size_t>(f->out->capacity() * 2, f->position + uint64_t(size)));
    f->out->resize(f->position + uint64_t(size));
  }
  std::memcpy(f->out->data() + f->position, buffer, size_t(size));
  f->position += uint64_t(size);
  return size;
}

toff_t size_proc(thandle_t h) {
  auto* f = static_cast<memory_file*>(h);
  return f->out != nullptr ? toff_t(f->out->size()) : toff_t(f->in.size());
}

toff_t seek_proc(thandle_t h, toff_t offset, int whence) {
  auto* f = static_cast<memory_file*>(h);
  uint64_t base = 0;
  if (whence == SEEK_CUR) base = f->position;
  if (whence == SEEK_END) base = size_proc(h);
  const uint64_t to = base + offset;
  // toff_t is unsigned, so a sum below base means it wrapped around. Positions past the end are
  // allowed, up to 2^40.
  if (to < base || to > (uint64_t(1) << 40)) return toff_t(-1);
  f->position = to;
  return toff_t(to);
}

int close_proc(thandle_t) { return 0; }
// Returning 0 says the data cannot be mapped, which leaves libtiff to use read_proc.
int map_proc(thandle_t, void**, toff_t*) { return 0; }
void unmap_proc(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* f = static_cast<memory_file*>(user);
  // The first message is kept; later errors on the same file do not replace it. vsnprintf cuts a
  // long one to fit the buffer.
  if (f->message.empty()) {
    char text[300];
    std::vsnprintf(text, sizeof text, format, args);
    f->message = (module != nullptr && module[0] ? std::string(module) + ": " : "") + text;
  }
  // A nonzero result stops libtiff from passing the error on to its global handlers, which are
  // shared between threads.
  return 1;
}
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct tiff_closer {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using tiff_ptr = std::unique_ptr<TIFF, tiff_closer>;

// f is registered by address, both for I/O and for messages, so it must not move while the handle
// is open. The options are needed only during the open call and are freed straight after; a failed
// open gives a null pointer.
tiff_ptr open(memory_file& f, const char* mode) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, on_error, &f);
  TIFFOpenOptionsSetWarningHandlerExtR(options, on_warning, &f);
  // No single allocation past what the largest picture the tool reads needs.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(512) << 20);
  TIFF* t = TIFFClientOpenExt("memory", mode, &f, read_proc, write_proc, seek_proc, close_proc,
                              size_proc, map_proc, unmap_proc, options);
  TIFFOpenOptionsFree(options);
  return tiff_ptr(t);
}

}  // namespace

// The byte-order mark and the number 42 in that order. BigTIFF carries 43 there and is not
// matched.
bool looks_like_tiff(std::span<const uint8_t> bytes) {
  return bytes.size() >= 4 &&
         ((bytes[0] == 'I' && bytes[1] == 'I' && bytes[2] == 42 && bytes[3] == 0) ||
          (bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 && bytes[3] == 42));
}

file_picture decode_tiff(std::span<const uint8_t> bytes, const std::string& name) {
  if (!looks_like_tiff(bytes)) throw tool_error(name + ": not a TIFF file");
  memory_file f;
  f.in = bytes;
  // The "m" turns memory mapping off. f is declared before t and so is destroyed after it, which
  // closing relies on.
  const tiff_ptr t = open(f, "rm");
  auto fail = [&](const std::string& why) -> void {
    // libtiff's own message, when there is one, takes the place of the caller's reason.
    throw tool_error(name + ": broken TIFF: " + (f.message.empty() ? why : f.message));
  };
  if (!t) fail("libtiff could not open it");
  uint32_t width = 0, height = 0;
  uint16_t bits = 0, samples = 0, photometric = 0, planar = PLANARCONFIG_CONTIG, format = 1;
  TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_SAMPLEFORMAT, &format);
  // Photometric has no default to fall back on, unlike the tags read through
  // TIFFGetFieldDefaulted, so its absence is an error.
  if (!TIFFGetField(t.get(), TIFFTAG_PHOTOMETRIC, &photometric)) fail("no photometric tag");
  check_picture_size(width, height, name);
  const bool grey = photometric == PHOTOMETRIC_MINISBLACK;
  if (photometric != PHOTOMETRIC_RGB && !grey)
    throw tool_error(name + ": TIFF photometric " + std::to_string(photometric) +
                     " (RGB and grey are read)");
  if ((bits != 8 && bits != 16) || format != SAMPLEFORMAT_UINT)
    throw tool_error(name + ": " + std::to_string(bits) +
                     "-bit TIFF samples (unsigned 8 and 16 bits are read)");
  const uint16_t colours = grey ? 1 : 3;
  // One sample beyond the colours is accepted as alpha: grey may have 1 or 2, RGB 3 or 4.
  if (samples < colours || samples > colours + 1)
    throw tool_error(name + ": TIFF with " + std::to_string(samples) + " samples per pixel");

  file_picture out;
  const size_t count = size_t(width) * height * 3;
  if (bits == 8) {
    out.kind = file_picture::form::rgb8;
    out.rgb = {int32_t(width), int32_t(height), std::vector<uint8_t>(count)};
  } else {
    out.kind = file_picture::form::deep_rgb;
    out.deep = {int32_t(width), int32_t(height), 65535, std::vector<uint16_t>(count)};
  }
  // Puts n samples of one (or every) channel, from `from`, at pixel (x, y).
  const size_t bytes_per_sample = bits / 8;
  // Samples from one pixel to the next in libtiff's buffer: 4 for interleaved RGBA, 1 when each
  // plane has a buffer of its own.
  const size_t step = planar == PLANARCONFIG_CONTIG ? samples : 1;
  // A channel of -1 means interleaved samples; 0 and up names the plane that `from` holds. The
  // caller keeps x + n within the width.
  auto put = [&](const uint8_t* from, uint32_t x, uint32_t y, uint32_t n, int channel) {
    if (channel < 0 && step == 3 && !grey) {  // interleaved RGB: the samples as they are
      const size_t to = (size_t(y) * width + x) * 3;
      if (bits == 8)
        std::memcpy(&out.rgb.pixels[to], from, size_t(n) * 3);
      else
        std::memcpy(&out.deep.pixels[to], from, size_t(n) * 6);
      return;
    }
    for (uint32_t i = 0; i < n; ++i) {
      for (int c = 0; c < 3; ++c) {
        int source = grey ? 0 : c;
        if (channel >= 0) {
          // A colour plane fills only its own output channel, so plane 1 writes just G. The single
          // grey plane fills all three.
          if (source != channel && !(grey && channel == 0)) continue;
          // A plane's buffer has one sample a pixel, so there is no offset inside the pixel.
          source = 0;
        }
        const uint8_t* s = from + (size_t(i) * step + size_t(source)) * bytes_per_sample;
        const size_t to = (size_t(y) * width + x + i) * 3 + size_t(c);
        if (bits == 8) {
          out.rgb.pixels[to] = s[0];
        } else {
          uint16_t v;
          // libtiff has already put the samples in host byte order; memcpy reads them without
          // assuming that s is aligned.
          std::memcpy(&v, s, 2);
          out.deep.pixels[to] = v;
        }
      }
    }
  };
  // Only the colour planes are visited, so a separate alpha plane is never read.
  const int planes = planar == PLANARCONFIG_CONTIG ? 1 : colours;
  if (TIFFIsTiled(t.get())) {
    uint32_t tile_w = 0, tile_h = 0;
    TIFFGetField(t.get(), TIFFTAG_TILEWIDTH, &tile_w);
    TIFFGetField(t.get(), TIFFTAG_TILELENGTH, &tile_h);
    if (tile_w == 0 || tile_h == 0 || tile_w > 65536 || tile_h > 65536)
      fail("a tile size of " + std::to_string(tile_w) + "x" + std::to_string(tile_h));
    const tmsize_t tile_bytes = TIFFTileSize(t.get());
    // Rows inside the tile are addressed by tile_w below, so the buffer must hold them all:
    // 256x256 interleaved RGBA at 16 bits needs 524288 bytes. The bound on the tile size keeps
    // this product well within 64 bits.
    if (tile_bytes <= 0 ||
        uint64_t(tile_bytes) < uint64_t(tile_w) * tile_h * step * bytes_per_sample)
      fail("tiles smaller than their size says");
    std::vector<uint8_t> tile(static_cast<size_t>(tile_bytes));
    for (int p = 0; p < planes; ++p)
      for (uint32_t y0 = 0; y0 < height; y0 += tile_h)
        for (uint32_t x0 = 0; x0 < width; x0 += tile_w) {
          if (TIFFReadTile(t.get(), tile.data(), x0, y0, 0, uint16_t(p)) < 0)
            fail("a tile cannot be read");
          // Tiles at the right and bottom edges are stored whole and clipped here: at width 300
          // with 256-wide tiles, the second gives 44 pixels a row, though its rows are still 256
          // pixels apart.
          const uint32_t n = std::min(tile_w, width - x0);
          for (uint32_t y = y0; y < std::min(height, y0 + tile_h); ++y)
            put(&tile[size_t(y - y0) * tile_w * step * bytes_per_sample], x0, y, n,
                planes == 1 ? -1 : p);
        }
  } else {
    const tmsize_t line_bytes = TIFFScanlineSize(t.get());
    // put reads width pixels from the line buffer, so a shorter line would send it past the end.
    if (line_bytes <= 0 || uint64_t(line_bytes) < uint64_t(width) * step * bytes_per_sample)
      fail("lines shorter than the width");
    std::vector<uint8_t> line(static_cast<size_t>(line_bytes));
    // Each plane is read from top to bottom, the order in which libtiff can decode a compressed
    // strip without starting it again.
    for (int p = 0; p < planes; ++p)
      for (uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(t.get(), line.data(), y, uint16_t(p)) < 0)
          fail("line " + std::to_string(y) + " cannot be read");
        put(line.data(), 0, y, width, planes == 1 ? -1 : p);
      }
  }
  return out;
}

std::vector<uint8_t> encode_tiff(const deep_rgb_image& image) {
  // Samples are written unscaled, so a picture with another maximum would come out with the wrong
  // brightness.
  if (image.max_value != 65535) throw tool_error("TIFF output takes 16-bit RGB");
  std::vector<uint8_t> bytes;
  bytes.reserve(image.pixels.size() * 2 + 4096);  // the samples and the directory
  memory_file f;
  f.out = &bytes;
  {
    const tiff_ptr t = open(f, "w");
    if (!t) throw tool_error("cannot make a TIFF: " + f.message);
    TIFFSetField(t.get(), TIFFTAG_IMAGEWIDTH, uint32_t(image.width));
    TIFFSetField(t.get(), TIFFTAG_IMAGELENGTH, uint32_t(image.height));
    TIFFSetField(t.get(), TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t.get(), TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t.get(), TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t.get(), TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    // Strips of about 1 MiB: at width 1000 a row takes 6000 bytes, giving 174 rows. Rows longer
    // than 1 MiB would give 0, hence the minimum of 1.
    const uint32_t rows = uint32_t(std::max<int64_t>(1, (1 << 20) / (int64_t(image.width) * 6)));
    TIFFSetField(t.get(), TIFFTAG_ROWSPERSTRIP, rows);
    for (int32_t y = 0; y < image.height; ++y) {
      // TIFFWriteScanline takes a non-const pointer. Mode "w" writes in host byte order, so the
      // samples are not swapped in place.
      auto* row = const_cast<uint16_t*>(&image.pixels[size_t(y) * size_t(image.width) * 3]);
      if (TIFFWriteScanline(t.get(), row, uint32_t(y), 0) < 0)
        throw tool_error("cannot make a TIFF: " + f.message);
    }
  }  // closing writes the directory
  // TIFFClose returns nothing, so an error while the directory is written shows only in the
  // message, which is why it is checked after the block ends.
  if (!f.message.empty()) throw tool_error("cannot make a TIFF: " + f.message);
  return bytes;
}

}  // namespace zok_tool
