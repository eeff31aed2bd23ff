/*
 * Provides a resource type whose behaviour is scripted by its own bytes, and the paths of the
 * fixtures it is tested on. Create reads the content line by line and collects dependencies in a
 * TestResource, PostCreate counts down its pending answers, Recreate swaps the content in place,
 * and Destroy releases what Create took. The callbacks record themselves in the global g_Calls,
 * which a test resets before the part it wants to count.
 */
#include "resource_test_util.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

#include <qvlib/lib.h>

namespace qvResourceTest
{
    namespace
    {
        // Test runs keep their application-support folders inside the build tree, and listeners
        // see every line without the console copy.
        struct Environment
        {
            // Runs during static initialisation, so the settings are in place before main. A
            // directory left by an earlier run makes mkdir fail, which does no harm, and the final
            // 1 lets setenv replace an inherited value.
            Environment()
            {
                std::string dir = std::string(QV_BINARY_DIR) + "/resource_test_home";
                mkdir(dir.c_str(), 0755);
                setenv("XDG_DATA_HOME", dir.c_str(), 1);
                qvLib::SetDebugMode(false);
            }
        } g_Environment;
    }

    // The counting type ---------------------------------------------------------------------------

    TypeCalls g_Calls;

    void ResetCalls()
    {
        // The value-initialised temporary has all counters at zero and no events, although the
        // struct has no initialisers.
        g_Calls = TypeCalls();
    }

    namespace
    {
        using qvResource::Result;

        // Splits at newlines and drops them. "a\n\nb\n" gives "a", "" and "b": inner empty lines
        // stay, but a final newline adds no empty line.
        std::vector<std::string> Lines(const std::string& content)
        {
            std::vector<std::string> lines;
            size_t start = 0;
            while (start < content.size())
            {
                size_t end = content.find('\n', start);
                if (end == std::string::npos)
                    end = content.size();
                lines.push_back(content.substr(start, end - start));
                start = end + 1;
            }
            return lines;
        }

        // Only a prefix at the very start of the content counts, and atoi stops at the first
        // character that is not a digit. "pending:3" gives 3; the same text on a later line gives
        // 0.
        int PendingCount(const std::string& content)
        {
            return content.compare(0, 8, "pending:") == 0 ? atoi(content.c_str() + 8) : 0;
        }

        Result Preload(const qvResource::ResourcePreloadParams* params)
        {
            ++g_Calls.m_Preload;
            (void)params;
            return qvResource::RESULT_OK;
        }

        Result Create(const qvResource::ResourceCreateParams* params)
        {
            // Recorded before the failure check, so refused creates count too. A parent's event
            // also comes before those of the dependencies it loads below.
            ++g_Calls.m_Create;
            g_Calls.m_Events.push_back(std::string("create ") + params->m_Filename);
            std::string content((const char*)params->m_Buffer, params->m_BufferSize);
            if (content.compare(0, 4, "fail") == 0)
                return qvResource::RESULT_FORMAT_ERROR;

            TestResource* resource = new TestResource();
            resource->m_Content = content;
            resource->m_PendingLeft = PendingCount(content);
            resource->m_Version = 1;
            for (const std::string& line : Lines(content))
            {
                bool typed = line.compare(0, 6, "typed:") == 0;
                if (line.compare(0, 4, "dep:") != 0 && !typed)
                    continue;
                void* dependency = 0;
                Result result;
                if (typed)
                {
                    // In "typed:testc:/a/b.testc" the second colon is at index 11, so the
                    // extension is the 5 characters from index 6 and the path starts at index 12.
                    size_t colon = line.find(':', 6);
                    std::string extension = line.substr(6, colon - 6);
                    result = qvResource::GetOfType(params->m_Factory, line.c_str() + colon + 1, extension.c_str(),
                                                   params->m_Filename, "dep", &dependency);
                }
                else
                {
                    result = qvResource::Get(params->m_Factory, line.c_str() + 4, &dependency);
                }
                if (result != qvResource::RESULT_OK)
                {
                    // The factory has not been given this object yet, so Destroy will not clean it
                    // up. The references taken so far must be released here before it is deleted.
                    for (void* d : resource->m_Dependencies)
                        qvResource::Release(params->m_Factory, d);
                    delete resource;
                    return result;
                }
                resource->m_Dependencies.push_back(dependency);
            }
            params->m_Resource->SetResource(resource);
            params->m_Resource->SetResourceSize((uint32_t)content.size() + 100);
            return qvResource::RESULT_OK;
        }

