#ifndef RIG_RIG_H
#define RIG_RIG_H

#include <stdint.h>

#include <qvlib/vmath.h>
#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/hash.h>
#include <qvsdk/qvlib/transform.h>

#include "rig/proto/rig_qdf.h"

// Skeletal animation. A rig context owns a fixed number of rig instances; an instance binds one
// skeleton, one mesh set and one animation set (loaded records that the caller owns and keeps
// alive) to its own playback state: two animation players for cross-fades, the evaluated pose, IK
// state and the state of every mesh slot. Once per frame Update advances the players, samples and
// blends their tracks into each instance's pose, solves IK and calls the pose callbacks; for drawing,
// GenerateVertexData writes the skinned vertices of the instance's current skin into the caller's
// buffer.
//
// Data enters through the Validate functions: a caller that loads a skeleton, animation set or
// mesh set checks it with the function of its message, and checks the three together with
// ValidateRigScene when a rig scene binds them. Everything after that trusts the data.
//
// Everything runs on the calling thread and takes no locks. The context's scratch storage is
// shared by its instances, so calls on one context must not overlap. Callbacks run inside the
// call that triggers them and must not destroy the instance they report on.
namespace qvRig
{
    enum Result
    {
        RESULT_OK                = 0,
        RESULT_ERROR             = 1,
        RESULT_ERROR_BUFFER_FULL = 2,
        RESULT_ANIM_NOT_FOUND    = 3,
        // Only Update returns it: at least one pose callback was called.
        RESULT_UPDATED_POSE      = 4,
    };

    // The same numbers as the go module's playback constants.
    enum RigPlayback
    {
        PLAYBACK_NONE          = 0,
        PLAYBACK_ONCE_FORWARD  = 1,
        PLAYBACK_ONCE_BACKWARD = 2,
        PLAYBACK_ONCE_PINGPONG = 3,
        PLAYBACK_LOOP_FORWARD  = 4,
        PLAYBACK_LOOP_BACKWARD = 5,
        PLAYBACK_LOOP_PINGPONG = 6,
    };

    // First argument of EventCallback.
    enum EventType
    {
        EVENT_TYPE_ANIMATION_DONE = 0,
        EVENT_TYPE_KEYFRAME       = 1,
    };

    // The vertex layouts GenerateVertexData writes.
    enum VertexFormat
    {
        VERTEX_FORMAT_COLOR  = 0,
        // The model vertex: position, texture coordinate and normal.
        VERTEX_FORMAT_NORMAL = 1,
    };

    // 36 bytes: position at 0, texture coordinate at 12, colour (r, g, b, a) at 20.
    struct ColorVertex
    {
        float m_Position[3];
        float m_UV[2];
        float m_Color[4];
    };

    // 32 bytes: position at 0, texture coordinate at 12, normal at 20; the layout of the model
    // component's vertex buffers.
    struct NormalVertex
    {
        float m_Position[3];
        float m_UV[2];
        float m_Normal[3];
    };

    // The parent of the root bone.
    static const uint32_t INVALID_BONE_INDEX = 0xFFFF;
    // A bone-map entry that reaches no bone or no influence.
    static const uint32_t INVALID_INDEX = 0xFFFFFFFF;

    // One bone of a bind pose; the bind pose is an array of them in skeleton order, built once per
    // rig scene by CreateBindPose and shared by the instances of that scene.
    struct RigBone
    {
        // Bind rotation, translation and scale relative to the parent.
        qvTransform::Transform m_Local;
        // Bind transform in the skeleton's root space.
        qvTransform::Transform m_World;
        // The inverse of m_World as a matrix.
        qvVMath::Matrix4       m_InverseWorld;
        // INVALID_BONE_INDEX for the root.
        uint32_t               m_Parent;
        float                  m_Length;
    };

    // The strength and bend direction of one IK constraint in the current frame: the skeleton's
    // values, changed by the animation's IK tracks.
    struct IKMixState
    {
        float m_Mix;
        bool  m_Positive;
    };

    struct IKTarget;
    // A target position in the skeleton's root space.
    typedef qvVMath::Vector3 (*IKTargetCallback)(IKTarget* target);

    // What a caller sets to steer one IK constraint of one instance (GetIKTarget). With a callback,
    // the constraint aims at the callback's point; without one, at m_Position; both with strength
    // m_Mix. A record with m_Mix 0 is inactive and the constraint aims at its target bone.
    struct IKTarget
    {
        float             m_Mix;
        qvVMath::Vector3  m_Position;
        IKTargetCallback  m_Callback;
        // For the callback's owner.
        void*             m_UserData1;
        uint64_t          m_UserData2;
    };

    // Called by Update after every instance's pose is final.
    typedef void (*PoseCallback)(void* user_data1, void* user_data2);
    // event_data is an AnimationDoneEvent or a KeyframeEvent by event_type; it lives only for the
    // call.
    typedef void (*EventCallback)(uint32_t event_type, const void* event_data, void* user_data1, void* user_data2);

