#ifndef GAMESYS_GUI_PARTICLE_STANDIN_H
#define GAMESYS_GUI_PARTICLE_STANDIN_H

// A stand-in "particlefxc" resource type for the gui suites and benchmark while the game systems
// register none: the prototype alone, without the material and tile source a real effect gets.
// Header only, so that the benchmark (built without the test libraries) shares it.

#include <particle/particle.h>
#include <resource/resource.h>

namespace qvGameSystemTest
{
    inline qvResource::Result ParticlePrototypeCreate(const qvResource::ResourceCreateParams* params)
    {
        qvParticle::Prototype* prototype = qvParticle::NewPrototype(params->m_Buffer, params->m_BufferSize);
        if (prototype == 0)
            return qvResource::RESULT_FORMAT_ERROR;
        params->m_Resource->SetResource(prototype);
        return qvResource::RESULT_OK;
    }

    inline qvResource::Result ParticlePrototypeDestroy(const qvResource::ResourceDestroyParams* params)
    {
        qvParticle::DeletePrototype((qvParticle::Prototype*)params->m_Resource->GetResource());
        return qvResource::RESULT_OK;
    }

    // Registers the stand-in unless the factory knows the type already.
    inline qvResource::Result RegisterParticleStandIn(qvResource::HFactory factory)
    {
        qvResource::HResourceType type = 0;
        if (qvResource::GetTypeFromExtension(factory, "particlefxc", &type) == qvResource::RESULT_OK)
            return qvResource::RESULT_OK;
        return qvResource::RegisterType(factory, "particlefxc", 0, 0, ParticlePrototypeCreate, 0,
                                        ParticlePrototypeDestroy, 0);
    }
}

#endif
