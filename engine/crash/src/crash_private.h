#ifndef CRASH_PRIVATE_H
#define CRASH_PRIVATE_H

#include <crash/crash.h>

namespace qvCrash
{
    const uint32_t PATH_MAX_SIZE = 1024;

    // Process-wide state. Everything the handler touches is static storage, filled before any
    // fault can happen, so the handler itself allocates nothing.
    struct State
    {
        AppState           m_AppState;
        // The report read back by LoadPrevious; all zero when none.
        AppState           m_Loaded;
        // "<application-data folder>" and "<folder>/_crash".
        char               m_Folder[PATH_MAX_SIZE];
        char               m_DefaultPath[PATH_MAX_SIZE];
        char               m_FilePath[PATH_MAX_SIZE];
        // The file LoadPrevious read, which Purge deletes; empty when none.
        char               m_LoadedPath[PATH_MAX_SIZE];
        FExtraInfoCallback m_ExtraInfoCallback;
        void*              m_ExtraInfoContext;
        bool               m_Initialized;
        bool               m_Enabled;
    };

    extern State g_State;

    // Platform half (crash_posix.cpp).
    void FillModules(AppState* state);
    void InstallHandlers();
    // Records the stack (of the interrupted code when signal_context is set) into the record.
    void RecordStack(AppState* state, void* signal_context);
    // Appends one line per recorded address to m_Extra, within its room.
    void SymbolizeStack(AppState* state);

    // Shared half (crash.cpp). WriteRecord only writes (header, then record) and logs nothing;
    // FinishReport symbolises, runs the extra-info callback, writes the file and logs the stack.
    enum WriteResult
    {
        WRITE_OK         = 0,
        WRITE_NO_FILE    = 1,
        WRITE_NO_HEADER  = 2,
        WRITE_NO_CONTENT = 3,
    };
    int WriteRecord(const char* path, const AppState* state);
    void FinishReport(AppState* state);

    // Bounded text building without the C library's formatter, usable inside the handler.
    struct TextOut
    {
        char*    m_Buffer;
        uint32_t m_Size;
        uint32_t m_Length;
    };
    void TextInit(TextOut* out, char* buffer, uint32_t size);
    void TextAppend(TextOut* out, const char* text);
    void TextAppendHex(TextOut* out, uint64_t value);
    void TextAppendDecimal(TextOut* out, int64_t value, uint32_t min_width);
}

#endif
