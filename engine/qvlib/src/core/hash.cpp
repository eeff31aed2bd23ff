/*
 * Hashes byte ranges to 32 or 64 bits, in one call or piece by piece through a state, and can
 * remember the text behind a hash for later lookup. One-shot and piecewise hashing mix the same
 * words, tail and length, so they agree however the input is split. While recording is on, a state
 * may borrow a slot that gathers its bytes; finishing moves them into the table for that hash
 * width, releasing drops them. All recording shares one table record behind one mutex, and hash
 * values do not depend on whether it is on.
 */
#include <qvsdk/qvlib/hash.h>

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include <qvlib/byte_order.h>
#include <qvlib/index_pool.h>
#include <qvlib/mutex.h>
#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/hashtable.h>

namespace
{
    const uint64_t MULTIPLIER_64 = 0xc6a4a7935bd1e995ULL;
    const uint32_t SHIFT_64 = 47;
    const uint32_t MULTIPLIER_32 = 0x5bd1e995U;
    const uint32_t SHIFT_32 = 24;

    // The word is scrambled before it joins h, and multiplying h on the way makes the order of
    // words count.
    inline uint64_t Mix(uint64_t h, uint64_t k)
    {
        k *= MULTIPLIER_64;
        k ^= k >> SHIFT_64;
        k *= MULTIPLIER_64;
        h *= MULTIPLIER_64;
        h ^= k;
        return h;
    }

    inline uint32_t Mix(uint32_t h, uint32_t k)
    {
        k *= MULTIPLIER_32;
        k ^= k >> SHIFT_32;
        k *= MULTIPLIER_32;
        h *= MULTIPLIER_32;
        h ^= k;
        return h;
    }

    // Multiplication carries changes only towards higher bits, so the shifts fold the high bits
    // back into the low ones.
    inline uint64_t Finish(uint64_t h)
    {
        h ^= h >> 47;
        h *= MULTIPLIER_64;
        h ^= h >> 47;
        return h;
    }

    inline uint32_t Finish(uint32_t h)
    {
        h ^= h >> 13;
        h *= MULTIPLIER_32;
        h ^= h >> 15;
        return h;
    }

    // Words are little-endian whatever the machine.
    using qvByteOrder::LoadU32LE;
    using qvByteOrder::LoadU64LE;

    // The last n bytes (n < 4) as a little-endian number, zero-extended. Three single-byte reads
    // that overlap for n < 3, so no branch per length.
    inline uint32_t LoadTail32(const uint8_t* p, uint32_t n)
    {
        // With n = 0 the unsigned n - 1 below would wrap and index far outside the buffer.
        if (n == 0)
            return 0;
        // For n = 2 the indices are 0, 1, 1 and the shifts 0, 8, 8; for n = 3 they are 0, 1, 2 and
        // 0, 8, 16.
        return (uint32_t)p[0] | ((uint32_t)p[n >> 1] << (8 * (n >> 1))) | ((uint32_t)p[n - 1] << (8 * (n - 1)));
    }

    // The last n bytes (n < 8) as a little-endian number, zero-extended. From four bytes up two
    // overlapping 32-bit reads; the overlapping bytes land on the same bits.
    inline uint64_t LoadTail64(const uint8_t* p, uint32_t n)
    {
        if (n < 4)
            return LoadTail32(p, n);
        // For n = 5 the second read starts at p + 1 and is shifted by 8: bytes 1 to 3 are ORed
        // onto themselves and byte 4 lands on bits 32 to 39.
        return (uint64_t)LoadU32LE(p) | ((uint64_t)LoadU32LE(p + n - 4) << (8 * (n - 4)));
    }

    // UpdateState and FinalState repeat these steps, so a change here has to be made there too, or
    // the same bytes would hash differently when fed in pieces. Empty input mixes only zeros and
    // gives 0.
    uint64_t HashBytes64(const uint8_t* p, uint32_t n)
    {
        uint64_t h = 0;
        // For n = 13 the loop covers 8 bytes and the tail the other 5.
        const uint8_t* end = p + (n & ~7u);
        while (p != end)
        {
            h = Mix(h, LoadU64LE(p));
            p += 8;
        }
        h = Mix(h, LoadTail64(p, n & 7));
        // The length separates inputs with equal zero-extended tails: the single byte 0x61 and the
        // pair 0x61 0x00 both give the tail 0x61.
        h = Mix(h, (uint64_t)n);
        return Finish(h);
    }

