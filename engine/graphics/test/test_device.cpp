// The front end without a display: adapter selection, forwarding through the installed table,
// the helpers that need no adapter, and the null adapter the engine falls back to.

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <graphics/graphics_adapter.h>
#include <qvgraphicstest/null_device.h>
#include <qvgraphicstest/recording_adapter.h>

#include "device/device_private.h"

using namespace qvGraphics;

namespace
{
    // Test adapters: each counts how often it was asked whether it is supported and how often its
    // table was taken, and answers its own id through GetDisplayDpi.
    struct TestAdapter
    {
        // Its address goes to RegisterGraphicsAdapter, so the entry sits in static storage, where
        // it outlives the test that registered it.
        GraphicsAdapter m_Entry;
        bool            m_Supported;
        uint32_t        m_SupportedCalls;
        // Counts how often the table was taken; a value of 1 after several Initialize calls shows
        // that selection did not run again.
        uint32_t        m_RegisterCalls;
        uint32_t        m_InitializeCalls;
    };

    // The callbacks carry no user pointer, so their state has to be global, and the template
    // argument N picks the element each one works on.
    TestAdapter g_Adapters[3];

    template <int N>
    bool IsSupported()
    {
        ++g_Adapters[N].m_SupportedCalls;
        return g_Adapters[N].m_Supported;
    }

    // Ignores the context, which is why Installed can pass 0. It does not touch g_Adapters either,
    // so it can also be instantiated with ids past the array, as the table copy test does with 7
    // and 8.
    template <int N>
    uint32_t Id(HContext)
    {
        return N;
    }

    // Adapter 2 reports failure and the others success, so a test can tell whether the front end
    // hands on the adapter's own result.
    template <int N>
    bool InitializeAdapter()
    {
        ++g_Adapters[N].m_InitializeCalls;
        return N != 2;
    }

    // Fills just two slots of the table it is given, so a test that installs one of these adapters
    // must keep to GetDisplayDpi and Initialize.
    template <int N>
    GraphicsAdapterFunctionTable* Register(GraphicsAdapterFunctionTable* table)
    {
        ++g_Adapters[N].m_RegisterCalls;
        table->m_GetDisplayDpi = Id<N>;
        table->m_Initialize = InitializeAdapter<N>;
        return table;
    }

    class AdapterSelectionTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // The list is emptied before the memset because entries in g_Adapters may still be
            // linked into it from an earlier round, and clearing them first would wipe links that
            // are in use.
            ResetAdaptersForTests();
            memset(g_Adapters, 0, sizeof(g_Adapters));
        }
        void TearDown() override { qvGraphicsTest::RestoreBuiltinAdapters(); }

        void Add(int n, int8_t priority, bool supported)
        {
            // These arrays turn the run-time index n into a template instantiation, so n must be
            // 0, 1 or 2.
            static GraphicsAdapterIsSupportedCallback const supported_callbacks[] = {IsSupported<0>, IsSupported<1>, IsSupported<2>};
            static GraphicsAdapterRegisterCallback const register_callbacks[] = {Register<0>, Register<1>, Register<2>};
            g_Adapters[n].m_Supported = supported;
            RegisterGraphicsAdapter(&g_Adapters[n].m_Entry, supported_callbacks[n], register_callbacks[n], priority);
        }

        // The adapter whose table was installed.
        static uint32_t Installed() { return GetDisplayDpi(0); }
    };
}

TEST_F(AdapterSelectionTest, a_lone_adapter_is_installed_without_asking_whether_it_is_supported)
{
    // The adapter answers false on purpose: it is installed all the same, and the count of zero
    // proves that with one entry the question is not put at all.
    Add(0, 5, false);
    EXPECT_TRUE(InstallAdapter());
    EXPECT_EQ(Installed(), 0u);
    EXPECT_EQ(g_Adapters[0].m_SupportedCalls, 0u);
    EXPECT_EQ(g_Adapters[0].m_RegisterCalls, 1u);
}

