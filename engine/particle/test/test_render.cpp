// Render records, batch hashes, render constants, the flipbook fetch and RenderEmitter.

#include <string.h>

#include <qvtest/log_capture.h>

#include "particle_test_util.h"

using namespace particle_test;
using namespace qvParticle;

namespace
{
    // These globals serve as opaque handles: only their addresses are passed around and compared.
    int g_Texture[2];
    int g_Material[2];
    int g_TileSource;
    int g_FetchResult = 0;
    // Runs on across tests, so only a difference between two readings means anything.
    uint32_t g_Fetches = 0;

    // On failure it still writes a texture, so that a test can tell whether the module drops what
    // a failed call left behind. On success the known tile source gives texture 0 and any other
    // gives texture 1.
    int Fetch(void* tile_source, qvHashId animation, AnimationData* data)
    {
        (void)animation;
        ++g_Fetches;
        if (g_FetchResult != 0)
        {
            data->m_Texture = &g_Texture[1];
            return g_FetchResult;
        }
        data->m_Texture = tile_source == &g_TileSource ? &g_Texture[0] : &g_Texture[1];
        data->m_StructSize = sizeof(AnimationData);
        return 0;
    }

    // Holds the arguments of the latest draw call and the number of calls, so a test can also show
    // that no call was made.
    struct Drawn
    {
        uint32_t m_Calls = 0;
        void* m_Material = 0;
        void* m_Texture = 0;
        qvVMath::Matrix4 m_World;
        uint32_t m_BlendMode = 0, m_First = 0, m_Count = 0, m_Constants = 0;
    };

    void Draw(void* user, void* material, void* texture, const qvVMath::Matrix4* world, uint32_t blend_mode,
              uint32_t vertex_index, uint32_t vertex_count, RenderConstant* constants, uint32_t constant_count)
    {
        (void)constants;
        Drawn* d = (Drawn*)user;
        ++d->m_Calls;
        d->m_Material = material;
        d->m_Texture = texture;
        d->m_World = *world;
        d->m_BlendMode = blend_mode;
        d->m_First = vertex_index;
        d->m_Count = vertex_count;
        d->m_Constants = constant_count;
    }

    class RenderTest : public ParticleTest
    {
    protected:
        // Two emitters with one id, both with the same tile source and material.
        HInstance Make(const Tweak& tweak = Tweak())
        {
            Prototype* p = Load("keys", tweak);
            for (uint32_t i = 0; i < 2; ++i)
            {
                SetMaterial(p, i, &g_Material[0]);
                SetTileSource(p, i, &g_TileSource);
            }
            // The result is a global that an earlier test may have left at failure.
            g_FetchResult = 0;
            HInstance h = Create(p);
            StartInstance(m_Context, h);
            return h;
        }

        EmitterRenderData* RD(HInstance h, uint32_t i)
        {
            // Starts as null, so a lookup that finds nothing is seen by the caller as a null
            // record.
            EmitterRenderData* rd = 0;
            GetEmitterRenderData(m_Context, h, i, &rd);
            return rd;
        }
    };
}

TEST_F(RenderTest, hashes_cover_texture_blend_constants_and_material)
{
    // Emitter 0 has ADD_ALPHA in the fixture, which reads as ADD, while emitter 1 has ALPHA.
    // Setting the latter to ADD makes the two equal in everything that is hashed.
    HInstance h = Make([](Fx* fx) { fx->m_Emitters.m_Data[1].m_BlendMode = qvParticleQDF::BLEND_MODE_ADD; });
    // Without a texture yet the hashes wait.
    EXPECT_EQ(1u, (uint32_t)Em(h, 0)->m_RenderHashDirty);
    qvParticle::Update(m_Context, 0.1f, Fetch);
    EmitterRenderData* a = RD(h, 0);
    EmitterRenderData* b = RD(h, 1);
    ASSERT_EQ(0u, (uint32_t)Em(h, 0)->m_RenderHashDirty);
    EXPECT_EQ(a->m_MixedHash, b->m_MixedHash);
    EXPECT_EQ(a->m_MixedHashNoMaterial, b->m_MixedHashNoMaterial);
    EXPECT_NE(a->m_MixedHash, a->m_MixedHashNoMaterial);

    // Each is the one-shot hash of the bytes fed in order.
    SetRenderConstant(m_Context, h, qvHashString64("emitter"), qvHashString64("tint"), qvVMath::Vector4(1, 2, 3, 4));
    qvParticle::Update(m_Context, 0.1f, Fetch);
    std::vector<uint8_t> bytes;
    auto feed = [&bytes](const void* p, size_t n) { bytes.insert(bytes.end(), (const uint8_t*)p, (const uint8_t*)p + n); };
    // Pointers are widened to 64 bits, since eight bytes are hashed for each whatever the pointer
    // size.
    uint64_t texture = (uint64_t)(uintptr_t)&g_Texture[0];
    uint64_t material = (uint64_t)(uintptr_t)&g_Material[0];
    uint32_t blend = qvParticleQDF::BLEND_MODE_ADD;
    // The order is part of the result: 8 bytes of texture, 4 of blend mode, then 8 of name and 16
    // of value per constant, 36 here. The material's 8 bytes come last, so the hash without
    // material covers the same bytes up to that point.
    feed(&texture, 8);
    feed(&blend, 4);
    feed(&a->m_RenderConstants[0].m_NameHash, 8);
    feed(&a->m_RenderConstants[0].m_Value, 16);
    EXPECT_EQ(qvHashBuffer32(bytes.data(), (uint32_t)bytes.size()), a->m_MixedHashNoMaterial);
    feed(&material, 8);
    EXPECT_EQ(qvHashBuffer32(bytes.data(), (uint32_t)bytes.size()), a->m_MixedHash);

    // One changed value on one of two equal emitters parts them.
    EXPECT_EQ(a->m_MixedHash, b->m_MixedHash);
    // Constants are addressed by id, so emitter 1 needs an id of its own before a value can be
    // changed on it alone.
    Em(h, 1)->m_Id = qvHashString64("other");
    SetRenderConstant(m_Context, h, qvHashString64("other"), qvHashString64("tint"), qvVMath::Vector4(1, 2, 3, 5));
    qvParticle::Update(m_Context, 0.1f, Fetch);
    EXPECT_NE(a->m_MixedHash, b->m_MixedHash);
}

