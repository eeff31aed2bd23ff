// Game-object scripts at scale, each against its floor in the same run:
//   - the script component's update of 1,000 script instances whose update is empty, against a
//     bare loop of lua_pcall calling the same function with the same arguments, and against the
//     same loop making each instance current first, as every script call must;
//   - go.set_position, go.get_position and go.set_rotation naming another object by its id, and
//     go.get and go.set of a script component's declared number, from a Lua loop, ns per call,
//     against C functions registered in the same Lua state that take the same arguments and call
//     the same setter or getter (qvGameObject::SetPosition, GetPosition, SetRotation,
//     GetProperty, SetProperty) on the instance they already know: the go function's price of
//     finding its target;
//   - go.get and go.set of "position" from a Lua loop against go.get_position and go.set_position
//     (the direct transform calls);
//   - the animation world's update with 1,000 looping go.animate of "position" (four entries
//     each), against a plain loop that advances, eases and writes the same 3,000 floats.
// Each iteration times our side and the floor back to back (the go calls and their floors take
// turns at going first); the counter "ratio" is the median of the per-iteration ratios.

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <gameobject/animation.h>
#include <gameobject/gameobject.h>
#include <gameobject/script.h>
#include <qdf/qdf.h>
#include <qvlib/easing.h>
#include <qvsdk/qvlib/hash.h>
#include <resource/resource.h>
#include <script/script.h>
#include <script/script_vmath.h>

#include "../src/gameobject_private.h"
#include "../src/script/gameobject_script.h"
#include "bench_timing.h"

using namespace qvGameObject;
using gameobjectbench::Clock;
using gameobjectbench::Median;
using gameobjectbench::Seconds;

namespace
{
    const uint32_t INSTANCES = 1000;
    const float DT = 1.0f / 60.0f;

    // The engine's wiring of scripts over the compiled fixtures, with one collection of 1,000
    // instances of the empty-update prototype.
    struct Scene
    {
        qvResource::HFactory m_Factory;
        HRegister m_Register;
        qvScript::HContext m_Context;
        lua_State* L;
        ScriptContexts m_Contexts;
        qvHashTable<uint64_t, void*> m_ResourceContexts;
        ComponentTypeCreateCtx m_CreateContext;
        HCollection m_Collection;
        std::vector<HInstance> m_Instances;
        // An instance whose script declares the number "speed".
        HInstance m_Props;

        Scene()
        {
            qvHashEnableReverseHash(false);
            qvQDF::RegisterAllTypes();
            qvResource::NewFactoryParams params;
            m_Factory = qvResource::NewFactory(&params, "file:" GAMEOBJECT_SCRIPT_BENCH_DATA);
            m_Register = NewRegister();
            m_Context = qvScript::NewContext(0, m_Factory, true);
            qvScript::Initialize(m_Context);
            L = qvScript::GetLuaState(m_Context);
            InitializeScript(m_Register, m_Context);
            m_Contexts.SetCapacity(1);
            m_Contexts.Push(m_Context);
            m_ResourceContexts.SetCapacity(8, 8);
            m_ResourceContexts.Put(qvHashString64("goc"), m_Register);
            m_ResourceContexts.Put(qvHashString64("collectionc"), m_Register);
            m_ResourceContexts.Put(qvHashString64("scriptc"), m_Context);
            m_ResourceContexts.Put(qvHashString64("luac"), &m_Contexts);
            if (qvResource::RegisterTypes(m_Factory, &m_ResourceContexts) != qvResource::RESULT_OK)
                abort();
            m_CreateContext.m_Config = 0;
            m_CreateContext.m_Factory = m_Factory;
            m_CreateContext.m_Register = m_Register;
            m_CreateContext.m_Script = m_Context;
            m_CreateContext.m_Contexts.SetCapacity(3, 8);
            if (CreateRegisteredComponentTypes(&m_CreateContext) != RESULT_OK)
                abort();
            SortComponentTypes(m_Register);

            m_Collection = NewCollection("bench", m_Factory, m_Register, INSTANCES + 8, 0);
            void* prototype = 0;
            if (qvResource::Get(m_Factory, "/empty_update.goc", &prototype) != qvResource::RESULT_OK)
                abort();
            for (uint32_t i = 0; i < INSTANCES; ++i)
            {
                char id[32];
                snprintf(id, sizeof(id), "/i%u", i);
                m_Instances.push_back(Spawn(m_Collection, (HPrototype)prototype, "/empty_update.goc",
                                            qvHashString64(id), 0, 0, qvVMath::Point3(0, 0, 0),
                                            qvVMath::Quat(0, 0, 0, 1), qvVMath::Vector3(1, 1, 1)));
            }
            qvResource::Release(m_Factory, prototype);
            if (qvResource::Get(m_Factory, "/props.goc", &prototype) != qvResource::RESULT_OK)
                abort();
            m_Props = Spawn(m_Collection, (HPrototype)prototype, "/props.goc", qvHashString64("/props"), 0, 0,
                            qvVMath::Point3(0, 0, 0), qvVMath::Quat(0, 0, 0, 1), qvVMath::Vector3(1, 1, 1));
            qvResource::Release(m_Factory, prototype);
            RegisterFloors();
            // One frame joins the instances to the updates.
            UpdateContext context = {DT};
            Update(m_Collection, &context);
        }

