#ifndef PHYSICS_DEBUG_DRAW_2D_H
#define PHYSICS_DEBUG_DRAW_2D_H

#include <Box2D/Common/b2Draw.h>

#include <physics/physics.h>

namespace qvPhysics
{
    // The 2D engine's drawing interface turned into line and triangle lists in game units for the
    // context's debug callbacks. The record is read at every call, so callbacks installed later take
    // effect at once; an operation whose callback is not set returns at once. Points are built in a
    // fixed local array (at most 48) and handed over in one call: nothing is allocated.
    class DebugDraw2D : public b2Draw
    {
    public:
        explicit DebugDraw2D(const DebugCallbacks* callbacks) : m_Callbacks(callbacks) {}

        // The first 16 vertices at most.
        void DrawPolygon(const b2Vec2* vertices, int32 vertexCount, const b2Color& color) override;
        // A fan of triangles from the vertices' average; the first 16 vertices at most.
        void DrawSolidPolygon(const b2Vec2* vertices, int32 vertexCount, const b2Color& color) override;
        // 16 segments.
        void DrawCircle(const b2Vec2& center, float32 radius, const b2Color& color) override;
        // 16 triangles; the axis is not drawn.
        void DrawSolidCircle(const b2Vec2& center, float32 radius, const b2Vec2& axis, const b2Color& color) override;
        void DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& color) override;
        // Red x axis and green y axis, the arrow length long.
        void DrawTransform(const b2Transform& xf) override;
        // A shaft of the arrow length times the scale and a head 0.35 of it long.
        void DrawArrow(const b2Vec2& point, const b2Vec2& direction, const b2Color& color) override;

        const DebugCallbacks* m_Callbacks;
    };
}

#endif
