// The particle effect component: each play makes an instance in the world's particle context that
// follows the game object; Update moves, starts, simulates and reaps them, and Render hands every
// emitter of every started instance to the render list, whose dispatch writes the vertices of each
// batch into the world's one vertex buffer and adds one render object per batch. "emitterc", the
// old emitter component, is accepted and does nothing.

#include <stdlib.h>
#include <string.h>

#include <particle/particle.h>
#include <qvlib/index_pool.h>
#include <qvlib/profile.h>
#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>
#include <qvsdk/qvlib/transform.h>
#include <render/render.h>

#include "gamesys/proto/particlefx_qdf.h"
#include "gamesys_private.h"
#include "components/comp_batch.h"
#include "components/comp_private.h"
#include "components/components.h"
#include "resources/res_textureset.h"
#include "scripts/script_particlefx.h"

namespace qvGameSystem
{
    // Number of records Play adds to m_Instances when it is full. Records can outnumber component
    // slots, since a component may be played again while an earlier effect of it is still running.
    static const uint32_t INSTANCE_CAPACITY_STEP = 4;

    // Slot state of one component, found by the index kept in the component's user data. It holds
    // nothing about a running effect, so one component can have several ParticleFXInstance records
    // at a time, or none.
    struct ParticleFXComponent
    {
        // Place relative to the game object, copied at create. SetInstanceTransform combines it
        // with the object's world transform on each Update.
        qvVMath::Point3        m_Position;
        qvVMath::Quat          m_Rotation;
        // Borrowed: Create takes no reference for it. Play takes one for the record it makes,
        // because that record can outlive this component.
        qvParticle::Prototype* m_Resource;
        // Set by the AddToUpdate callback and cleared again when the slot is reused by Create.
        // While it is 0, plays are recorded but not started.
        uint8_t                m_AddedToUpdate : 1;
    };

    // One play.
    struct ParticleFXInstance
    {
        // Null once its component has been destroyed: the effect then finishes on its own.
        qvGameObject::HInstance m_Instance;
        // The fragment of the url the play was sent to.
        qvHashId                m_ComponentId;
        // Handle into the world's m_ParticleContext, destroyed by DestroyRecord. It means nothing
        // to another world's context.
        qvParticle::HInstance   m_ParticleInstance;
        // One reference, taken at play.
        qvParticle::Prototype*  m_Prototype;
        // Slot in m_Components. Use it only while m_Instance is non-null: after the component is
        // destroyed the slot goes back to the pool and may belong to a new component.
        uint32_t                m_ComponentIndex;
        // Guards against starting the effect twice, keeps a waiting play from being reaped by
        // Update, and keeps its emitters out of Render until it has started.
        uint32_t                m_Started : 1;
    };

    // State shared by the callbacks of one world. m_Instances, the particle context and
    // m_EmitterCount must change together: a record stands for one live particle instance, one
    // prototype reference and that prototype's share of the emitter count.
    struct ParticleFXWorld
    {
        // Packed but unordered. Update removes records with EraseSwap and Play may grow the array,
        // so don't keep an index or a reference to a record across either.
        qvArray<ParticleFXInstance>           m_Instances;
        // Emptied at the start of every dispatch; one per batch.
        qvArray<qvRender::RenderObject>       m_RenderObjects;
        // Per render object slot, made on first use.
        qvArray<qvRender::HNamedConstantBuffer> m_ConstantBuffers;
        // Sized to full capacity when the world is made and not resized afterwards, so a slot
        // index stays good for the life of its component.
        qvArray<ParticleFXComponent>          m_Components;
        // Hands out the slots of m_Components. Create pops one and Destroy pushes it back.
        qvIndexPool<uint16_t>                 m_ComponentIndices;
        // Shared settings and the render context, passed in at NewWorld. DeleteWorld leaves it
        // alone, as the world doesn't own it.
        ParticleFXContext*                    m_Context;
        qvParticle::Context*                  m_ParticleContext;
        qvGraphics::HVertexBuffer             m_VertexBuffer;
        // CPU copy of the vertices, filled batch by batch and uploaded in one go at the end of a
        // dispatch. Its size is the number of bytes written so far, its capacity the limit given
        // to GenerateVertexData.
        qvArray<uint8_t>                      m_VertexData;
        qvGraphics::HVertexDeclaration        m_VertexDeclaration;
        // The emitters of every instance's prototype.
        uint32_t                              m_EmitterCount;
        // The dt of the latest Update, for the vertex generation.
        float                                 m_DT;
    };

    static qvResource::HFactory FactoryOf(ParticleFXWorld* world)
    {
        return world->m_Context->m_Factory;
    }

    // Transforms ------------------------------------------------------------------------------------

