// Prototypes: the loaded particle_fx record and, per emitter, every curve sampled into a table of
// 64 straight segments. Sampling happens once per build (65 spline evaluations per curve) so that
// the per-particle work later is one lookup and a multiply-add whatever the spline's size.
//
// The record is checked once here, before anything is built from it: a value that is not finite
// or a particle capacity no array can hold refuses the whole effect, so that the simulation can
// trust its inputs. A refused reload leaves the prototype exactly as it was.

#include <math.h>
#include <string.h>

#include <qdf/qdf.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include "particle_private.h"

namespace qvParticle
{
    namespace
    {
        // The largest 32-bit unsigned number: the particle array of one emitter has to have a byte
        // size that fits in 32 bits.
        const uint64_t MAX_ARRAY_BYTES = 0xffffffffull;

        // Turns the stored tangent (TX, TY) into a rise per unit of time: (2, 1) gives 0.5.
        inline float Slope(const qvParticleQDF::SplinePoint& p)
        {
            // A vertical tangent has no slope; the curve then runs flat through the point.
            return p.m_TX != 0.0f ? p.m_TY / p.m_TX : 0.0f;
        }

        // Evaluates a piecewise cubic Hermite curve at t. At least one point is required, because
        // count - 2 would wrap around for an empty list; SampleCurve returns before calling this
        // when there are none.
        float EvaluateSpline(const qvParticleQDF::SplinePoint* points, uint32_t count, float t)
        {
            // One point gives a straight line along its tangent: a point at time 0 with value 2
            // and slope 0.5 yields 2.5 at t = 1.
            if (count == 1)
                return points[0].m_Y + (t - points[0].m_X) * Slope(points[0]);

            // The segment holding t; before the first point and after the last, the last segment
            // extrapolates.
            uint32_t i = count - 2;
            for (uint32_t k = 0; k + 1 < count; ++k)
            {
                // The interval is half open, so a time shared by two segments belongs to the later
                // one. The time of the last point matches no segment and falls back to the last
                // one, where d is 1 and the result is that point's value. A segment of zero width
                // never matches here.
                if (points[k].m_X <= t && t < points[k + 1].m_X)
                {
                    i = k;
                    break;
                }
            }
            const qvParticleQDF::SplinePoint& p0 = points[i];
            const qvParticleQDF::SplinePoint& p1 = points[i + 1];
            float w = p1.m_X - p0.m_X;
            // Two points at one time leave no width to divide by: the segment holds its start.
            float d = w != 0.0f ? (t - p0.m_X) / w : 0.0f;
            float d2 = d * d;
            float d3 = d2 * d;
            // The Hermite weights blend the two end values and the two slopes. The slopes are per
            // unit of time while d runs from 0 to 1 across the segment, hence the factor w. From 0
            // to 1 with flat slopes, d = 0.25 gives 0.1875 - 0.03125 = 0.15625, an ease in rather
            // than a straight line.
            return (2.0f * d3 - 3.0f * d2 + 1.0f) * p0.m_Y + (3.0f * d2 - 2.0f * d3) * p1.m_Y +
                   (d3 - 2.0f * d2 + d) * w * Slope(p0) + (d3 - d2) * w * Slope(p1);
        }

        // Checks a value of the record; names the first one that is not finite.
        struct FiniteCheck
        {
            // Null while everything checked so far is finite. Once set it is kept, so the log
            // names the first bad value. It points at string literals, which need no freeing.
            const char* m_Bad;

            void Value(float v, const char* name)
            {
                if (!m_Bad && !isfinite(v))
                    m_Bad = name;
            }
            void Point(const qvVmathQDF::Point3& p, const char* name)
            {
                Value(p.m_X, name);
                Value(p.m_Y, name);
                Value(p.m_Z, name);
            }
            void Rotation(const qvVmathQDF::Quat& q, const char* name)
            {
                Value(q.m_X, name);
                Value(q.m_Y, name);
                Value(q.m_Z, name);
                Value(q.m_W, name);
            }
            void Points(const qvParticleQDF::SplinePoint* points, uint32_t count, const char* name)
            {
                for (uint32_t i = 0; i < count; ++i)
                {
                    Value(points[i].m_X, name);
                    Value(points[i].m_Y, name);
                    Value(points[i].m_TX, name);
                    Value(points[i].m_TY, name);
                }
            }
        };

