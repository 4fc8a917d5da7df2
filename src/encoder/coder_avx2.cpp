// SPDX-License-Identifier: BSD-2-Clause
// The group writer built for the AVX2 generation: the same code as the plain one, whose
// variable shifts the bit-manipulation instructions do without moving counts about.
#include "encoder/coder.h"
#include "encoder/group_writer.h"

namespace zok::avx2 {

void write_group(bit_writer& writer, const mb_record* first, const mb_record* end) {
  write_group_body(writer, first, end);
}

}  // namespace zok::avx2
