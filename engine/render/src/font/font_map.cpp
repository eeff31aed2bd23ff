// Font maps and their glyph caches.
//
// A compiled font is untrusted data: NewFontMap and SetFontMap check it once, where it enters, so
// that the cache can trust it afterwards. Every glyph that can be drawn (a non-zero width) must
// have an image record inside the glyph data that holds, raw or inflated, exactly the glyph's
// texels, and the image must fit a cache cell below the cell ascent; the cells must fit the cache
// texture. Inflating every compressed image once at load costs a little time there and keeps
// drawing from writing past the scratch buffer or uploading outside a cell.
//
// The cache is a ring of cells examined from a cursor. A glyph drawn or cached in the current
// text-context frame is never evicted, so every glyph a frame draws stays valid for the frame.

#include <stdlib.h>
#include <string.h>

#include <qvlib/zlib.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include "font/font_private.h"

namespace qvRender
{
    // Glyph records are taken over as they stand, so a change to Glyph's size has to be made
    // together with the resource's layout.
    static_assert(sizeof(Glyph) == 64, "the font resource hands over 64-byte glyph records");

    // Looked up in the glyph table like any other character, so a font may lack it too.
    static const uint32_t FALLBACK_CHARACTER = '~';
    // Texture sizes are 16-bit on the device.
    static const uint32_t MAX_CACHE_SIZE = 0xffff;

    // These defaults do not pass ValidateParams: the cell and cache sizes are 0 and have to be set
    // by the caller.
    FontMapParams::FontMapParams()
    : m_ShadowX(0.0f)
    , m_ShadowY(0.0f)
    , m_MaxAscent(0.0f)
    , m_MaxDescent(0.0f)
    , m_SdfSpread(1.0f)
    , m_SdfOffset(0.0f)
    , m_SdfOutline(0.0f)
    , m_SdfShadow(0.0f)
    , m_Alpha(0.0f)
    , m_OutlineAlpha(0.0f)
    , m_ShadowAlpha(0.0f)
    , m_CacheWidth(0)
    , m_CacheHeight(0)
    , m_GlyphChannels(1)
    , m_GlyphData(0)
    , m_CacheCellWidth(0)
    , m_CacheCellHeight(0)
    , m_CacheCellMaxAscent(0)
    , m_GlyphPadding(0)
    , m_LayerMask(FONT_LAYER_FACE)
    , m_ImageFormat(TYPE_BITMAP)
    , m_GlyphDataSize(0)
    {
    }

    // Validation ------------------------------------------------------------------------------------

    static uint32_t ImageWidth(const Glyph& glyph, uint32_t padding)
    {
        // Padding lies on both sides: a width of 10 with padding 2 gives an image 14 texels wide.
        return (glyph.m_Width & 0xffff) + 2 * padding;
    }

    static uint32_t ImageHeight(const Glyph& glyph, uint32_t padding)
    {
        return (glyph.m_Ascent & 0xffff) + (glyph.m_Descent & 0xffff) + 2 * padding;
    }

    // Measures an inflated image without storing it, so validation needs no buffer.
    struct InflateCount
    {
        uint64_t m_Size;
        uint64_t m_Limit;
    };

    static bool CountInflated(void* context, const void* data, uint32_t size)
    {
        (void)data;
        InflateCount* count = (InflateCount*)context;
        count->m_Size += size;
        // Returning false asks the inflater to stop as soon as the total passes the limit, so an
        // oversized stream is not expanded to its end.
        return count->m_Size <= count->m_Limit;
    }

