#ifndef B2_SETTINGS_H
#define B2_SETTINGS_H

// Engine-wide settings of the 2D rigid-body engine, its integer and float names, its assertion and
// its heap routines. Everything here is a compile-time constant; the one process-wide variable, the
// restitution velocity threshold, lives with the contact solver that reads it.
//
// Float arithmetic follows fixed rules in this engine and every program that checks it: SSE2, no
// fast-math, no FMA contraction (-ffp-contract=off), float libm calls. Results then depend on the
// operation order alone, which is what lets two builds be compared bit for bit.

#include <float.h>
#include <stddef.h>
#include <stdint.h>

#include <qvsdk/qvlib/assert.h>

typedef int8_t int8;
typedef int16_t int16;
typedef int32_t int32;
typedef uint8_t uint8;
typedef uint16_t uint16;
typedef uint32_t uint32;
typedef float float32;
typedef double float64;

// One macro level between the engine's checks and QV_ASSERT, so the condition text is reported with
// the engine's constants expanded: "count <= 16", "area > 1.192092896e-07F", "child1 != (-1)".
#define b2Assert(condition) QV_ASSERT(condition)

#define B2_NOT_USED(x) ((void)(x))

// The float epsilon, spelled as the assertion texts spell it (0x34000000).
#define b2_epsilon 1.192092896e-07F
// Vertex capacity of a polygon and of a grid cell's hull.
#define b2_maxPolygonVertices 16

constexpr float32 b2_maxFloat = FLT_MAX;
constexpr float32 b2_pi = 3.14159265359f;

// Points in a manifold.
constexpr int32 b2_maxManifoldPoints = 2;
// Margin the broad phase adds on each side of a proxy's box, so small motions leave the tree alone.
constexpr float32 b2_aabbExtension = 0.1f;
// A moved proxy's fat box is stretched by this many displacements in the direction of motion.
constexpr float32 b2_aabbMultiplier = 2.0f;
// Collision and constraint tolerance.
constexpr float32 b2_linearSlop = 0.005f;
// Angular tolerance of joints and of the edge-polygon collider's axis rejection.
constexpr float32 b2_angularSlop = 2.0f / 180.0f * b2_pi;
// Skin radius of polygons, chain edges and grid shapes.
constexpr float32 b2_polygonRadius = 2.0f * b2_linearSlop;
// A contact that needed more time-of-impact events than this is not sub-stepped again in a step.
constexpr int32 b2_maxSubSteps = 8;
// Contact capacity of the time-of-impact island (bodies: twice as many).
constexpr int32 b2_maxTOIContacts = 32;
constexpr float32 b2_maxLinearCorrection = 0.2f;
constexpr float32 b2_maxAngularCorrection = 8.0f / 180.0f * b2_pi;
// Largest translation and rotation of a body in one step; faster bodies are scaled down.
constexpr float32 b2_maxTranslation = 2.0f;
constexpr float32 b2_maxTranslationSquared = b2_maxTranslation * b2_maxTranslation;
constexpr float32 b2_maxRotation = 0.5f * b2_pi;
constexpr float32 b2_maxRotationSquared = b2_maxRotation * b2_maxRotation;
constexpr float32 b2_baumgarte = 0.2f;
constexpr float32 b2_toiBaumgarte = 0.75f;
// Sleep: an island sleeps once every body in it has been slow for this long.
constexpr float32 b2_timeToSleep = 0.5f;
constexpr float32 b2_linearSleepTolerance = 0.01f;
constexpr float32 b2_angularSleepTolerance = 2.0f / 180.0f * b2_pi;

// Heap routines: every heap block of the engine goes through these (malloc and free).
void* b2Alloc(int32 size);
void b2Free(void* mem);

#endif
