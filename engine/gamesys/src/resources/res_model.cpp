// The "modelc" resource: a rig scene, a material and up to eight textures, and for a static model
// drawn in local vertex space the vertex and index buffers of its mesh, built once.
//
// The static buffers come from the first attachment of the mesh set: each entry of its vertex
// list picks a position, a texture coordinate and a normal by index, and the index bytes pick
// entries of that list. Those indices are checked here against the arrays they point into,
// before anything reads through them or hands them to the device. A device without 32-bit index
// buffers gets the indexed vertices written out one by one instead.
//
// Create and recreate build the whole record into a temporary; a recreate swaps it in only when
// it succeeded, so a reload naming a missing texture keeps the model as it was.

#include "resources/res_model.h"

#include <stdlib.h>
#include <string.h>

#include <qvsdk/qvlib/log.h>
#include <resource/resource_preloader.h>

#include "gamesys/proto/model_qdf.h"
#include "resources/res_dependencies.h"
#include "resources/resources.h"

namespace qvGameSystem
{
    // Loads a model as a rig scene, a material and textures, and bakes fixed vertex and index
    // buffers when the material works in local vertex space. Preload parses the message and passes
    // it on through the preload data; create and recreate hand it to BuildModel, which acquires
    // the references in order and then decides whether static buffers are wanted.
    // BuildStaticBuffers runs ValidateStaticMesh before ReadIndex and MakeVertex touch the arrays,
    // an order that must be kept because neither checks bounds. ReleaseModel undoes any stage of
    // this, except for the message, which its callers free.
    static qvResource::Result LoadModelDesc(const char* path, const void* buffer, uint32_t buffer_size,
                                            qvModelQDF::Model** out_desc)
    {
        return LoadResourceMessage(path, buffer, buffer_size, qvModelQDF::Model::m_QDFDescriptor,
                                   qvResource::RESULT_QDF_ERROR, (void**)out_desc);
    }

    // Handles are tested for null and cleared after release, so a zeroed or half-built record can
    // be passed. m_Model is left in place: create, recreate and destroy each free it themselves.
    static void ReleaseModel(qvResource::HFactory factory, ModelResource* model)
    {
        if (model->m_VertexBuffer)
            qvGraphics::DeleteVertexBuffer(model->m_VertexBuffer);
        if (model->m_IndexBuffer)
            qvGraphics::DeleteIndexBuffer(model->m_IndexBuffer);
        model->m_VertexBuffer = 0;
        model->m_IndexBuffer = 0;
        ReleaseTextures(factory, model->m_Textures, model->m_TexturePaths);
        if (model->m_Material)
            qvResource::Release(factory, model->m_Material);
        if (model->m_RigScene)
            qvResource::Release(factory, model->m_RigScene);
        model->m_Material = 0;
        model->m_RigScene = 0;
        model->m_ElementCount = 0;
        model->m_IndexType = 0;
    }

    // The index of corner k, read from the little-endian index bytes.
    static uint32_t ReadIndex(const uint8_t* bytes, uint32_t k, bool wide)
    {
        // Assembling the value byte by byte needs no alignment and gives the same result on any
        // host. For k = 3 the 32-bit form reads from byte 12 and the 16-bit form from byte 6,
        // where the bytes 0x34 0x12 give 0x1234.
        if (wide)
        {
            const uint8_t* p = bytes + (size_t)k * 4;
            return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
        }
        const uint8_t* p = bytes + (size_t)k * 2;
        return (uint32_t)p[0] | ((uint32_t)p[1] << 8);
    }