    // The instance at the game object's world transform times the component's local place; the
    // scale is the smallest of the three.
    static void SetInstanceTransform(ParticleFXWorld* world, const ParticleFXInstance& record,
                                     const ParticleFXComponent& component)
    {
        // The local scale is 1, so an effect's scale comes from the game object alone.
        qvTransform::Transform local(qvVMath::Vector3(component.m_Position), component.m_Rotation, 1.0f);
        // The object's transform is the left operand, so the local place is carried along by the
        // object. With an unrotated, unscaled object at (100, 50, 0) and a component at (10, 0,
        // 0), the effect sits at (110, 50, 0).
        qvTransform::Transform transform = qvTransform::Mul(qvGameObject::GetWorldTransform(record.m_Instance), local);
        qvParticle::Context* context = world->m_ParticleContext;
        qvParticle::SetPosition(context, record.m_ParticleInstance, qvVMath::Point3(transform.m_Translation));
        qvParticle::SetRotation(context, record.m_ParticleInstance, transform.m_Rotation);
        qvParticle::SetScale(context, record.m_ParticleInstance, transform.GetUniformScale());
        qvParticle::SetScaleAlongZ(context, record.m_ParticleInstance, qvGameObject::GetScaleAlongZ(record.m_Instance));
    }

    // World and components -------------------------------------------------------------------------

    static qvGameObject::Result CompParticleFXNewWorld(const qvGameObject::ComponentNewWorldParams* params)
    {
        ParticleFXContext* context = (ParticleFXContext*)params->m_Context;
        QV_ASSERT(params->m_Context);
        // Limits the component slots and sets the initial room for play records. The particle
        // context below is sized from the configured counts instead, so the two limits can differ.
        uint32_t capacity = GetWorldCapacity(context->m_MaxParticleFXCount, params);
        // The slot indices are 16 bits.
        if (capacity > 0xffff)
            capacity = 0xffff;
        uint32_t emitter_capacity = (uint16_t)context->m_MaxEmitterCount;
        ParticleFXWorld* world = new ParticleFXWorld();
        world->m_Context = context;
        world->m_Instances.SetCapacity(capacity);
        world->m_RenderObjects.SetCapacity(emitter_capacity);
        world->m_ConstantBuffers.SetCapacity(emitter_capacity);
        // The size is fixed at one entry per possible render object. A 0 entry marks a buffer not
        // made yet, which RenderBatch tests before it creates one.
        world->m_ConstantBuffers.SetSize(emitter_capacity);
        for (uint32_t i = 0; i < emitter_capacity; ++i)
            world->m_ConstantBuffers[i] = 0;
        world->m_Components.SetCapacity(capacity);
        // Slots are addressed by index and not appended, so the array has its full size from the
        // start.
        world->m_Components.SetSize(capacity);
        if (capacity > 0)
            memset((void*)world->m_Components.Begin(), 0, sizeof(ParticleFXComponent) * capacity);
        world->m_ComponentIndices.SetCapacity((uint16_t)capacity);
        world->m_ParticleContext = qvParticle::CreateContext(context->m_MaxParticleFXCount, context->m_MaxParticleCount);
        // Plays hand the context the handles of their Lua callbacks, which the module lets go.
        qvParticle::SetContextUserDataRelease(world->m_ParticleContext, ReleaseParticleFXCallback);
        // Room for the configured maximum of particles in the vertex format RenderBatch generates.
        // The GPU buffer and m_VertexData both get this size, so the upload at the end of a
        // dispatch fits the buffer made here.
        uint32_t vertex_bytes =
            qvParticle::GetVertexBufferSize(context->m_MaxParticleCount, qvParticle::PARTICLE_VERTEX_FORMAT_POS_COLOR_UV);
        qvGraphics::HContext graphics_context = qvRender::GetGraphicsContext(context->m_RenderContext);
        world->m_VertexBuffer =
            qvGraphics::NewVertexBuffer(graphics_context, vertex_bytes, 0, qvGraphics::BUFFER_USAGE_STREAM_DRAW);
        world->m_VertexData.SetCapacity(vertex_bytes);
        // Must agree with what GenerateVertexData writes for PARTICLE_VERTEX_FORMAT_POS_COLOR_UV:
        // 3 + 4 + 2 floats, or 36 bytes a vertex. Changing the format in RenderBatch means
        // changing this list and the size computed above too.
        qvGraphics::VertexElement elements[] = {
            {"position", 0, 3, qvGraphics::TYPE_FLOAT, false},
            {"color", 1, 4, qvGraphics::TYPE_FLOAT, true},
            {"texcoord0", 2, 2, qvGraphics::TYPE_FLOAT, true},
        };
        world->m_VertexDeclaration = qvGraphics::NewVertexDeclaration(graphics_context, elements, 3);
        world->m_EmitterCount = 0;
        world->m_DT = 0.0f;
        *params->m_World = world;
        return qvGameObject::RESULT_OK;
    }

