// What OpenWindow learns about the driver: the extension list, the function that discards
// framebuffer attachments, the uploadable texture formats and the limits, and whether textures
// uploaded on the worker's context arrive intact on the main one.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <qvsdk/qvlib/log.h>
#include <qvlib/time.h>

#include <glfw/glfw.h>

#include "async/job_queue.h"
#include "opengl/opengl_private.h"

namespace qvGraphics
{
    // Used in two ways by ProbeCapabilities: as the limit reported when the context is not version
    // 3 and nothing is queried, and as a floor under the driver's own answer.
    static const uint32_t MIN_MAX_ELEMENTS = 65536;
    static const GLint DEFAULT_MAX_TEXTURE_SIZE = 1024;
    // Stands in when the depth query ends in GL_INVALID_ENUM. A depth of 0 that the driver really
    // reports is kept as 0.
    static const uint32_t DEFAULT_DEPTH_BUFFER_BITS = 24;

    // Compressed-format enumerants of the driver's list that add a format (the first four have no
    // extension of their own to test).
    static const GLenum GL_COMPRESSED_R11_EAC_ID = 0x9270;
    static const GLenum GL_COMPRESSED_RG11_EAC_ID = 0x9272;
    static const GLenum GL_COMPRESSED_RGBA8_ETC2_EAC_ID = 0x9278;
    static const GLenum GL_COMPRESSED_RGBA_ASTC_4x4_ID = 0x93B0;

    // Joins the driver's indexed extension names into one space-separated string, the form
    // IsExtensionSupported searches. The first pass adds up the bytes and the second copies. The
    // caller owns the malloc'ed result and must free it; a count of zero or less gives null, which
    // the search accepts as an empty list.
    char* BuildExtensionList()
    {
        GLint count = 0;
        g_GL.m_GetIntegerv(GL_NUM_EXTENSIONS, &count);
        if (count <= 0)
            return 0;

        size_t size = 0;
        for (GLint i = 0; i < count; ++i)
        {
            const char* name = (const char*)g_GL.m_GetStringi(GL_EXTENSIONS, (GLuint)i);
            // The extra byte is the separator, and the last one becomes the terminator. "GL_A" and
            // "GL_BC" need 5 + 6 = 11 bytes: ten characters of "GL_A GL_BC" and the final zero. A
            // null name counts as an empty one.
            size += (name ? strlen(name) : 0) + 1;
        }
        char* list = (char*)malloc(size);
        char* out = list;
        for (GLint i = 0; i < count; ++i)
        {
            const char* name = (const char*)g_GL.m_GetStringi(GL_EXTENSIONS, (GLuint)i);
            size_t length = name ? strlen(name) : 0;
            // A driver answering differently the second time must not write past the first sum.
            if ((size_t)(out - list) + length + 1 > size)
                break;
            memcpy(out, name, length);
            out += length;
            *out++ = ' ';
        }
        // Nothing was copied if the very first name no longer fitted. The block still has at least
        // one byte then, since each counted name added one. Otherwise out[-1] is the trailing
        // space, which turns into the terminator.
        if (out == list)
            *out = 0;
        else
            out[-1] = 0;
        return list;
    }

    // Matches whole words, because one extension name is often the beginning of another. A name
    // containing a space is refused, as it could match across two neighbouring entries.
    bool IsExtensionSupported(const char* name, const char* extensions)
    {
        if (extensions == 0 || name == 0 || name[0] == 0 || strchr(name, ' ') != 0)
            return false;
        const size_t length = strlen(name);
        // A rejected hit moves the search on by one character rather than ending it. Looking for
        // "GL_AB" in "GL_ABC GL_AB" first hits offset 0, where 'C' follows, and then offset 7,
        // where the string ends.
        for (const char* at = strstr(extensions, name); at != 0; at = strstr(at + 1, name))
        {
            // The comparison with the list's start comes first, so at[-1] is not read in front of
            // the string. Reading at[length] stays inside it too: at worst it is the terminator.
            const bool starts_word = at == extensions || at[-1] == ' ';
            const char end = at[length];
            if (starts_word && (end == ' ' || end == 0))
                return true;
        }
        return false;
    }