    // Every vertex-list entry picks values inside its arrays, and every index an entry of the list.
    static bool ValidateStaticMesh(const char* path, const qvRigQDF::Mesh& mesh, bool wide, uint32_t index_count)
    {
        // Float counts become tuple counts, rounded down: 12 or 13 floats both make 4 positions,
        // so 3 is the highest valid index and a trailing partial tuple cannot be reached.
        uint32_t positions = mesh.m_Positions.m_Count / 3;
        uint32_t texcoords = mesh.m_Texcoord0.m_Count / 2;
        uint32_t normals = mesh.m_Normals.m_Count / 3;
        for (uint32_t i = 0; i < mesh.m_Vertices.m_Count; ++i)
        {
            const qvRigQDF::MeshVertexIndices& v = mesh.m_Vertices.m_Data[i];
            // All three arrays are required: with no normals the limit is 0 and the first entry is
            // refused. Entries that no index uses are checked too, because the indexed path copies
            // the whole list.
            if (v.m_Position >= positions || v.m_Texcoord0 >= texcoords || v.m_Normal >= normals)
            {
                qvLogError("Vertex %u of the model %s points outside its arrays (position %u of %u, texcoord0 %u of "
                           "%u, normal %u of %u).",
                           i, path, v.m_Position, positions, v.m_Texcoord0, texcoords, v.m_Normal, normals);
                return false;
            }
        }
        // The caller derives index_count from the byte length, so these reads stay inside the
        // index bytes. With an empty vertex list any index at all fails here.
        for (uint32_t k = 0; k < index_count; ++k)
        {
            uint32_t index = ReadIndex(mesh.m_Indices.m_Data, k, wide);
            if (index >= mesh.m_Vertices.m_Count)
            {
                qvLogError("Index %u of the model %s is %u, outside its %u vertices.", k, path, index,
                           mesh.m_Vertices.m_Count);
                return false;
            }
        }
        return true;
    }

    // Gathers one interleaved vertex from three separate arrays, stepping 3, 2 and 3 floats per
    // index. The indices must have passed ValidateStaticMesh, as nothing is checked here.
    static void MakeVertex(const qvRigQDF::Mesh& mesh, const qvRigQDF::MeshVertexIndices& v, ModelVertex* out)
    {
        const float* position = mesh.m_Positions.m_Data + (size_t)v.m_Position * 3;
        const float* texcoord = mesh.m_Texcoord0.m_Data + (size_t)v.m_Texcoord0 * 2;
        const float* normal = mesh.m_Normals.m_Data + (size_t)v.m_Normal * 3;
        memcpy(out->m_Position, position, sizeof(out->m_Position));
        memcpy(out->m_UV, texcoord, sizeof(out->m_UV));
        memcpy(out->m_Normal, normal, sizeof(out->m_Normal));
    }

    static qvResource::Result BuildStaticBuffers(const char* path, qvGraphics::HContext context, const qvRigQDF::Mesh& mesh,
                                                 ModelResource* model)
    {
        bool wide;
        if (mesh.m_IndicesFormat == qvRigQDF::INDEXBUFFER_FORMAT_16)
            wide = false;
        else if (mesh.m_IndicesFormat == qvRigQDF::INDEXBUFFER_FORMAT_32)
            wide = true;
        else
        {
            qvLogError("The model %s has the index format %d.", path, (int)mesh.m_IndicesFormat);
            return qvResource::RESULT_FORMAT_ERROR;
        }
        // m_Indices counts bytes, not indices: 12 bytes are six 16-bit or three 32-bit indices.
        // Leftover bytes that do not fill an index are dropped by the division.
        uint32_t count = mesh.m_Indices.m_Count / (wide ? 4 : 2);
        if (!ValidateStaticMesh(path, mesh, wide, count))
            return qvResource::RESULT_FORMAT_ERROR;

        // Only 32-bit indices can need expanding; 16-bit ones go to the device without asking.
        bool expand = wide && !qvGraphics::IsIndexBufferFormatSupported(context, qvGraphics::INDEXBUFFER_FORMAT_32);
        // A quad with 4 list entries and 6 indices takes 4 vertices when indexed, but 6 when
        // expanded, as shared corners are then repeated.
        uint32_t vertex_count = expand ? count : mesh.m_Vertices.m_Count;
        // At least one vertex is allocated because malloc(0) may return null, which the next test
        // would report as out of memory for a merely empty mesh.
        ModelVertex* vertices = (ModelVertex*)malloc(sizeof(ModelVertex) * (vertex_count ? vertex_count : 1));
        if (vertices == 0)
            return qvResource::RESULT_OUT_OF_MEMORY;
        if (expand)
        {
            // Writes the vertices in index order, so drawing them in sequence gives the same
            // primitives. The index buffer and index type stay zero in this case.
            for (uint32_t k = 0; k < count; ++k)
                MakeVertex(mesh, mesh.m_Vertices.m_Data[ReadIndex(mesh.m_Indices.m_Data, k, true)], &vertices[k]);
        }
        else
        {
            // The list order is kept, which is what lets the stored index bytes be uploaded
            // unchanged.
            for (uint32_t i = 0; i < vertex_count; ++i)
                MakeVertex(mesh, mesh.m_Vertices.m_Data[i], &vertices[i]);
            model->m_IndexBuffer = qvGraphics::NewIndexBuffer(context, count * (wide ? 4 : 2), mesh.m_Indices.m_Data,
                                                              qvGraphics::BUFFER_USAGE_DYNAMIC_DRAW);
            model->m_IndexType = wide ? qvGraphics::TYPE_UNSIGNED_INT : qvGraphics::TYPE_UNSIGNED_SHORT;
        }
        model->m_VertexBuffer = qvGraphics::NewVertexBuffer(context, (uint32_t)sizeof(ModelVertex) * vertex_count,
                                                            vertices, qvGraphics::BUFFER_USAGE_DYNAMIC_DRAW);
        // The number of indices in both cases, not of vertices: the quad above has 6 elements
        // whether it was expanded or not.
        model->m_ElementCount = count;
        // The array only stages the upload; the record keeps no pointer to it.
        free(vertices);
        return qvResource::RESULT_OK;
    }