        // The effect-level modifiers are never read, so they are not checked either.
        bool ValidateMessage(const ParticleFxMessage* message)
        {
            // Stops at the first emitter that fails and logs why. The message is not freed here;
            // on false that is left to the caller.
            for (uint32_t e = 0; e < message->m_Emitters.m_Count; ++e)
            {
                const EmitterMessage& em = message->m_Emitters.m_Data[e];
                // Widened before multiplying so that the product cannot wrap where size_t has 32
                // bits: 0x10000000 elements of, say, 16 bytes would come out as 0 and pass the
                // test.
                uint64_t bytes = (uint64_t)em.m_MaxParticleCount * sizeof(Particle);
                if (bytes > MAX_ARRAY_BYTES)
                {
                    // The limit printed is the division rounded down, which is exactly the largest
                    // count that passes the test above.
                    qvLogError("Failed to load particle data: emitter %u asks for %u particles, more than one emitter "
                               "can hold (%u).",
                               e, em.m_MaxParticleCount, (uint32_t)(MAX_ARRAY_BYTES / sizeof(Particle)));
                    return false;
                }

                // A fresh check per emitter keeps the reported name and the emitter index
                // together.
                FiniteCheck check = {0};
                check.Value(em.m_Duration, "duration");
                check.Value(em.m_DurationSpread, "duration_spread");
                check.Value(em.m_StartDelay, "start_delay");
                check.Value(em.m_StartDelaySpread, "start_delay_spread");
                check.Value(em.m_StartOffset, "start_offset");
                check.Value(em.m_InheritVelocity, "inherit_velocity");
                check.Point(em.m_Position, "position");
                check.Rotation(em.m_Rotation, "rotation");
                // Keys are not looked at here. An unknown key only earns a warning in
                // BuildEmitter, but a value under it that is not finite still refuses the effect.
                for (uint32_t i = 0; i < em.m_Properties.m_Count; ++i)
                {
                    const qvParticleQDF::Emitter::Property& p = em.m_Properties.m_Data[i];
                    check.Value(p.m_Spread, "properties.spread");
                    check.Points(p.m_Points.m_Data, p.m_Points.m_Count, "properties.points");
                }
                for (uint32_t i = 0; i < em.m_ParticleProperties.m_Count; ++i)
                {
                    const qvParticleQDF::ParticleProperty& p = em.m_ParticleProperties.m_Data[i];
                    check.Points(p.m_Points.m_Data, p.m_Points.m_Count, "particle_properties.points");
                }
                for (uint32_t m = 0; m < em.m_Modifiers.m_Count; ++m)
                {
                    const ModifierMessage& mm = em.m_Modifiers.m_Data[m];
                    check.Point(mm.m_Position, "modifiers.position");
                    check.Rotation(mm.m_Rotation, "modifiers.rotation");
                    for (uint32_t i = 0; i < mm.m_Properties.m_Count; ++i)
                    {
                        const qvParticleQDF::Modifier::Property& p = mm.m_Properties.m_Data[i];
                        check.Value(p.m_Spread, "modifiers.properties.spread");
                        check.Points(p.m_Points.m_Data, p.m_Points.m_Count, "modifiers.properties.points");
                    }
                }
                if (check.m_Bad)
                {
                    qvLogError("Failed to load particle data: emitter %u has a %s that is not a finite number.", e,
                               check.m_Bad);
                    return false;
                }
            }
            return true;
        }

        void ReleaseEmitterPrototypes(Prototype* prototype)
        {
            // Has to run before the emitter array is resized or zeroed: clearing an emitter's
            // memory would lose the pointer to its modifier array without freeing it.
            for (uint32_t i = 0; i < prototype->m_Emitters.Size(); ++i)
                prototype->m_Emitters[i].m_Modifiers.SetCapacity(0);
        }

