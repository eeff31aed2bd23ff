// The Lua module "physics": queued and immediate ray casts, 2D joints between collision
// objects, world gravity, collision groups and masks, flips of 2D shapes and waking bodies. Every
// function works on the collision world of the calling script's collection.
//
// The module keeps one record per Lua state under the global "__PhysicsContext": the "@physics"
// socket and the collision object type's index in the register. A state whose record could not be
// made at registration still has the functions; each then raises an error naming itself instead
// of reading a record that is not there.

#include <stdint.h>
#include <string.h>

#include <lua.hpp>

#include <gameobject/script.h>
#include <qvlib/message.h>
#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>
#include <script/script.h>
#include <script/script_msg.h>
#include <script/script_vmath.h>

#include "components/comp_collision_object.h"
#include "gamesys/proto/physics_qdf.h"
#include "scripts/scripts.h"

namespace qvGameSystem
{
    // Registration stores the record under this name and ScriptPhysicsFinalize overwrites it with
    // nil, so both must use the same one.
    static const char PHYSICS_CONTEXT_NAME[] = "__PhysicsContext";
    // Serves two lookups: the resource type that leads to the component index at registration, and
    // the component type that GetCollisionComponent asks for.
    static const char COLLISION_OBJECT_EXT[] = "collisionobjectc";
    // Immediate ray casts start with room for this many hits; the physics layer grows the array.
    static const uint32_t RAY_CAST_RESPONSE_CAPACITY = 32;

    // Allocated by ScriptPhysicsRegister and freed by ScriptPhysicsFinalize. Lua holds it as a
    // light userdata, which the garbage collector does not free, so a state closed without the
    // finalize call leaks it.
    struct PhysicsScriptContext
    {
        // Where ray_cast and raycast_async post their requests.
        qvMessage::HSocket                  m_Socket;
        // Picks the collision world among the component worlds of a collection in GetCallerWorld.
        uint32_t                            m_ComponentIndex;
        // Reused by every immediate ray cast of the state.
        qvArray<qvPhysics::RayCastResponse> m_RayCastResponses;
    };

    // The global id of "__PhysicsContext"; the same in every state (the hash of the name).
    static uint32_t g_PhysicsContextGlobal = 0;

    // Indexed by JointResult, so the order has to follow the values of that enum; a new result
    // needs its text at the matching position.
    static const char* const JOINT_RESULT_NAMES[] = {
        "result ok",
        "not supported",
        "a joint with that id already exist",
        "joint id not found",
        "joint not connected",
        "unknown error",
    };

    // The cast to unsigned turns a negative value into a large one, so a single comparison covers
    // both ends. With six names, 5 still reads the table and 6 gives the fallback text.
    static const char* JointResultName(JointResult result)
    {
        return (uint32_t)result < sizeof(JOINT_RESULT_NAMES) / sizeof(JOINT_RESULT_NAMES[0])
                   ? JOINT_RESULT_NAMES[result]
                   : "unknown error";
    }

    // The state's record; a Lua error naming the function when registration could not make it.
    static PhysicsScriptContext* GetPhysicsContext(lua_State* L, const char* function)
    {
        PhysicsScriptContext* context = 0;
        // Zero until some state has been given a record; before that there is no global to look
        // up.
        if (g_PhysicsContextGlobal != 0)
        {
            qvScript::GetGlobal(L, g_PhysicsContextGlobal);
            // Only the module stores a light userdata there; anything a script put in its place
            // is no record.
            if (lua_islightuserdata(L, -1))
                context = (PhysicsScriptContext*)lua_touserdata(L, -1);
            lua_pop(L, 1);
        }
        // luaL_error does not return, so callers get a usable pointer and need no null test.
        if (context == 0)
            luaL_error(L, "physics.%s is not available: the physics module has no context in this script state",
                       function);
        return context;
    }

    // The collision world of the calling game object's collection, or null.
    static CollisionWorld* GetCallerWorld(lua_State* L, PhysicsScriptContext* context)
    {
        qvGameObject::HInstance instance = CheckGoInstance(L);
        return (CollisionWorld*)qvGameObject::GetWorld(qvGameObject::GetCollection(instance),
                                                       context->m_ComponentIndex);
    }

    // The two texts differ in their final period only: ray_cast and raycast_async have none.
    static const char WORLD_MISSING[] =
        "Physics world doesn't exist. Make sure you have at least one physics component in collection";
    static const char WORLD_MISSING_PERIOD[] =
        "Physics world doesn't exist. Make sure you have at least one physics component in collection.";

    // The calling script's URL and collision world, or the function's Lua error through its guard.
    static CollisionWorld* CheckCallerWorld(lua_State* L, qvScript::LuaStackCheck& check, const char* function,
                                            const char* world_missing, PhysicsScriptContext** out_context,
                                            qvMessage::URL* out_sender)
    {
        // Functions that post nothing ask for the URL too; for them the call only proves that a
        // script instance is calling.
        if (!qvScript::GetURL(L, out_sender))
            check.Error("could not find a requesting instance for physics.%s", function);
        // The record has to come before the world, because GetCallerWorld reads the component
        // index from it.
        PhysicsScriptContext* context = GetPhysicsContext(L, function);
        CollisionWorld* world = GetCallerWorld(L, context);
        if (world == 0)
            check.Error("%s", world_missing);
        *out_context = context;
        return world;
    }

