// The per-frame path (update and vertices) allocates nothing: every array has its capacity from
// creation. Counts every
// heap call of the thread (qv_test_heap_count), so it lives in an executable of its own.

#include <qvtest/heap_count.h>

#include "particle_test_util.h"

using namespace particle_test;
using namespace qvParticle;

TEST_F(ParticleTest, steady_frames_make_no_heap_calls)
{
    HInstance model = Start("model");
    HInstance box = Start("one_emitter", [](Fx* fx) {
        fx->m_Emitters.m_Data[0].m_ParticleOrientation = qvParticleQDF::PARTICLE_ORIENTATION_MOVEMENT_DIRECTION;
    });
    SetPosition(m_Context, box, qvVMath::Point3(1.0f, 2.0f, 0.0f));
    Run(30, 1.0f / 60.0f);
    ASSERT_GT(Em(model)->m_Particles.Size(), 10u);
    std::vector<uint8_t> buffer(GetMaxVertexBufferSize(m_Context, PARTICLE_VERTEX_FORMAT_POS_COLOR_UV));
    qvTest::HeapCallScope scope;
    for (int i = 0; i < 120; ++i)
    {
        SetPosition(m_Context, box, qvVMath::Point3(1.0f + 0.01f * i, 2.0f, 0.0f));
        Update(m_Context, 1.0f / 60.0f, 0);
        // A frame's vertices, both layouts.
        uint32_t offset = 0;
        for (uint32_t e = 0; e < 2; ++e)
            GenerateVertexData(m_Context, 1.0f / 60.0f, model, e, qvVMath::Vector4(1.0f), buffer.data(),
                               (uint32_t)buffer.size(), &offset, (ParticleVertexFormat)e);
        GenerateVertexData(m_Context, 1.0f / 60.0f, box, 0, qvVMath::Vector4(1.0f), buffer.data(),
                           (uint32_t)buffer.size(), &offset, PARTICLE_VERTEX_FORMAT_POS_UV_COLOR);
    }
    EXPECT_EQ(0u, scope.Calls());
}
