#ifndef B2_DRAW_H
#define B2_DRAW_H

// The drawing interface of a world's debug view: the world walks what it simulates
// (b2World::DrawDebugData) and hands simple geometry to the b2Draw installed with SetDebugDraw. The
// flags choose what is drawn.

#include <Box2D/Common/b2Math.h>

struct b2Color
{
    b2Color() {}
    b2Color(float32 red, float32 green, float32 blue) : r(red), g(green), b(blue) {}
    void Set(float32 red, float32 green, float32 blue) { r = red; g = green; b = blue; }

    float32 r, g, b;
};

class b2Draw
{
public:
    enum
    {
        e_shapeBit = 0x0001,
        e_jointBit = 0x0002,
        e_aabbBit = 0x0004,
        // An arrow along the normal at every point of every touching contact.
        e_pairBit = 0x0008,
        e_centerOfMassBit = 0x0010
    };

    b2Draw() : m_drawFlags(0) {}
    virtual ~b2Draw() {}

    void SetFlags(uint32 flags) { m_drawFlags = flags; }
    uint32 GetFlags() const { return m_drawFlags; }
    void AppendFlags(uint32 flags) { m_drawFlags |= flags; }
    void ClearFlags(uint32 flags) { m_drawFlags &= ~flags; }

    // A closed outline.
    virtual void DrawPolygon(const b2Vec2* vertices, int32 vertexCount, const b2Color& color) = 0;
    virtual void DrawSolidPolygon(const b2Vec2* vertices, int32 vertexCount, const b2Color& color) = 0;
    virtual void DrawCircle(const b2Vec2& center, float32 radius, const b2Color& color) = 0;
    // A filled circle whose axis marks its rotation.
    virtual void DrawSolidCircle(const b2Vec2& center, float32 radius, const b2Vec2& axis, const b2Color& color) = 0;
    virtual void DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& color) = 0;
    // The frame's two axes.
    virtual void DrawTransform(const b2Transform& xf) = 0;
    // A segment from point along direction with a solid head.
    virtual void DrawArrow(const b2Vec2& point, const b2Vec2& direction, const b2Color& color) = 0;

protected:
    uint32 m_drawFlags;
};

#endif
