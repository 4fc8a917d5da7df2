// SPDX-License-Identifier: BSD-2-Clause
// A program linked against the static library that only refers to the entry points (it never
// calls them): the load-time kernel selection must still have run before main, so every slot
// of every table holds the function of the row this processor's level selects. Exits 0
// when it does.
#include <cstdio>
#include <cstring>

#include "api/kernels.h"
#include "decoder/decoder_kernels.h"
#include "encoder/encoder_kernels.h"
#include "pixel/pixel_kernels.h"
#include "reconstruct/idct_kernels.h"
#include "zok.h"

namespace {

int failures = 0;

// Every slot of a live table against the same slot of its row, as arrays of function pointers
// (each table is a struct of function pointers only).
template <typename Table>
void check(const char* table, const Table& live, const Table& row) {
  using any_function = void (*)();
  static_assert(sizeof(Table) % sizeof(any_function) == 0, "a table of function pointers");
  any_function live_slots[sizeof(Table) / sizeof(any_function)];
  any_function row_slots[sizeof(Table) / sizeof(any_function)];
  std::memcpy(live_slots, &live, sizeof live);
  std::memcpy(row_slots, &row, sizeof row);
  for (size_t i = 0; i < sizeof(Table) / sizeof(any_function); ++i) {
    if (live_slots[i] == nullptr || live_slots[i] != row_slots[i]) {
      std::printf("%s slot %zu: %s\n", table, i,
                  live_slots[i] == nullptr ? "empty" : "not the selected row's");
      ++failures;
    }
  }
}

}  // namespace

// The references keep the entry points' object in the link, as a real caller's would.
decltype(&zok_encode) volatile keep_encode = zok_encode;
decltype(&zok_decode) volatile keep_decode = zok_decode;

int main() {
  using namespace zok;
  const int row = kernel_row_for_level(detect_cpu_level());
  if (selected_kernel_row() != row) {
    std::printf("selected row %d, expected %d\n", selected_kernel_row(), row);
    return 1;
  }
  check("pixel writer", pixel_writer_slots, pixel_writer_rows[row]);
  check("pixel reader", pixel_reader_slots, pixel_reader_rows[row]);
  check("inverse transform", idct_slots, idct_rows[row]);
  check("decoder", decoder_slots, decoder_rows[row]);
  check("encoder", encoder_slots, encoder_rows[row]);
  if (failures == 0) std::printf("all slots filled from row %d\n", row);
  return failures == 0 ? 0 : 1;
}
