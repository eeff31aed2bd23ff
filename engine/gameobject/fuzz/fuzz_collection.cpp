// libFuzzer over loading a collection: the bytes go into the "collectionc" type's create callback
// on a real factory whose directory holds two prototypes ("/enemy.goc", "/gun.goc") and their
// component resources, with two component types that keep per-instance data and take property
// overrides. A collection that loads is started, run for a frame and destroyed; one that does not
// must leave no collection, no component and no reference behind. Seeds: the test fixtures.

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gameobject/gameobject.h>
#include <qvlib/lib.h>
#include <qvsdk/qvlib/assert.h>
#include <resource/resource.h>

#include "../src/gameobject_private.h"

namespace
{
    // These handles are set once by LLVMFuzzerInitialize and reused by every input, so state that
    // one input leaves in them carries over to the next.
    qvResource::HFactory g_Factory;
    qvGameObject::HRegister g_Register;
    qvResource::HResourceType g_CollectionType;
    qvHashTable<uint64_t, void*> g_Contexts;
    // Components alive across both fuzz types.
    int64_t g_Live;

    // An ordinary function rather than assert(), so its argument is evaluated in every build. The
    // setup relies on that: mkdtemp and RegisterTypes are called inside the condition.
    void Check(bool condition, const char* what)
    {
        if (!condition)
            qvAssertFail(what, __FILE__, __LINE__);
    }

    // Writes 1 into the component's slot and counts it in g_Live; Destroy undoes both. Three
    // components take g_Live from 0 to 3, and it must be back at 0 when the input ends.
    qvGameObject::Result Create(const qvGameObject::ComponentCreateParams* params)
    {
        *params->m_UserData = 1;
        ++g_Live;
        return qvGameObject::RESULT_OK;
    }

    qvGameObject::Result Destroy(const qvGameObject::ComponentDestroyParams* params)
    {
        // A slot holds 0 before Create and again after Destroy, so destroying a component twice,
        // or one that was never created, stops here.
        Check(*params->m_UserData == 1, "only created components are destroyed");
        *params->m_UserData = 0;
        --g_Live;
        return qvGameObject::RESULT_OK;
    }

    // Reads every override, as a component would, then frees them.
    qvGameObject::Result SetProperties(const qvGameObject::ComponentSetPropertiesParams* params)
    {
        const qvGameObject::PropertySet& set = params->m_PropertySet;
        if (set.m_GetPropertyCallback)
        {
            // The cast holds only while the set's user data is a PropertyContainer, whose ids
            // drive the loop.
            const qvGameObject::PropertyContainer* container = (const qvGameObject::PropertyContainer*)set.m_UserData;
            for (uint32_t i = 0; i < container->m_Count; ++i)
            {
                // The value is thrown away; the read is made only to run the lookup and decoding
                // for each id.
                qvGameObject::PropertyVar var;
                set.m_GetPropertyCallback(0, set.m_UserData, container->m_Ids[i], var);
            }
        }
        // Returning RESULT_OK takes ownership of the user data, so it is released here, and only
        // after the loop, which still reads the container.
        if (set.m_FreeUserDataCallback)
            set.m_FreeUserDataCallback(set.m_UserData);
        return qvGameObject::RESULT_OK;
    }

