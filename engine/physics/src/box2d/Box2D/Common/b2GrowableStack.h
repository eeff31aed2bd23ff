#ifndef B2_GROWABLE_STACK_H
#define B2_GROWABLE_STACK_H

#include <string.h>

#include <Box2D/Common/b2Settings.h>

// The traversal stack of tree queries and ray casts: N entries inside the object, doubling into a
// heap block only for deeper trees.
template <typename T, int32 N>
class b2GrowableStack
{
public:
    b2GrowableStack()
    {
        m_stack = m_array;
        m_count = 0;
        m_capacity = N;
    }

    ~b2GrowableStack()
    {
        if (m_stack != m_array)
        {
            b2Free(m_stack);
            m_stack = NULL;
        }
    }

    void Push(const T& element)
    {
        if (m_count == m_capacity)
        {
            T* old = m_stack;
            m_capacity *= 2;
            m_stack = (T*)b2Alloc(m_capacity * (int32)sizeof(T));
            memcpy(m_stack, old, (size_t)m_count * sizeof(T));
            if (old != m_array)
                b2Free(old);
        }

        m_stack[m_count] = element;
        ++m_count;
    }

    T Pop()
    {
        b2Assert(m_count > 0);
        --m_count;
        return m_stack[m_count];
    }

    int32 GetCount() const { return m_count; }

private:
    T* m_stack;
    T m_array[N];
    int32 m_count;
    int32 m_capacity;
};

#endif
