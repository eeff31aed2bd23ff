// Drawing the gui scenes of a collection.
//
// Every frame the world's Render empties its render objects and its one client vertex array,
// then has each active scene sort its nodes (qvGui::RenderScene), which hands them back in draw
// order to RenderNodes. RenderNodes cuts the ordered nodes into batches that can share one draw
// and writes each batch's vertices into the client array as one render object; texts go to the
// render system's text drawing. After the last scene the client array is uploaded once into the
// world's vertex buffer.
//
// The world registers one render-list dispatch per frame. Each render object gets an entry of
// its own whose batch key is the object's index, so no two objects are ever merged into one
// batch, and the entry's user data is that index: the render objects may still be reallocated
// by a later scene of the same frame (the array grows when the frame's estimate falls short),
// while the dispatch, which runs at draw time, reads them from the array as it finally is.

#include <math.h>
#include <string.h>

#include <qvlib/buffer.h>
#include <qvlib/image.h>
#include <qvlib/profile.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>
#include <qvsdk/qvlib/vmath.h>
#include <render/font_renderer.h>

#include "components/comp_gui.h"
#include "gamesys_private.h"
#include "resources/res_textureset.h"

namespace qvGameSystem
{
    // What one world's Render hands to the scenes it draws.
    struct GuiRenderPass
    {
        qvRender::HRenderContext m_RenderContext;
        // The material of the component being drawn.
        qvRender::HMaterial      m_Material;
        GuiWorld*                m_World;
        // The render order of the scene being drawn (0 to 15).
        uint32_t                 m_SceneOrder;
        // Counts the world's render objects and text flushes in draw order.
        uint32_t                 m_OrderCounter;
        // Set at the start of each scene: its first stencil-tested draw clears the stencil buffer.
        bool                     m_FirstStencil;
        // The drawn node of each render entry of the scene being drawn, by entry index.
        const qvGui::NodeRenderState* m_States;
    };

    static const float PIE_MIN_SIZE = 0.001f;
    static const float PI = 3.14159265358979f;

    // Render objects ----------------------------------------------------------------------------

    void InitGuiRenderObjects(GuiWorld* world, uint32_t capacity)
    {
        world->m_GuiRenderObjects.SetCapacity(capacity);
        world->m_RenderConstants.SetCapacity(capacity);
        world->m_RenderConstants.SetSize(capacity);
        memset((void*)world->m_RenderConstants.Begin(), 0, sizeof(HComponentRenderConstants) * capacity);
    }

    void DestroyGuiRenderConstants(GuiWorld* world)
    {
        for (uint32_t i = 0; i < world->m_RenderConstants.Size(); ++i)
        {
            if (world->m_RenderConstants[i])
                DestroyRenderConstants(world->m_RenderConstants[i]);
        }
        world->m_RenderConstants.SetSize(0);
    }

    // Grows the render objects (kept) and the constant slots (new ones empty) to capacity.
    static void ReserveRenderObjects(GuiWorld* world, uint32_t capacity)
    {
        qvArray<GuiRenderObject>& objects = world->m_GuiRenderObjects;
        if (objects.Capacity() < capacity)
        {
            // New storage holds copies of the objects in use only: the slots past them are
            // cleared again when they are next used.
            if (world->m_PreparedRenderObjects > objects.Size())
                world->m_PreparedRenderObjects = objects.Size();
            objects.SetCapacity(capacity);
        }
        uint32_t slots = world->m_RenderConstants.Size();
        if (slots < capacity)
        {
            world->m_RenderConstants.SetCapacity(capacity);
            world->m_RenderConstants.SetSize(capacity);
            memset((void*)(world->m_RenderConstants.Begin() + slots), 0,
                   sizeof(HComponentRenderConstants) * (capacity - slots));
        }
    }

    // The blend factors of a gui blend mode; an unknown one is logged and drawn as alpha.
    static void SetGuiBlendFactors(qvRender::RenderObject* render_object, uint32_t blend_mode)
    {
        switch (blend_mode)
        {
        case qvGui::BLEND_ALPHA:
            render_object->m_SourceBlendFactor = qvGraphics::BLEND_ONE;
            render_object->m_DestinationBlendFactor = qvGraphics::BLEND_ONE_MINUS_SRC_ALPHA;
            break;
        case qvGui::BLEND_ADD:
        case qvGui::BLEND_ADD_ALPHA:
            render_object->m_SourceBlendFactor = qvGraphics::BLEND_ONE;
            render_object->m_DestinationBlendFactor = qvGraphics::BLEND_ONE;
            break;
        case qvGui::BLEND_MULT:
            render_object->m_SourceBlendFactor = qvGraphics::BLEND_DST_COLOR;
            render_object->m_DestinationBlendFactor = qvGraphics::BLEND_ONE_MINUS_SRC_ALPHA;
            break;
        case 4: // screen
            render_object->m_SourceBlendFactor = qvGraphics::BLEND_ONE_MINUS_DST_COLOR;
            render_object->m_DestinationBlendFactor = qvGraphics::BLEND_ONE;
            break;
        default:
            qvLogError("Unknown blend mode: %d\n", (int)blend_mode);
            // Left unset the factors would be whatever the previous draw used.
            render_object->m_SourceBlendFactor = qvGraphics::BLEND_ONE;
            render_object->m_DestinationBlendFactor = qvGraphics::BLEND_ONE_MINUS_SRC_ALPHA;
            break;
        }
        render_object->m_SetBlendFactors = 1;
    }

    // The scene's stencil scope as a stencil test; none draws everything without touching the
    // stencil buffer.
    static qvRender::StencilTestParams DefaultStencilTest()
    {
        qvRender::StencilTestParams params;
        params.Init();
        return params;
    }

    static void SetStencilTest(GuiRenderPass* pass, const qvGui::StencilScope* scope,
                               qvRender::StencilTestParams* params)
    {
        static const qvRender::StencilTestParams DEFAULT = DefaultStencilTest();
        *params = DEFAULT;
        if (scope == 0)
            return;
        params->m_Front.m_Func = qvGraphics::COMPARE_FUNC_EQUAL;
        params->m_Front.m_OpSFail = qvGraphics::STENCIL_OP_KEEP;
        params->m_Front.m_OpDPFail = qvGraphics::STENCIL_OP_REPLACE;
        params->m_Front.m_OpDPPass = qvGraphics::STENCIL_OP_REPLACE;
        params->m_Ref = scope->m_RefVal;
        params->m_RefMask = scope->m_TestMask;
        params->m_BufferMask = scope->m_WriteMask;
        // The scene counts red from bit 0, the render object from bit 3.
        uint8_t mask = scope->m_ColorMask;
        params->m_ColorBufferMask = (uint8_t)(((mask & 1) << 3) | ((mask & 2) << 1) | ((mask & 4) >> 1) | ((mask & 8) >> 3));
        if (pass->m_FirstStencil)
        {
            pass->m_FirstStencil = false;
            params->m_ClearBuffer = 1;
        }
    }

