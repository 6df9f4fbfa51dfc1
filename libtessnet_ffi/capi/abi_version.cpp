/*
 * Reports the interface version compiled into the library, for callers to compare with their
 * header's.
 */
#include "tessnet_v2.h"

extern "C" TESSNET_V2_API int32_t tessnet_v2_abi_version(void) { return TESSNET_V2_ABI_VERSION; }
