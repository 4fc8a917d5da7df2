// SPDX-License-Identifier: BSD-2-Clause
// A whole-frame model of the codec for the tests, written straight from the format's rules
// in wide integers: the macroblock order, the bit reader with its end-of-data behaviour, the
// code list matched bit by bit, the dequantisation and both inverse transforms with their
// 16-bit wrap spelled out, the ten pixel conversions, and on the encoding side the readers,
// both forward arithmetics, analysis, quantisation, rate control and the bit packing. It
// shares no table or routine with the library, so a fault in an optimised path shows as a
// difference at whatever size, layout or decode mode it hides in.
#pragma once

#include <cmath>
#include <numbers>
#include <cstddef>
#include <cstdlib>
#include <algorithm>
using std::ptrdiff_t;
#include <cstdint>
#include <cstring>
#include <vector>
#include <string>
#include <map>

// The model is kept compact, several table rows or steps to a line.
// clang-format off
namespace zok::test::model_codec {

// decode reads the frame's format id and its table of 24-bit slice offsets, then for each
// macroblock that order lists runs decode_mb, an inverse transform per block and write_px, or the
// caller's writer. encode goes the other way, one group of D macroblocks at a time: read_px or the
// caller's reader, analysis around fdct32 or fdct16, choose_quant against a running byte target,
// then bit packing. Both use the tables that tables() builds on first use. Samples travel in a
// 16x32 area, at full size luma in columns 0 to 15, Cr in 16 to 23 and Cb in 24 to 31. The MB
// records keep their q from one group to the next, so groups must be encoded in order.
struct Fmt { int id, w, h, S, G, D, N, rw; bool perrow; };
// Entry id - 1 holds format id, so the rows must stay in id order. In each row w is 16 * N * rw
// and G * D is the number of macroblocks, partial bottom rows included: 720x480 has 45 * 30 = 1350
// = 54 * 25. D is also a multiple of N, which order relies on to give each group the same number
// of macroblocks from every strip.
static const Fmt fmts[21] = {
 {1,720,480,8,54,25,5,9,false},{2,720,486,8,93,15,5,9,true},{3,720,576,8,81,20,5,9,false},
 {4,960,720,12,108,25,5,12,false},{5,1280,720,16,144,25,5,16,false},{6,1280,1080,16,272,20,5,16,false},
 {7,1440,1080,16,255,24,6,15,false},{8,1920,1080,20,340,24,6,20,false},{9,640,480,8,48,25,5,8,false},
 {10,320,240,8,12,25,5,4,true},{11,160,120,8,8,10,5,2,false},{12,800,600,8,76,25,5,10,true},
 {13,352,480,8,33,20,2,11,true},{14,352,240,8,15,22,2,11,true},{15,352,288,8,22,18,2,11,false},
 {16,176,144,8,11,9,1,11,true},{17,1280,1024,16,256,20,5,16,false},{18,1280,960,16,192,25,5,16,false},
 {19,1024,768,16,128,24,4,16,false},{20,704,480,8,66,20,4,11,false},{21,704,576,8,66,24,4,11,false}};

// An id outside 1 to 21 is taken as format 11, 160x120, so decode has a usable geometry whatever
// the frame's fourth byte says.
inline const Fmt& fmt_by_id(int id) { if (id < 1 || id > 21) id = 11; return fmts[id - 1]; }

// Lists the (column, row) of every macroblock in coding order, group after group. The picture is
// cut into N vertical strips, each walked in a snake; each strip's path is cut into D / N regions
// of G macroblocks, and every group takes one macroblock from each region.
inline std::vector<std::pair<int,int>> order(const Fmt& f) {
  int R = (f.h + 15) / 16, w = f.rw, G = f.G, D = f.D, N = f.N;
  // path of strip t: list of (col,row)
  std::vector<std::vector<std::pair<int,int>>> path(N);
  for (int t = 0; t < N; ++t) {
    for (int row = 0; row < R; ++row) {
      int dirrow = row;
      // The snake restarts left to right at the top of each rectangular region. With 960x720 a
      // region is 108 / 12 = 9 rows, so row 9 runs left to right again, where the plain row parity
      // would run it right to left. Formats marked perrow use that plain parity.
      if (!f.perrow) dirrow = row % (G / w);  // region height G/w rows (rectangular)
      for (int a = 0; a < w; ++a) {
        int col = (dirrow % 2 == 0) ? a : w - 1 - a;
        path[t].push_back({t * w + col, row});
      }
    }
  }
  // An offset of half a region: half its rows, then half a row. For 720x480 it is (6 / 2) * 9 + 4
  // = 31.
  int c0 = ((G / w) / 2) * w + (w / 2);
  std::vector<std::pair<int,int>> out;
  for (int g = 0; g < G; ++g)
    for (int k = 0; k < D; ++k) {
      int i = k / N, t = k % N;
      // Neighbouring regions start at opposite places, in a checkerboard over region i and strip
      // t, so a group's macroblocks are spread out. In format 1, k = 1 falls in strip 1 with
      // offset 1 + 31 = 32, which is row 3, walked right to left, hence macroblock (12, 3). As g
      // runs through all G values, each region is covered exactly once.
      int off = ((i + t) % 2 == 0) ? k % G : (k + c0) % G;
      out.push_back(path[t][i * G + (off + g) % G]);
    }
  return out;
}

// Maps scan position to 8 * u + v, with u the horizontal and v the vertical frequency. Blocks are
// stored that way round throughout, so scan[1] = 8 is the first horizontal frequency, not the
// first vertical one.
static const int scan[64] = {0, 8, 1, 2, 9, 16, 24, 17, 10, 3, 4, 11, 18, 25, 32, 40,
 33, 26, 19, 12, 5, 6, 13, 20, 27, 34, 41, 48, 56, 49, 42, 35,
 28, 21, 14, 7, 15, 22, 29, 36, 43, 50, 57, 58, 51, 44, 37, 30,
 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63};
// Quantiser steps, picked by the index that msel gives. Index 38, the step 416, is the coarsest
// and is what choose_quant falls back to.
static const int Sstep[39] = {1,2,3,4,5,6,7,8,10,12,14,16,18,20,22,24,28,32,36,40,44,48,52,56,64,72,80,88,96,104,112,128,144,160,176,192,208,224,416};
// Luma weights by [u][v], with chroma's below. The zero at [0][0] is no weight: DC is handled
// apart and must not reach the divisions that use these tables.
static const int WtL[8][8] = {{0,32,34,36,36,38,84,88},{32,34,36,36,38,76,86,90},{34,36,38,38,80,82,90,96},{36,36,38,80,82,84,92,98},{36,38,80,82,84,86,96,202},{38,76,82,84,86,88,196,208},{84,86,90,92,96,196,218,232},{88,90,96,98,202,208,232,246}};
static const int WtC[8][8] = {{0,32,34,50,52,52,84,88},{32,34,50,50,52,76,86,182},{34,50,52,54,80,82,182,192},{50,50,54,80,82,168,186,394},{52,52,80,82,168,172,382,406},{52,76,82,168,172,354,394,418},{84,86,182,186,382,394,438,464},{88,182,192,394,406,418,464,492}};
// Step index by macroblock q (row) and block class (column). It never falls as q or the class
// grows, so raising either makes the step coarser or leaves it alone: q 0 with class 3 gives index
// 7, step 8.
static const int msel[16][4] = {{0,1,3,7},{1,3,7,11},{2,5,9,15},{3,7,11,17},{4,8,13,19},{5,9,15,21},{6,10,16,23},{7,11,17,24},{11,17,24,31},{12,18,25,32},{13,19,26,33},{14,20,27,34},{15,21,28,35},{16,23,30,37},{22,29,36,38},{29,36,38,38}};

// The scale factor of frequency k that the fast transforms leave out of their own arithmetic. The
// multiplier tables must carry it for both directions.
inline double afac(int k) { return k == 0 ? 1.0 : std::sqrt(2.0) * std::cos(k * std::numbers::pi / 16); }

struct Tables {
  // Dequantiser multipliers by luma or chroma, step index and scan position, not by [u][v] as in
  // T16 and T32. They are in units of 1/4096.
  int32_t M[2][39][64];
  // code list: map from (len, bits) to (run, level, eob)
  struct Code { int len; uint32_t bits; int run; int level; bool eob; };
  std::vector<Code> codes;
  // For every possible next 16 bits, the index in codes of the one code they begin with.
  std::vector<int> prefix16;
  // encoder
  int elen[63][512]; uint64_t ebits[63][512];
  // Quantised level by step index and coefficient + 2048, so it covers coefficients from -2048 to
  // 2047.
  int16_t lut[39][4096];
  int T16[2][8][8]; int T32[2][8][8];
  Tables();
};

inline uint32_t bits_of(const char* s) { uint32_t v = 0; for (; *s; ++s) v = v * 2 + (*s - '0'); return v; }

inline Tables::Tables() {
  // These factors cancel the shifts idct_pass2 applies to its inputs, and so go with the vertical
  // frequency v alone. Input 7 is shifted down by 2 there and is stored four times larger here;
  // input 1 is shifted up by 1 and stored at half size.
  const double g[8] = {1, 0.5, 1, 1, 1, 1, 2, 4};
  for (int c = 0; c < 2; ++c) for (int L = 0; L < 39; ++L) {
    M[c][L][0] = 262144;
    for (int p = 1; p < 64; ++p) {
      int e = scan[p], u = e / 8, v = e % 8;
      // For luma step 1 at scan position 1 this is 32 * 1024 * 1.38704 + 0.5, floored to 45451,
      // which makes level 1 a coefficient of 11 after the division by 4096.
      double x = Sstep[L] * double(c ? WtC[u][v] : WtL[u][v]) * 1024 * g[v] * afac(u) * afac(v) + 0.5;
      M[c][L][p] = int32_t(std::floor(x));
    }
  }
  struct SC { const char* b; int run, amp; };
  static const SC sc[] = {
   {"00",0,1},{"010",0,2},{"0111",1,1},{"1000",0,3},{"1001",0,4},
   {"10100",2,1},{"10101",1,2},{"10110",0,5},{"10111",0,6},
   {"110000",3,1},{"110001",4,1},{"110010",0,7},{"110011",0,8},
   {"1101000",5,1},{"1101001",6,1},{"1101010",2,2},{"1101011",1,3},{"1101100",1,4},{"1101101",0,9},{"1101110",0,10},{"1101111",0,11},
   {"11100000",7,1},{"11100001",8,1},{"11100010",9,1},{"11100011",10,1},{"11100100",3,2},{"11100101",4,2},{"11100110",2,3},{"11100111",1,5},{"11101000",1,6},{"11101001",1,7},{"11101010",0,12},{"11101011",0,13},{"11101100",0,14},{"11101101",0,15},{"11101110",0,16},{"11101111",0,17},
   {"111100000",11,1},{"111100001",12,1},{"111100010",13,1},{"111100011",14,1},{"111100100",5,2},{"111100101",6,2},{"111100110",3,3},{"111100111",4,3},{"111101000",2,4},{"111101001",2,5},{"111101010",1,8},{"111101011",0,18},{"111101100",0,19},{"111101101",0,20},{"111101110",0,21},{"111101111",0,22},
   {"1111100000",5,3},{"1111100001",3,4},{"1111100010",3,5},{"1111100011",2,6},{"1111100100",1,9},{"1111100101",1,10},{"1111100110",1,11},
   {"11111010000",6,3},{"11111010001",4,4},{"11111010010",3,6},{"11111010011",1,12},{"11111010100",1,13},{"11111010101",1,14},
   {"111110110000",7,2},{"111110110001",8,2},{"111110110010",9,2},{"111110110011",10,2},{"111110110100",7,3},{"111110110101",8,3},{"111110110110",4,5},{"111110110111",3,7},{"111110111000",2,7},{"111110111001",2,8},{"111110111010",2,9},{"111110111011",2,10},{"111110111100",2,11},{"111110111101",1,15},{"111110111110",1,16},{"111110111111",1,17}};
  // own codes for encoder
  std::map<std::pair<int,int>, std::pair<int,uint32_t>> own;
  // The listed strings lack the sign bit, which is appended here: 00 becomes 000 for +1 and 001
  // for -1 at run 0. The unsigned form is kept in own for the encoder's table.
  for (auto& s : sc) {
    int l = int(strlen(s.b));
    uint32_t b = bits_of(s.b);
    codes.push_back({l + 1, b << 1, s.run, s.amp, false});
    codes.push_back({l + 1, (b << 1) | 1, s.run, -s.amp, false});
    own[{s.run, s.amp}] = {l, b};
  }
  // The escape form: seven ones, an 8-bit amplitude and the sign, at run 0 only. It also covers
  // amplitudes that have a shorter code, so the decoder accepts both spellings while the encoder
  // picks the short one.
  for (int a = 1; a < 256; ++a) {
    codes.push_back({16, (0x7Fu << 9) | (uint32_t(a) << 1), 0, a, false});
    codes.push_back({16, (0x7Fu << 9) | (uint32_t(a) << 1) | 1, 0, -a, false});
  }
  codes.push_back({16, (0x7Fu << 9), 0, 0, false});
  codes.push_back({16, (0x7Fu << 9) | 1, 0, 0, false});
  // End of block, 0110, is the only entry with eob set.
  codes.push_back({4, 6, 0, 0, true});
  // From here on come codes with level 0. They place a zero after `run` skipped positions, so a
  // code with run n advances the scan by n + 1.
  codes.push_back({11, bits_of("11111001110"), 0, 0, false});
  codes.push_back({11, bits_of("11111001111"), 1, 0, false});
  for (int n = 0; n < 4; ++n) codes.push_back({12, (bits_of("1111101011") << 2) | n, 2 + n, 0, false});
  for (int n = 0; n < 64; ++n) codes.push_back({13, (bits_of("1111110") << 6) | n, n, 0, false});

  // Every code fills the 2^(16 - len) entries that begin with it; end of block fills 4096, from
  // 0x6000. The build aborts on an entry claimed twice or left empty, which proves that the list
  // is prefix-free and that any 16 bits decode to something.
  prefix16.assign(65536, -1);
  for (size_t i = 0; i < codes.size(); ++i) {
    const Code& c = codes[i];
    uint32_t base = c.bits << (16 - c.len);
    for (uint32_t j = 0; j < (1u << (16 - c.len)); ++j) { if (prefix16[base + j] != -1) abort(); prefix16[base + j] = int(i); }
  }
  for (int v : prefix16) if (v < 0) abort();
  // encoder table
  auto l0 = [&](int run, int& len) -> uint64_t {
    if (run == 0) { len = 11; return bits_of("11111001110"); }
    if (run == 1) { len = 11; return bits_of("11111001111"); }
    if (run <= 5) { len = 12; return (bits_of("1111101011") << 2) | (run - 2); }
    len = 13; return (bits_of("1111110") << 6) | run;
  };
  // Spells a level at run 0, by its own code where the list has one and by the 16-bit escape
  // otherwise.
  auto zero_run = [&](int level, int& len) -> uint64_t {
    int a = level < 0 ? -level : level; int sgn = level < 0;
    auto it = own.find({0, a});
    if (it != own.end()) { len = it->second.first + 1; return (uint64_t(it->second.second) << 1) | sgn; }
    len = 16; return (uint64_t(0x7F) << 9) | (uint64_t(a & 255) << 1) | sgn;
  };
  for (int run = 0; run < 63; ++run) for (int level = -256; level < 256; ++level) {
    int len; uint64_t b;
    int a = level < 0 ? -level : level;
    // A pair without a code of its own is split in two: a level-0 code for run - 1, which skips
    // run positions, then the level at run 0. Run 20 with level 3 takes 13 bits for the skip of 20
    // and 5 bits for 1000 and the sign, 18 in all.
    if (level == 0) b = l0(run, len);
    else if (own.count({run, a})) { len = own[{run, a}].first + 1; b = (uint64_t(own[{run, a}].second) << 1) | (level < 0); }
    else if (run == 0) b = zero_run(level, len);
    else { int l1, l2; uint64_t b1 = l0(run - 1, l1), b2 = zero_run(level, l2); len = l1 + l2; b = (b1 << l2) | b2; }
    elen[run][level + 256] = len; ebits[run][level + 256] = b;
  }
  // level luts
  for (int L = 0; L < 39; ++L) {
    int64_t S = Sstep[L];
    for (int c = -2048; c < 2048; ++c) {
      // Level n + 1 is reached when c exceeds S times the root mean square of n and n + 1, worked
      // in integers to stay exact. With step 8 the first limit is about 5.66, so 5 gives 0 and 6
      // gives 1; the next is about 12.65, so 12 gives 1 and 13 gives 2.
      int64_t n = 0, cc = int64_t(c) * c;
      while (S * S * (2 * (n + 1) * (n + 1) - 2 * (n + 1) + 1) < 2 * cc) ++n;
      lut[L][c + 2048] = int16_t(c < 0 ? -n : n);
    }
  }
  // These undo the scaling the forward transforms leave in their outputs. In both passes of fdct32
  // outputs 5 and 6 come out doubled and output 7 four times too large, which h divides out.
  // fdct16 halves outputs 1, 2, 3 and 5 relative to that, and e gives the bit back.
  const int h[8] = {1,1,1,1,1,2,2,4}; const int e[8] = {0,1,1,1,0,1,0,0};
  for (int c = 0; c < 2; ++c) for (int u = 0; u < 8; ++u) for (int v = 0; v < 8; ++v) {
    // DC takes no weight. Both multipliers leave it at twice the mean sample, which for samples of
    // -127 to 126 fits the 9-bit field of the stream.
    if (!u && !v) { T16[c][0][0] = 1024; T32[c][0][0] = 2048; continue; }
    double d = double(c ? WtC[u][v] : WtL[u][v]) * h[u] * h[v] * afac(u) * afac(v);
    T32[c][u][v] = int(std::floor(std::pow(2.0, 19) / d + 0.5));
    T16[c][u][v] = int(std::floor(std::pow(2.0, 18 + e[u] + e[v]) / d + 0.5));
  }
}

inline const Tables& tables() { static Tables t; return t; }

// ---------------- 16-bit helpers
inline int16_t w16(int32_t v) { return int16_t(uint16_t(uint32_t(v))); }
// The high half of a 16x16-bit product, rounded down, so a small negative product gives -1 and not
// 0. The transforms' exact results depend on that.
inline int16_t M16(int32_t a, int32_t k) { return int16_t((int32_t(int16_t(a)) * k) >> 16); }
// Sums, differences and left shifts wrap to 16 bits instead of saturating, as the format's
// arithmetic demands for extreme coefficients.
inline int16_t A(int32_t a, int32_t b) { return w16(int16_t(a) + int16_t(b)); }
inline int16_t Sb(int32_t a, int32_t b) { return w16(int16_t(a) - int16_t(b)); }
inline int16_t L(int32_t a, int n) { return w16(int32_t(uint32_t(int32_t(int16_t(a))) << n)); }
inline int16_t R(int32_t a, int n) { return int16_t(int16_t(a) >> n); }
inline uint8_t cl8(int v) { return v < 0 ? 0 : v > 255 ? 255 : uint8_t(v); }
// Keeps encoder samples within -127 to 126, the same range the YUY2 reader gets by clamping bytes
// to 1 to 254.
inline int clS(int v) { return v < -127 ? -127 : v > 126 ? 126 : v; }

// Fractions of 65536, scaled down to fit 16 bits: with the shift by 2 that follows in pass 1, K2
// stands for 1.4142, K3 for 1.0824 and K4 for 1.8478, and K1, doubled once more, for 2.6131. BIAS
// is 128.5 * 64: it turns samples back to unsigned and rounds the final shift by 6.
const int K1 = 21407, K2 = 23170, K3 = 17734, K4 = 30274, BIAS = 8224;

// The horizontal 8-point pass. Shifts come after the multiplications and subtractions, so low bits
// are already lost at that point; regrouping the terms would be the same mathematics but different
// output bits.
inline void idct_pass1(const int16_t* x, int16_t* y) {
  int16_t z10 = Sb(x[5], x[3]), z12 = Sb(x[1], x[7]), z11 = A(x[1], x[7]), z13 = A(x[3], x[5]);
  int16_t z5 = M16(A(z10, z12), K4);
  int16_t b10 = L(Sb(M16(z12, K3), z5), 2);
  int16_t b12 = L(Sb(z5, L(M16(z10, K1), 1)), 2);
  int16_t b7 = A(z11, z13), b11 = L(M16(Sb(z11, z13), K2), 2);
  int16_t b6 = Sb(b12, b7), b5 = Sb(b11, b6), b4 = A(b10, b5);
  int16_t e10 = A(x[0], x[4]), e11 = Sb(x[0], x[4]), e13 = A(x[2], x[6]);
  int16_t e12 = Sb(L(M16(Sb(x[2], x[6]), K2), 2), e13);
  int16_t t0 = A(e10, e13), t3 = Sb(e10, e13), t1 = A(e11, e12), t2 = Sb(e11, e12);
  y[0] = A(t0, b7); y[1] = A(t1, b6); y[2] = A(t2, b5); y[3] = Sb(t3, b4);
  y[4] = A(t3, b4); y[5] = Sb(t2, b5); y[6] = Sb(t1, b6); y[7] = Sb(t0, b7);
}
inline void idct_pass2(const int16_t* w, int16_t* r) {
  // Inputs are brought to one scale first, undoing the factors that the multipliers in M carry,
  // and the whole pass then works at half of pass 1's scale, which leaves room in 16 bits.
  int16_t a0 = R(w[0], 1), a1 = L(w[1], 1), a4 = R(w[4], 1), a6 = R(w[6], 1), a7 = R(w[7], 2);
  int16_t z10 = Sb(w[5], w[3]), z12 = Sb(a1, a7), z11 = A(a1, a7), z13 = A(w[3], w[5]);
  int16_t z5 = M16(A(z10, z12), K4);
  int16_t b10 = L(Sb(M16(z12, K3), z5), 1);
  int16_t b12 = L(Sb(z5, L(M16(z10, K1), 1)), 1);
  int16_t b7 = R(A(z11, z13), 1), b11 = L(M16(Sb(z11, z13), K2), 1);
  int16_t b6 = Sb(b12, b7), b5 = Sb(b11, b6), b4 = A(b10, b5);
  // The bias goes into both even terms, so every one of the eight outputs receives it once. A lone
  // DC of -56 arrives as -3584, halves to -1792, becomes 6432 with the bias and shifts down to
  // 100.
  int16_t e10 = A(A(a0, BIAS), a4), e11 = Sb(A(a0, BIAS), a4), e13 = R(A(w[2], a6), 1);
  int16_t e12 = Sb(L(M16(Sb(w[2], a6), K2), 1), e13);
  int16_t t0 = A(e10, e13), t3 = Sb(e10, e13), t1 = A(e11, e12), t2 = Sb(e11, e12);
  r[0] = A(t0, b7); r[1] = A(t1, b6); r[2] = A(t2, b5); r[3] = Sb(t3, b4);
  r[4] = A(t3, b4); r[5] = Sb(t2, b5); r[6] = Sb(t1, b6); r[7] = Sb(t0, b7);
}
// full: out[y][x]
inline void idct_full(const int16_t* X, uint8_t out[8][8]) {
  // The first pass runs over the horizontal frequencies, so W is already in output columns; the
  // second turns each column's vertical frequencies into rows. Both passes truncate, so swapping
  // them would change results.
  int16_t W[8][8];  // W[c][v]
  for (int v = 0; v < 8; ++v) { int16_t x[8], y[8]; for (int k = 0; k < 8; ++k) x[k] = X[8 * k + v]; idct_pass1(x, y); for (int c = 0; c < 8; ++c) W[c][v] = y[c]; }
  for (int c = 0; c < 8; ++c) { int16_t r[8]; idct_pass2(W[c], r); for (int y = 0; y < 8; ++y) out[y][c] = cl8(R(r[y], 6)); }
}
// Four outputs instead of eight, each at the middle of a pair of full-size samples. Input 4 is
// left out because its cosine is zero at those points, and inputs 5, 6 and 7 fold onto 3, 2 and 1
// with their sign reversed.
inline void h4(const int16_t* x, int16_t* q) {
  int16_t z10 = Sb(x[5], x[3]), z12 = Sb(x[1], x[7]);
  int16_t z5 = M16(A(z10, z12), K4);
  int16_t Aa = L(Sb(M16(z12, K3), z5), 1);
  int16_t Bb = L(Sb(z5, L(M16(z10, K1), 1)), 1);
  int16_t C = L(M16(Sb(x[2], x[6]), K2), 1);
  q[0] = A(A(x[0], C), Bb); q[1] = Sb(Sb(x[0], C), Aa); q[2] = A(Sb(x[0], C), Aa); q[3] = Sb(A(x[0], C), Bb);
}
// stage: 0 V8, 1 VE, 2 VO, 3 VP, 4 VF ; out rows x 4
inline int idct_reduced(const int16_t* X, int stage, uint8_t out[8][4]) {
  // The width is always halved through h4; `stage` chooses what happens vertically. Stage 0
  // returns eight rows, the others four.
  int16_t Q[4][8];
  for (int v = 0; v < 8; ++v) { int16_t x[8], q[4]; for (int k = 0; k < 8; ++k) x[k] = X[8 * k + v]; h4(x, q); for (int i = 0; i < 4; ++i) Q[i][v] = q[i]; }
  int rows = stage == 0 ? 8 : 4;
  for (int i = 0; i < 4; ++i) {
    const int16_t* w = Q[i];
    int16_t rr[8];
    if (stage <= 2) {
      int16_t r[8]; idct_pass2(w, r);
      // Stage 1 keeps the even rows of the full vertical pass and stage 2 the odd ones.
      for (int k = 0; k < rows; ++k) rr[k] = stage == 0 ? r[k] : stage == 1 ? r[2 * k] : r[2 * k + 1];
    } else if (stage == 3) {
      // The vertical twin of h4, with pass 2's input shifts and half scale. It gives rows halfway
      // between rows 0 and 1, 2 and 3 and so on.
      int16_t a0 = R(w[0], 1), a1 = L(w[1], 1), a6 = R(w[6], 1), a7 = R(w[7], 2);
      int16_t z10 = Sb(w[5], w[3]), z12 = Sb(a1, a7);
      int16_t z5 = M16(A(z10, z12), K4);
      int16_t Aa = Sb(M16(z12, K3), z5);
      int16_t Bb = Sb(z5, L(M16(z10, K1), 1));
      int16_t C = M16(Sb(w[2], a6), K2);
      int16_t s = A(a0, BIAS);
      rr[0] = A(A(s, C), Bb); rr[1] = Sb(Sb(s, C), Aa); rr[2] = A(Sb(s, C), Aa); rr[3] = Sb(A(s, C), Bb);
    } else {
      // steps 1..7 of pass 2
      int16_t a0 = R(w[0], 1), a1 = L(w[1], 1), a4 = R(w[4], 1), a6 = R(w[6], 1), a7 = R(w[7], 2);
      int16_t z10 = Sb(w[5], w[3]), z12 = Sb(a1, a7), z11 = A(a1, a7), z13 = A(w[3], w[5]);
      int16_t z5 = M16(A(z10, z12), K4);
      int16_t b10 = L(Sb(M16(z12, K3), z5), 1);
      int16_t b12 = L(Sb(z5, L(M16(z10, K1), 1)), 1);
      int16_t b7 = R(A(z11, z13), 1), b11 = L(M16(Sb(z11, z13), K2), 1);
      int16_t b6 = Sb(b12, b7), b5 = Sb(b11, b6), b4 = A(b10, b5);
      // Here rows 0 and 4 of the full pass are kept as they are, and the two outputs between them
      // are averages. Input 4 is added in one row of each averaged pair and subtracted in the
      // other, so it drops out and `s` stands alone.
      int16_t s = A(a0, BIAS), e10 = A(s, a4), e13 = R(A(w[2], a6), 1), C = M16(Sb(w[2], a6), K2);
      int16_t t0 = A(e10, e13), t3 = Sb(e10, e13);
      rr[0] = A(t0, b7);
      // The mean of full rows 1 and 3, formed from the shared terms without computing either row;
      // the truncation of the shift belongs to the result.
      rr[1] = A(A(s, Sb(C, e13)), R(Sb(b6, b4), 1));
      rr[2] = A(t3, b4);
      // Likewise the mean of full rows 5 and 7.
      rr[3] = Sb(Sb(s, Sb(C, e13)), R(A(b5, b7), 1));
    }
    for (int k = 0; k < rows; ++k) out[k][i] = cl8(R(rr[k], 6));
  }
  return rows;
}

// ---------------- bit reader / coefficient decoder
struct Reader { int32_t count; uint32_t buf; const uint8_t* p; const uint8_t* end; };
// Adds 16 bits under those already held. At the end of the data it does nothing, so count runs
// down, and may go below zero, while buf supplies zeros.
inline void refill(Reader& r) {
  if (r.p < r.end) {
    uint32_t word = (uint32_t(r.p[0]) << 8) | r.p[1];
    int sh = 16 - r.count;
    // A shift by 32 or more is undefined in C++, hence the test here and the one in consume.
    r.buf |= sh >= 32 ? 0 : (word << sh);
    r.count += 16; r.p += 2;
  }
}
inline void consume(Reader& r, int k) { r.count -= k; r.buf = k >= 32 ? 0 : r.buf << k; }

// returns field_dct; blocks[8][64]
inline int decode_mb(Reader& r, int16_t blocks[8][64]) {
  const Tables& T = tables();
  if (r.count <= 16) refill(r);
  uint32_t top5 = r.buf >> 27; consume(r, 5);
  int q = top5 >> 1, fd = top5 & 1;
  for (int k = 0; k < 8; ++k) {
    if (r.count <= 16) refill(r);
    uint32_t t = r.buf >> 21; consume(r, 11);
    // DC is a signed 9-bit number: 456 stands for -56. It is scaled by 64, the unit in which the
    // inverse transform shifts down by 6 at its end.
    int dc = int(t >> 2); if (dc >= 256) dc -= 512;
    int cls = t & 3;
    for (int i = 0; i < 64; ++i) blocks[k][i] = 0;
    blocks[k][0] = int16_t(dc * 64);
    const int32_t* Mx = T.M[k >= 4][msel[q][cls]];
    // `next` is the scan position after the last coefficient placed; it starts at 1 because DC is
    // done.
    int next = 1;
    for (;;) {
      if (r.count < 16) refill(r);
      // find code: match against list by peeking
      const Tables::Code* found = &T.codes[T.prefix16[r.buf >> 16]];
      // A code that would need more bits than are left ends the block and is not consumed, which
      // is how the loop stops on the zeros after the data.
      if (r.count < found->len) break;
      consume(r, found->len);
      if (found->eob) break;
      int p = next + found->run;
      // A run past position 63 ends the block too, with its code already consumed. A block filled
      // up to position 63 still needs its end code, or the next code is swallowed here.
      if (p > 63) break;
      int64_t prod = int64_t(found->level) * Mx[p];
      // Division rounding down, not toward zero: with multiplier 45451, level 1 gives 11 and level
      // -1 gives -12. The low 16 bits are then kept, so large products wrap.
      int64_t fl = prod >= 0 ? prod / 4096 : -((-prod + 4095) / 4096);
      blocks[k][scan[p]] = w16(int32_t(fl & 0xFFFF));
      next = p + 1;
    }
  }
  return fd;
}

// ---------------- writers
// area[16][32]
inline void write_px(int layout, uint8_t* dst, int stride, const uint8_t area[16][32], int width, int rows) {
  static const int KR[4] = {22458, 25226, 26149, 29372}, KGb[4] = {5512, 3001, 3209, 1747}, KGr[4] = {11439, 7499, 13320, 8731}, KB[4] = {28384, 29724, 16525, 17305};
  for (int r = 0; r < rows; ++r) {
    uint8_t* line = dst + ptrdiff_t(r) * stride;
    const uint8_t* s = area[r];
    // Cb is at column 24 and Cr at 16, so the byte order here is Y, Cb, Y, Cr. Layout 9 has the
    // same order in 16-bit little-endian words, each sample times four.
    if (layout == 0) { for (int k = 0; k < width / 2; ++k) { line[4*k] = s[2*k]; line[4*k+1] = s[24+k]; line[4*k+2] = s[2*k+1]; line[4*k+3] = s[16+k]; } continue; }
    if (layout == 9) { for (int k = 0; k < width / 2; ++k) { int v[4] = {s[2*k]*4, s[24+k]*4, s[2*k+1]*4, s[16+k]*4}; for (int i = 0; i < 4; ++i) { line[8*k+2*i] = uint8_t(v[i] & 255); line[8*k+2*i+1] = uint8_t(v[i] >> 8); } } continue; }
    // For the RGB layouts the number encodes the pixel size, 4 bytes if odd and 3 if even.
    int bpp = (layout % 2) ? 4 : 3;
    bool full = layout == 3 || layout == 4 || layout == 7 || layout == 8;
    bool b709 = layout >= 5;
    int ci = (full ? 2 : 0) + (b709 ? 1 : 0);
    for (int x = 0; x < width; ++x) {
      int Y = s[x], Cr = s[16 + x / 2], Cb = s[24 + x / 2];
      auto fl = [](int64_t a, int64_t d) { return a >= 0 ? a / d : -((-a + d - 1) / d); };
      int B, G, Rr;
      if (!full) {
        int u = (Cb - 128) * 256, v = (Cr - 128) * 256;
        // Each product is rounded down separately before the sum, as a 16-bit high multiply does.
        // Green is floored after the subtraction from 32, so its halves round differently from
        // those of a negated sum.
        int b = int(fl(fl(int64_t(u) * KB[ci], 65536) + 32, 64));
        int g = int(fl(32 - (fl(int64_t(v) * KGr[ci], 65536) + fl(int64_t(u) * KGb[ci], 65536)), 64));
        int rr = int(fl(fl(int64_t(v) * KR[ci], 65536) + 32, 64));
        B = cl8(Y + b); G = cl8(Y + g); Rr = cl8(Y + rr);
      } else {
        int u = (Cb - 128) * 256, v = (Cr - 128) * 128;
        // Stretches luma of 16 to 235 over 0 to 255. The 580 takes off the black level and adds
        // half a unit: Y = 16 gives (596 - 580) / 32 = 0, and Y = 235 gives (8756 - 580) / 32,
        // floored to 255.
        int y = int(fl(int64_t(Y) * 128 * 19077, 65536));
        int b = int(fl(int64_t(u) * KB[ci], 65536)) - 580, rr = int(fl(int64_t(v) * KR[ci], 65536)) - 580;
        int g = int(fl(int64_t(u) * KGb[ci], 65536) + fl(int64_t(v) * KGr[ci], 65536)) + 580;
        B = cl8(int(fl(y + b, 32))); G = cl8(int(fl(y - g, 32))); Rr = cl8(int(fl(y + rr, 32)));
      }
      uint8_t* d = line + x * bpp;
      // The fourth byte repeats red instead of holding a constant.
      d[0] = uint8_t(B); d[1] = uint8_t(G); d[2] = uint8_t(Rr); if (bpp == 4) d[3] = uint8_t(Rr);
    }
  }
}

// ---------------- decode driver
inline uint32_t be24(const uint8_t* p) { return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]; }
typedef void (*writer_fn)(void*, int32_t, const uint8_t*, int32_t, int32_t);

