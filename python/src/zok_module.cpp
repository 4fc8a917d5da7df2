// SPDX-License-Identifier: BSD-2-Clause
// zok._zok: the Python binding over the checked C++ layer (zok.hpp).
//
// Every call validates its arrays and frames with the GIL held, then releases the GIL around
// the codec's work. Frames from writable buffers are copied first, so that another thread
// changing the bytes between the check and the decode cannot make the decoder read outside
// them. Pictures whose pixels are not packed within their rows, and RGB pictures in numpy's
// channel order, are gathered into a packed BGR copy by the worker that encodes them.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "zok.hpp"
#include "zok_tune.hpp"

namespace py = pybind11;

namespace {

// ---- names -------------------------------------------------------------------------------

// The picture layouts a Python caller names. rgb and rgba are numpy's usual channel order; the
// codec sees them as BGR and BGRx after a conversion.
enum class layout_name { bgr, bgrx, rgb, rgba, yuy2, yuv10 };

// Shared wording for the error below; keep it in step with the names parse_layout accepts.
constexpr const char* layout_names = "'bgr', 'bgrx', 'rgb', 'rgba', 'yuy2' or 'yuv10'";

// The match is exact and case-sensitive: 'BGR' is refused with the list of names.
layout_name parse_layout(const std::string& name) {
  if (name == "bgr") return layout_name::bgr;
  if (name == "bgrx") return layout_name::bgrx;
  if (name == "rgb") return layout_name::rgb;
  if (name == "rgba") return layout_name::rgba;
  if (name == "yuy2") return layout_name::yuy2;
  if (name == "yuv10") return layout_name::yuv10;
  throw py::value_error("layout must be " + std::string(layout_names) + ", not '" + name + "'");
}

// These two predicates split the RGB family: the first picks the 4-byte codec layouts, the second
// asks for red and blue to trade places, before an encode or after a decode.
bool four_channels(layout_name l) { return l == layout_name::bgrx || l == layout_name::rgba; }
bool swaps_red_blue(layout_name l) { return l == layout_name::rgb || l == layout_name::rgba; }

// Channels and sample bytes of the array of a layout: (H, W, channels) of uint8 or uint16.
int channels_of(layout_name l) {
  switch (l) {
    case layout_name::bgr:
    case layout_name::rgb: return 3;
    case layout_name::bgrx:
    case layout_name::rgba: return 4;
    case layout_name::yuy2:
    case layout_name::yuv10: return 2;
  }
  // Not reached for the enumerators above, each of which returns from the switch.
  return 0;
}
// Only the 10-bit layout has two-byte samples. Array checks, row lengths and the choice of gather
// routine all build on this size.
int itemsize_of(layout_name l) { return l == layout_name::yuv10 ? 2 : 1; }
const char* dtype_of(layout_name l) { return l == layout_name::yuv10 ? "uint16" : "uint8"; }
const char* describe(layout_name l) {
  switch (l) {
    case layout_name::bgr: return "BGR";
    case layout_name::bgrx: return "BGRX";
    case layout_name::rgb: return "RGB";
    case layout_name::rgba: return "RGBA";
    case layout_name::yuy2: return "YUY2";
    case layout_name::yuv10: return "10-bit 4:2:2";
  }
  return "";
}

// The codec's layout 0..9 for a layout name, matrix and range. matrix None means 709 from 720
// lines up, as the command-line tool chooses for RGB pictures.
int32_t codec_layout(layout_name l, std::optional<int> matrix, const std::string& range,
                     int32_t picture_height) {
  // Range and matrix are checked before the YUV layouts return, so a misspelt option is reported
  // even where the layout makes no use of it.
  if (range != "full" && range != "studio")
    throw py::value_error("range must be 'full' or 'studio', not '" + range + "'");
  if (matrix && *matrix != 601 && *matrix != 709)
    throw py::value_error("matrix must be 601, 709 or None, not " + std::to_string(*matrix));
  if (l == layout_name::yuy2) return ZOK_LAYOUT_YUY2;
  if (l == layout_name::yuv10) return ZOK_LAYOUT_YUV422_10BIT;
  // With matrix None a 480-line picture takes 601 and a 720-line one takes 709. Callers pass the
  // full picture height, also when decoding at a reduced size.
  const bool bt709 = matrix ? *matrix == 709 : picture_height >= 720;
  // The four-channel RGB layouts are the odd numbers 1, 3, 5, 7 and the three-channel ones follow
  // each by one. Example: 'bgr' at full range with 1080 lines gives 1 + 4 + 2 = 7, then 8; 'bgrx'
  // with 601 and studio range gives 1.
  const int32_t bgrx = 1 + (bt709 ? 4 : 0) + (range == "full" ? 2 : 0);
  return four_channels(l) ? bgrx : bgrx + 1;
}

// Maps a size name to the codec's flag bits. A single field is a quarter-size decode with one more
// bit, and the first field is told from the second by ZOK_DECODE_FIRST_FIELD alone.
uint32_t decode_flags(const std::string& size) {
  if (size == "full") return 0;
  if (size == "half") return ZOK_DECODE_HALF_WIDTH;
  if (size == "quarter") return ZOK_DECODE_QUARTER;
  if (size == "first_field" || size == "first-field")
    return ZOK_DECODE_QUARTER | ZOK_DECODE_SINGLE_FIELD | ZOK_DECODE_FIRST_FIELD;
  if (size == "second_field" || size == "second-field")
    return ZOK_DECODE_QUARTER | ZOK_DECODE_SINGLE_FIELD;
  if (size == "eighth") return ZOK_DECODE_EIGHTH;
  throw py::value_error(
      "size must be 'full', 'half', 'quarter', 'first_field', 'second_field' or 'eighth', not '" +
      size + "'");
}

// The one place where a width and height become a format. Order matters to callers: width comes
// first here, whereas an array's shape has the height first.
const zok::format& format_for(int64_t width, int64_t height) {
  const zok::format* f = nullptr;
  // The bounds are tested on the 64-bit values, so that narrowing to int32_t cannot turn a huge
  // size into a supported one. Sizes outside them share the error of an unknown size.
  if (width > 0 && height > 0 && width <= 4096 && height <= 4096)
    f = zok::find_format(int32_t(width), int32_t(height));
  if (f == nullptr)
    throw py::value_error(std::to_string(width) + "x" + std::to_string(height) +
                          " is not a ZOK picture size (supported: " + zok::size_list() + ")");
  return *f;
}

// Writes the shape as Python prints a tuple, including the trailing comma of a single dimension:
// (5,) and (480, 720, 3).
std::string shape_text(const py::array& a) {
  std::string s = "(";
  for (py::ssize_t i = 0; i < a.ndim(); ++i) s += (i ? ", " : "") + std::to_string(a.shape(i));
  return s + (a.ndim() == 1 ? ",)" : ")");
}

std::string dtype_text(const py::array& a) { return py::str(a.dtype()).cast<std::string>(); }

// "uint8" for '|u1', "uint16" for '<u2' (the byte order the 10-bit words are stored in).
std::string dtype_code(const py::array& a) { return a.dtype().attr("str").cast<std::string>(); }

// Set once by the module initialiser, before any function of the module can be called, and read by
// raise_zok.
PyObject* zok_error_type = nullptr;

// Needs the GIL, since it sets the interpreter's error state; error_already_set then carries that
// error through the C++ frames. Workers therefore hand back error codes, which are raised after
// the GIL is held again.
[[noreturn]] void raise_zok(const std::string& text) {
  PyErr_SetString(zok_error_type, text.c_str());
  throw py::error_already_set();
}

// Calls prepare() and puts `where` before the message of a TypeError or ValueError it raises.
template <class Prepare>
decltype(auto) prefixed(const std::string& where, Prepare&& prepare) {
  // Only pybind11's own type_error and value_error are caught. A ZokError travels as
  // error_already_set and passes through unprefixed, which is why prepare_decode also receives the
  // prefix to put in its probe message.
  try {
    // With decltype(auto) a reference returned by prepare() stays a reference, as for the format
    // lookup in prepare_picture.
    return prepare();
  } catch (const py::type_error& e) {
    throw py::type_error(where + e.what());
  } catch (const py::value_error& e) {
    throw py::value_error(where + e.what());
  }
}

// ---- arguments ---------------------------------------------------------------------------

// The keyword arguments are taken as Python objects and read here, so that a wrong one gets a
// message that names it and says what it takes.

std::string type_name(py::handle h) { return Py_TYPE(h.ptr())->tp_name; }

// A whole number: an int, or for `floats_too` a float with an integral value (a byte count
// worked out as w * h * bpp / 8 often is one). Nullopt for None. Values beyond 64 bits and
// outside [low, high] raise ValueError with `range_text`.
std::optional<int64_t> whole_number(py::handle h, const char* name, int64_t low, int64_t high,
                                    const std::string& range_text, bool floats_too = false) {
  // None is handed back as nullopt, so each caller decides what a missing value means: a default,
  // or a choice made later.
  if (h.is_none()) return std::nullopt;
  // Python's bool is a subclass of int and would otherwise pass as 0 or 1.
  if (PyBool_Check(h.ptr()))
    throw py::type_error(std::string(name) + " must be a whole number, not a bool");
  if (PyFloat_Check(h.ptr())) {
    const double v = PyFloat_AsDouble(h.ptr());
    if (!floats_too)
      throw py::type_error(std::string(name) + " must be an int, not the float " +
                           py::repr(h).cast<std::string>());
    // Infinity and NaN have no whole value, and 1000.5 is refused rather than rounded; 1000.0 goes
    // on to the range check.
    if (!std::isfinite(v) || v != std::floor(v))
      throw py::value_error(std::string(name) + " must be a whole number, not " +
                            py::repr(h).cast<std::string>());
    if (v < double(low) || v > double(high))
      throw py::value_error(std::string(name) + " must be " + range_text + ", not " +
                            py::repr(h).cast<std::string>());
    return int64_t(v);
  }
  // Accepts whatever implements __index__, so numpy integer scalars work as well as plain ints,
  // while strings and other objects get a TypeError.
  if (!PyIndex_Check(h.ptr()))
    throw py::type_error(std::string(name) + " must be a whole number, not " + type_name(h));
  // __index__ may run Python code and fail; the null result is then turned into the exception it
  // raised.
  py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(h.ptr()));
  if (!index) throw py::error_already_set();
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  // On overflow the conversion returns -1 and sets the flag without raising, so the flag has to be
  // tested too: -1 alone could be a genuine value within the limits. The message prints the Python
  // integer, which shows numbers beyond 64 bits in full.
  if (overflow != 0 || v < low || v > high)
    throw py::value_error(std::string(name) + " must be " + range_text + ", not " +
                          py::str(index).cast<std::string>());
  return int64_t(v);
}

