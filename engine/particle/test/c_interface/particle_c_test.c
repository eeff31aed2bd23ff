/* A native extension's view of the particle library: C only, the exported header only. Drives
 * every one of the 35 functions over a protoc-encoded effect and checks what each answers. The
 * exit code is the number of failed checks. */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <qvsdk/particle/particle.h>

/* Defined with C linkage in the C++ helper, so this hand-written declaration has to keep matching
   it. It gives null when decoding fails. */
void* ParticleTestLoadMessage(const void* bytes, uint32_t size);

static int g_Failures = 0;

/* Counts a failure and carries on, so one run reports later failures too. The do/while wrapper
   makes the macro a single statement that takes its own semicolon. The condition is evaluated
   once, so calls with side effects can sit inside it. */
#define CHECK(condition)                                                        \
    do                                                                          \
    {                                                                           \
        if (!(condition))                                                       \
        {                                                                       \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            ++g_Failures;                                                       \
        }                                                                       \
    } while (0)

/* Reads a whole file into a malloc'd block that the caller frees. If the file can't be opened the
   result is NULL and *size keeps its old value; a short read gives a block with *size 0. */
static unsigned char* ReadAll(const char* path, uint32_t* size)
{
    FILE* f = fopen(path, "rb");
    unsigned char* bytes = NULL;
    long n;
    if (!f)
        return NULL;
    /* The length is the position at the end of the file. Without the seek back, the read would
       start there and get nothing. */
    fseek(f, 0, SEEK_END);
    n = ftell(f);
    fseek(f, 0, SEEK_SET);
    bytes = (unsigned char*)malloc((size_t)n);
    if (fread(bytes, 1, (size_t)n, f) != (size_t)n)
        n = 0;
    fclose(f);
    *size = (uint32_t)n;
    return bytes;
}

/* The state callback's user data: a malloc'd record the instance takes over and frees. */
struct Changes
{
    /* Adds up over the callbacks, while the other fields keep just the latest change. With two
       emitters reporting, a check sees the last of them. */
    uint32_t m_Count;
    uint32_t m_LastAwake;
    uint32_t m_LastState;
    qvHashId m_LastId;
};

/* Set by the callback, so main can tell that it ran and that it got back the very pointer given at
   creation. */
static struct Changes* g_Seen = NULL;

static void StateChanged(uint32_t awake, qvHashId id, uint32_t state, void* user_data)
{
    struct Changes* c = (struct Changes*)user_data;
    ++c->m_Count;
    c->m_LastAwake = awake;
    c->m_LastState = state;
    c->m_LastId = id;
    g_Seen = c;
}

/* Four u, v pairs, the corners of one tile. Vertex 0 takes the first pair, so main expects u 0 and
   v 1 there. Static, because Fetch hands out a pointer to it that is used after Fetch returns. */
static float g_TexCoords[8] = {0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f};
/* This and the next two serve through their addresses alone: the library is given the pointers,
   and the checks compare what comes back. */
static int g_Texture;
static int g_TileSource;
static int g_Material;

/* Answers for one pair, this test's tile source and the animation hashed from "a". Anything else
   gets -1 and leaves data unwritten. */
static int Fetch(void* tile_source, qvHashId animation, ParticleAnimationData* data)
{
    if (tile_source != &g_TileSource || animation != Particle_Hash("a"))
        return -1;
    data->m_Texture = &g_Texture;
    data->m_TexCoords = g_TexCoords;
    /* From 0 to 1 spans a single tile, matching the one set of corners in g_TexCoords. */
    data->m_StartTile = 0;
    data->m_EndTile = 1;
    data->m_StructSize = sizeof(ParticleAnimationData);
    return 0;
}

/* m_Calls adds up over the whole run, while the other fields hold the last draw. A render that
   draws nothing therefore shows as an unchanged m_Calls. */
struct Drawn
{
    uint32_t m_Calls;
    uint32_t m_Vertices;
    uint32_t m_Constants;
    void* m_Texture;
};

static void Draw(void* user, void* material, void* texture, const ParticleMatrix4* world, uint32_t blend_mode,
                 uint32_t vertex_index, uint32_t vertex_count, ParticleRenderConstant* constants,
                 uint32_t constant_count)
{
    struct Drawn* d = (struct Drawn*)user;
    (void)material;
    (void)world;
    (void)blend_mode;
    (void)vertex_index;
    (void)constants;
    ++d->m_Calls;
    d->m_Vertices = vertex_count;
    d->m_Constants = constant_count;
    d->m_Texture = texture;
}

/* One long sequence in which later checks lean on earlier state: the limit of 32 comes back in the
   stats, and the bytes generated give the expected vertex count of the draw. */
