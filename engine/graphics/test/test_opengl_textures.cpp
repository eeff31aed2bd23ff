// Textures on Mesa: row alignment, levels and sub-rectangles, cube faces, compressed blocks against
// the numpy decoders beside the tests, resource sizes, and deletes that wait for the upload worker.

#include <unistd.h>

#include <atomic>
#include <sstream>
#include <thread>
#include <vector>

#include <qvgraphicstest/fake_gl.h>
#include <qvtest/log_capture.h>

#include "async/job_queue.h"
#include "opengl/opengl_private.h"
#include "shared_context.h"

using namespace qvGraphics;
using qvGraphicsTest::Fake;

namespace
{
    // Runs texture creation, synchronous and asynchronous upload and deletion, and checks them by
    // reading texels back, by the upload calls that Fake() recorded and by the library's own
    // counters. Tests of pending uploads first park the worker in GateJob through HoldWorker, so
    // that what they queue next stays pending while they look at it. The two atomics carry that
    // handshake: g_GateReached tells the test that the worker is parked, and g_GateOpen lets the
    // worker go. Whoever calls HoldWorker must see that the gate is opened later, or the job never
    // ends.
    std::atomic<bool> g_GateOpen;
    std::atomic<bool> g_GateReached;

    // Runs on the worker thread. It reports its arrival first and then polls about once a
    // millisecond. The flags have to be atomic because another thread writes g_GateOpen during the
    // loop.
    void GateJob(void*)
    {
        g_GateReached = true;
        while (!g_GateOpen)
            usleep(1000);
    }

    class OpenGLTextureTest : public qvGraphicsTest::SharedContextTest
    {
    protected:
        // Sets only type and size, so the texture has no level until SetTexture is called. The
        // caller deletes it.
        HTexture Make(TextureType type, uint16_t width, uint16_t height)
        {
            TextureCreationParams params;
            params.m_Type = type;
            params.m_Width = width;
            params.m_Height = height;
            return NewTexture(Context(), &params);
        }

        // Stores the data pointer without copying the bytes, so the buffer must live until the
        // upload is done, which for SetTextureAsync may be after the call returns. Nearest
        // filtering in both directions avoids blending of texels.
        static TextureParams Params(TextureFormat format, uint16_t width, uint16_t height, const void* data,
                                    uint32_t size, uint16_t mip = 0)
        {
            TextureParams params;
            params.m_Format = format;
            params.m_Width = width;
            params.m_Height = height;
            params.m_Data = data;
            params.m_DataSize = size;
            params.m_MipMap = mip;
            params.m_MinFilter = TEXTURE_FILTER_NEAREST;
            params.m_MagFilter = TEXTURE_FILTER_NEAREST;
            return params;
        }