    // Returns the component that the lookup hands back as user data, and its world through
    // out_world. Both start as null, which is what a caller sees for a part the lookup leaves
    // unset.
    static CollisionComponent* GetCollisionComponent(lua_State* L, int index, CollisionWorld** out_world,
                                                     qvMessage::URL* out_url = 0)
    {
        uintptr_t user_data = 0;
        void* world = 0;
        qvGameObject::GetComponentFromLua(L, index, COLLISION_OBJECT_EXT, &world, &user_data, out_url);
        *out_world = (CollisionWorld*)world;
        return (CollisionComponent*)user_data;
    }

    // The bits of the groups table at index (every value a hash), allocating free bits.
    static uint16_t CheckGroupMask(lua_State* L, int index, CollisionWorld* world)
    {
        // The index has to be counted from the bottom of the stack: the key and value pushed by
        // the loop would shift a negative one.
        luaL_checktype(L, index, LUA_TTABLE);
        // Sixteen bits, one for each group. An empty table gives 0, and two groups with the bits 2
        // and 8 give 10.
        uint16_t mask = 0;
        lua_pushnil(L);
        while (lua_next(L, index) != 0)
        {
            // The last argument asks for a new bit when the group has none yet, so a ray cast may
            // name a group that no object uses. set_group and set_maskbit raise an error for such
            // a group instead.
            mask |= GetGroupBit(world, qvScript::CheckHash(L, -1), true);
            // Takes off the value and leaves the key, which lua_next needs to find the next entry.
            lua_pop(L, 1);
        }
        return mask;
    }

    // Ray casts --------------------------------------------------------------------------------

    static int Physics_RayCastAsync(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        // Read before anything is pushed, so that it counts the script's own arguments.
        int argc = lua_gettop(L);
        PhysicsScriptContext* context = 0;
        qvMessage::URL sender;
        CollisionWorld* world =
            CheckCallerWorld(L, _QV_LuaStackCheck, "raycast_async", WORLD_MISSING, &context, &sender);

        qvVMath::Vector3 from = *qvScript::CheckVector3(L, 1);
        qvVMath::Vector3 to = *qvScript::CheckVector3(L, 2);
        uint16_t mask = CheckGroupMask(L, 3, world);
        uint32_t request_id = 0;
        // Counts arguments instead of testing for nil: leaving the id out gives 0, while an
        // explicit nil in fourth place raises an error in luaL_checkinteger.
        if (argc >= 4)
        {
            lua_Integer id = luaL_checkinteger(L, 4);
            // The cast makes a negative id a huge unsigned number, so one comparison rejects both
            // ends: -1 becomes 2^64 - 1 and fails, 255 passes, 256 fails.
            if ((uint64_t)id > 255)
                return QV_LUA_ERROR("request_id must be between 0-255");
            request_id = (uint32_t)id;
        }

        qvPhysicsQDF::RequestRayCast request;
        // The record is posted as raw bytes; clearing it first leaves none of them undefined,
        // padding included.
        memset(&request, 0, sizeof(request));
        request.m_From.m_X = from.x;
        request.m_From.m_Y = from.y;
        request.m_From.m_Z = from.z;
        request.m_To.m_X = to.x;
        request.m_To.m_Y = to.y;
        request.m_To.m_Z = to.z;
        request.m_Mask = mask;
        request.m_RequestId = request_id;
        qvMessage::URL receiver;
        // Path and fragment stay empty: the request is addressed to the physics socket itself and
        // not to a game object.
        qvMessage::ResetURL(&receiver);
        receiver.m_Socket = context->m_Socket;
        // The requester is named by the sender URL alone, as for a msg.post of the same message.
        const qvQDF::Descriptor* descriptor = qvPhysicsQDF::RequestRayCast::m_QDFDescriptor;
        qvMessage::Result result = qvMessage::Post(&sender, &receiver, descriptor->m_NameHash, 0,
                                                   (uintptr_t)descriptor, &request, sizeof(request), 0);
        // Raised as an error because a script whose request was not queued would otherwise wait
        // for an answer that does not come.
        if (result != qvMessage::RESULT_OK)
            return QV_LUA_ERROR("could not post the ray cast request (%d)", (int)result);
        return 0;
    }

