#ifndef ENGINE_STARTUP_STARTUP_PRIVATE_H
#define ENGINE_STARTUP_STARTUP_PRIVATE_H

#include <stdint.h>

#include <qvlib/path.h>

#include "../engine_private.h"

namespace qvEngine
{
    // Where the game is: filled by the project steps of start-up.
    struct ProjectLocation
    {
        // The executable's folder.
        char m_ResourcesPath[qvPath::MAX_PATH_LENGTH];
        // A path or an http(s) URL.
        char m_ProjectPath[qvPath::MAX_PATH_LENGTH];
        // m_ProjectPath without its last component; "." for a project in the working directory.
        char m_ProjectFolder[qvPath::MAX_PATH_LENGTH];
        // The resource location used unless resource.uri says otherwise.
        char m_DefaultUri[qvPath::MAX_PATH_LENGTH + 8];
    };

    // The command-line flags of start-up.
    struct CommandLineFlags
    {
        bool m_VerifyGraphicsCalls;
        bool m_RenderDoc;
        bool m_ValidationLayers;
    };

    // Finds the project file (the last argument unless it is an option, else the usual places);
    // false after FATAL "Unable to load project".
    bool FindProject(int argc, char** argv, ProjectLocation* location);
    // The project folder and the default resource location of a loaded project.
    void SetResourceLocation(ProjectLocation* location);
    // Trusts the first certificate bundle that loads: ssl_keys.pem beside the executable before the
    // project is fetched, then network.ssl_certificates in the project folder once it is loaded.
    // Returns whether a bundle is in use; a missing or bad file is only logged.
    bool LoadCertificates(const char* resources_path);
    bool LoadProjectCertificates(const ProjectLocation& location, qvConfigFile::HConfig config);
    void ParseCommandLine(qvConfigFile::HConfig config, int argc, char** argv, CommandLineFlags* flags);
    // project.write_log: the first log file that opens.
    void OpenLogFile(qvConfigFile::HConfig config);

    // The record handed to the statically registered component types; its context table is
    // filled from what the engine holds.
    void FillComponentTypeCreateCtx(Engine* engine, qvGameObject::ComponentTypeCreateCtx* ctx);
}

#endif