        // The type's update, called as the collection calls it.
        Result UpdateType(const char* name)
        {
            uint32_t index = GetComponentTypeIndex(m_Collection, qvHashString64(name));
            ComponentType* type = GetComponentType(m_Register, index);
            UpdateContext context = {DT};
            ComponentsUpdateParams params;
            params.m_Collection = m_Collection;
            params.m_UpdateContext = &context;
            params.m_World = GetWorld(m_Collection, index);
            params.m_Context = type->m_Context;
            ComponentsUpdateResult result = {false};
            return type->m_UpdateFunction(&params, &result);
        }

        ScriptInstance* ScriptOf(uint32_t i)
        {
            uint32_t type_index = 0;
            uintptr_t user_data = 0;
            GetComponentUserData(m_Instances[i], qvHashString64("script"), &type_index, &user_data);
            return (ScriptInstance*)user_data;
        }

        // Runs a chunk returning a function of n as instance i, and calls it with n.
        void RunAs(uint32_t i, int function, int n)
        {
            lua_rawgeti(L, LUA_REGISTRYINDEX, ScriptOf(i)->m_InstanceReference);
            qvScript::SetInstance(L);
            lua_rawgeti(L, LUA_REGISTRYINDEX, function);
            lua_pushinteger(L, n);
            if (qvScript::PCall(L, 1, 0) != 0)
                abort();
            lua_pushnil(L);
            qvScript::SetInstance(L);
        }

        // The floors of the go functions: the same arguments checked the same way and the same
        // setter or getter called, on instances known in advance (the second instance for the
        // transforms, the props instance's script for the property).
        static HInstance& Target()
        {
            static HInstance target = 0;
            return target;
        }

        static HInstance& PropsTarget()
        {
            static HInstance target = 0;
            return target;
        }

        static int FloorSetPosition(lua_State* L)
        {
            qvVMath::Vector3 position = *qvScript::CheckVector3(L, 1);
            SetPosition(Target(), qvVMath::Point3(position.x, position.y, position.z));
            return 0;
        }

        static int FloorGetPosition(lua_State* L)
        {
            qvVMath::Point3 position = GetPosition(Target());
            qvScript::PushVector3(L, qvVMath::Vector3(position.x, position.y, position.z));
            return 1;
        }

        static int FloorSetRotation(lua_State* L)
        {
            qvVMath::Quat rotation = *qvScript::CheckQuat(L, 1);
            SetRotation(Target(), rotation);
            return 0;
        }

