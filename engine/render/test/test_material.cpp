// Materials: uniforms sorted into constants and samplers, element lookups, tag lists and their
// keys, samplers and constants applied while drawing, and the compiled sampler modes.

#include <string.h>

#include <algorithm>
#include <unordered_map>

#include <qdf/qdf.h>
#include <qvtest/log_capture.h>

#include "context/render_private.h"
#include "material/material_private.h"
#include "render_test_util.h"

using namespace qvRender;
using qvGraphics::Type;
using qvRenderTest::RenderTest;

namespace
{
    // MurmurHash2A with seed 0, as the engine's 32-bit buffer hash is documented to be.
    uint32_t MurmurHash2A(const void* key, uint32_t length)
    {
        const uint32_t m = 0x5bd1e995;
        const uint8_t* data = (const uint8_t*)key;
        uint32_t h = 0;
        // Kept because length is counted down below, while the full length is mixed in at the end.
        uint32_t l = length;
        auto mix = [m](uint32_t& h, uint32_t k) {
            k *= m;
            k ^= k >> 24;
            k *= m;
            h *= m;
            h ^= k;
        };
        while (length >= 4)
        {
            // Copied with memcpy because the key may be unaligned. The word is read in the
            // machine's byte order.
            uint32_t k;
            memcpy(&k, data, 4);
            mix(h, k);
            data += 4;
            length -= 4;
        }
        // Gathers the last 0 to 3 bytes. The result is mixed in even when it is 0: an 8-byte tag
        // takes two rounds above, then one with t = 0, then one with the length.
        uint32_t t = 0;
        if (length >= 3)
            t ^= (uint32_t)data[2] << 16;
        if (length >= 2)
            t ^= (uint32_t)data[1] << 8;
        if (length >= 1)
            t ^= data[0];
        mix(h, t);
        mix(h, l);
        h ^= h >> 13;
        h *= m;
        h ^= h >> 15;
        return h;
    }

    class MaterialTest : public RenderTest
    {
    protected:
        // Sets the uniforms that the recording graphics layer reports for the program, then
        // creates the material, which reads them. The recording is cleared afterwards, so a test
        // sees only the calls it causes itself. TearDown deletes the material.
        HMaterial Make(std::vector<qvGraphicsTest::RecordedUniform> uniforms)
        {
            Recording().m_ProgramUniforms = uniforms;
            HMaterial material = NewMaterial(m_Context, 21, 22);
            m_Materials.push_back(material);
            Recording().Clear();
            return material;
        }

        // Materials are deleted while the render context still exists, so the base's TearDown
        // comes last.
        void TearDown() override
        {
            for (HMaterial material : m_Materials)
                DeleteMaterial(m_Context, material);
            RenderTest::TearDown();
        }

        std::vector<HMaterial> m_Materials;
    };
}

TEST_F(MaterialTest, uniforms_become_constants_samplers_and_locations)
{
    qvTest::LogCapture log;
    // Locations follow this order: tint 0, world 1, texture_sampler 2. A plain float is not
    // supported, so alpha is logged and gets no location, which leaves three names and makes its
    // lookup return -1.
    HMaterial material = Make({{"tint", qvGraphics::TYPE_FLOAT_VEC4, 1},
                               {"world", qvGraphics::TYPE_FLOAT_MAT4, 1},
                               {"texture_sampler", qvGraphics::TYPE_SAMPLER_2D, 1},
                               {"alpha", qvGraphics::TYPE_FLOAT, 1}});
    EXPECT_EQ(material->m_Constants.Size(), 2u);
    EXPECT_EQ(material->m_Samplers.Size(), 1u);
    EXPECT_EQ(material->m_NameHashToLocation.Size(), 3u);
    EXPECT_EQ(log.Count("is not supported"), 1u);
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING, "Type for uniform alpha is not supported (6)"));

    EXPECT_EQ(GetMaterialConstantLocation(material, qvHashString64("tint")), 0);
    EXPECT_EQ(GetMaterialConstantLocation(material, qvHashString64("texture_sampler")), 2);
    EXPECT_EQ(GetMaterialConstantLocation(material, qvHashString64("alpha")), -1);
    EXPECT_EQ(GetMaterialVertexSpace(material), (uint32_t)VERTEX_SPACE_LOCAL);

    // The default sampler of unit 0 until a name is bound.
    const Sampler& sampler = material->m_Samplers[0];
    EXPECT_EQ(sampler.m_Location, SAMPLER_NO_LOCATION);
    EXPECT_EQ(sampler.m_Unit, 0u);
    EXPECT_EQ(sampler.m_MinFilter, 5u);
    EXPECT_EQ(sampler.m_MagFilter, 2u);
    EXPECT_EQ(sampler.m_UWrap, 1u);
    EXPECT_EQ(sampler.m_VWrap, 1u);
}

