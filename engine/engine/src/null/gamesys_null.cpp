/*
 * Stands in for the game system layer with little or no real behaviour behind its functions.
 * RegisterResourceTypes hands the factory a table of create and destroy functions; whatever a
 * create function stores with SetResource is what the matching destroy function later takes back
 * and releases. Input bindings and gamepad maps are really parsed from their messages, while fonts
 * and display profiles only become small placeholder blocks. The component, script library and
 * window entry points do little more than call NullLayer::Trace, and NullLayer::Fails can make
 * chosen steps report failure so that a caller's error paths run.
 */
#include "gamesys_null.h"

#include <stdlib.h>

#include <qdf/qdf.h>
#include <qvsdk/qvlib/log.h>

#include "input/proto/input_qdf.h"

#include "null_layer.h"

namespace qvGameSystem
{
    // The rendering types' resources until rendering exists: a block that only remembers it was
    // loaded.
    struct HeldBytes
    {
        // Length of the loaded data, not of this block. A 2000-byte file gives m_Size 2000, while
        // the size reported for the resource is sizeof(HeldBytes), 4 bytes.
        uint32_t m_Size;
    };

    // Serves fonts, through FontCreate, and display profiles directly. The data itself is not
    // kept, only its length. The block comes from malloc, so it has to be released by HeldDestroy,
    // which uses free.
    static qvResource::Result HeldCreate(const qvResource::ResourceCreateParams* params)
    {
        HeldBytes* held = (HeldBytes*)malloc(sizeof(HeldBytes));
        held->m_Size = params->m_BufferSize;
        params->m_Resource->SetResource(held);
        params->m_Resource->SetResourceSize(sizeof(HeldBytes));
        return qvResource::RESULT_OK;
    }

    static qvResource::Result HeldDestroy(const qvResource::ResourceDestroyParams* params)
    {
        free(params->m_Resource->GetResource());
        return qvResource::RESULT_OK;
    }

    static qvResource::Result FontCreate(const qvResource::ResourceCreateParams* params)
    {
        // Checked before HeldCreate allocates, so a font made to fail leaves no block behind and
        // no resource set.
        if (qvEngine::NullLayer::Fails("gamesys.fontc"))
            return qvResource::RESULT_FORMAT_ERROR;
        return HeldCreate(params);
    }

    // The resource owns both the prototype block and the script instance inside it. Draw reads
    // m_Instance through the engine's prototype, and a non-null one takes the place of its default
    // clear and draw.
    static qvResource::Result RenderPrototypeCreate(const qvResource::ResourceCreateParams* params)
    {
        RenderScriptPrototype* prototype = (RenderScriptPrototype*)malloc(sizeof(RenderScriptPrototype));
        // The cast holds only because RegisterResourceTypes registers this type with the render
        // context; another context there would be misread here without a compile error.
        prototype->m_Instance = qvRender::NewRenderScriptInstance((qvRender::HRenderContext)params->m_Context);
        params->m_Resource->SetResource(prototype);
        params->m_Resource->SetResourceSize(sizeof(RenderScriptPrototype));
        return qvResource::RESULT_OK;
    }

    static qvResource::Result RenderPrototypeDestroy(const qvResource::ResourceDestroyParams* params)
    {
        RenderScriptPrototype* prototype = (RenderScriptPrototype*)params->m_Resource->GetResource();
        // The instance goes first, since its handle is stored in the block freed on the next line.
        qvRender::DeleteRenderScriptInstance(prototype->m_Instance);
        free(prototype);
        return qvResource::RESULT_OK;
    }

    // Shared by create and recreate. On success the caller owns the message in out and must
    // release it with FreeMessage; any parse failure is reported as a format error, whatever the
    // underlying result was.
    static qvResource::Result LoadInputBinding(const void* buffer, uint32_t size, qvInputQDF::InputBinding** out)
    {
        *out = 0;
        if (qvQDF::LoadMessage(buffer, size, qvInputQDF::InputBinding::m_QDFDescriptor, (void**)out) != qvQDF::RESULT_OK)
            return qvResource::RESULT_FORMAT_ERROR;
        return qvResource::RESULT_OK;
    }

