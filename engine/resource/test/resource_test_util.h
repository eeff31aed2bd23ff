#ifndef RESOURCE_TEST_UTIL_H
#define RESOURCE_TEST_UTIL_H

#include <stdint.h>

#include <string>
#include <vector>

#include <qvsdk/qvlib/log.h>
#include <qvtest/files.h>
#include <qvtest/log_capture.h>
#include <resource/resource.h>

// Shared by the resource suites: fixture paths, and the "testc" resource type that counts its
// callbacks.
//
// A testc resource is its bytes. Lines of the form "dep:<path>" make create Get that path (and
// destroy release it), "typed:<extension>:<path>" get it with GetOfType as a reference that must
// be of that type; content starting with "fail" makes create and recreate fail with
// RESULT_FORMAT_ERROR; "pending:<n>" makes post-create answer RESULT_PENDING n times.

namespace qvResourceTest
{
    using qvTest::LogCapture;
    using qvTest::ReadFile;
    using qvTest::WriteFile;

    struct TestResource
    {
        std::string        m_Content;
        std::vector<void*> m_Dependencies;
        int                m_PendingLeft;
        uint32_t           m_Version;
    };

    struct TypeCalls
    {
        int m_Preload;
        int m_Create;
        int m_PostCreate;
        int m_Destroy;
        int m_Recreate;
        // "create /a/b.testc", "destroy <content>", "recreate ...", "reloaded ..."
        std::vector<std::string> m_Events;
    };

    extern TypeCalls g_Calls;
    void ResetCalls();

    // Registers "testc" (or the extension given) with the counting callbacks.
    qvResource::Result RegisterTestType(qvResource::HFactory factory, const char* extension = "testc",
                                        bool with_recreate = true);
    std::string ContentOf(void* resource);

    std::string FixtureDir();
    std::string TreeDir();
    std::string ArchiveDir(const std::string& variant);
    std::string KeyDir();
    // Every file of the fixture tree as its resource path ("/a/b.testc"), sorted.
    std::vector<std::string> TreeResources();
}

#endif
