#ifndef B2_CONTACT_MANAGER_H
#define B2_CONTACT_MANAGER_H

// Owns the broad phase, turns its new pairs into contacts once the body and fixture filters agree,
// updates every contact once per step, destroys contacts whose fat boxes separated or whose filters
// now refuse them, and keeps the world's and the bodies' contact lists.

#include <Box2D/Collision/b2BroadPhase.h>

class b2Contact;
class b2ContactFilter;
class b2ContactListener;
class b2BlockAllocator;

class b2ContactManager
{
public:
    b2ContactManager();

    // The broad phase's pair callback.
    void AddPair(void* proxyUserDataA, void* proxyUserDataB);

    // Contacts for the pairs of every proxy created, moved or touched since the last search.
    void FindNewContacts();

    // Ends the contact (EndContact when it touched) and unlinks it.
    void Destroy(b2Contact* c);

    // Updates every contact whose bodies are active; a sleeping kinematic body counts as active.
    void Collide();

    b2BroadPhase m_broadPhase;
    b2Contact* m_contactList;
    int32 m_contactCount;
    b2ContactFilter* m_contactFilter;
    b2ContactListener* m_contactListener;
    // The world's, set by the world right after construction.
    b2BlockAllocator* m_allocator;
};

#endif
