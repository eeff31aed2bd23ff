#ifndef GAMESYS_GUI_NODE_TYPE_H
#define GAMESYS_GUI_NODE_TYPE_H

// Custom gui node types: the extension point through which a native extension adds a kind of
// node of its own to gui scenes. The engine registers none.
//
// A type is described once, before start-up, by a static CompGuiNodeTypeDescriptor
// (QV_DECLARE_COMPGUI_NODE_TYPE). When the gui component type is created, every described type
// gets its CustomNodeType record and its create function is called, which sets the type context
// and the node functions; the destroy function runs when the gui component type goes. A node of
// scene data with type 6 (custom) and custom_type = the 32-bit hash of the type's name
// (qvHashString32) is made by the type: its create-node function returns the node data that the
// scene keeps for the node (qvGui::GetNodeCustomData).
//
// The resources a scene declares for its custom nodes (scene_desc.resources) are found with
// qvGui::GetResource(scene, hash of the resource's name, hash of its kind). A kind is the file
// extension of the resource's path, taken from its last "." and keeping the dot: a material is
// asked for with qvHashString64(".materialc"), never "materialc".
//
// Every function runs on the main thread.

#include <stdint.h>

#include <gameobject/gameobject.h>
#include <gui/gui.h>
#include <qvlib/buffer.h>
#include <qvlib/configfile.h>
#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/hashtable.h>
#include <resource/resource.h>

namespace qvRender
{
    typedef struct RenderContext* HRenderContext;
}

namespace qvScript
{
    typedef struct Context* HContext;
}

namespace qvGuiQDF
{
    struct NodeDesc;
}

namespace qvGameSystem
{
    struct CompGuiNodeTypeDescriptor;

    // What a type's create and destroy functions get.
    struct CustomNodeTypeCreateCtx
    {
        qvConfigFile::HConfig        m_Config;
        qvResource::HFactory         m_Factory;
        qvRender::HRenderContext     m_RenderContext;
        qvGui::HContext              m_GuiContext;
        qvScript::HContext           m_ScriptContext;
        // The engine's contexts by the hash of their names ("graphics", "render", "guic",
        // "gui_scriptc").
        qvHashTable<qvHashId, void*> m_Contexts;
    };

    // The node a node function works on.
    struct CompGuiNodeContext
    {
        qvGui::HScene m_Scene;
        qvGui::HNode  m_Node;
        // CustomNodeType::m_Context.
        void*         m_TypeContext;
        // What create-node (or clone-node) returned for the node; null while create-node runs.
        void*         m_NodeData;
        // The custom type id.
        uint32_t      m_Type;
    };

    // The layout get-vertices writes, one interleaved vertex after the other: "position" (3 floats),
    // "texcoord0" (2 floats) and "color" (4 floats), at the offsets and stride qvBuffer::
    // CalcStructSize gives them.
    struct CompGuiNodeVertexFormat
    {
        const qvBuffer::StreamDeclaration* m_Streams;
        uint32_t                           m_StreamCount;
        uint32_t                           m_Stride;
        const uint32_t*                    m_Offsets;
    };

    // Returns the new node's data (may be null).
    typedef void* (*CompGuiNodeCreateFn)(const CompGuiNodeContext* node);
    typedef void (*CompGuiNodeDestroyFn)(const CompGuiNodeContext* node);
    // node: the clone, with the source's data as m_NodeData; returns the clone's own data.
    typedef void* (*CompGuiNodeCloneFn)(const CompGuiNodeContext* node);
    typedef void (*CompGuiNodeUpdateFn)(const CompGuiNodeContext* node, float dt);
    // Appends the node's vertices, in its unit square and the given layout, to out_vertices (an
    // empty array that the component frees afterwards). A type that would rather hand over storage
    // of its own swaps in a qvArray made on it (the caller-storage constructor): such an array is
    // never freed by the component.
    typedef void (*CompGuiNodeGetVerticesFn)(const CompGuiNodeContext* node, const CompGuiNodeVertexFormat* format,
                                             qvArray<uint8_t>& out_vertices);
    // Called after the component applied a node description to a node of the type.
    typedef void (*CompGuiNodeDescAppliedFn)(const CompGuiNodeContext* node, const qvGuiQDF::NodeDesc* desc);

    // One type as the gui component knows it; the type's create function fills in everything
    // after m_Descriptor (any function may stay null).
    struct CustomNodeType
    {
        CompGuiNodeTypeDescriptor* m_Descriptor;
        void*                      m_Context;
        CompGuiNodeCreateFn        m_CreateNode;
        CompGuiNodeDestroyFn       m_DestroyNode;
        CompGuiNodeCloneFn         m_CloneNode;
        CompGuiNodeUpdateFn        m_UpdateNode;
        CompGuiNodeGetVerticesFn   m_GetVertices;
        CompGuiNodeDescAppliedFn   m_NodeDescApplied;
    };

    // Nonzero refuses the type (and ends the creation of the types described after it).
    typedef int (*CompGuiNodeTypeCreateFn)(const CustomNodeTypeCreateCtx* ctx, CustomNodeType* type);
    typedef int (*CompGuiNodeTypeDestroyFn)(const CustomNodeTypeCreateCtx* ctx, CustomNodeType* type);

    // Static storage, one per type, linked into one list by static initialisers.
    struct CompGuiNodeTypeDescriptor
    {
        CompGuiNodeTypeDescriptor* m_Next;
        CompGuiNodeTypeCreateFn    m_CreateFn;
        // May be null.
        CompGuiNodeTypeDestroyFn   m_DestroyFn;
        // Made when the gui component type is created; null before and after.
        CustomNodeType*            m_NodeType;
        const char*                m_Name;
        // qvHashString32 of m_Name: the custom type id of the type's nodes.
        uint32_t                   m_NameHash;
    };

    // From a static initialiser: names the descriptor (the text must live as long as the
    // program) and pushes it at the head of the list.
    void RegisterCompGuiNodeTypeDescriptor(CompGuiNodeTypeDescriptor* desc, const char* name,
                                           CompGuiNodeTypeCreateFn create_fn, CompGuiNodeTypeDestroyFn destroy_fn);
    const CompGuiNodeTypeDescriptor* GetFirstCompGuiNodeTypeDescriptor();
}

// Defines a custom gui node type descriptor and links it before main. As with resource types, the
// object holding `symbol` must be referenced from linked code or the linker drops it.
#define QV_DECLARE_COMPGUI_NODE_TYPE(symbol, name, create_fn, destroy_fn)                                 \
    qvGameSystem::CompGuiNodeTypeDescriptor symbol;                                                      \
    static struct symbol##_Registrar                                                                     \
    {                                                                                                    \
        symbol##_Registrar()                                                                             \
        {                                                                                                \
            qvGameSystem::RegisterCompGuiNodeTypeDescriptor(&symbol, name, create_fn, destroy_fn);       \
        }                                                                                                \
    } symbol##_registrar_instance

#endif
