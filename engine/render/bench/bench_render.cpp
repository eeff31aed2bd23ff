// The render core against its peers, under one private Xvfb (Mesa llvmpipe) at 1280 x 720:
// - sorting 100,000 render-list keys with their indices: the render list's radix sort against
//   std::stable_sort of the same pairs;
// - frames per second of N sprite-like quads (1k, 10k, 50k; 20 materials with their own tag lists,
//   4 depth layers): render-list allocation, submit, sort, a dispatch that writes the vertices of
//   every run into one vertex buffer per dispatch, and the draw, against plain GL drawing the same
//   quads in the same groups (vertices written each frame, one upload, one draw per group), and
//   against love (a SpriteBatch of N refilled every frame) in a process of its own;
// - heap calls per steady frame of the render calls (RenderListBegin to DrawRenderList).
// The table at the end gives the ratios.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>

#include <graphics/graphics.h>
#include <qvtest/display.h>
#include <qvtest/heap_count.h>
#include <render/render.h>

#include "context/render_private.h"
#include "list/radix_sort.h"

using namespace qvRender;

namespace
{
    // The love scripts below repeat the frame size, the sprite size, the number of materials and
    // the measuring time as literals, so a change to these constants has to be made there as well.
    const uint32_t FRAME_WIDTH = 1280;
    const uint32_t FRAME_HEIGHT = 720;
    const uint32_t MATERIAL_COUNT = 20;
    const uint32_t LAYER_COUNT = 4;
    const uint32_t SORT_COUNT = 100000;
    const uint32_t SPRITE_SIZE = 16;
    const double FRAME_SECONDS = 3.0;

    // The monotonic clock is not moved when the system time is set. Its starting point is
    // arbitrary, so only differences between two calls mean anything.
    double NowSeconds()
    {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
    }

    // Sorting -----------------------------------------------------------------------------------

    std::vector<SortPair> MakeKeys()
    {
        // Keys as a frame builds them: a few minor and major orders, depths, dispatches, batches.
        std::mt19937_64 rng(26);
        // The generator has a fixed seed, so both sort benchmarks, which each call this, work on
        // the same keys.
        std::vector<SortPair> pairs(SORT_COUNT);
        for (uint32_t i = 0; i < SORT_COUNT; ++i)
        {
            // Bits 0 to 23 hold a value below 64, bits 24 to 27 one below 16, bits 32 to 55 a full
            // 24-bit value, bits 56 and 57 a value of 0 to 2, and bit 60 a 0 or 1. The other bits
            // stay 0, so many keys share their low and high parts and differ mainly in the middle.
            uint64_t key = (rng() & 0xffffff) % 64 | ((rng() % 16) << 24) | ((rng() & 0xffffff) << 32) |
                           ((rng() % 3) << 56) | ((rng() % 2) << 60);
            pairs[i].m_Key = key;
            // The starting position travels with the key, as a sorted render list has to lead back
            // to its entries.
            pairs[i].m_Index = i;
            pairs[i].m_Unused = 0;
        }
        return pairs;
    }

    // Time per iteration in the unit the sort benchmarks are registered with, microseconds, which
    // the table prints as us. Both stay 0 until SortReporter sees a run, and PrintRow turns 0 into
    // a dash.
    double g_RadixNs = 0;
    double g_StableNs = 0;

    void BM_RadixSortKeys(benchmark::State& state)
    {
        const std::vector<SortPair> keys = MakeKeys();
        std::vector<SortPair> pairs(SORT_COUNT), scratch(SORT_COUNT);
        for (auto _ : state)
        {
            state.PauseTiming();
            // Each iteration has to start from the unsorted keys, otherwise all but the first
            // would sort sorted input. The copy is made with the timer paused.
            pairs = keys;
            state.ResumeTiming();
            // The scratch array is allocated before the loop, so its allocation is not part of the
            // measured time. DoNotOptimize keeps the compiler from dropping the sort as unused.
            benchmark::DoNotOptimize(RadixSortPairs(pairs.data(), scratch.data(), SORT_COUNT, 8));
        }
    }

    void BM_StdStableSortKeys(benchmark::State& state)
    {
        const std::vector<SortPair> keys = MakeKeys();
        std::vector<SortPair> pairs(SORT_COUNT);
        for (auto _ : state)
        {
            state.PauseTiming();
            pairs = keys;
            state.ResumeTiming();
            // Comparing the key alone and sorting stably keeps equal keys in their original order.
            // The library may allocate a temporary buffer for this inside the timed part.
            std::stable_sort(pairs.begin(), pairs.end(),
                             [](const SortPair& a, const SortPair& b) { return a.m_Key < b.m_Key; });
            benchmark::DoNotOptimize(pairs.data());
        }
    }

    // Sprites -------------------------------------------------------------------------------------

    struct SpriteVertex
    {
        // The layout is 16 bytes of position followed by 8 bytes of texture coordinates. The
        // vertex declaration in OpenDevice and the attribute offsets in RawFrame describe the same
        // 24 bytes and have to change with it.
        float m_Position[4];
        float m_UV[2];
    };

    // m_Layer runs from 0 to 3, with higher layers farther away and drawn first. m_Material is an
    // index into g_Device.m_Materials and the argument of Tint.
    struct Sprite
    {
        float    m_X;
        float    m_Y;
        uint32_t m_Layer;
        uint32_t m_Material;
    };