        // Finds an upper bound for the sampled curve rather than its exact peak. A rising segment
        // counts as its start plus its slope, the height it would reach after a whole unit of
        // time. Start 1 and slope 2 count as 3, although the segment ends at 1 + 2/64. A curve
        // that stays below zero gives 0.
        float LifeTimeBound(const SampledProperty& life)
        {
            float bound = 0.0f;
            for (uint32_t k = 0; k < SEGMENT_COUNT; ++k)
            {
                const float* s = life.m_Segments[k];
                float top = s[2] >= 0.0f ? s[1] + s[2] : s[1];
                if (top > bound)
                    bound = top;
            }
            return bound;
        }

        // The particle curves change a particle over its life from what it was spawned with, so a
        // curve that no entry sets leaves it so: the factors (scale, colours, alpha, angular
        // velocity) are 1 throughout and the added values (rotation, stretches) 0. Zero factors
        // would shrink every particle to nothing and make it transparent black, and an effect
        // written without particle curves would draw nothing at all.
        float NeutralParticleValue(uint32_t key)
        {
            // A new particle key that is added rather than multiplied needs its own case here, or
            // it will default to 1.
            switch (key)
            {
            case qvParticleQDF::PARTICLE_KEY_ROTATION:
            case qvParticleQDF::PARTICLE_KEY_STRETCH_FACTOR_X:
            case qvParticleQDF::PARTICLE_KEY_STRETCH_FACTOR_Y:
                return 0.0f;
            default:
                return 1.0f;
            }
        }

        void ConstantCurve(float value, SampledProperty* out)
        {
            // Clearing first leaves every slope and the spread at 0, so only the start time and
            // the value of each segment remain to be filled in.
            memset(out, 0, sizeof(*out));
            for (uint32_t k = 0; k < SEGMENT_COUNT; ++k)
            {
                out->m_Segments[k][0] = (float)k / (float)SEGMENT_COUNT;
                out->m_Segments[k][1] = value;
            }
        }

        // Expects an emitter prototype that Build has just zeroed: a key without an entry keeps an
        // all-zero curve. When a key occurs twice, the later entry wins.
        void BuildEmitter(EmitterPrototype* ep, EmitterMessage* em)
        {
            // The change is written into the message itself, so the record and the prototype agree
            // on the blend mode.
            if (em->m_BlendMode == qvParticleQDF::BLEND_MODE_ADD_ALPHA)
                em->m_BlendMode = qvParticleQDF::BLEND_MODE_ADD;
            ep->m_Animation = qvHashString64(em->m_Animation);
            ep->m_BlendMode = (uint32_t)em->m_BlendMode;

            for (uint32_t i = 0; i < em->m_Properties.m_Count; ++i)
            {
                const qvParticleQDF::Emitter::Property& p = em->m_Properties.m_Data[i];
                // The unsigned cast lets one comparison reject negative keys as well: -1 becomes
                // 4294967295. Without this test the key would index past the table.
                if ((uint32_t)p.m_Key >= EMITTER_KEY_COUNT)
                {
                    qvLogWarning("The key %d is not a valid emitter key.", (int)p.m_Key);
                    continue;
                }
                SampleCurve(p.m_Points.m_Data, p.m_Points.m_Count, &ep->m_Properties[p.m_Key]);
                ep->m_Properties[p.m_Key].m_Spread = p.m_Spread;
            }
            // Has to follow the loop above, which fills the life time curve; without such an entry
            // the bound is 0.
            ep->m_MaxParticleLifeTime = LifeTimeBound(ep->m_Properties[qvParticleQDF::EMITTER_KEY_PARTICLE_LIFE_TIME]);

            // The neutral curves go in first so that the entries below overwrite them. An entry
            // without points also replaces its neutral curve, with zeros.
            for (uint32_t key = 0; key < PARTICLE_KEY_COUNT; ++key)
                ConstantCurve(NeutralParticleValue(key), &ep->m_ParticleProperties[key]);
            for (uint32_t i = 0; i < em->m_ParticleProperties.m_Count; ++i)
            {
                const qvParticleQDF::ParticleProperty& p = em->m_ParticleProperties.m_Data[i];
                if ((uint32_t)p.m_Key >= PARTICLE_KEY_COUNT)
                {
                    qvLogWarning("The key %d is not a valid particle key.", (int)p.m_Key);
                    continue;
                }
                SampleCurve(p.m_Points.m_Data, p.m_Points.m_Count, &ep->m_ParticleProperties[p.m_Key]);
            }

            uint32_t modifier_count = em->m_Modifiers.m_Count;
            // Modifiers keep the order of the message, so the same index finds a modifier's curves
            // here and its position and rotation in the record.
            ep->m_Modifiers.SetCapacity(modifier_count);
            ep->m_Modifiers.SetSize(modifier_count);
            // Clears the new elements so that modifier keys without an entry read as zero curves
            // with no spread.
            if (modifier_count != 0)
                memset((void*)ep->m_Modifiers.Begin(), 0, sizeof(ModifierPrototype) * modifier_count);
            for (uint32_t m = 0; m < modifier_count; ++m)
            {
                const ModifierMessage& mm = em->m_Modifiers.m_Data[m];
                for (uint32_t i = 0; i < mm.m_Properties.m_Count; ++i)
                {
                    const qvParticleQDF::Modifier::Property& p = mm.m_Properties.m_Data[i];
                    if ((uint32_t)p.m_Key >= MODIFIER_KEY_COUNT)
                    {
                        qvLogWarning("The key %d is not a valid modifier key.", (int)p.m_Key);
                        continue;
                    }
                    SampledProperty* curve = &ep->m_Modifiers[m].m_Properties[p.m_Key];
                    SampleCurve(p.m_Points.m_Data, p.m_Points.m_Count, curve);
                    curve->m_Spread = p.m_Spread;
                }
            }
        }

