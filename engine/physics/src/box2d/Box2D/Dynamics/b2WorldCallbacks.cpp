/*
 * Defines the default filter and listener objects and the default filter rule, which reads each
 * child's own filter data.
 */
#include <Box2D/Dynamics/b2WorldCallbacks.h>

#include <Box2D/Dynamics/b2Fixture.h>

b2ContactFilter b2_defaultFilter;
b2ContactListener b2_defaultListener;

bool b2ContactFilter::ShouldCollide(b2Fixture* fixtureA, int32 indexA, b2Fixture* fixtureB, int32 indexB)
{
    return b2ShouldCollideFilters(fixtureA->GetFilterData(indexA), fixtureB->GetFilterData(indexB));
}
