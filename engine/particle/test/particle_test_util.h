/*
 * Takes a fixture from file to running instance: its bytes are read, decoded into an effect
 * message, edited by an optional tweak and only then built into a prototype, so a test can vary
 * one field without a fixture of its own. ParticleTest remembers the prototypes from Load and the
 * handles from Create, and TearDown works from those lists: instances first, then the context,
 * then the prototypes. Recorder joins in through the data given at creation and has to outlive the
 * instances that report to it.
 */
#ifndef PARTICLE_TEST_UTIL_H
#define PARTICLE_TEST_UTIL_H

// What the particle suites share: protoc-encoded fixtures, a fixed clock for the seeds, a context
// with its instances cleaned up after each test, and a recorder for state callbacks.

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include <qdf/qdf.h>
#include <qvtest/files.h>

#include "particle_private.h"

namespace particle_test
{
    using qvParticle::HInstance;
    typedef qvParticleQDF::ParticleFx Fx;
    typedef qvParticleQDF::Emitter EmitterMsg;
    typedef qvParticleQDF::Modifier ModifierMsg;
    // A default-constructed Tweak tests false, which is how LoadFixture knows that there is
    // nothing to change.
    typedef std::function<void(Fx*)> Tweak;

    // Seeds are index + counter + the clock's low 32 bits: tests fix the clock.
    const uint64_t CLOCK = 0x123400005678ull;
    inline uint64_t FixedClock() { return CLOCK; }
    // The cast keeps 0x00005678 and drops the 0x1234 above it. Because the upper half isn't zero,
    // the clock and its low bits are different numbers.
    const uint32_t CLOCK_LOW = (uint32_t)CLOCK;

    inline std::vector<uint8_t> FixtureBytes(const char* name)
    {
        return qvTest::ReadFile(std::string(PARTICLE_FIXTURE_DIR) + "/" + name + ".bin");
    }

    // The decoded fixture, changed by the tweak before anything is built from it.
    inline Fx* LoadFixture(const char* name, const Tweak& tweak = Tweak())
    {
        std::vector<uint8_t> bytes = FixtureBytes(name);
        // An empty effect encodes to no bytes at all.
        static const uint8_t no_bytes = 0;
        void* message = 0;
        // data() of an empty vector may be null, so an empty effect passes the address of a dummy
        // byte with size 0 instead.
        EXPECT_EQ(qvQDF::RESULT_OK, qvQDF::LoadMessage(bytes.empty() ? &no_bytes : bytes.data(), (uint32_t)bytes.size(),
                                                       &qvParticleQDF::ParticleFx_DESCRIPTOR, &message));
        Fx* fx = (Fx*)message;
        // EXPECT_EQ doesn't leave the function, so a failed load can get here with a null message,
        // which the tweak must not be given.
        if (fx && tweak)
            tweak(fx);
        return fx;
    }

    // The first property of the emitter with this key.
    inline EmitterMsg::Property* FindProperty(EmitterMsg& e, qvParticleQDF::EmitterKey key)
    {
        for (uint32_t i = 0; i < e.m_Properties.m_Count; ++i)
        {
            if (e.m_Properties.m_Data[i].m_Key == key)
                return &e.m_Properties.m_Data[i];
        }
        ADD_FAILURE() << "no property with key " << key;
        return 0;
    }

    // Makes the curve of a one-point property the constant value.
    inline void SetConstant(EmitterMsg& e, qvParticleQDF::EmitterKey key, float value, float spread = 0.0f)
    {
        EmitterMsg::Property* p = FindProperty(e, key);
        p->m_Points.m_Data[0].m_Y = value;
        p->m_Points.m_Data[0].m_TY = 0.0f;
        // Overwritten even when the caller gives no spread, so one from the fixture can't blur the
        // expected value.
        p->m_Spread = spread;
    }

    // Changes just the value of the first point. Unlike SetConstant, it leaves the point's other
    // fields and the spread as the fixture has them.
    inline void SetParticleConstant(EmitterMsg& e, qvParticleQDF::ParticleKey key, float value)
    {
        for (uint32_t i = 0; i < e.m_ParticleProperties.m_Count; ++i)
        {
            if (e.m_ParticleProperties.m_Data[i].m_Key == key)
            {
                e.m_ParticleProperties.m_Data[i].m_Points.m_Data[0].m_Y = value;
                return;
            }
        }
        ADD_FAILURE() << "no particle property with key " << key;
    }

