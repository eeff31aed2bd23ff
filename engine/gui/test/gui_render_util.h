/*
 * Stands in for a renderer in tests: Render passes the static callbacks and the recorder itself as
 * their context, and each callback casts that context back and writes down what it was given.
 * Entries describe the latest render callback only, while texture calls pile up over the
 * recorder's life, so a test can follow a texture from creation to deletion. Data behind pointers
 * such as pixels and stencil scopes is copied, so checks can run after the render has returned.
 */
#ifndef GUI_RENDER_UTIL_H
#define GUI_RENDER_UTIL_H

// A render-nodes callback that keeps a copy of everything a render hands over, and texture
// callbacks that record their calls.

#include <string.h>

#include <string>
#include <vector>

#include <gui/gui.h>

namespace gui_test
{
    struct RecordedEntry
    {
        uint64_t m_Key;
        qvGui::HNode m_Node;
        void* m_RenderData;
        qvVMath::Matrix4 m_Transform;
        float m_Opacity;
        bool m_HasStencil;
        qvGui::StencilScope m_Stencil;
    };

    // m_What is "new", "set" or "delete". A deletion has only its handle: size and type are 0 and
    // the pixels are empty.
    struct TextureCall
    {
        std::string m_What;
        void* m_Texture;
        uint32_t m_Width;
        uint32_t m_Height;
        uint32_t m_Type;
        std::vector<uint8_t> m_Pixels;
    };

    struct RenderRecorder
    {
        std::vector<RecordedEntry> m_Entries;
        std::vector<TextureCall> m_TextureCalls;
        uint32_t m_Renders = 0;
        // Starts at 1 so that the first handle is 0x1000 and not null.
        uint32_t m_NextTexture = 1;

        static void RenderNodes(qvGui::HScene, const qvGui::RenderEntry* entries, const qvVMath::Matrix4* transforms,
                                const float* opacities, const qvGui::StencilScope** stencils, uint32_t count,
                                void* context)
        {
            RenderRecorder* self = (RenderRecorder*)context;
            // Counts callback invocations, not calls of Render.
            self->m_Renders++;
            self->m_Entries.clear();
            for (uint32_t i = 0; i < count; ++i)
            {
                RecordedEntry e;
                e.m_Key = entries[i].m_RenderKey;
                e.m_Node = entries[i].m_Node;
                e.m_RenderData = entries[i].m_RenderData;
                e.m_Transform = transforms[i];
                e.m_Opacity = opacities[i];
                // A null pointer means no stencil. The flag tells that apart from a scope whose
                // fields happen to be zero, and the memset gives the copy defined contents in both
                // cases.
                e.m_HasStencil = stencils[i] != 0;
                memset(&e.m_Stencil, 0, sizeof(e.m_Stencil));
                if (stencils[i])
                    e.m_Stencil = *stencils[i];
                self->m_Entries.push_back(e);
            }
        }

        // Copies the rows as tightly packed bytes, so the buffer has to hold width * height * bpp
        // of them: a 2x2 image of type 1 reads 16 bytes.
        static std::vector<uint8_t> Pixels(uint32_t width, uint32_t height, uint32_t type, const void* buffer)
        {
            // Type 0 has 3 bytes a pixel, type 1 has 4, and any other value is read as 1.
            uint32_t bpp = type == 0 ? 3 : type == 1 ? 4 : 1;
            const uint8_t* bytes = (const uint8_t*)buffer;
            return std::vector<uint8_t>(bytes, bytes + (size_t)width * height * bpp);
        }

        static void* NewTexture(qvGui::HScene, uint32_t width, uint32_t height, uint32_t type, const void* buffer,
                                void* context)
        {
            RenderRecorder* self = (RenderRecorder*)context;
            // A made-up handle, distinct for each texture and meant only for comparing; there is
            // no memory behind it.
            void* texture = (void*)(uintptr_t)(0x1000 * self->m_NextTexture++);
            self->m_TextureCalls.push_back({"new", texture, width, height, type, Pixels(width, height, type, buffer)});
            return texture;
        }

        static void DeleteTexture(qvGui::HScene, void* texture, void* context)
        {
            ((RenderRecorder*)context)->m_TextureCalls.push_back({"delete", texture, 0, 0, 0, {}});
        }

        static void SetTextureData(qvGui::HScene, void* texture, uint32_t width, uint32_t height, uint32_t type,
                                   const void* buffer, void* context)
        {
            ((RenderRecorder*)context)
                ->m_TextureCalls.push_back({"set", texture, width, height, type, Pixels(width, height, type, buffer)});
        }

        // Without textures the three texture callbacks keep the defaults of RenderSceneParams.
        qvGui::RenderSceneParams Params(bool textures = true) const
        {
            qvGui::RenderSceneParams params;
            params.m_RenderNodes = RenderNodes;
            if (textures)
            {
                params.m_NewTexture = NewTexture;
                params.m_DeleteTexture = DeleteTexture;
                params.m_SetTextureData = SetTextureData;
            }
            return params;
        }

        void Render(qvGui::HScene scene, bool textures = true)
        {
            qvGui::RenderScene(scene, Params(textures), this);
        }

        // Handles in the order in which the last render delivered them, ready to compare with an
        // expected list.
        std::vector<qvGui::HNode> Nodes() const
        {
            std::vector<qvGui::HNode> nodes;
            for (const RecordedEntry& e : m_Entries)
                nodes.push_back(e.m_Node);
            return nodes;
        }

        std::vector<uint64_t> Keys() const
        {
            std::vector<uint64_t> keys;
            for (const RecordedEntry& e : m_Entries)
                keys.push_back(e.m_Key);
            return keys;
        }
    };
}

#endif