    // Gives back what Play took for a record: its emitter count, its prototype reference and its
    // particle instance. The record itself stays in m_Instances, so the caller must erase it or
    // drop the whole array.
    static void DestroyRecord(ParticleFXWorld* world, ParticleFXInstance& record)
    {
        // Must come before the release: that may drop the last reference, after which the
        // prototype can't be asked for its emitter count.
        world->m_EmitterCount -= qvParticle::GetEmitterCount(record.m_Prototype);
        qvResource::Release(FactoryOf(world), record.m_Prototype);
        qvParticle::DestroyInstance(world->m_ParticleContext, record.m_ParticleInstance);
    }

    // Called with records possibly still present, both of live components and of destroyed ones
    // whose effects had not finished.
    static qvGameObject::Result CompParticleFXDeleteWorld(const qvGameObject::ComponentDeleteWorldParams* params)
    {
        ParticleFXWorld* world = (ParticleFXWorld*)params->m_World;
        // Runs before DestroyContext, because destroying the particle instances needs the context
        // they live in.
        for (uint32_t i = 0; i < world->m_Instances.Size(); ++i)
            DestroyRecord(world, world->m_Instances[i]);
        for (uint32_t i = 0; i < world->m_ConstantBuffers.Size(); ++i)
            qvRender::DeleteNamedConstantBuffer(world->m_ConstantBuffers[i]);
        qvParticle::DestroyContext(world->m_ParticleContext);
        qvGraphics::DeleteVertexBuffer(world->m_VertexBuffer);
        qvGraphics::DeleteVertexDeclaration(world->m_VertexDeclaration);
        delete world;
        return qvGameObject::RESULT_OK;
    }

    // Takes a slot and fills it in, without making an effect: that waits for a play message. With
    // no slot left it logs and fails, leaving the user data unwritten.
    static qvGameObject::Result CompParticleFXCreate(const qvGameObject::ComponentCreateParams* params)
    {
        ParticleFXWorld* world = (ParticleFXWorld*)params->m_World;
        if (world->m_ComponentIndices.Remaining() == 0)
        {
            qvLogError("ParticleFX could not be created since the buffer is full (%d).",
                       (int)world->m_Components.Size());
            return qvGameObject::RESULT_UNKNOWN_ERROR;
        }
        uint16_t index = world->m_ComponentIndices.Pop();
        ParticleFXComponent& component = world->m_Components[index];
        component.m_Position = params->m_Position;
        component.m_Rotation = params->m_Rotation;
        component.m_Resource = (qvParticle::Prototype*)params->m_Resource;
        // The slot may be a reused one whose previous owner had this bit set. Without the reset,
        // plays would start before the new component is added to update.
        component.m_AddedToUpdate = 0;
        *params->m_UserData = index;
        return qvGameObject::RESULT_OK;
    }

    // Detaches the component's running effects instead of removing them, then frees the slot. The
    // records stay in m_Instances until Update finds them asleep.
    static qvGameObject::Result CompParticleFXDestroy(const qvGameObject::ComponentDestroyParams* params)
    {
        ParticleFXWorld* world = (ParticleFXWorld*)params->m_World;
        uint32_t index = (uint32_t)*params->m_UserData;
        // The component's effects finish their cycle without it; Update reaps them once asleep.
        for (uint32_t i = 0; i < world->m_Instances.Size(); ++i)
        {
            ParticleFXInstance& record = world->m_Instances[i];
            if (record.m_Instance != params->m_Instance || record.m_ComponentIndex != index)
                continue;
            // Clearing this is what makes reusing the slot possible. The record keeps its old
            // m_ComponentIndex, but Update no longer reads the component through it, and a later
            // owner of the slot won't match it here.
            record.m_Instance = 0;
            qvParticle::RetireInstance(world->m_ParticleContext, record.m_ParticleInstance);
        }
        // Comes last, once no record with a live m_Instance refers to the slot.
        world->m_ComponentIndices.Push((uint16_t)index);
        return qvGameObject::RESULT_OK;
    }

    // Only sets the bit. Plays that arrived earlier are started by the next Update, and later ones
    // start directly in Play.
    static qvGameObject::Result CompParticleFXAddToUpdate(const qvGameObject::ComponentAddToUpdateParams* params)
    {
        ParticleFXWorld* world = (ParticleFXWorld*)params->m_World;
        world->m_Components[(uint32_t)*params->m_UserData].m_AddedToUpdate = 1;
        return qvGameObject::RESULT_OK;
    }

    // Update ------------------------------------------------------------------------------------------

