// Sprites and tile maps drawn on OpenGL (Mesa llvmpipe under a private Xvfb) into a 128 x 128
// window, read back and compared with numpy's render of the same scene from the source PNGs
// (sprite_reference.py): sprites plain, flipped by the component, flipped by the animation, rotated,
// scaled, drawn from a frame geometry, and one at half alpha over another; a tile under each of the
// eight flip and rotation flags. Texels are sampled nearest; edge pixels are left out by the
// reference.

#include <math.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <qvtest/files.h>
#include <qvtest/process.h>

#include "suite_display.h"
#include "gamesys/proto/sprite_qdf.h"
#include "gamesys_test_util.h"

namespace
{
    const uint32_t SIZE = 128;

    struct SceneSprite
    {
        const char* m_Prototype;
        const char* m_Image;
        float       m_X, m_Y, m_Z;
        float       m_Angle;
        // The game object's scale and the sprite's own.
        float       m_Scale;
        float       m_SpriteScaleX, m_SpriteScaleY;
        bool        m_FlipH;
        bool        m_AnimFlipH;
        float       m_Alpha;
        const char* m_Shape;
    };

    class SpritePixelTest : public qvGameSystemTest::GameSysTest
    {
    protected:
        static void SetUpTestSuite() { qvGameSystemTest::StartSuiteDisplay(); }

        static void TearDownTestSuite() { qvGameSystemTest::StopSuiteDisplay(); }

        bool UseOpenGL() const override { return true; }

        void ConfigureWindow(qvGraphics::WindowParams* params) override
        {
            params->m_Width = SIZE;
            params->m_Height = SIZE;
        }