    // An animation played in a once mode reached its end on the current player.
    struct AnimationDoneEvent
    {
        uint64_t m_AnimationId;
        uint32_t m_Playback;
    };

    // The cursor passed a key of an event track.
    struct KeyframeEvent
    {
        uint64_t m_EventId;
        uint64_t m_AnimationId;
        // The key's time as stored, whatever the playback direction.
        float    m_T;
        // The player's weight in this frame; 1 outside a cross-fade.
        float    m_BlendWeight;
        int32_t  m_Integer;
        float    m_Float;
        uint64_t m_String;
    };

    struct RigContext;
    typedef RigContext* HRigContext;
    struct RigInstance;
    typedef RigInstance* HRigInstance;

    struct NewContextParams
    {
        // Where the new context is stored (null on failure).
        HRigContext* m_Context;
        uint32_t     m_MaxInstanceCount;
    };

    struct InstanceCreateParams
    {
        HRigContext                        m_Context;
        // Where the new instance is stored.
        HRigInstance*                      m_Instance;
        // The skin to show.
        qvHashId                           m_MeshId;
        // An animation to start looping at once; the hash of the empty name for none.
        qvHashId                           m_DefaultAnimation;

        // The rig scene's data; the skeleton and the animation set may be null. The bind pose and
        // the two maps come from CreateBindPose and FillBoneListArrays.
        const qvArray<RigBone>*            m_BindPose;
        const qvRigQDF::Skeleton*          m_Skeleton;
        const qvRigQDF::MeshSet*           m_MeshSet;
        const qvRigQDF::AnimationSet*      m_AnimationSet;
        const qvArray<uint32_t>*           m_PoseToInfluence;
        const qvArray<uint32_t>*           m_TrackToPose;

        PoseCallback                       m_PoseCallback;
        void*                              m_PoseUserData1;
        void*                              m_PoseUserData2;
        EventCallback                      m_EventCallback;
        void*                              m_EventUserData1;
        void*                              m_EventUserData2;

        // Evaluate the pose once during creation (without calling the pose callback).
        bool                               m_ForceAnimatePose;
    };

    struct InstanceDestroyParams
    {
        HRigContext  m_Context;
        HRigInstance m_Instance;
    };

    // Data validation ----------------------------------------------------------------------------
    // Each function logs one "RIG" error naming the message, the index and the value of the first
    // broken rule and returns RESULT_ERROR; the caller refuses the resource.

    // Bone 0 is the root, every parent comes before its child, fewer than 65535 bones; IK bones are
    // in range and the second bone of a two-bone constraint is a child of the first.
    Result ValidateSkeleton(const qvRigQDF::Skeleton* skeleton);
    // Finite, non-negative durations and sample rates; channels hold whole samples.
    Result ValidateAnimationSet(const qvRigQDF::AnimationSet* animation_set);
    // At most 65535 slots and influences; every skin has slot_count slots; slot, attachment and
    // vertex indices are in range; 4 weights and bone indices per position of a skinned mesh.
    Result ValidateMeshSet(const qvRigQDF::MeshSet* mesh_set);
    // The rules between the messages of one rig scene, each already valid on its own: track, IK
    // and slot indices of the animations in range, draw-order offsets inside the order and apart,
    // influence indices below the influence count. The skeleton and the animation set may be null.
    Result ValidateRigScene(const qvRigQDF::Skeleton* skeleton, const qvRigQDF::MeshSet* mesh_set,
                            const qvRigQDF::AnimationSet* animation_set);

    // Bind pose and bone maps ----------------------------------------------------------------------

    // Sizes the bind pose to the skeleton's bones and fills it.
    void CreateBindPose(const qvRigQDF::Skeleton* skeleton, qvArray<RigBone>* bind_pose);
    // track_to_pose: per animation-set bone-list entry (per skeleton bone when that list is empty),
    // the skeleton bone it animates. pose_to_influence: per skeleton bone, its influence index in
    // the mesh set's bone list (the bone's own index when that list is empty). Entries that match
    // no bone are INVALID_INDEX and are skipped. The animation set may be null (an empty list).
    void FillBoneListArrays(const qvRigQDF::MeshSet* mesh_set, const qvRigQDF::AnimationSet* animation_set,
                            const qvRigQDF::Skeleton* skeleton, qvArray<uint32_t>* track_to_pose,
                            qvArray<uint32_t>* pose_to_influence);

    // Contexts and instances ----------------------------------------------------------------------

    Result NewContext(const NewContextParams& params);
    // Accepts null. Instances still in the context are not destroyed: destroy them first.
    void DeleteContext(HRigContext context);