    // The engine path and the plain GL path both build their programs from these two sources, so
    // shading costs the same on either side. Attributes and uniforms are looked up by name, which
    // ties the names here to the strings in OpenDevice, SetUpRawGL and RawFrame.
    const char* VERTEX_SOURCE =
        "#version 140\n"
        "in vec4 position;\n"
        "in vec2 texcoord0;\n"
        "uniform mat4 view_proj;\n"
        "out vec2 var_uv;\n"
        "void main()\n"
        "{\n"
        "    var_uv = texcoord0;\n"
        "    gl_Position = view_proj * position;\n"
        "}\n";
    const char* FRAGMENT_SOURCE =
        "#version 140\n"
        "in vec2 var_uv;\n"
        "uniform sampler2D texture_sampler;\n"
        "uniform vec4 tint;\n"
        "out vec4 out_color;\n"
        "void main()\n"
        "{\n"
        "    out_color = texture(texture_sampler, var_uv) * tint;\n"
        "}\n";

    // Gives each of the 20 materials its own colour. Material 7 has red 2 / 4 = 0.5, green 3 / 3 =
    // 1 and blue 1 - 7 / 20 = 0.65. LOVE_MAIN uses the same formula.
    qvVMath::Vector4 Tint(uint32_t material)
    {
        return qvVMath::Vector4((float)(material % 5) / 4.0f, (float)(material % 4) / 3.0f, 1.0f - material / 20.0f, 1.0f);
    }

    std::vector<Sprite> MakeSprites(uint32_t count)
    {
        // Seeding with the count makes the sprites for a given count the same in each run.
        std::mt19937 rng(count);
        std::vector<Sprite> sprites(count);
        for (Sprite& s : sprites)
        {
            // The largest x is 1280 - 16 - 1 = 1263, so a quad ends at 1279 at most and stays
            // inside the frame; the same holds for y. No quad is clipped.
            s.m_X = (float)(rng() % (FRAME_WIDTH - SPRITE_SIZE));
            s.m_Y = (float)(rng() % (FRAME_HEIGHT - SPRITE_SIZE));
            s.m_Layer = rng() % LAYER_COUNT;
            s.m_Material = rng() % MATERIAL_COUNT;
        }
        return sprites;
    }

    // Writes two triangles as six separate vertices, without an index buffer, so the caller needs
    // room for six at v. For x = 100 and y = 50 the corners span 100 to 116 and 50 to 66. The
    // depth written is 0 for every layer: layers affect the order of drawing, not the vertices.
    void WriteQuad(SpriteVertex* v, float x, float y)
    {
        const float s = (float)SPRITE_SIZE;
        const float corners[6][4] = {{x, y, 0, 0}, {x, y + s, 0, 1}, {x + s, y, 1, 0},
                                     {x + s, y, 1, 0}, {x, y + s, 0, 1}, {x + s, y + s, 1, 1}};
        for (int i = 0; i < 6; ++i)
        {
            v[i].m_Position[0] = corners[i][0];
            v[i].m_Position[1] = corners[i][1];
            v[i].m_Position[2] = 0.0f;
            v[i].m_Position[3] = 1.0f;
            v[i].m_UV[0] = corners[i][2];
            v[i].m_UV[1] = corners[i][3];
        }
    }

    // Filled by OpenDevice and released by CloseDevice. PrepareWorld, DispatchSprites and
    // RenderFrame read it in between, so none of them may run before OpenDevice has returned true.
    struct Device
    {
        qvGraphics::HContext           m_Graphics = 0;
        HRenderContext                 m_Render = 0;
        qvGraphics::HVertexProgram     m_VertexProgram = 0;
        qvGraphics::HFragmentProgram   m_FragmentProgram = 0;
        qvGraphics::HTexture           m_Texture = 0;
        qvGraphics::HVertexDeclaration m_Declaration = 0;
        qvGraphics::HVertexBuffer      m_VertexBuffer = 0;
        std::vector<HMaterial>         m_Materials;
        HPredicate                     m_Predicate = 0;
    } g_Device;

    // The sprite world of the frame: its dispatch writes every run's quads behind the previous
    // ones and uploads the whole buffer once at END.
    struct SpriteWorld
    {
        const std::vector<Sprite>* m_Sprites = 0;
        std::vector<SpriteVertex>  m_Vertices;
        // Sized ahead by PrepareWorld and not resized during a frame, so the addresses passed to
        // AddToRender stay valid until the objects are cleared.
        std::vector<RenderObject>  m_Objects;
        // The number of vertices written so far in this dispatch, not the size of m_Vertices,
        // which has room for all sprites.
        uint32_t                   m_VertexCount = 0;
        uint32_t                   m_ObjectCount = 0;
    } g_World;

