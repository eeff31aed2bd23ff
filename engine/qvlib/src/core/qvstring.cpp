/*
 * Bounded C string helpers that report truncation through their return values, plus tokenizing,
 * case-insensitive comparison and hex digit parsing. The formatting pair shares one
 * implementation.
 */
#include <qvlib/qvstring.h>

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <qvsdk/qvlib/assert.h>

// Returns the length written, or -1 if the output did not fit: "hello" needs a size of at least 6.
int qvVsnPrintf(char* buffer, size_t size, const char* format, va_list args)
{
    if (!buffer || !format || size == 0)
        return -1;
    int result = vsnprintf(buffer, size, format, args);
    if (result < 0 || (size_t)result >= size)
    {
        // vsnprintf has already cut the output and terminated it; make sure of the NUL on error too.
        buffer[size - 1] = 0;
        return -1;
    }
    return result;
}

int qvSnPrintf(char* buffer, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int result = qvVsnPrintf(buffer, size, format, args);
    va_end(args);
    return result;
}

// Returns the full source length, so a result of size or more means the copy was cut.
size_t qvStrlCpy(char* dst, const char* src, size_t size)
{
    size_t src_length = strlen(src);
    if (size > 0)
    {
        size_t n = src_length < size - 1 ? src_length : size - 1;
        memcpy(dst, src, n);
        dst[n] = 0;
    }
    return src_length;
}

size_t qvStrlCat(char* dst, const char* src, size_t size)
{
    size_t src_length = strlen(src);
    const char* end = (const char*)memchr(dst, 0, size);
    // No terminator within size: leave dst untouched and return a value that signals truncation.
    if (!end)
        return size + src_length;
    size_t dst_length = (size_t)(end - dst);
    size_t room = size - dst_length - 1;
    size_t n = src_length < room ? src_length : room;
    memcpy(dst + dst_length, src, n);
    dst[dst_length + n] = 0;
    return dst_length + src_length;
}

int qvStrCaseCmp(const char* s1, const char* s2)
{
    return strcasecmp(s1, s2);
}

// Pass the string first, then null to continue from *lasts. The string is modified in place, and
// *lasts becomes null once the text is used up.
char* qvStrTok(char* string, const char* delim, char** lasts)
{
    QV_ASSERT(delim != NULL);
    QV_ASSERT(lasts != NULL);

    char* s = string ? string : *lasts;
    if (!s)
        return 0;

    // Skipping leading delimiters means empty tokens are not returned: ",,a,b" gives "a", then
    // "b".
    s += strspn(s, delim);
    if (*s == 0)
    {
        *lasts = 0;
        return 0;
    }

    char* token = s;
    s += strcspn(s, delim);
    if (*s == 0)
    {
        *lasts = 0;
    }
    else
    {
        *s = 0;
        *lasts = s + 1;
    }
    return token;
}

int qvHexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