    // Checks the cell fit first, then the record's bounds, and only then reads the record, since
    // its bytes may be touched only once they are known to lie inside the glyph data.
    static bool ValidateGlyph(const FontMapParams& params, uint32_t index, const Glyph& glyph)
    {
        const uint32_t padding = params.m_GlyphPadding;
        const uint32_t width = ImageWidth(glyph, padding);
        const uint32_t height = ImageHeight(glyph, padding);
        const uint32_t ascent = glyph.m_Ascent & 0xffff;
        // The ascent test comes first because the unsigned subtraction after it would wrap. With a
        // cell ascent of 20, ascent 12, descent 4 and padding 1, the image is 18 high and starts 8
        // below the cell's top, so the cell must be at least 26 high.
        if (ascent > params.m_CacheCellMaxAscent || width > params.m_CacheCellWidth ||
            params.m_CacheCellMaxAscent - ascent + height > params.m_CacheCellHeight)
        {
            qvLogError("Glyph %u (code point %x) of %u x %u texels does not fit a cache cell of %u x %u texels with "
                       "cell ascent %u.",
                       index, glyph.m_Character, width, height, params.m_CacheCellWidth, params.m_CacheCellHeight,
                       params.m_CacheCellMaxAscent);
            return false;
        }
        // A record needs at least its leading flag byte. The size is compared with what remains
        // after the offset, rather than adding the two, so that large values cannot overflow.
        if (glyph.m_GlyphDataSize < 1 || glyph.m_GlyphDataOffset > params.m_GlyphDataSize ||
            glyph.m_GlyphDataSize > params.m_GlyphDataSize - glyph.m_GlyphDataOffset)
        {
            qvLogError("Glyph %u (code point %x) lies outside the font map's glyph data (%llu bytes at %llu of %u).",
                       index, glyph.m_Character, (unsigned long long)glyph.m_GlyphDataSize,
                       (unsigned long long)glyph.m_GlyphDataOffset, params.m_GlyphDataSize);
            return false;
        }

        const uint64_t texels = (uint64_t)width * height * params.m_GlyphChannels;
        const uint8_t* record = (const uint8_t*)params.m_GlyphData + glyph.m_GlyphDataOffset;
        // The first byte only tells whether the image is compressed, so it does not count as image
        // data.
        uint64_t size = glyph.m_GlyphDataSize - 1;
        if (record[0] != 0)
        {
            InflateCount count = {0, texels};
            if (qvZlib::InflateBuffer(record + 1, (uint32_t)size, &count, CountInflated) != qvZlib::RESULT_OK)
            {
                qvLogError("Glyph %u (code point %x) does not inflate to the %llu bytes of its image.", index,
                           glyph.m_Character, (unsigned long long)texels);
                return false;
            }
            // A stream that ends early can still inflate without error; its size is caught by the
            // comparison below, which raw images share.
            size = count.m_Size;
        }
        if (size != texels)
        {
            qvLogError("Glyph %u (code point %x) holds %llu bytes, not the %llu of its image.", index,
                       glyph.m_Character, (unsigned long long)size, (unsigned long long)texels);
            return false;
        }
        return true;
    }

    // Refuses the whole font at the first glyph that fails. It changes nothing, so callers can run
    // it before they touch an existing font map.
    static bool ValidateParams(const FontMapParams& params)
    {
        if (params.m_GlyphChannels != 1 && params.m_GlyphChannels != 3 && params.m_GlyphChannels != 4)
        {
            qvLogError("Invalid channel count for glyph data!");
            return false;
        }
        // Requiring room for one cell in each direction makes the column and row counts at least
        // 1, which the modulo operations in AddGlyphToCache depend on.
        if (params.m_CacheCellWidth == 0 || params.m_CacheCellHeight == 0 || params.m_CacheWidth > MAX_CACHE_SIZE ||
            params.m_CacheHeight > MAX_CACHE_SIZE || params.m_CacheWidth < params.m_CacheCellWidth ||
            params.m_CacheHeight < params.m_CacheCellHeight)
        {
            qvLogError("Font map cache cells of %u x %u texels do not fit its cache of %u x %u texels.",
                       params.m_CacheCellWidth, params.m_CacheCellHeight, params.m_CacheWidth, params.m_CacheHeight);
            return false;
        }
        // Glyphs without width are never cached, whatever their records hold.
        for (uint32_t i = 0; i < params.m_Glyphs.Size(); ++i)
        {
            const Glyph& glyph = params.m_Glyphs[i];
            if ((glyph.m_Width & 0xffff) != 0 && !ValidateGlyph(params, i, glyph))
                return false;
        }
        return true;
    }

