/*
 * Turns 2D debug shapes into flat lists of points in game units and hands them to the user's line
 * and triangle callbacks. Outlines become separate point pairs, and filled shapes become separate
 * triangles around a middle point. Each primitive reads the callbacks, scale and alpha anew
 * through m_Callbacks, and returns early when the callback it checks is null. The point arrays
 * live on the stack, so a callback must copy whatever it keeps after returning.
 */
#include "debug_draw_2d.h"

#include <math.h>

namespace qvPhysics
{
    namespace
    {
        // Sizes the stack arrays below. A polygon with more vertices is cut to its first 16 and
        // closed from the 16th back to the first.
        const int32 MAX_POLYGON_VERTICES = 16;
        const int32 CIRCLE_SEGMENTS = 16;
        // pi / 8, added up step by step.
        const float32 CIRCLE_STEP = 0.3926991f;

        // Converts physics units to game units on the z = 0 plane: with invScale 50, (2, 1)
        // becomes (100, 50, 0).
        qvVMath::Point3 ToPoint(const b2Vec2& p, float32 invScale)
        {
            return qvVMath::Point3(p.x * invScale, p.y * invScale, 0.0f);
        }

        qvVMath::Vector4 ToColor(const b2Color& color, float alpha)
        {
            return qvVMath::Vector4(color.r, color.g, color.b, alpha);
        }

        // The circle's 17 rim points (the last equal to the first but for rounding), in game units.
        void CirclePoints(const b2Vec2& center, float32 radius, float32 invScale, qvVMath::Point3* rim)
        {
            float32 cx = center.x * invScale;
            float32 cy = center.y * invScale;
            float32 r = radius * invScale;
            float32 angle = 0.0f;
            // The bound is inclusive so that callers can read rim[k + 1] for the last segment, k =
            // 15, without wrapping the index.
            for (int32 k = 0; k <= CIRCLE_SEGMENTS; ++k)
            {
                rim[k] = qvVMath::Point3(cx + r * cosf(angle), cy + r * sinf(angle), 0.0f);
                angle += CIRCLE_STEP;
            }
        }
    }

    void DebugDraw2D::DrawPolygon(const b2Vec2* vertices, int32 vertexCount, const b2Color& color)
    {
        const DebugCallbacks* callbacks = m_Callbacks;
        if (!callbacks->m_DrawLines)
            return;

        int32 n = b2Min(vertexCount, MAX_POLYGON_VERTICES);
        qvVMath::Point3 points[2 * MAX_POLYGON_VERTICES];
        // Edge i joins vertex i to the next one, and the modulo closes the outline: with n = 4,
        // edge 3 runs from vertex 3 to vertex 0, giving 8 points.
        for (int32 i = 0; i < n; ++i)
        {
            points[2 * i] = ToPoint(vertices[i], callbacks->m_InvScale);
            points[2 * i + 1] = ToPoint(vertices[(i + 1) % n], callbacks->m_InvScale);
        }
        callbacks->m_DrawLines(points, (uint32_t)(2 * n), ToColor(color, callbacks->m_Alpha), callbacks->m_UserData);
    }

    void DebugDraw2D::DrawSolidPolygon(const b2Vec2* vertices, int32 vertexCount, const b2Color& color)
    {
        const DebugCallbacks* callbacks = m_Callbacks;
        if (!callbacks->m_DrawTriangles)
            return;

        int32 n = b2Min(vertexCount, MAX_POLYGON_VERTICES);
        // Without a vertex there is no average: the division by n below needs n > 0.
        if (n <= 0)
            return;
        b2Vec2 sum(0.0f, 0.0f);
        for (int32 i = 0; i < n; ++i)
            sum += vertices[i];
        // The vertex average lies inside a convex polygon, so the triangles from it to each edge
        // fill the shape without overlapping.
        b2Vec2 average((1.0f / (float32)n) * sum);
        qvVMath::Point3 center = ToPoint(average, callbacks->m_InvScale);

        qvVMath::Point3 points[3 * MAX_POLYGON_VERTICES];
        for (int32 i = 0; i < n; ++i)
        {
            points[3 * i] = ToPoint(vertices[i], callbacks->m_InvScale);
            points[3 * i + 1] = center;
            points[3 * i + 2] = ToPoint(vertices[(i + 1) % n], callbacks->m_InvScale);
        }
        callbacks->m_DrawTriangles(points, (uint32_t)(3 * n), ToColor(color, callbacks->m_Alpha),
                                   callbacks->m_UserData);
    }