inline void decode(uint32_t flags, uint8_t* pic, int stride, int bpp, int layout, const uint8_t* frame, writer_fn custom = nullptr) {
  const Fmt& f = fmt_by_id(frame[3]);
  int S = f.S;
  int sel = (flags >> 16) & 15, first = 0, last = S;
  // Decodes a half or a quarter of the slices, so that several calls can share a frame; any other
  // selector takes them all. Since groups are spread over the picture, each part touches scattered
  // macroblocks.
  switch (sel) { case 2: last = S/2; break; case 3: first = S/2; break; case 4: last = S/4; break; case 5: first = S/4; last = S/2; break; case 6: first = S/2; last = 3*S/4; break; case 7: first = 3*S/4; break; }
  // Mode 1 halves the width only and mode 2 both dimensions. The second flag has no effect without
  // the first.
  int mode = !(flags & 0x100000) ? 0 : !(flags & 0x200000) ? 1 : 2;
  int Hp = mode == 2 ? f.h / 2 : f.h;
  auto ord = order(f);
  alignas(32) uint8_t area[16][32];
  // A recognisable filler, so that a sample which no block wrote shows in the output.
  memset(area, 0xEE, sizeof area);
  int16_t blocks[8][64];
  for (int s = first; s < last; ++s) {
    // A slice ends where the next one's offset points, so the table has S + 1 entries, and each
    // slice starts with an empty reader.
    Reader r{0, 0, frame + be24(frame + 4 + 3 * s), frame + be24(frame + 7 + 3 * s)};
    // The same split as in encode, and it must stay so. With 54 groups in 8 slices, slice 0 has
    // groups 0 to 5 and slice 1 has 6 to 12.
    for (int g = s * f.G / S; g < (s + 1) * f.G / S; ++g)
      for (int m = 0; m < f.D; ++m) {
        auto [c, row] = ord[g * f.D + m];
        int fd = decode_mb(r, blocks);
        auto put8 = [&](int b, int y0, int x0, int pitchrows) { uint8_t o[8][8]; idct_full(blocks[b], o); for (int y = 0; y < 8; ++y) for (int x = 0; x < 8; ++x) area[y0 + y * pitchrows][x0 + x] = o[y][x]; };
        auto putr = [&](int b, int stage, int y0, int x0, int pitchrows) { uint8_t o[8][4]; int n = idct_reduced(blocks[b], stage, o); for (int y = 0; y < n; ++y) for (int x = 0; x < 4; ++x) area[y0 + y * pitchrows][x0 + x] = o[y][x]; };
        int width, rows, cs, rs;
        if (mode == 0) {
          int lo = fd ? 1 : 8, pr = fd ? 2 : 1;
          put8(0, 0, 0, pr); put8(1, 0, 8, pr); put8(2, lo, 0, pr); put8(3, lo, 8, pr);
          put8(4, 0, 16, pr); put8(5, lo, 16, pr); put8(6, 0, 24, pr); put8(7, lo, 24, pr);
          // The bottom row of macroblocks may be cut: 1080 lines leave 1080 - 16 * 67 = 8.
          width = 16; rows = std::min(16, Hp - 16 * row); cs = 16; rs = 16;
        } else if (mode == 1) {
          int lo = fd ? 1 : 8, pr = fd ? 2 : 1;
          putr(0, 0, 0, 0, pr); putr(1, 0, 0, 4, pr); putr(2, 0, lo, 0, pr); putr(3, 0, lo, 4, pr);
          putr(4, 0, 0, 16, pr); putr(5, 0, lo, 16, pr); putr(6, 0, 0, 24, pr); putr(7, 0, lo, 24, pr);
          width = 8; rows = std::min(16, Hp - 16 * row); cs = 8; rs = 16;
        } else {
          if (!(flags & 0x2000000)) {
            if (!fd) { for (int b = 0; b < 8; ++b) { int y0 = (b == 2 || b == 3 || b == 5 || b == 7) ? 4 : 0; int x0 = b < 4 ? (b & 1) * 4 : b < 6 ? 16 : 24; putr(b, 4, y0, x0, 1); } }
            else { for (int b = 0; b < 8; ++b) { bool second = (b == 2 || b == 3 || b == 5 || b == 7); int x0 = b < 4 ? (b & 1) * 4 : b < 6 ? 16 : 24; putr(b, second ? 3 : 1, second ? 1 : 0, x0, 2); } }
          } else {
            bool ff = flags & 0x1000000;
            // One field only: a frame macroblock gives every other row of all eight blocks, while
            // a field macroblock gives all eight rows of the four blocks of the chosen field.
            if (!fd) { for (int b = 0; b < 8; ++b) { int y0 = (b == 2 || b == 3 || b == 5 || b == 7) ? 4 : 0; int x0 = b < 4 ? (b & 1) * 4 : b < 6 ? 16 : 24; putr(b, ff ? 1 : 2, y0, x0, 1); } }
            else { int bs[4] = {0, 1, 4, 6}; if (!ff) { bs[0] = 2; bs[1] = 3; bs[2] = 5; bs[3] = 7; } int xs[4] = {0, 4, 16, 24}; for (int i = 0; i < 4; ++i) putr(bs[i], 0, 0, xs[i], 1); }
          }
          width = 8; rows = std::min(8, Hp - 8 * row); cs = 8; rs = 8;
        }
        uint8_t* d = pic + ptrdiff_t(c) * cs * bpp + ptrdiff_t(row) * rs * stride;
        if (custom) custom(d, stride, &area[0][0], width, rows);
        else write_px(layout, d, stride, area, width, rows);
      }
  }
}