    // The flipbook of an emitter: its tile source is a texture set.
    static int FetchAnimation(void* tile_source, qvHashId animation, qvParticle::AnimationData* out_data)
    {
        // The particle library hands back the tile source as an untyped pointer, so the cast holds
        // only if emitters' tile sources are texture set resources.
        const TextureSetResource* texture_set = (const TextureSetResource*)tile_source;
        uint32_t index = 0;
        // On this and the next failure the function returns a negative value and leaves out_data
        // untouched.
        if (!GetTextureSetAnimation(texture_set, animation, &index))
            return -1;
        const qvTextureSetQDF::TextureSet* message = texture_set->m_TextureSet;
        if (message->m_TexCoords.m_Count == 0)
            return -1000;
        const qvTextureSetQDF::TextureSetAnimation& data = message->m_Animations.m_Data[index];
        out_data->m_Texture = texture_set->m_Texture;
        // The coordinates and dimensions are pointers into the texture set's own message, not
        // copies, so they are good only as long as that message is.
        out_data->m_TexCoords = (float*)message->m_TexCoords.m_Data;
        out_data->m_TexDims = (float*)message->m_TexDims.m_Data;
        out_data->m_Playback = (uint32_t)data.m_Playback;
        out_data->m_TileWidth = data.m_Width;
        out_data->m_TileHeight = data.m_Height;
        out_data->m_StartTile = data.m_Start;
        out_data->m_EndTile = data.m_End;
        out_data->m_FPS = data.m_Fps;
        out_data->m_HFlip = data.m_FlipHorizontal;
        out_data->m_VFlip = data.m_FlipVertical;
        out_data->m_StructSize = sizeof(qvParticle::AnimationData);
        return 0;
    }

    // Works in three passes: place the live effects and start the waiting ones, simulate the whole
    // context once, then remove what has finished. Placing comes first so that particles emitted
    // in this step use the object's current transform.
    static qvGameObject::Result CompParticleFXUpdate(const qvGameObject::ComponentsUpdateParams* params,
                                                     qvGameObject::ComponentsUpdateResult* update_result)
    {
        (void)update_result;
        ParticleFXWorld* world = (ParticleFXWorld*)params->m_World;
        float dt = params->m_UpdateContext->m_DT;
        // Stored before the early return, so that it is up to date for rendering even when there
        // is nothing to simulate.
        world->m_DT = dt;
        if (world->m_Instances.Empty())
            return qvGameObject::RESULT_OK;
        qvParticle::Context* context = world->m_ParticleContext;
        for (uint32_t i = 0; i < world->m_Instances.Size(); ++i)
        {
            ParticleFXInstance& record = world->m_Instances[i];
            // An effect whose component is gone has no transform to follow and stays where it was
            // last placed. The simulation below still covers it, which is how it gets to finish.
            if (record.m_Instance == 0)
                continue;
            const ParticleFXComponent& component = world->m_Components[record.m_ComponentIndex];
            SetInstanceTransform(world, record, component);
            // Picks up plays sent before the component was added to update. Plays sent afterwards
            // were started in Play and have m_Started set already.
            if (component.m_AddedToUpdate && !record.m_Started)
            {
                qvParticle::StartInstance(context, record.m_ParticleInstance);
                record.m_Started = 1;
            }
        }
        // One call for the whole context, so it comes after the loop has placed every live effect.
        // FetchAnimation is called back for the flipbook data.
        qvParticle::Update(context, dt, FetchAnimation);
        for (uint32_t i = 0; i < world->m_Instances.Size();)
        {
            ParticleFXInstance& record = world->m_Instances[i];
            // Being asleep is not enough. A play still waiting for AddToUpdate has m_Started 0 and
            // a live m_Instance, so it is kept. If its component is destroyed first, m_Instance
            // becomes 0 and the record can go, although it never started.
            if (qvParticle::IsSleeping(context, record.m_ParticleInstance) && (record.m_Started || record.m_Instance == 0))
            {
                DestroyRecord(world, record);
                // Moves the last record into position i, so i is not advanced and the moved record
                // is examined next. With three records and the first one finished, the third is
                // looked at as the new record 0.
                world->m_Instances.EraseSwap(i);
                continue;
            }
            ++i;
        }
        return qvGameObject::RESULT_OK;
    }

    // Render -----------------------------------------------------------------------------------------