// Floats and integers pass, bools do not. Infinity and NaN get through here; capacity_for refuses
// them.
std::optional<double> real_number(py::handle h, const char* name) {
  if (h.is_none()) return std::nullopt;
  if (PyBool_Check(h.ptr()) || !(PyFloat_Check(h.ptr()) || PyIndex_Check(h.ptr())))
    throw py::type_error(std::string(name) + " must be a number, not " + type_name(h));
  const double v = PyFloat_AsDouble(h.ptr());
  // PyFloat_AsDouble reports failure by returning -1.0, which is also a valid number, so the
  // pending error decides between the two.
  if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return v;
}

// Checks the type alone. Whether the word is a known one is left to the parser of each option,
// such as parse_layout or decode_flags.
std::string word(py::handle h, const char* name, const char* example) {
  if (!PyUnicode_Check(h.ptr()))
    throw py::type_error(std::string(name) + " must be a string such as '" + example + "', not " +
                         type_name(h));
  return h.cast<std::string>();
}

std::optional<int> matrix_argument(py::handle h) {
  if (h.is_none()) return std::nullopt;
  // Caught ahead of whole_number so that '709' in quotes gets a message showing the mistake.
  if (PyUnicode_Check(h.ptr()))
    throw py::type_error("matrix must be the number 601 or 709 (or None), not the string " +
                         py::repr(h).cast<std::string>());
  // None has returned already, so the optional holds a value. The limits 601 and 709 let numbers
  // between them through, such as 650, and the next test refuses those.
  const std::optional<int64_t> m = whole_number(h, "matrix", 601, 709, "601, 709 or None");
  if (*m != 601 && *m != 709)
    throw py::value_error("matrix must be 601, 709 or None, not " + std::to_string(*m));
  return int(*m);
}

// None counts as 4, the same as leaving the argument out.
int quality_argument(py::handle h) {
  return int(whole_number(h, "quality", 4, 19, "4..19 (4 the finest)").value_or(4));
}

std::optional<int> threads_argument(py::handle h) {
  // None stays empty, and thread_count then uses the number of processors. Zero and negative
  // counts are refused here.
  const std::optional<int64_t> t = whole_number(
      h, "threads", 1, std::numeric_limits<int64_t>::max(), "at least 1 (a count within 64 bits)");
  if (!t) return std::nullopt;
  // More threads than pictures are never started.
  return int(std::min<int64_t>(*t, std::numeric_limits<int>::max()));
}

// ---- frames ------------------------------------------------------------------------------

// A frame's bytes, held for the duration of a call. A writable buffer is copied, so the bytes
// the decoder reads are the bytes that were checked.
class frame_bytes {
 public:
  // Needs the GIL, as does the destructor while a buffer is held. PyBUF_SIMPLE asks for one
  // contiguous run of bytes, so a strided view is refused.
  explicit frame_bytes(const py::handle& object) {
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) {
      // The buffer protocol has left its own exception pending; it is cleared so that the
      // TypeError below is the one the caller sees.
      PyErr_Clear();
      throw py::type_error(std::string("a frame must be a bytes-like object (bytes, bytearray, "
                                       "memoryview or a contiguous uint8 array), not ") +
                           Py_TYPE(object.ptr())->tp_name);
    }
    held_ = true;
    // Once the copy is made the export is given back, so a bytearray can be resized again while
    // the decoder works. Read-only buffers are used in place and stay exported until this object
    // goes.
    if (!view_.readonly) {
      const auto* p = static_cast<const uint8_t*>(view_.buf);
      copy_.assign(p, p + view_.len);
      release();
    }
  }
  ~frame_bytes() { release(); }
  frame_bytes(const frame_bytes&) = delete;
  frame_bytes& operator=(const frame_bytes&) = delete;
  // Jobs move when their vector grows. Clearing the other object's held_ leaves one owner, so the
  // buffer is released once and not twice.
  frame_bytes(frame_bytes&& other) noexcept
      : view_(other.view_),
        held_(std::exchange(other.held_, false)),
        copy_(std::move(other.copy_)) {}

  // The span borrows from this object and must not outlive it. held_ tells which storage is live:
  // the exported buffer for read-only input, copy_ for writable input.
  std::span<const uint8_t> bytes() const {
    if (held_) return {static_cast<const uint8_t*>(view_.buf), size_t(view_.len)};
    return copy_;
  }

 private:
  // Can be called repeatedly: after the first call held_ is false and the next does nothing, as
  // when the destructor follows the release made in the constructor.
  void release() {
    if (held_) PyBuffer_Release(&view_);
    held_ = false;
  }
  Py_buffer view_{};
  bool held_ = false;
  std::vector<uint8_t> copy_;
};