        // Takes the (validated) message and rebuilds every emitter prototype from it.
        void Build(Prototype* prototype, ParticleFxMessage* message)
        {
            // From here on there is no way back, because the old record is gone. The new message
            // must therefore be validated beforehand and must not be the one the prototype already
            // holds. The prototype owns it from now on.
            if (prototype->m_Message)
                qvQDF::FreeMessage(prototype->m_Message);
            prototype->m_Message = message;

            ReleaseEmitterPrototypes(prototype);
            uint32_t count = message->m_Emitters.m_Count;
            prototype->m_Emitters.SetCapacity(count);
            prototype->m_Emitters.SetSize(count);
            // This also clears each emitter's material and tile source, so they have to be set
            // again after a reload.
            if (count != 0)
                memset((void*)prototype->m_Emitters.Begin(), 0, sizeof(EmitterPrototype) * count);
            for (uint32_t i = 0; i < count; ++i)
                BuildEmitter(&prototype->m_Emitters[i], &message->m_Emitters.m_Data[i]);
        }

        // Returns a record the caller must free or hand on, or null when the bytes cannot be
        // decoded.
        ParticleFxMessage* Decode(const void* buffer, uint32_t buffer_size)
        {
            // No bytes at all are an effect without emitters.
            static const uint8_t NO_BYTES = 0;
            if (!buffer)
            {
                // A null pointer with a length is a caller's mistake, not an empty effect, and is
                // refused.
                if (buffer_size != 0)
                    return 0;
                // Gives the loader a valid address to go with a size of 0; the byte itself is not
                // part of the data.
                buffer = &NO_BYTES;
            }
            void* message = 0;
            qvQDF::Result r = qvQDF::LoadMessage(buffer, buffer_size, &qvParticleQDF::ParticleFx_DESCRIPTOR, &message);
            if (r != qvQDF::RESULT_OK)
                return 0;
            return (ParticleFxMessage*)message;
        }
    }

    void SampleCurve(const qvParticleQDF::SplinePoint* points, uint32_t count, SampledProperty* out)
    {
        // The spread lives in the same struct as the table, so it is carried over the clearing
        // below.
        float spread = out->m_Spread;
        memset(out, 0, sizeof(*out));
        out->m_Spread = spread;
        // A curve without points stays zero throughout, including the segment start times.
        if (count == 0)
            return;
        const float step = 1.0f / (float)SEGMENT_COUNT;
        float y0 = EvaluateSpline(points, count, 0.0f);
        for (uint32_t k = 0; k < SEGMENT_COUNT; ++k)
        {
            float x0 = (float)k * step;
            // The end of one segment becomes the start of the next, so neighbours meet without a
            // jump and 64 segments need 65 evaluations instead of 128.
            float y1 = EvaluateSpline(points, count, (float)(k + 1) * step);
            out->m_Segments[k][0] = x0;
            out->m_Segments[k][1] = y0;
            // Dividing the rise by the width 1/64 is multiplying by 64. A segment rising from 0 to
            // 0.25 gets slope 16, and halfway along, 1/128 after its start, the line reads 16/128
            // = 0.125.
            out->m_Segments[k][2] = (y1 - y0) * (float)SEGMENT_COUNT;
            y0 = y1;
        }
    }