    // Leaves one new table on the stack. Each value is pushed above it and taken off by
    // lua_setfield, so the table is back on top for the next field.
    static void PushHit(lua_State* L, CollisionWorld* world, const qvPhysics::RayCastResponse& response)
    {
        lua_newtable(L);
        lua_pushnumber(L, response.m_Fraction);
        lua_setfield(L, -2, "fraction");
        qvScript::PushVector3(L, qvVMath::Vector3(response.m_Position));
        lua_setfield(L, -2, "position");
        qvScript::PushVector3(L, response.m_Normal);
        lua_setfield(L, -2, "normal");
        // The response holds the group in the world's own form; GetGroupHash turns it back into
        // the hash a script knows.
        qvScript::PushHash(L, GetGroupHash(world, response.m_CollisionObjectGroup));
        lua_setfield(L, -2, "group");
        // The user data of a hit is taken to be the CollisionComponent of the object, and its
        // instance gives the id. An object created in the world with other user data would break
        // this cast.
        const CollisionComponent* hit = (const CollisionComponent*)response.m_CollisionObjectUserData;
        qvScript::PushHash(L, qvGameObject::GetIdentifier(hit->m_Instance));
        lua_setfield(L, -2, "id");
    }

    // Casts within the call instead of posting a request. Argument 4 shapes the result: without an
    // options table a hit is returned as a single table, with one it is an array of hits. A cast
    // without hits gives nil in both forms.
    static int Physics_RayCast(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        PhysicsScriptContext* context = 0;
        qvMessage::URL sender;
        CollisionWorld* world = CheckCallerWorld(L, _QV_LuaStackCheck, "raycast", WORLD_MISSING_PERIOD, &context, &sender);

        qvVMath::Vector3 from = *qvScript::CheckVector3(L, 1);
        qvVMath::Vector3 to = *qvScript::CheckVector3(L, 2);
        uint16_t mask = CheckGroupMask(L, 3, world);
        // Anything but a table counts as no options and raises no error.
        bool options = lua_istable(L, 4);
        bool all = false;
        if (options)
        {
            lua_getfield(L, 4, "all");
            // Follows Lua's idea of truth: nil and false are false, any other value is true, even
            // 0.
            all = lua_toboolean(L, -1) != 0;
            lua_pop(L, 1);
        }

        qvPhysics::RayCastRequest request;
        request.m_From = qvVMath::Point3(from);
        request.m_To = qvVMath::Point3(to);
        request.m_Mask = mask;
        request.m_ReturnAllResults = all;
        qvArray<qvPhysics::RayCastResponse>& responses = context->m_RayCastResponses;
        // The array still holds the hits of the state's previous cast. Emptying it keeps its
        // capacity, so that later casts can reuse the memory.
        responses.SetSize(0);
        CollisionRayCast(world, request, responses);

        if (responses.Empty())
        {
            lua_pushnil(L);
            return 1;
        }
        if (!options)
        {
            PushHit(L, world, responses[0]);
            return 1;
        }
        lua_newtable(L);
        // With options but without "all" the array has exactly one element, so a script that
        // passes a table can read result[1] either way.
        uint32_t count = all ? responses.Size() : 1;
        for (uint32_t i = 0; i < count; ++i)
        {
            PushHit(L, world, responses[i]);
            // Lua arrays start at 1, so responses[0] becomes element 1. lua_rawseti also takes the
            // hit off the stack.
            lua_rawseti(L, -2, (int)i + 1);
        }
        return 1;
    }

    // Joints -------------------------------------------------------------------------------------

    static float CheckNumberField(lua_State* L, int index, const char* field, float value)
    {
        lua_getfield(L, index, field);
        // A missing field reads as nil and leaves value, the caller's default, as it was.
        if (!lua_isnil(L, -1))
        {
            // lua_isnumber also accepts a string that converts to a number, so "2.5" is read as
            // 2.5.
            if (!lua_isnumber(L, -1))
                luaL_error(L, "joint property table field %s must be of %s type.", field, "number");
            value = (float)lua_tonumber(L, -1);
        }
        lua_pop(L, 1);
        return value;
    }

    // Stricter than CheckNumberField, as nothing is converted: 0, 1 and "true" raise an error, and
    // only nil keeps the default.
    static bool CheckBooleanField(lua_State* L, int index, const char* field, bool value)
    {
        lua_getfield(L, index, field);
        if (!lua_isnil(L, -1))
        {
            if (!lua_isboolean(L, -1))
                luaL_error(L, "joint property table field %s must be of %s type.", field, "boolean");
            value = lua_toboolean(L, -1) != 0;
        }
        lua_pop(L, 1);
        return value;
    }

