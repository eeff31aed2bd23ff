// Parses arbitrary bytes as project settings, as start-up does with game.projectc and the
// "--config=" options of the command line. Input up to the first NUL byte, if any, becomes one
// override option; the rest is the settings text.
#include <qvlib/configfile.h>
#include <qvlib/lib.h>

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qvLib::SetDebugMode(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = (const char*)data;
    const char* nul = (const char*)memchr(data, 0, size);
    std::string option;
    if (nul != 0)
    {
        option = "--config=" + std::string(text, nul);
        size -= (size_t)(nul + 1 - text);
        text = nul + 1;
    }
    const char* argv[] = {"player", option.c_str(), "--config=display.width=640"};
    int argc = nul != 0 ? 3 : 1;

    // Exact-size copy, so any read past the text is caught.
    std::string copy(text, size);
    qvConfigFile::HConfig config = 0;
    if (qvConfigFile::LoadFromBuffer(copy.data(), (uint32_t)copy.size(), argc, argv, &config) != qvConfigFile::RESULT_OK)
        return 0;
    const char* keys[] = {"display.width", "project.title", ".", "a.b"};
    for (const char* key : keys)
    {
        const char* value = qvConfigFile::GetString(config, key, 0);
        if (value != 0)
            (void)strlen(value);
        (void)qvConfigFile::GetInt(config, key, 0);
        (void)qvConfigFile::GetFloat(config, key, 0.0f);
    }
    qvConfigFile::Delete(config);
    return 0;
}
