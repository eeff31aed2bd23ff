#ifndef PHYSICS_DEBUG_DRAW_3D_H
#define PHYSICS_DEBUG_DRAW_3D_H

#include <LinearMath/btIDebugDraw.h>

#include <physics/physics.h>

namespace qvPhysics
{
    // Bullet's debug view turned into line lists in game units for the context's lines callback
    // (Bullet's own defaults draw spheres, triangles, boxes and arcs as lines through drawLine). Its
    // text goes to the log. The record is read at every call, so callbacks installed later take
    // effect at once; without a lines callback nothing is drawn.
    class DebugDraw3D : public btIDebugDraw
    {
    public:
        explicit DebugDraw3D(const DebugCallbacks* callbacks) : m_Callbacks(callbacks), m_DebugMode(0) {}

        void drawLine(const btVector3& from, const btVector3& to, const btVector3& color) override;
        // Five lines in one call: a cross of four from the point along the normal, and the normal
        // times the distance. The colour fades with the point's lifetime (0 to 255).
        void drawContactPoint(const btVector3& PointOnB, const btVector3& normalOnB, btScalar distance, int lifeTime,
                              const btVector3& color) override;
        void reportErrorWarning(const char* warningString) override;
        void draw3dText(const btVector3& location, const char* textString) override;
        void setDebugMode(int debugMode) override { m_DebugMode = debugMode; }
        int getDebugMode() const override { return m_DebugMode; }

        const DebugCallbacks* m_Callbacks;
        int m_DebugMode;
    };

    // Wireframe, boxes, features text, contact points, text, timings, SAT comparison, CCD, constraints
    // and their limits: 0x1DCF.
    const int DEBUG_DRAW_MODE_3D = 7631;
}

#endif