// Division rounding down for a positive divisor, standing in for an arithmetic right shift.
inline int64_t flo(int64_t a, int64_t d) { return a >= 0 ? a / d : -((-a + d - 1) / d); }

// in[16][32]
inline void read_px(int layout, bool whole_sum, const uint8_t* src, int stride, int16_t in[16][32], int rows) {
  static const int C[4][10] = {
    {9798, 19235, 3736, 8160, 5655, 11103, 16758, 16758, 14033, 2725},
    {6966, 23436, 2366, 8160, 3840, 12918, 16758, 16758, 15221, 1537},
    {8414, 16519, 3208, 7136, 4857, 9535, 14392, 14392, 12052, 2341},
    {5983, 20127, 2032, 7136, 3298, 11094, 14392, 14392, 13073, 1320}};
  for (int r = 0; r < rows; ++r) {
    const uint8_t* line = src + ptrdiff_t(r) * stride;
    int16_t* o = in[r];
    if (layout == 0) {
      for (int k = 0; k < 8; ++k) {
        auto f = [](int x) { x = x < 1 ? 1 : x > 254 ? 254 : x; return x - 128; };
        o[2*k] = f(line[4*k]); o[24+k] = f(line[4*k+1]); o[2*k+1] = f(line[4*k+2]); o[16+k] = f(line[4*k+3]);
      }
      continue;
    }
    if (layout == 9) {
      auto wv = [&](int i) { int w = line[2*i] | (line[2*i+1] << 8); return clS(((w + 2) >> 2) - 128); };
      for (int k = 0; k < 8; ++k) { o[2*k] = wv(4*k); o[24+k] = wv(4*k+1); o[2*k+1] = wv(4*k+2); o[16+k] = wv(4*k+3); }
      continue;
    }
    int bpp = (layout % 2) ? 4 : 3;
    bool full = layout == 3 || layout == 4 || layout == 7 || layout == 8;
    int ci = (full ? 2 : 0) + (layout >= 5 ? 1 : 0);
    const int* K = C[ci];
    int Rv[16], Gv[16], Bv[16];
    for (int x = 0; x < 16; ++x) { Bv[x] = line[x*bpp]; Gv[x] = line[x*bpp+1]; Rv[x] = line[x*bpp+2]; }
    for (int x = 0; x < 16; ++x) {
      // Luma in units of 1/64. K[3] removes 128 and adds the rounding half at once: 8160 / 64 is
      // 127.5, and the 7136 of the compressed range is 111.5, as black then sits at 16.
      int64_t t = (flo(int64_t(Rv[x]) * K[0], 512) - K[3]) + (flo(int64_t(Gv[x]) * K[1], 512) + flo(int64_t(Bv[x]) * K[2], 512));
      o[x] = clS(int(flo(t, 64)));
    }
    for (int k = 0; k < 8; ++k) {
      int Rs = Rv[2*k] + Rv[2*k+1], Gs = Gv[2*k] + Gv[2*k+1], Bs = Bv[2*k] + Bv[2*k+1];
      int64_t cb, cr;
      // Chroma comes from the sum of two neighbouring pixels. The two ways differ only in where
      // they round down. For two grey pixels of value 7 the sums are 14, and the separate products
      // give 229 - 77 - 151 = 1 for Cb where the whole sum gives 0, which can tip the final
      // rounding.
      if (!whole_sum) {
        cb = flo(Bs * 64LL * K[6], 65536) - flo(Rs * 64LL * K[4], 65536) - flo(Gs * 64LL * K[5], 65536);
        cr = flo(Rs * 64LL * K[7], 65536) - flo(Gs * 64LL * K[8], 65536) - flo(Bs * 64LL * K[9], 65536);
      } else {
        cb = flo(int64_t(K[6]) * Bs - int64_t(K[4]) * Rs - int64_t(K[5]) * Gs, 1024);
        cr = flo(int64_t(K[7]) * Rs - int64_t(K[8]) * Gs - int64_t(K[9]) * Bs, 1024);
      }
      o[24+k] = clS(int(flo(cb + 32, 64)));
      o[16+k] = clS(int(flo(cr + 32, 64)));
    }
  }
}

