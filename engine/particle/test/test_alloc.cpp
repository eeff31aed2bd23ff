// The per-frame path allocates nothing: every array has its capacity from creation. Counts every
// heap call of the thread (qv_test_heap_count), so it lives in an executable of its own.

#include <qvtest/heap_count.h>

#include "particle_test_util.h"

using namespace particle_test;
using namespace qvParticle;

TEST_F(ParticleTest, steady_updates_make_no_heap_calls)
{
    HInstance model = Start("model");
    HInstance box = Start("one_emitter", [](Fx* fx) {
        fx->m_Emitters.m_Data[0].m_ParticleOrientation = qvParticleQDF::PARTICLE_ORIENTATION_MOVEMENT_DIRECTION;
    });
    SetPosition(m_Context, box, qvVMath::Point3(1.0f, 2.0f, 0.0f));
    Run(30, 1.0f / 60.0f);
    ASSERT_GT(Em(model)->m_Particles.Size(), 10u);
    qvTest::HeapCallScope scope;
    for (int i = 0; i < 120; ++i)
    {
        SetPosition(m_Context, box, qvVMath::Point3(1.0f + 0.01f * i, 2.0f, 0.0f));
        Update(m_Context, 1.0f / 60.0f, 0);
    }
    EXPECT_EQ(0u, scope.Calls());
}
