// The null adapter's reading of GLSL uniforms. Without a driver there is no linker to ask, so the
// uniforms come from the sources: a declaration at global scope ("uniform", optional qualifiers, a
// type, one or more names each with an optional array size and initialiser) is a uniform when its
// name occurs again in the source, the usual sign that the program reads it and that a GL linker
// keeps it active. The reading is a token walk over the source with comments and preprocessor
// lines blanked out; it expects sources that compile, and on anything else it finds fewer
// uniforms rather than failing.

#include <stdlib.h>
#include <string.h>

#include <qvsdk/qvlib/assert.h>

#include "null/null_uniforms.h"

namespace qvGraphics
{
    namespace
    {
        const uint32_t UNIFORM_CAPACITY_STEP = 8;

        struct Token
        {
            const char* m_Start;
            // 0 at the end of the source.
            uint32_t    m_Length;
        };

        bool IsIdentifierStart(char c)
        {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        }

        bool IsIdentifierChar(char c)
        {
            return IsIdentifierStart(c) || (c >= '0' && c <= '9');
        }

        bool IsSpace(char c)
        {
            return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
        }

        // The source, NUL-ended, with comments and preprocessor lines turned into blanks (line
        // breaks kept), so that the token walk sees only declarations and statements. The caller
        // frees it.
        char* CleanSource(const uint8_t* source, uint32_t size)
        {
            char* text = (char*)malloc((size_t)size + 1);
            uint32_t i = 0;
            bool line_start = true;
            while (i < size)
            {
                char c = (char)source[i];
                char next = i + 1 < size ? (char)source[i + 1] : 0;
                if (c == '/' && next == '/')
                {
                    while (i < size && source[i] != '\n')
                        text[i++] = ' ';
                    continue;
                }
                if (c == '/' && next == '*')
                {
                    text[i++] = ' ';
                    text[i++] = ' ';
                    while (i < size && !(source[i] == '*' && i + 1 < size && source[i + 1] == '/'))
                    {
                        text[i] = source[i] == '\n' ? '\n' : ' ';
                        ++i;
                    }
                    for (uint32_t end = 0; end < 2 && i < size; ++end)
                        text[i++] = ' ';
                    continue;
                }
                if (line_start && c == '#')
                {
                    while (i < size && source[i] != '\n')
                        text[i++] = ' ';
                    continue;
                }
                if (c == '\n')
                    line_start = true;
                else if (!IsSpace(c))
                    line_start = false;
                text[i++] = c == 0 ? ' ' : c;
            }
            text[size] = 0;
            return text;
        }

        // Identifiers, numbers (with their suffixes and dots) and single punctuation characters.
        Token NextToken(const char** cursor)
        {
            const char* p = *cursor;
            while (*p && IsSpace(*p))
                ++p;
            Token token = {p, 0};
            if (*p == 0)
            {
                *cursor = p;
                return token;
            }
            const char* end = p + 1;
            if (IsIdentifierStart(*p))
            {
                while (IsIdentifierChar(*end))
                    ++end;
            }
            else if (*p >= '0' && *p <= '9')
            {
                while (IsIdentifierChar(*end) || *end == '.')
                    ++end;
            }
            token.m_Length = (uint32_t)(end - p);
            *cursor = end;
            return token;
        }

        bool Is(const Token& token, const char* word)
        {
            return token.m_Length == strlen(word) && memcmp(token.m_Start, word, token.m_Length) == 0;
        }

        bool IsIdentifier(const Token& token)
        {
            return token.m_Length != 0 && IsIdentifierStart(token.m_Start[0]);
        }

        bool StartsWith(const Token& token, const char* prefix)
        {
            size_t length = strlen(prefix);
            return token.m_Length >= length && memcmp(token.m_Start, prefix, length) == 0;
        }

        bool Contains(const Token& token, const char* part)
        {
            size_t length = strlen(part);
            for (uint32_t i = 0; i + length <= token.m_Length; ++i)
            {
                if (memcmp(token.m_Start + i, part, length) == 0)
                    return true;
            }
            return false;
        }