    // Steps 1 to 5 of a create, into a record holding only its message. On failure the record
    // holds nothing else.
    static qvResource::Result BuildModel(qvResource::HFactory factory, qvGraphics::HContext context, const char* path,
                                         ModelResource* model)
    {
        const qvModelQDF::Model* desc = model->m_Model;
        void* rig_scene = 0;
        // A failure here returns directly because nothing has been acquired; from the next step
        // on, each failure goes through ReleaseModel.
        qvResource::Result result = qvResource::GetOfType(factory, desc->m_RigScene, "rigscenec", path, "rig_scene", &rig_scene);
        if (result != qvResource::RESULT_OK)
            return result;
        model->m_RigScene = (RigSceneResource*)rig_scene;
        void* material = 0;
        result = qvResource::GetOfType(factory, desc->m_Material, "materialc", path, "material", &material);
        if (result != qvResource::RESULT_OK)
        {
            ReleaseModel(factory, model);
            return result;
        }
        model->m_Material = (qvRender::HMaterial)material;
        result = AcquireTextures(factory, path, desc->m_Textures.m_Data, desc->m_Textures.m_Count, model->m_Textures,
                                 model->m_TexturePaths);
        if (result != qvResource::RESULT_OK)
        {
            ReleaseModel(factory, model);
            return result;
        }

        // For other vertex spaces the model is complete with its references alone; the buffers and
        // element count stay zero.
        if (qvRender::GetMaterialVertexSpace(model->m_Material) != qvRender::VERTEX_SPACE_LOCAL)
            return qvResource::RESULT_OK;
        const RigSceneResource* scene = model->m_RigScene;
        // Static buffers hold one fixed set of positions, so a scene with a skeleton or an
        // animation set cannot be posed through them and is refused rather than drawn unposed.
        if (scene->m_SkeletonRes || scene->m_AnimationSetRes)
        {
            qvLogError("Failed to create Model component. Material vertex space option VERTEX_SPACE_LOCAL does not "
                       "support skinning.");
            ReleaseModel(factory, model);
            return qvResource::RESULT_NOT_SUPPORTED;
        }
        const qvRigQDF::MeshSet* mesh_set = scene->m_MeshSetRes->m_MeshSet;
        // An empty mesh set is not an error: the model loads with its references and without
        // buffers.
        if (mesh_set->m_MeshEntries.m_Count == 0 || mesh_set->m_MeshAttachments.m_Count == 0)
            return qvResource::RESULT_OK;
        result = BuildStaticBuffers(path, context, mesh_set->m_MeshAttachments.m_Data[0], model);
        // BuildStaticBuffers fails only before it creates a buffer, so what is released here is
        // the references taken above.
        if (result != qvResource::RESULT_OK)
            ReleaseModel(factory, model);
        return result;
    }