    // BEGIN resets the two counters, each BATCH turns one run of sorted entries into one render
    // object, and END uploads what the batches wrote. The vertices of a run are therefore
    // contiguous and one object can draw them all.
    void DispatchSprites(RenderListDispatchParams& params)
    {
        SpriteWorld* world = (SpriteWorld*)params.m_UserData;
        switch (params.m_Operation)
        {
        case RENDER_LIST_OPERATION_BEGIN:
            world->m_VertexCount = 0;
            world->m_ObjectCount = 0;
            break;
        case RENDER_LIST_OPERATION_BATCH:
        {
            // m_Begin to m_End are indices into m_Buf, and the entry found there carries the
            // sprite index that RenderFrame stored in m_UserData. The first sprite's material
            // stands for the whole run, because the material is the batch key.
            const Sprite& first = (*world->m_Sprites)[params.m_Buf[*params.m_Begin].m_UserData];
            RenderObject& ro = world->m_Objects[world->m_ObjectCount++];
            ro.m_Material = g_Device.m_Materials[first.m_Material];
            ro.m_VertexStart = world->m_VertexCount;
            for (uint32_t* i = params.m_Begin; i != params.m_End; ++i)
            {
                const Sprite& s = (*world->m_Sprites)[params.m_Buf[*i].m_UserData];
                WriteQuad(&world->m_Vertices[world->m_VertexCount], s.m_X, s.m_Y);
                world->m_VertexCount += 6;
            }
            // If 5 sprites were written before a run of 3, the object starts at vertex 30 and
            // covers 18.
            ro.m_VertexCount = world->m_VertexCount - ro.m_VertexStart;
            // The object names a range of the vertex buffer whose contents arrive only at END, so
            // it must not be drawn before then.
            AddToRender(params.m_Context, &ro);
            break;
        }
        case RENDER_LIST_OPERATION_END:
            // Uploads the used part of the array, not its full size: 10,000 sprites give 60,000
            // vertices or 1,440,000 bytes.
            qvGraphics::SetVertexBufferData(g_Device.m_VertexBuffer, world->m_VertexCount * sizeof(SpriteVertex),
                                            world->m_Vertices.data(), qvGraphics::BUFFER_USAGE_STREAM_DRAW);
            break;
        }
    }

    qvGraphicsQDF::Shader MakeShader(const char* source)
    {
        qvGraphicsQDF::Shader shader;
        memset(&shader, 0, sizeof(shader));
        shader.m_Language = qvGraphicsQDF::LANGUAGE_GLSL;
        // The descriptor points at the caller's text instead of copying it, so the text has to
        // outlive the descriptor. The count leaves out the terminating zero.
        shader.m_Source.m_Data = (uint8_t*)source;
        shader.m_Source.m_Count = (uint32_t)strlen(source);
        return shader;
    }

    // Creates the window first and then everything the engine path draws with. The order matters,
    // as programs, textures and buffers need the graphics context, and materials need the render
    // context and the programs. A false return means no frames are measured, and main then skips
    // CloseDevice as well.
    bool OpenDevice()
    {
        if (!qvGraphics::Initialize())
            return false;
        qvGraphics::ContextParams context_params;
        g_Device.m_Graphics = qvGraphics::NewContext(&context_params);
        if (!g_Device.m_Graphics)
            return false;
        qvGraphics::WindowParams window;
        window.m_Width = FRAME_WIDTH;
        window.m_Height = FRAME_HEIGHT;
        window.m_Samples = 0;
        window.m_Title = "render bench";
        window.m_BackgroundColor = 0;
        if (qvGraphics::OpenWindow(g_Device.m_Graphics, &window) != qvGraphics::OPEN_WINDOW_OK)
            return false;
        // Without this, buffer swaps could wait for the display's refresh and cap the frame rates.
        qvGraphics::SetSwapInterval(g_Device.m_Graphics, 0);

        RenderContextParams params;
        params.m_MaxRenderObjects = 4096;
        g_Device.m_Render = NewRenderContext(g_Device.m_Graphics, params);

        qvGraphicsQDF::Shader vs = MakeShader(VERTEX_SOURCE), fs = MakeShader(FRAGMENT_SOURCE);
        g_Device.m_VertexProgram = qvGraphics::NewVertexProgram(g_Device.m_Graphics, &vs);
        g_Device.m_FragmentProgram = qvGraphics::NewFragmentProgram(g_Device.m_Graphics, &fs);
        if (!g_Device.m_VertexProgram || !g_Device.m_FragmentProgram)
            return false;
        const qvHashId tile = qvHashString64("tile");
        for (uint32_t m = 0; m < MATERIAL_COUNT; ++m)
        {
            HMaterial material = NewMaterial(g_Device.m_Render, g_Device.m_VertexProgram, g_Device.m_FragmentProgram);
            SetMaterialProgramConstantType(material, qvHashString64("view_proj"), CONSTANT_TYPE_VIEWPROJ);
            qvVMath::Vector4 tint = Tint(m);
            SetMaterialProgramConstant(material, qvHashString64("tint"), &tint, 1);
            SetMaterialSampler(material, qvHashString64("texture_sampler"), 0, 1, 1, 1, 1);
            // Each material gets the shared tag and one of its own, 2000 to 2019, which makes 20
            // different tag lists.
            qvHashId tags[2] = {tile, 2000 + m};
            // Sorting gives the tags a fixed order, whichever way the hash of "tile" compares with
            // 2000 + m.
            std::sort(tags, tags + 2);
            SetMaterialTags(material, 2, tags);
            g_Device.m_Materials.push_back(material);
        }
        g_Device.m_Predicate = NewPredicate();
        // The predicate holds just the tag that all materials share, so a single DrawRenderList
        // call can cover them all.
        AddPredicateTag(g_Device.m_Predicate, tile);

        qvGraphics::TextureCreationParams creation;
        creation.m_Width = SPRITE_SIZE;
        creation.m_Height = SPRITE_SIZE;
        g_Device.m_Texture = qvGraphics::NewTexture(g_Device.m_Graphics, &creation);
        // Opaque white texels, so the shader's product of texture and tint is the tint itself.
        std::vector<uint8_t> texels(SPRITE_SIZE * SPRITE_SIZE * 4, 0xff);
        qvGraphics::TextureParams texture;
        texture.m_Format = qvGraphics::TEXTURE_FORMAT_RGBA;
        texture.m_MinFilter = qvGraphics::TEXTURE_FILTER_NEAREST;
        texture.m_MagFilter = qvGraphics::TEXTURE_FILTER_NEAREST;
        texture.m_Data = texels.data();
        texture.m_DataSize = (uint32_t)texels.size();
        texture.m_Width = SPRITE_SIZE;
        texture.m_Height = SPRITE_SIZE;
        qvGraphics::SetTexture(g_Device.m_Texture, &texture);

        // Names have to match the inputs of VERTEX_SOURCE, and the order and component counts have
        // to match SpriteVertex.
        const qvGraphics::VertexElement elements[] = {
            {"position", 0, 4, qvGraphics::TYPE_FLOAT, false},
            {"texcoord0", 1, 2, qvGraphics::TYPE_FLOAT, false},
        };
        g_Device.m_Declaration = qvGraphics::NewVertexDeclaration(g_Device.m_Graphics, elements, 2);
        // Created empty: the END step of the dispatch gives it its size and contents each frame.
        g_Device.m_VertexBuffer = qvGraphics::NewVertexBuffer(g_Device.m_Graphics, 0, 0, qvGraphics::BUFFER_USAGE_STREAM_DRAW);

        // Maps one unit to one pixel. The depth range of -1 to 1 also takes in the layer positions
        // of 0 to -0.75 that RenderFrame gives its entries. RawFrame builds the same projection.
        SetProjectionMatrix(g_Device.m_Render, qvVMath::Matrix4Orthographic(0, (float)FRAME_WIDTH, 0,
                                                                             (float)FRAME_HEIGHT, -1, 1));
        return true;
    }