int main(void)
{
    uint32_t size = 0, one_size = 0;
    unsigned char* keys = ReadAll(PARTICLE_FIXTURE_DIR "/keys.bin", &size);
    unsigned char* one = ReadAll(PARTICLE_FIXTURE_DIR "/one_emitter.bin", &one_size);
    ParticleContext* context;
    ParticlePrototype* prototype;
    ParticlePrototype* decoded;
    ParticleHInstance h, plain;
    ParticleEmitterStateChangedData data;
    struct Changes* changes;
    ParticlePoint3 position = {1.0f, 2.0f, 3.0f, 0.0f};
    ParticleQuat rotation = {0.0f, 0.0f, 0.0f, 1.0f};
    ParticleVector4 tint = {1.0f, 1.0f, 1.0f, 1.0f};
    ParticleStats stats;
    ParticleInstanceStats instance_stats;
    struct Drawn drawn = {0, 0, 0, NULL};
    unsigned char* buffer;
    uint32_t offset = 0;
    int updates;

    CHECK(keys != NULL && one != NULL);
    /* Everything below needs both fixtures, so this is the one early exit. */
    if (!keys || !one)
        return 1;

    context = Particle_CreateContext(4, 64);
    CHECK(Particle_GetContextMaxParticleCount(context) == 64);
    Particle_SetContextMaxParticleCount(context, 32);
    CHECK(Particle_GetContextMaxParticleCount(context) == 32);

    prototype = Particle_NewPrototype(keys, size);
    CHECK(prototype != NULL);
    CHECK(Particle_NewPrototype("\x0a\xff\xff", 3) == NULL);
    CHECK(Particle_GetEmitterCount(prototype) == 2);
    CHECK(strcmp(Particle_GetMaterialPath(prototype, 0), "/a.materialc") == 0);
    CHECK(strcmp(Particle_GetTileSourcePath(prototype, 1), "/b.tilesourcec") == 0);
    Particle_SetMaterial(prototype, 0, &g_Material);
    Particle_SetTileSource(prototype, 0, &g_TileSource);
    CHECK(Particle_GetMaterial(prototype, 0) == &g_Material);
    CHECK(Particle_GetTileSource(prototype, 0) == &g_TileSource);
    /* Emitter 1 was given no material, so the pointer set on emitter 0 must not show up here. */
    CHECK(Particle_GetMaterial(prototype, 1) == NULL);

    decoded = Particle_NewPrototypeFromQDF(ParticleTestLoadMessage(one, one_size));
    CHECK(decoded != NULL && Particle_GetEmitterCount(decoded) == 1);

    /* Zeroed, because StateChanged increments m_Count without setting it first. On the heap,
       because the library frees it; main must not. */
    changes = (struct Changes*)calloc(1, sizeof(*changes));
    data.m_StateChangedCallback = StateChanged;
    data.m_UserData = changes;
    h = Particle_CreateInstance(context, prototype, &data);
    plain = Particle_CreateInstance(context, decoded, NULL);
    CHECK(h != 0 && plain != 0 && h != plain);
    CHECK(Particle_IsSleeping(context, h));

    Particle_SetPosition(context, h, &position);
    Particle_SetRotation(context, h, &rotation);
    Particle_SetScale(context, h, 1.0f);
    Particle_SetScaleAlongZ(context, h, true);
    Particle_StartInstance(context, h);
    CHECK(!Particle_IsSleeping(context, h));
    /* An emitter without an id is "emitter". */
    CHECK(g_Seen == changes && changes->m_LastId == Particle_Hash("emitter"));
    /* The start wakes both emitters, so awake is 2 before any update has run. */
    CHECK(changes->m_LastState == PARTICLE_EMITTER_STATE_PRESPAWN && changes->m_LastAwake == 2);

    /* Ten steps of 0.1 s give the play time near 1 s that is checked below. */
    for (updates = 0; updates < 10; ++updates)
        Particle_Update(context, 0.1f, Fetch);

    /* Room for the context's full limit: 32 particles of 216 bytes are 6912 bytes. */
    buffer = (unsigned char*)malloc(Particle_GetVertexBufferSize(32));
    Particle_GenerateVertexData(context, 0.1f, h, 0, &tint, buffer, Particle_GetVertexBufferSize(32), &offset,
                                PARTICLE_FORMAT_POS_COLOR_UV);
    /* A particle is six vertices of nine 4-byte floats: 6 * 36 = 216 bytes. A remainder would mean
       a partly written particle. */
    CHECK(offset > 0 && offset % 216 == 0);
    stats.m_StructSize = sizeof(stats);
    Particle_GetStats(context, &stats);
    CHECK(stats.m_Particles == offset / 216 && stats.m_MaxParticles == 32 && stats.m_StructSize == 12);
    instance_stats.m_StructSize = sizeof(instance_stats);
    Particle_GetInstanceStats(context, h, &instance_stats);
    /* A range, since ten additions of 0.1f need not sum to exactly 1. */
    CHECK(instance_stats.m_Time > 0.99f && instance_stats.m_Time < 1.01f);
    /* A built-in frame corner: x y z r g b a u v, v of vertex 0 is 1. */
    {
        float v[9];
        memcpy(v, buffer, sizeof(v));
        CHECK(v[7] == 0.0f && v[8] == 1.0f);
    }

    /* Constants are addressed by emitter id and name, both hashed. "emitter" matches because the
       fixture's emitter has no id of its own. The draw then reports one constant, and none after
       the reset. */
    Particle_SetRenderConstant(context, h, Particle_Hash("emitter"), Particle_Hash("tint"), &tint);
    Particle_RenderEmitter(context, h, 0, &drawn, Draw);
    CHECK(drawn.m_Calls == 1 && drawn.m_Vertices == offset / 36 && drawn.m_Constants == 1);
    CHECK(drawn.m_Texture == &g_Texture);
    Particle_ResetRenderConstant(context, h, Particle_Hash("emitter"), Particle_Hash("tint"));
    Particle_RenderEmitter(context, h, 0, &drawn, Draw);
    CHECK(drawn.m_Calls == 2 && drawn.m_Constants == 0);

    Particle_StopInstance(context, h);
    /* Waits for sleep for at most 30 updates, 3 s of play. The cap keeps an instance that stays
       awake from hanging the test, and the check after the loop tells how it ended. */
    for (updates = 0; updates < 30 && !Particle_IsSleeping(context, h); ++updates)
        Particle_Update(context, 0.1f, Fetch);
    CHECK(Particle_IsSleeping(context, h));
    /* The last look at the record: the instance reload below frees it, and g_Seen points to the
       same block. */
    CHECK(changes->m_LastState == PARTICLE_EMITTER_STATE_SLEEPING && changes->m_LastAwake == 0);

    Particle_ResetInstance(context, h);
    CHECK(Particle_IsSleeping(context, h));
    /* Swaps the contents from two emitters to one while the prototype pointer stays the same. The
       refused reload after it must not disturb that: the count is still 1 below. */
    CHECK(Particle_ReloadPrototype(prototype, one, one_size));
    CHECK(!Particle_ReloadPrototype(prototype, "\x0a\xff\xff", 3));
    /* Reload frees the callback's user data. */
    Particle_ReloadInstance(context, h, true);
    CHECK(Particle_GetEmitterCount(prototype) == 1);

    /* Handle 0 everywhere. */
    Particle_DestroyInstance(context, 0);
    Particle_ReloadInstance(context, 0, true);
    Particle_StartInstance(context, 0);
    Particle_StopInstance(context, 0);
    Particle_ResetInstance(context, 0);
    Particle_SetPosition(context, 0, &position);
    Particle_SetRotation(context, 0, &rotation);
    Particle_SetScale(context, 0, 2.0f);
    Particle_SetScaleAlongZ(context, 0, false);
    CHECK(Particle_IsSleeping(context, 0));
    /* Zeroed so that any write shows. The buffer size passed has room for one particle, so lack of
       space can't be the reason that nothing is written. */
    offset = 0;
    Particle_GenerateVertexData(context, 0.1f, 0, 0, &tint, buffer, 216, &offset, PARTICLE_FORMAT_POS_UV_COLOR);
    CHECK(offset == 0);
    Particle_SetRenderConstant(context, 0, 1, 2, &tint);
    Particle_ResetRenderConstant(context, 0, 1, 2);
    /* A time that play can't produce; finding it afterwards shows that the stats were left alone. */
    instance_stats.m_Time = -1.0f;
    Particle_GetInstanceStats(context, 0, &instance_stats);
    CHECK(instance_stats.m_Time == -1.0f);
    /* Logs its error, calls nothing. */
    Particle_RenderEmitter(context, 0, 0, &drawn, Draw);
    CHECK(drawn.m_Calls == 2);

    CHECK(Particle_GetVertexBufferSize(0) == 0);
    CHECK(Particle_GetVertexBufferSize(1) == 216);

    /* Goes from users to what they use: instances, then their context, then the prototypes they
       were created from. */
    Particle_DestroyInstance(context, h);
    Particle_DestroyInstance(context, plain);
    Particle_DestroyContext(context);
    Particle_DeletePrototype(prototype);
    Particle_DeletePrototype(decoded);
    free(buffer);
    free(keys);
    free(one);
    if (g_Failures == 0)
        printf("all checks passed\n");
    return g_Failures;
}
