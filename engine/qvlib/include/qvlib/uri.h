#ifndef QVLIB_URI_H
#define QVLIB_URI_H

#include <stdint.h>

// Splits locations such as http://host:8080/path and percent-encodes request paths. Everything
// works on the caller's fixed buffers and allocates nothing.
namespace qvURI
{
    enum Result
    {
        RESULT_OK        = 0,
        // The encode buffer is too small.
        RESULT_TOO_SMALL = 1,
        // Parse had to cut a part to its field: the parts do not name what the text names.
        RESULT_TOO_LONG  = 2,
    };

    // Every text field is always terminated; longer parts are cut to the field.
    struct Parts
    {
        // The text before the first ':', or "file" when there is no scheme.
        char    m_Scheme[8];
        // What follows "//" up to the next '/', port included.
        char    m_Location[64];
        // m_Location cut at its first ':'.
        char    m_Hostname[64];
        // The explicit port, else the scheme's default (http and ws 80, https and wss 443), else -1.
        int32_t m_Port;
        char    m_Path[2048];
    };

    // Fills the parts, cutting each to its field; RESULT_TOO_LONG when anything was cut (the parts
    // are filled all the same), else RESULT_OK.
    Result Parse(const char* uri, Parts* parts);
    // Percent-encodes every byte outside A-Z a-z 0-9 - . / _ ~. A null dst only measures. On
    // success written (when given) receives the bytes used, terminator included; RESULT_TOO_SMALL
    // leaves the prefix that fitted in dst, terminated, and written untouched.
    Result Encode(const char* src, char* dst, uint32_t dst_len, uint32_t* written);
    // '+' becomes a space and %XX its byte; dst needs as many bytes as src and may be src itself.
    void Decode(const char* src, char* dst);
}

#endif