// Checks a frame under the decode flags of the coming call and raises ZokError if the probe
// refuses it. `where` names the frame in a batch and is empty for a single one.
zok::frame_info probe_or_raise(std::span<const uint8_t> frame, uint32_t flags,
                               const std::string& where) {
  const zok::result<zok::frame_info> r = zok::probe(frame, flags);
  if (!r) raise_zok(where + zok::message(r.err));
  return r.value;
}

// ---- pictures ----------------------------------------------------------------------------

// A caller's picture ready for the encoder. When `gather` is set the pixels are not in a form
// the codec reads directly (RGB order, or not packed within rows): the worker copies them into
// packed codec order first.
struct source_picture {
  // base points into this array's memory, so the reference must be held until the encode is done.
  // The workers read the pixels without touching the reference count.
  py::object owner;               // keeps the array alive
  const uint8_t* base = nullptr;  // pixel (0, 0), channel 0
  // All three are in bytes, as numpy gives them, and may be negative: a picture flipped top to
  // bottom has a negative row_stride.
  int64_t row_stride = 0, pixel_stride = 0, channel_stride = 0;
  int32_t width = 0, height = 0;
  int32_t layout = 0;  // the codec's
  int channels = 0, itemsize = 0;
  bool gather = false;
  bool swap = false;  // channels 0 and 2 trade places
  // The size of the destination buffer in bytes and the frame's byte budget, already held within
  // the format's minimum and ZOK_MAX_FRAME_BYTES by capacity_for.
  int32_t capacity = 0;
};

// Sizes are template arguments, so the copy of each sample has a length fixed at compile time.
// `out` must hold width * Channels * Itemsize * height bytes.
template <int Itemsize, int Channels>
void gather_rows(const source_picture& s, uint8_t* out) {
  const int64_t row_bytes = int64_t(s.width) * Channels * Itemsize;
  // Output channel c is read from input channel map[c]. With swap the map is {2, 1, 0, 3}: RGB
  // becomes BGR and the fourth channel stays where it is.
  int map[4] = {0, 1, 2, 3};
  if (s.swap) std::swap(map[0], map[2]);
  for (int32_t y = 0; y < s.height; ++y) {
    // Strides are applied from pixel (0, 0) in 64-bit arithmetic, so negative strides and reversed
    // channels need no case of their own.
    const uint8_t* row = s.base + y * s.row_stride;
    uint8_t* d = out + y * row_bytes;
    for (int32_t x = 0; x < s.width; ++x) {
      const uint8_t* px = row + x * s.pixel_stride;
      for (int c = 0; c < Channels; ++c)
        std::memcpy(d + c * Itemsize, px + map[c] * s.channel_stride, Itemsize);
      d += Channels * Itemsize;
    }
  }
}

void gather_picture(const source_picture& s, uint8_t* out) {
  // yuv10 is the only layout with two-byte samples, so the channel count need not be looked at
  // here.
  if (s.itemsize == 2) return gather_rows<2, 2>(s, out);
  switch (s.channels) {
    case 2: return gather_rows<1, 2>(s, out);
    case 3: return gather_rows<1, 3>(s, out);
    default: return gather_rows<1, 4>(s, out);
  }
}

// The layout an array's dtype and shape imply, or a TypeError saying what was expected.
layout_name infer_layout(const py::array& a) {
  // Either byte order of 16-bit words is accepted for yuv10, since prepare_picture converts to
  // little-endian afterwards. RGB order cannot be told from a shape, so three or four channels are
  // read as BGR or BGRX.
  const std::string code = dtype_code(a);
  const bool u8 = code == "|u1";
  const bool u16 = a.dtype().kind() == 'u' && a.itemsize() == 2;
  if (a.ndim() == 3) {
    if (u8 && a.shape(2) == 3) return layout_name::bgr;
    if (u8 && a.shape(2) == 4) return layout_name::bgrx;
    if (u8 && a.shape(2) == 2) return layout_name::yuy2;
    if (u16 && a.shape(2) == 2) return layout_name::yuv10;
  }
  throw py::type_error("cannot infer the layout of a " + dtype_text(a) + " array of shape " +
                       shape_text(a) +
                       ": expected uint8 (H, W, 3) for BGR, uint8 (H, W, 4) for BGRX, uint8 "
                       "(H, W, 2) for YUY2 or uint16 (H, W, 2) for 10-bit 4:2:2 (or give "
                       "layout='rgb' or 'rgba' for numpy's channel order)");
}

// Settles the frame's byte budget. A capacity given in bytes has to lie within the limits, while a
// budget worked out from bpp is cut to the largest frame instead of being refused.
int32_t capacity_for(const zok::format& f, std::optional<int64_t> capacity,
                     std::optional<double> bpp) {
  const int32_t minimum = zok::minimum_capacity(f);
  const std::string size = std::to_string(f.width) + "x" + std::to_string(f.height);
  char bits[32];
  // The minimum expressed in bits per pixel, so that a caller who thinks in bpp sees which value
  // to raise it to. Formatting needs the format's size, hence the check here and not while reading
  // arguments.
  std::snprintf(bits, sizeof bits, "%.2f", minimum * 8.0 / (double(f.width) * f.height));
  const std::string floor_text = " is below the minimum of " + std::to_string(minimum) +
                                 " bytes for " + size + " (header + 16 bytes per macroblock, " +
                                 bits + " bits per pixel)";
  if (capacity && bpp) throw py::value_error("give capacity or bpp, not both");
  if (capacity) {
    if (*capacity < minimum)
      throw py::value_error("a capacity of " + std::to_string(*capacity) + " bytes" + floor_text);
    if (*capacity > ZOK_MAX_FRAME_BYTES)
      throw py::value_error("a capacity of " + std::to_string(*capacity) +
                            " bytes is above the largest frame, " +
                            std::to_string(ZOK_MAX_FRAME_BYTES) + " bytes");
    return int32_t(*capacity);
  }
  // Without either option the budget is 4 bits per pixel: a 720x480 picture gets 720 * 480 * 4 / 8
  // = 172800 bytes.
  const double b = bpp.value_or(4.0);
  // Written as a negated comparison because NaN compares false with everything and would slip
  // through b <= 0.0.
  if (!(b > 0.0) || !std::isfinite(b))
    throw py::value_error("bpp must be a positive number of bits per pixel");
  // The same arithmetic as the command-line tool, so both choose the same capacity.
  const double bytes = b * double(f.width) * double(f.height) / 8.0;
  if (bytes < minimum)
    throw py::value_error("a capacity of " + std::to_string(int64_t(std::floor(bytes))) +
                          " bytes (bpp " + std::to_string(b) + ")" + floor_text);
  // The limit is applied as a double before the conversion, because a very large bpp would not fit
  // int32_t. A fraction of a byte is dropped.
  return int32_t(std::min(bytes, double(ZOK_MAX_FRAME_BYTES)));
}

// Options after type checking. The words for layout, range and tune are still unparsed, and the
// parsers that read them raise ValueError for an unknown one.
struct encode_options {
  std::optional<int64_t> capacity;
  std::optional<double> bpp;
  int quality = 4;
  std::optional<std::string> layout;
  std::optional<int> matrix;
  std::string range = "full";
  bool frame_dct = false;
  std::string tune = "default";  // or "quality": the tuned encode of zok_tune.h
};