// 16-bit fdct; src points at first sample, pitch in values
inline int fdct16(const int16_t* src, int pitch, int chroma, int16_t* X) {
  const Tables& T = tables();
  const int k1 = 21407, k2 = 23170, k3 = 17734, k5 = 25080;
  int16_t P[8][8];  // P[j][v]
  for (int j = 0; j < 8; ++j) {
    int16_t x[8]; for (int i = 0; i < 8; ++i) x[i] = src[i * pitch + j];
    int16_t d07 = Sb(x[0], x[7]), d16 = Sb(x[1], x[6]), d25 = Sb(x[2], x[5]), d34 = Sb(x[3], x[4]);
    int16_t s07 = A(x[0], x[7]), s16 = A(x[1], x[6]), s25 = A(x[2], x[5]), s34 = A(x[3], x[4]);
    int16_t t10 = A(s07, s34), t13 = Sb(s07, s34), t11 = A(s16, s25), t12 = Sb(s16, s25);
    // Small values are shifted up before each high multiply, to keep the fraction bits it would
    // otherwise drop.
    int16_t z1 = M16(L(A(t12, t13), 5), k2), p = L(t13, 4);
    int16_t o[8];
    o[0] = L(A(t10, t11), 4); o[4] = L(Sb(t10, t11), 4); o[2] = R(A(p, z1), 1); o[6] = L(Sb(p, z1), 1);
    int16_t u10 = A(d34, d25), u11 = A(d25, d16), u12 = A(d16, d07);
    int16_t z5 = M16(L(Sb(u10, u12), 5), k5);
    int16_t z2 = A(M16(L(u10, 6), k3), z5);
    int16_t z4 = A(L(M16(L(u12, 6), k1), 1), z5);
    int16_t z3 = M16(L(u11, 6), k2);
    int16_t q = L(d07, 5), z13 = Sb(q, z3), z11 = A(q, z3);
    o[3] = R(Sb(R(z13, 1), R(z2, 1)), 1); o[5] = A(R(z13, 1), R(z2, 1));
    int16_t n = R(Sb(z11, z4), 1); o[1] = R(A(z4, n), 1); o[7] = L(n, 2);
    for (int v = 0; v < 8; ++v) P[j][v] = o[v];
  }
  for (int v = 0; v < 8; ++v) {
    int16_t y[8]; for (int j = 0; j < 8; ++j) y[j] = P[j][v];
    int16_t d07 = Sb(y[0], y[7]), d16 = Sb(y[1], y[6]), d25 = Sb(y[2], y[5]), d34 = Sb(y[3], y[4]);
    // The second pass halves its sums at once, as the first pass's outputs are too large to be
    // added again in 16 bits.
    int16_t s07 = R(A(y[0], y[7]), 1), s16 = R(A(y[1], y[6]), 1), s25 = R(A(y[2], y[5]), 1), s34 = R(A(y[3], y[4]), 1);
    int16_t t10 = A(s07, s34), t13 = Sb(s07, s34), t11 = A(s16, s25), t12 = Sb(s16, s25);
    int16_t z1 = M16(A(R(t12, 1), R(t13, 1)), k2);
    int16_t g[8];
    g[0] = A(R(t10, 1), R(t11, 1)); g[4] = Sb(R(t10, 1), R(t11, 1)); g[2] = A(R(t13, 2), z1); g[6] = L(Sb(R(t13, 2), z1), 2);
    int16_t e07 = R(d07, 1), e16 = R(d16, 1), e25 = R(d25, 1), e34 = R(d34, 1);
    int16_t u10 = A(e34, e25), u11 = A(e25, e16), u12 = A(e16, e07);
    int16_t z5 = M16(Sb(R(u10, 1), R(u12, 1)), k5);
    int16_t z2 = A(M16(u10, k3), z5);
    int16_t z4 = A(L(M16(L(R(u12, 1), 1), k1), 1), z5);
    int16_t z3 = M16(u11, k2);
    int16_t q = R(e07, 1), z13 = Sb(q, z3), z11 = A(q, z3);
    g[3] = Sb(R(z13, 1), R(z2, 1)); g[5] = L(A(R(z13, 1), R(z2, 1)), 1);
    int16_t n = R(Sb(z11, z4), 1); g[1] = A(z4, n); g[7] = L(n, 3);
    // T16 leaves the coefficient at double size; adding 1 and halving rounds it.
    for (int u = 0; u < 8; ++u) X[8 * u + v] = R(A(M16(g[u], T.T16[chroma][u][v]), 1), 1);
  }
  int a = 0; for (int k = 1; k < 64; ++k) a = std::max(a, std::abs(int(X[k]))); return a;
}