    // The defaults of the type, then the table at index over them.
    static void ReadJointProperties(lua_State* L, qvPhysics::JointType type, int index,
                                    qvPhysics::ConnectJointParams* params)
    {
        *params = qvPhysics::ConnectJointParams();
        // These two types need more than the plain values of the struct: a spring gets length 1,
        // and a slider gets 1 as the x component of its axis. They are set before the table is
        // read because each field read below falls back on the value already in params.
        if (type == qvPhysics::JOINT_TYPE_SPRING)
            params->m_SpringJointParams.length = 1.0f;
        else if (type == qvPhysics::JOINT_TYPE_SLIDER)
            params->m_SliderJointParams.local_axis_a[0] = 1.0f;

        // The defaults stand as they are; neither the field checks nor the limit tests below are
        // run.
        if (lua_isnoneornil(L, index))
            return;
        if (!lua_istable(L, index))
            luaL_error(L, "argument %d to physics.connect_joint must be either nil or table.", index);

        params->collide_connected = CheckBooleanField(L, index, "collide_connected", params->collide_connected);
        // Beyond collide_connected, only the fields of the joint's own type are read. Other names
        // in the table, a misspelt one included, are ignored without an error.
        switch (type)
        {
        case qvPhysics::JOINT_TYPE_SPRING:
        {
            auto& p = params->m_SpringJointParams;
            p.length = CheckNumberField(L, index, "length", p.length);
            p.frequency = CheckNumberField(L, index, "frequency", p.frequency);
            p.damping = CheckNumberField(L, index, "damping", p.damping);
            break;
        }
        case qvPhysics::JOINT_TYPE_FIXED:
            params->m_FixedJointParams.max_length =
                CheckNumberField(L, index, "max_length", params->m_FixedJointParams.max_length);
            break;
        case qvPhysics::JOINT_TYPE_HINGE:
        {
            auto& p = params->m_HingeJointParams;
            p.reference_angle = CheckNumberField(L, index, "reference_angle", p.reference_angle);
            p.lower_angle = CheckNumberField(L, index, "lower_angle", p.lower_angle);
            p.upper_angle = CheckNumberField(L, index, "upper_angle", p.upper_angle);
            p.max_motor_torque = CheckNumberField(L, index, "max_motor_torque", p.max_motor_torque);
            p.motor_speed = CheckNumberField(L, index, "motor_speed", p.motor_speed);
            p.enable_limit = CheckBooleanField(L, index, "enable_limit", p.enable_limit);
            p.enable_motor = CheckBooleanField(L, index, "enable_motor", p.enable_motor);
            // Tested even when enable_limit is false. A table that gives only one of the angles is
            // tested against the default of the other. Equal angles pass.
            if (p.lower_angle > p.upper_angle)
                luaL_error(L, "property field 'lower_angle' must be lower or equal to 'upper_angle'");
            break;
        }
        case qvPhysics::JOINT_TYPE_SLIDER:
        {
            auto& p = params->m_SliderJointParams;
            lua_getfield(L, index, "local_axis_a");
            if (!lua_isnil(L, -1))
            {
                // ToVector3 gives null for a value of another type instead of raising its own
                // error, so the message below can name the field.
                qvVMath::Vector3* axis = qvScript::ToVector3(L, -1);
                if (axis == 0)
                    luaL_error(L, "joint property table field %s must be of vmath.vector3 type.", "local_axis_a");
                // Copied as given, with no normalising here, and before the pop below takes the
                // vector off the stack.
                p.local_axis_a[0] = axis->x;
                p.local_axis_a[1] = axis->y;
                p.local_axis_a[2] = axis->z;
            }
            lua_pop(L, 1);
            p.reference_angle = CheckNumberField(L, index, "reference_angle", p.reference_angle);
            p.enable_limit = CheckBooleanField(L, index, "enable_limit", p.enable_limit);
            p.lower_translation = CheckNumberField(L, index, "lower_translation", p.lower_translation);
            p.upper_translation = CheckNumberField(L, index, "upper_translation", p.upper_translation);
            p.enable_motor = CheckBooleanField(L, index, "enable_motor", p.enable_motor);
            p.max_motor_force = CheckNumberField(L, index, "max_motor_force", p.max_motor_force);
            p.motor_speed = CheckNumberField(L, index, "motor_speed", p.motor_speed);
            // The rule of the hinge angles again: 1 and 1 pass, a lower translation of 2 with an
            // upper one of 1 raises an error.
            if (p.lower_translation > p.upper_translation)
                luaL_error(L, "property field 'lower_translation' must be lower or equal to 'upper_translation'");
            break;
        }
        case qvPhysics::JOINT_TYPE_WELD:
        {
            auto& p = params->m_WeldJointParams;
            p.reference_angle = CheckNumberField(L, index, "reference_angle", p.reference_angle);
            p.frequency = CheckNumberField(L, index, "frequency", p.frequency);
            p.damping = CheckNumberField(L, index, "damping", p.damping);
            break;
        }
        // Reached by a type without a case above. Both callers read the properties before they
        // create or change a joint, so this error leaves the world as it was.
        default:
            luaL_error(L, "property table not implemented for joint type %d", (int)type);
        }
    }