        // Whether the type is one of GLSL's own, and what the OpenGL adapter reports for it; a
        // type of the program's own (a struct) is not.
        bool BuiltinType(const Token& type, Type* out_type)
        {
            struct Mapped
            {
                const char* m_Name;
                Type        m_Type;
            };
            static const Mapped MAPPED[] = {
                {"float", TYPE_FLOAT},           {"int", TYPE_INT},         {"uint", TYPE_UNSIGNED_INT},
                {"vec4", TYPE_FLOAT_VEC4},       {"mat4", TYPE_FLOAT_MAT4}, {"sampler2D", TYPE_SAMPLER_2D},
                {"samplerCube", TYPE_SAMPLER_CUBE},
            };
            for (const Mapped& mapped : MAPPED)
            {
                if (Is(type, mapped.m_Name))
                {
                    *out_type = mapped.m_Type;
                    return true;
                }
            }
            *out_type = (Type)-1;
            static const char* const PREFIXES[] = {"vec", "ivec", "uvec", "bvec", "dvec", "mat", "dmat"};
            for (const char* prefix : PREFIXES)
            {
                if (StartsWith(type, prefix))
                    return true;
            }
            return Is(type, "bool") || Is(type, "double") || Contains(type, "sampler") || Contains(type, "image");
        }

        bool IsQualifier(const Token& token)
        {
            static const char* const QUALIFIERS[] = {"lowp", "mediump", "highp", "flat", "smooth", "invariant"};
            for (const char* qualifier : QUALIFIERS)
            {
                if (Is(token, qualifier))
                    return true;
            }
            return false;
        }

        // Skips a parenthesised group (a layout qualifier's) when the cursor is before its "(".
        void SkipGroup(const char** cursor)
        {
            const char* save = *cursor;
            Token token = NextToken(cursor);
            if (!Is(token, "("))
            {
                *cursor = save;
                return;
            }
            int depth = 1;
            while (depth > 0)
            {
                token = NextToken(cursor);
                if (token.m_Length == 0)
                    return;
                if (Is(token, "("))
                    ++depth;
                else if (Is(token, ")"))
                    --depth;
            }
        }

        // The size between "[" (already read) and "]": a literal number, else 1 (a size the
        // preprocessor or a constant gives is not worked out).
        int32_t ReadArraySize(const char** cursor)
        {
            int32_t size = 1;
            uint32_t count = 0;
            Token token = NextToken(cursor);
            while (token.m_Length != 0 && !Is(token, "]"))
            {
                if (count++ == 0 && token.m_Start[0] >= '0' && token.m_Start[0] <= '9')
                    size = (int32_t)strtol(token.m_Start, 0, 0);
                else
                    size = 1;
                token = NextToken(cursor);
            }
            return size > 0 ? size : 1;
        }

        // Whether the name occurs as an identifier more than once: its declaration and a use.
        bool IsUsed(const char* text, const Token& name)
        {
            uint32_t count = 0;
            const char* cursor = text;
            for (Token token = NextToken(&cursor); token.m_Length != 0; token = NextToken(&cursor))
            {
                if (token.m_Length == name.m_Length && memcmp(token.m_Start, name.m_Start, name.m_Length) == 0 &&
                    ++count > 1)
                    return true;
            }
            return false;
        }

        bool HasUniform(const qvArray<NullUniform>& uniforms, const char* name)
        {
            for (uint32_t i = 0; i < uniforms.Size(); ++i)
            {
                if (strcmp(uniforms[i].m_Name, name) == 0)
                    return true;
            }
            return false;
        }

        void PushUniform(qvArray<NullUniform>* uniforms, const NullUniform& uniform)
        {
            if (uniforms->Full())
                uniforms->OffsetCapacity(UNIFORM_CAPACITY_STEP);
            uniforms->Push(uniform);
        }