        // Draws one frame of the collection as the default render script draws the world (an
        // orthographic camera over the window's pixels, blending on, no depth test) and answers
        // "OK", or the reference's verdict on the read-back; out_drawn gets the count of drawn
        // pixels it compared.
        std::string DrawAndCompare(qvGameObject::HCollection collection, const std::string& scene, unsigned* out_drawn)
        {
            qvRender::SetViewMatrix(m_RenderContext, qvVMath::Matrix4());
            qvRender::SetProjectionMatrix(m_RenderContext, qvVMath::Matrix4Orthographic(0.0f, (float)SIZE, 0.0f,
                                                                                        (float)SIZE, -10.0f, 10.0f));
            qvGraphics::EnableState(m_GraphicsContext, qvGraphics::STATE_BLEND);
            qvGraphics::DisableState(m_GraphicsContext, qvGraphics::STATE_DEPTH_TEST);
            qvGraphics::Clear(m_GraphicsContext, qvGraphics::BUFFER_TYPE_COLOR_BIT | qvGraphics::BUFFER_TYPE_DEPTH_BIT,
                              0, 0, 0, 0, 1.0f, 0);
            EXPECT_TRUE(Step(collection, 0.0f));
            std::vector<uint8_t> pixels(SIZE * SIZE * 4);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glReadPixels(0, 0, SIZE, SIZE, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
            qvGraphics::Flip(m_GraphicsContext);

            std::string scene_path = m_Dir + "/scene.json";
            std::string readback_path = m_Dir + "/readback.rgba";
            qvTest::WriteFile(scene_path, std::vector<uint8_t>(scene.begin(), scene.end()));
            qvTest::WriteFile(readback_path, pixels);
            std::string verdict = qvTest::CommandOutput(std::string(QV_PYTHON) + " " + GAMESYS_TEST_DIR +
                                                        "/scripts/sprite_reference.py " + scene_path + " " +
                                                        GAMESYS_SPRITE_IMAGE_DIR + " " + readback_path + " " +
                                                        std::to_string(SIZE) + " " + std::to_string(SIZE) + " 2>&1");
            unsigned compared = 0, excluded = 0;
            *out_drawn = 0;
            if (sscanf(verdict.c_str(), "OK %u %u %u", &compared, &excluded, out_drawn) != 3)
                return verdict;
            // Most of the window is compared.
            if (compared < SIZE * SIZE * 9 / 10)
                return "too few pixels compared: " + verdict;
            return "OK";
        }
    };
}

TEST_F(SpritePixelTest, sprites_draw_the_texels_numpy_draws)
{
    PutShaders();
    Put({"sprite.materialc", "pair.texturec", "pair.texturesetc", "pair_shapes.texturesetc", "left.spritec",
         "right.spritec", "flipped.spritec", "shape.spritec", "left.goc", "right.goc", "flipped.goc", "shape.goc"});
    const SceneSprite scene[] = {
        {"left", "left", 20, 100, 0, 0, 5, 1, 1, false, false, 1, "quad"},
        {"left", "left", 50, 100, 0, 0, 5, 1, 1, true, false, 1, "quad"},
        {"flipped", "left", 80, 100, 0, 0, 5, 1, 1, false, true, 1, "quad"},
        {"right", "right", 30, 50, 0, 0.5f, 6, 1, 1, false, false, 1, "quad"},
        {"left", "left", 70, 50, 0, 0, 1, 8, 3, false, false, 1, "quad"},
        {"shape", "right", 105, 45, 0, 0, 7, 1, 1, false, false, 1, "triangle"},
        // Nearer than the first sprite, which it half covers.
        {"right", "right", 24, 96, 1, 0, 5, 1, 1, false, false, 0.5f, "quad"},
    };
    qvGameObject::HCollection collection = NewCollection("pixels");
    std::string json = "[";
    uint32_t index = 0;
    for (const SceneSprite& s : scene)
    {
        std::string id = "/s" + std::to_string(index++);
        qvGameObject::HInstance instance =
            SpawnInto(collection, std::string("/") + s.m_Prototype + ".goc", id.c_str());
        ASSERT_NE(instance, nullptr);
        qvGameObject::SetPosition(instance, qvVMath::Point3(s.m_X, s.m_Y, s.m_Z));
        qvGameObject::SetRotation(instance, qvVMath::QuatRotationZ(s.m_Angle));
        qvGameObject::SetScale(instance, s.m_Scale);
        qvGameObject::PropertyOptions options;
        ASSERT_EQ(qvGameObject::SetProperty(instance, qvHashString64("sprite"), qvHashString64("scale"), options,
                                            qvGameObject::PropertyVar(
                                                qvVMath::Vector3(s.m_SpriteScaleX, s.m_SpriteScaleY, 1.0f))),
                  qvGameObject::PROPERTY_RESULT_OK);
        float a = s.m_Alpha;
        if (a != 1.0f)
        {
            ASSERT_EQ(qvGameObject::SetProperty(instance, qvHashString64("sprite"), qvHashString64("tint"), options,
                                                qvGameObject::PropertyVar(qvVMath::Vector4(a, a, a, a))),
                      qvGameObject::PROPERTY_RESULT_OK);
        }
        if (s.m_FlipH)
        {
            qvSpriteQDF::SetFlipHorizontal flip;
            flip.m_Flip = 1;
            PostTo(collection, id.c_str(), "sprite", qvSpriteQDF::SetFlipHorizontal::m_QDFDescriptor, &flip,
                   sizeof(flip));
        }
        char entry[512];
        snprintf(entry, sizeof(entry),
                 "%s{\"image\": \"%s\", \"x\": %g, \"y\": %g, \"z\": %g, \"angle\": %.9g, \"sx\": %g, \"sy\": %g, "
                 "\"flip_h\": %s, \"flip_v\": false, \"anim_flip_h\": %s, \"anim_flip_v\": false, "
                 "\"tint\": [%g, %g, %g, %g], \"shape\": \"%s\"}",
                 json.size() > 1 ? ", " : "", s.m_Image, s.m_X, s.m_Y, s.m_Z, s.m_Angle, s.m_Scale * s.m_SpriteScaleX,
                 s.m_Scale * s.m_SpriteScaleY, s.m_FlipH ? "true" : "false", s.m_AnimFlipH ? "true" : "false", a, a, a,
                 a, s.m_Shape);
        json += entry;
    }
    json += "]";

    unsigned drawn = 0;
    EXPECT_EQ(DrawAndCompare(collection, json, &drawn), "OK");
    EXPECT_GT(drawn, 1000u);
}

TEST_F(SpritePixelTest, tiles_draw_every_flip_and_rotation_as_numpy_does)
{
    PutShaders();
    Put({"sprite.materialc", "strip4.texturec", "strip.texturesetc", "flips.tilemapc", "tm_flips.goc"});
    qvGameObject::HCollection collection = NewCollection("tiles");
    qvGameObject::HInstance map = SpawnInto(collection, "/tm_flips.goc", "/map");
    ASSERT_NE(map, nullptr);
    const float x = 8, y = 30, scale = 6;
    qvGameObject::SetPosition(map, qvVMath::Point3(x, y, 0));
    qvGameObject::SetScale(map, scale);
    // The cells of flips.tilemap: tile 1 (texels 2 to 3 of the strip's top row) under flags 0 to 7.
    std::string json = "[";
    for (uint32_t flags = 0; flags < 8; ++flags)
    {
        uint32_t column = 2 * (flags % 4);
        uint32_t row = 2 * (flags / 4);
        char entry[512];
        snprintf(entry, sizeof(entry),
                 "%s{\"image\": \"strip4\", \"crop\": [2, 0, 2, 2], \"x\": %g, \"y\": %g, \"z\": 0, \"angle\": 0, "
                 "\"sx\": %g, \"sy\": %g, \"flip_h\": %s, \"flip_v\": %s, \"anim_flip_h\": false, "
                 "\"anim_flip_v\": false, \"rotate90\": %s, \"tint\": [1, 1, 1, 1], \"shape\": \"quad\"}",
                 flags ? ", " : "", x + (column + 0.5f) * 2 * scale, y + (row + 0.5f) * 2 * scale, scale, scale,
                 flags & 1 ? "true" : "false", flags & 2 ? "true" : "false", flags & 4 ? "true" : "false");
        json += entry;
    }
    json += "]";
    unsigned drawn = 0;
    EXPECT_EQ(DrawAndCompare(collection, json, &drawn), "OK");
    EXPECT_GT(drawn, 8u * 100);
}
