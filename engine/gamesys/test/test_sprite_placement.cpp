// Where a sprite's corners land: its object's world transform applied to the sprite's own place
// and turn (none, for a sprite at the object's origin), then to its size.

#include <math.h>

#include <gtest/gtest.h>

#include "gamesys_test_util.h"
#include "sprite_test_util.h"

namespace
{
    typedef qvGameSystemTest::WorldVertex Vertex;

    class SpritePlacementTest : public qvGameSystemTest::GameSysTest
    {
    protected:
        void SetUp() override
        {
            GameSysTest::SetUp();
            if (HasFatalFailure())
                return;
            PutShaders();
            Put({"sprite.materialc", "pair.texturec", "pair.texturesetc", "left.spritec", "left.goc", "offset.goc", "turned.goc",
                 "placed.goc"});
            // Corners where the transforms put them, not cut to whole units.
            m_SpriteContext.m_Subpixels = 1;
        }
    };

    // A point turned about z by the angle in degrees.
    void TurnZ(float degrees, float* x, float* y)
    {
        double a = degrees * M_PI / 180.0;
        double rx = *x * cos(a) - *y * sin(a);
        double ry = *x * sin(a) + *y * cos(a);
        *x = (float)rx;
        *y = (float)ry;
    }
}

TEST_F(SpritePlacementTest, corners_follow_the_object_and_the_sprites_own_place_and_turn)
{
    struct Case
    {
        const char* m_Prototype;
        float       m_ObjectX, m_ObjectY, m_ObjectTurn, m_ObjectScale;
        // The component's place and turn as its game object file gives them.
        float       m_SpriteX, m_SpriteY, m_SpriteTurn;
    };
    const Case cases[] = {
        {"left", 0, 0, 0, 1, 0, 0, 0},           {"left", 10, 20, 0, 1, 0, 0, 0},
        {"left", 10, 20, 90, 2, 0, 0, 0},        {"left", -7.5f, 3, 30, 0.5f, 0, 0, 0},
        {"offset", 0, 0, 0, 1, 3, 1, 0},         {"offset", -7.5f, 3, 30, 0.5f, 3, 1, 0},
        {"turned", 0, 0, 0, 1, 0, 0, 90},        {"turned", -7.5f, 3, 30, 0.5f, 0, 0, 90},
        {"placed", 0, 0, 0, 1, 3, 1, 90},        {"placed", 10, 20, 90, 2, 3, 1, 90},
        {"placed", -7.5f, 3, 30, 0.5f, 3, 1, 90},
    };
    // The left image: 2 by 4 units, its corners in the order the quads list them.
    const float width = 2.0f, height = 4.0f;
    const float corners[4][2] = {{-0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, -0.5f}};
    uint32_t index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.m_Prototype << " at " << c.m_ObjectX << ", " << c.m_ObjectY << " turned "
                                        << c.m_ObjectTurn << " scaled " << c.m_ObjectScale);
        qvGameObject::HCollection collection = NewCollection(("placement" + std::to_string(index++)).c_str());
        qvGameObject::HInstance instance = SpawnInto(collection, std::string("/") + c.m_Prototype + ".goc", "/a");
        ASSERT_NE(instance, nullptr);
        qvGameObject::SetPosition(instance, qvVMath::Point3(c.m_ObjectX, c.m_ObjectY, 0));
        float half = c.m_ObjectTurn * (float)M_PI / 360.0f;
        qvGameObject::SetRotation(instance, qvVMath::Quat(0, 0, sinf(half), cosf(half)));
        qvGameObject::SetScale(instance, c.m_ObjectScale);
        Recording().Clear();
        ASSERT_TRUE(Step(collection, 0.0f));
        std::vector<Vertex> vertices = qvGameSystemTest::DrawnVertices(Recording());
        ASSERT_EQ(vertices.size(), 4u);
        for (int k = 0; k < 4; ++k)
        {
            float x = corners[k][0] * width, y = corners[k][1] * height;
            TurnZ(c.m_SpriteTurn, &x, &y);
            x = (x + c.m_SpriteX) * c.m_ObjectScale;
            y = (y + c.m_SpriteY) * c.m_ObjectScale;
            TurnZ(c.m_ObjectTurn, &x, &y);
            EXPECT_NEAR(vertices[k].x, x + c.m_ObjectX, 1e-4f) << "corner " << k;
            EXPECT_NEAR(vertices[k].y, y + c.m_ObjectY, 1e-4f) << "corner " << k;
            EXPECT_EQ(vertices[k].z, 0.0f) << "corner " << k;
        }
    }
}