TEST_F(MaterialTest, array_uniforms_lose_their_suffix_and_elements_resolve_to_their_index)
{
    HMaterial material = Make({{"world", qvGraphics::TYPE_FLOAT_MAT4, 1}, {"colors[0]", qvGraphics::TYPE_FLOAT_VEC4, 4}});
    HConstant constant = 0;
    ASSERT_TRUE(GetMaterialProgramConstant(material, qvHashString64("colors"), &constant));
    uint32_t count = 0;
    const qvVMath::Vector4* values = GetConstantValues(constant, &count);
    ASSERT_EQ(count, 4u);
    // Until values are set, the whole array reads as zero.
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(values[i].x + values[i].y + values[i].z + values[i].w, 0.0f);

    const qvVMath::Vector4 six[6] = {qvVMath::Vector4(1), qvVMath::Vector4(2), qvVMath::Vector4(3),
                                     qvVMath::Vector4(4), qvVMath::Vector4(5), qvVMath::Vector4(6)};
    // Two values more than the constant holds: the call must keep to the four. The values pointer
    // fetched earlier has to show the change, so the storage stays in place. Vector4(4) fills all
    // four components, hence w is 4.
    SetMaterialProgramConstant(material, qvHashString64("colors"), six, 6);
    EXPECT_EQ(values[3].w, 4.0f);

    qvHashId id = 0;
    // A marker: its address goes in as element_ids, so the test can tell whether the call replaced
    // the pointer.
    const qvHashId untouched = 77;
    const qvHashId* element_ids = &untouched;
    int32_t element = 5;
    uint16_t value_count = 0;
    ASSERT_TRUE(GetMaterialProgramConstantInfo(material, qvHashString64("colors.y"), &id, &element_ids, &element,
                                               &value_count));
    EXPECT_EQ(id, qvHashString64("colors"));
    // The suffix picks a component: x is 0, y is 1. The value count stays the array length, 4, and
    // the pointer to the element ids is left alone.
    EXPECT_EQ(element, 1);
    EXPECT_EQ(value_count, 4u);
    EXPECT_EQ(element_ids, &untouched);

    ASSERT_TRUE(GetMaterialProgramConstantInfo(material, qvHashString64("colors"), &id, &element_ids, &element,
                                               &value_count));
    // Asking for the whole constant gives element -1 and the ids of its four components,
    // "colors.w" being the last.
    EXPECT_EQ(element, -1);
    EXPECT_EQ(element_ids[3], qvHashString64("colors.w"));
    // A matrix constant has no named components, so "world.x" is not found although "world"
    // exists.
    EXPECT_FALSE(GetMaterialProgramConstantInfo(material, qvHashString64("world.x"), &id, &element_ids, &element,
                                                &value_count));
}

TEST_F(MaterialTest, tag_list_keys_are_the_hash_of_the_tags_in_their_order)
{
    HMaterial a = Make({});
    HMaterial b = Make({});
    HMaterial c = Make({});
    const qvHashId tags[] = {qvHashString64("gui"), qvHashString64("tile")};
    // The same tags the other way round, which must count as a different list.
    const qvHashId reversed[] = {tags[1], tags[0]};
    // Only the growth is compared, so lists registered earlier do not matter. Three calls add two
    // entries, as a and b share one.
    const uint32_t entries_before = m_Context->m_MaterialTagLists.Size();
    SetMaterialTags(a, 2, tags);
    SetMaterialTags(b, 2, tags);
    SetMaterialTags(c, 2, reversed);
    // The key covers the raw bytes of the array, two 8-byte hashes or 16 bytes, so callers must
    // pass tags in a consistent order to share a key.
    EXPECT_EQ(GetMaterialTagListKey(a), MurmurHash2A(tags, sizeof(tags)));
    EXPECT_EQ(GetMaterialTagListKey(a), GetMaterialTagListKey(b));
    EXPECT_NE(GetMaterialTagListKey(a), GetMaterialTagListKey(c));
    EXPECT_EQ(m_Context->m_MaterialTagLists.Size(), entries_before + 2);

    MaterialTagList list;
    GetMaterialTagList(m_Context, GetMaterialTagListKey(c), &list);
    ASSERT_EQ(list.m_TagCount, 2u);
    EXPECT_EQ(list.m_Tags[0], reversed[0]);

    // Key 0 means no tags; the material is then the same as one never tagged.
    ClearMaterialTags(a);
    EXPECT_EQ(GetMaterialTagListKey(a), 0u);
}

