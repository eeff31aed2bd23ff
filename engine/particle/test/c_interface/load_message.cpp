// The one thing the C program cannot do itself: decode a particle_fx record with the qdf loader,
// for Particle_NewPrototypeFromQDF.

#include <stdint.h>

#include <qdf/qdf.h>

#include "particle/proto/particle_qdf.h"

extern "C" void* ParticleTestLoadMessage(const void* bytes, uint32_t size)
{
    void* message = 0;
    if (qvQDF::LoadMessage(bytes, size, &qvParticleQDF::ParticleFx_DESCRIPTOR, &message) != qvQDF::RESULT_OK)
        return 0;
    return message;
}