// Adapter 1 has the lower number, 0 against 1, and the lower number is preferred. If it supports
// the machine it wins, otherwise the head, adapter 0, stays.
TEST_F(AdapterSelectionTest, a_preferred_adapter_replaces_the_head_only_when_it_supports_the_machine)
{
    struct Case
    {
        bool     m_OtherSupported;
        uint32_t m_Installed;
    };
    const Case cases[] = {{true, 1}, {false, 0}};
    for (const Case& c : cases)
    {
        // The fixture runs SetUp once per test, so the loop calls it again to give each case an
        // empty list and zeroed counters.
        SetUp();
        Add(1, 0, c.m_OtherSupported);
        // Registered last, which puts it at the head of the list; swapping the two Add calls would
        // change which adapter gets asked.
        Add(0, 1, true);
        InstallAdapter();
        EXPECT_EQ(Installed(), c.m_Installed) << "other supported: " << c.m_OtherSupported;
        EXPECT_EQ(g_Adapters[1].m_SupportedCalls, 1u);
        // The head is never asked.
        EXPECT_EQ(g_Adapters[0].m_SupportedCalls, 0u);
    }
}

// The head is adapter 0 with priority 1. Adapter 1 ties with it and adapter 2 has the higher
// number 3, so neither can replace it and neither callback runs. The sum of the two counts is zero
// only if both are zero.
TEST_F(AdapterSelectionTest, entries_of_equal_or_higher_priority_are_skipped_without_a_call)
{
    Add(2, 3, true);
    Add(1, 1, true);
    Add(0, 1, true);
    InstallAdapter();
    EXPECT_EQ(Installed(), 0u);
    EXPECT_EQ(g_Adapters[1].m_SupportedCalls + g_Adapters[2].m_SupportedCalls, 0u);
}

TEST_F(AdapterSelectionTest, initialize_selects_once_and_reruns_the_adapters_own_initialisation)
{
    // Adapter 2 is preferred by priority and supported, so it replaces the head, and its
    // initialisation is the one that returns false.
    Add(2, 0, true);
    Add(0, 1, true);
    EXPECT_FALSE(Initialize());
    // A failed initialisation does not reopen the selection: the second call reaches the same
    // adapter, leaving the register and support counts at 1 while the initialise count goes to 2.
    EXPECT_FALSE(Initialize());
    EXPECT_EQ(g_Adapters[2].m_RegisterCalls, 1u);
    EXPECT_EQ(g_Adapters[2].m_SupportedCalls, 1u);
    EXPECT_EQ(g_Adapters[2].m_InitializeCalls, 2u);

    // The second half starts from a fresh list and shows that InstallAdapter alone does not run
    // the adapter's initialisation, and that a later Initialize keeps the table already installed.
    SetUp();
    Add(0, 1, true);
    EXPECT_TRUE(InstallAdapter());
    EXPECT_EQ(g_Adapters[0].m_InitializeCalls, 0u);
    EXPECT_TRUE(Initialize());
    EXPECT_EQ(g_Adapters[0].m_InitializeCalls, 1u);
    EXPECT_EQ(g_Adapters[0].m_RegisterCalls, 1u);
}

TEST_F(AdapterSelectionTest, the_front_end_keeps_its_own_copy_of_the_table)
{
    static GraphicsAdapterFunctionTable s_Table;
    struct Local
    {
        // Unlike Register, this ignores the table passed in and returns its own, so the test still
        // holds a pointer to the source after installation.
        static GraphicsAdapterFunctionTable* Fill(GraphicsAdapterFunctionTable*)
        {
            s_Table.m_GetDisplayDpi = Id<7>;
            return &s_Table;
        }
        static bool Yes() { return true; }
    };
    RegisterGraphicsAdapter(&g_Adapters[0].m_Entry, Local::Yes, Local::Fill, 0);
    InstallAdapter();
    // Changes the source table after installation. The answer stays 7, so the contents were copied
    // and not the pointer; with a kept pointer it would be 8.
    s_Table.m_GetDisplayDpi = Id<8>;
    EXPECT_EQ(GetDisplayDpi(0), 7u);
}

TEST_F(AdapterSelectionTest, selecting_from_an_empty_list_stops_the_program)
{
    // SetUp has left the list empty. The death test runs the call in a child process and matches
    // "selected" against what that process writes to stderr.
    EXPECT_DEATH(InstallAdapter(), "selected");
}

