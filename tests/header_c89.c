/* The public module header must compile as C89. */
#include "ucs2be_gbk.h"

int header_compiles_as_c89(void) { return UNICODE_GBK_TAB_SIZE > 0; }