    // The arguments are the type, object a, the joint id, the position for a, object b, the
    // position for b, and the optional properties. All of them are read and checked before
    // CreateJoint is called, so a wrong argument creates nothing.
    static int Physics_CreateJoint(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        // Called for its error alone: a state without a record stops here with the function's
        // name. The functions below that drop the result do so for the same reason.
        GetPhysicsContext(L, "create_joint");
        lua_Integer type = luaL_checkinteger(L, 1);
        // As with the request id, the cast sends a negative type past the upper bound. The casts
        // to JointType below rely on this test.
        if ((uint64_t)type >= (uint64_t)qvPhysics::JOINT_TYPE_COUNT)
            return QV_LUA_ERROR("unknown joint type: %d", (int)type);
        qvHashId id = qvScript::CheckHashOrString(L, 3);
        qvVMath::Point3 position_a(*qvScript::CheckVector3(L, 4));
        qvVMath::Point3 position_b(*qvScript::CheckVector3(L, 6));
        CollisionWorld* world_a = 0;
        CollisionWorld* world_b = 0;
        CollisionComponent* component_a = GetCollisionComponent(L, 2, &world_a);
        CollisionComponent* component_b = GetCollisionComponent(L, 5, &world_b);
        // The two objects are looked up separately and may come from different collections.
        // CreateJoint takes a single world, so it has to be the world of both.
        if (world_a != world_b)
            return QV_LUA_ERROR("joints can only be connected to collision objects within the same physics world");
        qvPhysics::ConnectJointParams params;
        ReadJointProperties(L, (qvPhysics::JointType)type, 7, &params);
        JointResult result = CreateJoint(world_a, component_a, id, position_a, component_b, position_b,
                                         (qvPhysics::JointType)type, params);
        if (result != JOINT_RESULT_OK)
            return QV_LUA_ERROR("could not create joint: %s (%d)", JointResultName(result), (int)result);
        return 0;
    }

    // A joint is addressed by a collision object and an id together, here and in the joint
    // functions below.
    static int Physics_DestroyJoint(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        GetPhysicsContext(L, "destroy_joint");
        qvHashId id = qvScript::CheckHashOrString(L, 2);
        CollisionWorld* world = 0;
        CollisionComponent* component = GetCollisionComponent(L, 1, &world);
        JointResult result = DestroyJoint(world, component, id);
        if (result != JOINT_RESULT_OK)
            return QV_LUA_ERROR("could not disconnect joint: %s (%d)", JointResultName(result), (int)result);
        return 0;
    }

    // Expects the table on top of the stack and leaves it there, as SetBoolean does, so that calls
    // can follow one another.
    static void SetNumber(lua_State* L, const char* field, float value)
    {
        lua_pushnumber(L, value);
        lua_setfield(L, -2, field);
    }

    static void SetBoolean(lua_State* L, const char* field, bool value)
    {
        lua_pushboolean(L, value);
        lua_setfield(L, -2, field);
    }

    // The counterpart of ReadJointProperties, with the same names for the settable fields, so a
    // table from get_joint_properties can be changed and given to set_joint_properties. A new
    // property has to be added in both places.
    static void PushJointProperties(lua_State* L, qvPhysics::JointType type, const qvPhysics::ConnectJointParams& params)
    {
        lua_newtable(L);
        SetBoolean(L, "collide_connected", params.collide_connected);
        switch (type)
        {
        case qvPhysics::JOINT_TYPE_SPRING:
            SetNumber(L, "length", params.m_SpringJointParams.length);
            SetNumber(L, "frequency", params.m_SpringJointParams.frequency);
            SetNumber(L, "damping", params.m_SpringJointParams.damping);
            break;
        case qvPhysics::JOINT_TYPE_FIXED:
            SetNumber(L, "max_length", params.m_FixedJointParams.max_length);
            break;
        case qvPhysics::JOINT_TYPE_HINGE:
        {
            const auto& p = params.m_HingeJointParams;
            SetNumber(L, "reference_angle", p.reference_angle);
            SetNumber(L, "lower_angle", p.lower_angle);
            SetNumber(L, "upper_angle", p.upper_angle);
            SetNumber(L, "max_motor_torque", p.max_motor_torque);
            SetNumber(L, "motor_speed", p.motor_speed);
            SetBoolean(L, "enable_limit", p.enable_limit);
            SetBoolean(L, "enable_motor", p.enable_motor);
            // The angle and the speed are reported but cannot be set: ReadJointProperties does not
            // read them, so passing them back has no effect. The same goes for joint_translation
            // and joint_speed of a slider.
            SetNumber(L, "joint_angle", p.joint_angle);
            SetNumber(L, "joint_speed", p.joint_speed);
            break;
        }
        case qvPhysics::JOINT_TYPE_SLIDER:
        {
            const auto& p = params.m_SliderJointParams;
            qvScript::PushVector3(L, qvVMath::Vector3(p.local_axis_a[0], p.local_axis_a[1], p.local_axis_a[2]));
            lua_setfield(L, -2, "local_axis_a");
            SetNumber(L, "reference_angle", p.reference_angle);
            SetNumber(L, "lower_translation", p.lower_translation);
            SetNumber(L, "upper_translation", p.upper_translation);
            SetNumber(L, "max_motor_force", p.max_motor_force);
            SetNumber(L, "motor_speed", p.motor_speed);
            SetBoolean(L, "enable_limit", p.enable_limit);
            SetBoolean(L, "enable_motor", p.enable_motor);
            SetNumber(L, "joint_translation", p.joint_translation);
            SetNumber(L, "joint_speed", p.joint_speed);
            break;
        }
        case qvPhysics::JOINT_TYPE_WELD:
            SetNumber(L, "reference_angle", params.m_WeldJointParams.reference_angle);
            SetNumber(L, "frequency", params.m_WeldJointParams.frequency);
            SetNumber(L, "damping", params.m_WeldJointParams.damping);
            break;
        // A type without a case gives a table that holds collide_connected alone.
        default:
            break;
        }
    }