    // The texture a node is drawn with: a texture set's texture, a plain or dynamic texture, or
    // null.
    static qvGraphics::HTexture GetNodeDrawTexture(const qvGui::NodeRenderState& state,
                                                   const TextureSetResource** out_texture_set)
    {
        uint32_t type = state.m_TextureType;
        void* texture = state.m_Texture;
        *out_texture_set = 0;
        if (texture == 0 || type == qvGui::NODE_TEXTURE_TYPE_NONE)
            return 0;
        if (type == qvGui::NODE_TEXTURE_TYPE_TEXTURE_SET)
        {
            *out_texture_set = (const TextureSetResource*)texture;
            return (*out_texture_set)->m_Texture;
        }
        return (qvGraphics::HTexture)texture;
    }

    // A new render object of the world, set up for the pass: the world's vertex buffer from the
    // client array's current end, the pass material, the texture (white for none), the blend
    // mode and the stencil scope.
    static GuiRenderObject* NewRenderObject(GuiRenderPass* pass, qvGraphics::HTexture texture, uint32_t blend_mode,
                                            const qvGui::StencilScope* stencil, uint32_t primitive_type)
    {
        GuiWorld* world = pass->m_World;
        qvArray<GuiRenderObject>& objects = world->m_GuiRenderObjects;
        if (objects.Full())
        {
            uint32_t capacity = objects.Capacity();
            ReserveRenderObjects(world, capacity + (capacity / 2 > 16 ? capacity / 2 : 16));
        }
        uint32_t slot = objects.Size();
        objects.SetSize(slot + 1);
        GuiRenderObject* object = &objects.Back();
        object->m_SortOrder = pass->m_OrderCounter++;
        qvRender::RenderObject* ro = &object->m_RenderObject;
        // A slot is cleared once and then only has the fields below rewritten: nothing else
        // writes the world's render objects, and clearing every one of them every frame cost
        // more than writing their vertices.
        if (slot >= world->m_PreparedRenderObjects)
        {
            ro->Init();
            world->m_PreparedRenderObjects = slot + 1;
        }
        ro->m_ConstantBuffer = 0;
        ro->m_VertexDeclaration = world->m_VertexDeclaration;
        ro->m_VertexBuffer = world->m_VertexBuffer;
        ro->m_VertexStart = world->m_ClientVertexBuffer.Size();
        ro->m_VertexCount = 0;
        ro->m_Material = pass->m_Material;
        ro->m_Textures[0] = texture ? texture : world->m_WhiteTexture;
        ro->m_PrimitiveType = primitive_type;
        SetGuiBlendFactors(ro, blend_mode);
        SetStencilTest(pass, stencil, &ro->m_StencilTestParams);
        ro->m_SetStencilTest = 1;
        return object;
    }

    static void FinishRenderObject(GuiWorld* world, GuiRenderObject* object)
    {
        qvRender::RenderObject* ro = &object->m_RenderObject;
        ro->m_VertexCount = world->m_ClientVertexBuffer.Size() - ro->m_VertexStart;
    }

    // Room for count more vertices in the client array. It grows by half its capacity at least:
    // a first frame of a large scene of many small batches would otherwise copy the whole array
    // again for every 128 vertices it gains.
    static void ReserveVertices(GuiWorld* world, uint32_t count)
    {
        qvArray<GuiVertex>& vertices = world->m_ClientVertexBuffer;
        if (vertices.Remaining() >= count)
            return;
        uint32_t growth = count > 128 ? count : 128;
        uint32_t half = vertices.Capacity() / 2;
        vertices.OffsetCapacity((int32_t)(growth > half ? growth : half));
    }

    // Four floats in one SSE register (GCC and clang vector extension): the vertex writers
    // transform with it, lane k being component k.
    typedef float Float4 __attribute__((vector_size(16)));

    // A node's world transform applied to points (x, y, 0) of its unit square: what
    // Matrix4 * Point3 computes, with the same operations in the same order per component, four
    // components at once.
    struct UnitSquareTransform
    {
        Float4 m_X;
        Float4 m_Y;
        // The third column times 0: kept so that infinities give what the full product gives.
        Float4 m_Z;
        Float4 m_T;

        explicit UnitSquareTransform(const qvVMath::Matrix4& m)
        {
            const qvVMath::Vector4* c = m.col;
            m_X = (Float4){c[0].x, c[0].y, c[0].z, c[0].w};
            m_Y = (Float4){c[1].x, c[1].y, c[1].z, c[1].w};
            m_Z = (Float4){c[2].x, c[2].y, c[2].z, c[2].w} * 0.0f;
            m_T = (Float4){c[3].x, c[3].y, c[3].z, c[3].w};
        }

        Float4 Apply(float x, float y) const
        {
            return ((m_X * x + m_Y * y) + m_Z) + m_T;
        }
    };

    // Writes one vertex of the unit-square point (x, y) at out.
    static void WriteUnitVertex(GuiVertex* out, const UnitSquareTransform& m, float x, float y, float u, float v,
                                const float* color)
    {
        // Four lanes at once: the fourth lands on m_UV[0], written right after.
        static_assert(offsetof(GuiVertex, m_UV) == sizeof(float) * 3, "the uv follows the position");
        Float4 p = m.Apply(x, y);
        memcpy(out->m_Position, &p, sizeof(p));
        out->m_UV[0] = u;
        out->m_UV[1] = v;
        memcpy(out->m_Color, color, sizeof(out->m_Color));
    }

    static void PushVertex(GuiWorld* world, const qvVMath::Vector4& position, float u, float v,
                           const qvVMath::Vector4& color)
    {
        GuiVertex vertex;
        vertex.m_Position[0] = position.x;
        vertex.m_Position[1] = position.y;
        vertex.m_Position[2] = position.z;
        vertex.m_UV[0] = u;
        vertex.m_UV[1] = v;
        vertex.m_Color[0] = color.x;
        vertex.m_Color[1] = color.y;
        vertex.m_Color[2] = color.z;
        vertex.m_Color[3] = color.w;
        world->m_ClientVertexBuffer.Push(vertex);
    }

    static qvVMath::Vector4 NodeColor(const qvGui::NodeRenderState& state, float opacity)
    {
        return qvVMath::Vector4(state.m_Color.x, state.m_Color.y, state.m_Color.z, opacity);
    }

    // Boxes ---------------------------------------------------------------------------------------

    static const uint32_t BOX_MAX_VERTICES = 54;

    static void Reverse4(float* values)
    {
        float a = values[0];
        float b = values[1];
        values[0] = values[3];
        values[1] = values[2];
        values[2] = b;
        values[3] = a;
    }

