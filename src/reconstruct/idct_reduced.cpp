// The reduced-size inverse transforms in plain 16-bit arithmetic. One horizontal stage gives
// four columns, each the mean of two full-size columns; the vertical stage keeps all rows,
// every other row, or forms means of row pairs directly from the coefficients.
#include "reconstruct/idct_reduced.h"

#include "format/arith.h"
#include "reconstruct/idct_steps.h"

namespace zok::plain {
namespace {

using namespace idct_steps;

// The horizontal stage on the eight horizontal frequencies of one vertical frequency. The
// products are shifted by 1 where pass 1 shifts by 2, so q[i] is the mean of pass-1 columns
// 2i and 2i + 1; horizontal frequency 4 cancels and is not read.
constexpr void horizontal4(const int16_t* x, int16_t* q) {
  const int16_t z10 = sub(x[5], x[3]);
  const int16_t z12 = sub(x[1], x[7]);
  const int16_t z5 = mul(add(z10, z12), k4);
  const int16_t a = shl(sub(mul(z12, k3), z5), 1);
  const int16_t b = shl(sub(z5, shl(mul(z10, k1), 1)), 1);
  const int16_t c = shl(mul(sub(x[2], x[6]), k2), 1);
  q[0] = add(add(x[0], c), b);
  q[1] = sub(sub(x[0], c), a);
  q[2] = add(sub(x[0], c), a);
  q[3] = sub(add(x[0], c), b);
}

// Means of row pairs (0, 1), (2, 3), (4, 5), (6, 7); vertical frequency 4 cancels.
constexpr void vertical_pairs(const int16_t* w, int16_t* row) {
  const int16_t a0 = sar(w[0], 1);
  const int16_t a1 = shl(w[1], 1);
  const int16_t a6 = sar(w[6], 1);
  const int16_t a7 = sar(w[7], 2);
  const int16_t z10 = sub(w[5], w[3]);
  const int16_t z12 = sub(a1, a7);
  const int16_t z5 = mul(add(z10, z12), k4);
  const int16_t a = sub(mul(z12, k3), z5);
  const int16_t b = sub(z5, shl(mul(z10, k1), 1));
  const int16_t c = mul(sub(w[2], a6), k2);
  const int16_t s = add(a0, bias);
  row[0] = add(add(s, c), b);
  row[1] = sub(sub(s, c), a);
  row[2] = add(sub(s, c), a);
  row[3] = sub(add(s, c), b);
}

// Rows 0, mean of 1 and 3, 4, mean of 5 and 7. The halving of the odd terms floors in both
// means, which makes row 1 round down and row 3 round up; decoded pictures depend on that.
constexpr void vertical_frame_quarter(const int16_t* w, int16_t* row) {
  const vertical_odd o = vertical_steps(w);
  const int16_t s = add(o.a0, bias);
  const int16_t e10 = add(s, o.a4);
  const int16_t e13 = sar(add(w[2], o.a6), 1);
  const int16_t c = mul(sub(w[2], o.a6), k2);
  const int16_t t0 = add(e10, e13);
  const int16_t t3 = sub(e10, e13);
  const int16_t even = sub(c, e13);
  row[0] = add(t0, o.b7);
  row[1] = add(add(s, even), sar(sub(o.b6, o.b4), 1));
  row[2] = add(t3, o.b4);
  row[3] = sub(sub(s, even), sar(add(o.b5, o.b7), 1));
}

enum class vertical_stage { all_rows, even_rows, odd_rows, row_pairs, frame_quarter };

template <vertical_stage Stage, int Pitch>
void idct_reduced(int16_t* block, uint8_t* destination) {
  int16_t columns[4][8];  // columns[i][v]: output column i at vertical frequency v
  for (int v = 0; v < 8; ++v) {
    const int16_t x[8] = {block[v],      block[8 + v],  block[16 + v], block[24 + v],
                          block[32 + v], block[40 + v], block[48 + v], block[56 + v]};
    int16_t q[4];
    horizontal4(x, q);
    for (int i = 0; i < 4; ++i) columns[i][v] = q[i];
  }
  for (int i = 0; i < 4; ++i) {
    int16_t r[8];
    if constexpr (Stage == vertical_stage::row_pairs) {
      vertical_pairs(columns[i], r);
    } else if constexpr (Stage == vertical_stage::frame_quarter) {
      vertical_frame_quarter(columns[i], r);
    } else {
      vertical8(columns[i], r);
    }
    if constexpr (Stage == vertical_stage::all_rows) {
      for (int k = 0; k < 8; ++k) destination[k * Pitch + i] = to_sample(r[k]);
    } else {
      constexpr int first = Stage == vertical_stage::odd_rows ? 1 : 0;
      constexpr int step =
          (Stage == vertical_stage::even_rows || Stage == vertical_stage::odd_rows) ? 2 : 1;
      for (int k = 0; k < 4; ++k) destination[k * Pitch + i] = to_sample(r[first + step * k]);
    }
  }
}

}  // namespace

void idct_half_frame(int16_t* block, uint8_t* destination) {
  idct_reduced<vertical_stage::all_rows, 32>(block, destination);
}
void idct_half_field(int16_t* block, uint8_t* destination) {
  idct_reduced<vertical_stage::all_rows, 64>(block, destination);
}
void idct_quarter_frame(int16_t* block, uint8_t* destination) {
  idct_reduced<vertical_stage::frame_quarter, 32>(block, destination);
}
void idct_quarter_field_top(int16_t* block, uint8_t* destination) {
  idct_reduced<vertical_stage::even_rows, 64>(block, destination);
}
void idct_quarter_field_bottom(int16_t* block, uint8_t* destination) {
  idct_reduced<vertical_stage::row_pairs, 64>(block, destination);
}
void idct_quarter_top_lines(int16_t* block, uint8_t* destination) {
  idct_reduced<vertical_stage::even_rows, 32>(block, destination);
}
void idct_quarter_bottom_lines(int16_t* block, uint8_t* destination) {
  idct_reduced<vertical_stage::odd_rows, 32>(block, destination);
}

}  // namespace zok::plain