// Converts in a fixed order, so with several wrong arguments the first in this order is reported.
// tune is not read here: the encode and encode_many bindings set it afterwards.
encode_options encode_arguments(py::handle capacity, py::handle bpp, py::handle quality,
                                py::handle layout, py::handle matrix, py::handle range,
                                bool frame_dct) {
  encode_options o;
  // The bounds of a frame's size are checked with the picture's size, which names the minimum.
  o.capacity = whole_number(capacity, "capacity", std::numeric_limits<int64_t>::min(),
                            std::numeric_limits<int64_t>::max(),
                            "a byte count no larger than the largest frame, " +
                                std::to_string(ZOK_MAX_FRAME_BYTES) + " bytes",
                            true);
  o.bpp = real_number(bpp, "bpp");
  o.quality = quality_argument(quality);
  // None leaves the layout empty, which is what makes prepare_picture look for a PIL image or
  // infer from the array.
  if (!layout.is_none()) o.layout = word(layout, "layout", "bgr");
  o.matrix = matrix_argument(matrix);
  o.range = word(range, "range", "full");
  o.frame_dct = frame_dct;
  return o;
}

// A PIL image holds its channels in its own order (R, G, B for "RGB"), not in the BGR that an
// array's shape implies: RGB and RGBA/RGBX images are read as such, and other modes (grey,
// palette, ...) are converted to RGB first. Anything else comes back as it is.
py::object pil_picture(py::object picture, std::optional<std::string>& layout) {
  const py::handle type = py::type::handle_of(picture);
  const std::string module = py::str(type.attr("__module__"));
  // The class is recognised by its module name starting with "PIL.", so PIL need not be installed
  // or imported. The two attributes are checked as well, since other classes of that package are
  // not images.
  if (module.rfind("PIL.", 0) != 0 || !py::hasattr(picture, "mode") ||
      !py::hasattr(picture, "convert"))
    return picture;
  const std::string mode = py::str(picture.attr("mode"));
  if (mode == "RGB") {
    layout = "rgb";
  } else if (mode == "RGBA" || mode == "RGBX") {
    layout = "rgba";
  } else {
    // The converted image is a new object that replaces `picture`; the caller keeps it, and the
    // array made from it, alive.
    picture = picture.attr("convert")("RGB");
    layout = "rgb";
  }
  return picture;
}

// Turns a Python picture into plain pointers, strides and codec numbers that a worker can use
// without the GIL. It must itself run with the GIL, and it raises for each wrong shape, size or
// option it meets before any encoding starts.
source_picture prepare_picture(const py::handle& picture, const encode_options& o) {
  // Kept for the life of the process (never released at exit, when the interpreter is gone).
  static const py::handle asarray =
      py::object(py::module_::import("numpy").attr("asarray")).release();
  py::object source = py::reinterpret_borrow<py::object>(picture);
  std::optional<std::string> pil_layout;
  // An explicit layout skips the PIL step, so the caller's word is taken even for a PIL image.
  if (!o.layout) source = pil_picture(source, pil_layout);
  // asarray returns an existing array as it is, so its memory is read in place. Other objects are
  // converted into an array that owner then keeps alive.
  py::array a = asarray(source);
  const layout_name l = o.layout     ? parse_layout(*o.layout)
                        : pil_layout ? parse_layout(*pil_layout)
                                     : infer_layout(a);
  const int channels = channels_of(l);
  const int itemsize = itemsize_of(l);
  // Applies to inferred layouts as well as named ones, so that what follows can count on three
  // dimensions and the right sample size.
  const bool kind_ok = a.dtype().kind() == 'u' && a.itemsize() == itemsize;
  if (!kind_ok || a.ndim() != 3 || a.shape(2) != channels)
    throw py::type_error("layout '" + std::string(o.layout ? *o.layout : "") + "' takes " +
                         dtype_of(l) + " (H, W, " + std::to_string(channels) + ") for " +
                         describe(l) + ", not a " + dtype_text(a) + " array of shape " +
                         shape_text(a));
  // Big-endian words are copied into little-endian order. This replaces `a`, so it has to happen
  // before the data pointer and strides are taken.
  if (itemsize == 2 && dtype_code(a) != "<u2") a = a.attr("astype")("<u2");  // word order
  const std::string read_as = dtype_text(a) + " " + shape_text(a) + " read as " + describe(l) +
                              (o.layout ? ": " : " (layout inferred): ");
  // A size error gets the dtype, shape and chosen layout in front, which shows when a transposed
  // array or a wrong guess is the cause. shape(1) is the width and shape(0) the height.
  const zok::format& f =
      prefixed(read_as, [&]() -> const zok::format& { return format_for(a.shape(1), a.shape(0)); });
  if (o.quality < 4 || o.quality > 19)
    throw py::value_error("quality must be 4..19 (4 the finest), not " + std::to_string(o.quality));

  source_picture s;
  s.width = f.width;
  s.height = f.height;
  s.layout = codec_layout(l, o.matrix, o.range, f.height);
  s.channels = channels;
  s.itemsize = itemsize;
  s.capacity = capacity_for(f, o.capacity, o.bpp);
  s.base = static_cast<const uint8_t*>(a.data());
  s.row_stride = a.strides(0);
  s.pixel_stride = a.strides(1);
  s.channel_stride = a.strides(2);
  s.swap = swaps_red_blue(l);
  const int64_t row_bytes = int64_t(f.width) * channels * itemsize;
  // Packed means that samples and pixels follow each other without gaps. Taking every second
  // column of a BGR array gives a pixel stride of 6 instead of 3, so that picture has to be
  // gathered.
  const bool packed = s.channel_stride == itemsize && s.pixel_stride == channels * itemsize;
  // A row must not overlap the next, and its stride has to fit the codec's 32-bit field. A
  // broadcast array with a row stride of 0 fails the first test and is gathered; a negative stride
  // of sufficient size passes.
  const bool rows_ok = std::llabs(s.row_stride) >= row_bytes &&
                       std::llabs(s.row_stride) <= std::numeric_limits<int32_t>::max();
  s.gather = s.swap || !packed || !rows_ok;
  // Moving hands over the reference to the same numpy array, so base, taken from it above, stays
  // valid.
  s.owner = std::move(a);
  return s;
}

// Encodes one prepared picture into `destination` (capacity bytes); returns the length or the
// reason. Runs without the GIL.
zok::result<int32_t> encode_prepared(const source_picture& s, uint8_t* destination, uint32_t flags,
                                     int quality, std::vector<uint8_t>& scratch,
                                     zok::tune how = zok::tune::none) {
  // The encoder is given the lowest address of the picture, the byte count from there, a signed
  // stride and the offset of pixel (0, 0). The three cases here fill these in: gathered, bottom-up
  // and plain.
  const int64_t row_bytes = int64_t(s.width) * s.channels * s.itemsize;
  const uint8_t* lowest = s.base;
  int64_t stride = s.row_stride;
  // The last row counts only its pixels and not a whole stride, because in a slice of a wider
  // array the bytes after it may lie outside the array.
  size_t length = size_t((s.height - 1) * std::llabs(stride) + row_bytes);
  size_t top_left = 0;
  if (s.gather) {
    // The gathered copy is top-down and packed, so top_left stays 0 and the stride is the row
    // length whatever the source had.
    scratch.resize(size_t(row_bytes) * size_t(s.height));
    gather_picture(s, scratch.data());
    lowest = scratch.data();
    stride = row_bytes;
    length = scratch.size();
  } else if (stride < 0) {
    // With a negative stride row 0 has the highest address. For 480 rows and a stride of -2160 it
    // lies 479 * 2160 = 1034640 bytes above the last row, where the span begins.
    top_left = size_t((s.height - 1) * -stride);
    lowest = s.base - top_left;
  }
  // The encoder leaves the header's padding byte unwritten; a cleared destination makes it 0, as
  // in the tool's frames, and never lets old heap bytes into a frame.
  std::memset(destination, 0, size_t(s.capacity));
  zok::picture_const_ref in{std::span<const uint8_t>(lowest, length), int32_t(stride), s.layout,
                            top_left};
  return zok::encode(in, s.width, s.height, std::span<uint8_t>(destination, size_t(s.capacity)),
                     how, quality, flags);
}

