// The public module header must compile as C++98.
#include "icv_gb18030.h"

int header_compiles_as_cxx98() { return UNICODE_GBK_TAB_SIZE > 0; }