TEST(BuiltinAdapters, without_a_display_the_null_adapter_is_installed)
{
    const char* display = getenv("DISPLAY");
    // The text is copied because the pointer from getenv may no longer be valid once unsetenv has
    // run; afterwards display is only compared with null.
    std::string saved = display ? display : "";
    // The variable has to be gone before Initialize, since that is where the adapter is chosen.
    unsetenv("DISPLAY");
    qvGraphicsTest::RestoreBuiltinAdapters();
    EXPECT_TRUE(Initialize());
    const GraphicsAdapterFunctionTable* table = GetInstalledFunctionTable();
    ASSERT_NE(table, nullptr);
    GraphicsAdapterFunctionTable null_table;
    // Zeroed first because memcmp compares whole structs, so bytes that the register function does
    // not write need a known value.
    memset(&null_table, 0, sizeof(null_table));
    NullRegisterFunctionTable(&null_table);
    EXPECT_EQ(memcmp(table, &null_table, sizeof(null_table)), 0);
    if (display)
        setenv("DISPLAY", saved.c_str(), 1);
    // Comes after DISPLAY is back, so the next test starts from a fresh selection in the original
    // environment.
    qvGraphicsTest::RestoreBuiltinAdapters();
}

TEST(NullAdapter, fills_every_slot)
{
    GraphicsAdapterFunctionTable table;
    // Without this an unfilled slot would hold stack garbage and could pass as filled.
    memset(&table, 0, sizeof(table));
    NullRegisterFunctionTable(&table);
    // Reads the struct as a plain array of pointers, which holds as long as it consists of nothing
    // but GRAPHICS_ADAPTER_SLOT_COUNT function pointers.
    void* const* slots = (void* const*)&table;
    for (uint32_t i = 0; i < GRAPHICS_ADAPTER_SLOT_COUNT; ++i)
        EXPECT_NE(slots[i], nullptr) << "slot " << i;
}

TEST(OpenGLAdapter, fills_every_slot_but_the_four_map_slots)
{
    GraphicsAdapterFunctionTable table;
    memset(&table, 0, sizeof(table));
    OpenGLRegisterFunctionTable(&table);
    void* const* slots = (void* const*)&table;
    for (uint32_t i = 0; i < GRAPHICS_ADAPTER_SLOT_COUNT; ++i)
    {
        // These are positions in the function table, so inserting or moving a slot ahead of them
        // means updating the numbers.
        const bool map_slot = i == 25 || i == 26 || i == 32 || i == 33;
        // Checks both directions: the four map slots must be null and the rest must not be.
        EXPECT_EQ(slots[i] == nullptr, map_slot) << "slot " << i;
    }
}