// The same transform with the passes the other way round, horizontal first, and more fraction
// bits, so its coefficients may differ slightly from fdct16's. It computes in 64 bits and aborts
// where one of the checked values would not fit 32.
inline int fdct32(const int16_t* src, int pitch, int chroma, int16_t* X) {
  const Tables& T = tables();
  const int64_t A1 = 5793, A2 = 4433, A3 = 10703, A4 = 3135;
  int64_t H[8][8];  // H[i][u]
  for (int i = 0; i < 8; ++i) {
    int64_t x[8]; for (int j = 0; j < 8; ++j) x[j] = src[i * pitch + j];
    int64_t d07 = x[0]-x[7], d16 = x[1]-x[6], d25 = x[2]-x[5], d34 = x[3]-x[4];
    int64_t s07 = x[0]+x[7], s16 = x[1]+x[6], s25 = x[2]+x[5], s34 = x[3]+x[4];
    int64_t t10 = s07+s34, t13 = s07-s34, t11 = s16+s25, t12 = s16-s25;
    int64_t z1 = (t12 + t13) * A1;
    int64_t* Rr = H[i];
    Rr[0] = (t10 + t11) * (1 << 17); Rr[4] = (t10 - t11) * (1 << 17);
    Rr[2] = (t13 * 8192 + z1) * 16; Rr[6] = (t13 * 8192 - z1) * 32;
    int64_t u10 = d34 + d25, u11 = d25 + d16, u12 = d16 + d07;
    int64_t z5 = (u10 - u12) * A4, z2 = u10 * A2 + z5, z4 = u12 * A3 + z5, z3 = u11 * A1;
    int64_t z11 = d07 * 8192 + z3, z13 = d07 * 8192 - z3;
    // The unequal factors double output 5 and multiply output 7 by four, as the factor 32 above
    // does for output 6. T32 divides them out again.
    Rr[1] = (z11 + z4) * 16; Rr[3] = (z13 - z2) * 16; Rr[5] = (z13 + z2) * 32; Rr[7] = (z11 - z4) * 64;
    for (int u = 0; u < 8; ++u) if (Rr[u] != int32_t(Rr[u])) abort();
  }
  auto sr = [](int64_t a, int n) { return a >> n; };
  for (int u = 0; u < 8; ++u) {
    int64_t w[8]; for (int i = 0; i < 8; ++i) w[i] = H[i][u];
    int64_t d07 = w[0]-w[7], d16 = w[1]-w[6], d25 = w[2]-w[5], d34 = w[3]-w[4];
    int64_t s07 = w[0]+w[7], s16 = w[1]+w[6], s25 = w[2]+w[5], s34 = w[3]+w[4];
    int64_t t10 = s07+s34, t13 = s07-s34, t11 = s16+s25, t12 = s16-s25;
    for (int64_t vv : {d07,d16,d25,d34,s07,s16,s25,s34,t10,t13,t11,t12}) if (vv != int32_t(vv)) abort();
    int64_t z1 = sr(t12 + t13, 13) * A1;
    int64_t G[8];
    G[0] = sr(t10 + t11, 13); G[4] = sr(t10 - t11, 13); G[2] = sr(t13 + z1, 13); G[6] = sr(t13 - z1, 12);
    int64_t u10 = d34 + d25, u11 = d25 + d16, u12 = d16 + d07;
    int64_t z5 = sr(u10 - u12, 13) * A4, z2 = sr(u10, 13) * A2 + z5, z4 = sr(u12, 13) * A3 + z5, z3 = sr(u11, 13) * A1;
    int64_t z11 = d07 + z3, z13 = d07 - z3;
    G[1] = sr(z11 + z4, 13); G[3] = sr(z13 - z2, 13); G[5] = sr(z13 + z2, 12); G[7] = sr(z11 - z4, 11);
    // Rounds to nearest: 524288 is half of 2^20.
    for (int v = 0; v < 8; ++v) { int64_t pr = G[v] * T.T32[chroma][u][v] + 524288; if (pr != int32_t(pr)) abort(); X[8 * u + v] = w16(int32_t(pr >> 20)); }
  }
  int a = 0; for (int k = 1; k < 64; ++k) a = std::max(a, std::abs(int(X[k]))); return a;
}