TEST_F(RenderTest, constants_are_set_once_per_name_grow_by_four_and_reach_every_emitter_of_the_id)
{
    HInstance h = Make();
    const qvHashId id = qvHashString64("emitter");
    SetRenderConstant(m_Context, h, id, 1, qvVMath::Vector4(1.0f));
    // The same name again replaces the value and does not add an entry, so the count below stays
    // 1.
    SetRenderConstant(m_Context, h, id, 1, qvVMath::Vector4(2.0f));
    for (uint32_t e = 0; e < 2; ++e)
    {
        EmitterRenderData* rd = RD(h, e);
        // The record follows the array at once, before any update.
        ASSERT_EQ(1u, rd->m_RenderConstantCount) << e;
        EXPECT_EQ(2.0f, rd->m_RenderConstants[0].m_Value.x);
        EXPECT_EQ(1u, (uint32_t)Em(h, e)->m_RenderHashDirty);
    }
    for (qvHashId name = 2; name <= 5; ++name)
        SetRenderConstant(m_Context, h, id, name, qvVMath::Vector4((float)name));
    // The fifth constant does not fit in the first four places, so the array has grown twice by
    // four.
    EXPECT_EQ(8u, Em(h, 0)->m_RenderConstants.Capacity());
    EmitterRenderData* rd = RD(h, 0);
    ASSERT_EQ(5u, rd->m_RenderConstantCount);
    EXPECT_EQ(5.0f, rd->m_RenderConstants[4].m_Value.x);

    // Reset removes by name (the last moves in); an unknown name or id changes nothing.
    ResetRenderConstant(m_Context, h, id, 2);
    ResetRenderConstant(m_Context, h, id, 99);
    ResetRenderConstant(m_Context, h, qvHashString64("nobody"), 1);
    SetRenderConstant(m_Context, h, qvHashString64("nobody"), 7, qvVMath::Vector4(7.0f));
    // The record is the one fetched before the resets; it is kept up to date in place, so its
    // count has fallen from 5 to 4 without an update.
    ASSERT_EQ(4u, rd->m_RenderConstantCount);
    // The names were 1 to 5 in order; removing 2 from place 1 moves the last, 5, into it. The
    // order of constants is thus not kept.
    EXPECT_EQ(5u, rd->m_RenderConstants[1].m_NameHash);
    EXPECT_EQ(4u, RD(h, 1)->m_RenderConstantCount);
}

TEST_F(RenderTest, a_missing_animation_is_reported_once_until_found_again)
{
    HInstance h = Make();
    qvTest::LogCapture log;
    g_FetchResult = -1;
    qvParticle::Update(m_Context, 0.1f, Fetch);
    qvParticle::Update(m_Context, 0.1f, Fetch);
    // Two emitters, one line each.
    EXPECT_EQ(2u, log.Count("The animation '<unknown>' could not be found"));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING, "The animation '<unknown>' could not be found"));
    // The callback did write a texture before it failed, so null here means that the failed result
    // was discarded.
    EXPECT_EQ(nullptr, Em(h, 0)->m_AnimationData.m_Texture);
    EXPECT_EQ(nullptr, RD(h, 0)->m_Texture);
    g_FetchResult = 0;
    qvParticle::Update(m_Context, 0.1f, Fetch);
    EXPECT_EQ(&g_Texture[0], RD(h, 0)->m_Texture);
    g_FetchResult = -1;
    qvParticle::Update(m_Context, 0.1f, Fetch);
    // The success in between re-armed the warning, so the second failure adds one line for each of
    // the two emitters.
    EXPECT_EQ(4u, log.Count("could not be found"));

    // No tile source or no callback: no call, an empty record.
    uint32_t fetches = g_Fetches;
    // The first of the updates that must not fetch has no callback, the second a callback but no
    // tile source on either emitter.
    qvParticle::Update(m_Context, 0.1f, 0);
    SetTileSource(Inst(h)->m_Prototype, 0, 0);
    SetTileSource(Inst(h)->m_Prototype, 1, 0);
    qvParticle::Update(m_Context, 0.1f, Fetch);
    EXPECT_EQ(fetches, g_Fetches);
}

