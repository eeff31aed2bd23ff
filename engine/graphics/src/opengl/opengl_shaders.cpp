// OpenGL shaders and programs: compiling a shader entry's GLSL, linking, recompiling and relinking
// in place (each tried on a temporary object first, so a bad reload leaves the old code drawing),
// uniform queries and setters.

#include <stdlib.h>

#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include "opengl/opengl_private.h"

namespace qvGraphics
{
    // Logs a shader's or program's info log, when it has one, at the given severity.
    static void LogInfoLog(GLuint object, bool program, qvLog::Severity severity)
    {
        GLint length = 0;
        if (program)
            g_GL.m_GetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
        else
            g_GL.m_GetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
        if (length <= 0)
            return;
        // The reported length already includes the terminating zero, so a three-letter log gives 4
        // and no extra byte is needed. The buffer is freed once the text has been logged.
        char* log = (char*)malloc((size_t)length);
        if (program)
            g_GL.m_GetProgramInfoLog(object, length, 0, log);
        else
            g_GL.m_GetShaderInfoLog(object, length, 0, log);
        qvLog::LogInternal(severity, QV_LOG_DOMAIN, "%s\n", log);
        free(log);
    }

    // The status starts at 0, so a query that fails and writes nothing counts as a failed compile.
    // LinkStatus follows the same rule.
    static bool CompileStatus(GLuint shader)
    {
        GLint status = 0;
        g_GL.m_GetShaderiv(shader, GL_COMPILE_STATUS, &status);
        return status != 0;
    }

    static bool LinkStatus(GLuint program)
    {
        GLint status = 0;
        g_GL.m_GetProgramiv(program, GL_LINK_STATUS, &status);
        return status != 0;
    }

    // Hands out a pointer into the shader entry without copying. The length goes with it because
    // the text need not end in a zero. OpenGL copies the source in glShaderSource, so the entry
    // only has to live until that call returns.
    static void GetSource(const qvGraphicsQDF::Shader* shader, const GLchar** source, GLint* length)
    {
        QV_ASSERT(shader);
        *source = (const GLchar*)shader->m_Source.m_Data;
        *length = (GLint)shader->m_Source.m_Count;
    }

    // Returns the name of a compiled shader, which the caller must delete, or 0 after logging why
    // it failed. No unusable shader object is left behind.
    static GLuint CreateShader(GLenum type, const GLchar* source, GLint length)
    {
        GLuint shader = g_GL.m_CreateShader(type);
        CHECK_GL_ERROR();
        g_GL.m_ShaderSource(shader, 1, &source, &length);
        CHECK_GL_ERROR();
        g_GL.m_CompileShader(shader);
        CHECK_GL_ERROR();
        if (CompileStatus(shader))
            return shader;
        // The log belongs to the shader object, so it has to be read before the delete.
        LogInfoLog(shader, false, qvLog::LOG_SEVERITY_ERROR);
        g_GL.m_DeleteShader(shader);
        return 0;
    }

    // The handle is the OpenGL shader name itself, and 0 means the source did not compile. The
    // context is checked but not otherwise used.
    static HVertexProgram OpenGLNewVertexProgram(HContext context, const qvGraphicsQDF::Shader* shader)
    {
        QV_ASSERT(context);
        const GLchar* source;
        GLint length;
        GetSource(shader, &source, &length);
        return CreateShader(GL_VERTEX_SHADER, source, length);
    }

    static HFragmentProgram OpenGLNewFragmentProgram(HContext context, const qvGraphicsQDF::Shader* shader)
    {
        QV_ASSERT(context);
        const GLchar* source;
        GLint length;
        GetSource(shader, &source, &length);
        return CreateShader(GL_FRAGMENT_SHADER, source, length);
    }

    // Links two compiled shaders into a program whose OpenGL name is the handle. The shaders stay
    // attached after the link, which lets OpenGLReloadProgram pick up code recompiled in place.
    // They still belong to the caller.
    static HProgram OpenGLNewProgram(HContext context, HVertexProgram vertex_program, HFragmentProgram fragment_program)
    {
        QV_ASSERT(context);
        // First, also when linking fails: declarations bound for any program look again.
        ++GetContext(context)->m_ModificationVersion;
        GLuint program = g_GL.m_CreateProgram();
        CHECK_GL_ERROR();
        g_GL.m_AttachShader(program, (GLuint)vertex_program);
        CHECK_GL_ERROR();
        g_GL.m_AttachShader(program, (GLuint)fragment_program);
        CHECK_GL_ERROR();
        g_GL.m_LinkProgram(program);
        // A failed link is reported through the program's status and not as an OpenGL error, so an
        // error check alone would miss it.
        if (LinkStatus(program))
        {
            CHECK_GL_ERROR();
            return program;
        }
        // Logged as a warning here, while a failed trial link during a reload is logged as an
        // error. The log must be read before the program is deleted.
        LogInfoLog(program, true, qvLog::LOG_SEVERITY_WARNING);
        g_GL.m_DeleteProgram(program);
        CHECK_GL_ERROR();
        return 0;
    }