TEST_F(MaterialTest, a_tag_list_whose_key_is_taken_by_other_tags_is_refused)
{
    // Two single-tag lists with the same 32-bit key, found by brute force (tags whose high words
    // vary: for a fixed high word the hash is a bijection of the low one).
    std::unordered_map<uint32_t, uint64_t> seen;
    // second doubles as the loop's stop flag, which works because no tag tried is 0.
    qvHashId first = 0, second = 0;
    for (uint64_t i = 1; second == 0; ++i)
    {
        // Multiplying by an odd number is one to one in 64 bits, so the tags are all different and
        // a repeated key is a real collision. With 32-bit keys one is expected after roughly
        // 80,000 tags.
        const uint64_t tag = i * 0x9e3779b97f4a7c15ull;
        uint32_t key = MurmurHash2A(&tag, sizeof(tag));
        auto it = seen.find(key);
        if (it != seen.end())
        {
            first = it->second;
            second = tag;
        }
        // Stored after the lookup, so that a tag cannot match itself.
        seen[key] = tag;
    }

    HMaterial a = Make({});
    HMaterial b = Make({});
    SetMaterialTags(a, 1, &first);
    qvTest::LogCapture log;
    // The refusal leaves b untagged with key 0. Sharing the key would make predicates treat b as
    // if it had a's tag.
    SetMaterialTags(b, 1, &second);
    EXPECT_EQ(log.Count("is already registered with other tags"), 1u);
    EXPECT_EQ(GetMaterialTagListKey(b), 0u);
    EXPECT_EQ(RegisterMaterialTagList(m_Context, 1, &second), 0u);

    MaterialTagList list;
    // The list registered first must survive the refused attempt.
    GetMaterialTagList(m_Context, GetMaterialTagListKey(a), &list);
    ASSERT_EQ(list.m_TagCount, 1u);
    EXPECT_EQ(list.m_Tags[0], first);
}

TEST_F(MaterialTest, untagged_materials_log_nothing_and_unknown_keys_log_once)
{
    HMaterial untagged = Make({});
    qvTest::LogCapture log;
    // Three frames, so that an error repeated on each draw would show as three lines.
    for (int frame = 0; frame < 3; ++frame)
    {
        RenderListBegin(m_Context);
        RenderListEntry* entries = RenderListAlloc(m_Context, 2);
        // The first entry has key 0, which is legal and silent. The second has a key nobody
        // registered.
        qvRenderTest::SetEntry(&entries[0], RENDER_LIST_NO_DISPATCH, 2, 0, 0, 0, GetMaterialTagListKey(untagged), 0);
        qvRenderTest::SetEntry(&entries[1], RENDER_LIST_NO_DISPATCH, 2, 0, 0, 0, 0xdeadbeef, 0);
        RenderListSubmit(m_Context, entries, entries + 2);
        HPredicate predicate = NewPredicate();
        // With a tag in the predicate, matching the entries needs their tag lists, which brings
        // the unknown key to light.
        AddPredicateTag(predicate, 1);
        DrawRenderList(m_Context, predicate, 0);
        DeletePredicate(predicate);
        ClearRenderObjects(m_Context);
    }
    EXPECT_EQ(log.Lines().size(), 1u);
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Failed to get material tag list with hash 0xdeadbeef"));
}