    static int Physics_GetJointProperties(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        GetPhysicsContext(L, "get_joint_properties");
        qvHashId id = qvScript::CheckHashOrString(L, 2);
        CollisionWorld* world = 0;
        CollisionComponent* component = GetCollisionComponent(L, 1, &world);
        // Only a start value: the lookup reports the joint's type through the pointer, and the
        // type is used after the result has been checked.
        qvPhysics::JointType type = qvPhysics::JOINT_TYPE_SPRING;
        qvPhysics::ConnectJointParams params;
        JointResult result = GetJointProperties(world, component, id, &type, &params);
        if (result != JOINT_RESULT_OK)
            return QV_LUA_ERROR("unable to get joint properties for %s: %s (%d)", qvHashReverseSafe64(id),
                                JointResultName(result), (int)result);
        PushJointProperties(L, type, params);
        return 1;
    }

    // The properties are sent as a whole. ReadJointProperties starts from the defaults, so a field
    // missing from the table is sent with its default and not with its current value. To change a
    // single field, a script starts from the table of get_joint_properties.
    static int Physics_SetJointProperties(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        GetPhysicsContext(L, "set_joint_properties");
        qvHashId id = qvScript::CheckHashOrString(L, 2);
        CollisionWorld* world = 0;
        CollisionComponent* component = GetCollisionComponent(L, 1, &world);
        qvPhysics::JointType type = qvPhysics::JOINT_TYPE_SPRING;
        // Needed before the table is read, because the type decides which fields are looked for
        // and which defaults apply.
        JointResult result = GetJointType(world, component, id, &type);
        if (result != JOINT_RESULT_OK)
            return QV_LUA_ERROR("unable to set joint properties, could not get joint type: %s (%d)",
                                JointResultName(result), (int)result);
        qvPhysics::ConnectJointParams params;
        // Argument 3 may be nil or missing; the joint is then given the defaults of its type.
        ReadJointProperties(L, type, 3, &params);
        result = SetJointProperties(world, component, id, params);
        if (result != JOINT_RESULT_OK)
            return QV_LUA_ERROR("unable to set joint properties: %s (%d)", JointResultName(result), (int)result);
        return 0;
    }

    static int Physics_GetJointReactionForce(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        GetPhysicsContext(L, "get_joint_reaction_force");
        qvHashId id = qvScript::CheckHashOrString(L, 2);
        CollisionWorld* world = 0;
        CollisionComponent* component = GetCollisionComponent(L, 1, &world);
        qvVMath::Vector3 force(0.0f, 0.0f, 0.0f);
        // A failure raises an error, so the zero vector above is not returned in place of a force
        // that could not be read.
        JointResult result = GetJointReactionForce(world, component, id, &force);
        if (result != JOINT_RESULT_OK)
            return QV_LUA_ERROR("unable to get joint reaction force for %s: %s (%d)", qvHashReverseSafe64(id),
                                JointResultName(result), (int)result);
        qvScript::PushVector3(L, force);
        return 1;
    }

    // Works like get_joint_reaction_force but returns a plain number, not a vector.
    static int Physics_GetJointReactionTorque(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        GetPhysicsContext(L, "get_joint_reaction_torque");
        qvHashId id = qvScript::CheckHashOrString(L, 2);
        CollisionWorld* world = 0;
        CollisionComponent* component = GetCollisionComponent(L, 1, &world);
        float torque = 0.0f;
        JointResult result = GetJointReactionTorque(world, component, id, &torque);
        if (result != JOINT_RESULT_OK)
            return QV_LUA_ERROR("unable to get joint reaction torque for %s: %s (%d)", qvHashReverseSafe64(id),
                                JointResultName(result), (int)result);
        lua_pushnumber(L, torque);
        return 1;
    }

    // Gravity, flips, wakeup ---------------------------------------------------------------------

    static int Physics_SetGravity(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        PhysicsScriptContext* context = 0;
        qvMessage::URL sender;
        CollisionWorld* world =
            CheckCallerWorld(L, _QV_LuaStackCheck, "set_gravity", WORLD_MISSING_PERIOD, &context, &sender);
        // The vector is checked before SetWorldGravity is entered, so a wrong argument leaves the
        // gravity alone. The change applies to the whole world of the caller's collection and not
        // to one object.
        SetWorldGravity(world, *qvScript::CheckVector3(L, 1));
        return 0;
    }

