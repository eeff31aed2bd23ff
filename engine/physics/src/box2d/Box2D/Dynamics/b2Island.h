#ifndef B2_ISLAND_H
#define B2_ISLAND_H

// An island: bodies connected through touching solid contacts and joints, solved together within a
// step and put to sleep together. The world fills one island at a time (b2World::Solve) and the
// continuous phase reuses the container for the small island around one impact (SolveTOI). All
// five arrays come from the world's stack allocator.
//
// Damping. Each step multiplies a body's velocities by (1 - damping) raised to the power dt, so a
// damping is the fraction of velocity lost per second whatever the step length. The power is the
// fast logarithm and exponent approximation below, not libm's pow: its results are what bodies do,
// bit for bit. Dampings above 1 are taken as 1 (about 0.2306 per step at 60 Hz): raw, 1 - damping
// would be negative, its bit pattern would read as a huge logarithm, and the body would not be
// damped at all.

#include <Box2D/Common/b2Math.h>
#include <Box2D/Dynamics/b2TimeStep.h>

class b2Contact;
class b2Joint;
class b2StackAllocator;
class b2ContactListener;
class b2Body;
struct b2ContactVelocityConstraint;

// The constants of the approximation; their bit patterns are part of the damping law.
constexpr float32 b2_fastLog2Scale = 1.1920929e-7f;      // 2^-23, 0x34000000
constexpr float32 b2_fastLog2Offset = 124.225517f;       // 0x42F87377
constexpr float32 b2_fastLog2Linear = 1.4980303f;        // 0x3FBFBF75
constexpr float32 b2_fastLog2Numerator = 1.72588003f;    // 0x3FDCE9A3
constexpr float32 b2_fastLog2Shift = 0.35208872f;        // 0x3EB444F9
constexpr float32 b2_fastPow2Floor = -126.0f;            // 0xC2FC0000
constexpr float32 b2_fastPow2Offset = 121.274055f;       // 0x42F28C51
constexpr float32 b2_fastPow2Numerator = 27.7280235f;    // 0x41DDD2FE
constexpr float32 b2_fastPow2Shift = 4.84252548f;        // 0x409AF5F8
constexpr float32 b2_fastPow2Linear = 1.49012911f;       // 0x3FBEBC8D
constexpr float32 b2_fastPow2Scale = 8388608.0f;         // 2^23, 0x4B000000

float32 b2FastLog2(float32 x);
float32 b2FastPow2(float32 p);
// The factor a damping multiplies a velocity by in a step of h seconds, in [0, 1].
float32 b2DampingFactor(float32 damping, float32 h);

class b2Island
{
public:
    b2Island(int32 bodyCapacity, int32 contactCapacity, int32 jointCapacity, b2StackAllocator* allocator,
             b2ContactListener* listener);
    ~b2Island();

    void Clear()
    {
        m_bodyCount = 0;
        m_contactCount = 0;
        m_jointCount = 0;
    }

    // Integrates velocities, solves the constraints, integrates positions, reports the impulses
    // and puts the island to sleep when it has rested long enough. Writes the island phases of
    // profile.
    void Solve(b2Profile* profile, const b2TimeStep& step, const b2Vec2& gravity, bool allowSleep);

    // The sub-step after an impact between the island bodies toiIndexA and toiIndexB: only those
    // two are moved out of penetration, then everyone moves for the rest of the step.
    void SolveTOI(const b2TimeStep& subStep, int32 toiIndexA, int32 toiIndexB);

    void Add(b2Body* body);
    void Add(b2Contact* contact);
    void Add(b2Joint* joint);

    // One PostSolve per island contact with the impulses the solver ended with.
    void Report(const b2ContactVelocityConstraint* constraints);

    b2StackAllocator* m_allocator;
    // May be null.
    b2ContactListener* m_listener;

    b2Body** m_bodies;
    b2Contact** m_contacts;
    b2Joint** m_joints;

    // One per body, by island index.
    b2Position* m_positions;
    b2Velocity* m_velocities;

    int32 m_bodyCount;
    int32 m_jointCount;
    int32 m_contactCount;

    int32 m_bodyCapacity;
    int32 m_contactCapacity;
    int32 m_jointCapacity;

private:
    b2Island(const b2Island&) = delete;
    b2Island& operator=(const b2Island&) = delete;
};

#endif
