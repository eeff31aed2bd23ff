/*
 * Splits a URI into scheme, location, host name, port and path, and converts text to and from
 * percent-encoding. Parse fills a caller-owned Parts: it cuts out the scheme, takes a default port
 * from it, then lets SplitLocation break the location into host name and port, which may replace
 * the default. Text goes into the fixed-size fields through CopyField, and a cut URI part turns
 * the result into RESULT_TOO_LONG while the shortened text stays in place. Encode and Decode work
 * on plain strings and share no state with Parse.
 */
#include <qvlib/uri.h>

#include <ctype.h>
#include <string.h>

#include <qvlib/qvstring.h>
#include <qvsdk/qvlib/assert.h>

namespace qvURI
{
    // Copies count bytes of src into a field of field_size bytes, cut to the field and always
    // terminated; true when it had to cut.
    static bool CopyField(char* field, uint32_t field_size, const char* src, size_t count)
    {
        // field_size must be at least 1, because at 0 the unsigned subtraction wraps. With
        // field_size 4 and count 5, n is 3, the terminator lands in field[3] and the result is
        // true.
        size_t n = count < field_size - 1 ? count : field_size - 1;
        memcpy(field, src, n);
        field[n] = 0;
        return n < count;
    }

    static bool CopyText(char* field, uint32_t field_size, const char* src)
    {
        return CopyField(field, field_size, src, strlen(src));
    }

    // A decimal number; no digits give 0. Stops before it would overflow, so a hostile
    // "h:99999999999" cannot wrap into a plausible port.
    static int32_t ParsePort(const char* text)
    {
        int32_t port = 0;
        for (const char* p = text; *p >= '0' && *p <= '9'; ++p)
        {
            int32_t digit = *p - '0';
            // Tested before multiplying, since signed overflow is undefined. At port 214748364 a
            // digit 7 still passes and gives exactly 2147483647; a digit 8 lowers the limit to
            // 214748363 and ends the parse.
            if (port > (INT32_MAX - digit) / 10)
                return INT32_MAX;
            port = port * 10 + digit;
        }
        return port;
    }

    // Gives -1, the same "no port" value Parse starts from, for any other scheme. The comparison
    // is case-sensitive, so "HTTP" gets -1.
    static int32_t DefaultPort(const char* scheme)
    {
        if (strcmp(scheme, "http") == 0 || strcmp(scheme, "ws") == 0)
            return 80;
        if (strcmp(scheme, "https") == 0 || strcmp(scheme, "wss") == 0)
            return 443;
        return -1;
    }

    // Runs after Parse has stored the default port and replaces it only when a colon introduces a
    // port; "host:" has no digits and so gives 0, not the default. True when the host name was
    // cut.
    static bool SplitLocation(Parts* parts)
    {
        const char* location = parts->m_Location;
        // A bracketed IPv6 literal ("[::1]:8080") holds colons of its own: the host name is what
        // the brackets enclose and the port follows the closing bracket.
        const char* close = location[0] == '[' ? strchr(location, ']') : 0;
        if (close)
        {
            if (close[1] == ':')
                parts->m_Port = ParsePort(close + 2);
            // For "[::1]:8080" close is at offset 4, so the 3 characters "::1" are copied and the
            // port is read from offset 6.
            return CopyField(parts->m_Hostname, sizeof(parts->m_Hostname), location + 1, (size_t)(close - location - 1));
        }
        bool cut = CopyText(parts->m_Hostname, sizeof(parts->m_Hostname), location);
        char* colon = strchr(parts->m_Hostname, ':');
        if (colon)
        {
            parts->m_Port = ParsePort(colon + 1);
            *colon = 0;
        }
        return cut;
    }