TEST_F(RenderTest, render_data_places_the_emitter_in_the_world)
{
    HInstance h = Make();
    SetPosition(m_Context, h, qvVMath::Point3(1.0f, 2.0f, 3.0f));
    // The sine and cosine of 45 degrees in z and w make a quarter turn about Z, which takes (x, y)
    // to (-y, x).
    SetRotation(m_Context, h, qvVMath::Quat(0.0f, 0.0f, 0.70710677f, 0.70710677f));
    SetScale(m_Context, h, 2.0f);
    qvParticle::Update(m_Context, 0.1f, Fetch);
    // Emitter 1 sits at (1, 2, 3) in the instance: turned a quarter about Z, X and Y scaled.
    EmitterRenderData* rd = RD(h, 1);
    // (1, 2, 3) scaled by 2 in X and Y is (2, 4, 3), turned it is (-4, 2, 3), and moved by the
    // instance position it is (-3, 4, 6). Z is moved but not scaled.
    EXPECT_NEAR(1.0f - 4.0f, rd->m_WorldTransform.col[3].x, 1e-5f);
    EXPECT_NEAR(2.0f + 2.0f, rd->m_WorldTransform.col[3].y, 1e-5f);
    EXPECT_NEAR(3.0f + 3.0f, rd->m_WorldTransform.col[3].z, 1e-5f);
    // The X axis now points along Y with a length of 2, so the column holds rotation and scale
    // together.
    EXPECT_NEAR(2.0f, rd->m_WorldTransform.col[0].y, 1e-5f);
    EXPECT_EQ(&g_Material[0], rd->m_Material);
    EXPECT_EQ(h, rd->m_Instance);
    EXPECT_EQ(1u, rd->m_EmitterIndex);
    EXPECT_EQ((uint32_t)qvParticleQDF::BLEND_MODE_ALPHA, rd->m_BlendMode);
    // An index past the last emitter and an invalid instance both give a null record and no crash.
    EXPECT_EQ(nullptr, RD(h, 2));
    EXPECT_EQ(nullptr, RD(INVALID_INSTANCE, 0));
}

TEST_F(RenderTest, render_emitter_hands_over_the_vertex_range_or_reports_what_it_cannot_find)
{
    HInstance h = Make();
    qvParticle::Update(m_Context, 0.5f, Fetch);
    Drawn drawn;
    // No vertices generated yet: nothing to draw.
    RenderEmitter(m_Context, h, 0, &drawn, Draw);
    EXPECT_EQ(0u, drawn.m_Calls);

    // Sized for the most vertices the context can produce in this layout, so the emitter cannot
    // run out of room.
    std::vector<uint8_t> buffer(GetMaxVertexBufferSize(m_Context, PARTICLE_VERTEX_FORMAT_POS_COLOR_UV));
    uint32_t offset = 0;
    GenerateVertexData(m_Context, 0.5f, h, 0, qvVMath::Vector4(1.0f), buffer.data(), (uint32_t)buffer.size(), &offset,
                       PARTICLE_VERTEX_FORMAT_POS_COLOR_UV);
    ASSERT_GT(offset, 0u);
    RenderEmitter(m_Context, h, 0, &drawn, Draw);
    ASSERT_EQ(1u, drawn.m_Calls);
    EXPECT_EQ(&g_Material[0], drawn.m_Material);
    EXPECT_EQ(&g_Texture[0], drawn.m_Texture);
    EXPECT_EQ(0u, drawn.m_First);
    // Only this emitter was written, from offset 0, so the end offset over the vertex size is its
    // vertex count.
    EXPECT_EQ(offset / VERTEX_SIZE, drawn.m_Count);
    EXPECT_EQ((uint32_t)qvParticleQDF::BLEND_MODE_ADD, drawn.m_BlendMode);

    qvTest::LogCapture log;
    RenderEmitter(m_Context, INVALID_INSTANCE, 0, &drawn, Draw);
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "The particlefx instance could not be found when rendering."));
    RenderEmitter(m_Context, h, 2, &drawn, Draw);
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "The particlefx emitter could not be found when rendering."));
    // Both failed lookups only log; the callback was not called for either.
    EXPECT_EQ(1u, drawn.m_Calls);

    // Once the instance sleeps its vertex counts are 0 again.
    StopInstance(m_Context, h);
    // No vertices are generated during these updates, so the buffer still holds the old ones. Only
    // the emitter's own count, now 0, keeps them from being drawn.
    Run(30, 0.1f);
    ASSERT_TRUE(IsSleeping(m_Context, h));
    RenderEmitter(m_Context, h, 0, &drawn, Draw);
    EXPECT_EQ(1u, drawn.m_Calls);
}
