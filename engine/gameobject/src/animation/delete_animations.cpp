// The hook through which property animation ends an instance's animations before the instance
// record goes away (deletion, and the replacement of an instance by hot reload). Animations keep
// pointers into the record's transform and into component properties, so they must not outlive
// it. Property animation, which owns the animation world, fills this in; until it exists there
// are no animations to end.

#include "../gameobject_private.h"

namespace qvGameObject
{
    void DeleteAnimations(Collection* collection, Instance* instance)
    {
        (void)collection;
        (void)instance;
    }
}