    static int Physics_GetGravity(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        PhysicsScriptContext* context = 0;
        qvMessage::URL sender;
        CollisionWorld* world =
            CheckCallerWorld(L, _QV_LuaStackCheck, "get_gravity", WORLD_MISSING_PERIOD, &context, &sender);
        qvScript::PushVector3(L, GetWorldGravity(world));
        return 1;
    }

    // The shared body of set_hflip and set_vflip: function names the caller in the error for a
    // missing record, and set is the setter to run. The flag follows Lua's idea of truth, so a
    // missing second argument turns the flip off and 0 turns it on.
    static int SetFlip(lua_State* L, const char* function, void (*set)(CollisionComponent*, bool))
    {
        QV_LUA_STACK_CHECK(L, 0);
        GetPhysicsContext(L, function);
        CollisionWorld* world = 0;
        CollisionComponent* component = GetCollisionComponent(L, 1, &world);
        // A null world skips this test and goes on to the component test, so IsCollision2D is not
        // asked about a world that was not found.
        if (world && !IsCollision2D(world))
            return QV_LUA_ERROR("function only available in 2D physics");
        if (component == 0)
            return QV_LUA_ERROR("couldn't find collision object");
        set(component, lua_toboolean(L, 2) != 0);
        return 0;
    }

    static int Physics_SetHFlip(lua_State* L)
    {
        return SetFlip(L, "set_hflip", SetCollisionFlipH);
    }

    static int Physics_SetVFlip(lua_State* L)
    {
        return SetFlip(L, "set_vflip", SetCollisionFlipV);
    }

    static int Physics_Wakeup(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        GetPhysicsContext(L, "wakeup");
        CollisionWorld* world = 0;
        CollisionComponent* component = GetCollisionComponent(L, 1, &world);
        WakeupCollisionObject(world, component);
        return 0;
    }

    // Groups and masks -----------------------------------------------------------------------------

    static int Physics_SetGroup(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        GetPhysicsContext(L, "set_group");
        CollisionWorld* world = 0;
        CollisionComponent* component = GetCollisionComponent(L, 1, &world);
        qvHashId group = qvScript::CheckHashOrString(L, 2);
        // No bit is allocated here, unlike in the group table of a ray cast: a name the world does
        // not know gives false and becomes an error.
        if (!SetCollisionGroup(world, component, group))
            return QV_LUA_ERROR("Collision group not registered: %s.", qvHashReverseSafe64(group));
        return 0;
    }

    static int Physics_GetGroup(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        GetPhysicsContext(L, "get_group");
        CollisionWorld* world = 0;
        CollisionComponent* component = GetCollisionComponent(L, 1, &world);
        qvScript::PushHash(L, GetCollisionGroup(world, component));
        return 1;
    }

    static int Physics_SetMaskBit(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        GetPhysicsContext(L, "set_maskbit");
        CollisionWorld* world = 0;
        CollisionComponent* component = GetCollisionComponent(L, 1, &world);
        qvHashId group = qvScript::CheckHashOrString(L, 2);
        // Strict, unlike the flips: a missing third argument raises an error instead of silently
        // clearing the bit.
        if (!lua_isboolean(L, 3))
            return QV_LUA_ERROR("Argument %d must be a boolean", 3);
        if (!SetCollisionMaskBit(world, component, group, lua_toboolean(L, 3) != 0))
            return QV_LUA_ERROR("Collision group not registered: %s.", qvHashReverseSafe64(group));
        return 0;
    }

    static int Physics_GetMaskBit(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        GetPhysicsContext(L, "get_maskbit");
        CollisionWorld* world = 0;
        CollisionComponent* component = GetCollisionComponent(L, 1, &world);
        qvHashId group = qvScript::CheckHashOrString(L, 2);
        bool value = false;
        // The return value tells whether the group is known, and the bit comes back through value.
        // An unknown group is therefore an error and cannot be mistaken for a cleared bit.
        if (!GetCollisionMaskBit(world, component, group, &value))
            return QV_LUA_ERROR("Collision group not registered: %s.", qvHashReverseSafe64(group));
        lua_pushboolean(L, value);
        return 1;
    }

    // ray_cast and raycast_async are two names of one function, whose errors about the caller and
    // the context say raycast_async for both. The null pair ends the list for luaL_register.
    static const luaL_Reg PHYSICS_FUNCTIONS[] = {
        {"ray_cast", Physics_RayCastAsync},
        {"raycast_async", Physics_RayCastAsync},
        {"raycast", Physics_RayCast},
        {"create_joint", Physics_CreateJoint},
        {"destroy_joint", Physics_DestroyJoint},
        {"get_joint_properties", Physics_GetJointProperties},
        {"set_joint_properties", Physics_SetJointProperties},
        {"get_joint_reaction_force", Physics_GetJointReactionForce},
        {"get_joint_reaction_torque", Physics_GetJointReactionTorque},
        {"set_gravity", Physics_SetGravity},
        {"get_gravity", Physics_GetGravity},
        {"set_hflip", Physics_SetHFlip},
        {"set_vflip", Physics_SetVFlip},
        {"wakeup", Physics_Wakeup},
        {"set_group", Physics_SetGroup},
        {"get_group", Physics_GetGroup},
        {"set_maskbit", Physics_SetMaskBit},
        {"get_maskbit", Physics_GetMaskBit},
        {0, 0},
    };

