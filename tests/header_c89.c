/* The public module header must compile as C89. */
#include "icv_gb18030.h"

int header_compiles_as_c89(void) { return UNICODE_GBK_TAB_SIZE > 0; }