    // Loading ---------------------------------------------------------------------------------------

    static void FillGlyphTable(FontMap* font_map, const FontMapParams& params)
    {
        const uint32_t count = params.m_Glyphs.Size();
        qvHashTable<uint32_t, Glyph>& table = font_map->m_Glyphs;
        table.Clear();
        // A font without glyphs still gets one bucket, so that lookups need no special case.
        const uint32_t buckets = count * 3 / 2 > 0 ? count * 3 / 2 : 1;
        const uint32_t capacity = count > 0 ? count : 1;
        // The table grows but never shrinks: a reload with fewer glyphs reuses the existing
        // capacity. For 100 glyphs it gets 150 buckets.
        if (table.Capacity() < capacity)
            table.SetCapacity(buckets, capacity);
        for (uint32_t i = 0; i < count; ++i)
        {
            Glyph glyph = params.m_Glyphs[i];
            // The cache state in the incoming record is discarded, because no glyph has a cell
            // after a load.
            glyph.m_InCache = 0;
            glyph.m_Frame = 0;
            table.Put(glyph.m_Character, glyph);
        }
    }

    static qvGraphics::TextureFormat CacheFormat(uint32_t channels)
    {
        // ValidateParams admits 1, 3 and 4 channels, so the last return stands for 1.
        if (channels == 3)
            return qvGraphics::TEXTURE_FORMAT_RGB;
        if (channels == 4)
            return qvGraphics::TEXTURE_FORMAT_RGBA;
        return qvGraphics::TEXTURE_FORMAT_LUMINANCE;
    }

    // Copies what the parameters describe and allocates the cell table and scratch buffer; the
    // parameters are valid.
    static void ApplyParams(FontMap* font_map, const FontMapParams& params)
    {
        // Refilling the table invalidates pointers to its old entries, which is why SetFontMap
        // throws the old cell table away before calling this.
        FillGlyphTable(font_map, params);
        font_map->m_ShadowX = params.m_ShadowX;
        font_map->m_ShadowY = params.m_ShadowY;
        font_map->m_MaxAscent = params.m_MaxAscent;
        font_map->m_MaxDescent = params.m_MaxDescent;
        font_map->m_SdfSpread = params.m_SdfSpread;
        font_map->m_SdfOffset = params.m_SdfOffset;
        font_map->m_SdfOutline = params.m_SdfOutline;
        font_map->m_SdfShadow = params.m_SdfShadow;
        font_map->m_Alpha = params.m_Alpha;
        font_map->m_OutlineAlpha = params.m_OutlineAlpha;
        font_map->m_ShadowAlpha = params.m_ShadowAlpha;
        font_map->m_CacheWidth = params.m_CacheWidth;
        font_map->m_CacheHeight = params.m_CacheHeight;
        // Takes ownership of the buffer, which must come from malloc because the font map releases
        // it with free.
        font_map->m_GlyphData = (uint8_t*)params.m_GlyphData;
        font_map->m_GlyphDataSize = params.m_GlyphDataSize;
        font_map->m_CacheCellWidth = params.m_CacheCellWidth;
        font_map->m_CacheCellHeight = params.m_CacheCellHeight;
        font_map->m_CacheCellMaxAscent = params.m_CacheCellMaxAscent;
        font_map->m_GlyphPadding = params.m_GlyphPadding;
        font_map->m_LayerMask = params.m_LayerMask;
        font_map->m_ImageFormat = params.m_ImageFormat;
        font_map->m_GlyphChannels = params.m_GlyphChannels;
        // Partial cells are dropped: a cache 100 texels wide with 32-texel cells has 3 columns and
        // leaves 4 texels unused.
        font_map->m_CacheColumns = params.m_CacheWidth / params.m_CacheCellWidth;
        font_map->m_CacheRows = params.m_CacheHeight / params.m_CacheCellHeight;
        // The 4 is the largest channel count accepted, so one size serves all formats.
        font_map->m_CellTempData = (uint8_t*)malloc(params.m_CacheCellWidth * params.m_CacheCellHeight * 4);
        font_map->m_CacheFormat = CacheFormat(params.m_GlyphChannels);

        // Distances have to be interpolated between texels to give smooth edges, so the context's
        // default filters are not consulted.
        if (params.m_ImageFormat == TYPE_DISTANCE_FIELD)
        {
            font_map->m_CacheMinFilter = qvGraphics::TEXTURE_FILTER_LINEAR;
            font_map->m_CacheMagFilter = qvGraphics::TEXTURE_FILTER_LINEAR;
        }
        else
        {
            qvGraphics::TextureFilter min_filter, mag_filter;
            qvGraphics::GetDefaultTextureFilters(font_map->m_GraphicsContext, &min_filter, &mag_filter);
            // The cache has no mip maps: the mipmapped filters fall back to their base filter.
            if (min_filter == qvGraphics::TEXTURE_FILTER_NEAREST_MIPMAP_NEAREST)
                min_filter = qvGraphics::TEXTURE_FILTER_NEAREST;
            else if (min_filter == qvGraphics::TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST)
                min_filter = qvGraphics::TEXTURE_FILTER_LINEAR;
            font_map->m_CacheMinFilter = min_filter;
            font_map->m_CacheMagFilter = mag_filter;
        }

        const uint32_t cells = font_map->m_CacheColumns * font_map->m_CacheRows;
        // Zeroed memory marks every cell as free.
        font_map->m_CacheCells = (Glyph**)calloc(cells, sizeof(Glyph*));
        // After a reload the cursor may belong to a larger grid: a cursor of 50 with 32 new cells
        // goes back to 0. One still in range can stay, as all cells are free.
        if (font_map->m_CacheCursor >= cells)
            font_map->m_CacheCursor = 0;
    }