[[noreturn]] void raise_encode_error(zok::error e, const std::string& where) {
  // Every refusal is checked before; what is left is the codec's own failure.
  throw std::runtime_error(where + "cannot encode: " + zok::message(e));
}

// A bytes object of `size` bytes to fill without the GIL, shortened afterwards.
py::bytes new_bytes(int32_t size) {
  // A null source makes Python allocate the bytes without filling them. The object is written to
  // through its internal buffer, which is allowed as long as no other code has seen it.
  PyObject* b = PyBytes_FromStringAndSize(nullptr, size);
  if (b == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::bytes>(b);
}

py::bytes finish_bytes(py::bytes b, int32_t length) {
  // _PyBytes_Resize may move the object and needs the sole reference to it. The reference is
  // therefore released from the wrapper first; on failure the call frees the object and sets an
  // exception.
  PyObject* p = b.release().ptr();
  if (_PyBytes_Resize(&p, length) != 0) throw py::error_already_set();
  return py::reinterpret_steal<py::bytes>(p);
}

// Raises for an unknown word, so it has to be called while the GIL is held; both encode paths do
// so before releasing it.
zok::tune tune_of(const encode_options& o) {
  if (o.tune == "default") return zok::tune::none;
  if (o.tune == "quality") return zok::tune::quality;
  throw py::value_error("tune must be 'default' or 'quality', not '" + o.tune + "'");
}

uint32_t encode_flags(const encode_options& o) {
  return o.frame_dct ? ZOK_ENCODE_FRAME_DCT_ONLY : 0u;
}

// Encodes in four steps: check the picture, allocate bytes of full capacity, fill them without the
// GIL, then shorten them to the length the codec reports.
py::bytes encode(py::handle picture, const encode_options& o) {
  const source_picture s = prepare_picture(picture, o);
  const zok::tune how = tune_of(o);
  py::bytes out = new_bytes(s.capacity);
  // The pointer stays valid in the unlocked block because `out` holds the object and is not
  // resized until the block has ended.
  auto* destination = reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(out.ptr()));
  zok::result<int32_t> r;
  {
    // The scope ends before the result is looked at: raising an error and resizing the bytes
    // object both need the GIL back.
    py::gil_scoped_release unlocked;
    std::vector<uint8_t> scratch;
    r = encode_prepared(s, destination, encode_flags(o), o.quality, scratch, how);
  }
  if (!r) raise_encode_error(r.err, "");
  return finish_bytes(std::move(out), r.value);
}

// ---- decoding ----------------------------------------------------------------------------

struct decode_options {
  // The words are kept as given and parsed by prepare_decode; a matrix of None is resolved there
  // from the frame's height.
  std::string size = "full";
  std::string layout = "bgr";
  std::optional<int> matrix;
  std::string range = "full";
};

decode_options decode_arguments(py::handle size, py::handle layout, py::handle matrix,
                                py::handle range) {
  return {word(size, "size", "full"), word(layout, "layout", "bgr"), matrix_argument(matrix),
          word(range, "range", "full")};
}

// What one decode writes: the frame, the flags, the codec layout and the target picture.
struct decode_job {
  // Owns or exports the input bytes for as long as the job lives, so the probe and the decode see
  // the same data.
  frame_bytes frame;
  uint32_t flags = 0;
  int32_t layout = 0;
  bool swap = false;  // RGB order: B and R trade places after the decode (RGBA: alpha 255)
  // Holds a reference to the output array, new or the caller's, so that `top` stays valid while
  // the GIL is released.
  py::array target;
  uint8_t* top = nullptr;  // pixel (0, 0) of the target
  // In bytes and possibly negative, when the caller passes a flipped view to decode into.
  int64_t row_stride = 0;
  int32_t width = 0, height = 0;
  int channels = 0;
};

// Checks a caller's out= array against what the decode produces.
void check_out(const py::array& out, layout_name l, int32_t width, int32_t height) {
  const int channels = channels_of(l);
  const std::string expected = std::string(dtype_of(l)) + " array of shape (" +
                               std::to_string(height) + ", " + std::to_string(width) + ", " +
                               std::to_string(channels) + ")";
  // The byte order is part of the comparison, so big-endian words are refused: decoding writes in
  // place, with no conversion step afterwards.
  const std::string want_code = itemsize_of(l) == 2 ? "<u2" : "|u1";
  if (dtype_code(out) != want_code)
    throw py::type_error("out= must be a " + expected + " (little-endian words for yuv10), not " +
                         dtype_text(out));
  if (out.ndim() != 3 || out.shape(0) != height || out.shape(1) != width ||
      out.shape(2) != channels)
    throw py::value_error("out= must be a " + expected + ", not shape " + shape_text(out));
  if (!out.writeable()) throw py::value_error("out= is read-only");
  const int itemsize = itemsize_of(l);
  // Unlike an input picture, which can be gathered, the output has no intermediate copy, so gaps
  // between pixels or a reversed channel axis cannot be served.
  if (out.strides(2) != itemsize || out.strides(1) != channels * itemsize)
    throw py::value_error(
        "out= must have its pixels packed within each row (rows may have any "
        "stride)");
  const int64_t row_bytes = int64_t(width) * channels * itemsize;
  const int64_t stride = out.strides(0);
  // For a single row numpy's stride has no meaning and is not checked; run_decode puts the row
  // length in its place. Otherwise a negative stride is accepted if its size covers a row.
  if (height > 1 &&
      (std::llabs(stride) < row_bytes || std::llabs(stride) > std::numeric_limits<int32_t>::max()))
    throw py::value_error("out= rows overlap or lie too far apart");
}

// Does everything that needs the GIL or can raise a Python error, leaving run_decode a job of
// plain values. The same function serves one frame and many.
decode_job prepare_decode(py::handle frame, const decode_options& o, py::object out,
                          const std::string& where) {
  decode_job job{frame_bytes(frame), 0, 0, false, py::array(), nullptr, 0, 0, 0, 0};
  // The flags come before the probe because it is asked about this very decode: the width and
  // height it returns are taken as the size of the output.
  job.flags = decode_flags(o.size);
  const layout_name l = parse_layout(o.layout);
  const zok::frame_info info = probe_or_raise(job.frame.bytes(), job.flags, where);
  // The format gives the frame's full height, which picks the matrix when none is named. A
  // 1080-line frame decoded at quarter size thus still uses 709, although its output has fewer
  // than 720 lines.
  const zok::format& f = *zok::find_format_id(info.format_id);
  job.layout = codec_layout(l, o.matrix, o.range, f.height);
  job.swap = swaps_red_blue(l);
  job.width = info.width;
  job.height = info.height;
  job.channels = channels_of(l);
  if (out.is_none()) {
    const std::vector<py::ssize_t> shape{info.height, info.width, job.channels};
    // The byte order is spelled out so that a new array has the same dtype check_out demands of a
    // caller's array.
    if (itemsize_of(l) == 2)
      job.target = py::array(py::dtype("<u2"), shape);
    else
      job.target = py::array(py::dtype("uint8"), shape);
  } else {
    if (!py::isinstance<py::array>(out))
      throw py::type_error(std::string("out= must be a numpy array, not ") +
                           Py_TYPE(out.ptr())->tp_name);
    // Borrowing keeps the caller's own array rather than a converted copy, so the pixels land in
    // the memory that was passed and the same object is returned.
    job.target = py::reinterpret_borrow<py::array>(out);
    check_out(job.target, l, info.width, info.height);
  }
  // Taken after check_out, which has confirmed that the array is writeable.
  job.top = static_cast<uint8_t*>(job.target.mutable_data());
  job.row_stride = job.target.strides(0);
  return job;
}