struct Blk { std::vector<std::pair<int,int>> rl; int cls; int red; int acbits; int act; int16_t X[64]; };
struct MB { int fd; int q; int bits; Blk b[8]; };

// Quantises one block with step index L and stores its run and level pairs. The bit count covers
// those codes only, neither the header nor the end code. It overwrites the block's list, so the
// list belongs to whatever step was tried last.
inline int quant_block(Blk& b, int L) {
  const Tables& T = tables();
  b.rl.clear(); int p = 0, bits = 0;
  for (int k = 1; k < 64; ++k) {
    int c = b.X[scan[k]];
    if (c < -2048 || c > 2047) abort();
    int lv = T.lut[L][c + 2048];
    // Levels beyond 255 have no code. The run counts the zeros since the last coded position, at
    // most 62.
    if (lv) { if (lv < -255 || lv > 255) abort(); int run = k - p - 1; b.rl.push_back({run, lv}); bits += T.elen[run][lv + 256]; p = k; }
  }
  b.acbits = bits; return bits;
}
inline int mb_bits(MB& m, int q) { int s = 0; for (auto& b : m.b) s += quant_block(b, msel[q][b.cls]); return s; }

// Fits the group's coefficient bits into the budget by moving one macroblock at a time by one q.
// The records stay a staircase: all have the same q, or those from some index on have one more.
// Starting from the previous group's values keeps the quality even over the picture.
inline void choose_quant(std::vector<MB>& recs, int minq, int budget) {
  int count = int(recs.size());
  int total = 0, qsum = 0;
  for (auto& r : recs) { r.bits = mb_bits(r, r.q); total += r.bits; qsum += r.q; }
  // Finds the first record with the higher q from the sum alone. With 25 records and three of them
  // raised, the sum is 3 above a multiple of 25, so s = 24 - 27 % 25 = 22. When all are equal, s
  // is 0.
  int s = count - 1 - ((count - 1 + qsum) % count);
  if (total <= budget) {
    int i = s;
    for (;;) {
      // Record i has the highest q of the group, so once it is at the minimum all of them are.
      if (recs[i].q == minq) break;
      int nb = mb_bits(recs[i], recs[i].q - 1);
      total = total - recs[i].bits + nb; recs[i].bits = nb;
      if (total > budget) break;
      recs[i].q -= 1; i = (i + 1) % count;
    }
    // The trial that broke the budget left its lists in the record, so they are made again with
    // the q that is kept.
    int nb = mb_bits(recs[i], recs[i].q); total = total - recs[i].bits + nb; recs[i].bits = nb;
    return;
  }
  int i = s;
  for (;;) {
    // Raising goes downward from the step in the staircase. Record 0 is the last to rise on each
    // level, so when it reaches 15 all have.
    if (i > 0) i--; else { if (recs[0].q == 15) break; i = count - 1; }
    recs[i].q += 1; if (recs[i].q > 15) abort();
    int nb = mb_bits(recs[i], recs[i].q); total = total - recs[i].bits + nb; recs[i].bits = nb;
    if (total <= budget) return;
  }
  // With every q at 15, blocks move to class 3, the coarsest step, from the last block of the
  // group backwards until the bits fit.
  for (int r = count - 1; r >= 0; --r) for (int k = 7; k >= 0; --k) {
    Blk& b = recs[r].b[k]; if (b.cls == 3) continue;
    b.cls = 3; int before = b.acbits; total += quant_block(b, 38) - before;
    if (total <= budget) return;
  }
  // As a last resort whole blocks lose their coefficients and keep DC. If even that is too much,
  // the group goes over its budget.
  for (int r = count - 1; r >= 0; --r) for (int k = 7; k >= 0; --k) {
    Blk& b = recs[r].b[k]; total -= b.acbits; b.acbits = 0; b.rl.clear();
    if (total <= budget) return;
  }
}

