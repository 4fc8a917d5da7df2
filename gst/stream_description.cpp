// SPDX-License-Identifier: BSD-2-Clause
#include "stream_description.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <sstream>

namespace zok::gst {
namespace {

// A positive n/d (or n:d) fraction of two 32-bit values, reduced.
bool parse_fraction(const std::string& text, char separator, gint* n, gint* d) {
  const size_t at = text.find(separator);
  if (at == std::string::npos || at == 0 || at + 1 >= text.size()) return false;
  // Digits only on both sides, since strtoull would also take a sign or leading spaces. A second
  // separator fails here too, as in "25:1:1".
  for (size_t i = 0; i < text.size(); ++i) {
    if (i != at && (text[i] < '0' || text[i] > '9')) return false;
  }
  const unsigned long long a = std::strtoull(text.c_str(), nullptr, 10);
  const unsigned long long b = std::strtoull(text.c_str() + at + 1, nullptr, 10);
  // strtoull gives its largest value on overflow, so an overlong run of digits is turned down here
  // as well.
  if (a == 0 || b == 0 || a > G_MAXINT || b > G_MAXINT) return false;
  // "50:2" has the common divisor 2 and becomes 25/1. The outputs are written only past this
  // point, so a failed parse leaves them as they were.
  const gint g = gint(std::gcd(a, b));
  *n = gint(a) / g;
  *d = gint(b) / g;
  return true;
}

// The simplest fraction inside [lo, hi], by walking the Stern-Brocot tree.
void simplest_between(double lo, double hi, gint* n, gint* d) {
  // 1/0 stands for infinity. Each step tries the fraction (a + c)/(b + e) between the bounds. For
  // 12.4 to 12.6, 1/1 up to 12/1 are too small, 13/1 is too large, and 25/2 fits.
  int64_t a = 0, b = 1, c = 1, e = 0;  // the bounds a/b and c/e
  // The walk climbs by whole numbers first, so a range far above 4096 runs out of steps; that, or
  // a term too large for a gint, ends in the conversion of the midpoint below.
  for (int steps = 0; steps < 4096; ++steps) {
    const int64_t p = a + c, q = b + e;
    if (p > G_MAXINT || q > G_MAXINT) break;
    const double v = double(p) / double(q);
    if (v < lo) {
      a = p, b = q;
    } else if (v > hi) {
      c = p, e = q;
    } else {
      *n = gint(p);
      *d = gint(q);
      return;
    }
  }
  gst_util_double_to_fraction((lo + hi) / 2, n, d);
}

// An unknown word returns false with the description untouched. The progressive and mixed words
// leave field_order as it was.
bool interlace_from_words(const std::string& v, stream_description* out) {
  if (v == "progressive") {
    out->interlace = GST_VIDEO_INTERLACE_MODE_PROGRESSIVE;
  } else if (v == "top-field-first" || v == "bottom-field-first") {
    out->interlace = GST_VIDEO_INTERLACE_MODE_INTERLEAVED;
    out->field_order = v[0] == 't' ? GST_VIDEO_FIELD_ORDER_TOP_FIELD_FIRST
                                   : GST_VIDEO_FIELD_ORDER_BOTTOM_FIELD_FIRST;
  } else if (v == "mixed") {
    out->interlace = GST_VIDEO_INTERLACE_MODE_MIXED;
  } else {
    return false;
  }
  out->interlace_known = true;
  return true;
}

}  // namespace

void stream_description::fill_from(const stream_description& o) {
  if (!has_rate() && o.has_rate()) fps_n = o.fps_n, fps_d = o.fps_d;
  // Mode and field order move as a pair. Once the mode is known here, the other's field order is
  // not taken, even if this one's own is still unknown.
  if (!interlace_known && o.interlace_known) {
    interlace_known = true;
    interlace = o.interlace;
    field_order = o.field_order;
  }
  if (!has_par() && o.has_par()) par_n = o.par_n, par_d = o.par_d;
  if (matrix == GST_VIDEO_COLOR_MATRIX_UNKNOWN) matrix = o.matrix;
  if (rgb_range == GST_VIDEO_COLOR_RANGE_UNKNOWN) rgb_range = o.rgb_range;
}

bool stream_description::operator==(const stream_description& o) const {
  // Fractions are compared term by term, not by value: 50/2 would differ from 25/1, so rates must
  // be held reduced.
  return fps_n == o.fps_n && fps_d == o.fps_d && interlace_known == o.interlace_known &&
         interlace == o.interlace && field_order == o.field_order && par_n == o.par_n &&
         par_d == o.par_d && matrix == o.matrix && rgb_range == o.rgb_range;
}

stream_description description_from_caps(const GstStructure* s) {
  stream_description d;
  gint n = 0, m = 1;
  // A framerate of 0/1, which GStreamer uses for a variable rate, stays unknown. The same test on
  // both terms guards the pixel aspect below, where n and m are used again.
  if (gst_structure_get_fraction(s, "framerate", &n, &m) && n > 0 && m > 0)
    d.fps_n = n, d.fps_d = m;
  if (const gchar* mode = gst_structure_get_string(s, "interlace-mode")) {
    const GstVideoInterlaceMode im = gst_video_interlace_mode_from_string(mode);
    // With any other mode the interlacing stays unknown and field-order is not read at all.
    if (im == GST_VIDEO_INTERLACE_MODE_PROGRESSIVE || im == GST_VIDEO_INTERLACE_MODE_INTERLEAVED ||
        im == GST_VIDEO_INTERLACE_MODE_MIXED) {
      d.interlace_known = true;
      d.interlace = im;
      if (const gchar* order = gst_structure_get_string(s, "field-order"))
        d.field_order = gst_video_field_order_from_string(order);
    }
  }
  if (gst_structure_get_fraction(s, "pixel-aspect-ratio", &n, &m) && n > 0 && m > 0)
    d.par_n = n, d.par_d = m;
  // Of the four parts of a colorimetry only the matrix is kept, and only BT.601 or BT.709; any
  // other matrix leaves the field unknown.
  if (const gchar* text = gst_structure_get_string(s, "colorimetry")) {
    GstVideoColorimetry c;
    if (gst_video_colorimetry_from_string(&c, text) &&
        (c.matrix == GST_VIDEO_COLOR_MATRIX_BT601 || c.matrix == GST_VIDEO_COLOR_MATRIX_BT709))
      d.matrix = c.matrix;
  }
  if (const gchar* range = gst_structure_get_string(s, "rgb-range")) {
    if (std::strcmp(range, "full") == 0) d.rgb_range = GST_VIDEO_COLOR_RANGE_0_255;
    if (std::strcmp(range, "studio") == 0) d.rgb_range = GST_VIDEO_COLOR_RANGE_16_235;
  }
  return d;
}

// A field that is unknown here is neither removed from the structure nor reset, so a value already
// there stays.
void description_to_caps(const stream_description& d, GstStructure* s) {
  if (d.has_rate()) gst_structure_set(s, "framerate", GST_TYPE_FRACTION, d.fps_n, d.fps_d, nullptr);
  if (d.interlace_known) {
    gst_structure_set(s, "interlace-mode", G_TYPE_STRING,
                      gst_video_interlace_mode_to_string(d.interlace), nullptr);
    if (d.interlace == GST_VIDEO_INTERLACE_MODE_INTERLEAVED &&
        d.field_order != GST_VIDEO_FIELD_ORDER_UNKNOWN)
      gst_structure_set(s, "field-order", G_TYPE_STRING,
                        gst_video_field_order_to_string(d.field_order), nullptr);
  }
  if (d.has_par())
    gst_structure_set(s, "pixel-aspect-ratio", GST_TYPE_FRACTION, d.par_n, d.par_d, nullptr);
  if (d.matrix != GST_VIDEO_COLOR_MATRIX_UNKNOWN) {
    const GstVideoColorimetry c = ycbcr_colorimetry(d.matrix);
    gchar* text = gst_video_colorimetry_to_string(&c);
    // The structure takes its own copy of the string, so the text can be freed straight after.
    gst_structure_set(s, "colorimetry", G_TYPE_STRING, text, nullptr);
    g_free(text);
  }
  if (d.rgb_range != GST_VIDEO_COLOR_RANGE_UNKNOWN)
    gst_structure_set(s, "rgb-range", G_TYPE_STRING,
                      d.rgb_range == GST_VIDEO_COLOR_RANGE_0_255 ? "full" : "studio", nullptr);
}

stream_description description_from_tags_file(const std::string& text,
                                              std::vector<std::string>* broken) {
  stream_description d;
  std::istringstream tokens(text);
  std::string token;
  while (tokens >> token) {
    // A token read by >> has at least one character, so substr(1) cannot throw. A bare "F" gives
    // an empty value, which parse_fraction refuses.
    const std::string value = token.substr(1);
    bool ok = true;
    if (token[0] == 'F') {
      ok = parse_fraction(value, ':', &d.fps_n, &d.fps_d);
      // Since a failed parse writes nothing, this clears the rate of an earlier F token: "F25:1
      // Fx" ends with the rate unknown.
      if (!ok) d.fps_n = 0, d.fps_d = 1;
    } else if (token[0] == 'I') {
      static const char* const words[] = {"progressive", "top-field-first", "bottom-field-first",
                                          "mixed"};
      const char* letters = "ptbm";
      const char* at = value.size() == 1 ? std::strchr(letters, value[0]) : nullptr;
      // The place of the letter picks the word: 't' is at 1, top-field-first. strchr also finds
      // the terminator when asked for a zero character, hence the check of *at, which keeps the
      // index below 4.
      ok = at != nullptr && *at != '\0' && interlace_from_words(words[at - letters], &d);
    } else if (token[0] == 'A') {
      // A0:0 says that the aspect is unknown.
      ok = value == "0:0" || parse_fraction(value, ':', &d.par_n, &d.par_d);
    } else if (token == "XMATRIX=601" || token == "XMATRIX=709") {
      // The test above admits just two spellings, so the last character is enough to tell them
      // apart; the RGB range below is told the same way.
      d.matrix = token.back() == '1' ? GST_VIDEO_COLOR_MATRIX_BT601 : GST_VIDEO_COLOR_MATRIX_BT709;
    } else if (token == "XRGBRANGE=full" || token == "XRGBRANGE=studio") {
      d.rgb_range =
          token.back() == 'l' ? GST_VIDEO_COLOR_RANGE_0_255 : GST_VIDEO_COLOR_RANGE_16_235;
    } else {
      // An X token with a value not handled above, such as XMATRIX=2020, also ends here and is
      // skipped without being listed as broken.
      ok = token[0] == 'X';  // other extension tags belong to other readers
    }
    if (!ok && broken != nullptr) broken->push_back(token);
  }
  return d;
}

bool description_from_tags(const GstTagList* tags, stream_description* out) {
  bool found = false;
  const guint n = gst_tag_list_get_tag_size(tags, GST_TAG_EXTENDED_COMMENT);
  for (guint i = 0; i < n; ++i) {
    const gchar* comment = nullptr;
    if (!gst_tag_list_peek_string_index(tags, GST_TAG_EXTENDED_COMMENT, i, &comment)) continue;
    const std::string text = comment;
    const size_t eq = text.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = text.substr(0, eq), v = text.substr(eq + 1);
    if (name == "ZOK_FRAME_RATE") {
      // The parse stands before "|| found" so that it runs each time; the other way round, a tag
      // read earlier would stop this one from being stored.
      found = parse_fraction(v, '/', &out->fps_n, &out->fps_d) || found;
    } else if (name == "ZOK_INTERLACE") {
      found = interlace_from_words(v, out) || found;
    } else if (name == "ZOK_PIXEL_ASPECT") {
      found = parse_fraction(v, '/', &out->par_n, &out->par_d) || found;
    } else if (name == "ZOK_MATRIX" && (v == "601" || v == "709")) {
      out->matrix = v == "601" ? GST_VIDEO_COLOR_MATRIX_BT601 : GST_VIDEO_COLOR_MATRIX_BT709;
      found = true;
    } else if (name == "ZOK_RGB_RANGE" && (v == "full" || v == "studio")) {
      out->rgb_range = v == "full" ? GST_VIDEO_COLOR_RANGE_0_255 : GST_VIDEO_COLOR_RANGE_16_235;
      found = true;
    }
  }
  // Fields without a readable tag keep what the caller had in them, so a true result does not mean
  // that all are set.
  return found;
}

bool rate_from_duration(GstClockTime duration, gint* fps_n, gint* fps_d) {
  if (!GST_CLOCK_TIME_IS_VALID(duration) || duration == 0 || duration > 1000 * GST_SECOND)
    return false;
  // Durations are whole nanoseconds, rounded from the exact one.
  const double ns = double(duration);
  // The rates of durations one nanosecond longer and shorter. The floor of 0.5 avoids dividing by
  // zero for a duration of 1 ns.
  const double lo = 1e9 / (ns + 1.0), hi = 1e9 / std::max(0.5, ns - 1.0);
  // 40000000 ns gives whole = 25, which fits. 33366667 ns gives 30 for both, but 30 lies outside
  // the range while 30 x 1000/1001 = 29.97003 lies inside.
  const double whole = std::round(1e9 / ns), ntsc = std::round(1e9 * 1.001 / ns);
  if (whole >= 1 && whole >= lo && whole <= hi) {
    *fps_n = gint(whole);
    *fps_d = 1;
    return true;
  }
  const double rate = ntsc * 1000.0 / 1001.0;
  if (ntsc >= 1 && ntsc * 1000 <= G_MAXINT && rate >= lo && rate <= hi) {
    // 1001 is 7 x 11 x 13, so the fraction reduces when ntsc shares one of these: 14000/1001
    // becomes 2000/143.
    const gint g = gint(std::gcd(int64_t(ntsc * 1000), int64_t(1001)));
    *fps_n = gint(ntsc * 1000) / g;
    *fps_d = 1001 / g;
    return true;
  }
  // Reached by rates such as 12.5: 80000000 ns rounds to 13 both ways, neither fits, and the walk
  // finds 25/2.
  simplest_between(lo, hi, fps_n, fps_d);
  return *fps_n > 0 && *fps_d > 0;
}

GstVideoColorimetry ycbcr_colorimetry(GstVideoColorMatrix matrix) {
  GstVideoColorimetry c;
  // The range, transfer and primaries come from the named preset along with the matrix. Any matrix
  // but BT601, the unknown one included, gives BT709.
  gst_video_colorimetry_from_string(&c, matrix == GST_VIDEO_COLOR_MATRIX_BT601
                                            ? GST_VIDEO_COLORIMETRY_BT601
                                            : GST_VIDEO_COLORIMETRY_BT709);
  return c;
}

}  // namespace zok::gst
