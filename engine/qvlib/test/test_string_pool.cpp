/*
 * Pins down how the string pool and the pool allocator lay out memory, using their page and fill
 * counters. Both take space from the newest fixed-size page and open another when a request does
 * not fit, without returning to the old page's rest. Pointers stay valid until the pool is
 * deleted, even when pages are added or the string table grows. The death tests cover requests
 * that could not fit even an empty page.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include <qvsdk/qvlib/hash.h>
#include <qvlib/pool_allocator.h>
#include <qvlib/string_pool.h>

namespace
{
    // Passes the length without the terminating zero, which the pool adds itself. The hash covers
    // the same bytes, so equal texts produce equal hashes and share one copy.
    const char* AddText(qvStringPool::HPool pool, const std::string& text)
    {
        return qvStringPool::Add(pool, text.c_str(), (uint32_t)text.size(), qvHashBufferNoReverse32(text.c_str(), (uint32_t)text.size()));
    }
}

TEST(StringPool, same_hash_gives_one_pointer_and_uses_space_once)
{
    qvStringPool::HPool pool = qvStringPool::New();
    const char* a = AddText(pool, "engine");
    EXPECT_STREQ("engine", a);
    uint32_t used = qvStringPool::GetHeadPageUsed(pool);
    // Six characters and the terminating zero.
    EXPECT_EQ(7u, used);

    // A separate array gives the text another address, so the equal result cannot come from
    // comparing the input pointers.
    char copy[] = "engine";
    EXPECT_EQ(a, AddText(pool, copy));
    EXPECT_EQ(used, qvStringPool::GetHeadPageUsed(pool));

    // The text is never compared: a second text under the same hash gets the first one's copy.
    EXPECT_EQ(a, qvStringPool::Add(pool, "other", 5, qvHashBufferNoReverse32("engine", 6)));

    const char* b = AddText(pool, "render");
    EXPECT_NE(a, b);
    EXPECT_STREQ("render", b);
    EXPECT_STREQ("engine", a);

    // An empty text is not stored.
    EXPECT_STREQ("", qvStringPool::Add(pool, "", 0, 1234));
    // Two texts of 7 bytes each; neither the repeated texts nor the empty one added to it.
    EXPECT_EQ(14u, qvStringPool::GetHeadPageUsed(pool));
    qvStringPool::Delete(pool);
}

TEST(StringPool, strings_never_span_pages)
{
    qvStringPool::HPool pool = qvStringPool::New();
    EXPECT_EQ(1u, qvStringPool::GetPageCount(pool));

    // Leave 10 bytes free in the first page.
    std::string filler(qvStringPool::PAGE_SIZE - 10 - 1, 'f');
    const char* first = AddText(pool, filler);
    EXPECT_EQ(qvStringPool::PAGE_SIZE - 10, qvStringPool::GetHeadPageUsed(pool));

    // Needs 21 bytes with the zero, more than the 10 that are left.
    const char* twenty = AddText(pool, std::string(20, 't'));
    EXPECT_EQ(2u, qvStringPool::GetPageCount(pool));
    EXPECT_EQ(21u, qvStringPool::GetHeadPageUsed(pool));
    // The following short text goes to the new page too, not to the old page's free bytes.
    const char* five = AddText(pool, "fives");
    EXPECT_EQ(2u, qvStringPool::GetPageCount(pool));
    EXPECT_EQ(twenty + 21, five);
    EXPECT_EQ(filler, first);

    // The longest text fills a fresh page.
    std::string longest(qvStringPool::PAGE_SIZE - 1, 'l');
    const char* pooled = AddText(pool, longest);
    EXPECT_EQ(3u, qvStringPool::GetPageCount(pool));
    EXPECT_EQ(qvStringPool::PAGE_SIZE, qvStringPool::GetHeadPageUsed(pool));
    EXPECT_EQ(longest, pooled);
    qvStringPool::Delete(pool);
}

TEST(StringPoolDeathTest, text_longer_than_a_page_is_refused)
{
    qvStringPool::HPool pool = qvStringPool::New();
    // A text of exactly PAGE_SIZE characters is one byte too long once its zero is counted.
    std::string text(qvStringPool::PAGE_SIZE, 'x');
    EXPECT_DEATH(qvStringPool::Add(pool, text.c_str(), (uint32_t)text.size(), 1), "n <= PAGE_SIZE");
    qvStringPool::Delete(pool);
}

TEST(StringPool, table_grows_by_512_entries)
{
    qvStringPool::HPool pool = qvStringPool::New();
    EXPECT_EQ(0u, qvStringPool::GetTableCapacity(pool));
    std::string texts[1100];
    const char* pointers[1100];
    for (int i = 0; i < 1100; ++i)
    {
        texts[i] = "sample_" + std::to_string(i);
        pointers[i] = AddText(pool, texts[i]);
        // The table grows when an entry finds it full, not earlier: the 512th text (i = 511) still
        // fits into 512 entries, and the 513th (i = 512) raises the capacity to 1024.
        uint32_t expected = i < 512 ? 512 : (i < 1024 ? 1024 : 1536);
        ASSERT_EQ(expected, qvStringPool::GetTableCapacity(pool)) << i;
    }
    // Nothing moved while the table was rebuilt, and every text is still found.
    for (int i = 0; i < 1100; ++i)
    {
        EXPECT_EQ(texts[i], pointers[i]);
        EXPECT_EQ(pointers[i], AddText(pool, texts[i]));
    }
    qvStringPool::Delete(pool);
}

TEST(PoolAllocator, allocations_pack_and_start_new_pages)
{
    qvPoolAllocator::HPool pool = qvPoolAllocator::New(64);
    EXPECT_EQ(1u, qvPoolAllocator::GetPageCount(pool));
    uint8_t* a = (uint8_t*)qvPoolAllocator::Alloc(pool, 24);
    uint8_t* b = (uint8_t*)qvPoolAllocator::Alloc(pool, 3);
    // Allocations follow each other without padding, so callers get no alignment beyond what their
    // own sizes produce.
    EXPECT_EQ(a + 24, b);
    memset(a, 0xaa, 24);
    memset(b, 0xbb, 3);
    EXPECT_EQ(27u, qvPoolAllocator::GetHeadPageUsed(pool));

    // 37 bytes are left: 40 start a new page, and the old page's rest stays unused.
    uint8_t* c = (uint8_t*)qvPoolAllocator::Alloc(pool, 40);
    EXPECT_EQ(2u, qvPoolAllocator::GetPageCount(pool));
    EXPECT_EQ(40u, qvPoolAllocator::GetHeadPageUsed(pool));
    memset(c, 0xcc, 40);
    // A whole page is allowed.
    qvPoolAllocator::Alloc(pool, 24);
    qvPoolAllocator::Alloc(pool, 64);
    EXPECT_EQ(3u, qvPoolAllocator::GetPageCount(pool));
    // The last bytes of the first two blocks are unchanged, so later allocations did not write
    // over them.
    EXPECT_EQ(0xaa, a[23]);
    EXPECT_EQ(0xbb, b[2]);

    // The page before is full, so even the single zero byte of an empty text opens a fourth page.
    char* empty = qvPoolAllocator::Duplicate(pool, "");
    EXPECT_STREQ("", empty);
    EXPECT_EQ(4u, qvPoolAllocator::GetPageCount(pool));
    EXPECT_EQ(1u, qvPoolAllocator::GetHeadPageUsed(pool));
    char* text = qvPoolAllocator::Duplicate(pool, "etag-1234");
    EXPECT_STREQ("etag-1234", text);
    EXPECT_EQ(empty + 1, text);
    // 1 byte for the empty text and 10 for "etag-1234" with its zero.
    EXPECT_EQ(11u, qvPoolAllocator::GetHeadPageUsed(pool));
    qvPoolAllocator::Delete(pool);
}

TEST(PoolAllocatorDeathTest, requests_larger_than_a_page_are_refused)
{
    qvPoolAllocator::HPool pool = qvPoolAllocator::New(8);
    EXPECT_DEATH(qvPoolAllocator::Alloc(pool, 9), "size <= pool->m_PageSize");
    // Eight characters need 9 bytes with the zero, while seven fill the 8-byte page exactly. The
    // death checks run in a child process, so this pool can still be used afterwards.
    EXPECT_DEATH(qvPoolAllocator::Duplicate(pool, "12345678"), "size <= pool->m_PageSize");
    EXPECT_STREQ("1234567", qvPoolAllocator::Duplicate(pool, "1234567"));
    qvPoolAllocator::Delete(pool);
}
