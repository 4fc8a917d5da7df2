/* The public header compiles alone as C, and its records are usable from C. */
#include "zok.h"

int zok_header_c_probe(void);
int zok_header_c_probe(void) {
    zok_encode_param e = {0};
    e.width = 720;
    e.height = 486;
    return zok_encode(&e);
}