    // Six vertices at out, which has room for them.
    static void WritePlainQuad(GuiVertex* out, const qvVMath::Matrix4& m, const qvVMath::Vector4& color)
    {
        static const float CORNERS[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
        const UnitSquareTransform transform(m);
        const float tint[4] = {color.x, color.y, color.z, color.w};
        for (const float* c : CORNERS)
            WriteUnitVertex(out++, transform, c[0], c[1], c[0], c[1], tint);
    }

    static void WriteGeometry(GuiWorld* world, const qvVMath::Matrix4& m, const qvVMath::Vector4& color,
                              const qvTextureSetQDF::SpriteGeometry* geometry, bool flip_h, bool flip_v)
    {
        uint32_t vertex_count = geometry->m_Vertices.m_Count / 2;
        const float* points = geometry->m_Vertices.m_Data;
        const float* uvs = geometry->m_Uvs.m_Data;
        float fx = flip_h ? -1.0f : 1.0f;
        float fy = flip_v ? -1.0f : 1.0f;
        bool reverse = flip_h != flip_v;
        for (uint32_t i = 0; i < geometry->m_Indices.m_Count; ++i)
        {
            uint32_t k = geometry->m_Indices.m_Data[i];
            if (reverse)
                k = vertex_count - 1 - k;
            qvVMath::Point3 p(fx * points[2 * k] + 0.5f, fy * points[2 * k + 1] + 0.5f, 0.0f);
            PushVertex(world, m * p, uvs[2 * k], uvs[2 * k + 1], color);
        }
    }

    // The nine-slice texture coordinates of a frame: us and vs along the frame's own axes, and
    // whether the frame lies rotated in its atlas.
    static bool SliceCoordinates(const float* corners, const qvVMath::Vector4& slice, float width, float height,
                                 bool flip_h, bool flip_v, float* us, float* vs)
    {
        float u0 = corners[0], v0 = corners[1], u1 = corners[2], v1 = corners[3], u2 = corners[4], v2 = corners[5];
        float left = slice.x, top = slice.y, right = slice.z, bottom = slice.w;
        bool rotated = !(u0 == u1 || v1 == v2);
        if (!rotated)
        {
            us[0] = u0, us[1] = u0 + left / width, us[2] = u2 - right / width, us[3] = u2;
            vs[0] = v0, vs[1] = v0 + bottom / height, vs[2] = v1 - top / height, vs[3] = v1;
            if (flip_h)
                Reverse4(us);
            if (flip_v)
                Reverse4(vs);
        }
        else
        {
            us[0] = u0, us[1] = u0 + bottom / width, us[2] = u1 - top / width, us[3] = u1;
            vs[0] = v0, vs[1] = v0 - left / height, vs[2] = v2 + right / height, vs[3] = v2;
            if (flip_v)
                Reverse4(us);
            if (flip_h)
                Reverse4(vs);
        }
        return rotated;
    }

    static void WriteNineSlice(GuiWorld* world, const qvVMath::Matrix4& m, const qvVMath::Vector4& color,
                               const float* corners, const qvVMath::Vector4& slice, const qvVMath::Vector3& size,
                               float width, float height, bool flip_h, bool flip_v)
    {
        float us[4];
        float vs[4];
        bool rotated = SliceCoordinates(corners, slice, width, height, flip_h, flip_v, us, vs);
        float sx = size.x > PIE_MIN_SIZE ? 1.0f / size.x : 0.0f;
        float sy = size.y > PIE_MIN_SIZE ? 1.0f / size.y : 0.0f;
        const float xs[4] = {0.0f, slice.x * sx, 1.0f - slice.z * sx, 1.0f};
        const float ys[4] = {0.0f, slice.w * sy, 1.0f - slice.y * sy, 1.0f};
        qvVMath::Vector4 p[4][4];
        for (uint32_t r = 0; r < 4; ++r)
            for (uint32_t c = 0; c < 4; ++c)
                p[r][c] = m * qvVMath::Point3(xs[c], ys[r], 0.0f);
        for (uint32_t r = 0; r < 3; ++r)
        {
            for (uint32_t c = 0; c < 3; ++c)
            {
                float uv[4][2];
                if (!rotated)
                {
                    uv[0][0] = us[c], uv[0][1] = vs[r];
                    uv[1][0] = us[c + 1], uv[1][1] = vs[r];
                    uv[2][0] = us[c + 1], uv[2][1] = vs[r + 1];
                    uv[3][0] = us[c], uv[3][1] = vs[r + 1];
                }
                else
                {
                    uv[0][0] = us[r], uv[0][1] = vs[c];
                    uv[1][0] = us[r], uv[1][1] = vs[c + 1];
                    uv[2][0] = us[r + 1], uv[2][1] = vs[c + 1];
                    uv[3][0] = us[r + 1], uv[3][1] = vs[c];
                }
                const qvVMath::Vector4* quad[4] = {&p[r][c], &p[r][c + 1], &p[r + 1][c + 1], &p[r + 1][c]};
                static const uint32_t ORDER[6] = {0, 1, 2, 0, 2, 3};
                for (uint32_t k : ORDER)
                    PushVertex(world, *quad[k], uv[k][0], uv[k][1], color);
            }
        }
    }

    // The frame geometry a node of a texture set draws, or null to draw it as a quad.
    static const qvTextureSetQDF::SpriteGeometry* GetFrameGeometry(qvGui::HScene scene, qvGui::HNode node,
                                                                   const TextureSetResource* texture_set)
    {
        const qvTextureSetQDF::TextureSet* message = texture_set->m_TextureSet;
        if (message->m_UseGeometries == 0 || message->m_Geometries.m_Count == 0)
            return 0;
        int32_t frame = qvGui::GetNodeAnimationFrame(scene, node);
        if (frame < 0 || (uint32_t)frame >= message->m_FrameIndices.m_Count)
            return 0;
        return &message->m_Geometries.m_Data[message->m_FrameIndices.m_Data[frame]];
    }

    static void RenderBoxNodes(GuiRenderPass* pass, qvGui::HScene scene, const qvGui::RenderEntry* entries,
                               const qvVMath::Matrix4* transforms, const float* opacities, const uint32_t* batch,
                               uint32_t count, const qvGui::StencilScope* stencil)
    {
        GuiWorld* world = pass->m_World;
        const qvGui::NodeRenderState& first = pass->m_States[batch[0]];
        const TextureSetResource* first_set = 0;
        qvGraphics::HTexture texture = GetNodeDrawTexture(first, &first_set);
        GuiRenderObject* object = NewRenderObject(pass, texture, first.m_BlendMode, stencil,
                                                  qvGraphics::PRIMITIVE_TRIANGLES);
        ReserveVertices(world, BOX_MAX_VERTICES * count);
        float width = texture ? (float)qvGraphics::GetOriginalTextureWidth(texture) : 0.0f;
        float height = texture ? (float)qvGraphics::GetOriginalTextureHeight(texture) : 0.0f;
        static const float NO_FRAME[8] = {0, 0, 0, 1, 1, 1, 1, 0};
        qvArray<GuiVertex>& vertices = world->m_ClientVertexBuffer;
        for (uint32_t i = 0; i < count; ++i)
        {
            uint32_t e = batch[i];
            const qvGui::NodeRenderState& state = pass->m_States[e];
            const qvVMath::Matrix4& m = transforms[e];
            qvVMath::Vector4 color = NodeColor(state, opacities[e]);
            const qvVMath::Vector4& slice = state.m_Slice9;
            bool zero_slice = slice.x == 0.0f && slice.y == 0.0f && slice.z == 0.0f && slice.w == 0.0f;
            const float* corners = state.m_FlipbookUV;
            // A texture without a size (never one the loaders make) cannot be sliced.
            if (texture == 0 || width <= 0.0f || height <= 0.0f || (zero_slice && corners == 0))
            {
                WritePlainQuad(vertices.End(), m, color);
                vertices.SetSize(vertices.Size() + 6);
                continue;
            }
            bool flip_h = false;
            bool flip_v = false;
            if (corners)
            {
                flip_h = state.m_FlipHorizontal;
                flip_v = state.m_FlipVertical;
            }
            // Texture sets that share a texture batch together; each node's own set has its frames.
            const TextureSetResource* node_set = 0;
            if (zero_slice && corners)
                GetNodeDrawTexture(state, &node_set);
            const qvTextureSetQDF::SpriteGeometry* geometry =
                node_set ? GetFrameGeometry(scene, entries[e].m_Node, node_set) : 0;
            if (geometry)
                WriteGeometry(world, m, color, geometry, flip_h, flip_v);
            else
                WriteNineSlice(world, m, color, corners ? corners : NO_FRAME, slice, state.m_Size, width, height,
                               flip_h, flip_v);
        }
        FinishRenderObject(world, object);
    }

    // Pies ----------------------------------------------------------------------------------------

    static uint32_t PiePerimeter(const qvGui::NodeRenderState& state)
    {
        uint32_t n = state.m_PerimeterVertices;
        return n > 4 ? n : 4;
    }

    // The most vertices a pie writes: two per angle (the perimeter steps, the fill angle's end
    // and up to four rectangle corners) and the two that join it to the strip.
    static uint32_t ComputeRequiredVertices(uint32_t perimeter)
    {
        return 2 * perimeter + 12;
    }

    // Texture coordinates of a point of the unit square inside the node's frame.
    struct PieUV
    {
        bool  m_HasFrame;
        bool  m_Rotated;
        float m_OU, m_EU, m_OV, m_EV;

        void Map(float x, float y, float* u, float* v) const
        {
            if (!m_HasFrame)
            {
                *u = x;
                *v = y;
            }
            else if (!m_Rotated)
            {
                *u = m_OU + x * m_EU;
                *v = m_OV + (1.0f - y) * m_EV;
            }
            else
            {
                *u = m_OU + y * m_EU;
                *v = m_OV + x * m_EV;
            }
        }
    };

    static PieUV GetPieUV(const qvGui::NodeRenderState& state)
    {
        PieUV map;
        memset((void*)&map, 0, sizeof(map));
        const float* c = state.m_FlipbookUV;
        if (c == 0)
            return map;
        bool flip_h = state.m_FlipHorizontal;
        bool flip_v = state.m_FlipVertical;
        float u0 = c[0], v0 = c[1], u1 = c[2], v1 = c[3], u2 = c[4], v2 = c[5];
        map.m_HasFrame = true;
        map.m_Rotated = !(u0 == u1 || v1 == v2);
        bool flip_u = map.m_Rotated ? flip_v : flip_h;
        bool flip_v_axis = map.m_Rotated ? flip_h : flip_v;
        map.m_OU = u0;
        map.m_EU = u2 - u0;
        if (flip_u)
        {
            map.m_OU = u2;
            map.m_EU = -map.m_EU;
        }
        float start = map.m_Rotated ? v0 : v1;
        float end = map.m_Rotated ? v2 : v0;
        map.m_OV = start;
        map.m_EV = end - start;
        if (flip_v_axis)
        {
            map.m_OV = end;
            map.m_EV = -map.m_EV;
        }
        return map;
    }

    // The cosine and sine of a pie angle, from the cosine table; negated for a clockwise sweep.
    static void PieDirection(float angle, bool clockwise, float* c, float* s)
    {
        float theta = clockwise ? -angle : angle;
        *c = qvVMath::TableCos(theta);
        *s = qvVMath::TableCos(theta - 0.5f * PI);
    }

    // The directions of the perimeter steps j * 2pi / n (j = 0 .. n) of one sweep direction, as
    // PieDirection gives them: a scene's pies share a few perimeter counts, so each world keeps
    // the table of the last count it drew in each direction instead of reading the cosine table
    // twice per angle of every pie of every frame.
    static const PieStepTable* GetPieSteps(GuiWorld* world, uint32_t perimeter, bool clockwise)
    {
        if (perimeter > MAX_PIE_TABLE_PERIMETER)
            return 0;
        PieStepTable* table = &world->m_PieSteps[clockwise ? 1 : 0];
        if (table->m_Perimeter != perimeter)
        {
            float step = 2.0f * PI / (float)perimeter;
            for (uint32_t j = 0; j <= perimeter; ++j)
                PieDirection((float)j * step, clockwise, &table->m_Cos[j], &table->m_Sin[j]);
            table->m_Perimeter = perimeter;
        }
        return table;
    }

    // What every vertex of one pie shares.
    struct PieWriter
    {
        explicit PieWriter(const qvVMath::Matrix4& m) : m_Transform(m) {}

        UnitSquareTransform m_Transform;
        PieUV               m_UV;
        float               m_Color[4];
        float               m_Inner;
        bool                m_Rectangle;
        GuiVertex*          m_Out;

        // The vertex of (x, y), copies times. The strip's joining copies are written from the
        // same values: reading back a vertex just written stalls on its pending stores.
        void Push(float x, float y, uint32_t copies)
        {
            float u, v;
            m_UV.Map(x, y, &u, &v);
            for (uint32_t i = 0; i < copies; ++i)
                WriteUnitVertex(m_Out++, m_Transform, x, y, u, v, m_Color);
            m_LastX = x;
            m_LastY = y;
        }

        // The inner and outer vertex of one angle (the inner one twice to start the pie's part of
        // the strip).
        void PushAngle(float c, float s, bool first)
        {
            float outer = 0.5f;
            if (m_Rectangle)
            {
                float largest = fabsf(c) > fabsf(s) ? fabsf(c) : fabsf(s);
                outer = 0.5f / largest;
            }
            float ix = 0.5f + m_Inner * c, iy = 0.5f + m_Inner * s;
            Push(ix, iy, first ? 2 : 1);
            Push(0.5f + outer * c, 0.5f + outer * s, 1);
        }

        // The last vertex once more, closing the pie's part of the strip.
        void RepeatLast()
        {
            Push(m_LastX, m_LastY, 1);
        }

        float m_LastX = 0.0f;
        float m_LastY = 0.0f;
    };

    // Writes the pie at out, which has room for ComputeRequiredVertices of its perimeter; returns
    // the end of what it wrote.
    static GuiVertex* WritePie(GuiWorld* world, const qvGui::NodeRenderState& state, const qvVMath::Matrix4& m,
                               const qvVMath::Vector4& color, GuiVertex* out)
    {
        const qvVMath::Vector3& size = state.m_Size;
        if (fabsf(size.x) < PIE_MIN_SIZE)
            return out;
        uint32_t n = PiePerimeter(state);
        float degrees = state.m_PieFillAngle;
        bool clockwise = degrees < 0.0f;
        float magnitude = fabsf(degrees);
        if (magnitude > 360.0f)
            magnitude = 360.0f;
        // NaN is no angle at all.
        if (!(magnitude >= 0.0f))
            magnitude = 0.0f;
        float fill = magnitude * (PI / 180.0f);
        float step = 2.0f * PI / (float)n;
        uint32_t steps = (uint32_t)floorf(fill / step + 0.999f);
        if (steps > n)
            steps = n;

        PieWriter writer(m);
        writer.m_UV = GetPieUV(state);
        writer.m_Color[0] = color.x;
        writer.m_Color[1] = color.y;
        writer.m_Color[2] = color.z;
        writer.m_Color[3] = color.w;
        writer.m_Inner = state.m_InnerRadius / size.x;
        writer.m_Rectangle = state.m_OuterBounds == qvGui::PIEBOUNDS_RECTANGLE;
        writer.m_Out = out;
        const PieStepTable* table = GetPieSteps(world, n, clockwise);

        // The angles j * step (j < steps) and the fill angle last, with the rectangle's corners
        // put in where the sweep passes them; at most n + 5 angles, two vertices each, and the
        // two that join the pie to the strip: ComputeRequiredVertices.
        float previous = 0.0f;
        float corner = 0.25f * PI;
        for (uint32_t j = 0; j <= steps; ++j)
        {
            bool last = j == steps;
            float angle = 0.0f;
            if (writer.m_Rectangle || last || !table)
                angle = last ? fill : (float)j * step;
            if (writer.m_Rectangle)
            {
                while (j > 0 && previous < corner && angle >= corner)
                {
                    float c, s;
                    PieDirection(corner, clockwise, &c, &s);
                    writer.PushAngle(c, s, false);
                    corner += 0.5f * PI;
                }
                previous = angle;
            }
            float c, s;
            if (table && !last)
            {
                c = table->m_Cos[j];
                s = table->m_Sin[j];
            }
            else
            {
                PieDirection(angle, clockwise, &c, &s);
            }
            writer.PushAngle(c, s, j == 0);
        }
        // The last outer vertex once more, closing this pie's part of the strip.
        writer.RepeatLast();
        QV_ASSERT(writer.m_Out - out <= (ptrdiff_t)ComputeRequiredVertices(n));
        return writer.m_Out;
    }

    static void RenderPieNodes(GuiRenderPass* pass, qvGui::HScene scene, const qvGui::RenderEntry* entries,
                               const qvVMath::Matrix4* transforms, const float* opacities, const uint32_t* batch,
                               uint32_t count, const qvGui::StencilScope* stencil)
    {
        (void)scene;
        (void)entries;
        GuiWorld* world = pass->m_World;
        const qvGui::NodeRenderState& first = pass->m_States[batch[0]];
        const TextureSetResource* texture_set = 0;
        qvGraphics::HTexture texture = GetNodeDrawTexture(first, &texture_set);
        GuiRenderObject* object = NewRenderObject(pass, texture, first.m_BlendMode, stencil,
                                                  qvGraphics::PRIMITIVE_TRIANGLE_STRIP);
        uint32_t required = 0;
        for (uint32_t i = 0; i < count; ++i)
            required += ComputeRequiredVertices(PiePerimeter(pass->m_States[batch[i]]));
        ReserveVertices(world, required);
        qvArray<GuiVertex>& vertices = world->m_ClientVertexBuffer;
        GuiVertex* out = vertices.End();
        for (uint32_t i = 0; i < count; ++i)
        {
            uint32_t e = batch[i];
            const qvGui::NodeRenderState& state = pass->m_States[e];
            out = WritePie(world, state, transforms[e], NodeColor(state, opacities[e]), out);
        }
        vertices.SetSize((uint32_t)(out - vertices.Begin()));
        FinishRenderObject(world, object);
    }

    // Texts ---------------------------------------------------------------------------------------

    // Text alignment by pivot: horizontal (left 0, center 1, right 2), vertical (top 0, middle 1,
    // bottom 2).
    static const uint8_t PIVOT_ALIGN[9][2] = {
        {1, 1}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}, {0, 0},
    };