    // The steps of HashBytes64 with four-byte words and their own constants, so the result is not
    // a truncated 64-bit hash.
    uint32_t HashBytes32(const uint8_t* p, uint32_t n)
    {
        uint32_t h = 0;
        const uint8_t* end = p + (n & ~3u);
        while (p != end)
        {
            h = Mix(h, LoadU32LE(p));
            p += 4;
        }
        h = Mix(h, LoadTail32(p, n & 3));
        h = Mix(h, n);
        return Finish(h);
    }

    // The second argument only picks the overload; UpdateState passes its hash to select the word
    // size.
    inline uint64_t LoadWord(const uint8_t* p, uint64_t) { return LoadU64LE(p); }
    inline uint32_t LoadWord(const uint8_t* p, uint32_t) { return LoadU32LE(p); }

    // Only texts of at most this many bytes are recorded.
    const uint32_t MAX_REVERSE_LENGTH = 1024;
    // The bucket count stays the same as a table grows; only its capacity rises, by REVERSE_GROWTH
    // at a time.
    const uint32_t REVERSE_BUCKETS = 1024;
    const uint32_t REVERSE_INITIAL_CAPACITY = 512;
    const uint32_t REVERSE_GROWTH = 256;

    // A state names its slot as slot | epoch << SLOT_BITS. The epoch advances each time the table
    // is switched off, so a state that held a slot across an off/on cycle is recognised as stale
    // instead of writing into (and giving back) a slot that now belongs to another state.
    const uint32_t SLOT_BITS = 20;
    // Slot 5 taken in epoch 3 is stored as 5 | 3 << 20 = 3145733; this mask recovers 5 and the
    // shift recovers 3.
    const uint32_t SLOT_MASK = (1u << SLOT_BITS) - 1;
    const uint32_t EPOCH_MASK = (1u << (32 - SLOT_BITS)) - 1;
}

// Serves both recorded texts and the bytes a state is still collecting. The entry owns m_Value, so
// handing the text on means setting m_Value to null here.
struct qvHashReverseEntry
{
    // Heap copy of the hashed bytes with a terminating NUL; null for none.
    char* m_Value;
    // Sixteen bits are enough because texts above MAX_REVERSE_LENGTH are neither collected nor
    // recorded.
    uint16_t m_Length;
};

namespace
{
    // The enabled flag lives outside the record and is constant-initialised, so that hashing with
    // the table off reads one flag and never creates the record or takes its lock. It is written
    // under the record's mutex and read again under it before the table is touched.
    std::atomic<bool> g_ReverseEnabled(false);

    // Relaxed order is enough because the answer is only a hint: users of the table ask again
    // after taking the mutex, which does the ordering.
    inline bool ReverseEnabled() { return g_ReverseEnabled.load(std::memory_order_relaxed); }
}

// The mutex guards both tables, the slots, the pool and the epoch. m_Slots and m_SlotPool grow in
// step, so that an index popped from the pool has an element.
struct qvHashReverseTable
{
    qvHashReverseTable()
    : m_Epoch(0)
    {
        m_Mutex = qvMutex::New();
    }

    ~qvHashReverseTable();

    qvMutex::HMutex m_Mutex;
    qvHashTable<uint32_t, qvHashReverseEntry> m_Reverse32;
    qvHashTable<uint64_t, qvHashReverseEntry> m_Reverse64;
    // Element i collects the bytes fed to the state holding slot i. Free slots are always
    // {null, 0}, so switching off can free every element.
    qvArray<qvHashReverseEntry> m_Slots;
    qvIndexPool<uint32_t> m_SlotPool;
    uint32_t m_Epoch;
};

namespace
{
    // Created on first use; thread-safe one-time initialisation. Destroyed at process exit.
    qvHashReverseTable* GetReverseTable()
    {
        static qvHashReverseTable table;
        return &table;
    }

    // The key's value is ignored; its type selects the table, which lets the templates below serve
    // both widths.
    qvHashTable<uint32_t, qvHashReverseEntry>& TableOf(qvHashReverseTable* table, uint32_t) { return table->m_Reverse32; }
    qvHashTable<uint64_t, qvHashReverseEntry>& TableOf(qvHashReverseTable* table, uint64_t) { return table->m_Reverse64; }

