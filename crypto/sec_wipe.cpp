// sec_wipe: explicit_bzero, with the empty case that memset-like calls leave
// undefined (a null pointer) made harmless.
#include "crypto/sec_wipe.h"

#include <string.h>

void sec_wipe(void* p, size_t n)
{
    if (p != nullptr && n > 0) explicit_bzero(p, n);
}