    // Sends a zeroed image of the full cache size, which also wipes the glyphs of the previous
    // font on a reload.
    static void UploadEmptyCache(FontMap* font_map, qvGraphics::TextureFilter min_filter)
    {
        const uint32_t size = font_map->m_GlyphChannels * font_map->m_CacheWidth * font_map->m_CacheHeight;
        void* zeros = calloc(size > 0 ? size : 1, 1);
        qvGraphics::TextureParams params;
        params.m_Format = font_map->m_CacheFormat;
        params.m_MinFilter = min_filter;
        params.m_MagFilter = qvGraphics::TEXTURE_FILTER_LINEAR;
        params.m_UWrap = qvGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE;
        params.m_VWrap = qvGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE;
        params.m_Data = zeros;
        params.m_DataSize = size;
        params.m_MipMap = 0;
        params.m_Width = (uint16_t)font_map->m_CacheWidth;
        params.m_Height = (uint16_t)font_map->m_CacheHeight;
        qvGraphics::SetTexture(font_map->m_Texture, &params);
        free(zeros);
    }

    // Takes over params.m_GlyphData in every case: a refused font has it freed here and returns
    // null, so the caller must not free it again.
    HFontMap NewFontMap(qvGraphics::HContext graphics_context, const FontMapParams& params)
    {
        if (!ValidateParams(params))
        {
            free(params.m_GlyphData);
            return 0;
        }
        // Value-initialised, so the material is null until SetFontMapMaterial.
        FontMap* font_map = new FontMap();
        // The context and cursor are set before ApplyParams, which reads both.
        font_map->m_GraphicsContext = graphics_context;
        font_map->m_CacheCursor = 0;
        ApplyParams(font_map, params);

        qvGraphics::TextureCreationParams creation;
        creation.m_Type = qvGraphics::TEXTURE_TYPE_2D;
        creation.m_Width = (uint16_t)params.m_CacheWidth;
        creation.m_Height = (uint16_t)params.m_CacheHeight;
        creation.m_OriginalWidth = (uint16_t)params.m_CacheWidth;
        creation.m_OriginalHeight = (uint16_t)params.m_CacheHeight;
        creation.m_MipMapCount = 1;
        font_map->m_Texture = qvGraphics::NewTexture(graphics_context, &creation);
        UploadEmptyCache(font_map, qvGraphics::TEXTURE_FILTER_LINEAR);
        return font_map;
    }