        static int FloorGetProperty(lua_State* L)
        {
            static const qvHashId script_id = qvHashString64("script");
            qvHashId property_id = qvScript::CheckHashOrString(L, 2);
            PropertyDesc desc;
            if (GetProperty(PropsTarget(), script_id, property_id, PropertyOptions(), &desc) != PROPERTY_RESULT_OK)
                return luaL_error(L, "floor: no property");
            LuaPushVar(L, desc.m_Variant);
            return 1;
        }

        static int FloorSetProperty(lua_State* L)
        {
            static const qvHashId script_id = qvHashString64("script");
            qvHashId property_id = qvScript::CheckHashOrString(L, 2);
            PropertyVar value;
            if (LuaToVar(L, 3, value) != PROPERTY_RESULT_OK ||
                SetProperty(PropsTarget(), script_id, property_id, PropertyOptions(), value) != PROPERTY_RESULT_OK)
                return luaL_error(L, "floor: no property");
            return 0;
        }

        void RegisterFloors()
        {
            Target() = m_Instances[1];
            PropsTarget() = m_Props;
            lua_register(L, "floor_set_position", FloorSetPosition);
            lua_register(L, "floor_get_position", FloorGetPosition);
            lua_register(L, "floor_set_rotation", FloorSetRotation);
            lua_register(L, "floor_get_property", FloorGetProperty);
            lua_register(L, "floor_set_property", FloorSetProperty);
        }

        int Function(const char* code)
        {
            if (luaL_loadstring(L, code) != 0 || lua_pcall(L, 0, 1, 0) != 0)
                abort();
            return luaL_ref(L, LUA_REGISTRYINDEX);
        }
    };

    // Made once and never torn down: the process ends with the run.
    Scene& GetScene()
    {
        static Scene* scene = new Scene;
        return *scene;
    }
}

static void BM_script_update_against_bare_pcall_loop(benchmark::State& state)
{
    Scene& scene = GetScene();
    lua_State* L = scene.L;
    // The floor: the same function and arguments, called through lua_pcall without a handler; and
    // the same with the current-instance switch every script call needs (the instance protocol),
    // which shows what the component adds beyond it.
    std::vector<int> selves;
    int function = scene.ScriptOf(0)->m_Script->m_FunctionReferences[SCRIPT_FUNCTION_UPDATE];
    for (uint32_t i = 0; i < INSTANCES; ++i)
        selves.push_back(scene.ScriptOf(i)->m_InstanceReference);
    std::vector<double> ours, floors, switched, ratios, switched_ratios;
    for (auto _ : state)
    {
        Clock::time_point start = Clock::now();
        scene.UpdateType("scriptc");
        Clock::time_point updated = Clock::now();
        for (uint32_t i = 0; i < INSTANCES; ++i)
        {
            lua_rawgeti(L, LUA_REGISTRYINDEX, function);
            lua_rawgeti(L, LUA_REGISTRYINDEX, selves[i]);
            lua_pushnumber(L, DT);
            benchmark::DoNotOptimize(lua_pcall(L, 2, 0, 0));
        }
        Clock::time_point called = Clock::now();
        for (uint32_t i = 0; i < INSTANCES; ++i)
        {
            lua_rawgeti(L, LUA_REGISTRYINDEX, function);
            lua_rawgeti(L, LUA_REGISTRYINDEX, selves[i]);
            lua_pushvalue(L, -1);
            qvScript::SetInstance(L);
            lua_pushnumber(L, DT);
            benchmark::DoNotOptimize(lua_pcall(L, 2, 0, 0));
        }
        lua_pushnil(L);
        qvScript::SetInstance(L);
        Clock::time_point switched_end = Clock::now();
        ours.push_back(Seconds(start, updated));
        floors.push_back(Seconds(updated, called));
        switched.push_back(Seconds(called, switched_end));
        ratios.push_back(ours.back() / floors.back());
        switched_ratios.push_back(ours.back() / switched.back());
    }
    state.counters["update_us"] = Median(ours) * 1e6;
    state.counters["bare_pcall_us"] = Median(floors) * 1e6;
    state.counters["switching_pcall_us"] = Median(switched) * 1e6;
    state.counters["ratio"] = Median(ratios);
    state.counters["ratio_to_switching"] = Median(switched_ratios);
}