typedef void (*reader_fn)(const void*, int32_t, int16_t*, int32_t, int32_t);

// arith: 0 -> level 0 (fdct32, per product), 1 -> level 1 (fdct16, per product), 2 -> level 2 (fdct16, whole sum)
inline std::vector<uint8_t> encode(const uint8_t* pic, int stride, int bpp, int layout, int w, int h, int capacity, int quality, uint32_t flags, int arith, reader_fn custom = nullptr) {
  // Only the listed picture sizes can be encoded; any other gives an empty result.
  const Fmt* fp = nullptr; for (auto& f : fmts) if (f.w == w && f.h == h) fp = &f;
  if (!fp) return {};
  const Fmt& f = *fp;
  int H = 3 * f.S + 8;
  int minq = quality - 4 <= 15 ? quality - 4 : 15;
  std::vector<uint8_t> out(H, 0);
  out[0] = 'Z'; out[1] = 'O'; out[2] = 'K'; out[3] = uint8_t(f.id);
  // Rounded down to even, because slices end on 16-bit boundaries and the last one's padding must
  // not pass the capacity.
  int64_t payload = int64_t(capacity) - H; payload &= ~int64_t(1);
  auto ord = order(f);
  std::vector<MB> recs(f.D);
  for (auto& r : recs) { r.fd = 0; r.q = minq; }
  int done = 0; size_t oi = 0;
  // The slice's bits not yet stored: `held` of them, most significant first, in `acc`.
  uint64_t acc = 0;
  int held = 0;
  // Only whole 16-bit units go to `out`, so its size lags behind by the bits held.
  auto put = [&](uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      acc = (acc << 1) | ((v >> i) & 1);
      if (++held == 16) { out.push_back(uint8_t(acc >> 8)); out.push_back(uint8_t(acc)); acc = 0; held = 0; }
    }
  };
  for (int k = 0; k < f.S; ++k) {
    uint32_t pos = uint32_t(out.size());
    out[4 + 3*k] = uint8_t(pos >> 16); out[5 + 3*k] = uint8_t(pos >> 8); out[6 + 3*k] = uint8_t(pos);
    acc = 0; held = 0;
    int e = (k + 1) * f.G / f.S;
    for (int wgrp = done + 1; wgrp <= e; ++wgrp) {
      // The target counts from the start of the frame, so bits one group leaves are there for the
      // next. For format 1 with a capacity of 120000, H is 32 and group 27 of 54 may end at 32 +
      // 59984 = 60016.
      int64_t target = H + (int64_t(wgrp) * payload) / f.G;  // C++ truncates toward zero
      int64_t written = int64_t(out.size());
      int pending = held;
      // The 125 bits are each macroblock's fixed cost: 5 for its header, 8 * 11 for the block
      // headers and 8 * 4 for the end codes. choose_quant deals with the rest alone.
      int64_t bb = 8 * (target - written) - 125LL * f.D - pending;
      int budget = bb > INT32_MAX ? INT32_MAX : bb < INT32_MIN ? INT32_MIN : int(bb);
      for (int m = 0; m < f.D; ++m) {
        auto [c, r] = ord[oi++];
        alignas(16) int16_t in[16][32];
        memset(in, 0x55, sizeof in);
        int rows = h - 16 * r;
        const uint8_t* src = pic + 16 * (ptrdiff_t(c) * bpp + ptrdiff_t(r) * stride);
        int rr = rows >= 16 ? 16 : rows;
        if (custom) custom(src, stride, &in[0][0], 16, rr); else read_px(layout, arith == 2, src, stride, in, rr);
        // Lines below the picture become 0, mid-grey, in luma and chroma alike.
        for (int y = rr; y < 16; ++y) for (int x = 0; x < 32; ++x) in[y][x] = 0;
        MB& mb = recs[m];
        // analysis
        int fd = 0;
        if (!(flags & 0x08000000)) {
          int S1 = 0, S2 = 0;
          for (int y = 0; y < 15; ++y) for (int x = 0; x < 16; ++x) S1 += std::abs(in[y][x] - in[y+1][x]);
          for (int y = 0; y < 14; ++y) for (int x = 0; x < 16; ++x) S2 += std::abs(in[y][x] - in[y+2][x]);
          // Field coding is chosen when neighbouring lines differ clearly more than lines two
          // apart. Lines alternating between 0 and 10 give S1 = 2400 and S2 = 0; a ramp of 1 per
          // line gives 240 and 448 and stays a frame macroblock.
          fd = (S1 - S2) > 40;
        }
        mb.fd = fd;
        int pitch = fd ? 64 : 32;
        const int16_t* first = &in[0][0]; const int16_t* second = fd ? &in[1][0] : &in[8][0];
        auto T = [&](const int16_t* s, int chroma, int16_t* X) { return arith == 0 ? fdct32(s, pitch, chroma, X) : fdct16(s, pitch, chroma, X); };
        mb.b[0].act = T(first, 0, mb.b[0].X); mb.b[1].act = T(first + 8, 0, mb.b[1].X);
        mb.b[2].act = T(second, 0, mb.b[2].X); mb.b[3].act = T(second + 8, 0, mb.b[3].X);
        mb.b[4].act = T(first + 16, 1, mb.b[4].X); mb.b[5].act = T(second + 16, 1, mb.b[5].X);
        mb.b[6].act = T(first + 24, 1, mb.b[6].X); mb.b[7].act = T(second + 24, 1, mb.b[7].X);
        // One sample pair is enough to mark the block: Cr 40 with Cb -10 does, as 40 - 20 is above
        // 6. Marked Cr blocks get a lower class and so a finer step.
        auto red = [&](const int16_t* s) { for (int i = 0; i < 8; ++i) for (int kk = 0; kk < 8; ++kk) { int cr = s[i * pitch + kk], cb = s[i * pitch + 8 + kk]; if (cb <= -8 && cr + 2 * cb > 6) return 1; } return 0; };
        mb.b[4].red = red(first + 16); mb.b[5].red = red(second + 16);
        // Class limits also keep levels codable at q 0: class 2 has step 4 there, and a
        // coefficient of 1011 becomes level 253.
        auto lc = [](int a) { return a < 16 ? 0 : a < 48 ? 1 : a < 1012 ? 2 : 3; };
        auto crc = [](int a, int rd) { if (rd) return a < 252 ? 0 : a < 508 ? 1 : a < 1012 ? 2 : 3; return a < 16 ? 1 : a < 96 ? 2 : 3; };
        for (int b = 0; b < 4; ++b) mb.b[b].cls = lc(mb.b[b].act);
        for (int b = 4; b < 6; ++b) mb.b[b].cls = crc(mb.b[b].act, mb.b[b].red);
        for (int b = 6; b < 8; ++b) mb.b[b].cls = mb.b[b].act < 16 ? 2 : 3;
      }
      choose_quant(recs, minq, budget);
      for (auto& mb : recs) {
        put(uint64_t(mb.q * 2 + mb.fd), 5);
        for (auto& b : mb.b) {
          // The mask keeps the low nine bits of DC in two's complement, as decode_mb expects. The
          // end code follows even a block without coefficients.
          put(uint64_t(((b.X[0] & 0x1FF) << 2) | b.cls), 11);
          for (auto [run, lv] : b.rl) { const Tables& TT = tables(); put(TT.ebits[run][lv + 256], TT.elen[run][lv + 256]); }
          put(6, 4);
        }
      }
    }
    if (held != 0) put(0, 16 - held);  // the slice ends on a 16-bit boundary
    done = e;
  }
  uint32_t pos = uint32_t(out.size());
  // The extra table entry marks the end of the last slice, which the decoder needs as that slice's
  // limit.
  out[4 + 3*f.S] = uint8_t(pos >> 16); out[5 + 3*f.S] = uint8_t(pos >> 8); out[6 + 3*f.S] = uint8_t(pos);
  return out;
}

// clang-format on
}  // namespace zok::test::model_codec