    // Like NewFontMap, takes over params.m_GlyphData whether it succeeds or not. The texture
    // handle and material survive a reload, but glyph pointers obtained earlier do not.
    bool SetFontMap(HFontMap font_map, const FontMapParams& params)
    {
        // A refused reload leaves the font map as it was: its owner keeps using the handle.
        if (!ValidateParams(params))
        {
            free(params.m_GlyphData);
            return false;
        }
        free(font_map->m_GlyphData);
        free(font_map->m_CacheCells);
        free(font_map->m_CellTempData);
        ApplyParams(font_map, params);
        UploadEmptyCache(font_map, qvGraphics::TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST);
        return true;
    }

    // Accepts null. The material is not deleted here.
    void DeleteFontMap(HFontMap font_map)
    {
        if (!font_map)
            return;
        free(font_map->m_GlyphData);
        free(font_map->m_CacheCells);
        free(font_map->m_CellTempData);
        qvGraphics::DeleteTexture(font_map->m_Texture);
        delete font_map;
    }

    void SetFontMapMaterial(HFontMap font_map, HMaterial material)
    {
        font_map->m_Material = material;
    }

    HMaterial GetFontMapMaterial(HFontMap font_map)
    {
        return font_map->m_Material;
    }

    uint32_t GetFontMapResourceSize(HFontMap font_map)
    {
        // Counts the table by capacity, not by glyphs held, so this share does not fall when a
        // smaller font is reloaded.
        return qvGraphics::GetTextureResourceSize(font_map->m_Texture) + 68 * font_map->m_Glyphs.Capacity() + 192;
    }

    Glyph* FindGlyph(HFontMap font_map, uint32_t code_point)
    {
        // The result points into the table and lasts until the next SetFontMap. All missing
        // characters share the one '~' entry, and with it its cell and frame.
        Glyph* glyph = font_map->m_Glyphs.Get(code_point);
        if (!glyph)
            glyph = font_map->m_Glyphs.Get(FALLBACK_CHARACTER);
        return glyph;
    }

    // Same lookup as FindGlyph, with a warning when even the fallback is missing; the caller still
    // has to handle null.
    const Glyph* GetGlyph(HFontMap font_map, uint32_t code_point)
    {
        const Glyph* glyph = FindGlyph(font_map, code_point);
        if (!glyph)
            qvLogWarning("Character code %x not supported by font, nor is fallback '~'", code_point);
        return glyph;
    }

    // The glyph cache -------------------------------------------------------------------------------

    struct InflateTarget
    {
        uint8_t* m_Data;
        uint32_t m_Size;
        uint32_t m_Capacity;
    };

    static bool WriteInflated(void* context, const void* data, uint32_t size)
    {
        InflateTarget* target = (InflateTarget*)context;
        // Compares with the space left, which cannot wrap because m_Size never exceeds m_Capacity.
        // For a validated glyph the image fits.
        if (size > target->m_Capacity - target->m_Size)
            return false;
        memcpy(target->m_Data + target->m_Size, data, size);
        target->m_Size += size;
        return true;
    }