// What a headless run reads back from the null device.
TEST(NullAdapter, keeps_what_callers_read_back)
{
    qvGraphicsTest::RestoreBuiltinAdapters();
    const char* display = getenv("DISPLAY");
    std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    ASSERT_TRUE(Initialize());

    ContextParams context_params;
    HContext context = NewContext(&context_params);
    ASSERT_NE(context, nullptr);
    // The null device allows one context at a time; a second request gives null while the first is
    // alive.
    EXPECT_EQ(NewContext(&context_params), nullptr);
    WindowParams window_params;
    window_params.m_Width = 8;
    window_params.m_Height = 4;
    EXPECT_EQ(OpenWindow(context, &window_params), OPEN_WINDOW_OK);
    EXPECT_EQ(OpenWindow(context, &window_params), OPEN_WINDOW_ALREADY_OPEN);
    EXPECT_EQ(GetWindowWidth(context), 8u);

    Clear(context, BUFFER_TYPE_COLOR_BIT, 255, 128, 0, 255, 1.0f, 0);
    // 8 x 4 pixels of 4 bytes. The filler 7 differs from the values expected below, so bytes that
    // ReadPixels left alone would show.
    std::vector<uint8_t> pixels(8 * 4 * 4, 7);
    ReadPixels(context, pixels.data(), (uint32_t)pixels.size());
    // Clear takes red, green, blue, alpha (255, 128, 0, 255), but the bytes come back blue first:
    // 0, 128, 255, 255.
    EXPECT_EQ(pixels[0], 0);
    EXPECT_EQ(pixels[1], 128);
    EXPECT_EQ(pixels[2], 255);
    EXPECT_EQ(pixels[pixels.size() - 1], 255);

    TextureCreationParams creation;
    creation.m_Width = 16;
    creation.m_Height = 8;
    HTexture texture = NewTexture(context, &creation);
    TextureParams params;
    // The upload is larger than the 16 x 8 the texture was created with: the current width follows
    // the upload to 32 while the original width stays 16.
    params.m_Width = 32;
    params.m_Height = 16;
    params.m_DataSize = 32 * 16 * 4;
    SetTextureAsync(texture, &params);
    // The status is read straight after the asynchronous call with no wait, so the null device
    // must have finished the upload by the time that call returns.
    EXPECT_EQ(GetTextureStatusFlags(texture), (uint32_t)TEXTURE_STATUS_OK);
    EXPECT_EQ(GetTextureWidth(texture), 32);
    EXPECT_EQ(GetOriginalTextureWidth(texture), 16);
    DeleteTexture(texture);

    const uint8_t data[4] = {1, 2, 3, 4};
    HVertexBuffer buffer = NewVertexBuffer(context, sizeof(data), data, BUFFER_USAGE_STATIC_DRAW);
    // An update of size 0 with null data must leave the buffer as it was; the map below still
    // finds 1, 2, 3, 4.
    SetVertexBufferData(buffer, 0, 0, BUFFER_USAGE_STATIC_DRAW);
    EXPECT_EQ(memcmp(MapVertexBuffer(buffer, BUFFER_ACCESS_READ_ONLY), data, sizeof(data)), 0);
    EXPECT_TRUE(UnmapVertexBuffer(buffer));
    DeleteVertexBuffer(buffer);

    CloseWindow(context);
    // The context outlives its window and can still be queried; its width drops to 0.
    EXPECT_EQ(GetWidth(context), 0u);
    DeleteContext(context);
    if (display)
        setenv("DISPLAY", saved.c_str(), 1);
    qvGraphicsTest::RestoreBuiltinAdapters();
}

// A reloaded shader's uniforms reach a program when it is linked again, as with a GL program.
TEST(NullAdapter, a_program_reports_its_shaders_uniforms_from_its_last_link)
{
    qvGraphicsTest::NullDevice device;
    const GraphicsAdapterFunctionTable& table = device.m_Table;
    ASSERT_NE(device.m_Context, nullptr);
    const std::string vertex_source = "uniform mat4 view_proj;\nvoid main() { gl_Position = view_proj[0]; }\n";
    const std::string first = "uniform vec4 tint;\nvoid main() { gl_FragColor = tint; }\n";
    const std::string second = "uniform vec4 glow;\nvoid main() { gl_FragColor = glow; }\n";
    qvGraphicsQDF::Shader vertex_entry = qvGraphicsTest::GlslEntry(vertex_source);
    qvGraphicsQDF::Shader first_entry = qvGraphicsTest::GlslEntry(first);
    qvGraphicsQDF::Shader second_entry = qvGraphicsTest::GlslEntry(second);
    HVertexProgram vertex = table.m_NewVertexProgram(device.m_Context, &vertex_entry);
    HFragmentProgram fragment = table.m_NewFragmentProgram(device.m_Context, &first_entry);
    HProgram program = table.m_NewProgram(device.m_Context, vertex, fragment);
    // One uniform from each stage: view_proj and tint.
    EXPECT_EQ(table.m_GetUniformCount(program), 2u);
    EXPECT_NE(table.m_GetUniformLocation(program, "tint"), -1);

    EXPECT_TRUE(table.m_ReloadFragmentProgram(fragment, &second_entry));
    // Reloading the shader alone does not alter the linked program, so the old name is still
    // found.
    EXPECT_NE(table.m_GetUniformLocation(program, "tint"), -1);
    EXPECT_TRUE(table.m_ReloadProgram(device.m_Context, program, vertex, fragment));
    EXPECT_EQ(table.m_GetUniformLocation(program, "tint"), -1);
    EXPECT_NE(table.m_GetUniformLocation(program, "glow"), -1);
    // Still 2, view_proj and glow: linking replaces the uniform list and does not append to it.
    EXPECT_EQ(table.m_GetUniformCount(program), 2u);

    table.m_DeleteProgram(device.m_Context, program);
    table.m_DeleteVertexProgram(vertex);
    table.m_DeleteFragmentProgram(fragment);
}