    qvResource::Result ResModelPreload(const qvResource::ResourcePreloadParams* params)
    {
        qvModelQDF::Model* desc = 0;
        qvResource::Result result = LoadModelDesc(params->m_Filename, params->m_Buffer, params->m_BufferSize, &desc);
        if (result != qvResource::RESULT_OK)
            return result;
        qvResource::PreloadHint(params->m_HintInfo, desc->m_Material);
        // Surplus textures beyond the slots a model has are not hinted, and empty entries are
        // skipped.
        uint32_t texture_count = desc->m_Textures.m_Count < MAX_TEXTURE_COUNT ? desc->m_Textures.m_Count : MAX_TEXTURE_COUNT;
        for (uint32_t i = 0; i < texture_count; ++i)
        {
            if (desc->m_Textures.m_Data[i][0])
                qvResource::PreloadHint(params->m_HintInfo, desc->m_Textures.m_Data[i]);
        }
        qvResource::PreloadHint(params->m_HintInfo, desc->m_RigScene);
        *params->m_PreloadData = desc;
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResModelCreate(const qvResource::ResourceCreateParams* params)
    {
        ModelResource* model = new ModelResource();
        // BuildModel expects everything but the message to be zero, since ReleaseModel treats each
        // nonzero handle as owned.
        memset((void*)model, 0, sizeof(*model));
        model->m_Model = (qvModelQDF::Model*)params->m_PreloadData;
        qvResource::Result result =
            BuildModel(params->m_Factory, (qvGraphics::HContext)params->m_Context, params->m_Filename, model);
        if (result != qvResource::RESULT_OK)
        {
            // BuildModel has released its references by now; the message from preload is still
            // owned here and must be freed with the record.
            qvQDF::FreeMessage(model->m_Model);
            delete model;
            return result;
        }
        params->m_Resource->SetResource(model);
        // Counts the record and the message's file size; the static buffers are not included.
        params->m_Resource->SetResourceSize(sizeof(*model) + params->m_BufferSize);
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResModelDestroy(const qvResource::ResourceDestroyParams* params)
    {
        ModelResource* model = (ModelResource*)params->m_Resource->GetResource();
        // Runs before the message and the record are freed, as it reads its handles from the
        // record.
        ReleaseModel(params->m_Factory, model);
        qvQDF::FreeMessage(model->m_Model);
        delete model;
        return qvResource::RESULT_OK;
    }

    // Until the new record is complete the live model is not touched, so each early return only
    // has to clean up the new message.
    qvResource::Result ResModelRecreate(const qvResource::ResourceRecreateParams* params)
    {
        const char* path = GetRecreatePath(params);
        qvModelQDF::Model* desc = 0;
        qvResource::Result result = LoadModelDesc(path, params->m_Buffer, params->m_BufferSize, &desc);
        if (result != qvResource::RESULT_OK)
            return result;
        ModelResource built;
        memset((void*)&built, 0, sizeof(built));
        built.m_Model = desc;
        result = BuildModel(params->m_Factory, (qvGraphics::HContext)params->m_Context, path, &built);
        if (result != qvResource::RESULT_OK)
        {
            qvQDF::FreeMessage(desc);
            return result;
        }
        ModelResource* model = (ModelResource*)params->m_Resource->GetResource();
        // Old references are dropped after the new ones were taken, so a rig scene or material
        // named by both messages stays held. The copy below then moves ownership into the record
        // at its existing address, and holders of the model pointer see the new content.
        ReleaseModel(params->m_Factory, model);
        qvQDF::FreeMessage(model->m_Model);
        *model = built;
        params->m_Resource->SetResourceSize(sizeof(*model) + params->m_BufferSize);
        return qvResource::RESULT_OK;
    }
}