    // block_size must be at least length + 1 to hold the NUL. With length 0 nothing is read from
    // bytes.
    char* CopyText(const void* bytes, uint32_t length, uint32_t block_size)
    {
        char* copy = (char*)malloc(block_size);
        QV_ASSERT(copy != 0 && "Could not allocate memory for a reverse hash text");
        if (length != 0)
            memcpy(copy, bytes, length);
        copy[length] = 0;
        return copy;
    }

    // Takes ownership of text, which must come from malloc because it is later released with free.
    // Callers hold the lock and have checked that the hash has no entry, so there is no earlier
    // text to free.
    template <typename KEY>
    void PutText(qvHashReverseTable* table, KEY hash, char* text, uint32_t length)
    {
        qvHashTable<KEY, qvHashReverseEntry>& reverse = TableOf(table, hash);
        if (reverse.Full())
            reverse.SetCapacity(REVERSE_BUCKETS, reverse.Capacity() + REVERSE_GROWTH);
        qvHashReverseEntry entry;
        entry.m_Value = text;
        entry.m_Length = (uint16_t)length;
        reverse.Put(hash, entry);
    }

    template <typename KEY>
    void RecordBuffer(KEY hash, const void* buffer, uint32_t buffer_len)
    {
        qvHashReverseTable* table = GetReverseTable();
        QV_MUTEX_SCOPED_LOCK(table->m_Mutex);
        // Recording may have been switched off between the caller's check and the lock; a text
        // added now would land in a table that has just been emptied.
        if (!ReverseEnabled())
            return;
        // The first text recorded for a hash stays.
        if (TableOf(table, hash).Get(hash))
            return;
        PutText(table, hash, CopyText(buffer, buffer_len, buffer_len + 1), buffer_len);
    }

    // Frees the text but leaves the pointer in the entry, so the table has to be cleared right
    // after the iteration.
    template <typename KEY>
    void FreeTexts(qvHashReverseTable*, const KEY*, qvHashReverseEntry* entry)
    {
        free(entry->m_Value);
    }

    // Called with the lock held. The slot of a state index, or 0 when it has none or it is stale.
    uint32_t SlotOf(qvHashReverseTable* table, uint32_t state_index)
    {
        // In epoch 1 a state index of 5, taken in epoch 0, has upper bits 0 and is therefore
        // stale.
        if (state_index == 0 || (state_index >> SLOT_BITS) != (table->m_Epoch & EPOCH_MASK))
            return 0;
        uint32_t slot = state_index & SLOT_MASK;
        return slot < table->m_Slots.Size() ? slot : 0;
    }

    uint32_t StateIndexOf(qvHashReverseTable* table, uint32_t slot)
    {
        return slot | ((table->m_Epoch & EPOCH_MASK) << SLOT_BITS);
    }

    // Called with the lock held.
    uint32_t TakeSlot(qvHashReverseTable* table)
    {
        // Growing may move m_Slots, so no reference to an element may be kept across this
        // function; CloneState passes slot numbers instead.
        if (table->m_SlotPool.Remaining() == 0)
        {
            uint32_t capacity = table->m_SlotPool.Capacity() + REVERSE_GROWTH;
            // Keeps slot numbers within the low 20 bits of a state index.
            QV_ASSERT(capacity <= SLOT_MASK && "Too many hash states hold reverse slots");
            uint32_t old_size = table->m_Slots.Size();
            table->m_SlotPool.SetCapacity(capacity);
            table->m_Slots.OffsetCapacity((int32_t)REVERSE_GROWTH);
            table->m_Slots.SetSize(table->m_Slots.Capacity());
            // Only the added elements are cleared; those before old_size may own the bytes of
            // other states.
            memset((void*)(table->m_Slots.Begin() + old_size), 0, sizeof(qvHashReverseEntry) * (table->m_Slots.Size() - old_size));
        }
        uint32_t slot = table->m_SlotPool.Pop();
        table->m_Slots[slot].m_Value = 0;
        table->m_Slots[slot].m_Length = 0;
        return slot;
    }

    // Called with the lock held.
    void GiveSlotBack(qvHashReverseTable* table, uint32_t slot_index)
    {
        QV_ASSERT(slot_index != 0);
        qvHashReverseEntry& entry = table->m_Slots[slot_index];
        // The pointer is null when nothing was fed or when FinalState has moved the text to the
        // table; free accepts that.
        free(entry.m_Value);
        entry.m_Value = 0;
        entry.m_Length = 0;
        table->m_SlotPool.Push(slot_index);
    }

