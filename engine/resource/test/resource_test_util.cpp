#include "resource_test_util.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <mutex>

#include <qvlib/lib.h>

namespace qvResourceTest
{
    namespace
    {
        std::mutex g_LogMutex;
        std::vector<std::pair<qvLog::Severity, std::string>> g_Lines;

        void Listen(qvLog::Severity severity, const char* domain, const char* line)
        {
            (void)domain;
            std::lock_guard<std::mutex> lock(g_LogMutex);
            g_Lines.push_back(std::make_pair(severity, std::string(line)));
        }

        // The message of a formatted line: after "SEVERITY:DOMAIN: ", without the final newline.
        std::string MessageOf(const std::string& line)
        {
            size_t first = line.find(':');
            size_t second = first == std::string::npos ? first : line.find(':', first + 1);
            std::string message = second == std::string::npos ? line : line.substr(second + 2);
            if (!message.empty() && message.back() == '\n')
                message.pop_back();
            return message;
        }

        // Test runs keep their application-support folders inside the build tree, and listeners
        // see every line without the console copy.
        struct Environment
        {
            Environment()
            {
                std::string dir = std::string(QV_BINARY_DIR) + "/resource_test_home";
                mkdir(dir.c_str(), 0755);
                setenv("XDG_DATA_HOME", dir.c_str(), 1);
                qvLib::SetDebugMode(false);
            }
        } g_Environment;
    }

    LogCapture::LogCapture()
    {
        Clear();
        qvLog::RegisterLogListener(Listen);
    }

    LogCapture::~LogCapture()
    {
        qvLog::UnregisterLogListener(Listen);
    }

    void LogCapture::Clear()
    {
        std::lock_guard<std::mutex> lock(g_LogMutex);
        g_Lines.clear();
    }

    bool LogCapture::Contains(const std::string& text) const
    {
        std::lock_guard<std::mutex> lock(g_LogMutex);
        for (auto& line : g_Lines)
        {
            if (line.second.find(text) != std::string::npos)
                return true;
        }
        return false;
    }

    bool LogCapture::HasLine(qvLog::Severity severity, const std::string& message) const
    {
        std::lock_guard<std::mutex> lock(g_LogMutex);
        for (auto& line : g_Lines)
        {
            if (line.first == severity && MessageOf(line.second) == message)
                return true;
        }
        return false;
    }

    std::vector<std::string> LogCapture::Messages() const
    {
        std::lock_guard<std::mutex> lock(g_LogMutex);
        std::vector<std::string> messages;
        for (auto& line : g_Lines)
            messages.push_back(MessageOf(line.second));
        return messages;
    }

    std::string LogCapture::All() const
    {
        std::lock_guard<std::mutex> lock(g_LogMutex);
        std::string all;
        for (auto& line : g_Lines)
            all += line.second;
        return all;
    }

    // The counting type ---------------------------------------------------------------------------

    TypeCalls g_Calls;

    void ResetCalls()
    {
        g_Calls = TypeCalls();
    }

    namespace
    {
        using qvResource::Result;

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
                if (line.compare(0, 4, "dep:") != 0)
                    continue;
                void* dependency = 0;
                Result result = qvResource::Get(params->m_Factory, line.c_str() + 4, &dependency);
                if (result != qvResource::RESULT_OK)
                {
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
            std::string content = params->m_Buffer ? std::string((const char*)params->m_Buffer, params->m_BufferSize)
                                                   : std::string((const char*)params->m_Message);
            g_Calls.m_Events.push_back("recreate " + content);
            if (content.compare(0, 4, "fail") == 0)
                return qvResource::RESULT_FORMAT_ERROR;
            TestResource* previous = new TestResource();
            previous->m_Content = resource->m_Content;
            previous->m_Version = resource->m_Version;
            resource->m_Content = content;
            ++resource->m_Version;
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

    static void Walk(const std::string& root, const std::string& prefix, std::vector<std::string>* out)
    {
        DIR* dir = opendir((root + prefix).c_str());
        if (!dir)
            return;
        while (struct dirent* entry = readdir(dir))
        {
            std::string name = entry->d_name;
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
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    std::vector<uint8_t> ReadFile(const std::string& path)
    {
        std::vector<uint8_t> data;
        FILE* f = fopen(path.c_str(), "rb");
        if (!f)
            return data;
        uint8_t chunk[65536];
        size_t n;
        while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
            data.insert(data.end(), chunk, chunk + n);
        fclose(f);
        return data;
    }

    void WriteFile(const std::string& path, const std::vector<uint8_t>& data)
    {
        FILE* f = fopen(path.c_str(), "wb");
        if (!f)
            return;
        if (!data.empty())
            fwrite(data.data(), 1, data.size(), f);
        fclose(f);
    }

    void WriteFile(const std::string& path, const std::string& text)
    {
        WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
    }

    std::string MakeTempDir(const char* name)
    {
        std::string dir = std::string(QV_BINARY_DIR) + "/resource_test_tmp";
        mkdir(dir.c_str(), 0755);
        std::string path = dir + "/" + name + "XXXXXX";
        std::vector<char> buffer(path.begin(), path.end());
        buffer.push_back(0);
        char* made = mkdtemp(buffer.data());
        return made ? std::string(made) : std::string();
    }
}