    static void RenderBatch(ParticleFXWorld* world, qvRender::HRenderContext render_context,
                            const qvRender::RenderListEntry* buf, const uint32_t* begin, const uint32_t* end)
    {
        // The render object array has a slot per emitter Render let through.
        QV_ASSERT(!world->m_RenderObjects.Full());
        // The byte limit of the whole array, not of this batch: the batches of a dispatch fill it
        // one after another.
        uint32_t vertex_bytes = world->m_VertexData.Capacity();
        // Where this batch begins, in vertices. If earlier batches wrote 12 vertices and this one
        // adds 6, the render object starts at 12 and its count is 18 - 12 = 6.
        uint32_t first_vertex = world->m_VertexData.Size() / qvParticle::VERTEX_SIZE;
        for (const uint32_t* i = begin; i != end; ++i)
        {
            const qvParticle::EmitterRenderData* data = (const qvParticle::EmitterRenderData*)buf[*i].m_UserData;
            // Goes in as the write position and comes back as the new end of the data. Storing it
            // as the array's size lets the next emitter continue right behind.
            uint32_t offset = world->m_VertexData.Size();
            qvParticle::GenerateVertexData(world->m_ParticleContext, world->m_DT, data->m_Instance, data->m_EmitterIndex,
                                           qvVMath::Vector4(1.0f, 1.0f, 1.0f, 1.0f), world->m_VertexData.Begin(),
                                           vertex_bytes, &offset, qvParticle::PARTICLE_VERTEX_FORMAT_POS_COLOR_UV);
            world->m_VertexData.SetSize(offset);
        }
        // The first entry supplies material, texture, blend mode and constants for the whole
        // batch, so the entries grouped under one batch key must agree on them.
        const qvParticle::EmitterRenderData* first = (const qvParticle::EmitterRenderData*)buf[*begin].m_UserData;
        uint32_t slot = world->m_RenderObjects.Size();
        // Stays within the capacity reserved at NewWorld, so the array doesn't move. That matters
        // because AddToRender is given the address of an element.
        world->m_RenderObjects.SetSize(slot + 1);
        qvRender::RenderObject& render_object = world->m_RenderObjects[slot];
        // The slot can still hold the render object of an earlier dispatch, so its fields are
        // reset before they are filled in.
        render_object.Init();
        render_object.m_Material = (qvRender::HMaterial)first->m_Material;
        render_object.m_Textures[0] = (qvGraphics::HTexture)first->m_Texture;
        render_object.m_VertexStart = first_vertex;
        render_object.m_VertexCount = world->m_VertexData.Size() / qvParticle::VERTEX_SIZE - first_vertex;
        render_object.m_VertexBuffer = world->m_VertexBuffer;
        render_object.m_VertexDeclaration = world->m_VertexDeclaration;
        render_object.m_PrimitiveType = qvGraphics::PRIMITIVE_TRIANGLES;
        render_object.m_SetBlendFactors = 1;
        // An unknown mode is logged but doesn't stop the batch: the render object is still added
        // below.
        if (!GetBlendFactors(first->m_BlendMode, true, &render_object.m_SourceBlendFactor,
                             &render_object.m_DestinationBlendFactor))
            qvLogError("Unknown blend mode: %d\n", (int)first->m_BlendMode);

        // Buffers belong to the slot, not to an emitter, and are kept from frame to frame. The
        // same slot can serve another effect next time.
        qvRender::HNamedConstantBuffer& constants = world->m_ConstantBuffers[slot];
        if (constants == 0)
            constants = qvRender::NewNamedConstantBuffer();
        // Drops the constants of the slot's previous user, which would otherwise carry over to a
        // batch that doesn't set them.
        qvRender::ClearNamedConstantBuffer(constants);
        for (uint32_t i = 0; i < first->m_RenderConstantCount; ++i)
            qvRender::SetNamedConstant(constants, first->m_RenderConstants[i].m_NameHash,
                                       &first->m_RenderConstants[i].m_Value, 1);
        render_object.m_ConstantBuffer = constants;
        qvRender::AddToRender(render_context, &render_object);
    }

    // Called for one begin, then the batches, then one end. The begin step empties what the
    // batches append to, and the end step uploads the result.
    static void RenderListDispatch(qvRender::RenderListDispatchParams& params)
    {
        ParticleFXWorld* world = (ParticleFXWorld*)params.m_UserData;
        switch (params.m_Operation)
        {
        case qvRender::RENDER_LIST_OPERATION_BEGIN:
            // A size of 0 with no data empties the buffer before the new contents are sent at the
            // end of the dispatch.
            qvGraphics::SetVertexBufferData(world->m_VertexBuffer, 0, 0, qvGraphics::BUFFER_USAGE_STREAM_DRAW);
            world->m_VertexData.SetSize(0);
            world->m_RenderObjects.SetSize(0);
            break;
        case qvRender::RENDER_LIST_OPERATION_BATCH:
            RenderBatch(world, params.m_Context, params.m_Buf, params.m_Begin, params.m_End);
            break;
        case qvRender::RENDER_LIST_OPERATION_END:
        {
            uint32_t bytes = world->m_VertexData.Size();
            // The render objects were added before this upload and hold only a vertex range and
            // the buffer handle, so the data has to be in place by the time they are drawn, not
            // when they are added.
            qvGraphics::SetVertexBufferData(world->m_VertexBuffer, bytes, world->m_VertexData.Begin(),
                                            qvGraphics::BUFFER_USAGE_STREAM_DRAW);
            QV_PROFILE_COUNTER("ParticleFXVertexBuffer", bytes);
            break;
        }
        default:
            break;
        }
    }

