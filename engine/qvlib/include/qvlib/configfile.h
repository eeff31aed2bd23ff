#ifndef QVLIB_CONFIGFILE_H
#define QVLIB_CONFIGFILE_H

#include <stdint.h>

#include <qvlib/uri.h>

// Project settings: INI-like text of [section] headers and key = value lines, read by the name
// "section.key". Command-line options "--config=section.key=value" replace or add single values.
namespace qvConfigFile
{
    struct Config;
    // Read-only once loaded; may be read from any thread.
    typedef Config* HConfig;

    enum Result
    {
        RESULT_OK               = 0,
        // The file cannot be opened, or the URL cannot be fetched.
        RESULT_FILE_NOT_FOUND   = -1,
        RESULT_LITERAL_TOO_LONG = -2,
        RESULT_SYNTAX_ERROR     = -3,
        // Also a file shorter than its reported size, and a 0xFF byte where ']' or '=' belongs.
        RESULT_UNEXPECTED_EOF   = -4,
        RESULT_INVALID_URI      = -5,
        // The text (or the settings made from it) could not be allocated; logged.
        RESULT_OUT_OF_MEMORY    = -6,
    };

    // Seconds each of the player's own fetches over HTTP (a settings file, a resource of an http
    // mount) may take, unless network.http_timeout gives a positive number: a server that accepts
    // and never answers must not hold the player forever. For a settings file only the command
    // line can give one, since the file itself is what is being fetched.
    static const double DEFAULT_HTTP_TIMEOUT = 30.0;
    // The budget in microseconds for network.http_timeout seconds: DEFAULT_HTTP_TIMEOUT for 0 or
    // less, at most what the HTTP client's signed 32-bit budget holds.
    uint32_t HttpTimeoutMicroseconds(double seconds);

    static const uint32_t MAX_SECTION_LENGTH = 511;
    static const uint32_t MAX_KEY_LENGTH = 1023;
    static const uint32_t MAX_VALUE_LENGTH = 2047;

    // url is a path or a file:, http: or https: URI; a fetch over HTTP gives up after
    // DEFAULT_HTTP_TIMEOUT, or a positive "--config=network.http_timeout=<seconds>" of argv. *config is set to null first and receives the
    // settings only on RESULT_OK. argv may hold any arguments; only "--config=" options are read.
    Result Load(const char* url, int argc, const char** argv, HConfig* config);
    // The http and https branch of Load for a location already parsed: GETs the path and parses
    // the body of a 200 answer; any other outcome is RESULT_FILE_NOT_FOUND.
    Result LoadFromHttp(const char* source_name, const qvURI::Parts* parts, int argc, const char** argv, HConfig* config);
    // As Load for text in memory; messages name the source "<buffer>".
    Result LoadFromBuffer(const char* buffer, uint32_t buffer_size, int argc, const char** argv, HConfig* config);
    void Delete(HConfig config);

    // The first value of the key, or default_value when it is absent. Valid until Delete.
    const char* GetString(HConfig config, const char* key, const char* default_value);
    // A value that is not wholly a base-10 32-bit number logs a warning naming the key and the
    // text, and gives the default.
    int32_t GetInt(HConfig config, const char* key, int32_t default_value);
    // A value that is not wholly a finite number within the float range (nan, inf and 1e999 are
    // not) logs a warning naming the key and the text, and gives the default.
    float GetFloat(HConfig config, const char* key, float default_value);
}

#endif