    // Deleting a program detaches its shaders but does not delete them; they need their own calls.
    // If the program is in use, OpenGL keeps it until another one replaces it.
    static void OpenGLDeleteProgram(HContext context, HProgram program)
    {
        QV_ASSERT(context);
        g_GL.m_DeleteProgram((GLuint)program);
    }

    // Unlike CreateShader, this works on an existing shader and does not delete it on failure. The
    // caller has to clean up in both cases.
    static bool TryCompileShader(GLuint shader, const GLchar* source, GLint length)
    {
        g_GL.m_ShaderSource(shader, 1, &source, &length);
        CHECK_GL_ERROR();
        g_GL.m_CompileShader(shader);
        CHECK_GL_ERROR();
        if (CompileStatus(shader))
            return true;
        LogInfoLog(shader, false, qvLog::LOG_SEVERITY_ERROR);
        CHECK_GL_ERROR();
        return false;
    }

    // The new source is tried on a temporary shader, so a bad one leaves the old shader as it was.
    static bool ReloadShader(const char* function, GLenum type, GLuint shader, const qvGraphicsQDF::Shader* entry)
    {
        // Replaces a shader's code under the same OpenGL name, so handles and program attachments
        // stay valid. Programs already linked keep running their old code until they are linked
        // again. False means the new source did not compile and the shader was not touched.
        QV_ASSERT(shader);
        const GLchar* source;
        GLint length;
        GetSource(entry, &source, &length);
        GLuint trial = g_GL.m_CreateShader(type);
        bool compiled = TryCompileShader(trial, source, length);
        // The trial object is deleted before the result is examined, so neither outcome leaks it.
        g_GL.m_DeleteShader(trial);
        // The name passed in is the __func__ of the vertex or fragment entry point, so the checks
        // in this shared helper are given the name of the function that was called.
        CHECK_GL_ERROR_IN(function);
        if (!compiled)
            return false;
        g_GL.m_ShaderSource(shader, 1, &source, &length);
        CHECK_GL_ERROR_IN(function);
        // The compile status is not queried again, because the same source has just compiled for
        // the same shader type.
        g_GL.m_CompileShader(shader);
        CHECK_GL_ERROR_IN(function);
        return true;
    }

    // On success the shader holds the new code, but drawing changes after OpenGLReloadProgram has
    // relinked the program that uses it.
    static bool OpenGLReloadVertexProgram(HVertexProgram prog, const qvGraphicsQDF::Shader* shader)
    {
        return ReloadShader(__func__, GL_VERTEX_SHADER, (GLuint)prog, shader);
    }

    static bool OpenGLReloadFragmentProgram(HFragmentProgram prog, const qvGraphicsQDF::Shader* shader)
    {
        return ReloadShader(__func__, GL_FRAGMENT_SHADER, (GLuint)prog, shader);
    }

    // A shader still attached to a program is merely marked for deletion; OpenGL frees it once it
    // is detached or the program is gone.
    static void OpenGLDeleteVertexProgram(HVertexProgram program)
    {
        QV_ASSERT(program);
        g_GL.m_DeleteShader((GLuint)program);
        CHECK_GL_ERROR();
    }

    static void OpenGLDeleteFragmentProgram(HFragmentProgram program)
    {
        QV_ASSERT(program);
        g_GL.m_DeleteShader((GLuint)program);
        CHECK_GL_ERROR();
    }

    // Picks the shader variant to load. A desktop context gets LANGUAGE_GLSL whatever its version,
    // and the version flag matters for embedded contexts alone: set gives GLES3, clear gives
    // GLES2.
    static uint32_t OpenGLGetShaderProgramLanguage(HContext context)
    {
        QV_ASSERT(context);
        const OpenGLContext* c = GetContext(context);
        if (!c->m_EmbeddedContext)
            return qvGraphicsQDF::LANGUAGE_GLSL;
        return c->m_Version3Context ? qvGraphicsQDF::LANGUAGE_GLES3 : qvGraphicsQDF::LANGUAGE_GLES2;
    }