    // Called with the lock held.
    void AppendToSlot(qvHashReverseTable* table, uint32_t state_index, const void* buffer, uint32_t buffer_len)
    {
        // Here state_index is the bare slot number that SlotOf returned, without the epoch.
        QV_ASSERT(state_index != 0);
        if (buffer_len == 0)
            return;
        qvHashReverseEntry& entry = table->m_Slots[state_index];
        // UpdateState stops calling once the total passes MAX_REVERSE_LENGTH, so the sum fits
        // m_Length. Lengths 20 and 31 both give a block of 48 bytes; at least 17 bytes are left
        // for the NUL and further text.
        uint32_t length = entry.m_Length + buffer_len;
        // Rounded up so that a name fed in small pieces is not reallocated for every piece.
        char* value = (char*)realloc(entry.m_Value, length / 16 * 16 + 32);
        QV_ASSERT(value != 0 && "Could not allocate memory for a reverse hash text");
        memcpy(value + entry.m_Length, buffer, buffer_len);
        value[length] = 0;
        entry.m_Value = value;
        entry.m_Length = (uint16_t)length;
    }

    // Called with the lock held.
    void CopySlot(qvHashReverseTable* table, uint32_t target_slot, uint32_t state_index)
    {
        QV_ASSERT(state_index != 0);
        const qvHashReverseEntry& source = table->m_Slots[state_index];
        qvHashReverseEntry& target = table->m_Slots[target_slot];
        target.m_Length = source.m_Length;
        // A length of 15 gives a block of 16 and a length of 16 one of 32, so the NUL has room. A
        // slot that was fed nothing stays null.
        target.m_Value = source.m_Value ? CopyText(source.m_Value, source.m_Length, (source.m_Length + 16u) / 16 * 16) : 0;
    }

    // Repeating the current setting returns early, so switching on twice keeps the texts recorded
    // so far.
    void SetReverseEnabled(qvHashReverseTable* table, bool enable)
    {
        QV_MUTEX_SCOPED_LOCK(table->m_Mutex);
        if (enable == ReverseEnabled())
            return;
        // The flag changes before the tables are ready, but a thread that sees it early waits on
        // the mutex until the work below is done.
        g_ReverseEnabled.store(enable, std::memory_order_relaxed);

        if (enable)
        {
            if (table->m_Reverse32.Capacity() < REVERSE_INITIAL_CAPACITY)
                table->m_Reverse32.SetCapacity(REVERSE_BUCKETS, REVERSE_INITIAL_CAPACITY);
            table->m_Reverse32.Clear();
            if (table->m_Reverse64.Capacity() < REVERSE_INITIAL_CAPACITY)
                table->m_Reverse64.SetCapacity(REVERSE_BUCKETS, REVERSE_INITIAL_CAPACITY);
            table->m_Reverse64.Clear();

            if (table->m_Slots.Capacity() < REVERSE_INITIAL_CAPACITY)
                table->m_Slots.SetCapacity(REVERSE_INITIAL_CAPACITY);
            if (table->m_SlotPool.Capacity() < REVERSE_INITIAL_CAPACITY)
                table->m_SlotPool.SetCapacity(REVERSE_INITIAL_CAPACITY);
            table->m_Slots.SetSize(table->m_Slots.Capacity());
            // After an earlier switch-off the elements already hold {null, 0}, so no text pointer
            // is lost here.
            memset((void*)table->m_Slots.Begin(), 0, sizeof(qvHashReverseEntry) * table->m_Slots.Size());
            table->m_SlotPool.Clear();
            // Slot 0 is never handed to a state: 0 means "no slot".
            uint32_t invalid_slot = table->m_SlotPool.Pop();
            QV_ASSERT(invalid_slot == 0);
            (void)invalid_slot;
        }
        else
        {
            // The texts go first, because Clear drops the entries that point to them.
            table->m_Reverse32.Iterate(FreeTexts<uint32_t>, table);
            table->m_Reverse32.Clear();
            table->m_Reverse64.Iterate(FreeTexts<uint64_t>, table);
            table->m_Reverse64.Clear();

            // Free slots hold {null, 0}: this frees exactly the bytes of the slots states still hold.
            for (uint32_t i = 0; i < table->m_Slots.Size(); ++i)
            {
                free(table->m_Slots[i].m_Value);
                table->m_Slots[i].m_Value = 0;
                table->m_Slots[i].m_Length = 0;
            }
            if (table->m_SlotPool.Capacity() != 0)
                table->m_SlotPool.Clear();
            // States that still name a slot become stale.
            ++table->m_Epoch;
        }
    }