        // RGBA bytes of one level of one target of the texture.
        static std::vector<uint8_t> Texels(HTexture texture, GLenum target, GLint level, uint32_t count)
        {
            void* handle = 0;
            EXPECT_EQ(GetTextureHandle(texture, &handle), HANDLE_RESULT_OK);
            // The handle is a pointer to the GL name, not the name itself, hence the cast and the
            // dereference.
            GLuint name = *(GLuint*)handle;
            // The count must cover the whole level, because glGetTexImage writes all of it: 16 *
            // 16 texels need 1024 bytes.
            std::vector<uint8_t> texels(count * 4, 0);
            // A cube face is a valid target for reading an image but not for binding, so the cube
            // map itself is bound for the face targets.
            GLenum binding = target == GL_TEXTURE_2D ? GL_TEXTURE_2D : GL_TEXTURE_CUBE_MAP;
            glBindTexture(binding, name);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glGetTexImage(target, level, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
            glBindTexture(binding, 0);
            return texels;
        }

        // Parks the worker in a job until the gate opens.
        static void HoldWorker()
        {
            // Without a running worker the loop below would wait forever. The assertion leaves
            // only this helper, not the test that called it.
            ASSERT_TRUE(IsAsyncJobQueueRunning());
            // Both flags may still be true from an earlier test. They are reset before the push:
            // an open gate would let the worker straight through, and a stale arrival would end
            // the wait too soon.
            g_GateOpen = false;
            g_GateReached = false;
            Job gate = {0, GateJob, 0};
            JobQueuePush(gate);
            while (!g_GateReached)
                usleep(1000);
        }

        // Polls up to 5000 times with a sleep of 1 ms, so it gives up after roughly five seconds
        // or a little more. The condition runs on the calling thread, which lets it make GL
        // queries.
        template <typename F>
        static bool WaitFor(F condition)
        {
            for (int i = 0; i < 5000; ++i)
            {
                if (condition())
                    return true;
                usleep(1000);
            }
            return false;
        }
    };
}

TEST_F(OpenGLTextureTest, rows_that_are_not_a_multiple_of_four_bytes_upload_with_a_smaller_alignment)
{
    struct Case
    {
        TextureFormat m_Format;
        uint16_t      m_Width;
        GLint         m_Alignment;
    };
    // The expected alignment is the largest of 4, 2 and 1 that divides the row's bytes. RGB of
    // width 3 has 9 bytes and needs 1, width 2 has 6 and needs 2, width 4 has 12 and keeps 4.
    const Case cases[] = {
        {TEXTURE_FORMAT_RGB, 3, 1},        {TEXTURE_FORMAT_RGB, 2, 2},       {TEXTURE_FORMAT_RGB, 4, 4},
        {TEXTURE_FORMAT_LUMINANCE, 3, 1},  {TEXTURE_FORMAT_LUMINANCE_ALPHA, 3, 2},
        {TEXTURE_FORMAT_RGB_16BPP, 3, 2},  {TEXTURE_FORMAT_RGBA, 3, 4},
    };
    std::vector<uint8_t> data(4 * 4 * 4, 0x7f);
    for (const Case& c : cases)
    {
        HTexture texture = Make(TEXTURE_TYPE_2D, c.m_Width, 2);
        // Cleared after the texture is made, so that only the upload below is counted.
        Fake().ClearCounts();
        TextureParams params = Params(c.m_Format, c.m_Width, 2, data.data(), (uint32_t)data.size());
        SetTexture(texture, &params);
        std::vector<qvGraphicsTest::TexImageCall> uploads = Fake().TexImages();
        // An assertion rather than an expectation, because the next line reads the first element.
        ASSERT_EQ(uploads.size(), 1u);
        EXPECT_EQ(uploads[0].m_UnpackAlignment, c.m_Alignment) << c.m_Format << " width " << c.m_Width;
        GLint after = 0;
        // The alignment must be back at 4, GL's default, or later uploads would inherit the
        // smaller one.
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &after);
        EXPECT_EQ(after, 4);
        DeleteTexture(texture);
    }
}

TEST_F(OpenGLTextureTest, a_sub_rectangle_keeps_the_size_and_counts_levels)
{
    // Each level and the patch have their own byte value, so a texel tells which upload it came
    // from.
    std::vector<uint8_t> level0(16 * 16 * 4, 10), level1(8 * 8 * 4, 20), level2(4 * 4 * 4, 30), patch(4 * 4 * 4, 99);
    // Made as 1 x 1 on purpose different from the 16 x 16 upload: the current size follows the
    // level 0 data, while the original width stays 1.
    HTexture texture = Make(TEXTURE_TYPE_2D, 1, 1);
    TextureParams params = Params(TEXTURE_FORMAT_RGBA, 16, 16, level0.data(), (uint32_t)level0.size(), 0);
    SetTexture(texture, &params);
    params = Params(TEXTURE_FORMAT_RGBA, 8, 8, level1.data(), (uint32_t)level1.size(), 1);
    SetTexture(texture, &params);
    params = Params(TEXTURE_FORMAT_RGBA, 4, 4, level2.data(), (uint32_t)level2.size(), 2);
    SetTexture(texture, &params);
    params = Params(TEXTURE_FORMAT_RGBA, 4, 4, patch.data(), (uint32_t)patch.size(), 0);
    // Params returns a fresh structure, so the sub-update fields have to be set after the
    // assignment, not before it.
    params.m_SubUpdate = true;
    params.m_X = 2;
    params.m_Y = 3;
    SetTexture(texture, &params);

    const OpenGLTexture* record = (const OpenGLTexture*)texture;
    // The highest level uploaded was 2, which makes three levels; the patch to level 0 does not
    // change the count.
    EXPECT_EQ(record->m_MipMapCount, 3);
    EXPECT_EQ(GetTextureWidth(texture), 16);
    EXPECT_EQ(GetTextureHeight(texture), 16);
    EXPECT_EQ(GetOriginalTextureWidth(texture), 1);
    // 16 * 16 * 4, 8 * 8 * 4 and 4 * 4 * 4 bytes, plus the record itself. The patch overwrites
    // existing texels and adds nothing.
    EXPECT_EQ(GetTextureResourceSize(texture), 1024u + 256u + 64u + (uint32_t)sizeof(OpenGLTexture));
    std::vector<uint8_t> texels = Texels(texture, GL_TEXTURE_2D, 0, 16 * 16);
    // A texel's offset is (row * 16 + column) * 4. The patch's first texel, column 2 of row 3, is
    // at byte 200; the one directly above it, at byte 136, must keep the value of level 0.
    EXPECT_EQ(texels[(3 * 16 + 2) * 4], 99);
    EXPECT_EQ(texels[(2 * 16 + 2) * 4], 10);
    DeleteTexture(texture);
}