    // Takes things down from user to used: materials before the render context and the programs
    // they were built from, and the window and graphics context after everything created in them.
    void CloseDevice()
    {
        for (HMaterial material : g_Device.m_Materials)
            DeleteMaterial(g_Device.m_Render, material);
        DeletePredicate(g_Device.m_Predicate);
        DeleteRenderContext(g_Device.m_Render, 0);
        qvGraphics::DeleteVertexBuffer(g_Device.m_VertexBuffer);
        qvGraphics::DeleteVertexDeclaration(g_Device.m_Declaration);
        qvGraphics::DeleteTexture(g_Device.m_Texture);
        qvGraphics::DeleteVertexProgram(g_Device.m_VertexProgram);
        qvGraphics::DeleteFragmentProgram(g_Device.m_FragmentProgram);
        qvGraphics::CloseWindow(g_Device.m_Graphics);
        qvGraphics::DeleteContext(g_Device.m_Graphics);
        qvGraphics::Finalize();
    }

    void PrepareWorld(const std::vector<Sprite>& sprites)
    {
        // Only the address is kept, so the vector has to live as long as frames are drawn from it.
        g_World.m_Sprites = &sprites;
        g_World.m_Vertices.assign(sprites.size() * 6, SpriteVertex());
        // 20 * 4 * 2 + 16 = 176 objects. Grouping by layer and material gives at most 80 runs,
        // which leaves more than twice the room needed. DispatchSprites takes elements by index
        // and does not grow the vector.
        g_World.m_Objects.assign(MATERIAL_COUNT * LAYER_COUNT * 2 + 16, RenderObject());
        // These fields are the same for every run, so they are set once here and the dispatch
        // fills in just the material and the vertex range.
        for (RenderObject& ro : g_World.m_Objects)
        {
            ro.m_VertexBuffer = g_Device.m_VertexBuffer;
            ro.m_VertexDeclaration = g_Device.m_Declaration;
            ro.m_PrimitiveType = qvGraphics::PRIMITIVE_TRIANGLES;
            ro.m_Textures[0] = g_Device.m_Texture;
        }
    }

    // One frame of the render list: what the engine and one sprite world do every frame.
    void RenderFrame(const std::vector<Sprite>& sprites)
    {
        // The steps depend on each other: the dispatch index goes into the entries, the entries
        // are filled before they are submitted, and the list is ended before it is drawn.
        HRenderContext context = g_Device.m_Render;
        RenderListBegin(context);
        // The address of g_World comes back to DispatchSprites as m_UserData.
        uint8_t dispatch = RenderListMakeDispatch(context, DispatchSprites, &g_World);
        RenderListEntry* entries = RenderListAlloc(context, (uint32_t)sprites.size());
        for (uint32_t i = 0; i < sprites.size(); ++i)
        {
            const Sprite& s = sprites[i];
            RenderListEntry& e = entries[i];
            // Layers 0 to 3 get depths of 0, -0.25, -0.5 and -0.75. All sprites of a layer share
            // one depth, which lets the sort group them by material within the layer.
            e.m_WorldPosition = qvVMath::Point3(s.m_X, s.m_Y, -(float)s.m_Layer * 0.25f);
            e.m_Order = 0;
            // Sprites of one layer with equal batch keys can end up next to each other and form a
            // run. A key that differed per sprite would give one draw per sprite.
            e.m_BatchKey = s.m_Material;
            e.m_TagListKey = GetMaterialTagListKey(g_Device.m_Materials[s.m_Material]);
            // Leads from the sorted entry back to the sprite, since sorting loses the original
            // position.
            e.m_UserData = i;
            e.m_MinorOrder = 0;
            e.m_MajorOrder = RENDER_LIST_MAJOR_ORDER_WORLD;
            e.m_Dispatch = dispatch;
        }
        RenderListSubmit(context, entries, entries + sprites.size());
        RenderListEnd(context);
        qvGraphics::Clear(g_Device.m_Graphics, qvGraphics::BUFFER_TYPE_COLOR_BIT, 0, 0, 0, 255, 1.0f, 0);
        DrawRenderList(context, g_Device.m_Predicate, 0);
        // Clears the objects after the draw, because the next frame fills the same elements of
        // g_World.m_Objects again.
        ClearRenderObjects(context);
    }

