// Loading when the block or the read buffer cannot be allocated. This executable links
// qv_test_heap_limit: under ASan every allocation above 64 MiB fails, as on a full machine.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <qvtest/heap_limit.h>

#include "qdf_test_util.h"
#include "qdf/test/proto/every_kind_qdf.h"

using namespace qdf_test;
using qvQdfTestQDF::EveryKind;

TEST(QDFMemory, block_that_cannot_be_allocated_is_a_logged_result)
{
    if (!qvTest::HeapLimitActive())
        GTEST_SKIP() << "allocations are only limited under AddressSanitizer";
    // Empty repeated sub-messages: three bytes of input each, a defaulted record with its label
    // text in the block, so 8 MiB of input asks for more than the limit.
    Wire w;
    w.Tag(1, 0).Varint(1);
    const uint32_t count = (8u << 20) / 3;
    for (uint32_t i = 0; i < count; ++i)
        w.Tag(29, 2).Varint(0);

    LogCapture log;
    void* message = nullptr;
    uint32_t size = 7;
    EXPECT_EQ(qvQDF::RESULT_OUT_OF_MEMORY,
              qvQDF::LoadMessage(w.m_Bytes.data(), (uint32_t)w.m_Bytes.size(), EveryKind::m_QDFDescriptor, &message, 0, &size));
    EXPECT_EQ(nullptr, message);
    EXPECT_EQ(0u, size);
    EXPECT_TRUE(log.Contains("ERROR:QDF: Out of memory loading message 'every_kind' (")) << log.All();
    EXPECT_STREQ("RESULT_OUT_OF_MEMORY", qvQDF::ResultToString(qvQDF::RESULT_OUT_OF_MEMORY));

    // The same records in a count that fits load as usual.
    Wire small;
    small.Tag(1, 0).Varint(1);
    for (int i = 0; i < 1000; ++i)
        small.Tag(29, 2).Varint(0);
    Loaded l(small.m_Bytes, EveryKind::m_QDFDescriptor);
    ASSERT_EQ(qvQDF::RESULT_OK, l.m_Result);
    EXPECT_EQ(1000u, l.As<EveryKind>()->m_RInner.m_Count);
    EXPECT_STREQ("inner", l.As<EveryKind>()->m_RInner.m_Data[999].m_Label);
}

TEST(QDFMemory, file_too_large_to_buffer_is_a_logged_result)
{
    if (!qvTest::HeapLimitActive())
        GTEST_SKIP() << "allocations are only limited under AddressSanitizer";
    // A sparse file: its size is all that is ever looked at.
    std::string path = qvTest::MakeTestDir("file") + "/large.bin";
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ftruncate(fd, (off_t)(qvTest::HEAP_LIMIT_BYTES * 2)));
    close(fd);

    LogCapture log;
    void* message = nullptr;
    EXPECT_EQ(qvQDF::RESULT_OUT_OF_MEMORY, qvQDF::LoadMessageFromFile(path.c_str(), EveryKind::m_QDFDescriptor, &message));
    EXPECT_EQ(nullptr, message);
    EXPECT_TRUE(log.Contains("ERROR:QDF: Out of memory reading message file '" + path + "'")) << log.All();
}