    // Meant for glyphs of non-zero width that are not in the cache: records without width were not
    // validated, and adding a cached glyph again would leave two cells pointing at it. Failure is
    // reported only by m_InCache staying 0.
    void AddGlyphToCache(HFontMap font_map, uint32_t frame, Glyph* glyph, int16_t vertical_offset)
    {
        const uint32_t cell_count = font_map->m_CacheColumns * font_map->m_CacheRows;
        const uint32_t start = font_map->m_CacheCursor;
        uint32_t candidate = start;
        font_map->m_CacheCursor = (start + 1) % cell_count;
        // Walks the ring past cells in use this frame, keeping the cursor one ahead of the
        // candidate. With 4 cells, a start of 2, and cells 2 and 3 in use, it takes cell 0 and
        // leaves the cursor at 1. An occupied cell is spared only if its glyph's m_Frame equals
        // the current frame.
        while (font_map->m_CacheCells[candidate] && font_map->m_CacheCells[candidate]->m_Frame == frame)
        {
            const uint32_t next = (candidate + 1) % cell_count;
            // Every cell has been examined and is in use. The cursor is back at start and no cell
            // has changed, so the glyph simply stays uncached.
            if (next == start)
            {
                qvLogError("Out of available cache cells! Consider increasing cache_width or cache_height for the font.");
                return;
            }
            candidate = next;
            font_map->m_CacheCursor = (font_map->m_CacheCursor + 1) % cell_count;
        }

        Glyph* previous = font_map->m_CacheCells[candidate];
        // The evicted glyph must learn that its cell is gone, or it would be drawn with the new
        // glyph's image.
        if (previous)
            previous->m_InCache = 0;
        font_map->m_CacheCells[candidate] = glyph;
        // Cells are numbered row by row: with 4 columns of 32 x 40 cells, cell 5 is column 1, row
        // 1, at x 32 and y 40.
        glyph->m_X = (candidate % font_map->m_CacheColumns) * font_map->m_CacheCellWidth;
        glyph->m_Y = (candidate / font_map->m_CacheColumns) * font_map->m_CacheCellHeight;
        // Protects the cell from later calls in the same frame.
        glyph->m_Frame = frame;
        glyph->m_InCache = 1;

        const uint32_t padding = font_map->m_GlyphPadding;
        const uint32_t width = ImageWidth(*glyph, padding);
        const uint32_t height = ImageHeight(*glyph, padding);
        const uint8_t* record = font_map->m_GlyphData + glyph->m_GlyphDataOffset;
        const void* pixels = record + 1;
        if (record[0] != 0)
        {
            InflateTarget target = {font_map->m_CellTempData, 0,
                                    font_map->m_CacheCellWidth * font_map->m_CacheCellHeight * 4};
            if (qvZlib::InflateBuffer(record + 1, (uint32_t)(glyph->m_GlyphDataSize - 1), &target, WriteInflated) !=
                qvZlib::RESULT_OK)
            {
                qvLogError("Failed to decompress glyph (%c)", (int)glyph->m_Character);
                // Left in its cell, the glyph would show whatever the cell held before, for good.
                glyph->m_InCache = 0;
                // The evicted glyph is not restored; the cell is simply free for a later call.
                font_map->m_CacheCells[candidate] = 0;
                return;
            }
            // Compressed images store each byte as the difference from the one before, running on
            // across channels and rows. The sum wraps at 256: 5, 3, 254 becomes 5, 8, 6. Raw
            // images skip this step and are uploaded straight from the glyph data.
            uint8_t previous_texel = 0;
            for (uint32_t i = 0; i < target.m_Size; ++i)
            {
                previous_texel = (uint8_t)(target.m_Data[i] + previous_texel);
                target.m_Data[i] = previous_texel;
            }
            pixels = target.m_Data;
        }

        qvGraphics::TextureParams params;
        params.m_Format = font_map->m_CacheFormat;
        params.m_MinFilter = (qvGraphics::TextureFilter)font_map->m_CacheMinFilter;
        params.m_MagFilter = (qvGraphics::TextureFilter)font_map->m_CacheMagFilter;
        params.m_UWrap = qvGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE;
        params.m_VWrap = qvGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE;
        params.m_Data = pixels;
        params.m_DataSize = width * height * font_map->m_GlyphChannels;
        params.m_MipMap = 0;
        params.m_Width = (uint16_t)width;
        params.m_Height = (uint16_t)height;
        // Replaces just the glyph's rectangle, leaving the other cells' images in place.
        params.m_SubUpdate = true;
        params.m_X = glyph->m_X;
        // An offset of up to the cell ascent minus the glyph's ascent keeps the image inside its
        // cell, which is the placement ValidateGlyph checked.
        params.m_Y = glyph->m_Y + vertical_offset;
        qvGraphics::SetTexture(font_map->m_Texture, &params);

        // The cursor is back at start when the glyph took the last cell the walk could reach, or
        // the only one there is. The glyph is cached and uploaded all the same.
        if (font_map->m_CacheCursor == start)
            qvLogError("Out of available cache cells! Consider increasing cache_width or cache_height for the font.");
    }
}
