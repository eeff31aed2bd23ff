#ifndef QVLIB_PPRINT_H
#define QVLIB_PPRINT_H

#include <stdint.h>

// An indenting printf into a fixed caller buffer, for printing nested values while debugging.
// Output that does not fit is cut silently; the buffer always holds a NUL-terminated text.
namespace qvPPrint
{
    struct Printer
    {
        // size must be above 0 (asserted).
        Printer(char* buffer, int32_t size);

        // Appends formatted text, preceded by the indentation when it starts a line. A format that
        // contains a newline anywhere makes the next call start a line.
        void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
        // Changes the indentation by delta spaces, never below 0.
        void Indent(int32_t delta);
        void SetIndent(int32_t indent);

        char*   m_Buffer;
        int32_t m_BufferSize;
        // Length of the text so far.
        int32_t m_Cursor;
        int32_t m_Indent;
        bool    m_StartLine;
    };
}

#endif