    // Tries the vendor suffixes in array order, then the unsuffixed fallback. For
    // "glDiscardFramebuffer" and "discard_framebuffer" the EXT round tests
    // "GL_EXT_discard_framebuffer" and looks up "glDiscardFramebufferEXT". Null means that no
    // candidate gave an address.
    void* GetProcAddressExt(const char* function, const char* extension, const char* fallback, const char* extensions)
    {
        static const char* const vendors[] = {"ARB", "EXT", "OES"};
        for (const char* vendor : vendors)
        {
            char name[256];
            snprintf(name, sizeof(name), "GL_%s_%s", vendor, extension);
            // The list is asked before the loader, because some platforms return a non-null
            // address even for functions the driver does not support.
            if (!IsExtensionSupported(name, extensions))
                continue;
            snprintf(name, sizeof(name), "%s%s", function, vendor);
            void* address = GetGLProcAddress(name);
            if (address)
                return address;
        }
        // The fallback is a complete function name and is looked up without any extension test.
        if (fallback)
            return GetGLProcAddress(fallback);
        return 0;
    }

    // A pointer that is already set is kept; one that is still null is looked up again on the next
    // call. Both candidate functions take a target, a count and an attachment array, so one
    // pointer type serves for either. OpenGLSetRenderTarget takes null to mean that nothing can be
    // discarded.
    void ResolveDiscardFunction(const char* extensions)
    {
        if (g_DiscardFramebuffer == 0)
            g_DiscardFramebuffer = (PFNGLINVALIDATEFRAMEBUFFERPROC)GetProcAddressExt(
                "glDiscardFramebuffer", "discard_framebuffer", "glInvalidateFramebuffer", extensions);
    }

    // Alternative names for one capability and the format bits that any one of them grants. Unused
    // name slots are null, and the probe skips them.
    struct ExtensionFormats
    {
        const char* m_Names[4];
        uint64_t    m_Formats;
    };

    static uint64_t FormatBit(TextureFormat format)
    {
        // The 64-bit one matters: a plain int shifted by 32 or more would be undefined. Format
        // values must stay below 64 to fit the mask.
        return 1ull << format;
    }

    // Names with and without the GL_ prefix are separate entries because the search matches whole
    // words: "EXT_texture_compression_rgtc" is not found inside "GL_EXT_texture_compression_rgtc",
    // where an underscore precedes it.
    static const ExtensionFormats g_ExtensionFormats[] = {
        {{"GL_IMG_texture_compression_pvrtc", "WEBGL_compressed_texture_pvrtc"},
         FormatBit(TEXTURE_FORMAT_RGB_PVRTC_2BPPV1) | FormatBit(TEXTURE_FORMAT_RGB_PVRTC_4BPPV1) |
             FormatBit(TEXTURE_FORMAT_RGBA_PVRTC_2BPPV1) | FormatBit(TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1)},
        {{"GL_OES_compressed_ETC1_RGB8_texture", "WEBGL_compressed_texture_etc", "WEBGL_compressed_texture_etc1"},
         FormatBit(TEXTURE_FORMAT_RGB_ETC1)},
        {{"GL_EXT_texture_compression_s3tc", "WEBGL_compressed_texture_s3tc"},
         FormatBit(TEXTURE_FORMAT_RGB_BC1) | FormatBit(TEXTURE_FORMAT_RGBA_BC3)},
        {{"GL_ARB_texture_compression_rgtc", "GL_EXT_texture_compression_rgtc", "EXT_texture_compression_rgtc"},
         FormatBit(TEXTURE_FORMAT_R_BC4) | FormatBit(TEXTURE_FORMAT_RG_BC5)},
        {{"GL_ARB_texture_compression_bptc", "GL_EXT_texture_compression_bptc", "EXT_texture_compression_bptc"},
         FormatBit(TEXTURE_FORMAT_RGBA_BC7)},
        {{"GL_ARB_ES3_compatibility"}, FormatBit(TEXTURE_FORMAT_RGBA_ETC2)},
        {{"GL_KHR_texture_compression_astc_ldr", "GL_OES_texture_compression_astc", "OES_texture_compression_astc",
          "WEBGL_compressed_texture_astc"},
         FormatBit(TEXTURE_FORMAT_RGBA_ASTC_4x4)},
    };