TEST_F(OpenGLTextureTest, cube_faces_take_their_blocks_in_the_order_px_nx_py_ny_nz_pz)
{
    // Six blocks of 16 bytes, one after the other, filled with 40, 80 and so on up to 240, which
    // still fits a byte.
    std::vector<uint8_t> faces;
    for (uint8_t face = 0; face < 6; ++face)
        faces.insert(faces.end(), 2 * 2 * 4, (uint8_t)(40 * (face + 1)));
    HTexture texture = Make(TEXTURE_TYPE_CUBE_MAP, 2, 2);
    // The size given is that of one face, 16 bytes, although the buffer holds all six.
    TextureParams params = Params(TEXTURE_FORMAT_RGBA, 2, 2, faces.data(), 2 * 2 * 4);
    SetTexture(texture, &params);
    // Negative Z stands before positive Z here, the reverse of GL's own numbering, so the targets
    // cannot be computed by adding the block index to the first face.
    const GLenum targets[6] = {GL_TEXTURE_CUBE_MAP_POSITIVE_X, GL_TEXTURE_CUBE_MAP_NEGATIVE_X,
                               GL_TEXTURE_CUBE_MAP_POSITIVE_Y, GL_TEXTURE_CUBE_MAP_NEGATIVE_Y,
                               GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, GL_TEXTURE_CUBE_MAP_POSITIVE_Z};
    for (uint32_t face = 0; face < 6; ++face)
        EXPECT_EQ(Texels(texture, targets[face], 0, 4)[0], 40 * (face + 1)) << "block " << face;
    EXPECT_EQ(GetTextureResourceSize(texture), 6u * 16u + (uint32_t)sizeof(OpenGLTexture));
    DeleteTexture(texture);

    // A 16 x 16 cube with three levels: six times the levels' sum.
    std::vector<uint8_t> big(6 * 1024, 1);
    texture = Make(TEXTURE_TYPE_CUBE_MAP, 16, 16);
    for (uint16_t level = 0; level < 3; ++level)
    {
        // Gives 16, 8 and 4. The buffer holds six faces of the largest level, so the smaller
        // levels use only its beginning.
        uint16_t size = (uint16_t)(16 >> level);
        params = Params(TEXTURE_FORMAT_RGBA, size, size, big.data(), (uint32_t)size * size * 4, level);
        SetTexture(texture, &params);
    }
    EXPECT_EQ(GetTextureResourceSize(texture), 6u * (1024u + 256u + 64u) + (uint32_t)sizeof(OpenGLTexture));
    DeleteTexture(texture);
}

