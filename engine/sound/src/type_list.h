#ifndef SOUND_TYPE_LIST_H
#define SOUND_TYPE_LIST_H

#include <string.h>

#include <qvsdk/qvlib/assert.h>

// The registries of decoder and device types: singly linked lists of static records, with a
// name (m_Name) and a link (m_Next), pushed at the front before start-up and never shrunk.

namespace qvSound
{
    // A record already in the list stays where it is: pushing it again would link it to itself.
    template <typename T>
    void PushType(T** head, T* type)
    {
        QV_ASSERT(type);
        for (const T* t = *head; t; t = t->m_Next)
        {
            if (t == type)
                return;
        }
        type->m_Next = *head;
        *head = type;
    }

    template <typename T>
    const T* FindTypeByName(const T* head, const char* name)
    {
        for (const T* t = head; t; t = t->m_Next)
        {
            if (strcmp(t->m_Name, name) == 0)
                return t;
        }
        return 0;
    }
}

#endif