    template <typename WORD, typename STATE>
    void InitState(STATE* hash_state, bool reverse_hash)
    {
        // The old contents are overwritten unread, so a state that still holds a slot must be
        // finished or released first. The zeroed slot index means that nothing is recorded.
        memset((void*)hash_state, 0, sizeof(*hash_state));
        if (!reverse_hash || !ReverseEnabled())
            return;
        qvHashReverseTable* table = GetReverseTable();
        QV_MUTEX_SCOPED_LOCK(table->m_Mutex);
        if (!ReverseEnabled())
            return;
        hash_state->m_ReverseHashEntryIndex = StateIndexOf(table, TakeSlot(table));
    }

    template <typename WORD, typename STATE>
    void CloneState(STATE* hash_state, const STATE* source_hash_state, bool reverse_hash)
    {
        // The target is overwritten too, so it must not hold a slot of its own. The hash, tail and
        // counts carry on from the source.
        memcpy((void*)hash_state, (const void*)source_hash_state, sizeof(*hash_state));
        // With recording off a copied index needs no clearing: switching off has made it stale in
        // both states.
        if (source_hash_state->m_ReverseHashEntryIndex == 0 || !ReverseEnabled())
            return;
        qvHashReverseTable* table = GetReverseTable();
        QV_MUTEX_SCOPED_LOCK(table->m_Mutex);
        uint32_t source_slot = ReverseEnabled() ? SlotOf(table, source_hash_state->m_ReverseHashEntryIndex) : 0;
        if (source_slot == 0)
        {
            // Two states naming one slot would give it back twice.
            hash_state->m_ReverseHashEntryIndex = 0;
            return;
        }
        // The copy goes on hashing without recording, while the source keeps its slot.
        if (!reverse_hash)
        {
            hash_state->m_ReverseHashEntryIndex = 0;
            return;
        }
        uint32_t slot = TakeSlot(table);
        CopySlot(table, slot, source_slot);
        hash_state->m_ReverseHashEntryIndex = StateIndexOf(table, slot);
    }

    // Between calls m_Tail holds the m_Count pending bytes, fewer than a word, first byte lowest
    // and zeros above. LoadTail32 and LoadTail64 give the same form, so FinalState can mix it as
    // it stands.
    template <typename WORD, typename STATE>
    void UpdateState(STATE* hash_state, const void* buffer, uint32_t buffer_len)
    {
        const uint32_t word_size = sizeof(WORD);
        const uint8_t* p = (const uint8_t*)buffer;
        uint32_t remaining = buffer_len;
        WORD h = hash_state->m_Hash;
        WORD tail = hash_state->m_Tail;
        uint32_t count = hash_state->m_Count;
        hash_state->m_Size += buffer_len;

        // Complete the pending word first, or keep short input pending.
        while (remaining != 0 && (remaining < word_size || count != 0))
        {
            // The byte is widened before the shift, which for eight-byte words reaches 56 bits.
            tail |= (WORD)*p++ << (8 * count);
            --remaining;
            if (++count == word_size)
            {
                h = Mix(h, tail);
                tail = 0;
                count = 0;
            }
        }
        // With four-byte words, three pending bytes and six new ones, the loop above takes one
        // byte, this loop mixes one word and the last byte becomes pending.
        while (remaining >= word_size)
        {
            h = Mix(h, LoadWord(p, h));
            p += word_size;
            remaining -= word_size;
        }
        while (remaining != 0)
        {
            tail |= (WORD)*p++ << (8 * count);
            ++count;
            --remaining;
        }

        hash_state->m_Hash = h;
        hash_state->m_Tail = tail;
        hash_state->m_Count = count;

        // The limit applies to the total fed so far. Past it the slot keeps a partial text, which
        // FinalState discards by the same test.
        if (hash_state->m_ReverseHashEntryIndex == 0 || !ReverseEnabled() || hash_state->m_Size > MAX_REVERSE_LENGTH)
            return;
        qvHashReverseTable* table = GetReverseTable();
        QV_MUTEX_SCOPED_LOCK(table->m_Mutex);
        // A state that lived through a switch-off gets 0 here, so a text with a gap is not
        // collected.
        uint32_t slot = ReverseEnabled() ? SlotOf(table, hash_state->m_ReverseHashEntryIndex) : 0;
        if (slot != 0)
            AppendToSlot(table, slot, buffer, buffer_len);
    }