    static void RenderTextNodes(GuiRenderPass* pass, qvGui::HScene scene, const qvGui::RenderEntry* entries,
                                const qvVMath::Matrix4* transforms, const float* opacities, const uint32_t* batch,
                                uint32_t count, const qvGui::StencilScope* stencil)
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            uint32_t e = batch[i];
            qvGui::HNode node = entries[e].m_Node;
            qvRender::HFontMap font = (qvRender::HFontMap)qvGui::GetNodeFont(scene, node);
            const char* text = qvGui::GetNodeText(scene, node);
            if (font == 0 || text == 0)
                continue;
            float opacity = opacities[e];
            qvRender::DrawTextParams params;
            params.m_WorldTransform = transforms[e];
            params.m_FaceColor = NodeColor(pass->m_States[e], opacity);
            qvVMath::Vector4 outline = qvGui::GetNodeProperty(scene, node, qvGui::PROPERTY_OUTLINE);
            qvVMath::Vector4 shadow = qvGui::GetNodeProperty(scene, node, qvGui::PROPERTY_SHADOW);
            params.m_OutlineColor = qvVMath::Vector4(outline.x, outline.y, outline.z, outline.w * opacity);
            params.m_ShadowColor = qvVMath::Vector4(shadow.x, shadow.y, shadow.z, shadow.w * opacity);
            params.m_Text = text;
            params.m_RenderOrder = pass->m_SceneOrder;
            qvVMath::Vector3 size = qvGui::GetNodeSize(scene, node);
            params.m_Width = size.x;
            params.m_Height = size.y;
            params.m_Leading = qvGui::GetNodeTextLeading(scene, node);
            params.m_Tracking = qvGui::GetNodeTextTracking(scene, node);
            params.m_LineBreak = qvGui::GetNodeLineBreak(scene, node);
            uint32_t pivot = (uint32_t)qvGui::GetNodePivot(scene, node);
            if (pivot > qvGui::PIVOT_NW)
                pivot = qvGui::PIVOT_CENTER;
            params.m_Align = PIVOT_ALIGN[pivot][0];
            params.m_VAlign = PIVOT_ALIGN[pivot][1];
            SetStencilTest(pass, stencil, &params.m_StencilTestParams);
            params.m_StencilTestParamsSet = 1;
            qvRender::DrawText(pass->m_RenderContext, font, qvRender::GetFontMapMaterial(font), 0, params);
        }
        qvRender::FlushTexts(pass->m_RenderContext, qvRender::RENDER_LIST_MAJOR_ORDER_AFTER,
                             (pass->m_SceneOrder << 16) + pass->m_OrderCounter, false);
        ++pass->m_OrderCounter;
    }

    // Particle effects ----------------------------------------------------------------------------

    // Keeps the slot's constant set equal to the emitter's constants.
    static HComponentRenderConstants SetEmitterConstants(GuiWorld* world, uint32_t slot,
                                                         const qvParticle::EmitterRenderData* emitter)
    {
        HComponentRenderConstants constants = world->m_RenderConstants[slot];
        if (constants == 0)
        {
            constants = CreateRenderConstants();
            world->m_RenderConstants[slot] = constants;
        }
        // The slot may have served another emitter in an earlier frame: its other constants go.
        for (uint32_t k = GetRenderConstantCount(constants); k > 0; --k)
        {
            qvHashId name = qvRender::GetConstantName(GetRenderConstantAt(constants, k - 1));
            bool kept = false;
            for (uint32_t c = 0; c < emitter->m_RenderConstantCount && !kept; ++c)
                kept = emitter->m_RenderConstants[c].m_NameHash == name;
            if (!kept)
                ClearRenderConstant(constants, name);
        }
        for (uint32_t c = 0; c < emitter->m_RenderConstantCount; ++c)
        {
            const qvParticle::RenderConstant& constant = emitter->m_RenderConstants[c];
            SetRenderConstantValues(constants, constant.m_NameHash, &constant.m_Value, 1);
        }
        return constants;
    }

    static void RenderParticleNodes(GuiRenderPass* pass, qvGui::HScene scene, const qvGui::RenderEntry* entries,
                                    const qvVMath::Matrix4* transforms, const float* opacities, const uint32_t* batch,
                                    uint32_t count, const qvGui::StencilScope* stencil)
    {
        (void)scene;
        GuiWorld* world = pass->m_World;
        qvParticle::Context* particles = world->m_ParticleContext;
        const qvParticle::EmitterRenderData* first = (const qvParticle::EmitterRenderData*)entries[batch[0]].m_RenderData;
        uint32_t blend_mode = first->m_BlendMode < 5 ? GUI_BLEND_MODE_TABLE[first->m_BlendMode] : first->m_BlendMode;
        GuiRenderObject* object = NewRenderObject(pass, (qvGraphics::HTexture)first->m_Texture, blend_mode, stencil,
                                                  qvGraphics::PRIMITIVE_TRIANGLES);

        uint32_t budget = qvParticle::GetMaxVertexBufferSize(particles, qvParticle::PARTICLE_VERTEX_FORMAT_POS_UV_COLOR);
        uint32_t bytes_left = budget > world->m_ParticleVertexBytesUsed ? budget - world->m_ParticleVertexBytesUsed : 0;
        uint32_t vertex_count = 0;
        for (uint32_t i = 0; i < count; ++i)
        {
            uint32_t e = batch[i];
            const qvParticle::EmitterRenderData* emitter = (const qvParticle::EmitterRenderData*)entries[e].m_RenderData;
            vertex_count += qvParticle::GetEmitterVertexCount(particles, emitter->m_Instance, emitter->m_EmitterIndex);
            qvVMath::Matrix4 m = transforms[e];
            float scale_x = qvVMath::Length(qvVMath::Vector3(m.col[0]));
            qvVMath::ResetScale(&m);
            qvParticle::SetPosition(particles, emitter->m_Instance,
                                    qvVMath::Point3(transforms[e].col[3].x, transforms[e].col[3].y, transforms[e].col[3].z));
            qvParticle::SetRotation(particles, emitter->m_Instance, qvVMath::QuatFromMatrix3(qvVMath::GetUpper3x3(m)));
            qvParticle::SetScale(particles, emitter->m_Instance, scale_x);
        }
        uint32_t room = bytes_left / (uint32_t)sizeof(GuiVertex);
        ReserveVertices(world, vertex_count < room ? vertex_count : room);

        qvArray<GuiVertex>& vertices = world->m_ClientVertexBuffer;
        uint32_t written_total = 0;
        for (uint32_t i = 0; i < count && bytes_left > 0; ++i)
        {
            uint32_t e = batch[i];
            const qvParticle::EmitterRenderData* emitter = (const qvParticle::EmitterRenderData*)entries[e].m_RenderData;
            // Never past the budget, nor past the room the array has.
            uint32_t space = vertices.Remaining() * (uint32_t)sizeof(GuiVertex);
            uint32_t size = bytes_left < space ? bytes_left : space;
            uint32_t written = 0;
            qvParticle::GenerateVertexData(particles, world->m_DT, emitter->m_Instance, emitter->m_EmitterIndex,
                                           NodeColor(pass->m_States[e], opacities[e]), vertices.End(), size,
                                           &written, qvParticle::PARTICLE_VERTEX_FORMAT_POS_UV_COLOR);
            vertices.SetSize(vertices.Size() + written / (uint32_t)sizeof(GuiVertex));
            bytes_left -= written;
            written_total += written;
        }
        world->m_ParticleVertexBytesUsed += written_total;
        FinishRenderObject(world, object);

        if (first->m_RenderConstantCount > 0)
        {
            uint32_t slot = (uint32_t)(object - world->m_GuiRenderObjects.Begin());
            FillRenderObjectConstants(&object->m_RenderObject, SetEmitterConstants(world, slot, first));
        }
    }

    // Custom nodes --------------------------------------------------------------------------------

    static void RenderCustomNodes(GuiRenderPass* pass, qvGui::HScene scene, const qvGui::RenderEntry* entries,
                                  const qvVMath::Matrix4* transforms, const float* opacities, const uint32_t* batch,
                                  uint32_t count, const qvGui::StencilScope* stencil)
    {
        GuiWorld* world = pass->m_World;
        const qvGui::NodeRenderState& first = pass->m_States[batch[0]];
        const TextureSetResource* texture_set = 0;
        qvGraphics::HTexture texture = GetNodeDrawTexture(first, &texture_set);
        GuiRenderObject* object = NewRenderObject(pass, texture, first.m_BlendMode, stencil,
                                                  qvGraphics::PRIMITIVE_TRIANGLES);
        static const qvBuffer::StreamDeclaration STREAMS[3] = {
            {qvHashString64("position"), qvBuffer::VALUE_TYPE_FLOAT32, 3},
            {qvHashString64("texcoord0"), qvBuffer::VALUE_TYPE_FLOAT32, 2},
            {qvHashString64("color"), qvBuffer::VALUE_TYPE_FLOAT32, 4},
        };
        uint32_t offsets[3] = {0, 0, 0};
        CompGuiNodeVertexFormat format;
        format.m_Streams = STREAMS;
        format.m_StreamCount = 3;
        format.m_Offsets = offsets;
        qvBuffer::CalcStructSize(3, STREAMS, &format.m_Stride, offsets);

        for (uint32_t i = 0; i < count; ++i)
        {
            uint32_t e = batch[i];
            qvGui::HNode node = entries[e].m_Node;
            uint32_t custom_type = pass->m_States[e].m_CustomType;
            CustomNodeType* type = FindCustomNodeType(world->m_Context, custom_type);
            if (type == 0 || type->m_GetVertices == 0)
                continue;
            CompGuiNodeContext ctx;
            ctx.m_Scene = scene;
            ctx.m_Node = node;
            ctx.m_TypeContext = type->m_Context;
            ctx.m_NodeData = qvGui::GetNodeCustomData(scene, node);
            ctx.m_Type = custom_type;
            qvArray<uint8_t> out;
            type->m_GetVertices(&ctx, &format, out);
            uint32_t vertex_count = out.Size() / format.m_Stride;
            ReserveVertices(world, vertex_count);
            const qvVMath::Matrix4& m = transforms[e];
            qvVMath::Vector4 tint = NodeColor(pass->m_States[e], opacities[e]);
            for (uint32_t v = 0; v < vertex_count; ++v)
            {
                const uint8_t* vertex = out.Begin() + v * format.m_Stride;
                const float* p = (const float*)(vertex + offsets[0]);
                const float* uv = (const float*)(vertex + offsets[1]);
                const float* c = (const float*)(vertex + offsets[2]);
                qvVMath::Vector4 color(c[0] * tint.x, c[1] * tint.y, c[2] * tint.z, c[3] * tint.w);
                PushVertex(world, m * qvVMath::Point3(p[0], p[1], p[2]), uv[0], uv[1], color);
            }
        }
        FinishRenderObject(world, object);
    }

    // Batching ------------------------------------------------------------------------------------

    // What nodes of one batch have in common.
    struct BatchKey
    {
        uint32_t             m_Type;
        uint32_t             m_CustomType;
        uint32_t             m_BlendMode;
        qvGraphics::HTexture m_Texture;
        void*                m_Font;
        const qvGui::StencilScope* m_Stencil;
        uint32_t             m_EmitterKey;
    };

    static bool SameStencil(const qvGui::StencilScope* a, const qvGui::StencilScope* b)
    {
        if (a == 0 || b == 0)
            return a == b;
        return a->m_RefVal == b->m_RefVal && a->m_TestMask == b->m_TestMask && a->m_WriteMask == b->m_WriteMask &&
               a->m_ColorMask == b->m_ColorMask;
    }

    // The render state of an emitter apart from its material (the gui draws with its own): its
    // texture, blend mode and constants. The library's own key of the same is left unset for
    // emitters without a material or texture, so it is computed here.
    static uint32_t EmitterKey(const qvParticle::EmitterRenderData* emitter)
    {
        qvHashState32 state;
        qvHashInit32(&state, false);
        uint64_t texture = (uint64_t)(uintptr_t)emitter->m_Texture;
        qvHashUpdateBuffer32(&state, &texture, sizeof(texture));
        qvHashUpdateBuffer32(&state, &emitter->m_BlendMode, sizeof(emitter->m_BlendMode));
        for (uint32_t i = 0; i < emitter->m_RenderConstantCount; ++i)
        {
            const qvParticle::RenderConstant& constant = emitter->m_RenderConstants[i];
            qvHashUpdateBuffer32(&state, &constant.m_NameHash, sizeof(constant.m_NameHash));
            qvHashUpdateBuffer32(&state, &constant.m_Value, sizeof(constant.m_Value));
        }
        return qvHashFinal32(&state);
    }

    static void GetBatchKey(const qvGui::NodeRenderState& state, const qvGui::RenderEntry& entry,
                            const qvGui::StencilScope* stencil, BatchKey* key)
    {
        key->m_Type = (uint32_t)state.m_Type;
        key->m_CustomType = key->m_Type == qvGui::NODE_TYPE_CUSTOM ? state.m_CustomType : 0;
        key->m_BlendMode = (uint32_t)state.m_BlendMode;
        const TextureSetResource* texture_set = 0;
        key->m_Texture = GetNodeDrawTexture(state, &texture_set);
        key->m_Font = state.m_Font;
        key->m_Stencil = stencil;
        key->m_EmitterKey = entry.m_RenderData ? EmitterKey((const qvParticle::EmitterRenderData*)entry.m_RenderData) : 0;
    }

    static bool SameBatch(const BatchKey& a, const BatchKey& b)
    {
        return a.m_Type == b.m_Type && a.m_CustomType == b.m_CustomType && a.m_BlendMode == b.m_BlendMode &&
               a.m_Texture == b.m_Texture && a.m_Font == b.m_Font && SameStencil(a.m_Stencil, b.m_Stencil) &&
               a.m_EmitterKey == b.m_EmitterKey;
    }

    static void DrawBatch(GuiRenderPass* pass, qvGui::HScene scene, const qvGui::RenderEntry* entries,
                          const qvVMath::Matrix4* transforms, const float* opacities, const uint32_t* batch,
                          uint32_t count, const BatchKey& key)
    {
        switch (key.m_Type)
        {
        case qvGui::NODE_TYPE_BOX:
            RenderBoxNodes(pass, scene, entries, transforms, opacities, batch, count, key.m_Stencil);
            break;
        case qvGui::NODE_TYPE_TEXT:
            RenderTextNodes(pass, scene, entries, transforms, opacities, batch, count, key.m_Stencil);
            break;
        case qvGui::NODE_TYPE_PIE:
            RenderPieNodes(pass, scene, entries, transforms, opacities, batch, count, key.m_Stencil);
            break;
        case qvGui::NODE_TYPE_PARTICLEFX:
            // An effect node without a playing instance has no emitter entries.
            if (entries[batch[0]].m_RenderData)
                RenderParticleNodes(pass, scene, entries, transforms, opacities, batch, count, key.m_Stencil);
            break;
        case qvGui::NODE_TYPE_CUSTOM:
            RenderCustomNodes(pass, scene, entries, transforms, opacities, batch, count, key.m_Stencil);
            break;
        default:
            // Template and spine nodes draw nothing.
            break;
        }
    }

    // The render-nodes function of qvGui::RenderSceneParams.
    static void RenderNodes(qvGui::HScene scene, const qvGui::RenderEntry* entries,
                            const qvVMath::Matrix4* transforms, const float* opacities,
                            const qvGui::StencilScope** stencils, uint32_t entry_count, void* context)
    {
        if (entry_count == 0)
            return;
        QV_PROFILE_SCOPE("Gui", "RenderNodes");
        GuiRenderPass* pass = (GuiRenderPass*)context;
        pass->m_World->m_ParticleVertexBytesUsed = 0;
        pass->m_FirstStencil = true;

        // The nodes' drawing state, read by the scene beside their transforms; the batching and
        // the writers use it.
        GuiWorld* world = pass->m_World;
        const qvGui::NodeRenderState* states = qvGui::GetRenderNodeStates(scene);
        pass->m_States = states;

        // Entry indices of the batch being gathered; bones are left out (and never end a batch).
        qvArray<uint32_t>& batch = world->m_BatchEntries;
        if (batch.Capacity() < entry_count)
            batch.SetCapacity(entry_count);
        batch.SetSize(0);
        BatchKey current;
        for (uint32_t i = 0; i < entry_count; ++i)
        {
            if (states[i].m_IsBone)
                continue;
            BatchKey key;
            GetBatchKey(states[i], entries[i], stencils[i], &key);
            if (batch.Size() > 0 && !SameBatch(current, key))
            {
                DrawBatch(pass, scene, entries, transforms, opacities, batch.Begin(), batch.Size(), current);
                batch.SetSize(0);
            }
            if (batch.Size() == 0)
                current = key;
            batch.Push(i);
        }
        if (batch.Size() > 0)
            DrawBatch(pass, scene, entries, transforms, opacities, batch.Begin(), batch.Size(), current);
    }

    // Dynamic textures ----------------------------------------------------------------------------

    static bool GetDynamicTextureFormat(uint32_t image_type, qvGraphics::TextureFormat* format, uint32_t* bytes)
    {
        switch (image_type)
        {
        case qvImage::TYPE_RGB:
            *format = qvGraphics::TEXTURE_FORMAT_RGB;
            *bytes = 3;
            return true;
        case qvImage::TYPE_RGBA:
            *format = qvGraphics::TEXTURE_FORMAT_RGBA;
            *bytes = 4;
            return true;
        case qvImage::TYPE_LUMINANCE:
            *format = qvGraphics::TEXTURE_FORMAT_LUMINANCE;
            *bytes = 1;
            return true;
        default:
            qvLogError("Unknown image type of a dynamic gui texture: %u", image_type);
            return false;
        }
    }

    static void UploadDynamicTexture(qvGraphics::HTexture texture, uint32_t width, uint32_t height,
                                     uint32_t image_type, const void* buffer)
    {
        qvGraphics::TextureFormat format;
        uint32_t bytes = 0;
        if (!GetDynamicTextureFormat(image_type, &format, &bytes))
            return;
        qvGraphics::TextureParams params;
        params.m_Format = format;
        params.m_MinFilter = qvGraphics::TEXTURE_FILTER_LINEAR;
        params.m_MagFilter = qvGraphics::TEXTURE_FILTER_LINEAR;
        params.m_UWrap = qvGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE;
        params.m_VWrap = qvGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE;
        params.m_Data = buffer;
        params.m_DataSize = width * height * bytes;
        params.m_Width = (uint16_t)width;
        params.m_Height = (uint16_t)height;
        qvGraphics::SetTexture(texture, &params);
    }

    // The graphics device holds texture sizes in 16 bits.
    static const uint32_t MAX_DYNAMIC_TEXTURE_SIZE = 0xffff;

    static void* NewDynamicTexture(qvGui::HScene scene, uint32_t width, uint32_t height, uint32_t image_type,
                                   const void* buffer, void* context)
    {
        (void)scene;
        GuiRenderPass* pass = (GuiRenderPass*)context;
        if (width > MAX_DYNAMIC_TEXTURE_SIZE || height > MAX_DYNAMIC_TEXTURE_SIZE)
        {
            qvLogError("A dynamic gui texture of %u x %u is larger than %u on a side.", width, height,
                       MAX_DYNAMIC_TEXTURE_SIZE);
            return 0;
        }
        qvGraphics::TextureFormat format;
        uint32_t bytes = 0;
        if (!GetDynamicTextureFormat(image_type, &format, &bytes))
            return 0;
        qvGraphics::TextureCreationParams creation;
        creation.m_Width = (uint16_t)width;
        creation.m_Height = (uint16_t)height;
        creation.m_MipMapCount = 1;
        qvGraphics::HTexture texture =
            qvGraphics::NewTexture(qvRender::GetGraphicsContext(pass->m_RenderContext), &creation);
        UploadDynamicTexture(texture, width, height, image_type, buffer);
        qvArray<qvGraphics::HTexture>& made = ((GuiComponent*)qvGui::GetSceneUserData(scene))->m_DynamicTextures;
        if (made.Full())
            made.OffsetCapacity(4);
        made.Push(texture);
        return texture;
    }

    static void DeleteDynamicTexture(qvGui::HScene scene, void* texture, void* context)
    {
        (void)context;
        qvArray<qvGraphics::HTexture>& made = ((GuiComponent*)qvGui::GetSceneUserData(scene))->m_DynamicTextures;
        for (uint32_t i = 0; i < made.Size(); ++i)
        {
            if (made[i] == (qvGraphics::HTexture)texture)
            {
                made.EraseSwap(i);
                break;
            }
        }
        qvGraphics::DeleteTexture((qvGraphics::HTexture)texture);
    }

    static void SetDynamicTextureData(qvGui::HScene scene, void* texture, uint32_t width, uint32_t height,
                                      uint32_t image_type, const void* buffer, void* context)
    {
        (void)scene;
        (void)context;
        if (width > MAX_DYNAMIC_TEXTURE_SIZE || height > MAX_DYNAMIC_TEXTURE_SIZE)
        {
            qvLogError("A dynamic gui texture of %u x %u is larger than %u on a side.", width, height,
                       MAX_DYNAMIC_TEXTURE_SIZE);
            return;
        }
        UploadDynamicTexture((qvGraphics::HTexture)texture, width, height, image_type, buffer);
    }

    // The world's render ---------------------------------------------------------------------------

    static void RenderListDispatch(qvRender::RenderListDispatchParams& params)
    {
        if (params.m_Operation != qvRender::RENDER_LIST_OPERATION_BATCH)
            return;
        GuiWorld* world = (GuiWorld*)params.m_UserData;
        for (const uint32_t* i = params.m_Begin; i != params.m_End; ++i)
        {
            uint32_t index = (uint32_t)params.m_Buf[*i].m_UserData;
            qvRender::AddToRender(params.m_Context, &world->m_GuiRenderObjects[index].m_RenderObject);
        }
    }

    qvGameObject::Result CompGuiRender(const qvGameObject::ComponentsRenderParams* params)
    {
        GuiWorld* world = (GuiWorld*)params->m_World;
        GuiContext* context = world->m_Context;
        qvRender::HRenderContext render_context = context->m_RenderContext;

        uint32_t estimate = 0;
        for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
        {
            const GuiComponent* component = world->m_Components[i];
            if (component->m_Enabled && component->m_AddedToUpdate)
                estimate += qvGui::GetNodeCount(component->m_Scene) + qvGui::GetParticlefxCount(component->m_Scene);
        }
        ReserveRenderObjects(world, estimate / 8 + 2 * estimate);
        world->m_GuiRenderObjects.SetSize(0);
        world->m_ClientVertexBuffer.SetSize(0);

        GuiRenderPass pass;
        pass.m_RenderContext = render_context;
        pass.m_World = world;
        pass.m_OrderCounter = 0;
        pass.m_FirstStencil = true;
        pass.m_States = 0;
        qvGui::RenderSceneParams scene_params;
        scene_params.m_RenderNodes = RenderNodes;
        scene_params.m_NewTexture = NewDynamicTexture;
        scene_params.m_DeleteTexture = DeleteDynamicTexture;
        scene_params.m_SetTextureData = SetDynamicTextureData;

        uint8_t dispatch = qvRender::RENDER_LIST_NO_DISPATCH;
        for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
        {
            GuiComponent* component = world->m_Components[i];
            if (!component->m_Enabled || !component->m_AddedToUpdate)
                continue;
            qvGui::HScene scene = component->m_Scene;
            pass.m_Material = GetGuiMaterial(component);
            pass.m_SceneOrder = qvGui::GetRenderOrder(scene);
            uint32_t first = world->m_GuiRenderObjects.Size();
            qvGui::RenderScene(scene, scene_params, &pass);
            uint32_t count = world->m_GuiRenderObjects.Size() - first;
            if (count == 0)
                continue;
            if (dispatch == qvRender::RENDER_LIST_NO_DISPATCH)
                dispatch = qvRender::RenderListMakeDispatch(render_context, RenderListDispatch, world);
            uint32_t tag_list_key = qvRender::GetMaterialTagListKey(pass.m_Material);
            qvRender::RenderListEntry* entries = qvRender::RenderListAlloc(render_context, count);
            for (uint32_t k = 0; k < count; ++k)
            {
                uint32_t index = first + k;
                qvRender::RenderListEntry* entry = &entries[k];
                entry->m_WorldPosition = qvVMath::Point3(0.0f, 0.0f, 0.0f);
                entry->m_Order = (pass.m_SceneOrder << 16) + world->m_GuiRenderObjects[index].m_SortOrder;
                entry->m_BatchKey = index;
                entry->m_TagListKey = tag_list_key;
                entry->m_UserData = index;
                entry->m_MinorOrder = 0;
                entry->m_MajorOrder = qvRender::RENDER_LIST_MAJOR_ORDER_AFTER;
                entry->m_Dispatch = dispatch;
            }
            qvRender::RenderListSubmit(render_context, entries, entries + count);
        }

        uint32_t vertex_count = world->m_ClientVertexBuffer.Size();
        if (vertex_count > 0)
        {
            qvGraphics::SetVertexBufferData(world->m_VertexBuffer, vertex_count * (uint32_t)sizeof(GuiVertex),
                                            world->m_ClientVertexBuffer.Begin(), qvGraphics::BUFFER_USAGE_STREAM_DRAW);
            QV_PROFILE_COUNTER("Gui.VertexCount", vertex_count);
        }
        return qvGameObject::RESULT_OK;
    }
}
