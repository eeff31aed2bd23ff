// The project steps of start-up: finding the project file, where its resources are, the TLS
// certificates, the command-line flags and the log file.

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <qvlib/lib.h>
#include <qvlib/qvstring.h>
#include <qvlib/ssl_socket.h>
#include <qvlib/sys.h>
#include <qvsdk/qvlib/log.h>

#include "startup_private.h"

namespace qvEngine
{
    static const char PROJECT_FILE[] = "game.projectc";
    static const char MANIFEST_FILE[] = "game.qvmanifest";
    static const char SSL_KEYS_FILE[] = "ssl_keys.pem";
    static const char LOG_FILE[] = "log.txt";

    // Settles which project file to load. A last argument that does not start with '-' wins: with
    // "--verbose my.projectc" the file is my.projectc, while "my.projectc --verbose" falls through
    // to the search below.
    bool FindProject(int argc, char** argv, ProjectLocation* location)
    {
        // Without a resources path the text is made empty, so the joins further on still start
        // from a valid string.
        if (qvSys::GetResourcesPath(argc, argv, location->m_ResourcesPath, sizeof(location->m_ResourcesPath)) !=
            qvSys::RESULT_OK)
            location->m_ResourcesPath[0] = 0;

        location->m_ProjectPath[0] = 0;
        if (argc >= 2 && argv[argc - 1][0] != '-')
        {
            // Taken without an existence check, because it may be a URL; a wrong path shows up
            // when Init loads the settings.
            qvStrlCpy(location->m_ProjectPath, argv[argc - 1], sizeof(location->m_ProjectPath));
            return true;
        }

        char beside_executable[qvPath::MAX_PATH_LENGTH];
        qvPath::Concat(location->m_ResourcesPath, PROJECT_FILE, beside_executable, sizeof(beside_executable));
        // Tried in this order, so a project in the working directory wins over a built one, and
        // that over one beside the executable.
        const char* candidates[] = {PROJECT_FILE, "build/default/game.projectc", beside_executable};
        for (const char* candidate : candidates)
        {
            if (qvSys::Exists(candidate))
            {
                qvStrlCpy(location->m_ProjectPath, candidate, sizeof(location->m_ProjectPath));
                return true;
            }
        }
        qvLogFatal("Unable to load project");
        return false;
    }

    // The folder of a path or of a URL; a URL keeps its "//", which path normalisation would fold.
    static void GetProjectFolder(const char* project_path, char* out, uint32_t out_size)
    {
        const char* scheme_end = strstr(project_path, "://");
        if (scheme_end)
        {
            // Searching from behind the "//" keeps its slashes from being taken for the last one.
            // A URL that ends in host/a/game.projectc is cut to host/a; one with no slash after
            // the host is kept whole.
            const char* location_start = scheme_end + 3;
            const char* last_slash = strrchr(location_start, '/');
            size_t length = last_slash ? (size_t)(last_slash - project_path) : strlen(project_path);
            if (length >= out_size)
                length = out_size - 1;
            // The length was limited to out_size - 1 above, which leaves room for the terminator;
            // a longer folder is cut short.
            memcpy(out, project_path, length);
            out[length] = 0;
            return;
        }
        qvPath::GetDirectoryName(project_path, out, out_size);
    }

    // Derives the folder and the default resource address from m_ProjectPath, so FindProject must
    // have succeeded first. For build/default/game.projectc the folder is build/default; with a
    // manifest in that folder the address is "qvmanif:" and the manifest's path, otherwise it is
    // the folder itself.
    void SetResourceLocation(ProjectLocation* location)
    {
        GetProjectFolder(location->m_ProjectPath, location->m_ProjectFolder, sizeof(location->m_ProjectFolder));

        char manifest[qvPath::MAX_PATH_LENGTH];
        if (location->m_ProjectFolder[0] == 0)
            qvStrlCpy(manifest, MANIFEST_FILE, sizeof(manifest));
        else
            qvPath::Concat(location->m_ProjectFolder, MANIFEST_FILE, manifest, sizeof(manifest));

        // A project in the working directory has an empty folder. A directory mount of "" would
        // resolve "/main.collectionc" at the file-system root, so the folder is "." from here on.
        if (location->m_ProjectFolder[0] == 0)
            qvStrlCpy(location->m_ProjectFolder, ".", sizeof(location->m_ProjectFolder));

        if (qvSys::Exists(manifest))
            qvSnPrintf(location->m_DefaultUri, sizeof(location->m_DefaultUri), "qvmanif:%s", manifest);
        else
            qvStrlCpy(location->m_DefaultUri, location->m_ProjectFolder, sizeof(location->m_DefaultUri));
    }

    static bool IsRegularFile(const char* path)
    {
        struct stat info;
        // A missing path and a directory both answer false, so LoadCertificateFile passes over
        // them without logging an error.
        return stat(path, &info) == 0 && S_ISREG(info.st_mode);
    }