        Result PostCreate(const qvResource::ResourcePostCreateParams* params)
        {
            ++g_Calls.m_PostCreate;
            TestResource* resource = (TestResource*)params->m_Resource->GetResource();
            // With "pending:2" the first two calls answer RESULT_PENDING and the third answers
            // RESULT_OK.
            if (resource->m_PendingLeft > 0)
            {
                --resource->m_PendingLeft;
                return qvResource::RESULT_PENDING;
            }
            return qvResource::RESULT_OK;
        }

        Result Destroy(const qvResource::ResourceDestroyParams* params)
        {
            ++g_Calls.m_Destroy;
            TestResource* resource = (TestResource*)params->m_Resource->GetResource();
            // The event is added before the releases, so a parent's destroy is listed ahead of any
            // dependency that goes with it.
            g_Calls.m_Events.push_back("destroy " + resource->m_Content);
            for (void* d : resource->m_Dependencies)
                qvResource::Release(params->m_Factory, d);
            delete resource;
            return qvResource::RESULT_OK;
        }

        // Builds the new content first; only then does the live object take it, and the old
        // content goes to the factory as the previous resource.
        Result Recreate(const qvResource::ResourceRecreateParams* params)
        {
            ++g_Calls.m_Recreate;
            TestResource* resource = (TestResource*)params->m_Resource->GetResource();
            // Without a buffer the new content comes from m_Message, which must then be a
            // null-terminated string.
            std::string content = params->m_Buffer ? std::string((const char*)params->m_Buffer, params->m_BufferSize)
                                                   : std::string((const char*)params->m_Message);
            g_Calls.m_Events.push_back("recreate " + content);
            if (content.compare(0, 4, "fail") == 0)
                return qvResource::RESULT_FORMAT_ERROR;
            TestResource* previous = new TestResource();
            // The dependencies stay with the live object and are not copied, so each reference is
            // still released just once.
            previous->m_Content = resource->m_Content;
            previous->m_Version = resource->m_Version;
            resource->m_Content = content;
            ++resource->m_Version;
            // Without a file name the old content is not passed to the factory, so it has to be
            // freed here.
            if (params->m_Filename)
                params->m_Resource->SetPrevResource(previous);
            else
                delete previous;
            return qvResource::RESULT_OK;
        }
    }

    qvResource::Result RegisterTestType(qvResource::HFactory factory, const char* extension, bool with_recreate)
    {
        return qvResource::RegisterType(factory, extension, 0, Preload, Create, PostCreate, Destroy,
                                        with_recreate ? Recreate : 0);
    }

    std::string ContentOf(void* resource)
    {
        // The pointer must come from a type registered with RegisterTestType, as the cast is
        // unchecked.
        return ((TestResource*)resource)->m_Content;
    }

    // Files ---------------------------------------------------------------------------------------

    std::string FixtureDir()
    {
        return RESOURCE_FIXTURE_DIR;
    }

    std::string TreeDir()
    {
        return FixtureDir() + "/tree";
    }

    std::string ArchiveDir(const std::string& variant)
    {
        return FixtureDir() + "/archives/" + variant;
    }

    std::string KeyDir()
    {
        return FixtureDir() + "/keys";
    }

    // Collects files depth first, as paths relative to root. With root "/r" and prefix "/a", the
    // entry "b.testc" is examined as "/r/a/b.testc" and stored as "/a/b.testc". A directory that
    // cannot be opened adds nothing.
    static void Walk(const std::string& root, const std::string& prefix, std::vector<std::string>* out)
    {
        DIR* dir = opendir((root + prefix).c_str());
        if (!dir)
            return;
        while (struct dirent* entry = readdir(dir))
        {
            std::string name = entry->d_name;
            // Following these two entries would make the recursion endless.
            if (name == "." || name == "..")
                continue;
            std::string path = prefix + "/" + name;
            struct stat st;
            stat((root + path).c_str(), &st);
            if (S_ISDIR(st.st_mode))
                Walk(root, path, out);
            else
                out->push_back(path);
        }
        closedir(dir);
    }

    std::vector<std::string> TreeResources()
    {
        std::vector<std::string> paths;
        Walk(TreeDir(), "", &paths);
        // readdir promises no order, so sorting gives the tests the same list on every run.
        std::sort(paths.begin(), paths.end());
        return paths;
    }
}