    static qvResource::Result InputBindingCreate(const qvResource::ResourceCreateParams* params)
    {
        qvInputQDF::InputBinding* message;
        qvResource::Result result = LoadInputBinding(params->m_Buffer, params->m_BufferSize, &message);
        if (result != qvResource::RESULT_OK)
            return result;
        // The binding is made only after the data has parsed, so a malformed file returns early
        // with nothing to delete.
        qvInput::HBinding binding = qvInput::NewBinding((qvInput::HContext)params->m_Context);
        qvInput::SetBinding(binding, message);
        // The message is only needed while the binding is being set up. The resource is the
        // binding, not the message, so it is freed here rather than in InputBindingDestroy.
        qvQDF::FreeMessage(message);
        params->m_Resource->SetResource(binding);
        return qvResource::RESULT_OK;
    }

    static qvResource::Result InputBindingDestroy(const qvResource::ResourceDestroyParams* params)
    {
        qvInput::DeleteBinding((qvInput::HBinding)params->m_Resource->GetResource());
        return qvResource::RESULT_OK;
    }

    // Reloads into the existing binding instead of making a new one, so the handle stays the same
    // for whoever holds it. Parsing comes first: if the new data is malformed, the binding is
    // never touched and keeps its earlier setup.
    static qvResource::Result InputBindingRecreate(const qvResource::ResourceRecreateParams* params)
    {
        qvInputQDF::InputBinding* message;
        qvResource::Result result = LoadInputBinding(params->m_Buffer, params->m_BufferSize, &message);
        if (result != qvResource::RESULT_OK)
            return result;
        qvInput::SetBinding((qvInput::HBinding)params->m_Resource->GetResource(), message);
        qvQDF::FreeMessage(message);
        return qvResource::RESULT_OK;
    }

    static qvResource::Result GamepadMapsCreate(const qvResource::ResourceCreateParams* params)
    {
        void* message = 0;
        if (qvQDF::LoadMessage(params->m_Buffer, params->m_BufferSize, qvInputQDF::GamepadMaps::m_QDFDescriptor,
                               &message) != qvQDF::RESULT_OK)
            return qvResource::RESULT_FORMAT_ERROR;
        // Here the parsed message is itself the resource, so unlike in InputBindingCreate it must
        // outlive this function. GamepadMapsDestroy frees it.
        params->m_Resource->SetResource(message);
        return qvResource::RESULT_OK;
    }

    static qvResource::Result GamepadMapsDestroy(const qvResource::ResourceDestroyParams* params)
    {
        qvQDF::FreeMessage(params->m_Resource->GetResource());
        return qvResource::RESULT_OK;
    }

    // One row per resource type. The context is not part of the row; the registration loop picks
    // it from the create function. A null m_Recreate means the type supplies no reload function.
    struct TypeEntry
    {
        const char*                     m_Extension;
        qvResource::FResourceCreate     m_Create;
        qvResource::FResourceDestroy    m_Destroy;
        qvResource::FResourceRecreate   m_Recreate;
    };

    qvResource::Result RegisterResourceTypes(qvResource::HFactory factory, qvRender::HRenderContext render_context,
                                             qvInput::HContext input_context, PhysicsContext* physics_context)
    {
        (void)physics_context;
        qvEngine::NullLayer::Trace("gamesys.RegisterResourceTypes");
        // Tested before the loop, so a forced failure registers nothing. It logs in the same form
        // as a real failure on the first row of the table.
        if (qvEngine::NullLayer::Fails("gamesys.RegisterResourceTypes"))
        {
            qvLogError("Unable to register resource type: %s (%s)", "fontc",
                       qvResource::ResultToString(qvResource::RESULT_INVAL));
            return qvResource::RESULT_INVAL;
        }
        const TypeEntry types[] = {
            {"fontc", FontCreate, HeldDestroy, 0},
            {"renderc", RenderPrototypeCreate, RenderPrototypeDestroy, 0},
            {"display_profilesc", HeldCreate, HeldDestroy, 0},
            {"input_bindingc", InputBindingCreate, InputBindingDestroy, InputBindingRecreate},
            {"gamepadsc", GamepadMapsCreate, GamepadMapsDestroy, 0},
        };
        for (const TypeEntry& type : types)
        {
            void* context = 0;
            // Only the two create functions that cast m_Context get one. The rest are registered
            // with null, so a new type that needs a context must be added to this chain as well as
            // to the table.
            if (type.m_Create == RenderPrototypeCreate)
                context = render_context;
            else if (type.m_Create == InputBindingCreate)
                context = input_context;
            qvResource::Result result = qvResource::RegisterType(factory, type.m_Extension, context, 0, type.m_Create, 0,
                                                                 type.m_Destroy, type.m_Recreate);
            if (result != qvResource::RESULT_OK)
            {
                qvLogError("Unable to register resource type: %s (%s)", type.m_Extension,
                           qvResource::ResultToString(result));
                // Stops at the first failure without undoing earlier rows: if display_profilesc
                // fails, fontc and renderc stay registered, and input_bindingc and gamepadsc are
                // never tried.
                return result;
            }
        }
        return qvResource::RESULT_OK;
    }

