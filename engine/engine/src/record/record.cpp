/*
 * Fills in the recorder defaults and answers the recorder calls without doing any work, so a
 * caller that ignores a failed New holds a null handle it can still pass to Delete.
 */
#include "record.h"

namespace qvRecord
{
    RecorderParams::RecorderParams()
    : m_Width(0)
    , m_Height(0)
    , m_Format(0)
    , m_Filename(0)
    , m_Fps(30)
    {
    }

    Result New(const RecorderParams& params, HRecorder* recorder)
    {
        (void)params;
        *recorder = 0;
        return RESULT_NOT_SUPPORTED;
    }

    Result Delete(HRecorder recorder)
    {
        (void)recorder;
        return RESULT_OK;
    }

    Result RecordFrame(HRecorder recorder, const void* buffer, uint32_t buffer_size, uint32_t format)
    {
        (void)recorder;
        (void)buffer;
        (void)buffer_size;
        (void)format;
        return RESULT_NOT_SUPPORTED;
    }
}