    // True when the bundle at path was read and accepted.
    static bool LoadCertificateFile(const char* path)
    {
        if (!IsRegularFile(path))
            return false;
        FILE* file = fopen(path, "rb");
        if (!file)
        {
            qvLogError("Failed to read ssl_keys.pem at %s (%i)", path, (int)qvSys::ErrnoToResult(errno));
            return false;
        }
        fseek(file, 0, SEEK_END);
        long size = ftell(file);
        fseek(file, 0, SEEK_SET);
        // ftell reports a failure as -1, which the first test catches. The upper limit keeps size
        // + 1, the allocation below, within a signed 32-bit number.
        if (size < 0 || size > 0x7fffffff - 1)
        {
            qvLogError("Failed to read ssl_keys.pem at %s (%i)", path, (int)qvSys::RESULT_FBIG);
            fclose(file);
            return false;
        }
        // The TLS library parses PEM text up to and including a terminating NUL.
        uint8_t* keys = (uint8_t*)malloc((size_t)size + 1);
        size_t read = fread(keys, 1, (size_t)size, file);
        fclose(file);
        // fread returns at most size, so this index stays within the size + 1 bytes even after a
        // short read.
        keys[read] = 0;
        bool loaded = false;
        // A partly read bundle is refused instead of being handed to the TLS library.
        if (read != (size_t)size)
            qvLogError("Failed to load ssl_keys.pem: tried reading %d bytes, got %d bytes", (int)size, (int)read);
        else if (qvSSLSocket::SetSslPublicKeys(keys, (uint32_t)size) == qvSSLSocket::RESULT_OK)
        {
            qvLogInfo("SSL verification enabled");
            loaded = true;
        }
        free(keys);
        return loaded;
    }

    bool LoadCertificates(const char* resources_path)
    {
        char path[qvPath::MAX_PATH_LENGTH];
        qvPath::Concat(resources_path, SSL_KEYS_FILE, path, sizeof(path));
        return LoadCertificateFile(path);
    }

    bool LoadProjectCertificates(const ProjectLocation& location, qvConfigFile::HConfig config)
    {
        // The path in this setting is relative to the project folder, so SetResourceLocation must
        // have run. An absent or empty setting means the project brings no bundle.
        const char* certificates = qvConfigFile::GetString(config, "network.ssl_certificates", "");
        if (certificates[0] == 0)
            return false;
        char path[qvPath::MAX_PATH_LENGTH];
        qvPath::Concat(location.m_ProjectFolder, certificates, path, sizeof(path));
        return LoadCertificateFile(path);
    }

    static bool StartsWith(const char* text, const char* prefix)
    {
        return strncmp(text, prefix, strlen(prefix)) == 0;
    }

    // Starts from the settings and lets the arguments override them. The options are matched by
    // prefix and unknown arguments are passed over without a message, since the project path and
    // setting overrides may be among them.
    void ParseCommandLine(qvConfigFile::HConfig config, int argc, char** argv, CommandLineFlags* flags)
    {
        static const char VERIFY_OPTION[] = "--verify-graphics-calls=";
        // Verification is on by default in debug mode and off otherwise, but the option below can
        // switch it on or off in either mode.
        flags->m_VerifyGraphicsCalls =
            qvLib::IsDebugMode() && qvConfigFile::GetInt(config, "graphics.verify_graphics_calls", 1) != 0;
        flags->m_RenderDoc = false;
        flags->m_ValidationLayers = false;
        for (int i = 0; i < argc; ++i)
        {
            const char* arg = argv[i];
            if (StartsWith(arg, VERIFY_OPTION))
            {
                // sizeof counts the terminating NUL, so one is taken off to land on the first
                // character after the '='.
                const char* value = arg + sizeof(VERIFY_OPTION) - 1;
                if (StartsWith(value, "true"))
                    flags->m_VerifyGraphicsCalls = true;
                else if (StartsWith(value, "false"))
                    flags->m_VerifyGraphicsCalls = false;
                else
                    qvLogWarning("Invalid value used for %s%s.", VERIFY_OPTION, value);
            }
            else if (StartsWith(arg, "--renderdoc"))
                flags->m_RenderDoc = true;
            else if (StartsWith(arg, "--use-validation-layers"))
                flags->m_ValidationLayers = true;
            else if (StartsWith(arg, "--verbose") || StartsWith(arg, "-v"))
                qvLog::SetLevel(qvLog::LOG_SEVERITY_DEBUG);
        }
    }

    // Tries up to three folders and stops at the first one where the log file can be set: the
    // folder from the settings, the system's log folder, then the application support folder. If
    // none works the engine runs on without a log file, as nothing here is fatal.
    void OpenLogFile(qvConfigFile::HConfig config)
    {
        if (qvConfigFile::GetInt(config, "project.write_log", 0) == 0)
            return;
        char path[qvPath::MAX_PATH_LENGTH];
        const char* log_dir = qvConfigFile::GetString(config, "project.log_dir", 0);
        if (log_dir)
        {
            qvPath::Concat(log_dir, LOG_FILE, path, sizeof(path));
            if (qvLog::SetLogFile(path))
                return;
        }
        char folder[qvPath::MAX_PATH_LENGTH];
        if (qvSys::GetLogPath(folder, sizeof(folder)) == qvSys::RESULT_OK)
        {
            qvPath::Concat(folder, LOG_FILE, path, sizeof(path));
            if (qvLog::SetLogFile(path))
                return;
        }
        const char* name = qvConfigFile::GetString(config, "project.title_as_file_name", "orvanelogs");
        if (qvSys::GetApplicationSupportPath(name, folder, sizeof(folder)) == qvSys::RESULT_OK)
        {
            qvPath::Concat(folder, LOG_FILE, path, sizeof(path));
            qvLog::SetLogFile(path);
        }
    }
}