TEST_F(OpenGLTextureTest, compressed_blocks_sample_as_the_numpy_decoders_say)
{
    // Each block covers 4 x 4 texels, so it is the whole image of the texture made for it.
    // m_Decoder is the name handed to the script that computes the expected texels.
    struct Case
    {
        TextureFormat        m_Format;
        const char*          m_Decoder;
        std::vector<uint8_t> m_Block;
    };
    const Case cases[] = {
        // Four colours (c0 > c1), then three and black (c0 <= c1).
        {TEXTURE_FORMAT_RGB_BC1, "bc1", {0x00, 0xf8, 0x1f, 0x00, 0xe4, 0x1b, 0x4e, 0xb1}},
        {TEXTURE_FORMAT_RGB_BC1, "bc1", {0x1f, 0x00, 0xe0, 0x07, 0x1b, 0xe4, 0xb1, 0x4e}},
        // EAC alpha (base 128, multiplier 2, table 14), then a differential, flipped ETC colour block.
        {TEXTURE_FORMAT_RGBA_ETC2, "etc2_rgba8",
         {0x80, 0x2e, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xa2, 0x55, 0xc8, 0x7b, 0xa5, 0xc3, 0x3c, 0x5a}},
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(IsTextureFormatSupported(Context(), c.m_Format));
        HTexture texture = Make(TEXTURE_TYPE_2D, 4, 4);
        TextureParams params = Params(c.m_Format, 4, 4, c.m_Block.data(), (uint32_t)c.m_Block.size());
        SetTexture(texture, &params);
        // GL decompresses the level as it is read back as RGBA, so these are decoded colours and
        // not the block's bytes.
        std::vector<uint8_t> texels = Texels(texture, GL_TEXTURE_2D, 0, 16);
        DeleteTexture(texture);

        // The script takes the block as hex text, two digits a byte; the three characters of the
        // buffer are those digits and the terminator.
        std::string hex;
        for (uint8_t byte : c.m_Block)
        {
            char digits[3];
            snprintf(digits, sizeof(digits), "%02x", byte);
            hex += digits;
        }
        // The output is read as 64 whitespace-separated integers, four channels for each of the 16
        // texels, in the order glGetTexImage returns them.
        std::istringstream expected(RunScript("block_decode.py", {c.m_Decoder, hex}));
        for (uint32_t i = 0; i < 16 * 4; ++i)
        {
            int value = -1;
            expected >> value;
            // A difference of 1 is allowed, since two decoders may round interpolated colours
            // differently.
            EXPECT_NEAR((int)texels[i], value, 1) << c.m_Decoder << " texel " << i / 4 << " channel " << i % 4;
        }
    }
}

TEST_F(OpenGLTextureTest, depth_stencil_and_out_of_range_levels_are_refused)
{
    HTexture texture = Make(TEXTURE_TYPE_2D, 4, 4);
    uint8_t data[64] = {0};
    qvTest::LogCapture log;
    TextureParams params = Params(TEXTURE_FORMAT_DEPTH, 4, 4, data, sizeof(data));
    SetTexture(texture, &params);
    params.m_Format = TEXTURE_FORMAT_STENCIL;
    SetTexture(texture, &params);
    // Level 16 is the first one out of range, as 16 levels are numbered 0 to 15. Both entry points
    // must refuse it, each with its own message.
    params = Params(TEXTURE_FORMAT_RGBA, 4, 4, data, sizeof(data), 16);
    SetTextureAsync(texture, &params);
    SetTexture(texture, &params);
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"TEXTURE_FORMAT_DEPTH is not a valid argument for SetTexture",
                                                        "TEXTURE_FORMAT_STENCIL is not a valid argument for SetTexture",
                                                        "Mip level 16 is out of range (at most 16 levels)",
                                                        "Mip level 16 is out of range (at most 16 levels)"}));
    // The refused asynchronous call must leave no pending bit behind, or a delete would wait for
    // an upload that never comes.
    EXPECT_EQ(GetTextureStatusFlags(texture), (uint32_t)TEXTURE_STATUS_OK);
    EXPECT_EQ(((OpenGLTexture*)texture)->m_MipMapCount, 0);
    DeleteTexture(texture);

    // Starts as a non-null value, so the check shows that the failing call itself writes null.
    void* handle = (void*)1;
    EXPECT_EQ(GetTextureHandle(0, &handle), HANDLE_RESULT_NO_TEXTURE);
    EXPECT_EQ(handle, nullptr);
}