    // Adapter for the particle library's debug drawing. user_context is the render context that
    // Render passes to DebugRender, and the one colour is used for both ends of the line.
    static void RenderLine(void* user_context, const qvVMath::Point3& start, const qvVMath::Point3& end,
                           const qvVMath::Vector4& color)
    {
        qvRender::Line3D((qvRender::HRenderContext)user_context, start, end, color, color);
    }

    static qvGameObject::Result CompParticleFXRender(const qvGameObject::ComponentsRenderParams* params)
    {
        ParticleFXWorld* world = (ParticleFXWorld*)params->m_World;
        ParticleFXContext* context = world->m_Context;
        // The limit is the capacity of m_RenderObjects. In the worst case each emitter forms its
        // own batch and needs its own slot, so passing this check guarantees enough slots for
        // RenderBatch. With a capacity of 5, two effects of three emitters (6) draw nothing.
        uint32_t capacity = world->m_RenderObjects.Capacity();
        // Past the render objects nothing of the world is drawn, not only the emitters in excess.
        if (capacity < world->m_EmitterCount)
        {
            qvLogWarning("Max number of emitters reached (%u), some objects will not be rendered. Increase the capacity "
                         "with particle_fx.max_emitter_count",
                         capacity);
            return qvGameObject::RESULT_UNKNOWN_ERROR;
        }
        qvRender::HRenderContext render_context = context->m_RenderContext;
        // Comes before the test for zero emitters but after the limit, so exceeding the limit
        // turns off the debug lines as well.
        if (context->m_Debug)
            qvParticle::DebugRender(world->m_ParticleContext, render_context, RenderLine);
        if (world->m_EmitterCount == 0)
            return qvGameObject::RESULT_OK;
        // Reserves for the upper bound. Emitters of plays not yet started are counted too, and
        // emitters without render data are skipped, so fewer entries may be written.
        qvRender::RenderListEntry* entries = qvRender::RenderListAlloc(render_context, world->m_EmitterCount);
        uint8_t dispatch = qvRender::RenderListMakeDispatch(render_context, RenderListDispatch, world);
        qvRender::RenderListEntry* write = entries;
        for (uint32_t i = 0; i < world->m_Instances.Size(); ++i)
        {
            const ParticleFXInstance& record = world->m_Instances[i];
            if (!record.m_Started)
                continue;
            uint32_t emitter_count = qvParticle::GetEmitterCount(record.m_Prototype);
            for (uint32_t e = 0; e < emitter_count; ++e)
            {
                qvParticle::EmitterRenderData* data = 0;
                qvParticle::GetEmitterRenderData(world->m_ParticleContext, record.m_ParticleInstance, e, &data);
                if (data == 0)
                    continue;
                // The fourth column of the world transform is the emitter's translation.
                const qvVMath::Vector4& translation = data->m_WorldTransform.col[3];
                write->m_WorldPosition = qvVMath::Point3(translation.x, translation.y, translation.z);
                write->m_Order = 0;
                // Only the pointer travels in the entry and RenderBatch reads through it later, so
                // the render data must stay valid until the list has been dispatched.
                write->m_UserData = (uint64_t)(uintptr_t)data;
                // Entries with equal keys can be drawn as one batch, which is why RenderBatch may
                // take its state from the first of them.
                write->m_BatchKey = data->m_MixedHash;
                write->m_TagListKey = qvRender::GetMaterialTagListKey((qvRender::HMaterial)data->m_Material);
                write->m_Dispatch = dispatch;
                write->m_MinorOrder = 0;
                write->m_MajorOrder = qvRender::RENDER_LIST_MAJOR_ORDER_WORLD;
                ++write;
            }
        }
        // Passes on just the entries written, from entries up to but not including write. The
        // unused tail of the allocation is left out.
        qvRender::RenderListSubmit(render_context, entries, write);
        return qvGameObject::RESULT_OK;
    }

    // Messages -----------------------------------------------------------------------------------------