    // RESULT_ERROR_BUFFER_FULL when the context holds its maximum number of instances.
    Result InstanceCreate(const InstanceCreateParams& params);
    // RESULT_ERROR for a null context or instance. Other instances may change update order.
    Result InstanceDestroy(const InstanceDestroyParams& params);

    // A disabled instance keeps its pose: the update skips it (its pose callback still runs).
    void SetEnabled(HRigInstance instance, bool enabled);
    bool IsEnabled(HRigInstance instance);
    // True while the instance has a current skin.
    bool IsValid(HRigInstance instance);
    // One local transform per skeleton bone; empty without a skeleton.
    qvArray<qvTransform::Transform>& GetPose(HRigInstance instance);
    // The skeleton's bone count; 0 for a null instance or no skeleton.
    uint32_t GetBoneCount(HRigInstance instance);
    // The number of influence matrices: the larger of the bone count and the mesh set's
    // max_bone_count; 0 for a null instance.
    uint32_t GetMaxBoneCount(HRigInstance instance);

    // Frame update -------------------------------------------------------------------------------

    // Evaluates every enabled instance with a skeleton, then calls the pose callback of every
    // instance with a pose. RESULT_UPDATED_POSE when a callback was called, else RESULT_OK.
    Result Update(HRigContext context, float dt);

    // Playback -------------------------------------------------------------------------------------

    // Starts the animation on the other player in the RigPlayback mode playback, cross-fading over
    // blend_duration seconds when it is above 0. offset is a fraction of the animation along the
    // playback direction (a non-finite one starts at 0); a negative or NaN rate is stored as 0.
    // RESULT_ANIM_NOT_FOUND, changing nothing, when there is no animation set or no such animation.
    Result PlayAnimation(HRigInstance instance, qvHashId animation_id, uint32_t playback, float blend_duration,
                         float offset, float playback_rate);
    // Stops the current player; its animation stays and holds the pose.
    Result CancelAnimation(HRigInstance instance);
    // The current player's animation; 0 when none was ever started.
    qvHashId GetAnimation(HRigInstance instance);
    // The time in the animation the current player stands at (normalised: over its duration); 0
    // without an animation or for a zero duration.
    float GetCursor(HRigInstance instance, bool normalized);
    // RESULT_ERROR when the current player has no animation or the cursor is not finite.
    Result SetCursor(HRigInstance instance, float cursor, bool normalized);
    // 1 without an animation.
    float GetPlaybackRate(HRigInstance instance);
    // RESULT_ERROR when the current player has no animation; a negative or NaN rate is stored as 0.
    Result SetPlaybackRate(HRigInstance instance, float playback_rate);
    // Does nothing for a null instance.
    void SetEventCallback(HRigInstance instance, EventCallback callback, void* user_data1, void* user_data2);

    // Inverse kinematics -------------------------------------------------------------------------

    // The target record of the skeleton's constraint with that id. Null for a null instance; null,
    // logging "Could not find IK constraint (%llu)", when there is no such constraint (or no
    // skeleton).
    IKTarget* GetIKTarget(HRigInstance instance, qvHashId constraint_id);
    // Switches the record off (mix 0, no callback, user data 0; the position stays). False, with
    // the same log line, when there is no such constraint; false for a null instance.
    bool ResetIKTarget(HRigInstance instance, qvHashId constraint_id);

    // Vertex output -------------------------------------------------------------------------------

    // The vertices of every mesh the current skin's slots show; 0 without a current skin.
    uint32_t GetVertexCount(HRigInstance instance);
    // Writes exactly GetVertexCount vertices at write_ptr (4-byte aligned) in the format
    // vertex_format (VERTEX_FORMAT_NORMAL writes NormalVertex, any other value ColorVertex), slot
    // by slot in draw order, each mesh's vertices in the order of its position indices, skinned
    // by the pose and moved by model_matrix; normals by the upper 3x3 of normal_matrix, not
    // renormalised. Colours are the slot's times the mesh's times color. Returns the pointer past
    // the last vertex written.
    void* GenerateVertexData(HRigContext context, HRigInstance instance, const qvVMath::Matrix4& model_matrix,
                             const qvVMath::Matrix4& normal_matrix, const qvVMath::Vector4& color,
                             uint32_t vertex_format, void* write_ptr);

    // Skins and slots ------------------------------------------------------------------------------

    // Selects the skin and resets the slots and the draw order from it; RESULT_ERROR, changing
    // nothing, when the mesh set has no skin of that id.
    Result SetMesh(HRigInstance instance, qvHashId mesh_id);
    qvHashId GetMesh(HRigInstance instance);
    // Shows, in the current skin's slot whose id is slot_id, the slot of the same index of the skin
    // mesh_id (its default attachment and colour), until SetMesh selects a skin again. RESULT_ERROR
    // without a current skin or for an unknown slot or skin.
    Result SetMeshSlot(HRigInstance instance, qvHashId mesh_id, qvHashId slot_id);
}

#endif