TEST_F(MaterialTest, samplers_bind_by_name_and_filters_zero_keep_the_textures_own)
{
    HMaterial material = Make({{"diffuse", qvGraphics::TYPE_SAMPLER_2D, 1}, {"normal", qvGraphics::TYPE_SAMPLER_2D, 1}});
    qvGraphics::HTexture texture = (qvGraphics::HTexture)(uintptr_t)0x4000;
    const qvHashId diffuse = qvHashString64("diffuse");

    // Three calls that must change nothing: unit 2 of a material with two samplers, a name hash of
    // 0, and a name the program lacks. Unit 1 therefore has no location yet, and applying it
    // records no call.
    SetMaterialSampler(material, diffuse, 2, 3, 3, 1, 1);
    SetMaterialSampler(material, 0, 1, 3, 3, 1, 1);
    SetMaterialSampler(material, qvHashString64("missing"), 1, 3, 3, 1, 1);
    ApplyMaterialSampler(m_Context, material, 1, texture);
    EXPECT_TRUE(Recording().m_Calls.empty());

    // The arguments after the unit are u wrap, v wrap, min filter, mag filter. Both filters are 0
    // here, so the sampler is set but SetTextureParams is not called.
    SetMaterialSampler(material, diffuse, 0, 1, 1, 0, 0);
    ApplyMaterialSampler(m_Context, material, 0, texture);
    EXPECT_EQ(Recording().Names(), (std::vector<std::string>{"SetSampler"}));
    EXPECT_EQ(Recording().m_Calls[0].m_Args[1], 0u);
    EXPECT_EQ(Recording().m_Calls[0].m_Args[2], 0u);

    Recording().Clear();
    SetMaterialSampler(material, qvHashString64("normal"), 1, 3, 2, 1, 2);
    ApplyMaterialSampler(m_Context, material, 1, texture);
    EXPECT_EQ(Recording().Names(), (std::vector<std::string>{"SetSampler", "SetTextureParams"}));
    // The recorded order differs from SetMaterialSampler's: texture, min, mag, u wrap, v wrap. So
    // 3, 2, 1, 2 going in comes out as 1, 2, 3, 2.
    EXPECT_EQ(Recording().m_Calls[1].m_Args, (std::vector<uint64_t>{0x4000, 1, 2, 3, 2}));
}

TEST_F(MaterialTest, constants_receive_the_transform_their_type_names)
{
    HMaterial material = Make({{"c1", qvGraphics::TYPE_FLOAT_MAT4, 1}, {"c2", qvGraphics::TYPE_FLOAT_MAT4, 1},
                               {"c3", qvGraphics::TYPE_FLOAT_MAT4, 1}, {"c4", qvGraphics::TYPE_FLOAT_MAT4, 1},
                               {"c5", qvGraphics::TYPE_FLOAT_MAT4, 1}, {"c6", qvGraphics::TYPE_FLOAT_MAT4, 1},
                               {"c7", qvGraphics::TYPE_FLOAT_MAT4, 1}, {"c8", qvGraphics::TYPE_FLOAT_MAT4, 1},
                               {"c9", qvGraphics::TYPE_FLOAT_MAT4, 1}});
    const char* names[] = {"c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9"};
    // Constant c1 gets type 1 and so on, so type n sits at location n - 1. Type 9 is past the last
    // valid one.
    for (uint32_t i = 0; i < 9; ++i)
        SetMaterialProgramConstantType(material, qvHashString64(names[i]), (ConstantType)(i + 1));

    // A rotation combined with a translation, and a perspective projection, so that factors
    // multiplied in the wrong order give different numbers.
    const qvVMath::Matrix4 view = qvVMath::Matrix4RotationY(0.5f) * qvVMath::Matrix4Translation(qvVMath::Vector3(1, 2, 3));
    const qvVMath::Matrix4 projection = qvVMath::Matrix4Perspective(1.0f, 1.5f, 0.5f, 50.0f);
    SetViewMatrix(m_Context, view);
    SetProjectionMatrix(m_Context, projection);
    RenderObject ro;
    ro.m_WorldTransform = qvVMath::Matrix4Translation(qvVMath::Vector3(-4, 5, 6)) * qvVMath::Matrix4Scale(qvVMath::Vector3(2, 2, 2));
    ro.m_TextureTransform = qvVMath::Matrix4Scale(qvVMath::Vector3(0.5f, 0.25f, 1));

    // The vectors are columns, so z becomes 0.5z + 0.5w and w stays. With w = 1, a depth of -1
    // becomes 0 and 1 stays 1, which turns the range -1 to 1 into 0 to 1.
    const qvVMath::Matrix4 depth_fix(qvVMath::Vector4(1, 0, 0, 0), qvVMath::Vector4(0, 1, 0, 0),
                                     qvVMath::Vector4(0, 0, 0.5f, 0), qvVMath::Vector4(0, 0, 0.5f, 1));
    for (uint32_t language : {2u, 5u})
    {
        Recording().m_ShaderLanguage = language;
        // Only language 5 needs the depth change; for the other the factor is the identity.
        const qvVMath::Matrix4 fix = language == 5 ? depth_fix : qvVMath::Matrix4();
        // Entry i belongs to type i + 1. The fix appears only where the projection takes part and
        // is multiplied from the left, so it acts on the finished clip position. The sixth entry
        // is the inverse transpose, which keeps normals perpendicular to their surface under
        // uneven scaling.
        const qvVMath::Matrix4 expected[8] = {
            fix * (projection * view),
            ro.m_WorldTransform,
            ro.m_TextureTransform,
            view,
            fix * projection,
            qvVMath::Transpose(qvVMath::AffineInverse(view * ro.m_WorldTransform)),
            view * ro.m_WorldTransform,
            fix * ((projection * view) * ro.m_WorldTransform),
        };
        // Drops the calls of the previous language, so that exactly eight are counted each time.
        Recording().Clear();
        ApplyMaterialConstants(m_Context, material, &ro);
        std::vector<const qvGraphicsTest::RecordedCall*> calls = Recording().Find("SetConstantM4");
        // Type 9 does not exist and is skipped.
        ASSERT_EQ(calls.size(), 8u);
        for (uint32_t i = 0; i < 8; ++i)
        {
            EXPECT_EQ(calls[i]->m_Args[1], i) << "type " << i + 1;
            const float* m = (const float*)&expected[i];
            for (uint32_t f = 0; f < 16; ++f)
                EXPECT_NEAR(calls[i]->m_Floats[f], m[f], 1e-5f) << "type " << i + 1 << " language " << language;
        }
    }
}