// Runs without the GIL.
zok::error run_decode(decode_job& job) {
  const int bpp = zok::layout_bytes_per_pixel(job.layout);
  const int64_t row_bytes = int64_t(job.width) * bpp;
  // check_out does not look at the stride of a one-row picture, so the row length is used for it.
  const int64_t stride = job.height > 1 ? job.row_stride : row_bytes;
  // Covers exactly the bytes from the first pixel to the last. Three rows of 60 bytes at a stride
  // of 100 span 2 * 100 + 60 = 260 bytes, not 300.
  const size_t extent = size_t((job.height - 1) * std::llabs(stride) + row_bytes);
  size_t top_left = 0;
  uint8_t* lowest = job.top;
  // Same arrangement as in encode_prepared: the span starts at the bottom row, which has the
  // lowest address, and top_left leads back to pixel (0, 0).
  if (stride < 0) {
    top_left = size_t((job.height - 1) * -stride);
    lowest = job.top - top_left;
  }
  const zok::picture_ref target{std::span<uint8_t>(lowest, extent), int32_t(stride), job.layout,
                                top_left};
  const zok::error e = zok::decode(job.frame.bytes(), target, job.flags);
  // The channel swap is skipped after an error, so the codec's reason is returned directly, and is
  // skipped as well for layouts that are already in codec order.
  if (e != zok::error::none || !job.swap) return e;
  for (int32_t y = 0; y < job.height; ++y) {
    // Uses the signed stride from pixel (0, 0), so bottom-up targets are walked correctly and
    // bytes between rows are left alone.
    uint8_t* p = job.top + y * stride;
    if (job.channels == 4) {
      for (int32_t x = 0; x < job.width; ++x, p += 4) {
        std::swap(p[0], p[2]);
        // The codec fills the fourth byte of a BGRx pixel with a copy of R; as alpha it has to be
        // opaque instead.
        p[3] = 255;
      }
    } else {
      for (int32_t x = 0; x < job.width; ++x, p += 3) std::swap(p[0], p[2]);
    }
  }
  return e;
}

// The Python-side work is done before and after the unlocked block. A codec error becomes a
// ZokError once the GIL is held again.
py::array decode(py::handle frame, const decode_options& o, py::object out) {
  decode_job job = prepare_decode(frame, o, std::move(out), "");
  zok::error e;
  {
    py::gil_scoped_release unlocked;
    e = run_decode(job);
  }
  if (e != zok::error::none) raise_zok(zok::message(e));
  return job.target;
}

// ---- many at once ------------------------------------------------------------------------

int thread_count(std::optional<int> threads, size_t items) {
  if (threads && *threads < 1)
    throw py::value_error("threads must be at least 1, not " + std::to_string(*threads));
  // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  const size_t wanted = threads ? size_t(*threads) : size_t(hardware);
  // Never more threads than items and never fewer than one: 8 wanted for 3 pictures gives 3, and
  // an empty batch gives 1, the calling thread.
  return int(std::max<size_t>(1, std::min(wanted, items)));
}

// Calls work(i) for i in 0..count-1 on `threads` threads (the caller's among them).
template <class Work>
void run_parallel(size_t count, int threads, Work&& work) {
  // The shared counter hands out each index once, so a thread that finishes early takes the next
  // item and uneven pictures still spread over the pool. Completion order is arbitrary; callers
  // store results by index.
  std::atomic<size_t> next{0};
  auto loop = [&] {
    for (size_t i = next++; i < count; i = next++) work(i);
  };
  std::vector<std::thread> pool;
  // Starts at 1 because the calling thread runs the loop too. An exception that leaves work(i) on
  // a pool thread ends the process, so work has to report failures through its results.
  for (int t = 1; t < threads; ++t) pool.emplace_back(loop);
  loop();
  // Joining makes all results visible to the caller and keeps the locals that the loop captures by
  // reference alive until the last thread is done.
  for (std::thread& t : pool) t.join();
}

// Frames decoded into out= arrays that share memory would overwrite each other's pictures:
// ValueError naming the first two frames whose arrays overlap. Arrays whose byte ranges
// interleave without sharing a byte (the two fields of one picture) are fine.
void check_disjoint(const std::vector<decode_job>& jobs) {
  // A half-open byte range [begin, end) and the frame it belongs to, which would otherwise be lost
  // in sorting.
  struct extent {
    uintptr_t begin, end;
    size_t frame;
  };
  std::vector<extent> extents;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const decode_job& j = jobs[i];
    const int64_t row_bytes = int64_t(j.width) * zok::layout_bytes_per_pixel(j.layout);
    const int64_t stride = j.height > 1 ? j.row_stride : row_bytes;
    const int64_t reach = int64_t(j.height - 1) * stride;
    const auto top = reinterpret_cast<uintptr_t>(j.top);
    // For a bottom-up target the last row has the lowest address, so the range begins there; its
    // length is the same either way.
    const uintptr_t begin = reach < 0 ? top - uintptr_t(-reach) : top;
    extents.push_back({begin, begin + uintptr_t(std::llabs(reach) + row_bytes), i});
  }
  // Sorted by start, a range can only meet the ones after it until one begins at or past its end,
  // so the inner loop stops there instead of comparing all pairs.
  std::sort(extents.begin(), extents.end(),
            [](const extent& a, const extent& b) { return a.begin < b.begin; });
  // The ranges are just a quick filter. Two fields of one picture, each with twice the row stride,
  // have overlapping ranges but no common byte, and shares_memory settles such cases exactly.
  py::object shares = py::module_::import("numpy").attr("shares_memory");
  for (size_t a = 0; a < extents.size(); ++a) {
    for (size_t b = a + 1; b < extents.size() && extents[b].begin < extents[a].end; ++b) {
      // Sorting by address loses the input order, so the smaller frame number is put first in the
      // message.
      const size_t first = std::min(extents[a].frame, extents[b].frame);
      const size_t second = std::max(extents[a].frame, extents[b].frame);
      if (shares(jobs[first].target, jobs[second].target).cast<bool>())
        throw py::value_error("out= arrays of frames " + std::to_string(first) + " and " +
                              std::to_string(second) +
                              " overlap: each frame needs an array of its own");
    }
  }
}

std::string item_where(size_t i) { return "picture " + std::to_string(i) + ": "; }