// A Lua loop of our call against a loop of its floor, both run as the first instance.
static void RunPropertyBench(benchmark::State& state, const char* ours_code, const char* floor_code)
{
    Scene& scene = GetScene();
    int ours_function = scene.Function(ours_code);
    int floor_function = scene.Function(floor_code);
    const int CALLS = 1000;
    std::vector<double> ours, floors, ratios;
    bool ours_first = true;
    for (auto _ : state)
    {
        // The two sides take turns at going first, so that neither always finds the caches as
        // the other left them.
        int first = ours_first ? ours_function : floor_function;
        int second = ours_first ? floor_function : ours_function;
        Clock::time_point start = Clock::now();
        scene.RunAs(0, first, CALLS);
        Clock::time_point middle = Clock::now();
        scene.RunAs(0, second, CALLS);
        Clock::time_point end = Clock::now();
        double first_seconds = Seconds(start, middle);
        double second_seconds = Seconds(middle, end);
        ours.push_back(ours_first ? first_seconds : second_seconds);
        floors.push_back(ours_first ? second_seconds : first_seconds);
        ratios.push_back(ours.back() / floors.back());
        ours_first = !ours_first;
    }
    state.counters["ns_per_call"] = Median(ours) * 1e9 / CALLS;
    state.counters["floor_ns_per_call"] = Median(floors) * 1e9 / CALLS;
    state.counters["ratio"] = Median(ratios);
    luaL_unref(scene.L, LUA_REGISTRYINDEX, ours_function);
    luaL_unref(scene.L, LUA_REGISTRYINDEX, floor_function);
}

// The go functions against their floors. Each chunk returns a function of n; the target is the
// second instance ("/i1") or the props instance's script ("/props#script").
static void BM_go_set_position_against_c_setter(benchmark::State& state)
{
    RunPropertyBench(state,
                     "local v = vmath.vector3(1, 2, 3) local id = hash('/i1') "
                     "return function(n) local set = go.set_position for i = 1, n do set(v, id) end end",
                     "local v = vmath.vector3(1, 2, 3) local id = hash('/i1') "
                     "return function(n) local set = floor_set_position for i = 1, n do set(v, id) end end");
}

static void BM_go_set_position_self_against_c_setter(benchmark::State& state)
{
    RunPropertyBench(state,
                     "local v = vmath.vector3(1, 2, 3) "
                     "return function(n) local set = go.set_position for i = 1, n do set(v) end end",
                     "local v = vmath.vector3(1, 2, 3) "
                     "return function(n) local set = floor_set_position for i = 1, n do set(v) end end");
}

static void BM_go_get_position_against_c_getter(benchmark::State& state)
{
    RunPropertyBench(state,
                     "local id = hash('/i1') "
                     "return function(n) local get = go.get_position for i = 1, n do get(id) end end",
                     "local id = hash('/i1') "
                     "return function(n) local get = floor_get_position for i = 1, n do get(id) end end");
}

static void BM_go_set_rotation_against_c_setter(benchmark::State& state)
{
    RunPropertyBench(state,
                     "local q = vmath.quat_rotation_z(1) local id = hash('/i1') "
                     "return function(n) local set = go.set_rotation for i = 1, n do set(q, id) end end",
                     "local q = vmath.quat_rotation_z(1) local id = hash('/i1') "
                     "return function(n) local set = floor_set_rotation for i = 1, n do set(q, id) end end");
}

static void BM_go_get_component_property_against_c_getter(benchmark::State& state)
{
    RunPropertyBench(state,
                     "local speed = hash('speed') "
                     "return function(n) local url = msg.url(nil, '/props', 'script') local get = go.get for i = 1, n do get(url, speed) end end",
                     "local speed = hash('speed') "
                     "return function(n) local url = msg.url(nil, '/props', 'script') local get = floor_get_property for i = 1, n do get(url, speed) end end");
}