    // Stores the finished value in m_Hash, so a second call would mix tail and length in again;
    // initialise the state before reusing it.
    template <typename WORD, typename STATE>
    WORD FinalState(STATE* hash_state)
    {
        WORD h = hash_state->m_Hash;
        h = Mix(h, (WORD)hash_state->m_Tail);
        h = Mix(h, (WORD)hash_state->m_Size);
        h = Finish(h);
        hash_state->m_Hash = h;

        if (hash_state->m_ReverseHashEntryIndex == 0)
            return h;
        // The index may stay set, as it names a slot of an epoch that has ended.
        if (!ReverseEnabled())
            return h;
        qvHashReverseTable* table = GetReverseTable();
        QV_MUTEX_SCOPED_LOCK(table->m_Mutex);
        uint32_t slot = ReverseEnabled() ? SlotOf(table, hash_state->m_ReverseHashEntryIndex) : 0;
        hash_state->m_ReverseHashEntryIndex = 0;
        if (slot == 0)
            return h;

        qvHashReverseEntry& entry = table->m_Slots[slot];
        // If the hash already has a text or the input was too long, the slot's bytes are simply
        // freed by GiveSlotBack.
        if (hash_state->m_Size <= MAX_REVERSE_LENGTH && TableOf(table, h).Get(h) == 0)
        {
            // The table takes over the slot's copy. Nothing fed still records "", as the one-shot
            // hash does.
            char* text = entry.m_Value ? entry.m_Value : CopyText("", 0, 1);
            PutText(table, h, text, entry.m_Length);
            // Without this GiveSlotBack would free the text the table now owns.
            entry.m_Value = 0;
            entry.m_Length = 0;
        }
        GiveSlotBack(table, slot);
        return h;
    }

    // Ends a state whose hash is not wanted. Calling it again, or after FinalState, has no effect.
    template <typename STATE>
    void ReleaseState(STATE* hash_state)
    {
        if (hash_state->m_ReverseHashEntryIndex == 0)
            return;
        if (!ReverseEnabled())
            return;
        qvHashReverseTable* table = GetReverseTable();
        QV_MUTEX_SCOPED_LOCK(table->m_Mutex);
        uint32_t slot = ReverseEnabled() ? SlotOf(table, hash_state->m_ReverseHashEntryIndex) : 0;
        hash_state->m_ReverseHashEntryIndex = 0;
        if (slot != 0)
            GiveSlotBack(table, slot);
    }

    // Returns the table's own NUL-terminated text, which stays valid until the hash is erased or
    // recording is switched off. When nothing is found *length is left unchanged; length may be
    // null.
    template <typename KEY>
    const void* Reverse(KEY hash, uint32_t* length)
    {
        if (!ReverseEnabled())
            return 0;
        qvHashReverseTable* table = GetReverseTable();
        QV_MUTEX_SCOPED_LOCK(table->m_Mutex);
        if (!ReverseEnabled())
            return 0;
        const qvHashReverseEntry* entry = TableOf(table, hash).Get(hash);
        if (!entry)
            return 0;
        if (length)
            *length = entry->m_Length;
        return entry->m_Value;
    }

    // Once erased, the hash can be given a new text by the next recorded input that produces it.
    template <typename KEY>
    void ReverseErase(KEY hash)
    {
        if (!ReverseEnabled())
            return;
        qvHashReverseTable* table = GetReverseTable();
        QV_MUTEX_SCOPED_LOCK(table->m_Mutex);
        if (!ReverseEnabled())
            return;
        qvHashTable<KEY, qvHashReverseEntry>& reverse = TableOf(table, hash);
        qvHashReverseEntry* entry = reverse.Get(hash);
        if (!entry)
            return;
        // Freed before Erase, since entry points into the table.
        free(entry->m_Value);
        reverse.Erase(hash);
    }
}

qvHashReverseTable::~qvHashReverseTable()
{
    // Frees every recorded text and slot copy; the containers free their own storage.
    SetReverseEnabled(this, false);
    // Comes last because SetReverseEnabled still locks the mutex.
    qvMutex::Delete(m_Mutex);
}

