// Render preparation of each emitter: the flipbook fetch, the render record and its batch hashes.

#include <string.h>

#include "particle_private.h"

namespace qvParticle
{
    void FetchAnimation(Emitter* emitter, const EmitterPrototype& emitter_prototype, FetchAnimationCallback fetch)
    {
        (void)emitter_prototype;
        (void)fetch;
        memset(&emitter->m_AnimationData, 0, sizeof(emitter->m_AnimationData));
    }

    void FillRenderData(HInstance handle, uint32_t emitter_index, Instance* instance, Emitter* emitter,
                        const EmitterMessage& message)
    {
        (void)instance;
        (void)message;
        emitter->m_RenderData.m_Instance = handle;
        emitter->m_RenderData.m_EmitterIndex = emitter_index;
    }

    void ComputeRenderHashes(Emitter* emitter)
    {
        emitter->m_RenderHashDirty = 1;
    }
}
