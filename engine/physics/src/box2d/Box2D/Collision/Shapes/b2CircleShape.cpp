/*
 * Implements a disc as a single child, so the child index is ignored throughout. Each geometric
 * query first moves m_p into world space and then works with m_radius; the rotation matters only
 * through where it puts the centre. Mass data stays in shape coordinates.
 */
#include <Box2D/Collision/Shapes/b2CircleShape.h>

#include <new>

b2CircleShape::b2CircleShape()
{
    m_type = e_circle;
    m_radius = 0.0f;
    m_p.SetZero();
    m_creationP.SetZero();
}

b2Shape* b2CircleShape::Clone(b2BlockAllocator* allocator) const
{
    // The allocator gives raw memory, so placement new constructs the object before the assignment
    // copies every field, m_creationP included.
    void* mem = allocator->Allocate(sizeof(b2CircleShape));
    b2CircleShape* clone = new (mem) b2CircleShape;
    *clone = *this;
    return clone;
}

int32 b2CircleShape::GetChildCount() const
{
    return 1;
}

bool b2CircleShape::TestPoint(const b2Transform& transform, const b2Vec2& p) const
{
    b2Vec2 center = b2Mul(transform, m_p);
    b2Vec2 d = p - center;
    // Comparing squared lengths avoids a square root.
    return b2Dot(d, d) <= m_radius * m_radius;
}

// Solves |s + t r| = radius for the smaller root, s = p1 - centre, r = p2 - p1.
bool b2CircleShape::RayCast(b2RayCastOutput* output, const b2RayCastInput& input, const b2Transform& transform,
                            int32 childIndex) const
{
    B2_NOT_USED(childIndex);

    b2Vec2 position = b2Mul(transform, m_p);
    b2Vec2 s = input.p1 - position;
    float32 b = b2Dot(s, s) - m_radius * m_radius;

    b2Vec2 r = input.p2 - input.p1;
    float32 c = b2Dot(s, r);
    float32 rr = b2Dot(r, r);
    float32 sigma = c * c - rr * b;

    if (sigma < 0.0f || rr < b2_epsilon)
        return false;

    // This root is still multiplied by rr, so the range test needs no division. With radius 1 at
    // the origin and a ray from (-3, 0) to (1, 0), c = -12, rr = 16 and sigma = 16, giving a = 8
    // and fraction 0.5: a hit at (-1, 0).
    float32 a = -(c + b2Sqrt(sigma));

    if (0.0f <= a && a <= input.maxFraction * rr)
    {
        a /= rr;
        output->fraction = a;
        output->normal = s + a * r;
        output->normal.Normalize();
        return true;
    }

    return false;
}

void b2CircleShape::ComputeAABB(b2AABB* aabb, const b2Transform& transform, int32 childIndex) const
{
    B2_NOT_USED(childIndex);

    b2Vec2 p = b2Mul(transform, m_p);
    aabb->lowerBound.Set(p.x - m_radius, p.y - m_radius);
    aabb->upperBound.Set(p.x + m_radius, p.y + m_radius);
}

void b2CircleShape::ComputeMass(b2MassData* massData, float32 density) const
{
    massData->mass = density * b2_pi * m_radius * m_radius;
    massData->center = m_p;
    // The inertia is about the shape origin, not the centre: the disc's own term plus mass times
    // the squared offset of m_p.
    massData->I = massData->mass * (0.5f * m_radius * m_radius + b2Dot(m_p, m_p));
}