        void AddUniform(const char* text, const Token& name, Type type, int32_t array_size,
                        qvArray<NullUniform>* uniforms)
        {
            const char* suffix = array_size > 0 ? "[0]" : "";
            // A name GL would cut in the material's buffer is not one anything could look up.
            if (name.m_Length + strlen(suffix) + 1 > NULL_UNIFORM_NAME_SIZE || !IsUsed(text, name))
                return;
            NullUniform uniform;
            memcpy(uniform.m_Name, name.m_Start, name.m_Length);
            strcpy(uniform.m_Name + name.m_Length, suffix);
            uniform.m_Type = type;
            uniform.m_Size = array_size > 0 ? array_size : 1;
            if (!HasUniform(*uniforms, uniform.m_Name))
                PushUniform(uniforms, uniform);
        }

        // The rest of a declaration after "uniform", through its ";".
        void ReadDeclaration(const char* text, const char** cursor, qvArray<NullUniform>* uniforms)
        {
            Token token = NextToken(cursor);
            while (Is(token, "layout") || IsQualifier(token))
            {
                if (Is(token, "layout"))
                    SkipGroup(cursor);
                token = NextToken(cursor);
            }
            Token type_token = token;
            token = NextToken(cursor);
            if (Is(token, "{"))
            {
                // A uniform block: its members have no location of their own.
                int depth = 1;
                while (depth > 0 && token.m_Length != 0)
                {
                    token = NextToken(cursor);
                    if (Is(token, "{"))
                        ++depth;
                    else if (Is(token, "}"))
                        --depth;
                }
                while (token.m_Length != 0 && !Is(token, ";"))
                    token = NextToken(cursor);
                return;
            }
            Type type;
            bool builtin = BuiltinType(type_token, &type);
            int32_t type_array_size = 0;
            if (Is(token, "["))
            {
                type_array_size = ReadArraySize(cursor);
                token = NextToken(cursor);
            }
            while (IsIdentifier(token))
            {
                Token name = token;
                int32_t array_size = type_array_size;
                token = NextToken(cursor);
                if (Is(token, "["))
                {
                    array_size = ReadArraySize(cursor);
                    token = NextToken(cursor);
                }
                if (Is(token, "="))
                {
                    int depth = 0;
                    token = NextToken(cursor);
                    while (token.m_Length != 0 && !(depth == 0 && (Is(token, ",") || Is(token, ";"))))
                    {
                        if (Is(token, "(") || Is(token, "{"))
                            ++depth;
                        else if (Is(token, ")") || Is(token, "}"))
                            --depth;
                        token = NextToken(cursor);
                    }
                }
                if (builtin)
                    AddUniform(text, name, type, array_size, uniforms);
                if (!Is(token, ","))
                    break;
                token = NextToken(cursor);
            }
            while (token.m_Length != 0 && !Is(token, ";"))
                token = NextToken(cursor);
        }
    }

    void ScanUniforms(const uint8_t* source, uint32_t size, qvArray<NullUniform>* uniforms)
    {
        if (source == 0 || size == 0)
            return;
        char* text = CleanSource(source, size);
        const char* cursor = text;
        int depth = 0;
        bool statement_start = true;
        for (Token token = NextToken(&cursor); token.m_Length != 0; token = NextToken(&cursor))
        {
            if (Is(token, "{") || Is(token, "}") || Is(token, ";"))
            {
                depth += Is(token, "{") ? 1 : (Is(token, "}") ? -1 : 0);
                statement_start = true;
                continue;
            }
            if (!statement_start || depth != 0)
                continue;
            statement_start = false;
            while (Is(token, "layout") || IsQualifier(token))
            {
                if (Is(token, "layout"))
                    SkipGroup(&cursor);
                token = NextToken(&cursor);
            }
            if (Is(token, "uniform"))
            {
                ReadDeclaration(text, &cursor, uniforms);
                statement_start = true;
            }
        }
        free(text);
    }

    void MergeUniforms(const qvArray<NullUniform>& from, qvArray<NullUniform>* to)
    {
        for (uint32_t i = 0; i < from.Size(); ++i)
        {
            if (!HasUniform(*to, from[i].m_Name))
                PushUniform(to, from[i]);
        }
    }
}
