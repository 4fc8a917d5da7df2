// SPDX-License-Identifier: BSD-2-Clause
// The zok tool's file readers in the Python module: PNG pictures (16-bit ones through the
// tool's conversion into the 10-bit layout), Y4M streams, the stream tags beside a .zok file,
// and frames from a raw stream or a Matroska file. The package reads its
// inputs through these, so that it reads every file exactly as `zok encode` and `zok decode`
// do. The tool's errors come out as zok.FileError (for pictures, streams and tags) or
// zok.ZokError (for frames), with the tool's message.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "error.h"
#include "file_io.h"
#include "frame_reader.h"
#include "picture.h"
#include "pictures/picture_file.h"
#include "png_io.h"
#include "y4m_io.h"
#include "zok.hpp"

namespace py = pybind11;

namespace zok_python {

namespace {

PyObject* file_error_type = nullptr;
PyObject* frame_error_type = nullptr;

[[noreturn]] void raise_as(PyObject* type, const std::string& text) {
  PyErr_SetString(type, text.c_str());
  throw py::error_already_set();
}

// Runs work() without the GIL; a tool_error it throws becomes `type` with the tool's message.
template <class Work>
decltype(auto) unlocked(PyObject* type, Work&& work) {
  std::optional<std::string> failure;
  {
    py::gil_scoped_release released;
    try {
      if constexpr (std::is_void_v<decltype(work())>) {
        work();
        return;
      } else {
        return work();
      }
    } catch (const zok_tool::tool_error& e) {
      failure = e.what();
    } catch (const std::bad_alloc&) {
      failure = "out of memory";
    }
  }
  raise_as(type, *failure);
}

py::object rational_or_none(const std::optional<zok_tool::rational>& r) {
  if (!r) return py::none();
  return py::make_tuple(r->numerator, r->denominator);
}

py::object matrix_or_none(const std::optional<zok_tool::colour_matrix>& m) {
  if (!m) return py::none();
  return py::int_(*m == zok_tool::colour_matrix::bt601 ? 601 : 709);
}

py::object range_or_none(const std::optional<zok_tool::rgb_range>& r) {
  if (!r) return py::none();
  return py::str(*r == zok_tool::rgb_range::full ? "full" : "studio");
}

// ---- PNG ---------------------------------------------------------------------------------

py::array read_png(const std::string& path) {
  auto image = std::make_shared<zok_tool::rgb_image>(
      unlocked(file_error_type, [&] { return zok_tool::read_png(path); }));
  py::array_t<uint8_t> out({py::ssize_t(image->height), py::ssize_t(image->width), py::ssize_t(3)});
  std::memcpy(out.mutable_data(), image->pixels.data(), image->pixels.size());
  return out;
}

// Width, height and bit depth from a PNG file's image header, without decoding it: the batch
// sizes its work from these before any worker reads the picture (which then checks them again).
std::tuple<int64_t, int64_t, int> png_header(const std::string& path) {
  return unlocked(file_error_type, [&] {
    zok_tool::input_file in(path);
    const std::span<const uint8_t> head = in.peek(25);
    if (!zok_tool::looks_like_png(head)) throw zok_tool::tool_error(path + ": not a PNG file");
    if (head.size() < 25 || std::memcmp(head.data() + 12, "IHDR", 4) != 0)
      throw zok_tool::tool_error(path + ": broken PNG: no image header");
    auto word = [&](size_t at) {
      return int64_t(head[at]) << 24 | int64_t(head[at + 1]) << 16 | int64_t(head[at + 2]) << 8 |
             int64_t(head[at + 3]);
    };
    if (word(16) == 0 || word(20) == 0) throw zok_tool::tool_error(path + ": empty PNG picture");
    return std::tuple<int64_t, int64_t, int>(word(16), word(20), head[24]);
  });
}

std::tuple<int64_t, int64_t> png_size(const std::string& path) {
  const auto [width, height, depth] = png_header(path);
  (void)depth;
  return {width, height};
}

// A PNG file as `zok encode` gives it to the codec: an 8-bit file as uint8 (H, W, 3) RGB, a
// 16-bit one converted by the tool (matrix and range as given, the matrix by default from the
// height) into uint16 (H, W, 2) 10-bit 4:2:2 in the codec's 10-bit layout.
py::array read_picture(const std::string& path, std::optional<int> matrix,
                       const std::string& range) {
  if (matrix && *matrix != 601 && *matrix != 709)
    throw py::value_error("matrix must be 601, 709 or None, not " + std::to_string(*matrix));
  if (range != "full" && range != "studio")
    throw py::value_error("range must be 'full' or 'studio', not '" + range + "'");
  auto picture = std::make_shared<zok_tool::file_picture>(unlocked(file_error_type, [&] {
    zok_tool::input_file in(path);
    const std::vector<uint8_t> bytes = in.read_all();
    zok_tool::file_picture p = zok_tool::decode_png_picture(bytes, in.name(), true);
    if (p.kind == zok_tool::file_picture::form::deep_rgb) {
      const bool bt709 = matrix ? *matrix == 709 : p.height() >= 720;
      p.yuv = zok_tool::deep_rgb_to_yuv10(
          p.deep, bt709 ? zok_tool::colour_matrix::bt709 : zok_tool::colour_matrix::bt601,
          range == "full" ? zok_tool::rgb_range::full : zok_tool::rgb_range::studio);
      p.kind = zok_tool::file_picture::form::yuv10;
      p.deep = {};
    }
    return p;
  }));
  if (picture->kind == zok_tool::file_picture::form::rgb8) {
    const zok_tool::rgb_image& image = picture->rgb;
    py::array_t<uint8_t> out({py::ssize_t(image.height), py::ssize_t(image.width), py::ssize_t(3)});
    std::memcpy(out.mutable_data(), image.pixels.data(), image.pixels.size());
    return out;
  }
  const zok_tool::picture& yuv = picture->yuv;
  py::array out(py::dtype("<u2"), std::vector<py::ssize_t>{yuv.height, yuv.width, 2});
  std::memcpy(out.mutable_data(), yuv.pixels.data(), yuv.pixels.size());
  return out;
}

// An 8-bit RGB picture (uint8 (H, W, 3)) as the bytes of the PNG file the zok command writes
// for it, with a pHYs chunk for pixels that are not square.
py::bytes encode_png(py::array_t<uint8_t, py::array::c_style | py::array::forcecast> rgb,
                     std::tuple<uint32_t, uint32_t> aspect) {
  if (rgb.ndim() != 3 || rgb.shape(2) != 3)
    throw py::type_error("encode_png takes a uint8 (H, W, 3) RGB picture");
  zok_tool::rgb_image image;
  image.width = int32_t(rgb.shape(1));
  image.height = int32_t(rgb.shape(0));
  image.pixels.assign(rgb.data(), rgb.data() + rgb.size());
  const zok_tool::pixel_aspect shape{std::get<0>(aspect), std::get<1>(aspect)};
  const std::vector<uint8_t> bytes =
      unlocked(file_error_type, [&] { return zok_tool::encode_png(image, shape); });
  return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// ---- Y4M ---------------------------------------------------------------------------------

// A Y4M stream open for reading frames by their byte offsets, on any thread.
class y4m_file {
 public:
  explicit y4m_file(const std::string& path) {
    unlocked(file_error_type, [&] {
      in_ = std::make_unique<zok_tool::input_file>(path);
      reader_ = std::make_unique<zok_tool::y4m_reader>(*in_);
    });
  }
  const zok_tool::y4m_header& header() const { return reader_->header(); }

  // The byte offset of each frame's picture, walking the FRAME lines from the current place
  // to the end; a frame cut short raises, naming it.
  std::vector<uint64_t> offsets() {
    return unlocked(file_error_type, [&] {
      const std::lock_guard<std::mutex> hold(walking_);  // one walk at a time
      std::vector<uint64_t> out;
      uint64_t offset = 0;
      while (reader_->skip_frame_bytes(offset)) out.push_back(offset);
      return out;
    });
  }

  // Frame number `frame`, its picture at `offset`: uint8 (H, W, 2) YUY2 or, at 10 bits,
  // uint16 (H, W, 2) in the codec's 10-bit layout.
  py::array read(uint64_t offset, int64_t frame) const {
    auto pixels = std::make_shared<zok_tool::picture>(unlocked(file_error_type, [&] {
      std::vector<uint8_t> bytes;
      reader_->read_frame_at(offset, frame, bytes);
      zok_tool::picture p;
      reader_->to_picture(bytes, frame, p);
      return p;
    }));
    const std::vector<py::ssize_t> shape{pixels->height, pixels->width, 2};
    py::array out = pixels->layout == ZOK_LAYOUT_YUY2 ? py::array(py::dtype("uint8"), shape)
                                                      : py::array(py::dtype("<u2"), shape);
    std::memcpy(out.mutable_data(), pixels->pixels.data(), pixels->pixels.size());
    return out;
  }

 private:
  std::unique_ptr<zok_tool::input_file> in_;
  std::unique_ptr<zok_tool::y4m_reader> reader_;
  std::mutex walking_;
};

// ---- stream tags -------------------------------------------------------------------------

py::object read_stream_tags(const std::string& path) {
  zok_tool::y4m_header h;
  const bool found = unlocked(file_error_type, [&] { return zok_tool::read_stream_tags(path, h); });
  if (!found) return py::none();
  py::dict d;
  d["rate"] = h.frame_rate_given ? rational_or_none(h.frame_rate) : py::none();
  d["interlace"] =
      h.interlace_given ? py::object(py::str(std::string(1, h.interlace))) : py::object(py::none());
  d["aspect"] = h.aspect.numerator > 0 && h.aspect.denominator > 0 ? rational_or_none(h.aspect)
                                                                   : py::object(py::none());
  d["matrix"] = matrix_or_none(h.matrix);
  d["range"] = range_or_none(h.range);
  return d;
}

std::string stream_tags(std::optional<std::tuple<int64_t, int64_t>> rate,
                        std::optional<std::string> interlace,
                        std::optional<std::tuple<int64_t, int64_t>> aspect,
                        std::optional<int> matrix, std::optional<std::string> range) {
  zok_tool::y4m_header h;
  if (rate) h.frame_rate = {std::get<0>(*rate), std::get<1>(*rate)};
  if (interlace) {
    if (interlace->size() != 1 || !zok_tool::valid_interlace((*interlace)[0]))
      throw py::value_error("interlace must be 'p', 't', 'b' or 'm', not '" + *interlace + "'");
    h.interlace = (*interlace)[0];
  }
  if (aspect) h.aspect = {std::get<0>(*aspect), std::get<1>(*aspect)};
  if (matrix) {
    if (*matrix != 601 && *matrix != 709)
      throw py::value_error("matrix must be 601 or 709, not " + std::to_string(*matrix));
    h.matrix = *matrix == 601 ? zok_tool::colour_matrix::bt601 : zok_tool::colour_matrix::bt709;
  }
  if (range) {
    if (*range != "full" && *range != "studio")
      throw py::value_error("range must be 'full' or 'studio', not '" + *range + "'");
    h.range = *range == "full" ? zok_tool::rgb_range::full : zok_tool::rgb_range::studio;
  }
  return zok_tool::stream_tags(h, rate.has_value(), interlace.has_value());
}

// ---- frames ------------------------------------------------------------------------------

// The frames of a raw stream or of a Matroska file's ZOK track, one after the other.
class frame_file_reader {
 public:
  explicit frame_file_reader(const std::string& path) {
    unlocked(frame_error_type, [&] {
      in_ = std::make_unique<zok_tool::input_file>(path);
      reader_ = zok_tool::open_frame_reader(*in_);
    });
  }
  // (frame bytes, byte offset in the file) of the next frame, None at the end.
  py::object next() {
    std::vector<uint8_t> frame;
    uint64_t offset = 0;
    const bool got = unlocked(frame_error_type, [&] {
      const std::lock_guard<std::mutex> hold(reading_);  // Python threads may share a reader
      zok::frame_info info{};
      if (!reader_->next(frame, info)) return false;
      offset = reader_->frame_offset();
      return true;
    });
    if (!got) return py::none();
    return py::make_tuple(py::bytes(reinterpret_cast<const char*>(frame.data()), frame.size()),
                          offset);
  }
  std::string container() const { return reader_->container(); }
  py::dict description() const {
    const zok_tool::sequence_description& d = reader_->description();
    py::dict out;
    out["rate"] = rational_or_none(d.frame_rate);
    out["interlace"] =
        d.interlace ? py::object(py::str(std::string(1, *d.interlace))) : py::object(py::none());
    out["aspect"] = rational_or_none(d.aspect);
    out["matrix"] = matrix_or_none(d.matrix);
    out["range"] = range_or_none(d.range);
    out["encoder_settings"] = d.encoder_settings;
    return out;
  }

 private:
  std::unique_ptr<zok_tool::input_file> in_;
  std::unique_ptr<zok_tool::frame_reader> reader_;
  std::mutex reading_;
};

}  // namespace

void add_file_readers(py::module_& m, PyObject* zok_error) {
  frame_error_type = zok_error;
  file_error_type = PyErr_NewExceptionWithDoc(
      "zok.FileError",
      "A picture, stream or tags file that cannot be read as the zok command reads it: the "
      "message names the file and why. A subclass of ValueError.",
      PyExc_ValueError, nullptr);
  if (file_error_type == nullptr) throw py::error_already_set();
  m.add_object("FileError", py::handle(file_error_type));

  m.def("read_png", &read_png, py::arg("path"),
        "A PNG file as uint8 (H, W, 3) RGB: grey repeated, a palette expanded, alpha dropped, "
        "16-bit samples rounded to 8 bits (zok encode keeps them: see read_picture).");
  m.def("read_picture", &read_picture, py::arg("path"), py::arg("matrix") = py::none(),
        py::arg("range") = "full",
        "A PNG file as the zok command gives it to the codec: 8 bits as uint8 (H, W, 3) RGB "
        "(grey repeated, a palette expanded, alpha dropped), 16 bits converted with the "
        "matrix (601 or 709; None: 709 from 720 lines up) and range into uint16 (H, W, 2) "
        "10-bit 4:2:2.");
  m.def("png_size", &png_size, py::arg("path"),
        "(width, height) from a PNG file's image header, without decoding the picture.");
  m.def("png_header", &png_header, py::arg("path"),
        "(width, height, bit depth) from a PNG file's image header, without decoding it.");
  m.def("encode_png", &encode_png, py::arg("rgb"), py::arg("aspect") = std::make_tuple(1u, 1u),
        "The PNG file the zok command writes for a uint8 (H, W, 3) RGB picture, as bytes; "
        "aspect is the pixel shape (width, height).");
  m.def("is_sequence_pattern", &zok_tool::is_sequence_pattern, py::arg("name"),
        "True when the name holds one %d, %0Nd or %Nd field: a numbered picture sequence.");
  m.def(
      "sequence_name",
      [](const std::string& pattern, int64_t n) {
        return unlocked(file_error_type, [&] { return zok_tool::sequence_name(pattern, n); });
      },
      py::arg("pattern"), py::arg("number"), "The file name of picture `number` of a sequence.");
  m.def("looks_like_png", [](py::bytes head) {
    const std::string s = head;
    return zok_tool::looks_like_png(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
  });
  m.def("looks_like_y4m", [](py::bytes head) {
    const std::string s = head;
    return zok_tool::looks_like_y4m(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
  });

  py::class_<y4m_file>(m, "Y4MFile",
                       "A 4:2:2 Y4M stream (8 or 10 bits) read as the zok command reads it.")
      .def(py::init<const std::string&>(), py::arg("path"))
      .def_property_readonly("width", [](const y4m_file& f) { return f.header().width; })
      .def_property_readonly("height", [](const y4m_file& f) { return f.header().height; })
      .def_property_readonly("bit_depth", [](const y4m_file& f) { return f.header().bit_depth; })
      .def_property_readonly("rate",
                             [](const y4m_file& f) {
                               const auto& h = f.header();
                               return h.frame_rate_given ? rational_or_none(h.frame_rate)
                                                         : py::object(py::none());
                             })
      .def_property_readonly("interlace",
                             [](const y4m_file& f) {
                               const auto& h = f.header();
                               return h.interlace_given
                                          ? py::object(py::str(std::string(1, h.interlace)))
                                          : py::object(py::none());
                             })
      .def_property_readonly("aspect",
                             [](const y4m_file& f) {
                               const auto& a = f.header().aspect;
                               return a.numerator > 0 && a.denominator > 0 ? rational_or_none(a)
                                                                           : py::object(py::none());
                             })
      .def("offsets", &y4m_file::offsets,
           "The byte offset of every frame's picture (a frame cut short raises, naming it).")
      .def("read", &y4m_file::read, py::arg("offset"), py::arg("frame"),
           "Frame `frame`, whose picture starts at `offset`: uint8 (H, W, 2) YUY2, or uint16 "
           "(H, W, 2) 10-bit 4:2:2.");

  m.def("read_stream_tags", &read_stream_tags, py::arg("path"),
        "The stream tags file beside a .zok file as a dict (rate, interlace, aspect, matrix, "
        "range; None for what it does not say), or None when there is no such file.");
  m.def("stream_tags", &stream_tags, py::kw_only(), py::arg("rate") = py::none(),
        py::arg("interlace") = py::none(), py::arg("aspect") = py::none(),
        py::arg("matrix") = py::none(), py::arg("range") = py::none(),
        "The stream tags line that `zok encode` writes beside a .zok file for these facts "
        "(empty when there is nothing to record).");

  py::class_<frame_file_reader>(m, "FrameReader",
                                "The frames of a raw .zok stream or of a Matroska file's ZOK "
                                "track, read as the zok command reads them.")
      .def(py::init<const std::string&>(), py::arg("path"))
      .def("next", &frame_file_reader::next,
           "(frame bytes, byte offset) of the next frame, None after the last.")
      .def_property_readonly("container", &frame_file_reader::container)
      .def_property_readonly("description", &frame_file_reader::description);
}

}  // namespace zok_python