// Checks all frames and arrays, then decodes them in parallel and collects the results in input
// order. A bad argument thus raises before any target has been written.
py::list decode_many(py::iterable frames, std::optional<int> threads, const decode_options& o,
                     py::object out) {
  std::vector<decode_job> jobs;
  std::vector<py::object> targets;
  if (!out.is_none()) {
    if (!py::isinstance<py::iterable>(out))
      throw py::type_error(
          "out= must be a sequence of arrays, one for each frame, or an "
          "array of shape (N, h, w, c)");
    // Iterating an array of shape (N, h, w, c) yields a view of each picture, so a single large
    // array works like a list of arrays.
    for (py::handle target : out) targets.push_back(py::reinterpret_borrow<py::object>(target));
  }
  std::vector<py::object> items;
  // Collected into a vector because the iterable may be a generator, which can be read just once,
  // and because the count must be known before it is compared with out=.
  for (py::handle frame : frames) items.push_back(py::reinterpret_borrow<py::object>(frame));
  if (!out.is_none() && targets.size() != items.size())
    throw py::value_error("out= holds " + std::to_string(targets.size()) + " arrays for " +
                          std::to_string(items.size()) + " frames");
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string where = "frame " + std::to_string(i) + ": ";
    py::object target = out.is_none() ? py::none() : targets[i];
    // The prefix is given twice for different errors: prefixed() covers TypeError and ValueError,
    // while `where` goes into the ZokError that the probe raises.
    jobs.push_back(prefixed(where, [&] { return prepare_decode(items[i], o, target, where); }));
  }
  // Needed only for a caller's arrays; newly allocated targets each have memory of their own. It
  // must precede the parallel part, where two threads could write the same bytes.
  if (!out.is_none()) check_disjoint(jobs);
  // Sized in advance so that each worker writes its own element and no lock is needed.
  std::vector<zok::error> errors(jobs.size(), zok::error::none);
  const int n = thread_count(threads, jobs.size());
  {
    py::gil_scoped_release unlocked;
    run_parallel(jobs.size(), n, [&](size_t i) { errors[i] = run_decode(jobs[i]); });
  }
  py::list result;
  for (size_t i = 0; i < jobs.size(); ++i) {
    // All frames have been tried by now. The lowest failing index is the one reported, whichever
    // thread failed first, and no list is returned.
    if (errors[i] != zok::error::none)
      raise_zok("frame " + std::to_string(i) + ": " + zok::message(errors[i]));
    result.append(jobs[i].target);
  }
  return result;
}

// Prepares every picture before encoding any, so the source arrays and a full-capacity output for
// each are in memory together during the parallel part.
py::list encode_many(py::iterable pictures, std::optional<int> threads, const encode_options& o) {
  std::vector<source_picture> sources;
  std::vector<py::bytes> outputs;
  size_t index = 0;
  for (py::handle picture : pictures) {
    // The index is put in front of TypeError and ValueError messages, so that one bad picture in a
    // batch can be found.
    sources.push_back(prefixed("picture " + std::to_string(index) + ": ",
                               [&] { return prepare_picture(picture, o); }));
    outputs.push_back(new_bytes(sources.back().capacity));
    ++index;
  }
  std::vector<uint8_t*> destinations;
  // The addresses are collected while the GIL is held, so that workers use plain pointers and do
  // not touch Python objects.
  for (py::bytes& b : outputs)
    destinations.push_back(reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(b.ptr())));
  std::vector<zok::result<int32_t>> results(sources.size());
  const int n = thread_count(threads, sources.size());
  const uint32_t flags = encode_flags(o);
  // Parsed here because an unknown word raises a Python error, which a worker could not do.
  const zok::tune how = tune_of(o);
  {
    py::gil_scoped_release unlocked;
    run_parallel(sources.size(), n, [&](size_t i) {
      // One buffer for each picture, so no two threads share it; it stays empty unless the picture
      // has to be gathered.
      std::vector<uint8_t> scratch;
      // Gathering allocates memory, and an exception escaping a pool thread would end the process.
      // Running out of memory is therefore stored as a result and raised below with the picture's
      // index.
      try {
        results[i] = encode_prepared(sources[i], destinations[i], flags, o.quality, scratch, how);
      } catch (const std::bad_alloc&) {
        results[i] = {0, zok::error::encode_failed};
      }
    });
  }
  py::list result;
  for (size_t i = 0; i < sources.size(); ++i) {
    if (!results[i]) raise_encode_error(results[i].err, item_where(i));
    // Moving the bytes object out of the vector leaves a single reference, which the resize in
    // finish_bytes depends on.
    result.append(finish_bytes(std::move(outputs[i]), results[i].value));
  }
  return result;
}

// ---- frame facts -------------------------------------------------------------------------

py::tuple info(py::object frame) {
  // Keeps the bytes steady while the GIL is released: a read-only buffer stays exported and a
  // writable one has been copied.
  frame_bytes bytes(frame);
  zok::result<zok::frame_info> r;
  {
    py::gil_scoped_release unlocked;
    // Probes with no decode flags, so the facts are those of a full-size decode.
    r = zok::probe(bytes.bytes());
  }
  if (!r) raise_zok(zok::message(r.err));
  const zok::format& f = *zok::find_format_id(r.value.format_id);
  // Width, height and slice count come from the format's entry, the rest from the frame's header.
  // Callers unpack by position, so the order is part of the interface.
  return py::make_tuple(r.value.format_id, f.width, f.height, r.value.byte_count, r.value.quality,
                        f.slice_count);
}

// ---- docstrings --------------------------------------------------------------------------

constexpr const char* format_id_doc = R"doc(The format id (1..21) of a picture size.

Raises ValueError, listing the supported sizes, when width x height is none of the 21 sizes.)doc";

constexpr const char* minimum_capacity_doc =
    R"doc(The smallest capacity in bytes that encode accepts for a picture size: the frame header
and 16 bytes per 16x16 macroblock.)doc";

constexpr const char* encode_doc = R"doc(Encodes one picture into a ZOK frame and returns its bytes.

picture: anything numpy can view. By dtype and shape (layout=None):
  uint8 (H, W, 3) BGR, uint8 (H, W, 4) BGRX (the fourth byte is ignored),
  uint8 (H, W, 2) YUY2 (pixel pairs Y Cb Y Cr), uint16 (H, W, 2) 10-bit 4:2:2 words
  (Y Cb Y Cr, values 0..1023).
  H x W must be one of PICTURE_SIZES. Rows may have any stride (a slice of a larger array, or
  a flipped one, is read in place); pixels not packed within their rows cost one copy.
layout: None (inferred as above), 'bgr', 'bgrx', 'yuy2', 'yuv10', or 'rgb' / 'rgba' for
  numpy's usual channel order (these are converted to BGR first, which costs one copy).
capacity: the frame's byte budget, at least minimum_capacity(W, H); or
bpp: bits per pixel, the budget W * H * bpp / 8 bytes (default 4). Give one, not both.
quality: 4..19, the finest quantiser the rate control may use (4 the finest).
matrix: 601 or 709, the colour matrix of RGB input; None takes 709 from 720 lines up and 601
  below, as the zok command does.
range: 'full' (RGB 0..255) or 'studio' (RGB 16..235), for RGB input.
frame_dct: True never codes a macroblock with field DCT.
tune: 'default', or 'quality' for more fidelity in the same bytes (a few times the time).

The same picture and settings give the same bytes as the C library and `zok encode`.
Raises TypeError for an array of the wrong dtype or shape (saying what was expected) and
ValueError for an unsupported size, a capacity below the minimum (naming it) or a bad option.
The GIL is released while the frame is encoded.)doc";

constexpr const char* decode_doc = R"doc(Decodes a ZOK frame into a new numpy array, or into out=.

frame: any bytes-like object (bytes, bytearray, memoryview, a uint8 array) holding the frame
  at its start; writable buffers are copied first.