    void DebugDraw2D::DrawCircle(const b2Vec2& center, float32 radius, const b2Color& color)
    {
        const DebugCallbacks* callbacks = m_Callbacks;
        if (!callbacks->m_DrawLines)
            return;

        qvVMath::Point3 rim[CIRCLE_SEGMENTS + 1];
        CirclePoints(center, radius, callbacks->m_InvScale, rim);
        qvVMath::Point3 points[2 * CIRCLE_SEGMENTS];
        for (int32 k = 0; k < CIRCLE_SEGMENTS; ++k)
        {
            points[2 * k] = rim[k];
            points[2 * k + 1] = rim[k + 1];
        }
        callbacks->m_DrawLines(points, 2 * CIRCLE_SEGMENTS, ToColor(color, callbacks->m_Alpha), callbacks->m_UserData);
    }

    void DebugDraw2D::DrawSolidCircle(const b2Vec2& center, float32 radius, const b2Vec2& axis, const b2Color& color)
    {
        // The axis is ignored, so a filled circle does not show its body's rotation.
        B2_NOT_USED(axis);
        const DebugCallbacks* callbacks = m_Callbacks;
        if (!callbacks->m_DrawTriangles)
            return;

        qvVMath::Point3 rim[CIRCLE_SEGMENTS + 1];
        CirclePoints(center, radius, callbacks->m_InvScale, rim);
        qvVMath::Point3 middle = ToPoint(center, callbacks->m_InvScale);
        qvVMath::Point3 points[3 * CIRCLE_SEGMENTS];
        for (int32 k = 0; k < CIRCLE_SEGMENTS; ++k)
        {
            points[3 * k] = middle;
            points[3 * k + 1] = rim[k];
            points[3 * k + 2] = rim[k + 1];
        }
        callbacks->m_DrawTriangles(points, 3 * CIRCLE_SEGMENTS, ToColor(color, callbacks->m_Alpha),
                                   callbacks->m_UserData);
    }

    // Takes physics units and scales them itself. DrawTransform and DrawArrow rely on this, so
    // they must pass unscaled points.
    void DebugDraw2D::DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& color)
    {
        const DebugCallbacks* callbacks = m_Callbacks;
        if (!callbacks->m_DrawLines)
            return;

        qvVMath::Point3 points[2] = {ToPoint(p1, callbacks->m_InvScale), ToPoint(p2, callbacks->m_InvScale)};
        callbacks->m_DrawLines(points, 2, ToColor(color, callbacks->m_Alpha), callbacks->m_UserData);
    }

    void DebugDraw2D::DrawTransform(const b2Transform& xf)
    {
        const DebugCallbacks* callbacks = m_Callbacks;
        if (!callbacks->m_DrawLines)
            return;

        float32 length = callbacks->m_ArrowLength;
        const b2Vec2& p = xf.p;
        // The rotation's columns are the body's local axes: x in red, y in green. At a quarter
        // turn (c = 0, s = 1) red points along (0, 1) and green along (-1, 0).
        DrawSegment(p, p + length * b2Vec2(xf.q.c, xf.q.s), b2Color(1.0f, 0.0f, 0.0f));
        DrawSegment(p, p + length * b2Vec2(-xf.q.s, xf.q.c), b2Color(0.0f, 1.0f, 0.0f));
    }

    void DebugDraw2D::DrawArrow(const b2Vec2& point, const b2Vec2& direction, const b2Color& color)
    {
        const DebugCallbacks* callbacks = m_Callbacks;
        // Checks the line callback only; the head is left out separately by DrawSolidPolygon when
        // there is no triangle callback.
        if (!callbacks->m_DrawLines)
            return;

        // m_Scale offsets the m_InvScale applied while drawing, as long as the two are
        // reciprocals. With length 20, scale 0.02 and inverse 50, k is 0.4, and a unit direction
        // gives a shaft of 20 game units. The direction is not normalized, so its length stretches
        // the arrow.
        float32 k = callbacks->m_ArrowLength * callbacks->m_Scale;
        b2Vec2 d = k * direction;
        b2Vec2 tip = point + d;
        DrawSegment(point, tip, color);

        b2Vec2 head[3];
        // The head's base sits 35% of the shaft behind the tip and reaches 15% to each side along
        // the perpendicular (-d.y, d.x). For d = (10, 0) and tip (10, 0), the base corners are
        // (6.5, 1.5) and (6.5, -1.5).
        head[0] = tip;
        head[1].Set(tip.x - 0.35f * d.x - 0.15f * d.y, tip.y - 0.35f * d.y + 0.15f * d.x);
        head[2].Set(tip.x - 0.35f * d.x + 0.15f * d.y, tip.y - 0.35f * d.y - 0.15f * d.x);
        DrawSolidPolygon(head, 3, color);
    }
}
