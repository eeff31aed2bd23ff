// Debug outlines: line counts by shape, sizes by key, colours by state.

#include <math.h>

#include "particle_test_util.h"

using namespace particle_test;
using namespace qvParticle;
using qvParticleQDF::EmitterType;

namespace
{
    struct Lines
    {
        // Holds two entries for each line, while m_Colors holds one. The number of colours is
        // therefore the number of lines.
        std::vector<qvVMath::Point3> m_Points;
        std::vector<qvVMath::Vector4> m_Colors;

        static void Add(void* user, const qvVMath::Point3& a, const qvVMath::Point3& b, const qvVMath::Vector4& color)
        {
            Lines* l = (Lines*)user;
            l->m_Points.push_back(a);
            l->m_Points.push_back(b);
            l->m_Colors.push_back(color);
        }
    };

    Tweak Shape(EmitterType type)
    {
        // The type is captured by value, because the tweak runs after Shape has returned.
        return [type](Fx* fx) { fx->m_Emitters.m_Data[0].m_Type = type; };
    }
}

TEST_F(ParticleTest, debug_outlines_have_the_lines_of_their_shape)
{
    struct Case
    {
        EmitterType m_Type;
        size_t m_Lines;
    };
    const Case cases[] = {
        {qvParticleQDF::EMITTER_TYPE_BOX, 12},   {qvParticleQDF::EMITTER_TYPE_SPHERE, 48},
        {qvParticleQDF::EMITTER_TYPE_CONE, 20},  {qvParticleQDF::EMITTER_TYPE_CIRCLE, 0},
        {qvParticleQDF::EMITTER_TYPE_2DCONE, 0},
    };
    for (const Case& c : cases)
    {
        // DebugRender draws a whole context, so each shape gets one to itself and the count covers
        // a single instance.
        Context* context = CreateContext(1, 10);
        Prototype* p = Load("one_emitter", Shape(c.m_Type));
        HInstance h = CreateInstance(context, p, 0);
        Lines lines;
        DebugRender(context, &lines, Lines::Add);
        EXPECT_EQ(c.m_Lines, lines.m_Colors.size()) << "type " << c.m_Type;
        DestroyInstance(context, h);
        DestroyContext(context);
    }
}

TEST_F(ParticleTest, debug_box_takes_its_sizes_by_key_and_the_instance_frame)
{
    // The sizes listed last and out of key order: 4 x 6 x 8, scaled by 0.5, at (1, 0, 0).
    HInstance h = Create(Load("one_emitter", [](Fx* fx) {
        EmitterMsg& e = fx->m_Emitters.m_Data[0];
        e.m_Position = qvVmathQDF::Point3{1.0f, 0.0f, 0.0f, 0.0f};
        // Trades entries 1, 2 and 3 with the last three, working inwards from the end. Code that
        // found the sizes by position would now read other properties.
        for (uint32_t i = 0; i < 3; ++i)
            std::swap(e.m_Properties.m_Data[1 + i], e.m_Properties.m_Data[e.m_Properties.m_Count - 1 - i]);
        // SetConstant searches by key, so it finds the sizes wherever the swap has put them.
        SetConstant(e, qvParticleQDF::EMITTER_KEY_SIZE_X, 4.0f);
        SetConstant(e, qvParticleQDF::EMITTER_KEY_SIZE_Y, 6.0f);
        SetConstant(e, qvParticleQDF::EMITTER_KEY_SIZE_Z, 8.0f);
    }));
    SetScale(m_Context, h, 0.5f);
    SetPosition(m_Context, h, qvVMath::Point3(10.0f, 0.0f, 0.0f));
    Lines lines;
    DebugRender(m_Context, &lines, Lines::Add);
    ASSERT_EQ(24u, lines.m_Points.size());
    // The bounds start inside out, so the first point replaces both.
    float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
    for (const qvVMath::Point3& p : lines.m_Points)
        for (int k = 0; k < 3; ++k)
        {
            lo[k] = fminf(lo[k], p[k]);
            hi[k] = fmaxf(hi[k], p[k]);
        }
    // The scale applies to the emitter's offset as well as its size: the centre is 10 + 0.5 * 1 =
    // 10.5 in x. The half sizes are 4, 6 and 8 times 0.5 / 2, that is 1, 1.5 and 2.
    EXPECT_FLOAT_EQ(10.5f - 1.0f, lo[0]);
    EXPECT_FLOAT_EQ(10.5f + 1.0f, hi[0]);
    EXPECT_FLOAT_EQ(1.5f, hi[1]);
    EXPECT_FLOAT_EQ(-2.0f, lo[2]);

    // Without a size key there is nothing to draw.
    Context* context = CreateContext(1, 10);
    HInstance bare = CreateInstance(context, Load("one_emitter", [](Fx* fx) {
        // Entry 3 is one of the sizes in the fixture's own order. Giving it another key leaves two
        // of three, and then no line at all is expected rather than a flat box.
        fx->m_Emitters.m_Data[0].m_Properties.m_Data[3].m_Key = qvParticleQDF::EMITTER_KEY_PARTICLE_SIZE;
    }), 0);
    Lines none;
    DebugRender(context, &none, Lines::Add);
    EXPECT_TRUE(none.m_Colors.empty());
    DestroyInstance(context, bare);
    DestroyContext(context);
}

TEST_F(ParticleTest, debug_colours_follow_the_emitter_state)
{
    // The handle doesn't select anything: the whole context is drawn, and the first line speaks
    // for the test's single instance. at(0) throws if nothing was drawn.
    auto colour = [this](HInstance h) {
        Lines lines;
        DebugRender(m_Context, &lines, Lines::Add);
        (void)h;
        return lines.m_Colors.at(0);
    };
    HInstance h = Create(Load("one_emitter"));
    // Before the start the outline is blue with no green; while running it is the reverse.
    EXPECT_EQ(1.0f, colour(h).z);
    EXPECT_EQ(0.0f, colour(h).y);
    StartInstance(m_Context, h);
    Run(5, 0.1f);
    EXPECT_EQ(1.0f, colour(h).y);
    EXPECT_EQ(0.0f, colour(h).z);
    // Retiring: green to blue over the cycle.
    RetireInstance(m_Context, h);
    qvVMath::Vector4 c = colour(h);
    // The share of blue is the timer over a cycle length of 1. A timer of 0.5 would give green 0.5
    // and blue 0.5, with alpha staying at 1.
    float b = Em(h)->m_Timer / 1.0f;
    EXPECT_FLOAT_EQ(1.0f - b, c.y);
    EXPECT_FLOAT_EQ(b, c.z);
    EXPECT_EQ(1.0f, c.w);
}