    Result Parse(const char* uri, Parts* parts)
    {
        parts->m_Scheme[0] = 0;
        parts->m_Location[0] = 0;
        parts->m_Hostname[0] = 0;
        parts->m_Path[0] = 0;
        parts->m_Port = -1;

        const char* colon = strchr(uri, ':');
        // The first colon ends a scheme only when letters and digits alone stand before it, so
        // "dir/my:file" is taken whole as a path with scheme "file" and port -1.
        bool has_scheme = colon != 0;
        for (const char* p = uri; has_scheme && p < colon; ++p)
            has_scheme = isalnum((unsigned char)*p) != 0;
        if (!has_scheme)
        {
            CopyText(parts->m_Scheme, sizeof(parts->m_Scheme), "file");
            return CopyText(parts->m_Path, sizeof(parts->m_Path), uri) ? RESULT_TOO_LONG : RESULT_OK;
        }

        bool cut = CopyField(parts->m_Scheme, sizeof(parts->m_Scheme), uri, (size_t)(colon - uri));
        parts->m_Port = DefaultPort(parts->m_Scheme);

        // Searched from the start of the whole text, so "file:/a//b" finds the one in the path.
        const char* slashes = strstr(uri, "//");
        if (!slashes)
        {
            cut |= CopyText(parts->m_Path, sizeof(parts->m_Path), colon + 1);
            return cut ? RESULT_TOO_LONG : RESULT_OK;
        }

        const char* authority = slashes + 2;
        const char* path = strchr(authority, '/');
        if (path)
        {
            cut |= CopyField(parts->m_Location, sizeof(parts->m_Location), authority, (size_t)(path - authority));
            cut |= CopyText(parts->m_Path, sizeof(parts->m_Path), path);
        }
        else
        {
            cut |= CopyText(parts->m_Location, sizeof(parts->m_Location), authority);
        }
        cut |= SplitLocation(parts);
        return cut ? RESULT_TOO_LONG : RESULT_OK;
    }

    static bool IsUnreserved(unsigned char c)
    {
        return isalnum(c) || c == '-' || c == '.' || c == '/' || c == '_' || c == '~';
    }

    // With a null dst nothing is stored and written receives the size needed, terminator included:
    // "a b" becomes "a%20b" and reports 6. On RESULT_TOO_SMALL written is left untouched.
    Result Encode(const char* src, char* dst, uint32_t dst_len, uint32_t* written)
    {
        QV_ASSERT(src != (const char*) dst);
        QV_ASSERT(dst == 0 || dst_len > 0);
        static const char HEX[] = "0123456789ABCDEF";

        // Room for encoded bytes; the terminator has its byte reserved.
        uint32_t room = dst ? dst_len - 1 : 0;
        uint32_t used = 0;
        for (const unsigned char* p = (const unsigned char*)src; *p; ++p)
        {
            uint32_t need = IsUnreserved(*p) ? 1 : 3;
            if (dst)
            {
                // An escape goes in whole or not at all. With dst_len 4 room is 3, so "a b" stops
                // after "a" because the escape would need bytes 1 to 3 and the terminator a fifth.
                if (used + need > room)
                {
                    dst[used] = 0;
                    return RESULT_TOO_SMALL;
                }
                if (need == 1)
                {
                    dst[used] = (char)*p;
                }
                else
                {
                    dst[used] = '%';
                    dst[used + 1] = HEX[*p >> 4];
                    dst[used + 2] = HEX[*p & 15];
                }
            }
            used += need;
        }
        if (dst)
            dst[used] = 0;
        if (written)
            *written = used + 1;
        return RESULT_OK;
    }

    // Output never outgrows input, so strlen(src) + 1 bytes are enough for dst, and dst may equal
    // src. A '%' without two hex digits after it is copied as it stands.
    void Decode(const char* src, char* dst)
    {
        size_t left = strlen(src);
        while (left > 0)
        {
            char c = *src;
            if (c == '+')
            {
                *dst++ = ' ';
                ++src;
                --left;
            }
            else if (c == '%' && left >= 3 && qvHexDigitValue(src[1]) >= 0 && qvHexDigitValue(src[2]) >= 0)
            {
                *dst++ = (char)(qvHexDigitValue(src[1]) * 16 + qvHexDigitValue(src[2]));
                src += 3;
                left -= 3;
            }
            else
            {
                *dst++ = c;
                ++src;
                --left;
            }
        }
        *dst = 0;
    }
}
