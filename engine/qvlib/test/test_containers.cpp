/*
 * Pins down the visible behaviour of qvArray, qvHashTable, qvIndexPool and qvObjectPool, mostly by
 * driving one container through a few calls and comparing its contents with literal values.
 * Capacity has to be set before anything is stored, because a full container asserts instead of
 * growing. Small callbacks gather keys and indices into vectors, so iteration order reveals how
 * buckets, chains and free lists are laid out. The object pool is also run against a std::map
 * model with a fixed random seed. At the end, a table of lambdas breaks preconditions, and each
 * must kill the process with a given assertion text.
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <qvlib/index_pool.h>
#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/hashtable.h>
#include <qvsdk/qvlib/object_pool.h>

namespace
{
    // Copies only the live range from Begin() to End(), so one vector comparison checks size,
    // order and values together.
    std::vector<int> Contents(const qvArray<int>& array)
    {
        return std::vector<int>(array.Begin(), array.End());
    }

    // Has the shape Iterate expects of a callback: the context pointer comes first, then pointers
    // to key and value. The value is ignored because the order tests look at keys only.
    template <typename KEY>
    void CollectKey(std::vector<KEY>* keys, const KEY* key, int*)
    {
        keys->push_back(*key);
    }

    // Tests use the returned order as a window on the layout: it shows which bucket a key went to
    // and where it sits in that bucket's chain.
    template <typename KEY>
    std::vector<KEY> IterationOrder(qvHashTable<KEY, int>& table)
    {
        std::vector<KEY> keys;
        table.Iterate(CollectKey<KEY>, &keys);
        return keys;
    }

    // Counts constructions and destructions, to prove the containers run neither.
    struct Tracked
    {
        // The counters are shared by all instances, so a test has to zero them after creating its
        // own objects and before using the container.
        static int s_Constructed;
        static int s_Destroyed;
        Tracked() : m_Value(0) { ++s_Constructed; }
        Tracked(const Tracked& other) : m_Value(other.m_Value) { ++s_Constructed; }
        ~Tracked() { ++s_Destroyed; }
        // Assignment touches neither counter, so the zero counts asserted below speak for
        // constructors and destructors only.
        Tracked& operator=(const Tracked& other) = default;
        int m_Value;
    };
    int Tracked::s_Constructed = 0;
    int Tracked::s_Destroyed = 0;
}

// OffsetCapacity is relative to the current capacity: 3 + 1 gives 4 with the elements kept, and 4
// - 2 gives 2.
TEST(qvArray, push_into_full_array_works_after_offset_capacity_and_keeps_elements)
{
    qvArray<int> array;
    array.SetCapacity(3);
    array.Push(1);
    array.Push(2);
    array.Push(3);
    ASSERT_TRUE(array.Full());
    EXPECT_EQ(0u, array.Remaining());

    array.OffsetCapacity(1);
    EXPECT_EQ(4u, array.Capacity());
    EXPECT_FALSE(array.Full());
    array.Push(4);
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), Contents(array));

    // Capacity falls below the current size of 4, so elements 3 and 4 are dropped from the end.
    array.OffsetCapacity(-2);
    EXPECT_EQ((std::vector<int>{1, 2}), Contents(array));
    EXPECT_EQ(2u, array.Capacity());
}

TEST(qvArray, set_capacity_below_size_truncates_and_zero_leaves_no_storage)
{
    qvArray<int> array;
    array.SetCapacity(5);
    for (int i = 0; i < 5; ++i)
        array.Push(i * 10);

    array.SetCapacity(2);
    EXPECT_EQ(2u, array.Size());
    EXPECT_EQ(2u, array.Capacity());
    EXPECT_EQ((std::vector<int>{0, 10}), Contents(array));

    // With size and capacity both 0, Empty() and Full() are true at once; code that tests only one
    // of them must allow for this.
    array.SetCapacity(0);
    EXPECT_EQ(nullptr, array.Begin());
    EXPECT_EQ(0u, array.Size());
    EXPECT_EQ(0u, array.Capacity());
    EXPECT_TRUE(array.Empty());
    EXPECT_TRUE(array.Full());
}

TEST(qvArray, caller_storage_is_used_and_never_freed)
{
    // Stack storage: freeing or reallocating it would be reported by AddressSanitizer.
    int storage[4] = {7, 8, 0, 0};
    {
        // The arguments are storage, size and capacity. Two of the four places count as live from
        // the start, so Push(9) writes storage[2].
        qvArray<int> array(storage, 2, 4);
        EXPECT_EQ(storage, array.Begin());
        EXPECT_EQ(2u, array.Size());
        EXPECT_EQ(4u, array.Capacity());
        array.Push(9);
        EXPECT_EQ(9, storage[2]);
    }
    EXPECT_EQ(7, storage[0]);
}

// EraseSwap fills the gap with the last element instead of shifting the rest, so order is not
// kept: {10, 11, 12} without index 0 becomes {12, 11}. The returned reference names the element
// now in the gap.
TEST(qvArray, erase_swap_moves_the_last_element_into_the_gap)
{
    qvArray<int> array;
    array.SetCapacity(3);
    array.Push(10);
    array.Push(11);
    array.Push(12);

    int& moved = array.EraseSwap(0);
    EXPECT_EQ(12, moved);
    EXPECT_EQ((std::vector<int>{12, 11}), Contents(array));

    // Index 1 is the last element here, so there is nothing to move in and the array just gets
    // shorter.
    array.EraseSwap(1);
    EXPECT_EQ((std::vector<int>{12}), Contents(array));
    array.EraseSwap(0);
    EXPECT_TRUE(array.Empty());
}

TEST(qvArray, push_array_pop_front_back_and_set_size)
{
    qvArray<int> array;
    array.SetCapacity(6);
    const int values[] = {1, 2, 3, 4};
    array.PushArray(values, 4);
    // A count of zero is accepted and appends nothing; Back() still being 4 below confirms it.
    array.PushArray(values, 0);
    EXPECT_EQ(1, array.Front());
    EXPECT_EQ(4, array.Back());
    array.Pop();
    EXPECT_EQ(3, array.Back());
    // Three of six places are in use, so Remaining() is 3, and 3 - 1 is 2.
    EXPECT_EQ(2u, array.Remaining() - 1);

    // SetSize may raise the size up to the capacity without a push. The test reads none of the
    // places gained this way, so it relies on no particular value in them.
    array.SetSize(6);
    EXPECT_TRUE(array.Full());
    array.SetSize(1);
    EXPECT_EQ((std::vector<int>{1}), Contents(array));
}

// The pointer comparison is what proves the exchange: had the elements been copied, b would own a
// different block. As b began without storage, a ends with capacity 0.
TEST(qvArray, swap_exchanges_storage_without_copying)
{
    qvArray<int> a;
    qvArray<int> b;
    a.SetCapacity(2);
    a.Push(5);
    const int* a_storage = a.Begin();

    a.Swap(b);
    EXPECT_EQ(a_storage, b.Begin());
    EXPECT_EQ((std::vector<int>{5}), Contents(b));
    EXPECT_EQ(2u, b.Capacity());
    EXPECT_EQ(0u, a.Capacity());
}

TEST(qvArray, elements_are_raw_storage_copied_bytewise)
{
    Tracked value;
    value.m_Value = 42;
    // Reset only now, since constructing value above has already been counted. Its destructor runs
    // after the final checks, so it does not disturb them either.
    Tracked::s_Constructed = 0;
    Tracked::s_Destroyed = 0;
    {
        qvArray<Tracked> array;
        array.SetCapacity(2);
        array.Push(value);
        // Growing has to carry the stored element over to the larger storage; doing that with copy
        // constructors would raise s_Constructed.
        array.SetCapacity(8);
        array.SetSize(5);
        // Five elements become four. Place 0 now holds what was in place 4, which the test never
        // set, so the later check reads the freshly pushed element at index 1 instead.
        array.EraseSwap(0);
        EXPECT_EQ(4u, array.Size());
        array.SetSize(1);
        array.Push(value);
        EXPECT_EQ(42, array[1].m_Value);
    }
    // Checked after the inner scope, so that the array's own destruction is covered too.
    EXPECT_EQ(0, Tracked::s_Constructed);
    EXPECT_EQ(0, Tracked::s_Destroyed);
}

TEST(qvHashTable, put_overwrites_an_existing_key_without_changing_size)
{
    qvHashTable<uint64_t, int> table;
    // Looking up a key is allowed before any buckets exist and yields null, unlike Erase, which
    // asserts in that state.
    EXPECT_EQ(nullptr, table.Get(1));
    EXPECT_TRUE(table.Empty());

    // The first argument is the number of buckets and the second the number of entries, so a table
    // can have more entries than buckets and the other way round.
    table.SetCapacity(7, 4);
    table.Put(1, 100);
    table.Put(2, 200);
    table.Put(1, 101);
    EXPECT_EQ(2u, table.Size());
    ASSERT_NE(nullptr, table.Get(1));
    EXPECT_EQ(101, *table.Get(1));
    EXPECT_EQ(200, *table.Get(2));
    EXPECT_EQ(nullptr, table.Get(3));
    // Key 8 shares bucket 1 with key 1, as 8 % 7 is 1. Get must therefore compare keys along the
    // chain and not accept whatever the bucket holds.
    EXPECT_EQ(nullptr, table.Get(8));
}

TEST(qvHashTable, iterate_visits_buckets_in_order_and_chains_in_insertion_order)
{
    qvHashTable<uint32_t, int> table;
    table.SetCapacity(3, 8);
    table.Put(1, 0);
    table.Put(4, 0);
    table.Put(2, 0);
    table.Put(7, 0);
    table.Put(3, 0);
    // With three buckets, key 3 falls in bucket 0, keys 1, 4 and 7 in bucket 1, and key 2 in
    // bucket 2. New entries join the tail of a chain, which keeps 1, 4, 7 in the order they were
    // put.
    EXPECT_EQ((std::vector<uint32_t>{3, 1, 4, 7, 2}), IterationOrder(table));
}

TEST(qvHashTable, bucket_of_a_64_bit_key_uses_the_whole_key)
{
    // 2^32 lies in bucket 1 of 3; a key cut to 32 bits would land in bucket 0 before key 3.
    qvHashTable<uint64_t, int> table;
    table.SetCapacity(3, 4);
    table.Put(1ull << 32, 0);
    table.Put(2, 0);
    table.Put(3, 0);
    // 2^32 is 3 * 1431655765 + 1, hence bucket 1, between key 3 in bucket 0 and key 2 in bucket 2.
    // Using the low 32 bits alone would give the order 2^32, 3, 2.
    EXPECT_EQ((std::vector<uint64_t>{3, 1ull << 32, 2}), IterationOrder(table));
}

TEST(qvHashTable, erasing_a_chain_head_keeps_the_rest_and_the_entry_is_reused)
{
    qvHashTable<uint32_t, int> table;
    // A single bucket forces all three keys into one chain, so erasing 10 removes the head and the
    // bucket has to be pointed at 20.
    table.SetCapacity(1, 3);
    table.Put(10, 1);
    table.Put(20, 2);
    table.Put(30, 3);
    ASSERT_TRUE(table.Full());

    table.Erase(10);
    EXPECT_EQ(nullptr, table.Get(10));
    EXPECT_EQ(2, *table.Get(20));
    EXPECT_EQ(3, *table.Get(30));

    // The never-used entries are exhausted: this put takes the erased entry.
    table.Put(40, 4);
    EXPECT_TRUE(table.Full());
    EXPECT_EQ((std::vector<uint32_t>{20, 30, 40}), IterationOrder(table));

    // Removes the middle of the chain 20, 30, 40 and then its tail. The next Put must link behind
    // 20, and both 50 and 60 have to come from erased entries because all three entries have been
    // used before.
    table.Erase(30);
    table.Erase(40);
    EXPECT_EQ((std::vector<uint32_t>{20}), IterationOrder(table));
    table.Put(50, 5);
    table.Put(60, 6);
    EXPECT_EQ((std::vector<uint32_t>{20, 50, 60}), IterationOrder(table));
    EXPECT_EQ(6, *table.Get(60));
}

TEST(qvHashTable, set_capacity_rebuilds_with_every_key_reachable)
{
    qvHashTable<uint64_t, int> table;
    table.SetCapacity(4, 8);
    // The products wrap modulo 2^64, and since the multiplier is odd the eight keys are distinct.
    // They also differ in their high bits, which a rebuild must not lose.
    for (int i = 0; i < 8; ++i)
        table.Put(0x9e3779b97f4a7c15ull * (i + 1), i);
    // This is the key of i == 2. Erasing it leaves a hole among the entries, so the rebuild cannot
    // simply assume that the first Size() entries are the live ones.
    table.Erase(0x9e3779b97f4a7c15ull * 3);

    // Going from 4 to 17 buckets changes the bucket of most keys, so each live entry has to be
    // linked again and not just copied.
    table.SetCapacity(17, 16);
    EXPECT_EQ(7u, table.Size());
    EXPECT_EQ(16u, table.Capacity());
    for (int i = 0; i < 8; ++i)
    {
        const int* value = table.Get(0x9e3779b97f4a7c15ull * (i + 1));
        if (i == 2)
            EXPECT_EQ(nullptr, value);
        else
            ASSERT_TRUE(value != nullptr && *value == i) << i;
    }
    // Packed entries and an empty free list: the remaining capacity is all usable.
    for (int i = 0; i < 9; ++i)
        table.Put(1000 + i, i);
    // Seven surviving entries and nine new ones make exactly 16.
    EXPECT_TRUE(table.Full());
}

TEST(qvHashTable, clear_forgets_entries_and_keeps_storage)
{
    qvHashTable<uint32_t, int> table;
    table.SetCapacity(5, 2);
    table.Put(1, 1);
    table.Put(2, 2);
    // Leaves one entry on the free list, so Clear has to reset that list as well as the buckets.
    // Both entries must be available again for the two puts below.
    table.Erase(1);
    table.Clear();
    EXPECT_TRUE(table.Empty());
    EXPECT_EQ(2u, table.Capacity());
    EXPECT_EQ(nullptr, table.Get(2));
    table.Put(3, 3);
    table.Put(4, 4);
    EXPECT_TRUE(table.Full());
    EXPECT_EQ((std::vector<uint32_t>{3, 4}), IterationOrder(table));
}

TEST(qvHashTable, caller_storage_is_used_and_never_written_past)
{
    // Storage of exactly buckets x 4 + capacity x entry bytes on the heap, so that a write past
    // it is caught (ASan). An odd bucket count pads 64-bit entries to their alignment, and the
    // padding costs one entry; even counts and 4-byte-aligned entries cost none.
    struct Case
    {
        uint32_t m_TableSize;
        uint32_t m_Capacity;
        // The capacity the table is expected to report once alignment padding has been taken out
        // of the storage.
        uint32_t m_Fitting;
    };
    // Three buckets take 12 bytes, so 4 bytes of padding bring the entries to offset 16 and only 3
    // of 4 still fit. Four buckets take 16 bytes and need no padding. With one bucket the padding
    // costs the only entry. With capacity 0 there is no entry to give up, and the result must stay
    // 0 rather than wrap below it.
    const Case wide[] = {{3, 4, 3}, {4, 4, 4}, {1, 1, 0}, {5, 0, 0}};
    for (const Case& c : wide)
    {
        SCOPED_TRACE(c.m_TableSize);
        uint32_t bytes = qvHashTable<uint64_t, int>::StorageSize(c.m_TableSize, c.m_Capacity);
        // StorageSize leaves the padding out, which is why the table may hold one entry fewer than
        // was asked for.
        EXPECT_EQ(c.m_TableSize * 4 + c.m_Capacity * sizeof(qvHashTable<uint64_t, int>::Entry), bytes);
        // malloc may return null for zero bytes, so at least one byte is requested.
        void* storage = malloc(bytes ? bytes : 1);
        {
            qvHashTable<uint64_t, int> table(storage, c.m_TableSize, c.m_Capacity);
            EXPECT_EQ(c.m_Fitting, table.Capacity());
            // Shifting by 40 leaves the low 32 bits of each key zero, so the keys differ only in
            // their upper half.
            for (uint64_t key = 1; key <= c.m_Fitting; ++key)
                table.Put(key << 40, (int)key);
            // Holds for the cases with no usable entry too, because size and capacity are then
            // both 0.
            EXPECT_TRUE(table.Full());
            // Cases that fit fewer than three entries never stored the key 3 << 40, and erasing a
            // missing key asserts.
            if (c.m_Fitting >= 3)
            {
                EXPECT_EQ(3, *table.Get(3ull << 40));
                table.Erase(3ull << 40);
                EXPECT_EQ(nullptr, table.Get(3ull << 40));
                table.Put(7ull << 40, 7);
                EXPECT_EQ(7, *table.Get(7ull << 40));
            }
        }
        // The table's scope has ended, and the block still belongs to the test, which has to free
        // it.
        free(storage);
    }

    // Entries made of 32-bit parts need only 4-byte alignment. The three buckets end at byte 12,
    // which already satisfies that, so all four entries fit.
    uint32_t narrow_bytes = qvHashTable<uint32_t, uint32_t>::StorageSize(3, 4);
    void* narrow_storage = malloc(narrow_bytes);
    {
        qvHashTable<uint32_t, uint32_t> table(narrow_storage, 3, 4);
        EXPECT_EQ(4u, table.Capacity());
        for (uint32_t key = 1; key <= 4; ++key)
            table.Put(key, key * 10);
        EXPECT_EQ(40u, *table.Get(4));
    }
    free(narrow_storage);
}

// A fresh pool hands out 0, 1, 2 and so on; indices given back form a stack on top of the rest, so
// after Push(1) and Push(3) the next Pop gives 3.
TEST(qvIndexPool, hands_out_in_order_and_reuses_the_last_given_back)
{
    qvIndexPool<uint16_t> pool;
    pool.SetCapacity(4);
    EXPECT_EQ(4, pool.Remaining());
    EXPECT_EQ(0, pool.Pop());
    EXPECT_EQ(1, pool.Pop());
    EXPECT_EQ(2, pool.Pop());
    EXPECT_EQ(3, pool.Pop());
    EXPECT_EQ(0, pool.Remaining());

    pool.Push(1);
    pool.Push(3);
    EXPECT_EQ(3, pool.Pop());
    EXPECT_EQ(1, pool.Pop());

    // Indices 3 and 1 are out again at this point. Clear takes every index back without a Push and
    // restores the initial order, starting from 0.
    pool.Clear();
    EXPECT_EQ(4, pool.Remaining());
    EXPECT_EQ(0, pool.Pop());
}

// The callback for IterateRemaining, which passes the context pointer first and then a free index
// by value.
static void CollectIndex(std::vector<uint32_t>* indices, uint32_t index)
{
    indices->push_back(index);
}

TEST(qvIndexPool, growing_keeps_free_indices_and_adds_new_ones)
{
    qvIndexPool<uint32_t> pool;
    pool.SetCapacity(2);
    pool.Pop();
    pool.Pop();
    // Index 0 is free again while 1 stays handed out. Growth therefore has to leave 1 out of the
    // free set, which becomes 0, 2, 3.
    pool.Push(0);

    pool.SetCapacity(4);
    EXPECT_EQ(4u, pool.Capacity());
    EXPECT_EQ(3u, pool.Remaining());
    std::vector<uint32_t> free_indices;
    pool.IterateRemaining(CollectIndex, &free_indices);
    EXPECT_EQ((std::vector<uint32_t>{0, 2, 3}), free_indices);
    // The pops follow the order IterateRemaining reported, with the old free index ahead of the
    // new ones.
    EXPECT_EQ(0u, pool.Pop());
    EXPECT_EQ(2u, pool.Pop());
    EXPECT_EQ(3u, pool.Pop());
}

TEST(qvIndexPool, caller_storage_is_filled_and_never_freed)
{
    uint32_t storage[3] = {9, 9, 9};
    {
        qvIndexPool<uint32_t> pool(storage, 3);
        EXPECT_EQ(0u, pool.Pop());
        EXPECT_EQ(1u, pool.Pop());
        EXPECT_EQ(1u, pool.Remaining());
    }
    // The constructor writes 0, 1, 2 over the nines, so this place holds 2 although index 2 was
    // never popped.
    EXPECT_EQ(2u, storage[2]);
}

// Callers hold logical indices, while the objects sit densely in physical places that can change
// on any Free. A raw pointer or physical position must therefore not be kept across a Free.
TEST(qvObjectPool, freeing_moves_the_last_object_and_keeps_logical_indices)
{
    qvObjectPool<int> pool;
    pool.SetCapacity(3);
    uint32_t a = pool.Alloc();
    uint32_t b = pool.Alloc();
    uint32_t c = pool.Alloc();
    EXPECT_EQ(0u, a);
    EXPECT_EQ(1u, b);
    EXPECT_EQ(2u, c);
    pool.Get(a) = 100;
    pool.Get(b) = 101;
    pool.Get(c) = 102;
    EXPECT_TRUE(pool.Full());

    pool.Free(a, false);
    EXPECT_EQ(2u, pool.Size());
    // Freeing a emptied place 0, and the last object, 102, moved there from place 2. Get(c) still
    // finds it, because c's mapping was updated along with the move.
    EXPECT_EQ(102, pool.GetRawObjects()[0]);
    EXPECT_EQ(102, pool.Get(c));
    EXPECT_EQ(101, pool.Get(b));

    // The logical index given back last is handed out first, so a's old index now names a new
    // object.
    EXPECT_EQ(0u, pool.Alloc());
    EXPECT_EQ(3u, pool.Size());
}

TEST(qvObjectPool, free_with_clear_zeroes_the_freed_place)
{
    qvObjectPool<uint64_t> pool;
    pool.SetCapacity(2);
    uint32_t a = pool.Alloc();
    uint32_t b = pool.Alloc();
    pool.Get(a) = 1;
    pool.Get(b) = 2;
    // Object b occupies place 1, which lies beyond Size() after the call. It is read through
    // Begin() because indexing the array would trip its i < Size() assertion.
    pool.Free(b, true);
    // The last object left, so nothing moved over its place.
    EXPECT_EQ(0u, pool.GetRawObjects().Begin()[1]);
    EXPECT_EQ(1u, pool.Get(a));
}

// The map holds logical index to value for each live object. After every step the pool must agree
// with it in size, in each lookup and in its dense storage, so a broken mapping shows up at the
// step that caused it.
TEST(qvObjectPool, random_alloc_and_free_matches_a_model)
{
    const uint32_t capacity = 64;
    qvObjectPool<uint32_t> pool;
    pool.SetCapacity(capacity / 2);
    std::map<uint32_t, uint32_t> model;
    std::mt19937 random(1234);
    uint32_t next_value = 1;

    for (int step = 0; step < 5000; ++step)
    {
        // Grows halfway through while objects may be alive, so existing logical indices have to
        // survive the change.
        if (step == 2500)
            pool.SetCapacity(capacity);
        // An empty pool forces an allocation and a full one forces a free. Between those limits
        // about two steps in three allocate, which drives the pool towards full.
        bool alloc = model.empty() || (!pool.Full() && random() % 3 != 0);
        if (alloc)
        {
            uint32_t logical = pool.Alloc();
            ASSERT_EQ(0u, model.count(logical));
            pool.Get(logical) = next_value;
            model[logical] = next_value++;
        }
        else
        {
            auto it = model.begin();
            std::advance(it, random() % model.size());
            // The index is read from the iterator before erase invalidates it. The random flag
            // mixes frees with and without clearing.
            pool.Free(it->first, random() % 2 == 0);
            model.erase(it);
        }

        ASSERT_EQ(model.size(), pool.Size());
        for (const auto& [logical, value] : model)
            ASSERT_EQ(value, pool.Get(logical));
        std::vector<uint32_t> dense(pool.GetRawObjects().Begin(), pool.GetRawObjects().End());
        std::vector<uint32_t> expected;
        for (const auto& entry : model)
            expected.push_back(entry.second);
        // Both sides are sorted because frees shuffle physical order; only the set of stored
        // values has to match.
        std::sort(dense.begin(), dense.end());
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(expected, dense);
    }
}

namespace
{
    // Every regex character of a documented text, escaped for the death-test matcher.
    std::string Literal(const char* text)
    {
        std::string escaped;
        for (const char* c = text; *c; ++c)
        {
            // Without this, "Size() > 0" would be read as a pattern with an empty group; it
            // becomes "Size\(\) > 0". The loop ends before the NUL, which strchr would otherwise
            // also find.
            if (strchr("\\^$.|?*+()[]{}", *c))
                escaped += '\\';
            escaped += *c;
        }
        return escaped;
    }

    // One call sequence that breaks a rule, together with the pieces of the assertion message it
    // must produce.
    struct MisuseCase
    {
        const char* m_Name;
        void (*m_Misuse)();
        // The documented condition text and the header that reports it.
        const char* m_Condition;
        const char* m_File;
    };

    // The unary plus turns each lambda into a plain function pointer, so none may capture. The
    // file column names the header whose check fires first: allocating from a full object pool
    // fails in array.h. Check order matters too: putting key 1 again into a full table reports
    // !Full(), although no new entry is needed. Erasing key 2 from one bucket walks past key 1 and
    // finds nothing, while with two buckets its own bucket is empty and an earlier check fires.
    const MisuseCase MISUSE_CASES[] = {
        {"array push into full", +[] { qvArray<int> a; a.SetCapacity(1); a.Push(1); a.Push(2); },
         "Capacity() - Size() > 0", "array.h"},
        {"array push array past capacity", +[] { qvArray<int> a; a.SetCapacity(2); int v[3] = {}; a.PushArray(v, 3); },
         "Capacity() - Size() >= count", "array.h"},
        {"array set capacity on caller storage", +[] { int s[2]; qvArray<int> a(s, 0, 2); a.SetCapacity(4); },
         "!m_UserAllocated && \"SetCapacity is not allowed for user-allocated arrays\"", "array.h"},
        {"array offset capacity on caller storage", +[] { int s[2]; qvArray<int> a(s, 0, 2); a.OffsetCapacity(1); },
         "!m_UserAllocated && \"SetCapacity is not allowed for user-allocated arrays\"", "array.h"},
        {"array on null storage", +[] { qvArray<int> a(0, 0, 0); },
         "user_array != 0", "array.h"},
        {"array on storage smaller than its size", +[] { int s[2]; qvArray<int> a(s, 3, 2); },
         "size <= capacity", "array.h"},
        {"array set size past capacity", +[] { qvArray<int> a; a.SetCapacity(2); a.SetSize(3); },
         "size <= Capacity()", "array.h"},
        {"array pop empty", +[] { qvArray<int> a; a.Pop(); },
         "Size() > 0", "array.h"},
        {"array front of empty", +[] { qvArray<int> a; a.SetCapacity(1); a.Front(); },
         "Size() > 0", "array.h"},
        {"array back of empty", +[] { qvArray<int> a; a.Back(); },
         "Size() > 0", "array.h"},
        {"array index past size", +[] { qvArray<int> a; a.SetCapacity(2); a.Push(1); a[1] = 0; },
         "i < Size()", "array.h"},
        {"array read-only index past size", +[] { qvArray<int> a; const qvArray<int>& c = a; (void)c[0]; },
         "i < Size()", "array.h"},
        {"array erase swap past size", +[] { qvArray<int> a; a.SetCapacity(2); a.Push(1); a.EraseSwap(1); },
         "index < Size()", "array.h"},
        {"hashtable put existing key into full table", +[] { qvHashTable<uint32_t, int> t; t.SetCapacity(1, 1); t.Put(1, 1); t.Put(1, 2); },
         "!Full()", "hashtable.h"},
        {"hashtable put into table without storage", +[] { qvHashTable<uint32_t, int> t; t.Put(1, 1); },
         "!Full()", "hashtable.h"},
        {"hashtable erase missing key", +[] { qvHashTable<uint32_t, int> t; t.SetCapacity(1, 2); t.Put(1, 1); t.Erase(2); },
         "false && \"Key not found (erase)\"", "hashtable.h"},
        {"hashtable erase from empty bucket", +[] { qvHashTable<uint32_t, int> t; t.SetCapacity(2, 2); t.Put(1, 1); t.Erase(2); },
         "entry_ptr != 0xffffffff", "hashtable.h"},
        {"hashtable erase without buckets", +[] { qvHashTable<uint64_t, int> t; t.Erase(1); },
         "m_HashTableSize != 0", "hashtable.h"},
        {"hashtable shrink entries", +[] { qvHashTable<uint32_t, int> t; t.SetCapacity(4, 4); t.SetCapacity(4, 3); },
         "capacity >= Capacity()", "hashtable.h"},
        {"hashtable zero buckets", +[] { qvHashTable<uint32_t, int> t; t.SetCapacity(0, 4); },
         "table_size > 0", "hashtable.h"},
        {"hashtable too many buckets", +[] { qvHashTable<uint32_t, int> t; t.SetCapacity(0xffffffff, 4); },
         "table_size < 0xffffffff", "hashtable.h"},
        {"index pool pop exhausted", +[] { qvIndexPool<uint16_t> p; p.SetCapacity(1); p.Pop(); p.Pop(); },
         "m_Size < m_Capacity", "index_pool.h"},
        {"index pool pop without storage", +[] { qvIndexPool<uint16_t> p; p.Pop(); },
         "m_Pool", "index_pool.h"},
        {"index pool push with nothing handed out", +[] { qvIndexPool<uint32_t> p; p.SetCapacity(2); p.Push(0); },
         "m_Size != 0 && m_Size <= m_Capacity", "index_pool.h"},
        {"index pool shrink", +[] { qvIndexPool<uint32_t> p; p.SetCapacity(4); p.SetCapacity(3); },
         "capacity >= m_Capacity", "index_pool.h"},
        {"object pool alloc when full", +[] { qvObjectPool<int> p; p.SetCapacity(1); p.Alloc(); p.Alloc(); },
         "size <= Capacity()", "array.h"},
        {"object pool free twice", +[] { qvObjectPool<int> p; p.SetCapacity(2); p.Alloc(); uint32_t i = p.Alloc(); p.Free(i, false); p.Free(i, false); },
         "e->m_Physical < size", "object_pool.h"},
        {"object pool shrink", +[] { qvObjectPool<int> p; p.SetCapacity(2); p.SetCapacity(1); },
         "capacity >= m_Objects.Capacity()", "object_pool.h"},
        {"object pool get of a freed index", +[] { qvObjectPool<int> p; p.SetCapacity(2); uint32_t i = p.Alloc(); p.Free(i, false); p.Get(i); },
         "i < Size()", "array.h"},
    };
}

TEST(qvContainersDeathTest, misuse_stops_with_the_documented_assertion)
{
#if !defined(QV_ENABLE_ASSERT)
    // Returns from the test, so the misuse calls never run in a build where nothing would stop
    // them.
    GTEST_SKIP() << "assertions are compiled out";
#endif
    for (const MisuseCase& c : MISUSE_CASES)
    {
        SCOPED_TRACE(c.m_Name);
        // "[^ ]*" absorbs the directory in front of the header, so the path printed must have no
        // spaces. A full pattern looks like "Assertion failed: Size\(\) > 0, file [^ ]*array\.h,
        // line [0-9]+".
        std::string pattern = "Assertion failed: " + Literal(c.m_Condition) + ", file [^ ]*" + Literal(c.m_File) + ", line [0-9]+";
        // Each case runs in a child process, so its abort is observed without ending the remaining
        // cases.
        EXPECT_DEATH(c.m_Misuse(), pattern);
    }
}