    // These maps are keyed by sprite count. A count that was not measured reads as 0 through
    // operator[], which PrintRow shows as a dash.
    std::map<uint32_t, double> g_OurFps;
    std::map<uint32_t, double> g_RawFps;
    std::map<uint32_t, double> g_LoveFps;
    std::map<uint32_t, double> g_OurHeapCalls;
    std::map<uint32_t, double> g_RawHeapCalls;

    // Plain GL -----------------------------------------------------------------------------------

    PFNGLCREATESHADERPROC glCreateShader_;
    PFNGLSHADERSOURCEPROC glShaderSource_;
    PFNGLCOMPILESHADERPROC glCompileShader_;
    PFNGLCREATEPROGRAMPROC glCreateProgram_;
    PFNGLATTACHSHADERPROC glAttachShader_;
    PFNGLLINKPROGRAMPROC glLinkProgram_;
    PFNGLUSEPROGRAMPROC glUseProgram_;
    PFNGLGETUNIFORMLOCATIONPROC glGetUniformLocation_;
    PFNGLGETATTRIBLOCATIONPROC glGetAttribLocation_;
    PFNGLUNIFORM4FVPROC glUniform4fv_;
    PFNGLUNIFORMMATRIX4FVPROC glUniformMatrix4fv_;
    PFNGLUNIFORM1IPROC glUniform1i_;
    PFNGLGENBUFFERSPROC glGenBuffers_;
    PFNGLBINDBUFFERPROC glBindBuffer_;
    PFNGLBUFFERDATAPROC glBufferData_;
    PFNGLGENVERTEXARRAYSPROC glGenVertexArrays_;
    PFNGLBINDVERTEXARRAYPROC glBindVertexArray_;
    PFNGLENABLEVERTEXATTRIBARRAYPROC glEnableVertexAttribArray_;
    PFNGLVERTEXATTRIBPOINTERPROC glVertexAttribPointer_;

    // The type of the target variable decides the cast, so the variable and the name in the string
    // have to belong to the same GL function.
    template <typename T>
    void Load(T* out, const char* name)
    {
        *out = (T)glXGetProcAddress((const GLubyte*)name);
    }

    struct RawGL
    {
        GLuint m_Program = 0;
        GLuint m_Buffer = 0;
        GLuint m_Array = 0;
        GLuint m_Texture = 0;
        GLint  m_Tint = -1;
        // Sprites in draw order and the size of each (layer, material) group.
        std::vector<Sprite>   m_Ordered;
        // Runs parallel to m_GroupMaterials: element g of each describes one draw, as a number of
        // sprites and the material whose tint they take.
        std::vector<uint32_t> m_Groups;
        std::vector<uint32_t> m_GroupMaterials;
        std::vector<SpriteVertex> m_Vertices;
    } g_Raw;

    // The null length argument makes GL read the source up to its terminating zero.
    GLuint Compile(GLenum type, const char* source)
    {
        GLuint shader = glCreateShader_(type);
        glShaderSource_(shader, 1, &source, 0);
        glCompileShader_(shader);
        return shader;
    }

    // Has to run after OpenDevice, since it creates its program, buffer, vertex array and texture
    // in the GL context that is current at the time.
    void SetUpRawGL()
    {
        Load(&glCreateShader_, "glCreateShader");
        Load(&glShaderSource_, "glShaderSource");
        Load(&glCompileShader_, "glCompileShader");
        Load(&glCreateProgram_, "glCreateProgram");
        Load(&glAttachShader_, "glAttachShader");
        Load(&glLinkProgram_, "glLinkProgram");
        Load(&glUseProgram_, "glUseProgram");
        Load(&glGetUniformLocation_, "glGetUniformLocation");
        Load(&glGetAttribLocation_, "glGetAttribLocation");
        Load(&glUniform4fv_, "glUniform4fv");
        Load(&glUniformMatrix4fv_, "glUniformMatrix4fv");
        Load(&glUniform1i_, "glUniform1i");
        Load(&glGenBuffers_, "glGenBuffers");
        Load(&glBindBuffer_, "glBindBuffer");
        Load(&glBufferData_, "glBufferData");
        Load(&glGenVertexArrays_, "glGenVertexArrays");
        Load(&glBindVertexArray_, "glBindVertexArray");
        Load(&glEnableVertexAttribArray_, "glEnableVertexAttribArray");
        Load(&glVertexAttribPointer_, "glVertexAttribPointer");

        g_Raw.m_Program = glCreateProgram_();
        glAttachShader_(g_Raw.m_Program, Compile(GL_VERTEX_SHADER, VERTEX_SOURCE));
        glAttachShader_(g_Raw.m_Program, Compile(GL_FRAGMENT_SHADER, FRAGMENT_SOURCE));
        glLinkProgram_(g_Raw.m_Program);
        // The tint changes with each group, so its location is looked up once here. RawFrame looks
        // up the other two uniforms, which it sets once per frame.
        g_Raw.m_Tint = glGetUniformLocation_(g_Raw.m_Program, "tint");
        glGenBuffers_(1, &g_Raw.m_Buffer);
        glGenVertexArrays_(1, &g_Raw.m_Array);
        glGenTextures(1, &g_Raw.m_Texture);
        glBindTexture(GL_TEXTURE_2D, g_Raw.m_Texture);
        std::vector<uint8_t> texels(SPRITE_SIZE * SPRITE_SIZE * 4, 0xff);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, SPRITE_SIZE, SPRITE_SIZE, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        // The texture has a single mipmap level, and GL's default minifying filter expects a full
        // chain. Without this line the texture would be incomplete and not sampled as white.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, 0);
    }