    // Registers no component types: success only means that no failure was asked for, and none of
    // the contexts is read.
    qvGameObject::Result RegisterComponentTypes(qvResource::HFactory factory, qvGameObject::HRegister regist,
                                                qvRender::HRenderContext render_context,
                                                PhysicsContext* physics_context, ParticleFXContext* particlefx_context,
                                                SpriteContext* sprite_context,
                                                CollectionProxyContext* collection_proxy_context,
                                                FactoryContext* factory_context,
                                                CollectionFactoryContext* collection_factory_context,
                                                ModelContext* model_context, MeshContext* mesh_context,
                                                LabelContext* label_context, TilemapContext* tilemap_context,
                                                SoundContext* sound_context)
    {
        (void)factory;
        (void)regist;
        (void)render_context;
        (void)physics_context;
        (void)particlefx_context;
        (void)sprite_context;
        (void)collection_proxy_context;
        (void)factory_context;
        (void)collection_factory_context;
        (void)model_context;
        (void)mesh_context;
        (void)label_context;
        (void)tilemap_context;
        (void)sound_context;
        qvEngine::NullLayer::Trace("gamesys.RegisterComponentTypes");
        if (qvEngine::NullLayer::Fails("gamesys.RegisterComponentTypes"))
        {
            qvLogError("Unable to get resource type for '%s' (%d)", "spritec", (int)qvResource::RESULT_UNKNOWN_RESOURCE_TYPE);
            return qvGameObject::RESULT_UNKNOWN_ERROR;
        }
        return qvGameObject::RESULT_OK;
    }

    bool InitializeScriptLibs(const ScriptLibContext& context)
    {
        (void)context;
        // Traced before the failure check, so a call that is made to fail is traced too.
        qvEngine::NullLayer::Trace("gamesys.InitializeScriptLibs");
        return !qvEngine::NullLayer::Fails("gamesys.InitializeScriptLibs");
    }

    void FinalizeScriptLibs(const ScriptLibContext& context)
    {
        (void)context;
        qvEngine::NullLayer::Trace("gamesys.FinalizeScriptLibs");
    }

    void OnWindowCreated(int32_t width, int32_t height)
    {
        (void)width;
        (void)height;
        qvEngine::NullLayer::Trace("gamesys.OnWindowCreated");
    }

    void OnWindowResized(int32_t width, int32_t height)
    {
        (void)width;
        (void)height;
        qvEngine::NullLayer::Trace("gamesys.OnWindowResized");
    }

    void OnWindowFocus(bool focus)
    {
        (void)focus;
        qvEngine::NullLayer::Trace("gamesys.OnWindowFocus");
    }

    void OnWindowIconify(bool iconify)
    {
        (void)iconify;
        qvEngine::NullLayer::Trace("gamesys.OnWindowIconify");
    }

    void GuiGetURLCallback(qvGui::HScene scene, qvMessage::URL* url)
    {
        (void)scene;
        qvMessage::ResetURL(url);
    }

    uintptr_t GuiGetUserDataCallback(qvGui::HScene scene)
    {
        (void)scene;
        return 0;
    }

    // Hashes exactly path_size bytes, so the path needs no terminator. The scene plays no part:
    // equal paths give equal hashes in every scene.
    uint64_t GuiResolvePathCallback(qvGui::HScene scene, const char* path, uint32_t path_size)
    {
        (void)scene;
        return qvHashBuffer64(path, path_size);
    }

    void GuiGetTextMetricsCallback(const void* font, const char* text, float width, bool line_break, float leading,
                                   float tracking, qvGui::TextMetrics* out_metrics)
    {
        (void)font;
        (void)text;
        (void)width;
        (void)line_break;
        (void)leading;
        (void)tracking;
        (void)out_metrics;
    }
}