    // The file's content is ignored: a one-byte heap block serves as the resource, and
    // ResourceDestroy frees it.
    qvResource::Result ResourceCreate(const qvResource::ResourceCreateParams* params)
    {
        params->m_Resource->SetResource(malloc(1));
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResourceDestroy(const qvResource::ResourceDestroyParams* params)
    {
        free(params->m_Resource->GetResource());
        return qvResource::RESULT_OK;
    }

    // The resource type is registered first because the component type is keyed by the handle
    // looked up from the same extension. Needs g_Factory and g_Register to exist.
    void AddType(const char* extension)
    {
        qvResource::RegisterType(g_Factory, extension, 0, 0, ResourceCreate, 0, ResourceDestroy, 0);
        qvGameObject::ComponentType type;
        qvResource::GetTypeFromExtension(g_Factory, extension, &type.m_ResourceType);
        // Only the pointer is kept, so the text must outlive the register; the callers pass string
        // literals.
        type.m_Name = extension;
        qvGameObject::ComponentTypeSetCreateFn(&type, Create);
        qvGameObject::ComponentTypeSetDestroyFn(&type, Destroy);
        qvGameObject::ComponentTypeSetSetPropertiesFn(&type, SetProperties);
        // Without this flag the callbacks would get a null m_UserData, which Create and Destroy
        // write through.
        qvGameObject::ComponentTypeSetInstanceHasUserData(&type, true);
        qvGameObject::RegisterComponentType(g_Register, type);
    }

    // Copies in blocks until fread returns 0: a 5000-byte file goes over as 4096 bytes, then 904.
    void CopyFile(const std::string& from, const std::string& to)
    {
        FILE* in = fopen(from.c_str(), "rb");
        Check(in != 0, "fixture present");
        FILE* out = fopen(to.c_str(), "wb");
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), in)) > 0)
            fwrite(buffer, 1, n, out);
        fclose(in);
        fclose(out);
    }
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qvLib::SetDebugMode(false);
    // A writable array, because mkdtemp replaces the X characters in place; root is therefore
    // built only after the call.
    char dir[] = "/tmp/gameobject_fuzz_XXXXXX";
    Check(mkdtemp(dir) != 0, "a scratch folder");
    std::string root = dir;
    // The folders come first, since fopen creates files but not their parent folders.
    for (const char* sub : {"/enemy", "/gun"})
        mkdir((root + sub).c_str(), 0755);
    // Empty files are enough, as ResourceCreate never looks at the bytes.
    for (const char* path : {"/enemy/brain.scriptc", "/enemy/body.spritec", "/gun/barrel.spritec"})
    {
        FILE* f = fopen((root + path).c_str(), "wb");
        fclose(f);
    }
    CopyFile(std::string(GAMEOBJECT_FUZZ_FIXTURES) + "/enemy.goc.bin", root + "/enemy.goc");
    CopyFile(std::string(GAMEOBJECT_FUZZ_FIXTURES) + "/gun.goc.bin", root + "/gun.goc");

    qvResource::NewFactoryParams params;
    g_Factory = qvResource::NewFactory(&params, ("file:" + root).c_str());
    Check(g_Factory != 0, "a factory");
    g_Register = qvGameObject::NewRegister();
    AddType("scriptc");
    AddType("spritec");
    g_Contexts.SetCapacity(8, 8);
    // Both extensions map to the register, the same pointer that each input passes as m_Context.
    g_Contexts.Put(qvHashString64("goc"), g_Register);
    g_Contexts.Put(qvHashString64("collectionc"), g_Register);
    Check(qvResource::RegisterTypes(g_Factory, &g_Contexts) == qvResource::RESULT_OK, "the game-object types");
    // Looked up after RegisterTypes, which is what makes the extension known to the factory.
    qvResource::GetTypeFromExtension(g_Factory, "collectionc", &g_CollectionType);
    // Kept loaded, so that every input does not load them again.
    void* prototype;
    qvResource::Get(g_Factory, "/enemy.goc", &prototype);
    qvResource::Get(g_Factory, "/gun.goc", &prototype);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Baselines for the comparison at the end, so the check does not depend on how many references
    // the setup holds.
    uint32_t enemy_refs = qvResource::GetRefCount(g_Factory, qvHashString64("/enemy.goc"));
    uint32_t gun_refs = qvResource::GetRefCount(g_Factory, qvHashString64("/gun.goc"));

    qvResource::ResourceDescriptor descriptor;
    memset(&descriptor, 0, sizeof(descriptor));
    qvResource::ResourceCreateParams params;
    params.m_Factory = g_Factory;
    params.m_Context = g_Register;
    params.m_Filename = "/fuzz.collectionc";
    params.m_Buffer = data;
    params.m_BufferSize = (uint32_t)size;
    params.m_PreloadData = 0;
    params.m_Resource = &descriptor;
    // Calling the callback directly feeds it the fuzzer's bytes without a file on disk or a load
    // through the factory.
    qvResource::Result result = g_CollectionType->m_CreateFunction(&params);
    if (result == qvResource::RESULT_OK)
    {
        qvGameObject::HCollection collection = (qvGameObject::HCollection)descriptor.m_Resource;
        qvGameObject::Init(collection);
        qvGameObject::UpdateContext context = {1.0f / 60.0f};
        qvGameObject::Update(collection, &context);
        qvGameObject::PostUpdate(collection);
        qvResource::ResourceDestroyParams destroy;
        destroy.m_Factory = g_Factory;
        destroy.m_Context = g_Register;
        destroy.m_Resource = &descriptor;
        g_CollectionType->m_DestroyFunction(&destroy);
        // Runs before the checks, so that whatever the destroy callback leaves to the register's
        // pass is finished when they count.
        qvGameObject::PostUpdate(g_Register);
    }
    // Reached whether or not the load succeeded, so a leftover is reported on the input that
    // caused it.
    Check(g_Register->m_Collections.Size() == 0, "no collection left");
    Check(g_Live == 0, "no component left");
    Check(qvResource::GetRefCount(g_Factory, qvHashString64("/enemy.goc")) == enemy_refs, "prototype references back");
    Check(qvResource::GetRefCount(g_Factory, qvHashString64("/gun.goc")) == gun_refs, "prototype references back");
    return 0;
}