    void PrepareRaw(const std::vector<Sprite>& sprites)
    {
        // The groups the render list forms: farthest layer first, then by material.
        g_Raw.m_Ordered = sprites;
        // Layer 3 with material 2 comes before layer 3 with material 5, and both before layer 0.
        // This happens once, outside the timed loop, so the plain GL frames do not pay for sorting
        // while the render-list frames do.
        std::stable_sort(g_Raw.m_Ordered.begin(), g_Raw.m_Ordered.end(), [](const Sprite& a, const Sprite& b) {
            if (a.m_Layer != b.m_Layer)
                return a.m_Layer > b.m_Layer;
            return a.m_Material < b.m_Material;
        });
        g_Raw.m_Groups.clear();
        g_Raw.m_GroupMaterials.clear();
        for (size_t i = 0; i < g_Raw.m_Ordered.size(); ++i)
        {
            const Sprite& s = g_Raw.m_Ordered[i];
            // A new group starts where layer or material changes. Sprites with layer/material 3/2,
            // 3/2 and 3/5 give the sizes 2 and 1 and the materials 2 and 5. Testing i == 0 first
            // keeps i - 1 from going below the first element.
            if (i == 0 || s.m_Layer != g_Raw.m_Ordered[i - 1].m_Layer || s.m_Material != g_Raw.m_Ordered[i - 1].m_Material)
            {
                g_Raw.m_Groups.push_back(0);
                g_Raw.m_GroupMaterials.push_back(s.m_Material);
            }
            ++g_Raw.m_Groups.back();
        }
        g_Raw.m_Vertices.assign(sprites.size() * 6, SpriteVertex());
    }

