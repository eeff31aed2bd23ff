/*
 * Appends formatted text to a caller-owned buffer of fixed size, cutting off what does not fit and
 * keeping it NUL-terminated. m_Cursor marks the terminator, and m_StartLine makes the next Printf
 * write the indent first.
 */
#include <qvlib/pprint.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <qvsdk/qvlib/assert.h>

namespace qvPPrint
{
    Printer::Printer(char* buffer, int32_t buf_size)
    : m_Buffer(buffer)
    , m_BufferSize(buf_size)
    , m_Cursor(0)
    , m_Indent(0)
    , m_StartLine(true)
    {
        QV_ASSERT(buf_size > 0);
        m_Buffer[0] = 0;
    }

    void Printer::Printf(const char* format, ...)
    {
        if (m_StartLine)
        {
            // One byte is held back for the terminator: with a size of 10 and the cursor at 7, at
            // most 2 spaces fit.
            int32_t room = m_BufferSize - m_Cursor - 1;
            int32_t spaces = m_Indent < room ? m_Indent : room;
            if (spaces > 0)
            {
                memset(m_Buffer + m_Cursor, ' ', (size_t)spaces);
                m_Cursor += spaces;
            }
            m_Buffer[m_Cursor] = 0;
            m_StartLine = false;
        }

        va_list args;
        va_start(args, format);
        vsnprintf(m_Buffer + m_Cursor, (size_t)(m_BufferSize - m_Cursor), format, args);
        va_end(args);
        m_Buffer[m_BufferSize - 1] = 0;
        // Measured again because vsnprintf returns the untruncated length, which could put the
        // cursor past the buffer.
        m_Cursor = (int32_t)strlen(m_Buffer);

        if (strchr(format, '\n'))
            m_StartLine = true;
        QV_ASSERT(m_Cursor <= m_BufferSize);
    }

    void Printer::Indent(int32_t delta)
    {
        m_Indent += delta;
        if (m_Indent < 0)
            m_Indent = 0;
    }

    void Printer::SetIndent(int32_t indent)
    {
        m_Indent = indent;
    }
}
