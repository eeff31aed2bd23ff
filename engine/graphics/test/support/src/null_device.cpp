/*
 * Gives graphics tests a function table from the null adapter, with a context that lives as long
 * as the device, and wraps GLSL text as a shader entry.
 */
#include <string.h>

#include <qvgraphicstest/null_device.h>

namespace qvGraphicsTest
{
    NullDevice::NullDevice()
    {
        memset(&m_Table, 0, sizeof(m_Table));
        qvGraphics::NullRegisterFunctionTable(&m_Table);
        qvGraphics::ContextParams params;
        m_Context = m_Table.m_NewContext(&params);
    }

    NullDevice::~NullDevice()
    {
        if (m_Context)
            m_Table.m_DeleteContext(m_Context);
    }

    qvGraphicsQDF::Shader GlslEntry(const std::string& source)
    {
        qvGraphicsQDF::Shader entry;
        memset(&entry, 0, sizeof(entry));
        entry.m_Language = qvGraphicsQDF::LANGUAGE_GLSL;
        // Points into the string without copying, so source must outlive the entry.
        entry.m_Source.m_Data = (uint8_t*)source.data();
        entry.m_Source.m_Count = (uint32_t)source.size();
        return entry;
    }
}