    // Makes the program current, which the uniform setters further down depend on, as they write
    // to the current program.
    static void OpenGLEnableProgram(HContext context, HProgram program)
    {
        QV_ASSERT(context);
        g_GL.m_UseProgram((GLuint)program);
        CHECK_GL_ERROR();
    }

    static void OpenGLDisableProgram(HContext context)
    {
        QV_ASSERT(context);
        g_GL.m_UseProgram(0);
    }

    // A trial link on a temporary program with the (recompiled) shaders.
    static bool TryLinkProgram(GLuint vertex_shader, GLuint fragment_shader)
    {
        // OpenGL allows a shader to be attached to several programs, so the real program can keep
        // its attachments during the trial. Deleting the trial program releases its own
        // attachments and leaves the shaders alive.
        GLuint program = g_GL.m_CreateProgram();
        CHECK_GL_ERROR();
        g_GL.m_AttachShader(program, vertex_shader);
        CHECK_GL_ERROR();
        g_GL.m_AttachShader(program, fragment_shader);
        CHECK_GL_ERROR();
        g_GL.m_LinkProgram(program);
        bool linked = LinkStatus(program);
        if (!linked)
            LogInfoLog(program, true, qvLog::LOG_SEVERITY_ERROR);
        g_GL.m_DeleteProgram(program);
        return linked;
    }

    // The program keeps its handle and the context's version: its locations may have moved, but
    // callers look them up again after a reload anyway. Shaders recompiled in place are already
    // attached; other shaders (a material now naming other programs) replace the attached ones.
    static bool OpenGLReloadProgram(HContext context, HProgram program, HVertexProgram vert_program,
                                    HFragmentProgram frag_program)
    {
        QV_ASSERT(context);
        // Returns before the real program is touched. A failed relink would otherwise leave it
        // without code that can be made current.
        if (!TryLinkProgram((GLuint)vert_program, (GLuint)frag_program))
            return false;
        GLuint attached[2] = {0, 0};
        GLsizei attached_count = 0;
        // Asks for at most two names, which suits a program built by OpenGLNewProgram. The loops
        // run to the count actually returned.
        g_GL.m_GetAttachedShaders((GLuint)program, 2, &attached_count, attached);
        CHECK_GL_ERROR();
        const GLuint wanted[2] = {(GLuint)vert_program, (GLuint)frag_program};
        // With shaders 5 and 6 attached and 5 and 9 wanted, this loop detaches 6 and the next
        // attaches 9. Detaching comes first because OpenGL ES refuses a second shader of the same
        // type.
        for (GLsizei i = 0; i < attached_count; ++i)
        {
            if (attached[i] != wanted[0] && attached[i] != wanted[1])
            {
                g_GL.m_DetachShader((GLuint)program, attached[i]);
                CHECK_GL_ERROR();
            }
        }
        // The list from before the detaching can still be used: a detached shader was by
        // definition not a wanted one, so it cannot match here. When both shaders were recompiled
        // in place, neither loop changes anything and the relink does all the work.
        for (uint32_t w = 0; w < 2; ++w)
        {
            bool present = false;
            for (GLsizei i = 0; i < attached_count; ++i)
                present = present || attached[i] == wanted[w];
            if (!present)
            {
                g_GL.m_AttachShader((GLuint)program, wanted[w]);
                CHECK_GL_ERROR();
            }
        }
        // The link status is not read again, since the same pair has just linked in the trial.
        // Linking resets the uniforms to zero, so constants and sampler units must be set again
        // afterwards.
        g_GL.m_LinkProgram((GLuint)program);
        CHECK_GL_ERROR();
        return true;
    }

    // Uniform types without a case, such as GL_FLOAT_VEC3, come back as (Type)-1, which callers
    // have to be ready for.
    static Type UniformType(GLenum gl_type)
    {
        switch (gl_type)
        {
        case GL_BYTE:           return TYPE_BYTE;
        case GL_UNSIGNED_BYTE:  return TYPE_UNSIGNED_BYTE;
        case GL_SHORT:          return TYPE_SHORT;
        case GL_UNSIGNED_SHORT: return TYPE_UNSIGNED_SHORT;
        case GL_INT:            return TYPE_INT;
        case GL_UNSIGNED_INT:   return TYPE_UNSIGNED_INT;
        case GL_FLOAT:          return TYPE_FLOAT;
        case GL_FLOAT_VEC4:     return TYPE_FLOAT_VEC4;
        case GL_FLOAT_MAT4:     return TYPE_FLOAT_MAT4;
        case GL_SAMPLER_2D:     return TYPE_SAMPLER_2D;
        case GL_SAMPLER_CUBE:   return TYPE_SAMPLER_CUBE;
        default:                return (Type)-1;
        }
    }

