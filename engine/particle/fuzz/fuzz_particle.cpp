// Untrusted particle-effect bytes all the way through: prototype, instance, start (with its start
// offset pre-simulation), ten updates with a flipbook, vertices in both layouts, a reload of the
// same bytes (with replay for small effects), reset and debug outlines. Seeds: the encoded test
// fixtures.

#include <stddef.h>
#include <stdint.h>

#include <qvsdk/qvlib/log.h>

#include "particle_private.h"

namespace
{
    // The effect's particle storage is the data's to choose; the fuzzer keeps to effects that fit
    // its memory limit many times over.
    const uint64_t MAX_FUZZ_PARTICLES = 4096;

    // Replays pre-simulate up to ten minutes of effect: kept to effects small enough to stay fast.
    const uint64_t MAX_REPLAY_PARTICLES = 64;

    uint64_t FixedClock() { return 1234567; }

    float g_TexCoords[8 * 3];
    float g_TexDims[2 * 3] = {8.0f, 16.0f, 16.0f, 8.0f, 4.0f, 4.0f};
    int g_Texture;

    int Fetch(void*, qvHashId, qvParticle::AnimationData* data)
    {
        data->m_Texture = &g_Texture;
        data->m_TexCoords = g_TexCoords;
        data->m_TexDims = g_TexDims;
        data->m_Playback = qvParticle::PLAYBACK_ONCE_PINGPONG;
        data->m_TileWidth = 16;
        data->m_TileHeight = 8;
        data->m_StartTile = 0;
        data->m_EndTile = 3;
        data->m_FPS = 24;
        data->m_HFlip = 1;
        data->m_StructSize = sizeof(qvParticle::AnimationData);
        return 0;
    }

    void Line(void*, const qvVMath::Point3&, const qvVMath::Point3&, const qvVMath::Vector4&) {}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static qvParticle::Context* context = [] {
        qvLog::SetLevel(qvLog::LOG_SEVERITY_FATAL);
        qvParticle::Context* c = qvParticle::CreateContext(2, 1024);
        qvParticle::SetContextClock(c, FixedClock);
        return c;
    }();
    if (size > 0xffffffffu)
        return 0;
    qvParticle::Prototype* prototype = qvParticle::NewPrototype(data, (uint32_t)size);
    if (!prototype)
        return 0;
    uint64_t particles = 0;
    const qvParticle::ParticleFxMessage* message = prototype->m_Message;
    for (uint32_t i = 0; i < message->m_Emitters.m_Count; ++i)
        particles += message->m_Emitters.m_Data[i].m_MaxParticleCount;
    if (particles <= MAX_FUZZ_PARTICLES)
    {
        static uint8_t vertices[4096 * 216];
        static int tile_source;
        for (uint32_t i = 0; i < qvParticle::GetEmitterCount(prototype); ++i)
            qvParticle::SetTileSource(prototype, i, &tile_source);
        qvParticle::HInstance h = qvParticle::CreateInstance(context, prototype, 0);
        qvParticle::SetScale(context, h, 2.0f);
        qvParticle::StartInstance(context, h);
        for (int i = 0; i < 10; ++i)
        {
            qvParticle::SetPosition(context, h, qvVMath::Point3(0.1f * i, 0.0f, 0.0f));
            qvParticle::Update(context, 1.0f / 60.0f, Fetch);
            uint32_t offset = 0;
            for (uint32_t e = 0; e < qvParticle::GetInstanceEmitterCount(context, h); ++e)
                qvParticle::GenerateVertexData(context, 1.0f / 60.0f, h, e, qvVMath::Vector4(1.0f), vertices,
                                               sizeof(vertices), &offset, (qvParticle::ParticleVertexFormat)(e & 1));
        }
        qvParticle::DebugRender(context, 0, Line);
        qvParticle::RetireInstance(context, h);
        qvParticle::Update(context, 0.5f, Fetch);
        if (qvParticle::ReloadPrototype(prototype, data, (uint32_t)size))
            qvParticle::ReloadInstance(context, h, particles <= MAX_REPLAY_PARTICLES);
        qvParticle::Update(context, 1.0f / 60.0f, Fetch);
        qvParticle::ResetInstance(context, h);
        qvParticle::DestroyInstance(context, h);
    }
    qvParticle::DeletePrototype(prototype);
    return 0;
}
