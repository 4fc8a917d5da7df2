// SPDX-License-Identifier: BSD-2-Clause
// zok.psnr, zok.ssim, zok.ms_ssim and zok.quality: the zok command's own quality measures on
// numpy arrays, so that a notebook's figures equal `zok compare`'s.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <vector>

#include "metrics.h"

namespace py = pybind11;

namespace zok_python {

namespace {

// The samples of an integer array as 16-bit values, with its shape; refuses what the measures
// cannot take.
struct samples {
  // The values lie flat in row-major order (last axis fastest) whatever the strides of the source
  // array, so a plane sample (y, x) is at y * shape[1] + x.
  std::vector<uint16_t> values;
  std::vector<py::ssize_t> shape;
};

// Call check_depth first: the shift below relies on a bit_depth of 1..16. `what` is the argument's
// name and appears in the error messages.
samples samples_of(const py::array& a, const char* what, int32_t bit_depth) {
  const char kind = a.dtype().kind();
  // Unsigned, signed and boolean arrays pass. Floats have to be refused here, because the
  // forcecast conversion below would otherwise truncate them silently.
  if (kind != 'u' && kind != 'i' && kind != 'b')
    throw py::type_error(std::string(what) + " must be an array of integer samples, not " +
                         py::str(a.dtype()).cast<std::string>());
  // Converts to contiguous row-major int64, so that one running index reaches each sample even of
  // a sliced or transposed array. Unsigned 64-bit values too large for int64 come out negative and
  // fail the range check.
  const py::array_t<int64_t, py::array::c_style | py::array::forcecast> wide(a);
  samples s;
  s.shape.assign(wide.shape(), wide.shape() + wide.ndim());
  s.values.resize(size_t(wide.size()));
  // The largest sample the depth allows: 8 gives 255, 10 gives 1023 and 16 gives 65535, which
  // still fits the uint16_t that the samples are narrowed to.
  const int64_t top = (int64_t(1) << bit_depth) - 1;
  const int64_t* p = wide.data();
  for (size_t i = 0; i < s.values.size(); ++i) {
    if (p[i] < 0 || p[i] > top)
      throw py::value_error(std::string(what) + " holds " + std::to_string(p[i]) + ", outside 0.." +
                            std::to_string(top) + " for bit_depth " + std::to_string(bit_depth));
    s.values[i] = uint16_t(p[i]);
  }
  return s;
}

// The upper bound keeps samples within 16 bits, and the lower one leaves a nonzero peak.
void check_depth(int32_t bit_depth) {
  if (bit_depth < 1 || bit_depth > 16)
    throw py::value_error("bit_depth must be 1..16, not " + std::to_string(bit_depth));
}

// Checks and converts both arguments for the measures below. `plane` asks for exactly two
// dimensions as well, which ssim and ms_ssim need in order to read a width and a height.
std::pair<samples, samples> pair_of(const py::array& a, const py::array& b, int32_t bit_depth,
                                    bool plane) {
  check_depth(bit_depth);
  samples sa = samples_of(a, "a", bit_depth), sb = samples_of(b, "b", bit_depth);
  // Comparing whole shapes, not just sizes, refuses a 2x8 array against a 4x4 one although both
  // hold 16 samples.
  if (sa.shape != sb.shape) throw py::value_error("a and b differ in shape");
  if (plane && sa.shape.size() != 2)
    throw py::value_error("a and b must be 2-D planes (height, width)");
  // An empty pair has equal shapes and gets this far; a mean over no samples has no value.
  if (sa.values.empty()) throw py::value_error("a and b hold no samples");
  return {std::move(sa), std::move(sb)};
}

// Takes arrays of any number of dimensions, since the mean squared error pairs samples by position
// alone.
double psnr(const py::array& a, const py::array& b, int32_t bit_depth) {
  const auto [sa, sb] = pair_of(a, b, bit_depth, false);
  return zok_tool::psnr(zok_tool::mean_squared_error(sa.values, sb.values), bit_depth);
}

double ssim(const py::array& a, const py::array& b, int32_t bit_depth) {
  const auto [sa, sb] = pair_of(a, b, bit_depth, true);
  // numpy's shape is (height, width) while the measure takes width first, hence index 1 before
  // index 0.
  return zok_tool::ssim(sa.values, sb.values, int32_t(sa.shape[1]), int32_t(sa.shape[0]),
                        bit_depth);
}

double ms_ssim(const py::array& a, const py::array& b, int32_t bit_depth) {
  const auto [sa, sb] = pair_of(a, b, bit_depth, true);
  return zok_tool::ms_ssim(sa.values, sb.values, int32_t(sa.shape[1]), int32_t(sa.shape[0]),
                           bit_depth);
}

// A packed 4:2:2 picture (height, width, 2): Y in channel 0, Cb and Cr alternating in channel 1.
zok_tool::ycbcr_planes planes_of(const py::array& a, const char* what, int32_t bit_depth) {
  const samples s = samples_of(a, what, bit_depth);
  // The width must be even because each Cb and Cr sample serves two neighbouring pixels.
  if (s.shape.size() != 3 || s.shape[2] != 2 || s.shape[1] % 2 != 0)
    throw py::value_error(std::string(what) +
                          " must be a 4:2:2 picture of shape (height, even width, 2)");
  const int32_t h = int32_t(s.shape[0]), w = int32_t(s.shape[1]);
  zok_tool::ycbcr_planes p(w, h, bit_depth);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // Example with w = 4, y = 1, x = 2: the pair starts at (4 + 2) * 2 = 12, luma goes to index
      // 6, and as x is even the chroma goes to Cb at 1 * 2 + 1 = 3. Pixel x = 3 fills the same
      // index in Cr.
      const size_t at = (size_t(y) * size_t(w) + size_t(x)) * 2;
      p.y[size_t(y) * size_t(w) + size_t(x)] = s.values[at];
      auto& chroma = x % 2 == 0 ? p.cb : p.cr;
      chroma[size_t(y) * size_t(w / 2) + size_t(x / 2)] = s.values[at + 1];
    }
  return p;
}

py::dict quality(const py::array& a, const py::array& b, int32_t bit_depth) {
  // Must come before planes_of, which shifts by the depth without checking it.
  check_depth(bit_depth);
  const zok_tool::ycbcr_planes pa = planes_of(a, "a", bit_depth), pb = planes_of(b, "b", bit_depth);
  // planes_of checks each picture alone, so the two sizes are compared here before measure pairs
  // their samples.
  if (pa.width != pb.width || pa.height != pb.height)
    throw py::value_error("a and b differ in shape");
  const zok_tool::picture_metrics m = zok_tool::measure(pa, pb);
  py::dict d;
  d["psnr_y"] = m.psnr_y();
  d["psnr_cb"] = m.psnr_cb();
  d["psnr_cr"] = m.psnr_cr();
  d["ssim_y"] = m.ssim_y;
  d["ms_ssim_y"] = m.ms_ssim_y;
  d["mse_y"] = m.mse_y;
  d["mse_cb"] = m.mse_cb;
  d["mse_cr"] = m.mse_cr;
  return d;
}

}  // namespace

