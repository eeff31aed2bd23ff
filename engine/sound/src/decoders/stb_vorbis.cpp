// The stb_vorbis decoder (libstb-dev ships it as one file, declarations and code), compiled with
// the options the adapter declares it with. CMake builds this file without warnings and without
// two undefined-behaviour checks it trips harmlessly (see CMakeLists.txt).
//
// Its allocations go to the tracked heap of stb_vorbis_heap.h. The C headers it includes are
// included first, so the allocation macros below rename its calls and not their declarations.
#include <alloca.h>
#include <assert.h>
#include <limits.h>
#include <malloc.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "stb_vorbis_heap.h"

#define malloc(size) qvSound::StbMalloc(size)
#define realloc(block, size) qvSound::StbRealloc(block, size)
#define free(block) qvSound::StbFree(block)

#define STB_VORBIS_NO_STDIO
#define STB_VORBIS_NO_PUSHDATA_API
#include <stb/stb_vorbis.h>
