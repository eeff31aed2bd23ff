#ifndef QV_GRAPHICS_TRANSCODER_H
#define QV_GRAPHICS_TRANSCODER_H

// The interface TranscodeBasis drives: what the glue needs of a universal (Basis) transcoder,
// operation by operation. No transcoder is packaged for this platform, so none is installed and
// TranscodeBasis refuses universal data; tests install a fake one to check the glue.

#include <stdint.h>

namespace qvGraphics
{
    // The transcoder's own numbering of its output formats.
    enum TranscoderFormat
    {
        TRANSCODER_FORMAT_ETC1_RGB        = 0,
        TRANSCODER_FORMAT_ETC2_RGBA       = 1,
        TRANSCODER_FORMAT_BC1_RGB         = 2,
        TRANSCODER_FORMAT_BC3_RGBA        = 3,
        TRANSCODER_FORMAT_BC4_R           = 4,
        TRANSCODER_FORMAT_BC5_RG          = 5,
        TRANSCODER_FORMAT_BC7_RGBA        = 6,
        TRANSCODER_FORMAT_PVRTC1_4_RGB    = 8,
        TRANSCODER_FORMAT_PVRTC1_4_RGBA   = 9,
        TRANSCODER_FORMAT_ASTC_4x4_RGBA   = 10,
        TRANSCODER_FORMAT_RGBA32          = 13,
        TRANSCODER_FORMAT_RGB565          = 14,
        TRANSCODER_FORMAT_RGBA4444        = 16,
        TRANSCODER_FORMAT_ETC2_EAC_R11    = 20,
        TRANSCODER_FORMAT_ETC2_EAC_RG11   = 21,
        // A target format without a transcoder format.
        TRANSCODER_FORMAT_NONE            = -1,
    };

    struct TranscoderLevelDesc
    {
        uint32_t m_OriginalWidth;
        uint32_t m_OriginalHeight;
        uint32_t m_TotalBlocks;
    };

    // Every operation gets the whole file. Image 0 is the only image the glue reads.
    struct Transcoder
    {
        // Builds the transcoder's global tables; called once per process, before anything else.
        void (*m_InitGlobalTables)();
        bool (*m_ValidateHeader)(const void* data, uint32_t size);
        bool (*m_GetImageLevelCount)(const void* data, uint32_t size, uint32_t image_index, uint32_t* out_level_count);
        bool (*m_StartTranscoding)(const void* data, uint32_t size);
        bool (*m_GetImageLevelDesc)(const void* data, uint32_t size, uint32_t image_index, uint32_t level_index,
                                    TranscoderLevelDesc* out_desc);
        // Block formats: output_size blocks, row pitch and row count 0. Uncompressed formats:
        // output_size pixels, with the row pitch in pixels and the row count.
        bool (*m_TranscodeImageLevel)(const void* data, uint32_t size, uint32_t image_index, uint32_t level_index,
                                      void* output, uint32_t output_size, TranscoderFormat format,
                                      uint32_t row_pitch, uint32_t row_count);
    };

    // Null removes it. The first TranscodeBasis with a transcoder installed initialises it.
    void SetTranscoder(const Transcoder* transcoder);

    // The transcoder format a target TextureFormat is decoded from, or TRANSCODER_FORMAT_NONE.
    TranscoderFormat GetTranscoderFormat(uint32_t texture_format);
    // The transcoder's name of the format ("cTFBC7_RGBA"), empty text for others.
    const char* GetTranscoderFormatLiteral(TranscoderFormat format);
    // Bytes per block of a block format, or bytes per pixel of an uncompressed one.
    uint32_t GetTranscoderFormatBytes(TranscoderFormat format);
    bool IsTranscoderFormatUncompressed(TranscoderFormat format);
}

#endif
