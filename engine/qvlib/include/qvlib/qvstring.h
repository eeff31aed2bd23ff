#ifndef QVLIB_QVSTRING_H
#define QVLIB_QVSTRING_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

// Bounded string functions: they never allocate and never write past the size given.

// printf into buffer; -1 for a null buffer or format, size 0, or output that did not fit (the
// buffer then holds the cut output and a NUL); else the characters written without the NUL.
int qvSnPrintf(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int qvVsnPrintf(char* buffer, size_t size, const char* format, va_list args);

// BSD strlcpy/strlcat: the result is the length of the text they tried to create.
size_t qvStrlCpy(char* dst, const char* src, size_t size);
size_t qvStrlCat(char* dst, const char* src, size_t size);

int qvStrCaseCmp(const char* s1, const char* s2);

// The value of one hexadecimal digit (either case), or -1 for any other character.
int qvHexDigitValue(char c);

// Re-entrant tokeniser (BSD strtok_r): consecutive delimiters never give empty tokens; the string
// is modified.
char* qvStrTok(char* string, const char* delim, char** lasts);

#endif