    // Formats without a case give 0, so the caller can OR in each result without testing it.
    static uint64_t CompressedFormatBit(GLint format)
    {
        switch ((GLenum)format)
        {
        case GL_COMPRESSED_R11_EAC_ID:         return FormatBit(TEXTURE_FORMAT_R_ETC2);
        case GL_COMPRESSED_RG11_EAC_ID:        return FormatBit(TEXTURE_FORMAT_RG_ETC2);
        case GL_COMPRESSED_RGBA8_ETC2_EAC_ID:  return FormatBit(TEXTURE_FORMAT_RGBA_ETC2);
        case GL_COMPRESSED_RGBA_ASTC_4x4_ID:   return FormatBit(TEXTURE_FORMAT_RGBA_ASTC_4x4);
        default:                               return 0;
        }
    }

    // Fills the context's format mask, depth size and limits from the extension list and direct
    // queries. Format bits are ORed in, so those already set stay set. A null list is allowed and
    // simply matches no extension.
    void ProbeCapabilities(OpenGLContext* context, const char* extensions)
    {
        for (const ExtensionFormats& entry : g_ExtensionFormats)
        {
            for (const char* name : entry.m_Names)
            {
                if (name && IsExtensionSupported(name, extensions))
                {
                    context->m_TextureFormatSupport |= entry.m_Formats;
                    // One name is enough, since the others in the entry would add the same bits.
                    break;
                }
            }
        }

        GLint compressed_count = 0;
        g_GL.m_GetIntegerv(GL_NUM_COMPRESSED_TEXTURE_FORMATS, &compressed_count);
        // The count was preset to 0, so a rejected query also skips this block. The second query
        // writes as many values as the first announced, which is why the array is sized from it.
        if (compressed_count > 0)
        {
            GLint* formats = (GLint*)malloc(sizeof(GLint) * (size_t)compressed_count);
            g_GL.m_GetIntegerv(GL_COMPRESSED_TEXTURE_FORMATS, formats);
            for (GLint i = 0; i < compressed_count; ++i)
                context->m_TextureFormatSupport |= CompressedFormatBit(formats[i]);
            free(formats);
        }

        // Decides how OpenGLNewRenderTarget builds depth and stencil: one shared renderbuffer or
        // two separate ones. The flag is raised here but not cleared.
        if (IsExtensionSupported("GL_OES_packed_depth_stencil", extensions) ||
            IsExtensionSupported("GL_EXT_packed_depth_stencil", extensions))
            context->m_PackedDepthStencil = 1;

        // A core profile rejects this query; the error is read whatever the verify flag says.
        GLint depth_bits = 0;
        g_GL.m_GetIntegerv(GL_DEPTH_BITS, &depth_bits);
        // OpenGL hands back recorded errors, so this test relies on none being left over from
        // earlier calls. The chosen depth is copied into each new render target.
        if (g_GL.m_GetError() == GL_INVALID_ENUM)
            context->m_DepthBufferBits = DEFAULT_DEPTH_BUFFER_BITS;
        else
            context->m_DepthBufferBits = (uint32_t)depth_bits;

        // Preset because a failing query leaves its output unwritten; the default then becomes the
        // reported limit.
        GLint max_texture_size = DEFAULT_MAX_TEXTURE_SIZE;
        g_GL.m_GetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture_size);
        context->m_MaxTextureSize = (uint32_t)max_texture_size;
        DRAIN_GL_ERRORS();

        GLint max_vertices = (GLint)MIN_MAX_ELEMENTS;
        GLint max_indices = (GLint)MIN_MAX_ELEMENTS;
        if (context->m_Version3Context)
        {
            g_GL.m_GetIntegerv(GL_MAX_ELEMENTS_VERTICES, &max_vertices);
            DRAIN_GL_ERRORS();
            g_GL.m_GetIntegerv(GL_MAX_ELEMENTS_INDICES, &max_indices);
            DRAIN_GL_ERRORS();
        }
        // Raises small answers to the floor: 3000 becomes 65536, while 1048576 stays as it is.
        context->m_MaxElementsVertices = (uint32_t)(max_vertices > (GLint)MIN_MAX_ELEMENTS ? max_vertices : (GLint)MIN_MAX_ELEMENTS);
        context->m_MaxElementsIndices = (uint32_t)(max_indices > (GLint)MIN_MAX_ELEMENTS ? max_indices : (GLint)MIN_MAX_ELEMENTS);