    struct StateChange
    {
        uint32_t m_Awake;
        qvHashId m_Id;
        qvParticle::EmitterState m_State;
        bool operator==(const StateChange& o) const
        {
            return m_Awake == o.m_Awake && m_Id == o.m_Id && m_State == o.m_State;
        }
    };

    // gtest prints values through this operator when a comparison fails; otherwise it would show
    // raw bytes.
    inline std::ostream& operator<<(std::ostream& os, const StateChange& c)
    {
        return os << "{" << c.m_Awake << ", " << c.m_Id << ", state " << c.m_State << "}";
    }

    // The callback's user data is a malloc'd block holding a pointer to the recording.
    struct Recorder
    {
        std::vector<StateChange> m_Changes;

        static void Callback(uint32_t awake, qvHashId id, qvParticle::EmitterState state, void* user_data)
        {
            // The user data is the small block, not the recorder. The block can be freed with its
            // instance while the recorder lives on in the test.
            Recorder* r = *(Recorder**)user_data;
            r->m_Changes.push_back(StateChange{awake, id, state});
        }

        qvParticle::EmitterStateChangedData Data()
        {
            // A new block for each call, since whoever takes over the data frees it. One recorder
            // can thus serve several instances.
            Recorder** block = (Recorder**)malloc(sizeof(Recorder*));
            *block = this;
            qvParticle::EmitterStateChangedData data = {Callback, block};
            return data;
        }
    };

    class ParticleTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            m_Context = qvParticle::CreateContext(16, 1024);
            // Has to come before the first creation, because emitters take their seeds from the
            // clock then.
            qvParticle::SetContextClock(m_Context, FixedClock);
        }

        void TearDown() override
        {
            for (HInstance h : m_Handles)
            {
                // A test may have destroyed the instance itself. Asking Live first avoids the
                // error that a stale handle logs.
                if (Live(h))
                    qvParticle::DestroyInstance(m_Context, h);
            }
            qvParticle::DestroyContext(m_Context);
            for (qvParticle::Prototype* p : m_Prototypes)
                qvParticle::DeletePrototype(p);
        }

        // True when the handle still finds its instance (without logging).
        bool Live(HInstance h)
        {
            // The low 16 bits are the slot and the high 16 the version: 0x00010000 is version 1 in
            // slot 0. A reused slot holds another version, so an old handle no longer matches.
            uint32_t index = h & 0xffff;
            qvParticle::Instance* instance = h ? m_Context->m_Instances[index] : 0;
            return instance && instance->m_Version == (h >> 16);
        }

        qvParticle::Prototype* Load(const char* name, const Tweak& tweak = Tweak())
        {
            qvParticle::Prototype* p = qvParticle::NewPrototypeFromQDF(LoadFixture(name, tweak));
            EXPECT_NE(nullptr, p);
            if (p)
                m_Prototypes.push_back(p);
            return p;
        }

        HInstance Create(qvParticle::Prototype* prototype, qvParticle::EmitterStateChangedData* data = 0)
        {
            HInstance h = qvParticle::CreateInstance(m_Context, prototype, data);
            // A refused creation isn't remembered, so tests can provoke one on purpose.
            if (h)
                m_Handles.push_back(h);
            return h;
        }

        // A started instance of the fixture.
        HInstance Start(const char* name, const Tweak& tweak = Tweak())
        {
            HInstance h = Create(Load(name, tweak));
            qvParticle::StartInstance(m_Context, h);
            return h;
        }

        qvParticle::Instance* Inst(HInstance h) { return qvParticle::GetInstance(m_Context, h); }
        qvParticle::Emitter* Em(HInstance h, uint32_t i = 0) { return &Inst(h)->m_Emitters[i]; }

        void Run(uint32_t frames, float dt)
        {
            // Passes no animation callback, so these frames run without any tile source data.
            for (uint32_t i = 0; i < frames; ++i)
                qvParticle::Update(m_Context, dt, 0);
        }

        qvParticle::Context* m_Context = 0;
        std::vector<qvParticle::Prototype*> m_Prototypes;
        std::vector<HInstance> m_Handles;
    };
}

#endif