    Prototype* NewPrototypeFromQDF(qvParticleQDF::ParticleFx* message)
    {
        QV_ASSERT(message);
        if (!ValidateMessage(message))
        {
            // The message was handed over with the call, so a refusal has to free it here.
            qvQDF::FreeMessage(message);
            return 0;
        }
        Prototype* prototype = new Prototype();
        // Build frees whatever record it finds in the prototype, so the pointer must be null
        // before the first build.
        prototype->m_Message = 0;
        Build(prototype, message);
        return prototype;
    }

    Prototype* NewPrototype(const void* buffer, uint32_t buffer_size)
    {
        ParticleFxMessage* message = Decode(buffer, buffer_size);
        if (!message)
        {
            // Covers decoding failures only; a refused record has already logged its own reason in
            // ValidateMessage.
            qvLogError("Failed to load particle data");
            return 0;
        }
        return NewPrototypeFromQDF(message);
    }

    bool ReloadPrototype(Prototype* prototype, const void* buffer, uint32_t buffer_size)
    {
        QV_ASSERT(prototype);
        // Decoding and validation both finish before Build touches the prototype. A decoding
        // failure is not logged here, so the caller has to report the false result.
        ParticleFxMessage* message = Decode(buffer, buffer_size);
        if (!message)
            return false;
        if (!ValidateMessage(message))
        {
            qvQDF::FreeMessage(message);
            return false;
        }
        Build(prototype, message);
        return true;
    }

    void DeletePrototype(Prototype* prototype)
    {
        // Null is accepted and does nothing. Otherwise the modifier arrays and the record go
        // before the prototype that holds the pointers to them.
        if (!prototype)
            return;
        ReleaseEmitterPrototypes(prototype);
        if (prototype->m_Message)
            qvQDF::FreeMessage(prototype->m_Message);
        delete prototype;
    }

    uint32_t GetEmitterCount(Prototype* prototype)
    {
        QV_ASSERT(prototype);
        return prototype->m_Emitters.Size();
    }

    const char* GetMaterialPath(Prototype* prototype, uint32_t emitter_index)
    {
        QV_ASSERT(emitter_index < prototype->m_Emitters.Size());
        // The path is read from the record, not from the emitter prototype. Build gives both
        // arrays the same length and order, so one index check serves for both.
        return prototype->m_Message->m_Emitters.m_Data[emitter_index].m_Material;
    }

    const char* GetTileSourcePath(Prototype* prototype, uint32_t emitter_index)
    {
        QV_ASSERT(emitter_index < prototype->m_Emitters.Size());
        return prototype->m_Message->m_Emitters.m_Data[emitter_index].m_TileSource;
    }

    void* GetMaterial(Prototype* prototype, uint32_t emitter_index)
    {
        // Null until SetMaterial has stored something since the last build. Unlike the path
        // getters, this does not assert the index itself.
        return prototype->m_Emitters[emitter_index].m_Material;
    }

    void SetMaterial(Prototype* prototype, uint32_t emitter_index, void* material)
    {
        prototype->m_Emitters[emitter_index].m_Material = material;
    }

    void* GetTileSource(Prototype* prototype, uint32_t emitter_index)
    {
        return prototype->m_Emitters[emitter_index].m_TileSource;
    }

    void SetTileSource(Prototype* prototype, uint32_t emitter_index, void* tile_source)
    {
        // Only the pointer is kept, and what it points to must outlive its use here; a later
        // successful reload clears it.
        prototype->m_Emitters[emitter_index].m_TileSource = tile_source;
    }
}
