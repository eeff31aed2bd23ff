// The "animc" component type: property animation's world in every collection. Its descriptor sits
// apart from the animation code, which every program with game objects links (instance deletion
// ends animations), so that only programs running scripts register the type.

#include "../gameobject_private.h"

QV_DECLARE_COMPONENT_TYPE(AnimComponentTypeDescriptor, "animc", qvGameObject::CreateAnimComponentType, 0);