    // Draws with its own vertex array and hands the device's back, which the adapter relies on.
    void RawFrame()
    {
        GLint device_array = 0;
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &device_array);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        for (size_t i = 0; i < g_Raw.m_Ordered.size(); ++i)
            WriteQuad(&g_Raw.m_Vertices[i * 6], g_Raw.m_Ordered[i].m_X, g_Raw.m_Ordered[i].m_Y);
        // glUniform calls act on the program in use, so this has to come before the uniforms are
        // set.
        glUseProgram_(g_Raw.m_Program);
        const qvVMath::Matrix4 projection =
            qvVMath::Matrix4Orthographic(0, (float)FRAME_WIDTH, 0, (float)FRAME_HEIGHT, -1, 1);
        glUniformMatrix4fv_(glGetUniformLocation_(g_Raw.m_Program, "view_proj"), 1, GL_FALSE, (const float*)&projection);
        glUniform1i_(glGetUniformLocation_(g_Raw.m_Program, "texture_sampler"), 0);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, g_Raw.m_Texture);
        glBindVertexArray_(g_Raw.m_Array);
        // glVertexAttribPointer records the buffer bound at the time of the call, in the vertex
        // array bound at that time, so both are bound before the attributes are described.
        glBindBuffer_(GL_ARRAY_BUFFER, g_Raw.m_Buffer);
        // Replacing the whole store lets the driver hand out fresh memory instead of waiting for
        // draws that still read the old one.
        glBufferData_(GL_ARRAY_BUFFER, g_Raw.m_Vertices.size() * sizeof(SpriteVertex), g_Raw.m_Vertices.data(),
                      GL_STREAM_DRAW);
        GLint position = glGetAttribLocation_(g_Raw.m_Program, "position");
        GLint texcoord = glGetAttribLocation_(g_Raw.m_Program, "texcoord0");
        glEnableVertexAttribArray_(position);
        glVertexAttribPointer_(position, 4, GL_FLOAT, GL_FALSE, sizeof(SpriteVertex), 0);
        glEnableVertexAttribArray_(texcoord);
        // The offset of 16 skips the four position floats of 4 bytes each.
        glVertexAttribPointer_(texcoord, 2, GL_FLOAT, GL_FALSE, sizeof(SpriteVertex), (void*)16);
        // Counts sprites, not vertices. Groups of 2 and 1 draw 12 vertices from 0 and then 6 from
        // 12.
        uint32_t first = 0;
        for (size_t g = 0; g < g_Raw.m_Groups.size(); ++g)
        {
            qvVMath::Vector4 tint = Tint(g_Raw.m_GroupMaterials[g]);
            glUniform4fv_(g_Raw.m_Tint, 1, (const float*)&tint);
            glDrawArrays(GL_TRIANGLES, first * 6, g_Raw.m_Groups[g] * 6);
            first += g_Raw.m_Groups[g];
        }
        glBindVertexArray_((GLuint)device_array);
    }

    // Both loops take turns in short stretches, so that a busy machine slows them alike.
    void BM_SpriteFrames(benchmark::State& state)
    {
        const uint32_t count = (uint32_t)state.range(0);
        const std::vector<Sprite> sprites = MakeSprites(count);
        PrepareWorld(sprites);
        PrepareRaw(sprites);
        // The plain GL frames are swapped directly through GLX, on the window the device has made
        // current, while the engine's frames go through Flip.
        Display* display = glXGetCurrentDisplay();
        GLXDrawable drawable = glXGetCurrentDrawable();
        // One benchmark iteration is 8 frames of each kind, so the library's own time column
        // covers both together. The rates in the table come from the clock readings below.
        const uint32_t stretch = 8;
        // Warm-up frames, so that buffers growing on first use and the driver's first-draw work
        // stay out of the counts.
        for (uint32_t i = 0; i < 3; ++i)
        {
            RenderFrame(sprites);
            RawFrame();
        }

        double ours = 0, raw = 0;
        uint64_t our_frames = 0, raw_frames = 0, our_heap = 0, raw_heap = 0;
        for (auto _ : state)
        {
            double start = NowSeconds();
            for (uint32_t i = 0; i < stretch; ++i)
            {
                qvTest::HeapCallScope scope;
                RenderFrame(sprites);
                // Read before the flip, so heap calls made by the swap are left out, although its
                // time is included. The plain GL loop does the same.
                our_heap += scope.Calls();
                qvGraphics::Flip(g_Device.m_Graphics);
            }
            // This one reading ends the first stretch and starts the second.
            double middle = NowSeconds();
            for (uint32_t i = 0; i < stretch; ++i)
            {
                qvTest::HeapCallScope scope;
                RawFrame();
                raw_heap += scope.Calls();
                glXSwapBuffers(display, drawable);
            }
            double end = NowSeconds();
            ours += middle - start;
            raw += end - middle;
            our_frames += stretch;
            raw_frames += stretch;
        }
        // The library may call this function several times with growing iteration counts. Each
        // call overwrites the entries, so the last and longest run is the one that stays.
        g_OurFps[count] = (double)our_frames / ours;
        g_RawFps[count] = (double)raw_frames / raw;
        g_OurHeapCalls[count] = (double)our_heap / (double)our_frames;
        g_RawHeapCalls[count] = (double)raw_heap / (double)raw_frames;
        state.counters["fps"] = g_OurFps[count];
        state.counters["plain_gl_fps"] = g_RawFps[count];
    }

    // love ----------------------------------------------------------------------------------------

    const char* LOVE_CONF =
        "function love.conf(t)\n"
        "    t.window.width = 1280\n"
        "    t.window.height = 720\n"
        "    t.window.vsync = 0\n"
        "    t.modules.audio = false\n"
        "    t.modules.sound = false\n"
        "    t.modules.joystick = false\n"
        "end\n";

    // The same sprites, drawn through one SpriteBatch that is refilled every frame.
    const char* LOVE_MAIN =
        "local count = tonumber(arg[#arg])\n"
        "local width, height, size = 1280, 720, 16\n"
        "local batch, sprites\n"
        "local frames, start, warm = 0, nil, 0.5\n"
        "function love.load()\n"
        "    local data = love.image.newImageData(size, size)\n"
        "    data:mapPixel(function() return 1, 1, 1, 1 end)\n"
        "    batch = love.graphics.newSpriteBatch(love.graphics.newImage(data), count, 'stream')\n"
        "    love.math.setRandomSeed(count)\n"
        "    sprites = {}\n"
        "    for i = 1, count do\n"
        "        local m = love.math.random(0, 19)\n"
        "        sprites[i] = {love.math.random(0, width - size - 1), love.math.random(0, height - size - 1),\n"
        "                      (m % 5) / 4, (m % 4) / 3, 1 - m / 20}\n"
        "    end\n"
        "end\n"
        "function love.draw()\n"
        "    batch:clear()\n"
        "    for i = 1, count do\n"
        "        local s = sprites[i]\n"
        "        batch:setColor(s[3], s[4], s[5], 1)\n"
        "        batch:add(s[1], s[2])\n"
        "    end\n"
        "    love.graphics.draw(batch)\n"
        "    local now = love.timer.getTime()\n"
        "    if start == nil then\n"
        "        if now > warm then start = now end\n"
        "    else\n"
        "        frames = frames + 1\n"
        "        if now - start > 3.0 then\n"
        "            print(string.format('fps %.3f', frames / (now - start)))\n"
        "            io.stdout:flush()\n"
        "            love.event.quit()\n"
        "        end\n"
        "    end\n"
        "end\n";

    // Runs love on the script directory and reads the rate from its output. The count goes last on
    // the command line because the script takes its last argument. The result is 0 if the process
    // cannot be started or prints no rate.
    double RunLove(const std::string& dir, uint32_t count)
    {
        std::string command = "SDL_AUDIODRIVER=dummy love " + dir + " " + std::to_string(count) + " 2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe)
            return 0;
        char line[256];
        double fps = 0;
        while (fgets(line, sizeof(line), pipe))
        {
            // A line such as "fps 812.500" is read from its fifth character on and gives 812.5.
            // Other output is passed over.
            if (strncmp(line, "fps ", 4) == 0)
                fps = atof(line + 4);
        }
        pclose(pipe);
        return fps;
    }

    // If love is not on the path or the directory cannot be made, g_LoveFps stays empty and its
    // rows print dashes; the other results are unaffected.
    void RunLovePeer()
    {
        if (system("command -v love >/dev/null 2>&1") != 0)
            return;
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/qv_render_bench_XXXXXX";
        if (!mkdtemp(dir))
            return;
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before love starts.
        std::ofstream(std::string(dir) + "/conf.lua") << LOVE_CONF;
        std::ofstream(std::string(dir) + "/main.lua") << LOVE_MAIN;
        // The same counts appear in RegisterFrameBenchmarks and in main's table. A count missing
        // from one of them leaves dashes in its rows.
        for (uint32_t count : {1000u, 10000u, 50000u})
            g_LoveFps[count] = RunLove(dir, count);
        std::string cleanup = std::string("rm -rf ") + dir;
        if (system(cleanup.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", dir);
    }

    void PrintRow(const std::string& what, const char* unit, double ours, double peer, bool lower_is_better)
    {
        // Zero stands for not measured. A measured 0, as with no heap calls, also prints as
        // dashes, which keeps the division below from having a zero divisor.
        if (ours <= 0 || peer <= 0)
        {
            printf("%-44s %12s %12s %-6s  -\n", what.c_str(), "-", "-", unit);
            return;
        }
        // The ratio reads as cost, so below 1 the render core does better in either case. Sorting
        // in 80 us against 100 gives 0.8, and 500 fps against 400 gives 400 / 500 = 0.8.
        double ratio = lower_is_better ? ours / peer : peer / ours;
        printf("%-44s %12.1f %12.1f %-6s  %.3f\n", what.c_str(), ours, peer, unit, ratio);
    }

    // The unit is more than display: it also scales the times that SortReporter stores for the
    // table.
    BENCHMARK(BM_RadixSortKeys)->Unit(benchmark::kMicrosecond);
    BENCHMARK(BM_StdStableSortKeys)->Unit(benchmark::kMicrosecond);

    // Registered by a call instead of the BENCHMARK macro, so that these benchmarks exist only
    // once main has a working device.
    void RegisterFrameBenchmarks()
    {
        benchmark::RegisterBenchmark("BM_SpriteFrames", BM_SpriteFrames)
            ->Arg(1000)->Arg(10000)->Arg(50000)->MinTime(FRAME_SECONDS)->Unit(benchmark::kMillisecond);
    }
}

// Collects the mean time of the two sorts for the table.
class SortReporter : public benchmark::ConsoleReporter
{
public:
    // Picks out the two sorts by exact name and stores their times. If a name is reported more
    // than once, the last run stays.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
        {
            std::string name = run.benchmark_name();
            if (name == "BM_RadixSortKeys")
                g_RadixNs = run.GetAdjustedRealTime();
            else if (name == "BM_StdStableSortKeys")
                g_StableNs = run.GetAdjustedRealTime();
        }
        // Passes the runs on, as the usual console output comes from the base class.
        ConsoleReporter::ReportRuns(runs);
    }
};

