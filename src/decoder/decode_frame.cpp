// The frame decode driver (not built yet: decodes nothing).
#include "decoder/decode_frame.h"

namespace zok {
void decode_frame(const decode_call&) {}
}  // namespace zok
