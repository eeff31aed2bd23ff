// The stb_image decoder, built with its PNG and JPEG decoders only: the engine knows no other
// image format, and every other file is answered with the decoder's "unknown type" reason.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
// Failure reasons in their readable form ("Corrupt PNG", not "bad IHDR len"): they reach the log.
#define STBI_FAILURE_USERMSG
// Every block the decoder allocates starts zeroed: it leaves the Huffman tables of its JPEG state
// undefined until a stream defines them, and a corrupt stream can use a table it never defined.
// A zeroed table decodes every code as an empty one, inside its bounds.
#include <stdlib.h>
#define STBI_MALLOC(size) calloc(1, size)
#define STBI_REALLOC(block, size) realloc(block, size)
#define STBI_FREE(block) free(block)
#include <stb/stb_image.h>
