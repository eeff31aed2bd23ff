// Untrusted particle-effect bytes all the way through: prototype, instance, start (with its start
// offset pre-simulation) and ten updates. Seeds: the encoded test fixtures.

#include <stddef.h>
#include <stdint.h>

#include <qvsdk/qvlib/log.h>

#include "particle_private.h"

namespace
{
    // The effect's particle storage is the data's to choose; the fuzzer keeps to effects that fit
    // its memory limit many times over.
    const uint64_t MAX_FUZZ_PARTICLES = 4096;

    uint64_t FixedClock() { return 1234567; }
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
        qvParticle::HInstance h = qvParticle::CreateInstance(context, prototype, 0);
        qvParticle::SetScale(context, h, 2.0f);
        qvParticle::StartInstance(context, h);
        for (int i = 0; i < 10; ++i)
        {
            qvParticle::SetPosition(context, h, qvVMath::Point3(0.1f * i, 0.0f, 0.0f));
            qvParticle::Update(context, 1.0f / 60.0f, 0);
        }
        qvParticle::RetireInstance(context, h);
        qvParticle::Update(context, 0.5f, 0);
        qvParticle::DestroyInstance(context, h);
    }
    qvParticle::DeletePrototype(prototype);
    return 0;
}