// The display comes first, because opening the window needs it. Registration has to precede
// RunSpecifiedBenchmarks, and the table is printed last, when all results are in.
int main(int argc, char** argv)
{
    qvTest::TestDisplay display;
    qvTest::TestDisplayParams display_params;
    display_params.m_Width = FRAME_WIDTH;
    display_params.m_Height = FRAME_HEIGHT;
    if (!display.Start(display_params))
    {
        fprintf(stderr, "no display: %s\n", display.Error().c_str());
        return 1;
    }
    // Without an OpenGL device and its programs only the sorts run.
    const bool device = OpenDevice();
    if (device)
    {
        SetUpRawGL();
        RegisterFrameBenchmarks();
    }
    else
        fprintf(stderr, "could not open the OpenGL device and its programs: frames are not measured\n");

    // Takes the library's own flags out of the arguments. A filter given there can leave
    // benchmarks out, and their rows then show dashes.
    benchmark::Initialize(&argc, argv);
    SortReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (device)
    {
        // Runs after our own benchmarks have finished, so the two do not compete for the
        // processor.
        RunLovePeer();
        CloseDevice();
    }

    printf("\n%-44s %12s %12s %-6s  %s\n", "", "render", "peer", "", "ratio (render / peer, time)");
    PrintRow("sort 100,000 keys vs std::stable_sort", "us", g_RadixNs, g_StableNs, true);
    for (uint32_t count : {1000u, 10000u, 50000u})
    {
        std::string n = std::to_string(count);
        PrintRow(n + " quads, fps vs plain GL", "fps", g_OurFps[count], g_RawFps[count], false);
        PrintRow(n + " quads, fps vs love SpriteBatch", "fps", g_OurFps[count], g_LoveFps[count], false);
        // The driver's own calls (buffer stores, draws) count on both sides; the render core's
        // steady frame makes none (render_alloc_test).
        PrintRow(n + " quads, heap calls per frame vs plain GL", "calls", g_OurHeapCalls[count], g_RawHeapCalls[count],
                 true);
    }
    return 0;
}
