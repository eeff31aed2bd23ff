#ifndef ENGINE_RECORD_RECORD_H
#define ENGINE_RECORD_RECORD_H

#include <stdint.h>

// The frame recorder behind "start_record" and "stop_record". This build has no video encoder:
// the recorder accepts the calls, records nothing, and every start fails with RESULT_NOT_SUPPORTED,
// which the engine reports.
namespace qvRecord
{
    enum Result
    {
        RESULT_OK            = 0,
        RESULT_NOT_SUPPORTED = -3,
    };

    typedef struct Recorder* HRecorder;

    struct RecorderParams
    {
        RecorderParams();

        uint32_t    m_Width;
        uint32_t    m_Height;
        // 0: RGBA bytes.
        uint32_t    m_Format;
        const char* m_Filename;
        uint32_t    m_Fps;
    };

    // RESULT_NOT_SUPPORTED, *recorder set to null.
    Result New(const RecorderParams& params, HRecorder* recorder);
    // RESULT_OK for any handle, null included.
    Result Delete(HRecorder recorder);
    // RESULT_NOT_SUPPORTED; nothing is recorded.
    Result RecordFrame(HRecorder recorder, const void* buffer, uint32_t buffer_size, uint32_t format);
}

#endif
