#ifndef QVSDK_QVLIB_ARRAY_H
#define QVSDK_QVLIB_ARRAY_H

#include <stdint.h>
#include <string.h>

#include <qvsdk/qvlib/assert.h>

namespace qvArrayUtil
{
    // Reallocates the storage between *first and *last to exactly capacity elements of type_size
    // bytes, keeping the first min(size, capacity) elements. Capacity 0 leaves no storage.
    // Shared by every qvArray instance so that the template stays small.
    void SetCapacity(uint32_t capacity, uint32_t type_size, uintptr_t* first, uintptr_t* last, uintptr_t* end);
}

// A contiguous array that never grows by itself: a push into a full array is an assertion, and
// the owner grows it with SetCapacity or OffsetCapacity, usually once from a configured maximum.
// Elements are raw storage: no constructor or destructor of T runs, elements are copied bytewise.
template <typename T>
class qvArray
{
public:
    qvArray()
    : m_Front(0)
    , m_End(0)
    , m_Back(0)
    , m_UserAllocated(0)
    {
    }

    // Works on caller storage, which is never reallocated or freed by the array.
    qvArray(T* user_array, uint32_t size, uint32_t capacity)
    {
        QV_ASSERT(user_array != 0);
        QV_ASSERT(size <= capacity);
        m_Front = user_array;
        m_End = user_array + size;
        m_Back = user_array + capacity;
        m_UserAllocated = 1;
    }

    ~qvArray()
    {
        if (!m_UserAllocated && m_Front)
            Reallocate(0);
    }

    qvArray(const qvArray&) = delete;
    qvArray& operator=(const qvArray&) = delete;

    T* Begin() { return m_Front; }
    const T* Begin() const { return m_Front; }
    T* End() { return m_End; }
    const T* End() const { return m_End; }

    T& Front()
    {
        QV_ASSERT(Size() > 0);
        return m_Front[0];
    }
    const T& Front() const
    {
        QV_ASSERT(Size() > 0);
        return m_Front[0];
    }
    T& Back()
    {
        QV_ASSERT(Size() > 0);
        return m_End[-1];
    }
    const T& Back() const
    {
        QV_ASSERT(Size() > 0);
        return m_End[-1];
    }

    uint32_t Size() const { return (uint32_t)(m_End - m_Front); }
    uint32_t Capacity() const { return (uint32_t)(m_Back - m_Front); }
    uint32_t Remaining() const { return Capacity() - Size(); }
    bool Full() const { return m_End == m_Back; }
    bool Empty() const { return m_End == m_Front; }

    T& operator[](uint32_t i)
    {
        QV_ASSERT(i < Size());
        return m_Front[i];
    }
    const T& operator[](uint32_t i) const
    {
        QV_ASSERT(i < Size());
        return m_Front[i];
    }

    void SetCapacity(uint32_t capacity)
    {
        QV_ASSERT(!m_UserAllocated && "SetCapacity is not allowed for user-allocated arrays");
        Reallocate(capacity);
    }

    void OffsetCapacity(int32_t offset)
    {
        // A negative offset larger than the capacity would wrap into a huge allocation.
        QV_ASSERT((int64_t)Capacity() + offset >= 0);
        SetCapacity((uint32_t)((int64_t)Capacity() + offset));
    }

    // New elements are not initialised.
    void SetSize(uint32_t size)
    {
        QV_ASSERT(size <= Capacity());
        m_End = m_Front + size;
    }

    void Push(const T& value)
    {
        QV_ASSERT(Capacity() - Size() > 0);
        memcpy((void*)m_End, (const void*)&value, sizeof(T));
        ++m_End;
    }

    void PushArray(const T* array, uint32_t count)
    {
        QV_ASSERT(Capacity() - Size() >= count);
        if (count != 0)
            memcpy((void*)m_End, (const void*)array, sizeof(T) * count);
        m_End += count;
    }

    void Pop()
    {
        QV_ASSERT(Size() > 0);
        --m_End;
    }

    // Order is not kept: the last element moves into the erased place.
    T& EraseSwap(uint32_t index)
    {
        QV_ASSERT(index < Size());
        T* last = m_End - 1;
        if (m_Front + index != last)
            memcpy((void*)(m_Front + index), (const void*)last, sizeof(T));
        --m_End;
        QV_ASSERT(m_End >= m_Front);
        return m_Front[index];
    }

    // Exchanges storage and contents with another array; nothing is copied or allocated.
    void Swap(qvArray<T>& other)
    {
        T* front = m_Front;
        T* end = m_End;
        T* back = m_Back;
        uint16_t user_allocated = m_UserAllocated;
        m_Front = other.m_Front;
        m_End = other.m_End;
        m_Back = other.m_Back;
        m_UserAllocated = other.m_UserAllocated;
        other.m_Front = front;
        other.m_End = end;
        other.m_Back = back;
        other.m_UserAllocated = user_allocated;
    }

private:
    // The pointers travel as integers so that one untyped function serves every T.
    void Reallocate(uint32_t capacity)
    {
        uintptr_t first = (uintptr_t)m_Front;
        uintptr_t last = (uintptr_t)m_Back;
        uintptr_t end = (uintptr_t)m_End;
        qvArrayUtil::SetCapacity(capacity, sizeof(T), &first, &last, &end);
        m_Front = (T*)first;
        m_Back = (T*)last;
        m_End = (T*)end;
    }

    T* m_Front;
    T* m_End;
    T* m_Back;
    uint16_t m_UserAllocated : 1;
};

#endif