TEST(MaterialDescSamplers, compiled_sampler_modes_map_onto_the_graphics_numbering)
{
    qvQDF::RegisterAllTypes();
    std::vector<uint8_t> bytes = qvRenderTest::ReadFixture("material_samplers.bin");
    void* message = 0;
    ASSERT_EQ(qvQDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(), qvRenderQDF::MaterialDesc::m_QDFDescriptor,
                                 &message),
              qvQDF::RESULT_OK);
    const qvRenderQDF::MaterialDesc* desc = (const qvRenderQDF::MaterialDesc*)message;
    // Has to stop the test on a mismatch, because the loop below reads six samplers from the
    // message.
    ASSERT_EQ(desc->m_Samplers.m_Count, 6u);

    // u wrap, v wrap, min filter, mag filter in the graphics numbering.
    const uint32_t expected[6][4] = {
        {3, 2, 1, 1}, {1, 3, 2, 2}, {2, 1, 3, 2}, {3, 3, 4, 1}, {3, 3, 5, 1}, {3, 3, 6, 1},
    };
    for (uint32_t i = 0; i < 6; ++i)
    {
        MaterialSamplerParams params;
        EXPECT_TRUE(GetMaterialDescSamplerParams(&desc->m_Samplers.m_Data[i], &params));
        EXPECT_EQ(params.m_UWrap, expected[i][0]) << i;
        EXPECT_EQ(params.m_VWrap, expected[i][1]) << i;
        EXPECT_EQ(params.m_MinFilter, expected[i][2]) << i;
        EXPECT_EQ(params.m_MagFilter, expected[i][3]) << i;
    }
    // desc points into the message, so it must not be used after this.
    qvQDF::FreeMessage(message);

    // Modes outside the table: clamp to edge, and filters that keep the texture's own.
    qvRenderQDF::MaterialDesc::Sampler bad;
    // m_WrapV stays 0, a valid mode, while the three fields set next lie outside their enums.
    memset(&bad, 0, sizeof(bad));
    bad.m_WrapU = (qvRenderQDF::MaterialDesc::WrapMode)3;
    bad.m_FilterMin = (qvRenderQDF::MaterialDesc::FilterModeMin)6;
    bad.m_FilterMag = (qvRenderQDF::MaterialDesc::FilterModeMag)2;
    MaterialSamplerParams params;
    // The result is false, yet params is filled in. Each field is converted on its own: the valid
    // v wrap still becomes 3 while the bad ones get their fallbacks.
    EXPECT_FALSE(GetMaterialDescSamplerParams(&bad, &params));
    EXPECT_EQ(params.m_UWrap, 1u);
    EXPECT_EQ(params.m_VWrap, 3u);
    EXPECT_EQ(params.m_MinFilter, 0u);
    EXPECT_EQ(params.m_MagFilter, 0u);
}