static void BM_go_set_component_property_against_c_setter(benchmark::State& state)
{
    RunPropertyBench(state,
                     "local speed = hash('speed') "
                     "return function(n) local url = msg.url(nil, '/props', 'script') local set = go.set for i = 1, n do set(url, speed, i) end end",
                     "local speed = hash('speed') "
                     "return function(n) local url = msg.url(nil, '/props', 'script') local set = floor_set_property for i = 1, n do set(url, speed, i) end end");
}

static void BM_go_get_position_against_get_position(benchmark::State& state)
{
    RunPropertyBench(state, "return function(n) local get = go.get for i = 1, n do get('.', 'position') end end",
                     "return function(n) local get = go.get_position for i = 1, n do get() end end");
}

static void BM_go_set_position_against_set_position(benchmark::State& state)
{
    RunPropertyBench(state,
                     "local v = vmath.vector3(1, 2, 3) "
                     "return function(n) local set = go.set for i = 1, n do set('.', 'position', v) end end",
                     "local v = vmath.vector3(1, 2, 3) "
                     "return function(n) local set = go.set_position for i = 1, n do set(v) end end");
}

static void BM_animate_update_against_eased_write_loop(benchmark::State& state)
{
    Scene& scene = GetScene();
    int animate = scene.Function("return function() go.animate('.', 'position', go.PLAYBACK_LOOP_PINGPONG, "
                                 "vmath.vector3(10, 20, 30), go.EASING_INOUTQUAD, 1) end");
    for (uint32_t i = 0; i < INSTANCES; ++i)
        scene.RunAs(i, animate, 0);
    luaL_unref(scene.L, LUA_REGISTRYINDEX, animate);
    scene.UpdateType("animc");

    // The floor: each of the same floats with a cursor of its own, looped, eased and written into
    // the instance, with nothing to find or decide.
    std::vector<float*> values;
    for (uint32_t i = 0; i < INSTANCES; ++i)
        for (uint32_t c = 0; c < 3; ++c)
            values.push_back(&scene.m_Instances[i]->m_Position[c]);
    std::vector<float> cursors(values.size(), 0.0f);
    qvEasing::Curve curve(qvEasing::TYPE_INOUTQUAD);
    std::vector<double> ours, floors, ratios;
    for (auto _ : state)
    {
        Clock::time_point start = Clock::now();
        scene.UpdateType("animc");
        Clock::time_point updated = Clock::now();
        for (size_t i = 0; i < values.size(); ++i)
        {
            float cursor = cursors[i] + DT;
            if (cursor >= 1.0f)
                cursor -= 1.0f;
            cursors[i] = cursor;
            float t = cursor * 2.0f;
            if (t > 1.0f)
                t = 2.0f - t;
            *values[i] = 10.0f * qvEasing::GetValue(curve, t);
        }
        benchmark::ClobberMemory();
        Clock::time_point written = Clock::now();
        ours.push_back(Seconds(start, updated));
        floors.push_back(Seconds(updated, written));
        ratios.push_back(ours.back() / floors.back());
    }
    state.counters["animations"] = GetAnimationCount(scene.m_Collection);
    state.counters["update_us"] = Median(ours) * 1e6;
    state.counters["eased_write_us"] = Median(floors) * 1e6;
    state.counters["ratio"] = Median(ratios);
    for (uint32_t i = 0; i < INSTANCES; ++i)
        CancelAnimations(scene.m_Collection, scene.m_Instances[i], 0, qvHashString64("position"));
    scene.UpdateType("animc");
}

BENCHMARK(BM_script_update_against_bare_pcall_loop)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_go_set_position_against_c_setter)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_go_set_position_self_against_c_setter)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_go_get_position_against_c_getter)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_go_set_rotation_against_c_setter)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_go_get_component_property_against_c_getter)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_go_set_component_property_against_c_setter)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_go_get_position_against_get_position)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_go_set_position_against_set_position)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_animate_update_against_eased_write_loop)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

BENCHMARK_MAIN();
