#ifndef B2_FIXTURE_H
#define B2_FIXTURE_H

// A fixture attaches one shape to one body: density, friction, restitution, the sensor flag, one
// broad-phase proxy per child of the shape, and collision filters.
//
// The fixture keeps the shape pointer it is given and never copies or frees the shape: its owner
// may change it in place (the physics layer rescales shapes) and releases it after the fixtures that
// use it are gone.
//
// Filters: one for the whole fixture, or one per child when the shape says so (m_filterPerChild,
// set by grid shapes, so each tile cell has its own group and mask). The filter of child i is entry
// (m_filterPerChild x i) of m_filters, everywhere filters are read.

#include <Box2D/Collision/Shapes/b2Shape.h>
#include <Box2D/Collision/b2Collision.h>

class b2BlockAllocator;
class b2Body;
class b2BroadPhase;
class b2Fixture;

struct b2Filter
{
    b2Filter() : categoryBits(0x0001), maskBits(0xFFFF), groupIndex(0) {}

    // The collision groups this filter belongs to.
    uint16 categoryBits;
    // The groups it collides with.
    uint16 maskBits;
    // Equal non-zero indices override the bits: positive always collide, negative never.
    int16 groupIndex;
};

struct b2FixtureDef
{
    b2FixtureDef()
    {
        shape = NULL;
        userData = NULL;
        friction = 0.2f;
        restitution = 0.0f;
        density = 0.0f;
        isSensor = false;
    }

    // Kept by the fixture, not copied.
    const b2Shape* shape;
    void* userData;
    float32 friction;
    float32 restitution;
    // Mass per unit area.
    float32 density;
    bool isSensor;
    // The fixture's filter, or every child's first filter.
    b2Filter filter;
};

// One broad-phase proxy of a fixture child; the broad phase keeps a pointer to it as user data.
struct b2FixtureProxy
{
    // The child's box as last given to the broad phase.
    b2AABB aabb;
    b2Fixture* fixture;
    int32 childIndex;
    // b2BroadPhase::e_nullProxy while the child has no proxy.
    int32 proxyId;
};

class b2Fixture
{
public:
    b2Fixture();

    b2Shape::Type GetType() const { return m_shape->GetType(); }
    b2Shape* GetShape() { return (b2Shape*)m_shape; }
    const b2Shape* GetShape() const { return m_shape; }

    // A sensor collects contacts but produces no response. A change wakes the body.
    void SetSensor(bool sensor);
    bool IsSensor() const { return m_isSensor; }

    // Replaces the filter of child childIndex (the only filter without per-child filters, whatever
    // the index). The body's contacts with this fixture are filtered again at the next update and
    // the child's proxy is touched, so a pair the old filter rejected is found at the next search.
    void SetFilterData(const b2Filter& filter, int32 childIndex);
    const b2Filter& GetFilterData(int32 childIndex) const
    {
        b2Assert(m_shape->m_filterPerChild == 0 || (0 <= childIndex && childIndex < m_shape->GetChildCount()));
        return m_filters[m_shape->m_filterPerChild * childIndex];
    }

    // Flags this fixture's contacts for filtering; with touchProxies its proxies are searched again.
    void Refilter(bool touchProxies);

    b2Body* GetBody() { return m_body; }
    const b2Body* GetBody() const { return m_body; }
    b2Fixture* GetNext() { return m_next; }
    const b2Fixture* GetNext() const { return m_next; }

    void* GetUserData() const { return m_userData; }
    void SetUserData(void* data) { m_userData = data; }

    // The shape's ray cast of one child with the body's current transform.
    bool RayCast(b2RayCastOutput* output, const b2RayCastInput& input, int32 childIndex) const;

    // Takes effect at the body's next ResetMassData.
    void SetDensity(float32 density) { m_density = density; }
    float32 GetDensity() const { return m_density; }
    float32 GetFriction() const { return m_friction; }
    void SetFriction(float32 friction) { m_friction = friction; }
    float32 GetRestitution() const { return m_restitution; }
    void SetRestitution(float32 restitution) { m_restitution = restitution; }

    // The fat box of one child's proxy. Precondition: the child has a proxy.
    const b2AABB& GetAABB(int32 childIndex) const
    {
        b2Assert(0 <= childIndex && childIndex < m_proxyCount);
        return m_proxies[childIndex].aabb;
    }

    // Writes the fixture as source text that rebuilds it.
    void Dump(int32 bodyIndex);

    // The body side of fixtures (b2Body calls these).
    void Create(b2BlockAllocator* allocator, b2Body* body, const b2FixtureDef* def);
    // Precondition: no proxies ("m_proxyCount == 0").
    void Destroy(b2BlockAllocator* allocator);
    void CreateProxies(b2BroadPhase* broadPhase, const b2Transform& xf);
    void DestroyProxies(b2BroadPhase* broadPhase);
    // Moves every proxy to the union of its boxes under xf1 and xf2.
    void Synchronize(b2BroadPhase* broadPhase, const b2Transform& xf1, const b2Transform& xf2);
    // The same for one child's proxy.
    void SynchronizeChild(b2BroadPhase* broadPhase, int32 childIndex, const b2Transform& xf1,
                          const b2Transform& xf2);

    float32 m_density;

    b2Fixture* m_next;
    b2Body* m_body;

    // Shared with the owner; not owned.
    const b2Shape* m_shape;

    float32 m_friction;
    float32 m_restitution;

    // One per child of the shape, allocated at creation.
    b2FixtureProxy* m_proxies;
    // Proxies in the broad phase: the child count while the body is active, else 0.
    int32 m_proxyCount;

    // The filter when the shape has no per-child filters.
    b2Filter m_filter;
    // &m_filter, or one filter per child from the block allocator.
    b2Filter* m_filters;

    bool m_isSensor;

    void* m_userData;

private:
    b2Fixture(const b2Fixture&) = delete;
    b2Fixture& operator=(const b2Fixture&) = delete;
};

// The default contact filter's rule, with each child's own filter.
bool b2ShouldCollideFilters(const b2Filter& filterA, const b2Filter& filterB);

#endif