        if (IsExtensionSupported("GL_OES_compressed_ETC1_RGB8_texture", extensions))
            context->m_TextureFormatSupport |= FormatBit(TEXTURE_FORMAT_RGB_ETC1);
        context->m_IndexBufferFormatSupport |= 1u << INDEXBUFFER_FORMAT_32;
    }

    // Four texels, each with one byte set, so that a swapped, shifted or missing channel shows.
    static const uint8_t g_ValidationTexels[16] = {
        0, 0, 0, 255,
        0, 0, 255, 0,
        0, 255, 0, 0,
        255, 0, 0, 0,
    };

    // Sends a 2x2 texture through SetTextureAsync, reads it back through a temporary framebuffer
    // on the calling thread's context and compares the bytes. It blocks until the upload is done.
    // Afterwards no 2D texture is bound, and the default framebuffer is.
    bool ValidateAsyncJobProcessing(HContext context)
    {
        TextureCreationParams creation_params;
        creation_params.m_Type = TEXTURE_TYPE_2D;
        creation_params.m_Width = 2;
        creation_params.m_Height = 2;
        creation_params.m_OriginalWidth = 2;
        creation_params.m_OriginalHeight = 2;
        creation_params.m_MipMapCount = 1;
        HTexture texture = NewTexture(context, &creation_params);

        TextureParams params;
        params.m_Format = TEXTURE_FORMAT_RGBA;
        params.m_MinFilter = TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST;
        params.m_MagFilter = TEXTURE_FILTER_LINEAR;
        params.m_UWrap = TEXTURE_WRAP_CLAMP_TO_EDGE;
        params.m_VWrap = TEXTURE_WRAP_CLAMP_TO_EDGE;
        params.m_MipMap = 0;
        params.m_Width = 2;
        params.m_Height = 2;
        params.m_Data = g_ValidationTexels;
        params.m_DataSize = sizeof(g_ValidationTexels);
        // The texels are static data, so the pointer in params stays valid however long the upload
        // is pending.
        SetTextureAsync(texture, &params);
        // There is no time limit: the loop ends when the pending flag clears, so the upload must
        // be able to finish while this thread waits.
        while (GetTextureStatusFlags(texture) & TEXTURE_STATUS_DATA_PENDING)
            qvTime::Sleep(100);

        uint8_t read_back[16];
        // Zeroed so that an incomplete framebuffer, which skips the read, fails the comparison:
        // each expected texel holds a 255.
        memset(read_back, 0, sizeof(read_back));
        GLuint gl_texture = GetTexture(texture)->m_Texture;
        // Changes made to a shared texture on another context are guaranteed to be visible here
        // once it is bound again.
        g_GL.m_BindTexture(GL_TEXTURE_2D, gl_texture);
        CHECK_GL_ERROR();
        GLuint framebuffer = 0;
        g_GL.m_GenFramebuffers(1, &framebuffer);
        CHECK_GL_ERROR();
        g_GL.m_BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        CHECK_GL_ERROR();
        g_GL.m_FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, gl_texture, 0);
        CHECK_GL_ERROR();
        GLenum status = g_GL.m_CheckFramebufferStatus(GL_FRAMEBUFFER);
        if (status == GL_FRAMEBUFFER_COMPLETE)
        {
            GLint viewport[4] = {0, 0, 0, 0};
            g_GL.m_GetIntegerv(GL_VIEWPORT, viewport);
            g_GL.m_Viewport(0, 0, 2, 2);
            // A row is 2 * 4 = 8 bytes, a multiple of OpenGL's default pack alignment of 4, so no
            // padding is added and the four texels fill the 16 bytes exactly.
            g_GL.m_ReadPixels(0, 0, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, read_back);
            CHECK_GL_ERROR();
            g_GL.m_Viewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        }
        else
        {
            qvLogDebug("ValidateAsyncJobProcessing glCheckFramebufferStatus failed (%d)", (int)status);
        }

        g_GL.m_BindTexture(GL_TEXTURE_2D, 0);
        CHECK_GL_ERROR();
        // Bound explicitly before the delete, because deleting a bound framebuffer falls back to
        // name 0, which need not be the window's default.
        g_GL.m_BindFramebuffer(GL_FRAMEBUFFER, glfwGetDefaultFramebuffer());
        CHECK_GL_ERROR();
        g_GL.m_DeleteFramebuffers(1, &framebuffer);
        CHECK_GL_ERROR();
        DeleteTexture(texture);

        if (memcmp(read_back, g_ValidationTexels, sizeof(read_back)) != 0)
        {
            qvLogDebug("ValidateAsyncJobProcessing cpu<->gpu data check failed. Unable to verify async texture access integrity.");
            return false;
        }
        return true;
    }
}