// Called from the extension's module initialiser; the functions become attributes of the module
// passed in.
void add_quality_measures(py::module_& m) {
  m.def("psnr", &psnr, py::arg("a"), py::arg("b"), py::arg("bit_depth") = 8,
        "PSNR in dB of two integer arrays of the same shape: 10 log10(peak^2 / MSE), peak =\n"
        "2^bit_depth - 1; inf for equal arrays.");
  m.def("ssim", &ssim, py::arg("a"), py::arg("b"), py::arg("bit_depth") = 8,
        "SSIM of two 2-D planes: an 11x11 Gaussian window (sigma 1.5), K1 = 0.01, K2 = 0.03,\n"
        "over every window position inside the plane; `zok compare`'s SSIM-Y.");
  m.def("ms_ssim", &ms_ssim, py::arg("a"), py::arg("b"), py::arg("bit_depth") = 8,
        "Multi-scale SSIM of two 2-D planes over five scales (2x2 means between them), weights\n"
        "0.0448, 0.2856, 0.3001, 0.2363, 0.1333; `zok compare`'s MS-SSIM-Y.");
  m.def("quality", &quality, py::arg("a"), py::arg("b"), py::arg("bit_depth") = 8,
        "The figures of `zok compare` for two packed 4:2:2 pictures (height, width, 2), as\n"
        "zok.decode returns with layout 'yuy2' (bit_depth 8) or 'yuv10' (bit_depth 10): a dict\n"
        "of psnr_y, psnr_cb, psnr_cr, ssim_y, ms_ssim_y and the mean squared errors.");
}

}  // namespace zok_python
