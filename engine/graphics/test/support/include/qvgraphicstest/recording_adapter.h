#ifndef QVGRAPHICSTEST_RECORDING_ADAPTER_H
#define QVGRAPHICSTEST_RECORDING_ADAPTER_H

// A graphics adapter for tests of what sits on the device (rendering, game systems): it fills all
// 105 slots of the table, records every call with its arguments, and answers like a small device
// that keeps what callers read back (window and texture sizes, render targets, vertex layouts and
// their hashes, the uniforms of programs, the format mask). Nothing is drawn.
//
// InstallRecordingAdapter makes it the front end's adapter, whatever was installed before in the
// process (the front end's selection is reset for it); RestoreBuiltinAdapters undoes that. Link
// qv_graphics_test_support.

#include <stdint.h>

#include <string>
#include <vector>

#include <graphics/graphics_adapter.h>

namespace qvGraphicsTest
{
    // One call through the recording adapter.
    struct RecordedCall
    {
        // The front-end operation's name ("SetBlendFunc").
        std::string           m_Name;
        // Integer, enum, bool and handle arguments in order (pointers as their address).
        std::vector<uint64_t> m_Args;
        // Float arguments in order.
        std::vector<float>    m_Floats;
        // Bytes behind a data pointer: buffer data (size bytes), constants (count × 16 or 64
        // bytes), texture pixels (m_DataSize bytes).
        std::vector<uint8_t>  m_Data;
        // A text argument: a uniform or attribute name, a window title.
        std::string           m_Text;
    };

    // A uniform the adapter reports for programs it links.
    struct RecordedUniform
    {
        std::string       m_Name;
        qvGraphics::Type  m_Type;
        int32_t           m_Size;
    };

    struct RecordingAdapter
    {
        // Every call since the last Clear, oldest first.
        std::vector<RecordedCall> m_Calls;

        // Answers of the device; change them before the calls that read them.
        uint32_t m_ShaderLanguage = 2;
        uint64_t m_TextureFormatSupport = (1ull << 6) - 1;
        uint32_t m_MaxTextureSize = 4096;
        uint32_t m_MaxElementsVertices = 65536;
        uint32_t m_MaxElementsIndices = 65536;
        // Bit n: IsIndexBufferFormatSupported answers true for format n (16-bit and 32-bit).
        uint32_t m_IndexBufferFormatSupport = 3;
        uint32_t m_RefreshRate = 60;
        // The uniforms of every program NewProgram makes from now on; their locations are their
        // positions in this list.
        std::vector<RecordedUniform> m_ProgramUniforms;
        // NewVertexProgram and NewFragmentProgram answer 0 (a compile error) while set.
        bool m_FailCompiles = false;
        // NewProgram answers 0 (a link error) while set.
        bool m_FailLinks = false;
        // GetTextureStatusFlags answers TEXTURE_STATUS_DATA_PENDING for every texture while set.
        bool m_TexturesPending = false;

        void Clear() { m_Calls.clear(); }
        uint32_t Count(const std::string& name) const;
        // The calls of one operation, oldest first.
        std::vector<const RecordedCall*> Find(const std::string& name) const;
        // The names of all calls, oldest first.
        std::vector<std::string> Names() const;
        // What a vertex or index buffer the adapter made holds now (empty for 0).
        std::vector<uint8_t> BufferContents(uint64_t buffer) const;
    };

    RecordingAdapter& Recording();

    // The table filler, for tests that use the adapter without the front end.
    qvGraphics::GraphicsAdapterFunctionTable* RecordingRegisterFunctionTable(qvGraphics::GraphicsAdapterFunctionTable* table);

    // Resets the front end's selection to the recording adapter alone and installs it; the
    // recording and the device answers start fresh.
    void InstallRecordingAdapter();
    // Resets the front end's selection to this platform's adapters (installed again at the next
    // Initialize or InstallAdapter).
    void RestoreBuiltinAdapters();
}

#endif