    static void Play(ParticleFXWorld* world, qvGameObject::HInstance instance, uint32_t component_index,
                     const qvMessage::Message* message)
    {
        // Play makes one effect for the component: it reads the optional callback, creates the
        // particle instance, records it, places it and starts it if the component is in update.
        // The slot is only read here.
        ParticleFXComponent& component = world->m_Components[component_index];
        // Both fields zero means a play without a callback. They are filled in together or not at
        // all.
        qvParticle::EmitterStateChangedData state_changed = {0, 0};
        // Exactly the callback record's size tells a play with a callback; a stale handle plays
        // without one.
        if (message->m_DataSize == sizeof(ParticleFXPlayCallback))
        {
            ParticleFXPlayCallback record;
            memcpy((void*)&record, message->m_Data, sizeof(record));
            if (IsParticleFXCallbackValid(record.m_Callback))
            {
                state_changed.m_StateChangedCallback = ParticleFXStateChanged;
                // The callback handle travels as the value of the pointer itself, so there is no
                // allocation to free, only the handle to release.
                state_changed.m_UserData = (void*)(uintptr_t)record.m_Callback;
            }
        }
        qvParticle::HInstance handle =
            qvParticle::CreateInstance(world->m_ParticleContext, component.m_Resource, &state_changed);
        if (handle == qvParticle::INVALID_INSTANCE)
        {
            // A full context logged it; the play's callback goes with it.
            if (state_changed.m_UserData)
                ReleaseParticleFXCallback(state_changed.m_UserData);
            // Nothing else needs undoing here, since the record, the prototype reference and the
            // emitter count all come after this point.
            return;
        }
        if (world->m_Instances.Full())
            world->m_Instances.OffsetCapacity(INSTANCE_CAPACITY_STEP);
        ParticleFXInstance record;
        record.m_Instance = instance;
        record.m_ComponentId = message->m_Receiver.m_Fragment;
        record.m_ParticleInstance = handle;
        record.m_Prototype = component.m_Resource;
        // The record can outlive the component the pointer was copied from, so it needs its own
        // reference. DestroyRecord releases it.
        qvResource::IncRef(FactoryOf(world), record.m_Prototype);
        record.m_ComponentIndex = component_index;
        // Agrees with the start at the end of this function. If it is 0, Update starts the effect
        // once the component has been added to update.
        record.m_Started = component.m_AddedToUpdate;
        world->m_Instances.Push(record);
        // Counted even if the effect hasn't started, so Render's limit and allocation cover it as
        // soon as it does. DestroyRecord subtracts the same prototype's count.
        world->m_EmitterCount += qvParticle::GetEmitterCount(record.m_Prototype);
        // Must come before StartInstance, so that the effect begins at the game object's place
        // without waiting for the next Update.
        SetInstanceTransform(world, record, component);
        if (component.m_AddedToUpdate)
            qvParticle::StartInstance(world->m_ParticleContext, handle);
    }

    // Handles play, stop, set constant and reset constant. Other messages are ignored, and the
    // result is OK in every case, even when no effect matched.
    static qvGameObject::Result CompParticleFXOnMessage(const qvGameObject::ComponentOnMessageParams* params)
    {
        ParticleFXWorld* world = (ParticleFXWorld*)params->m_World;
        const qvMessage::Message* message = params->m_Message;
        qvGameObject::HInstance instance = params->m_Instance;
        qvParticle::Context* context = world->m_ParticleContext;
        // The field-less messages are told by their ids, whatever their payload's size.
        if (message->m_Id == qvGameSystemQDF::PlayParticleFx::m_QDFDescriptor->m_NameHash)
        {
            Play(world, instance, (uint32_t)*params->m_UserData, message);
        }
        else if (message->m_Id == qvGameSystemQDF::StopParticleFx::m_QDFDescriptor->m_NameHash)
        {
            // Stops every play of this component on this object, told apart from the object's
            // other components by the url fragment. The records stay until Update finds them
            // asleep.
            for (uint32_t i = 0; i < world->m_Instances.Size(); ++i)
            {
                const ParticleFXInstance& record = world->m_Instances[i];
                if (record.m_Instance == instance && record.m_ComponentId == message->m_Receiver.m_Fragment)
                    qvParticle::StopInstance(context, record.m_ParticleInstance);
            }
        }
        else if (IsMessage(message, qvGameSystemQDF::SetConstantParticleFx::m_QDFDescriptor))
        {
            const qvGameSystemQDF::SetConstantParticleFx* set = (const qvGameSystemQDF::SetConstantParticleFx*)message->m_Data;
            qvVMath::Vector4 value(set->m_Value.m_X, set->m_Value.m_Y, set->m_Value.m_Z, set->m_Value.m_W);
            // Unlike stop, the constant messages match on the game object alone, so effects of its
            // other particle components are reached too. Constants go to running instances and not
            // to the component, so a later play doesn't inherit them.
            bool found = false;
            for (uint32_t i = 0; i < world->m_Instances.Size(); ++i)
            {
                const ParticleFXInstance& record = world->m_Instances[i];
                if (record.m_Instance != instance)
                    continue;
                qvParticle::SetRenderConstant(context, record.m_ParticleInstance, set->m_EmitterId, set->m_NameHash, value);
                found = true;
            }
            if (!found)
                qvLogWarning("Particle FX to set constant for could not be found. You need to start playing it before "
                             "setting constants.");
        }
        else if (IsMessage(message, qvGameSystemQDF::ResetConstantParticleFx::m_QDFDescriptor))
        {
            const qvGameSystemQDF::ResetConstantParticleFx* reset =
                (const qvGameSystemQDF::ResetConstantParticleFx*)message->m_Data;
            bool found = false;
            for (uint32_t i = 0; i < world->m_Instances.Size(); ++i)
            {
                const ParticleFXInstance& record = world->m_Instances[i];
                if (record.m_Instance != instance)
                    continue;
                qvParticle::ResetRenderConstant(context, record.m_ParticleInstance, reset->m_EmitterId,
                                                reset->m_NameHash);
                found = true;
            }
            if (!found)
                qvLogWarning("Particle FX to reset constant for could not be found.");
        }
        return qvGameObject::RESULT_OK;
    }