// Gives the same value as qvHashBuffer32 but leaves no text behind.
uint32_t qvHashBufferNoReverse32(const void* buffer, uint32_t buffer_len)
{
    return HashBytes32((const uint8_t*)buffer, buffer_len);
}

uint64_t qvHashBufferNoReverse64(const void* buffer, uint32_t buffer_len)
{
    return HashBytes64((const uint8_t*)buffer, buffer_len);
}

uint32_t qvHashBuffer32(const void* buffer, uint32_t buffer_len)
{
    // Computed before any locking, so the mutex is held only while the text is recorded.
    uint32_t hash = HashBytes32((const uint8_t*)buffer, buffer_len);
    if (ReverseEnabled() && buffer_len <= MAX_REVERSE_LENGTH)
        RecordBuffer(hash, buffer, buffer_len);
    return hash;
}

uint64_t qvHashBuffer64(const void* buffer, uint32_t buffer_len)
{
    uint64_t hash = HashBytes64((const uint8_t*)buffer, buffer_len);
    // Longer input hashes as usual but cannot be looked up afterwards.
    if (ReverseEnabled() && buffer_len <= MAX_REVERSE_LENGTH)
        RecordBuffer(hash, buffer, buffer_len);
    return hash;
}

// The terminating NUL is not hashed, so the result equals qvHashBuffer32 over the characters
// alone. The string must not be null, because strlen reads it.
uint32_t qvHashString32(const char* string)
{
    return qvHashBuffer32(string, (uint32_t)strlen(string));
}

uint64_t qvHashString64(const char* string)
{
    return qvHashBuffer64(string, (uint32_t)strlen(string));
}

// With reverse_hash set, follow up with qvHashFinal32 or qvHashRelease32; otherwise the slot stays
// taken until recording is switched off.
void qvHashInit32(qvHashState32* hash_state, bool reverse_hash)
{
    InitState<uint32_t>(hash_state, reverse_hash);
}

void qvHashClone32(qvHashState32* hash_state, const qvHashState32* source_hash_state, bool reverse_hash)
{
    CloneState<uint32_t>(hash_state, source_hash_state, reverse_hash);
}

void qvHashUpdateBuffer32(qvHashState32* hash_state, const void* buffer, uint32_t buffer_len)
{
    UpdateState<uint32_t>(hash_state, buffer, buffer_len);
}

uint32_t qvHashFinal32(qvHashState32* hash_state)
{
    return FinalState<uint32_t>(hash_state);
}

void qvHashRelease32(qvHashState32* hash_state)
{
    ReleaseState(hash_state);
}

void qvHashInit64(qvHashState64* hash_state, bool reverse_hash)
{
    InitState<uint64_t>(hash_state, reverse_hash);
}

// Both states then need their own final or release call, since each may hold a slot.
void qvHashClone64(qvHashState64* hash_state, const qvHashState64* source_hash_state, bool reverse_hash)
{
    CloneState<uint64_t>(hash_state, source_hash_state, reverse_hash);
}

void qvHashUpdateBuffer64(qvHashState64* hash_state, const void* buffer, uint32_t buffer_len)
{
    UpdateState<uint64_t>(hash_state, buffer, buffer_len);
}

uint64_t qvHashFinal64(qvHashState64* hash_state)
{
    return FinalState<uint64_t>(hash_state);
}

void qvHashRelease64(qvHashState64* hash_state)
{
    ReleaseState(hash_state);
}

const void* qvHashReverse32(uint32_t hash, uint32_t* length)
{
    return Reverse(hash, length);
}

const void* qvHashReverse64(uint64_t hash, uint32_t* length)
{
    return Reverse(hash, length);
}

const char* qvHashReverseSafe64(uint64_t hash)
{
    // A recorded empty text comes back as "", so "<unknown>" means that no text was found.
    const char* text = (const char*)Reverse(hash, 0);
    return text ? text : "<unknown>";
}

void qvHashReverseErase32(uint32_t hash)
{
    ReverseErase(hash);
}

void qvHashReverseErase64(uint64_t hash)
{
    ReverseErase(hash);
}

// Input hashed while recording is off cannot be looked up later. Switching off frees the recorded
// texts, so pointers obtained from the reverse lookups must no longer be used.
void qvHashEnableReverseHash(bool enable)
{
    // Nothing to switch off before the table exists.
    if (!enable && !ReverseEnabled())
        return;
    SetReverseEnabled(GetReverseTable(), enable);
}