TEST_F(OpenGLTextureTest, a_delete_waits_for_the_uploads_of_its_texture)
{
    std::vector<uint8_t> level0(8 * 8 * 4, 1), level1(4 * 4 * 4, 2), level2(2 * 2 * 4, 3);
    HTexture texture = Make(TEXTURE_TYPE_2D, 8, 8);
    // Kept aside because the record can no longer be read once the texture is really deleted.
    GLuint name = ((OpenGLTexture*)texture)->m_Texture;
    // The worker is parked before anything is queued, so all three uploads are still pending when
    // the delete comes.
    HoldWorker();
    TextureParams params[3] = {
        Params(TEXTURE_FORMAT_RGBA, 8, 8, level0.data(), (uint32_t)level0.size(), 0),
        Params(TEXTURE_FORMAT_RGBA, 4, 4, level1.data(), (uint32_t)level1.size(), 1),
        Params(TEXTURE_FORMAT_RGBA, 2, 2, level2.data(), (uint32_t)level2.size(), 2),
    };
    for (const TextureParams& p : params)
        SetTextureAsync(texture, &p);
    EXPECT_EQ(GetTextureStatusFlags(texture), (uint32_t)TEXTURE_STATUS_DATA_PENDING);

    // With uploads pending, the delete only puts the texture on the deferred list. The record
    // stays valid, which is why the handle can still be read below.
    DeleteTexture(texture);
    EXPECT_EQ(GetDeferredTextureDeleteCount(), 1u);
    // A flip must not drop the texture while it has pending uploads, so the count stays at 1.
    Flip(Context());
    EXPECT_EQ(GetDeferredTextureDeleteCount(), 1u);

    // The worker clears the bits, newest level first, while this thread watches them.
    g_GateOpen = true;
    // Reading the record from this thread is valid because no flip, which could complete the
    // delete, comes before these checks.
    EXPECT_TRUE(WaitFor([texture] { return GetTextureStatusFlags(texture) == TEXTURE_STATUS_OK; }));
    EXPECT_EQ(((OpenGLTexture*)texture)->m_MipMapCount, 3);
    EXPECT_TRUE(glIsTexture(name));
    // No upload is pending any more, so this flip takes the texture off the list. The GL name may
    // vanish a little later and is therefore polled for.
    Flip(Context());
    EXPECT_EQ(GetDeferredTextureDeleteCount(), 0u);
    EXPECT_TRUE(WaitFor([name] { return !glIsTexture(name); }));
}

TEST_F(OpenGLTextureTest, closing_the_window_finishes_pending_uploads_and_empties_the_deferred_list)
{
    std::vector<uint8_t> pixels(4 * 4 * 4, 5);
    HTexture texture = Make(TEXTURE_TYPE_2D, 4, 4);
    HoldWorker();
    TextureParams params = Params(TEXTURE_FORMAT_RGBA, 4, 4, pixels.data(), (uint32_t)pixels.size());
    SetTextureAsync(texture, &params);
    DeleteTexture(texture);
    EXPECT_EQ(GetDeferredTextureDeleteCount(), 1u);

    // The worker is let go once the stop has begun: the upload is left to the closing thread.
    std::thread opener([] {
        while (IsJobQueueRunFlagSet())
            usleep(1000);
        g_GateOpen = true;
    });
    CloseWindow(Context());
    // The thread must be joined before its object goes out of scope, or the program terminates.
    opener.join();
    EXPECT_EQ(GetDeferredTextureDeleteCount(), 0u);
    // The tests share one window, so those that run next need it open again.
    qvGraphicsTest::ReopenSharedWindow();
}

TEST_F(OpenGLTextureTest, without_a_worker_an_asynchronous_upload_is_done_on_return)
{
    // With the worker stopped, SetTextureAsync has to do the upload before it returns: the status
    // is checked at once, without polling.
    AsyncFinalize();
    std::vector<uint8_t> pixels(2 * 2 * 4, 200);
    HTexture texture = Make(TEXTURE_TYPE_2D, 2, 2);
    TextureParams params = Params(TEXTURE_FORMAT_RGBA, 2, 2, pixels.data(), (uint32_t)pixels.size());
    SetTextureAsync(texture, &params);
    EXPECT_EQ(GetTextureStatusFlags(texture), (uint32_t)TEXTURE_STATUS_OK);
    EXPECT_EQ(Texels(texture, GL_TEXTURE_2D, 0, 4)[0], 200);
    DeleteTexture(texture);
    // Starts the worker again for the tests that follow; HoldWorker, for one, requires it.
    AsyncInitialize();
    EXPECT_TRUE(IsAsyncJobQueueRunning());
}
