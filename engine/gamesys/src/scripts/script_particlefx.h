#ifndef GAMESYS_SCRIPT_PARTICLEFX_H
#define GAMESYS_SCRIPT_PARTICLEFX_H

// What the particlefx module and the particle effect component share: the record of a play with
// an emitter-state callback, and the module's functions the component hands to the particle
// library. No code address travels in a message: the module keeps each Lua callback in a table
// behind a versioned handle, the play message carries the handle, and the component calls the
// module's own function with it. A handle that is no longer current (its callback ended, or was
// let go) plays without a callback.

#include <stdint.h>

#include <particle/particle.h>
#include <qvsdk/qvlib/hash.h>

namespace qvGameSystem
{
    // The payload of play_particle_fx with a callback; exactly this size tells such a play.
    struct ParticleFXPlayCallback
    {
        // The id the callback reports: the receiver's fragment, or its path without one.
        qvHashId m_ComponentId;
        // The module's handle of the callback.
        uint32_t m_Callback;
        uint32_t m_Pad;
    };
    static_assert(sizeof(ParticleFXPlayCallback) == 16, "the callback record is 16 bytes");

    bool IsParticleFXCallbackValid(uint32_t callback);
    // The state callback of a play: its user data is the callback's handle (never null).
    void ParticleFXStateChanged(uint32_t num_awake_emitters, qvHashId emitter_id, qvParticle::EmitterState state,
                                void* user_data);
    // The release function of the particle contexts of effect components: lets go of the Lua
    // callback of the handle in user_data, when it is still held. Called for an instance that is
    // destroyed or reloaded, whether or not its emitters reported sleeping, and by the component
    // for a play the context refused.
    void ReleaseParticleFXCallback(void* user_data);
}

#endif