TEST(FrontEnd, forwards_arguments_and_results_unchanged)
{
    qvGraphicsTest::InstallRecordingAdapter();
    qvGraphicsTest::RecordingAdapter& recording = qvGraphicsTest::Recording();
    ContextParams context_params;
    HContext context = NewContext(&context_params);
    // Drops the calls made while creating the context, so the indexes below start at 0.
    recording.Clear();

    SetBlendFunc(context, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
    Clear(context, BUFFER_TYPE_COLOR_BIT | BUFFER_TYPE_DEPTH_BIT, 1, 2, 3, 4, 0.25f, 9);
    recording.m_MaxTextureSize = 777;
    EXPECT_EQ(GetMaxTextureSize(context), 777u);

    // The query counts as a call too, which makes three with SetBlendFunc and Clear.
    ASSERT_EQ(recording.m_Calls.size(), 3u);
    EXPECT_EQ(recording.m_Calls[0].m_Name, "SetBlendFunc");
    EXPECT_EQ(recording.m_Calls[0].m_Args, (std::vector<uint64_t>{(uint64_t)(uintptr_t)context, 6, 7}));
    // The 3 is the colour and depth bits combined. Floats are recorded in a list of their own, so
    // the stencil value 9 directly follows the alpha 4 and the depth 0.25 is checked separately.
    EXPECT_EQ(recording.m_Calls[1].m_Args, (std::vector<uint64_t>{(uint64_t)(uintptr_t)context, 3, 1, 2, 3, 4, 9}));
    EXPECT_EQ(recording.m_Calls[1].m_Floats, std::vector<float>{0.25f});
    DeleteContext(context);
    qvGraphicsTest::RestoreBuiltinAdapters();
}

TEST(FrontEnd, shader_program_is_the_first_variant_in_the_contexts_language)
{
    qvGraphicsTest::InstallRecordingAdapter();
    ContextParams context_params;
    HContext context = NewContext(&context_params);

    qvGraphicsQDF::Shader shaders[3];
    memset(shaders, 0, sizeof(shaders));
    shaders[0].m_Language = qvGraphicsQDF::LANGUAGE_GLES3;
    shaders[1].m_Language = qvGraphicsQDF::LANGUAGE_GLSL;
    // A second GLSL entry, so that the test can tell the first match from the last.
    shaders[2].m_Language = qvGraphicsQDF::LANGUAGE_GLSL;
    qvGraphicsQDF::ShaderDesc desc;
    desc.m_Shaders.m_Data = shaders;
    desc.m_Shaders.m_Count = 3;

    qvGraphicsTest::Recording().m_ShaderLanguage = 2;
    EXPECT_EQ(GetShaderProgram(context, &desc), &shaders[1]);
    // No entry has this language, so the lookup returns null and does not settle for another
    // variant.
    qvGraphicsTest::Recording().m_ShaderLanguage = 3;
    EXPECT_EQ(GetShaderProgram(context, &desc), nullptr);
    desc.m_Shaders.m_Count = 0;
    EXPECT_EQ(GetShaderProgram(context, &desc), nullptr);

    DeleteContext(context);
    qvGraphicsTest::RestoreBuiltinAdapters();
}

TEST(FrontEnd, attachments_map_to_buffer_types)
{
    EXPECT_EQ(GetAttachmentBufferType(0), BUFFER_TYPE_COLOR_BIT);
    EXPECT_EQ(GetAttachmentBufferType(1), BUFFER_TYPE_DEPTH_BIT);
    EXPECT_EQ(GetAttachmentBufferType(2), BUFFER_TYPE_STENCIL_BIT);
    // 3 is the first index out of range. The pattern is the text of the asserted condition, so
    // rewording that condition breaks this test.
    EXPECT_DEATH(GetAttachmentBufferType(3), "attachment < MAX_ATTACHMENT_COUNT");
}
