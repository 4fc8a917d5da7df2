// SPDX-License-Identifier: BSD-2-Clause
// The group writer built for SSE2: the same code as the plain one, whose 64-bit packing the
// compiler may keep in vector registers where general ones are 32 bits wide (32-bit x86).
#include "encoder/coder.h"
#include "encoder/group_writer.h"

namespace zok::sse2 {

void write_group(bit_writer& writer, const mb_record* first, const mb_record* end) {
  write_group_body(writer, first, end);
}

}  // namespace zok::sse2