    // Restarts nothing on the component side: components and records keep their prototype
    // pointers, and only the particle instances made from the reloaded resource are rebuilt.
    static void CompParticleFXOnReload(const qvGameObject::ComponentOnReloadParams* params)
    {
        ParticleFXWorld* world = (ParticleFXWorld*)params->m_World;
        // Recounted from zero because the old emitter count of the reloaded prototype can no
        // longer be asked for. If two plays use a prototype going from 2 to 3 emitters and a third
        // play has 1, the total goes from 5 to 7.
        world->m_EmitterCount = 0;
        for (uint32_t i = 0; i < world->m_Instances.Size(); ++i)
        {
            ParticleFXInstance& record = world->m_Instances[i];
            // The other records are left running, but they are still included in the new count
            // below.
            if (record.m_Prototype == params->m_Resource)
                qvParticle::ReloadInstance(world->m_ParticleContext, record.m_ParticleInstance, true);
            world->m_EmitterCount += qvParticle::GetEmitterCount(record.m_Prototype);
        }
    }

    // Installs the callbacks that share ParticleFXWorld as their world and a slot index as user
    // data. A new callback on this type has to follow the same two conventions.
    void CompParticleFXSetCallbacks(qvGameObject::ComponentType* type)
    {
        type->m_NewWorldFunction = CompParticleFXNewWorld;
        type->m_DeleteWorldFunction = CompParticleFXDeleteWorld;
        type->m_CreateFunction = CompParticleFXCreate;
        type->m_DestroyFunction = CompParticleFXDestroy;
        type->m_AddToUpdateFunction = CompParticleFXAddToUpdate;
        type->m_UpdateFunction = CompParticleFXUpdate;
        type->m_RenderFunction = CompParticleFXRender;
        type->m_OnMessageFunction = CompParticleFXOnMessage;
        type->m_OnReloadFunction = CompParticleFXOnReload;
    }

    // "emitterc" ---------------------------------------------------------------------------------------

    static qvGameObject::Result CompEmitterNewWorld(const qvGameObject::ComponentNewWorldParams* params)
    {
        (void)params;
        // No world is written to the params, so the other callbacks of this type must not read
        // one.
        return qvGameObject::RESULT_OK;
    }

    static qvGameObject::Result CompEmitterDeleteWorld(const qvGameObject::ComponentDeleteWorldParams* params)
    {
        (void)params;
        return qvGameObject::RESULT_OK;
    }

    static qvGameObject::Result CompEmitterCreate(const qvGameObject::ComponentCreateParams* params)
    {
        (void)params;
        // Leaves the user data alone and reports success, so a game object holding such a
        // component can still be created.
        return qvGameObject::RESULT_OK;
    }

    static qvGameObject::Result CompEmitterDestroy(const qvGameObject::ComponentDestroyParams* params)
    {
        (void)params;
        return qvGameObject::RESULT_OK;
    }

    static qvGameObject::Result CompEmitterOnMessage(const qvGameObject::ComponentOnMessageParams* params)
    {
        (void)params;
        return qvGameObject::RESULT_OK;
    }

    // Sets no update, render or reload callback, as this type has no state for them to work on.
    // Messages sent to it are accepted and dropped.
    void CompEmitterSetCallbacks(qvGameObject::ComponentType* type)
    {
        type->m_NewWorldFunction = CompEmitterNewWorld;
        type->m_DeleteWorldFunction = CompEmitterDeleteWorld;
        type->m_CreateFunction = CompEmitterCreate;
        type->m_DestroyFunction = CompEmitterDestroy;
        type->m_OnMessageFunction = CompEmitterOnMessage;
    }
}
