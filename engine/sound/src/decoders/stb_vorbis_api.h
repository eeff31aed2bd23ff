#ifndef SOUND_STB_VORBIS_API_H
#define SOUND_STB_VORBIS_API_H

// The stb_vorbis declarations as the adapter sees them. The library is compiled once, with the
// same options, in stb_vorbis.cpp: sounds are decoded from memory only, through the pull API.
#define STB_VORBIS_NO_STDIO
#define STB_VORBIS_NO_PUSHDATA_API
#define STB_VORBIS_HEADER_ONLY
#include <stb/stb_vorbis.h>
#undef STB_VORBIS_HEADER_ONLY

#endif