    // The module table is filled first and the record made last, so each early return leaves
    // functions that raise the error of GetPhysicsContext. The old record is dropped before the
    // first of these returns, so a repeated registration that fails leaves no record instead of a
    // stale one.
    void ScriptPhysicsRegister(const ScriptLibContext* context)
    {
        lua_State* L = context->m_LuaState;
        QV_LUA_STACK_CHECK(L, 0);
        luaL_register(L, "physics", PHYSICS_FUNCTIONS);
// Expands to two statements, so it cannot be the body of an if without braces. It expects the
// module table on top of the stack and uses the text of name as the field.
#define QV_PHYSICS_CONSTANT(name, value)                                                                     \
    lua_pushnumber(L, (lua_Number)value);                                                                    \
    lua_setfield(L, -2, #name)
        QV_PHYSICS_CONSTANT(JOINT_TYPE_SPRING, qvPhysics::JOINT_TYPE_SPRING);
        QV_PHYSICS_CONSTANT(JOINT_TYPE_FIXED, qvPhysics::JOINT_TYPE_FIXED);
        QV_PHYSICS_CONSTANT(JOINT_TYPE_HINGE, qvPhysics::JOINT_TYPE_HINGE);
        QV_PHYSICS_CONSTANT(JOINT_TYPE_SLIDER, qvPhysics::JOINT_TYPE_SLIDER);
        QV_PHYSICS_CONSTANT(JOINT_TYPE_WELD, qvPhysics::JOINT_TYPE_WELD);
#undef QV_PHYSICS_CONSTANT
        // Takes the module table off the stack; it stays reachable through the global "physics".
        lua_pop(L, 1);

        // A state registered again drops its old record first.
        ScriptPhysicsFinalize(context);
        // States without a factory and register (the render script's) have no collision worlds.
        if (context->m_Factory == 0 || context->m_Register == 0)
            return;
        qvMessage::HSocket socket = 0;
        // Returns without a log line, unlike the two failed lookups below.
        if (qvMessage::GetSocket("@physics", &socket) != qvMessage::RESULT_OK)
            return;
        qvResource::HResourceType resource_type = 0;
        qvResource::Result resource_result =
            qvResource::GetTypeFromExtension(context->m_Factory, COLLISION_OBJECT_EXT, &resource_type);
        if (resource_result != qvResource::RESULT_OK)
        {
            qvLogError("Unable to get resource type for '%s': %d.", COLLISION_OBJECT_EXT, (int)resource_result);
            return;
        }
        uint32_t component_index = 0;
        // The component index is what GetWorld needs later; the resource type found above is just
        // the key that leads to it.
        if (qvGameObject::FindComponentType(context->m_Register, resource_type, &component_index) == 0)
        {
            qvLogError("Could not find component type '%s'.", COLLISION_OBJECT_EXT);
            return;
        }
        // Allocated after the last lookup that can fail, so none of the early returns has to free
        // it.
        PhysicsScriptContext* physics = new PhysicsScriptContext();
        physics->m_Socket = socket;
        physics->m_ComponentIndex = component_index;
        physics->m_RayCastResponses.SetCapacity(RAY_CAST_RESPONSE_CAPACITY);
        lua_pushlightuserdata(L, physics);
        // Takes the pointer off the stack and returns the id by which GetPhysicsContext finds it.
        // From here on the global holds the one lasting pointer to the record.
        g_PhysicsContextGlobal = qvScript::SetGlobal(L, PHYSICS_CONTEXT_NAME);
    }

    // Has to run while the Lua state is still open, since it reads and writes a global there. A
    // second call finds nil and deletes nothing.
    void ScriptPhysicsFinalize(const ScriptLibContext* context)
    {
        lua_State* L = context->m_LuaState;
        int top = lua_gettop(L);
        // Zero means that no state has been given a record yet, as when the first registration
        // calls this function.
        if (g_PhysicsContextGlobal != 0)
        {
            qvScript::GetGlobal(L, g_PhysicsContextGlobal);
            // A value of another type, such as nil in a state that got no record, becomes null,
            // and deleting null does nothing.
            PhysicsScriptContext* physics =
                lua_islightuserdata(L, -1) ? (PhysicsScriptContext*)lua_touserdata(L, -1) : 0;
            lua_pop(L, 1);
            delete physics;
            // The record is gone: the global must not lead to it any more.
            lua_pushnil(L);
            qvScript::SetGlobal(L, PHYSICS_CONTEXT_NAME);
        }
        // The pop matches GetGlobal and SetGlobal takes the nil, so the stack ends at its starting
        // height whether or not there was a global to clear.
        QV_ASSERT(top == lua_gettop(L));
        (void)top;
    }
}