size: 'full' (H, W), 'half' (H, W/2), 'quarter' (H/2, W/2), 'first_field' or 'second_field'
  (one field, H/2 x W/2), or 'eighth' (a DC thumbnail, H/8 x W/8).
layout: 'bgr' -> uint8 (h, w, 3); 'bgrx' -> uint8 (h, w, 4), the fourth byte repeating R;
  'rgb' / 'rgba' -> numpy's channel order (alpha 255); 'yuy2' -> uint8 (h, w, 2);
  'yuv10' -> uint16 (h, w, 2), 8-bit samples times 4.
matrix, range: the colour matrix (601, 709, None as in encode, from the frame's full height)
  and RGB range ('full' or 'studio') of the RGB layouts.
out: an array of exactly that dtype and shape to decode into, allocating nothing; its rows
  may have any stride, its pixels must be packed within each row.

Raises ZokError (a ValueError) with the reason for a damaged, truncated or foreign frame,
TypeError / ValueError for an out= of the wrong dtype, shape or memory layout. The GIL is
released while the frame is decoded.)doc";

constexpr const char* encode_many_doc =
    R"doc(Encodes many pictures at once on threads and returns their frames in input order.

pictures: an iterable of pictures as encode takes them; the other keywords are encode's and
apply to every picture. threads: how many threads (default: every processor). The pictures
are checked first (an error names the picture's index); then all are encoded with the GIL
released. Each frame equals encode() of that picture.)doc";

constexpr const char* decode_many_doc =
    R"doc(Decodes many frames at once on threads and returns the pictures in input order.

frames: an iterable of bytes-like frames; the other keywords are decode's and apply to every
frame. threads: how many threads (default: every processor). out: optionally the arrays to
decode into, one per frame as decode's out= (a list, or one array of shape (N, h, w, c));
they are returned. All frames and arrays are checked first (errors name the frame's index),
then decoded with the GIL released. Each picture equals decode() of that frame.)doc";

constexpr const char* info_doc =
    R"doc(The facts of a frame's header as a tuple (format_id, width, height, byte_count, quality,
slice_count); zok.info wraps them in a FrameInfo.)doc";

}  // namespace

namespace zok_python {
// These add their functions to this same module. The file readers also receive the exception type,
// so their errors can be of the class Python code catches as ZokError.
void add_file_readers(py::module_& m, PyObject* zok_error);  // files_module.cpp
void add_quality_measures(py::module_& m);                   // metrics_module.cpp
}  // namespace zok_python

PYBIND11_MODULE(_zok, m) {
  m.doc() = "The compiled part of the zok package; use the functions of `zok` itself.";

  // The module keeps its reference for the life of the process.
  zok_error_type = PyErr_NewExceptionWithDoc(
      "zok.ZokError",
      "A frame the codec cannot take: damaged, truncated or not a ZOK frame. The message "
      "gives the reason. A subclass of ValueError.",
      PyExc_ValueError, nullptr);
  if (zok_error_type == nullptr) throw py::error_already_set();
  // The attribute takes a reference of its own, so zok_error_type stays valid even if Python code
  // deletes or replaces the name in the module.
  m.add_object("ZokError", py::handle(zok_error_type));
  // Has to follow the creation of the exception type, whose pointer is passed by value.
  zok_python::add_file_readers(m, zok_error_type);
  zok_python::add_quality_measures(m);

  py::list sizes;
  py::list formats;
  // One pass fills both lists, so entry i of PICTURE_SIZES and entry i of FORMATS describe the
  // same format.
  for (const zok::format& f : zok::formats) {
    sizes.append(py::make_tuple(f.width, f.height));
    formats.append(py::make_tuple(f.format_id, f.width, f.height, f.slice_count, f.header_size,
                                  zok::minimum_capacity(f)));
  }
  // Published as tuples so that callers cannot alter the tables by accident.
  m.attr("PICTURE_SIZES") = py::tuple(sizes);
  m.attr("FORMATS") = py::tuple(formats);
  m.attr("MAX_FRAME_BYTES") = ZOK_MAX_FRAME_BYTES;

  m.def(
      "format_id",
      [](int64_t width, int64_t height) { return format_for(width, height).format_id; },
      py::arg("width"), py::arg("height"), format_id_doc);
  m.def(
      "minimum_capacity",
      [](int64_t width, int64_t height) {
        // Goes through format_for, so an unsupported size raises ValueError with the list of sizes
        // instead of returning a number.
        return zok::minimum_capacity(format_for(width, height));
      },
      py::arg("width"), py::arg("height"), minimum_capacity_doc);

  m.def(
      "encode",
      [](py::object picture, py::object capacity, py::object bpp, py::object quality,
         py::object layout, py::object matrix, py::object range, bool frame_dct, py::object tune) {
        encode_options o =
            encode_arguments(capacity, bpp, quality, layout, matrix, range, frame_dct);
        // Added to the options separately, since encode_arguments does not take it; without this
        // line the value passed by the caller would be ignored.
        o.tune = word(tune, "tune", "default");
        return encode(picture, o);
      },
      py::arg("picture"), py::kw_only(), py::arg("capacity") = py::none(),
      py::arg("bpp") = py::none(), py::arg("quality") = 4, py::arg("layout") = py::none(),
      py::arg("matrix") = py::none(), py::arg("range") = "full", py::arg("frame_dct") = false,
      py::arg("tune") = "default", encode_doc);

  m.def(
      "decode",
      [](py::object frame, py::object size, py::object layout, py::object matrix, py::object range,
         py::object out) {
        // All words and numbers are type-checked before the frame is looked at, so a wrong option
        // is reported even when the frame is damaged too.
        return decode(frame, decode_arguments(size, layout, matrix, range), std::move(out));
      },
      py::arg("frame"), py::kw_only(), py::arg("size") = "full", py::arg("layout") = "bgr",
      py::arg("matrix") = py::none(), py::arg("range") = "full", py::arg("out") = py::none(),
      decode_doc);

  m.def(
      "encode_many",
      [](py::iterable pictures, py::object threads, py::object capacity, py::object bpp,
         py::object quality, py::object layout, py::object matrix, py::object range, bool frame_dct,
         py::object tune) {
        encode_options o =
            encode_arguments(capacity, bpp, quality, layout, matrix, range, frame_dct);
        o.tune = word(tune, "tune", "default");
        return encode_many(pictures, threads_argument(threads), o);
      },
      py::arg("pictures"), py::kw_only(), py::arg("threads") = py::none(),
      py::arg("capacity") = py::none(), py::arg("bpp") = py::none(), py::arg("quality") = 4,
      py::arg("layout") = py::none(), py::arg("matrix") = py::none(), py::arg("range") = "full",
      py::arg("frame_dct") = false, py::arg("tune") = "default", encode_many_doc);

  m.def(
      "decode_many",
      [](py::iterable frames, py::object threads, py::object size, py::object layout,
         py::object matrix, py::object range, py::object out) {
        // threads is read separately from the decode options because it concerns the batch, not a
        // single frame. py::iterable in the signature makes pybind11 refuse a non-iterable
        // `frames` before this body runs.
        return decode_many(frames, threads_argument(threads),
                           decode_arguments(size, layout, matrix, range), std::move(out));
      },
      py::arg("frames"), py::kw_only(), py::arg("threads") = py::none(), py::arg("size") = "full",
      py::arg("layout") = "bgr", py::arg("matrix") = py::none(), py::arg("range") = "full",
      py::arg("out") = py::none(), decode_many_doc);

  m.def("info", &info, py::arg("frame"), info_doc);
}