    // The index runs from 0 to one less than OpenGLGetUniformCount. A name too long for the buffer
    // is cut, and the returned length leaves out the terminator: "view_proj" in a 5-byte buffer
    // gives "view" and 4. The size is the number of array elements, which is 1 for a plain
    // uniform.
    static uint32_t OpenGLGetUniformName(HProgram prog, uint32_t index, char* buffer, uint32_t buffer_size, Type* type,
                                         int32_t* size)
    {
        GLsizei length = 0;
        GLint array_size = 0;
        GLenum gl_type = 0;
        g_GL.m_GetActiveUniform((GLuint)prog, index, (GLsizei)buffer_size, &length, &array_size, &gl_type, buffer);
        *type = UniformType(gl_type);
        *size = array_size;
        CHECK_GL_ERROR();
        return (uint32_t)length;
    }

    static uint32_t OpenGLGetUniformCount(HProgram prog)
    {
        GLint count = 0;
        g_GL.m_GetProgramiv((GLuint)prog, GL_ACTIVE_UNIFORMS, &count);
        CHECK_GL_ERROR();
        return (uint32_t)count;
    }

    // Returns -1 for a name that is not an active uniform, including one the shader compiler
    // removed as unused. That is an ordinary answer, and OpenGL ignores values set at location -1.
    static int32_t OpenGLGetUniformLocation(HProgram prog, const char* name)
    {
        GLint location = g_GL.m_GetUniformLocation((GLuint)prog, name);
        // Errors from a miss are cleared here, so that a later check does not report them against
        // an unrelated call.
        if (location == -1)
            DRAIN_GL_ERRORS();
        return location;
    }

    // Writes to the current program, so OpenGLEnableProgram comes first. The count is in vectors
    // and not floats: a count of 3 reads 12 floats from data. The base register is a location from
    // OpenGLGetUniformLocation.
    static void OpenGLSetConstantV4(HContext context, const float* data, uint32_t count, int32_t base_register)
    {
        QV_ASSERT(context);
        g_GL.m_Uniform4fv(base_register, (GLsizei)count, data);
        CHECK_GL_ERROR();
    }

    static void OpenGLSetConstantM4(HContext context, const float* data, int32_t base_register)
    {
        QV_ASSERT(context);
        // Reads 16 floats for one matrix. GL_FALSE means no transpose, so the data must already be
        // in column-major order.
        g_GL.m_UniformMatrix4fv(base_register, 1, GL_FALSE, data);
        CHECK_GL_ERROR();
    }

    // Stores a texture unit number, 0 for the first unit, and not a texture name or a GL_TEXTURE0
    // value. The program remembers it until it is set again or relinked.
    static void OpenGLSetSampler(HContext context, int32_t location, uint32_t unit)
    {
        QV_ASSERT(context);
        g_GL.m_Uniform1i(location, (GLint)unit);
        CHECK_GL_ERROR();
    }

    // The shader functions are static and reach the rest of the engine through this table, so a
    // new one needs a slot here too.
    void OpenGLRegisterShaderFunctions(GraphicsAdapterFunctionTable* table)
    {
        table->m_NewVertexProgram = OpenGLNewVertexProgram;
        table->m_NewFragmentProgram = OpenGLNewFragmentProgram;
        table->m_NewProgram = OpenGLNewProgram;
        table->m_DeleteProgram = OpenGLDeleteProgram;
        table->m_ReloadVertexProgram = OpenGLReloadVertexProgram;
        table->m_ReloadFragmentProgram = OpenGLReloadFragmentProgram;
        table->m_DeleteVertexProgram = OpenGLDeleteVertexProgram;
        table->m_DeleteFragmentProgram = OpenGLDeleteFragmentProgram;
        table->m_GetShaderProgramLanguage = OpenGLGetShaderProgramLanguage;
        table->m_EnableProgram = OpenGLEnableProgram;
        table->m_DisableProgram = OpenGLDisableProgram;
        table->m_ReloadProgram = OpenGLReloadProgram;
        table->m_GetUniformName = OpenGLGetUniformName;
        table->m_GetUniformCount = OpenGLGetUniformCount;
        table->m_GetUniformLocation = OpenGLGetUniformLocation;
        table->m_SetConstantV4 = OpenGLSetConstantV4;
        table->m_SetConstantM4 = OpenGLSetConstantM4;
        table->m_SetSampler = OpenGLSetSampler;
    }
}
