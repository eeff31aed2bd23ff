// The `render` Lua module: render targets, sizes, predicates and constant buffers, and the
// functions that record the commands of the running render script instance.
//
// Every function checks its arguments before it records or creates anything, so an error leaves
// nothing half made; the commands recorded before an error stay and run after update. Values a
// recorded command points into (a predicate, a constant buffer) are held by a Lua reference until
// the command has run, so collecting garbage inside update cannot free them under it.

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <qvsdk/qvlib/log.h>

#include <script/script_vmath.h>

#include "constants/constants_private.h"
#include "context/render_private.h"
#include "script/render_script_private.h"

namespace qvRender
{
    // Doubles as the name of the global Lua table passed to luaL_register and as the prefix in
    // error texts, so renaming it changes both what scripts call and what they are told.
    static const char* const MODULE = "render";

    // Both type hashes stay zero until InitializeRenderModule stores what RegisterUserType
    // returns. Draw and the metamethods below compare userdata against them, so registration has
    // to come before any script runs.
    static uint32_t g_PredicateTypeHash = 0;
    static uint32_t g_ConstantBufferTypeHash = 0;
    // Set by the first draw_debug2d call and never cleared, so the deprecation warning is logged
    // once per process, not once per frame or per script.
    static bool g_DrawDebug2dWarned = false;

    // Arguments --------------------------------------------------------------------------------------

    // A number cut toward zero to 32 bits, as the range checks read it: negative values, and values
    // no integer holds, come out above every valid value.
    static uint32_t ToUnsigned(double value)
    {
        // Written as a negated range so that NaN, which fails both comparisons, lands here as
        // well. Infinities and values of 4294967296 or more also become 0xffffffff.
        if (!(value > -2147483648.0 && value < 4294967296.0))
            return 0xffffffff;
        // The step through int64_t matters because converting a negative double straight to an
        // unsigned type is undefined. 3.9 gives 3, -1.5 gives -1 and then 0xffffffff, while -0.5
        // is cut to 0 and passes as zero.
        return (uint32_t)(int64_t)value;
    }

    // Raises a Lua error when the argument is neither a number nor a string that converts to one.
    // A negative argument raises nothing here: it comes back as a huge value, and the caller's
    // upper bound check rejects it, so callers need no separate lower bound.
    static uint32_t CheckUnsigned(lua_State* L, int index)
    {
        return ToUnsigned(luaL_checknumber(L, index));
    }

    // Reads the same 32 bits as signed: -5 becomes 0xfffffffb and then -5 again. Values from
    // 2147483648 up wrap to negative ones, so 4294967295 reads as -1.
    static int32_t CheckSigned(lua_State* L, int index)
    {
        return (int32_t)CheckUnsigned(L, index);
    }

    // Finds the render script instance that is running in this Lua state, and raises an error when
    // the current instance is of another kind. Since luaL_error does not return, callers can use
    // the result without a null check.
    static RenderScriptInstance* CheckInstance(lua_State* L)
    {
        qvScript::GetInstance(L);
        RenderScriptInstance* instance =
            (RenderScriptInstance*)qvScript::ToUserType(L, -1, GetRenderScriptInstanceTypeHash());
        // GetInstance left the instance on top of the stack. Popping it restores the stack to the
        // function's own arguments, which the callers go on to address by index or through
        // lua_gettop.
        lua_pop(L, 1);
        if (!instance)
            luaL_error(L, "You can only access render.* functions and values from a render script instance "
                          "(.render_script file)");
        return instance;
    }

    // Split from Record for functions that must do something else before pushing, such as storing
    // a matrix or taking registry references. They call this first, so a full buffer raises its
    // error before that side effect happens.
    static void CheckRoom(lua_State* L, RenderScriptInstance* instance)
    {
        if (instance->m_CommandBuffer.Full())
            luaL_error(L, "Command buffer is full (%d).", (int)instance->m_CommandBuffer.Capacity());
    }

    // The usual last step of a render function: raises an error if the buffer is full, else
    // appends the command. Nothing is drawn here; the command takes effect when the buffer is
    // parsed, in the order recorded.
    static void Record(lua_State* L, RenderScriptInstance* instance, const Command& command)
    {
        CheckRoom(L, instance);
        instance->m_CommandBuffer.Push(command);
    }

    // For queries that need an answer at once, such as sizes and limits, and for creating targets.
    // These go to the graphics context directly and do not pass through the command buffer.
    static qvGraphics::HContext Graphics(RenderScriptInstance* instance)
    {
        return instance->m_RenderContext->m_GraphicsContext;
    }

    // Linear search for the handle, returning its index or ~0u when it is not listed. The list
    // belongs to the render context, so instances that share a context also share it. Only the
    // pointer value is compared; the target itself is never dereferenced, which is why a stale
    // pointer can be passed in.
    static uint32_t FindRenderTarget(RenderScriptInstance* instance, qvGraphics::HRenderTarget target)
    {
        const qvArray<qvGraphics::HRenderTarget>& targets = instance->m_RenderContext->m_RenderTargets;
        for (uint32_t i = 0; i < targets.Size(); ++i)
        {
            if (targets[i] == target)
                return i;
        }
        return ~0u;
    }

    // A light userdata at index that is a live render target of this script; a deleted one (or
    // any other pointer) raises the error, so that no command ever reaches a freed target.
    static qvGraphics::HRenderTarget CheckLiveRenderTarget(lua_State* L, RenderScriptInstance* instance, int index,
                                                          const char* function)
    {
        qvGraphics::HRenderTarget target = (qvGraphics::HRenderTarget)lua_touserdata(L, index);
        if (FindRenderTarget(instance, target) == ~0u)
            luaL_error(L, "The render target supplied to %s.%s was deleted or was not made by %s.render_target.", MODULE,
                       function, MODULE);
        return target;
    }

    // The strict form, for functions that cannot work on the window: a missing argument, nil,
    // another type and a null pointer all raise the caller's message. That message is used as a
    // format and must hold exactly one %s, which receives the module name.
    static qvGraphics::HRenderTarget CheckRenderTarget(lua_State* L, RenderScriptInstance* instance, int index,
                                                       const char* message, const char* function)
    {
        if (!lua_islightuserdata(L, index) || !lua_touserdata(L, index))
            luaL_error(L, message, MODULE);
        return CheckLiveRenderTarget(L, instance, index, function);
    }

    // The override slots hold eight units.
    static uint32_t CheckTextureUnit(lua_State* L, int index, const char* function)
    {
        // A negative unit needs no check of its own: -1 arrives as 0xffffffff and fails the
        // comparison. The cast to int32_t in the message turns it back, so the script author reads
        // -1 and not 4294967295. The other range errors in the module print their values the same
        // way.
        uint32_t unit = CheckUnsigned(L, index);
        if (unit >= MAX_TEXTURE_COUNT)
            luaL_error(L, "Texture unit %d supplied to %s.%s is out of range, the units are 0 to %d.", (int32_t)unit,
                       MODULE, function, MAX_TEXTURE_COUNT - 1);
        return unit;
    }

    // Accepts exactly one buffer bit. Bits joined into a mask are refused, because the callers ask
    // about a single buffer.
    static bool IsBufferType(uint32_t type)
    {
        return type == qvGraphics::BUFFER_TYPE_COLOR_BIT || type == qvGraphics::BUFFER_TYPE_DEPTH_BIT ||
               type == qvGraphics::BUFFER_TYPE_STENCIL_BIT;
    }

    // State ------------------------------------------------------------------------------------------

    static bool IsModuleState(uint32_t state)
    {
        // The scissor test is left out of what scripts may switch, and the module exports no
        // constant for it either. The upper bound relies on STATE_POLYGON_OFFSET_FILL being the
        // last state in the graphics enum; a state added after it is refused until this line
        // changes.
        return state != qvGraphics::STATE_SCISSOR_TEST && state <= qvGraphics::STATE_POLYGON_OFFSET_FILL;
    }

    // The state is validated while the script runs, so the error points at the offending script
    // call and not at the later moment when the buffer is parsed.
    static int Render_EnableState(lua_State* L)
    {
        RenderScriptInstance* instance = CheckInstance(L);
        uint32_t state = CheckUnsigned(L, 1);
        if (!IsModuleState(state))
            return luaL_error(L, "Invalid state: %s.enable_state(%d).", MODULE, (int32_t)state);
        Record(L, instance, Command(COMMAND_TYPE_ENABLE_STATE, state));
        return 0;
    }

    static int Render_DisableState(lua_State* L)
    {
        RenderScriptInstance* instance = CheckInstance(L);
        uint32_t state = CheckUnsigned(L, 1);
        if (!IsModuleState(state))
            return luaL_error(L, "Invalid state: %s.disable_state(%d).", MODULE, (int32_t)state);
        Record(L, instance, Command(COMMAND_TYPE_DISABLE_STATE, state));
        return 0;
    }

    // Render targets ---------------------------------------------------------------------------------

    static const char* const RENDER_TARGET_KEYS[] = {"format", "width", "height", "min_filter", "mag_filter",
                                                     "u_wrap", "v_wrap"};
    // These values index RENDER_TARGET_KEYS, and ReadBufferSettings assigns the loop index
    // directly as the key, so the two lists must keep the same order. The first three entries are
    // also the required ones; a new optional key belongs after them and needs its own case in the
    // switch.
    enum RenderTargetKey
    {
        KEY_FORMAT,
        KEY_WIDTH,
        KEY_HEIGHT,
        KEY_MIN_FILTER,
        KEY_MAG_FILTER,
        KEY_U_WRAP,
        KEY_V_WRAP,
        KEY_COUNT,
    };

    // Used for the text of the size error only. The returned names carry the graphics enum's
    // spelling, while scripts know the same values as BUFFER_COLOR_BIT, BUFFER_DEPTH_BIT and
    // BUFFER_STENCIL_BIT.
    static const char* BufferTypeName(uint32_t type)
    {
        switch (type)
        {
        case qvGraphics::BUFFER_TYPE_COLOR_BIT:
            return "BUFFER_TYPE_COLOR_BIT";
        case qvGraphics::BUFFER_TYPE_DEPTH_BIT:
            return "BUFFER_TYPE_DEPTH_BIT";
        case qvGraphics::BUFFER_TYPE_STENCIL_BIT:
            return "BUFFER_TYPE_STENCIL_BIT";
        default:
            return "<unknown buffer type>";
        }
    }

    // Maps a buffer bit to its slot in the creation and params arrays that render_target hands to
    // NewRenderTarget, so the order must agree with the one NewRenderTarget reads. Anything else,
    // including a mask of several bits, gives -1, which the caller must test before indexing.
    static int BufferTypeIndex(uint32_t type)
    {
        switch (type)
        {
        case qvGraphics::BUFFER_TYPE_COLOR_BIT:
            return 0;
        case qvGraphics::BUFFER_TYPE_DEPTH_BIT:
            return 1;
        case qvGraphics::BUFFER_TYPE_STENCIL_BIT:
            return 2;
        default:
            return -1;
        }
    }

    // The formats a render target's buffers can be made with: the uncompressed ones. The adapters
    // index their format tables with it, so nothing else may reach them.
    static bool IsRenderableFormat(uint32_t format)
    {
        // Two ranges with a gap between them: the formats after TEXTURE_FORMAT_STENCIL and before
        // TEXTURE_FORMAT_RGB16F are refused. The test depends on the enum's order, so a format
        // inserted there is accepted or refused by its position alone.
        return format <= qvGraphics::TEXTURE_FORMAT_STENCIL ||
               (format >= qvGraphics::TEXTURE_FORMAT_RGB16F && format < qvGraphics::TEXTURE_FORMAT_COUNT);
    }

    // The settings of one buffer: the table on top of the stack.
    static void ReadBufferSettings(lua_State* L, RenderScriptInstance* instance, uint32_t type,
                                   qvGraphics::TextureCreationParams* creation, qvGraphics::TextureParams* params)
    {
        // Taken as an absolute index, since the pushes below would shift a relative one.
        const int table = lua_gettop(L);
        // A first pass makes sure format, width and height are present before any value is read.
        // lua_next could not report a missing key, as it visits only the keys that exist.
        for (uint32_t k = 0; k < 3; ++k)
        {
            lua_getfield(L, table, RENDER_TARGET_KEYS[k]);
            bool missing = lua_isnil(L, -1);
            lua_pop(L, 1);
            if (missing)
                luaL_error(L, "Required parameter key not found: '%s'", RENDER_TARGET_KEYS[k]);
        }

        // Kept in 32 bits until both have been compared with the platform's limit; the 16-bit
        // fields are filled only after that.
        uint32_t width = 0, height = 0;
        lua_pushnil(L);
        while (lua_next(L, table) != 0)
        {
            // Keys are compared by prefix, the names in their order.
            uint32_t key = KEY_COUNT;
            // Only real strings are passed to lua_tostring. It converts a number in place, and
            // changing the key on the stack would confuse the next lua_next call. Other key types
            // leave name at 0 and end up in the unknown key error.
            const char* name = lua_type(L, -2) == LUA_TSTRING ? lua_tostring(L, -2) : 0;
            for (uint32_t k = 0; name && k < KEY_COUNT && key == KEY_COUNT; ++k)
            {
                // The length is that of the known name, so a longer key still matches: "width_px"
                // is taken as width, while "wid" matches nothing. No known name is a prefix of
                // another, so at most one of them can match a key.
                if (strncmp(name, RENDER_TARGET_KEYS[k], strlen(RENDER_TARGET_KEYS[k])) == 0)
                    key = k;
            }
            if (key == KEY_COUNT)
            {
                // The key is copied first, so the conversion to text changes the copy. With the
                // copy on top the original key sits at -3, which is where the message takes the
                // type name when the key has no text form, for example "boolean" for the key true.
                lua_pushvalue(L, -2);
                const char* text = lua_tostring(L, -1);
                luaL_error(L, "Unknown key supplied to %s.rendertarget: %s. Available keys are: %s, %s, %s, %s, %s, %s, %s.",
                           MODULE, text ? text : luaL_typename(L, -3), RENDER_TARGET_KEYS[0], RENDER_TARGET_KEYS[1],
                           RENDER_TARGET_KEYS[2], RENDER_TARGET_KEYS[3], RENDER_TARGET_KEYS[4], RENDER_TARGET_KEYS[5],
                           RENDER_TARGET_KEYS[6]);
            }
            if (lua_isnil(L, -1))
                luaL_error(L, "nil value supplied to %s.render_target: %s.", MODULE, name);
            // Strings that convert to a number are accepted too, as elsewhere in the Lua API. Past
            // the unknown key check name is known to be a string, so the messages below can print
            // it.
            if (!lua_isnumber(L, -1))
                luaL_error(L, "The value of %s supplied to %s.render_target must be a number.", name, MODULE);
            // Converted once for every key, so a negative or oversized value is a very large
            // number in all the cases below and fails their upper bounds. A fraction is dropped:
            // 1.9 is read as 1.
            const uint32_t value = ToUnsigned(lua_tonumber(L, -1));
            switch (key)
            {
            case KEY_FORMAT:
                // Depth and stencil buffers accept one format each, and these two checks come
                // first so that the script gets the specific message and not the general one about
                // renderable formats.
                if (type == qvGraphics::BUFFER_TYPE_DEPTH_BIT && value != qvGraphics::TEXTURE_FORMAT_DEPTH)
                    luaL_error(L, "The only valid format for depth buffers is FORMAT_DEPTH.");
                if (type == qvGraphics::BUFFER_TYPE_STENCIL_BIT && value != qvGraphics::TEXTURE_FORMAT_STENCIL)
                    luaL_error(L, "The only valid format for stencil buffers is FORMAT_STENCIL.");
                if (!IsRenderableFormat(value))
                    luaL_error(L, "The format %d supplied to %s.render_target is not one a render target can draw into.",
                               (int32_t)value, MODULE);
                params->m_Format = (qvGraphics::TextureFormat)value;
                break;
            case KEY_WIDTH:
                width = value;
                break;
            case KEY_HEIGHT:
                height = value;
                break;
            case KEY_MIN_FILTER:
            case KEY_MAG_FILTER:
                // Here the lower bound is needed as well, since 0 lies below
                // TEXTURE_FILTER_NEAREST. The mipmap filters pass the check although the module
                // exports constants only for nearest and linear.
                if (value < qvGraphics::TEXTURE_FILTER_NEAREST || value > qvGraphics::TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR)
                    luaL_error(L, "The %s %d supplied to %s.render_target is not a FILTER_ constant.", name,
                               (int32_t)value, MODULE);
                (key == KEY_MIN_FILTER ? params->m_MinFilter : params->m_MagFilter) = (qvGraphics::TextureFilter)value;
                break;
            case KEY_U_WRAP:
            case KEY_V_WRAP:
                // The wrap modes need only an upper bound, with TEXTURE_WRAP_REPEAT taken as the
                // last of them.
                if (value > qvGraphics::TEXTURE_WRAP_REPEAT)
                    luaL_error(L, "The %s %d supplied to %s.render_target is not a WRAP_ constant.", name, (int32_t)value,
                               MODULE);
                (key == KEY_U_WRAP ? params->m_UWrap : params->m_VWrap) = (qvGraphics::TextureWrap)value;
                break;
            }
            // Drops the value and leaves the key, which lua_next needs to find the following
            // entry.
            lua_pop(L, 1);
        }

        // Checked on the full values: a size cut to 16 bits would pass as a small one.
        const uint32_t max_size = qvGraphics::GetMaxTextureSize(Graphics(instance));
        // With a 16-bit cut first, a width of 65552 would turn into 16 and be accepted. A negative
        // size is caught here too: -1 is 0xffffffff, above any limit, and the message shows it as
        // -1.
        if (width > max_size || height > max_size)
            luaL_error(L, "Render target (type %s) of width %d and height %d is greater than max supported texture size "
                          "%d for this platform.",
                       BufferTypeName(type), (int32_t)width, (int32_t)height, (int32_t)max_size);
        creation->m_Width = (uint16_t)width;
        creation->m_Height = (uint16_t)height;
        params->m_Width = (uint16_t)width;
        params->m_Height = (uint16_t)height;
    }

    // Builds the full description of up to three buffers in local arrays and creates the target
    // only after the whole table has been read, so an error in any entry leaves no target behind.
    // The result is a light userdata, which Lua does not collect: the target lives until
    // delete_render_target is called for it or its owner frees it.
    static int Render_RenderTarget(lua_State* L)
    {
        RenderScriptInstance* instance = CheckInstance(L);
        // The settings table may be the first or the second argument. When the first is a table it
        // is used and the second is not looked at; otherwise the first is ignored and the second
        // must be a table.
        const int table = lua_istable(L, 1) ? 1 : 2;
        luaL_checktype(L, table, LUA_TTABLE);

        qvGraphics::TextureCreationParams creation[qvGraphics::MAX_BUFFER_TYPE_COUNT];
        qvGraphics::TextureParams params[qvGraphics::MAX_BUFFER_TYPE_COUNT];
        // Every slot gets defaults, also those the script does not mention, because the arrays are
        // passed on whole and would otherwise hold indeterminate values. Filters and wraps set
        // here are what a buffer keeps when its table leaves those keys out.
        for (uint32_t i = 0; i < qvGraphics::MAX_BUFFER_TYPE_COUNT; ++i)
        {
            creation[i].m_Type = qvGraphics::TEXTURE_TYPE_2D;
            creation[i].m_Width = 0;
            creation[i].m_Height = 0;
            creation[i].m_OriginalWidth = 0;
            creation[i].m_OriginalHeight = 0;
            creation[i].m_MipMapCount = 1;
            params[i].m_Format = qvGraphics::TEXTURE_FORMAT_RGBA;
            params[i].m_MinFilter = qvGraphics::TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST;
            params[i].m_MagFilter = qvGraphics::TEXTURE_FILTER_LINEAR;
            params[i].m_UWrap = qvGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE;
            params[i].m_VWrap = qvGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE;
            params[i].m_Data = 0;
            params[i].m_DataSize = 0;
        }

        uint32_t flags = 0;
        lua_pushnil(L);
        while (lua_next(L, table) != 0)
        {
            // Only the three buffer bits have parameter slots.
            const uint32_t type = lua_type(L, -2) == LUA_TNUMBER ? ToUnsigned(lua_tonumber(L, -2)) : 0;
            // A key that is not a number was turned into 0, which is no buffer bit, so it fails
            // here in the same way as an unknown number. The slot must be valid before it is used
            // to index the arrays below.
            const int slot = BufferTypeIndex(type);
            if (slot < 0)
                return luaL_error(L, "Unknown buffer type supplied to %s.render_target.", MODULE);
            // Gathers the bits of the buffers present. The flags tell NewRenderTarget which slots
            // were filled in by the script and which hold only the defaults.
            flags |= type;
            if (!lua_istable(L, -1))
                return luaL_error(L, "The settings of buffer type %d supplied to %s.render_target must be a table.",
                                  (int32_t)type, MODULE);
            ReadBufferSettings(L, instance, type, &creation[slot], &params[slot]);
            lua_pop(L, 1);
        }

        // Runs at once and is not recorded, since the script needs the handle as the return value.
        qvGraphics::HRenderTarget target = qvGraphics::NewRenderTarget(Graphics(instance), flags, creation, params);
        // Room is made before the push, eight entries at a time, so that the array is not
        // reallocated for each new target. Being listed here is what makes the handle acceptable
        // to CheckLiveRenderTarget later.
        if (instance->m_RenderContext->m_RenderTargets.Full())
            instance->m_RenderContext->m_RenderTargets.OffsetCapacity(8);
        instance->m_RenderContext->m_RenderTargets.Push(target);
        lua_pushlightuserdata(L, (void*)target);
        return 1;
    }

    // Deleting and resizing run at once when no command is waiting, else in their place among
    // the commands, so that the commands recorded before them still find the target.
    static void RunOrRecord(lua_State* L, RenderScriptInstance* instance, Command command)
    {
        // The command is a by-value parameter, so its address is good for the length of this
        // direct call. With an empty buffer nothing recorded can still refer to the target, and
        // running it now makes the change visible to the next line of the script.
        if (instance->m_CommandBuffer.Empty())
            ParseCommands(instance->m_RenderContext, &command, 1);
        else
            Record(L, instance, command);
    }

    // The handle leaves the context's list during the call itself, even when the delete command
    // has to wait its turn. Later calls in the same update that pass this handle therefore get the
    // "was deleted" error, while commands recorded earlier still run against the existing target.
    static int Render_DeleteRenderTarget(lua_State* L)
    {
        RenderScriptInstance* instance = CheckInstance(L);
        qvGraphics::HRenderTarget target =
            CheckRenderTarget(L, instance, 1, "Expected render target as the first argument to %s.delete_render_target.",
                              "delete_render_target");
        instance->m_RenderContext->m_RenderTargets.EraseSwap(FindRenderTarget(instance, target));
        RunOrRecord(L, instance, Command(COMMAND_TYPE_DELETE_RENDER_TARGET, (uint64_t)(uintptr_t)target));
        return 0;
    }

    // Accepts a live target, or one of several ways to name the window: nil, no argument, a null
    // light userdata, or a number that cuts to 0. All of those are recorded as target 0. The
    // optional second argument is a table whose transient list names buffer types.
    static int Render_SetRenderTarget(lua_State* L)
    {
        RenderScriptInstance* instance = CheckInstance(L);
        qvGraphics::HRenderTarget target = 0;
        if (lua_islightuserdata(L, 1))
            target = lua_touserdata(L, 1) ? CheckLiveRenderTarget(L, instance, 1, "set_render_target") : 0;
        else if (!lua_isnoneornil(L, 1))
        {
            // Read as an integer: only values that cut to 0 name the window.
            const lua_Number value = luaL_checknumber(L, 1);
            // The negated form also rejects NaN. 0.5 and -0.5 are accepted as 0, while 1 and -1
            // raise the error.
            if (!(value > -1.0 && value < 1.0))
                return luaL_error(L, "Invalid render target supplied to %s.set_render_target.", MODULE);
        }

        // Stays 0 when the options table or its transient field is absent, which is also what
        // enable_render_target and disable_render_target record.
        uint32_t transient = 0;
        if (!lua_isnoneornil(L, 2))
        {
            luaL_checktype(L, 2, LUA_TTABLE);
            lua_getfield(L, 2, "transient");
            if (!lua_isnil(L, -1))
            {
                luaL_checktype(L, -1, LUA_TTABLE);
                const int list = lua_gettop(L);
                lua_pushnil(L);
                while (lua_next(L, list) != 0)
                {
                    // Only the values of the list count, the keys are ignored. A list of
                    // BUFFER_COLOR_BIT and BUFFER_DEPTH_BIT becomes one mask with both bits set,
                    // and naming a type twice changes nothing.
                    transient |= CheckUnsigned(L, -1);
                    lua_pop(L, 1);
                }
            }
            // Removes what lua_getfield pushed, be it nil or the list, so one pop serves both
            // paths. lua_next has already taken its last key off the stack when the loop ends.
            lua_pop(L, 1);
        }
        Record(L, instance, Command(COMMAND_TYPE_SET_RENDER_TARGET, (uint64_t)(uintptr_t)target, transient));
        return 0;
    }

    // Records the same command as set_render_target with no transient buffers, but insists on a
    // real target: nil, 0 and a null pointer are errors here and do not select the window.
    static int Render_EnableRenderTarget(lua_State* L)
    {
        RenderScriptInstance* instance = CheckInstance(L);
        qvGraphics::HRenderTarget target =
            CheckRenderTarget(L, instance, 1, "Invalid render target (nil) supplied to %s.enable_render_target.",
                              "enable_render_target");
        Record(L, instance, Command(COMMAND_TYPE_SET_RENDER_TARGET, (uint64_t)(uintptr_t)target, 0));
        return 0;
    }

    // Goes back to the window by recording target 0. It takes no argument and does not restore
    // whichever target was set before.
    static int Render_DisableRenderTarget(lua_State* L)
    {
        RenderScriptInstance* instance = CheckInstance(L);
        Record(L, instance, Command(COMMAND_TYPE_SET_RENDER_TARGET, 0, 0));
        return 0;
    }

    // Goes through RunOrRecord like deletion, so a size read straight after this call can still be
    // the old one if commands were waiting. The handle stays the same and remains in the context's
    // list.
    static int Render_SetRenderTargetSize(lua_State* L)
    {
        RenderScriptInstance* instance = CheckInstance(L);
        qvGraphics::HRenderTarget target =
            CheckRenderTarget(L, instance, 1, "Expected render target as the first argument to %s.set_render_target_size.",
                              "set_render_target_size");
        const uint32_t width = CheckUnsigned(L, 2);
        const uint32_t height = CheckUnsigned(L, 3);
        // As render_target checks the size it makes: the adapters hold no larger textures.
        const uint32_t max_size = qvGraphics::GetMaxTextureSize(Graphics(instance));
        if (width > max_size || height > max_size)
            return luaL_error(L, "Render target of width %d and height %d supplied to %s.set_render_target_size is "
                                 "greater than max supported texture size %d for this platform.",
                              (int32_t)width, (int32_t)height, MODULE, (int32_t)max_size);
        RunOrRecord(L, instance, Command(COMMAND_TYPE_SET_RENDER_TARGET_SIZE, (uint64_t)(uintptr_t)target, width, height));
        return 0;
    }

    // Binds one buffer of a render target to a texture unit. The texture is looked up now and the
    // command carries the texture, not the target, so a target without such a buffer is reported
    // at the script's own line.
    static int Render_EnableTexture(lua_State* L)
    {
        RenderScriptInstance* instance = CheckInstance(L);
        const uint32_t unit = CheckTextureUnit(L, 1, "enable_texture");
        if (!lua_islightuserdata(L, 2))
            return luaL_error(L, "%s.enable_texture(unit, render_target, buffer_type) called with illegal parameters.",
                              MODULE);
        // A null light userdata passes the type check above but has no target to look up. It is
        // kept as 0, skips GetRenderTargetTexture, and ends in the error about the missing
        // texture.
        qvGraphics::HRenderTarget target =
            lua_touserdata(L, 2) ? CheckLiveRenderTarget(L, instance, 2, "enable_texture") : 0;
        const uint32_t type = CheckUnsigned(L, 3);
        qvGraphics::HTexture texture =
            target ? qvGraphics::GetRenderTargetTexture(target, (qvGraphics::BufferType)type) : 0;
        if (!texture)
            return luaL_error(L, "Render target does not have a texture for the specified buffer type.");
        Record(L, instance, Command(COMMAND_TYPE_ENABLE_TEXTURE, unit, (uint64_t)(uintptr_t)texture));
        return 0;
    }

    static int Render_DisableTexture(lua_State* L)
    {
        RenderScriptInstance* instance = CheckInstance(L);
        const uint32_t unit = CheckTextureUnit(L, 1, "disable_texture");
        Record(L, instance, Command(COMMAND_TYPE_DISABLE_TEXTURE, unit));
        return 0;
    }

    // Shared by the width and height getters, which differ only in the flag and in the function
    // name used for errors. It reads the current size at the time of the call, so a resize that is
    // still waiting in the command buffer does not show yet.
    static int RenderTargetSize(lua_State* L, const char* function, bool width)
    {
        RenderScriptInstance* instance = CheckInstance(L);
        if (!lua_islightuserdata(L, 1))
            return luaL_error(L, "Expected render target as the first argument to %s.%s.", MODULE, function);
        const uint32_t type = CheckUnsigned(L, 2);
        if (!IsBufferType(type))
            return luaL_error(L, "Unknown buffer type supplied to %s.%s.", MODULE, function);
        // Start at 0 so that a null light userdata, for which GetRenderTargetSize is not called,
        // reports a size of 0 without an error.
        uint32_t w = 0, h = 0;
        qvGraphics::HRenderTarget target =
            lua_touserdata(L, 1) ? CheckLiveRenderTarget(L, instance, 1, function) : 0;
        if (target)
            qvGraphics::GetRenderTargetSize(target, (qvGraphics::BufferType)type, &w, &h);
        lua_pushnumber(L, width ? w : h);
        return 1;
    }

    static int Render_GetRenderTargetWidth(lua_State* L)
    {
        return RenderTargetSize(L, "get_render_target_width", true);
    }

    static int Render_GetRenderTargetHeight(lua_State* L)
    {
        return RenderTargetSize(L, "get_render_target_height", false);
    }

    // Clearing, viewport, matrices -------------------------------------------------------------------

    static int Render_Clear(lua_State* L)
    {
        RenderScriptInstance* instance = CheckInstance(L);
        luaL_checktype(L, 1, LUA_TTABLE);
        uint32_t flags = 0;
        qvVMath::Vector4 color(0.0f);
        float depth = 0.0f;
        uint32_t stencil = 0;
        lua_pushnil(L);
        while (lua_next(L, 1) != 0)
        {
            // As in render_target, a key that is not a number becomes 0 and falls through to the
            // unknown buffer type error.
            const uint32_t type = lua_type(L, -2) == LUA_TNUMBER ? ToUnsigned(lua_tonumber(L, -2)) : 0;
            if (type == qvGraphics::BUFFER_TYPE_COLOR_BIT)
                color = *qvScript::CheckVector4(L, -1);
            else if (type == qvGraphics::BUFFER_TYPE_DEPTH_BIT)
                depth = (float)luaL_checknumber(L, -1);
            else if (type == qvGraphics::BUFFER_TYPE_STENCIL_BIT)
                stencil = CheckUnsigned(L, -1);
            else
                return luaL_error(L, "Unknown buffer type supplied to %s.clear.", MODULE);
            // Only the buffers named in the table get their bit. The zero defaults of color, depth
            // and stencil are thus placeholders for buffers whose bit is not set.
            flags |= type;
            lua_pop(L, 1);
        }
        // One command holds the whole clear. Its operands are 64-bit integers, so the color is
        // packed and the depth goes in through FloatOperand; a plain conversion would cut a depth
        // of 0.5 to 0.
        Record(L, instance, Command(COMMAND_TYPE_CLEAR, flags, PackColor(color), FloatOperand(depth), stencil));
        return 0;
    }

    static int Render_SetViewport(lua_State* L)
    {
        RenderScriptInstance* instance = CheckInstance(L);
        const int32_t x = CheckSigned(L, 1), y = CheckSigned(L, 2), width = CheckSigned(L, 3),
                      height = CheckSigned(L, 4);
        // Widened through int64_t so the sign is kept: an x of -10 fills the upper half of the
        // operand with ones and reads back as -10 whether it is taken as 32 or 64 bits. The origin
        // may therefore lie outside the target.
        Record(L, instance, Command(COMMAND_TYPE_SET_VIEWPORT, (uint64_t)(int64_t)x, (uint64_t)(int64_t)y,
                                    (uint64_t)(int64_t)width, (uint64_t)(int64_t)height));
        return 0;
    }

    // A matrix does not fit into a command's operands, so a copy goes into m_Matrices and the
    // command carries its address. The copy is needed because the script may change or drop its
    // own matrix before the command runs.
    static int RecordMatrix(lua_State* L, CommandType type)
    {
        RenderScriptInstance* instance = CheckInstance(L);
        const qvVMath::Matrix4* matrix = qvScript::CheckMatrix4(L, 1);
        // Comes before the matrix is stored, so a full command buffer does not leave a matrix that
        // no command refers to.
        CheckRoom(L, instance);
        // Sized once, for a buffer full of matrices: the commands recorded before keep their copies.
        qvArray<qvVMath::Matrix4>& matrices = instance->m_Matrices;
        // The recorded addresses stay valid only while the array does not move, so it must never
        // grow while commands are waiting. Each matrix uses up one command, so as many matrices as
        // commands is enough, provided both are emptied together.
        if (matrices.Capacity() == 0)
            matrices.SetCapacity(instance->m_CommandBuffer.Capacity());
        matrices.Push(*matrix);
        instance->m_CommandBuffer.Push(Command(type, (uint64_t)(uintptr_t)&matrices.Back()));
        return 0;
    }

    static int Render_SetView(lua_State* L)
    {
        return RecordMatrix(L, COMMAND_TYPE_SET_VIEW);
    }

    static int Render_SetProjection(lua_State* L)
    {
        return RecordMatrix(L, COMMAND_TYPE_SET_PROJECTION);
    }

    // Graphics state ---------------------------------------------------------------------------------

    static int Render_SetBlendFunc(lua_State* L)
    {
        RenderScriptInstance* instance = CheckInstance(L);
        const uint32_t source = CheckUnsigned(L, 1), destination = CheckUnsigned(L, 2);
        // Both factors are unsigned, so one upper bound each is enough. It takes
        // BLEND_ONE_MINUS_CONSTANT_ALPHA as the last factor in the graphics enum.
        if (source > qvGraphics::BLEND_ONE_MINUS_CONSTANT_ALPHA || destination > qvGraphics::BLEND_ONE_MINUS_CONSTANT_ALPHA)
            return luaL_error(L, "Invalid blend types: %s.set_blend_func(self, %d, %d)", MODULE, (int32_t)source,
                              (int32_t)destination);
        Record(L, instance, Command(COMMAND_TYPE_SET_BLEND_FUNC, source, destination));
        return 0;
    }

    static int Render_SetColorMask(lua_State* L)
    {
        RenderScriptInstance* instance = CheckInstance(L);
        // Strict on purpose of the types: numbers and nil are not taken as true or false, and an
        // omitted argument fails as well, so a call must spell out all four channels. The message
        // lists all four types, whichever one was wrong.
        for (int i = 1; i <= 4; ++i)
        {
            if (!lua_isboolean(L, i))
                return luaL_error(L, "Expected booleans but got %s, %s, %s, %s.", luaL_typename(L, 1),
                                  luaL_typename(L, 2), luaL_typename(L, 3), luaL_typename(L, 4));
        }
        Record(L, instance, Command(COMMAND_TYPE_SET_COLOR_MASK, lua_toboolean(L, 1) ? 1 : 0,
                                    lua_toboolean(L, 2) ? 1 : 0, lua_toboolean(L, 3) ? 1 : 0,
                                    lua_toboolean(L, 4) ? 1 : 0));
        return 0;
    }

    static int Render_SetDepthMask(lua_State* L)
    {
        RenderScriptInstance* instance = CheckInstance(L);
        if (!lua_isboolean(L, 1))
            return luaL_error(L, "Expected boolean but got %s.", luaL_typename(L, 1));
        Record(L, instance, Command(COMMAND_TYPE_SET_DEPTH_MASK, lua_toboolean(L, 1) ? 1 : 0));
        return 0;
    }

    static int Render_SetDepthFunc(lua_State* L)
    {
        RenderScriptInstance* instance = CheckInstance(L);
        const uint32_t func = CheckUnsigned(L, 1);
        if (func > qvGraphics::COMPARE_FUNC_ALWAYS)
            return luaL_error(L, "Invalid depth func: %s.set_depth_func(self, %d)", MODULE, (int32_t)func);
        Record(L, instance, Command(COMMAND_TYPE_SET_DEPTH_FUNC, func));
        return 0;
    }

    static int Render_SetStencilMask(lua_State* L)
    {
        RenderScriptInstance* instance = CheckInstance(L);
        // No range check, since every 32-bit pattern is a possible mask. Passing -1 gives
        // 0xffffffff, a mask with all bits set.
        Record(L, instance, Command(COMMAND_TYPE_SET_STENCIL_MASK, CheckUnsigned(L, 1)));
        return 0;
    }

    static int Render_SetStencilFunc(lua_State* L)
    {
        RenderScriptInstance* instance = CheckInstance(L);
        // Only the function is checked against the enum. The reference and the mask are plain bit
        // values and are passed on as read.
        const uint32_t func = CheckUnsigned(L, 1), ref = CheckUnsigned(L, 2), mask = CheckUnsigned(L, 3);
        if (func > qvGraphics::COMPARE_FUNC_ALWAYS)
            return luaL_error(L, "Invalid stencil func: %s.set_stencil_func(self, %d)", MODULE, (int32_t)func);
        Record(L, instance, Command(COMMAND_TYPE_SET_STENCIL_FUNC, func, ref, mask));
        return 0;
    }

    static int Render_SetStencilOp(lua_State* L)
    {
        RenderScriptInstance* instance = CheckInstance(L);
        const uint32_t sfail = CheckUnsigned(L, 1), dpfail = CheckUnsigned(L, 2), dppass = CheckUnsigned(L, 3);
        // The three operations share one enum, so they share one bound, and a single bad value
        // rejects the call before anything is recorded. The message prints all three for
        // comparison.
        if (sfail > qvGraphics::STENCIL_OP_INVERT || dpfail > qvGraphics::STENCIL_OP_INVERT ||
            dppass > qvGraphics::STENCIL_OP_INVERT)
            return luaL_error(L, "Invalid stencil ops: %s.set_stencil_op(self, %d, %d, %d)", MODULE, (int32_t)sfail,
                              (int32_t)dpfail, (int32_t)dppass);
        Record(L, instance, Command(COMMAND_TYPE_SET_STENCIL_OP, sfail, dpfail, dppass));
        return 0;
    }

    static int Render_SetCullFace(lua_State* L)
    {
        RenderScriptInstance* instance = CheckInstance(L);
        const uint32_t face = CheckUnsigned(L, 1);
        // Relies on FACE_FRONT_AND_BACK being the highest of the face values, as the other range
        // checks rely on the last entry of their enums.
        if (face > qvGraphics::FACE_FRONT_AND_BACK)
            return luaL_error(L, "Invalid face types: %s.set_cull_face(self, %d)", MODULE, (int32_t)face);
        Record(L, instance, Command(COMMAND_TYPE_SET_CULL_FACE, face));
        return 0;
    }

    // Factor and units keep their fractions and signs: they travel as float bits.
    static int Render_SetPolygonOffset(lua_State* L)
    {
        RenderScriptInstance* instance = CheckInstance(L);
        const float factor = (float)luaL_checknumber(L, 1), units = (float)luaL_checknumber(L, 2);
        Record(L, instance, Command(COMMAND_TYPE_SET_POLYGON_OFFSET, FloatOperand(factor), FloatOperand(units)));
        return 0;
    }

    // Drawing ----------------------------------------------------------------------------------------

    static int Render_Draw(lua_State* L)
    {
        RenderScriptInstance* instance = CheckInstance(L);
        if (!lua_isuserdata(L, 1))
            return luaL_error(L, "No render predicate specified.");
        // ToUserType is tested for null here, so a userdata of another type, such as a constant
        // buffer passed first, gets the message about predicates.
        HPredicate* predicate = (HPredicate*)qvScript::ToUserType(L, 1, g_PredicateTypeHash);
        if (!predicate)
            return luaL_error(L, "Expected a render predicate (acquired from the render.predicate function)");
        HNamedConstantBuffer* buffer = 0;
        // Only a userdata is looked at as a buffer. With nil, no argument or another kind of value
        // the draw is recorded without one.
        if (lua_isuserdata(L, 2))
        {
            buffer = (HNamedConstantBuffer*)qvScript::ToUserType(L, 2, g_ConstantBufferTypeHash);
            if (!buffer)
                return luaL_error(L, "Expected a constant buffer (acquired from a render.* function)");
        }
        // Must come before the references are taken. An error after that would leave registry
        // entries that no command carries, and nothing would release them.
        CheckRoom(L, instance);
        lua_pushvalue(L, 1);
        const int predicate_ref = qvScript::Ref(L, LUA_REGISTRYINDEX);
        // Stays LUA_NOREF when there is no buffer, which tells the code that runs the command that
        // there is no second reference to release.
        int buffer_ref = LUA_NOREF;
        if (buffer)
        {
            lua_pushvalue(L, 2);
            buffer_ref = qvScript::Ref(L, LUA_REGISTRYINDEX);
        }
        // The handles are copied out of the userdata, so the command does not depend on where Lua
        // keeps them. The references are widened with their sign, because LUA_NOREF is negative
        // and has to survive the trip through an unsigned operand.
        instance->m_CommandBuffer.Push(Command(COMMAND_TYPE_DRAW, (uint64_t)(uintptr_t)*predicate,
                                               (uint64_t)(uintptr_t)(buffer ? *buffer : 0), (uint64_t)(int64_t)predicate_ref,
                                               (uint64_t)(int64_t)buffer_ref));
        return 0;
    }

    static int Render_DrawDebug3d(lua_State* L)
    {
        RenderScriptInstance* instance = CheckInstance(L);
        Record(L, instance, Command(COMMAND_TYPE_DRAW_DEBUG3D));
        return 0;
    }

    // Draws nothing and records nothing: it is kept so that old scripts still run, and it warns on
    // the first call. The instance check still applies.
    static int Render_DrawDebug2d(lua_State* L)
    {
        CheckInstance(L);
        if (!g_DrawDebug2dWarned)
        {
            qvLogWarning("render.draw_debug2d is deprecated and will be removed in future versions, please use "
                         "render.draw_debug3d instead.");
            g_DrawDebug2dWarned = true;
        }
        return 0;
    }

    // Takes the getter as a function pointer, so the four size functions share the instance check
    // and the conversion. The value is read when the script calls, not when the commands run.
    static int WindowSize(lua_State* L, uint32_t (*get)(qvGraphics::HContext))
    {
        RenderScriptInstance* instance = CheckInstance(L);
        lua_pushnumber(L, get(Graphics(instance)));
        return 1;
    }

    static int Render_GetWidth(lua_State* L)
    {
        return WindowSize(L, qvGraphics::GetWidth);
    }

    static int Render_GetHeight(lua_State* L)
    {
        return WindowSize(L, qvGraphics::GetHeight);
    }

    static int Render_GetWindowWidth(lua_State* L)
    {
        return WindowSize(L, qvGraphics::GetWindowWidth);
    }

    static int Render_GetWindowHeight(lua_State* L)
    {
        return WindowSize(L, qvGraphics::GetWindowHeight);
    }

    // Predicates and constant buffers ----------------------------------------------------------------

    static int Render_Predicate(lua_State* L)
    {
        CheckInstance(L);
        luaL_checktype(L, 1, LUA_TTABLE);
        // The userdata comes first, so an error among the tags leaves nothing the collector
        // would not free.
        HPredicate* predicate = (HPredicate*)lua_newuserdata(L, sizeof(HPredicate));
        *predicate = NewPredicate();
        luaL_getmetatable(L, "RenderScriptPredicate");
        lua_setmetatable(L, -2);
        const int userdata = lua_gettop(L);
        lua_pushnil(L);
        while (lua_next(L, 1) != 0)
        {
            const qvHashId tag = qvScript::CheckHashOrString(L, -1);
            // A tag that cannot be added is only logged. The loop goes on and the script still
            // gets a predicate, so the warning is the one sign that it may select by fewer tags
            // than were listed.
            if (AddPredicateTag(*predicate, tag) != RESULT_OK)
                qvLogWarning("Unable to add predicate tag. Max number of tags (%i) reached?", (int)MAX_MATERIAL_TAG_COUNT);
            lua_pop(L, 1);
        }
        lua_settop(L, userdata);
        return 1;
    }

    // The new buffer needs no arguments; scripts fill it afterwards by assigning vectors to its
    // fields, which arrive in ConstantBuffer_NewIndex. The metatable set here is also what ties
    // the buffer's deletion to the garbage collector.
    static int Render_ConstantBuffer(lua_State* L)
    {
        HNamedConstantBuffer* buffer = (HNamedConstantBuffer*)lua_newuserdata(L, sizeof(HNamedConstantBuffer));
        *buffer = NewNamedConstantBuffer();
        luaL_getmetatable(L, "RenderScriptConstantBuffer");
        lua_setmetatable(L, -2);
        return 1;
    }

    static int Render_EnableMaterial(lua_State* L)
    {
        RenderScriptInstance* instance = CheckInstance(L);
        if (lua_isnoneornil(L, 1))
            return luaL_error(L, "%s.enable_material was supplied nil as material.", MODULE);
        const qvHashId name_hash = qvScript::CheckHashOrString(L, 1);
        // Materials are looked up among those of this instance, by name hash. Get returns a
        // pointer to the table's entry, so the handle is copied into the command below and the
        // pointer is not kept.
        HMaterial* material = instance->m_Materials.Get(name_hash);
        if (!material)
        {
            char name[128];
            char text[256];
            // Formatted with snprintf because Lua's own error formatting has no conversion for a
            // 64-bit integer. The finished text is passed on through "%s", so a percent sign in
            // the name is not read as a format. A very long name is cut to fit.
            snprintf(text, sizeof(text), "Could not find material '%s' %llu",
                     qvScript::GetStringFromHashOrString(L, 1, name, sizeof(name)), (unsigned long long)name_hash);
            return luaL_error(L, "%s", text);
        }
        Record(L, instance, Command(COMMAND_TYPE_ENABLE_MATERIAL, (uint64_t)(uintptr_t)*material));
        return 0;
    }

    static int Render_DisableMaterial(lua_State* L)
    {
        RenderScriptInstance* instance = CheckInstance(L);
        Record(L, instance, Command(COMMAND_TYPE_DISABLE_MATERIAL));
        return 0;
    }

    // The two value types -----------------------------------------------------------------------------

    static int Predicate_GC(lua_State* L)
    {
        HPredicate* predicate = (HPredicate*)qvScript::CheckUserType(L, 1, g_PredicateTypeHash, 0);
        DeletePredicate(*predicate);
        *predicate = 0;
        return 0;
    }

    static int Predicate_ToString(lua_State* L)
    {
        lua_pushfstring(L, "Predicate: %p", lua_touserdata(L, 1));
        return 1;
    }

    // The counterpart of Predicate_GC for constant buffers, with the same guarantee for a buffer
    // that a waiting draw command refers to.
    static int ConstantBuffer_GC(lua_State* L)
    {
        HNamedConstantBuffer* buffer = (HNamedConstantBuffer*)qvScript::CheckUserType(L, 1, g_ConstantBufferTypeHash, 0);
        DeleteNamedConstantBuffer(*buffer);
        *buffer = 0;
        return 0;
    }

    static int ConstantBuffer_ToString(lua_State* L)
    {
        lua_pushfstring(L, "ConstantBuffer: %p", lua_touserdata(L, 1));
        return 1;
    }

    // Reading a field such as buffer.tint hashes the field name and returns the constant's first
    // vector, even if the constant holds more than one. A name that was never set is an error and
    // not nil, so scripts cannot use a read to test whether a constant exists.
    static int ConstantBuffer_Index(lua_State* L)
    {
        HNamedConstantBuffer* buffer = (HNamedConstantBuffer*)qvScript::CheckUserType(L, 1, g_ConstantBufferTypeHash, 0);
        const qvHashId name_hash = qvHashString64(luaL_checkstring(L, 2));
        qvVMath::Vector4* values = 0;
        uint32_t count = 0;
        // The count is tested as well because a constant with no values would leave nothing behind
        // values[0].
        if (!GetNamedConstant(*buffer, name_hash, &values, &count) || count == 0)
            return luaL_error(L, "Constant %s not set.", qvHashReverseSafe64(name_hash));
        qvScript::PushVector4(L, values[0]);
        return 1;
    }

    // Assigning to a field stores exactly one vector under the hash of the field name, the same
    // hash ConstantBuffer_Index uses to find it again.
    static int ConstantBuffer_NewIndex(lua_State* L)
    {
        HNamedConstantBuffer* buffer = (HNamedConstantBuffer*)qvScript::CheckUserType(L, 1, g_ConstantBufferTypeHash, 0);
        const qvHashId name_hash = qvHashString64(luaL_checkstring(L, 2));
        const qvVMath::Vector4* value = qvScript::CheckVector4(L, 3);
        SetNamedConstant(*buffer, name_hash, value, 1);
        return 0;
    }

    // Registration -------------------------------------------------------------------------------------

    static void SetConstant(lua_State* L, const char* name, uint32_t value)
    {
        lua_pushnumber(L, value);
        lua_setfield(L, -2, name);
    }

    // Registers the two userdata types, then the functions and constants of the global module
    // table. It has to run for a Lua state before render scripts use it, and it leaves that
    // state's stack unchanged.
    void InitializeRenderModule(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        // The entry of two zeros ends the list, as Lua's registration functions expect; a new
        // metamethod goes above it.
        static const luaL_Reg predicate_meta[] = {
            {"__gc", Predicate_GC},
            {"__tostring", Predicate_ToString},
            {0, 0},
        };
        g_PredicateTypeHash =
            qvScript::RegisterUserType(L, "RenderScriptPredicate", 0, predicate_meta, sizeof(HPredicate));
        // Since __index and __newindex are functions, every field access on a buffer reaches them
        // and is treated as a constant's name. The type can therefore not offer methods without
        // taking those names away from the constants.
        static const luaL_Reg buffer_meta[] = {
            {"__gc", ConstantBuffer_GC},
            {"__tostring", ConstantBuffer_ToString},
            {"__index", ConstantBuffer_Index},
            {"__newindex", ConstantBuffer_NewIndex},
            {0, 0},
        };
        g_ConstantBufferTypeHash =
            qvScript::RegisterUserType(L, "RenderScriptConstantBuffer", 0, buffer_meta, sizeof(HNamedConstantBuffer));

        static const luaL_Reg functions[] = {
            {"enable_state", Render_EnableState},
            {"disable_state", Render_DisableState},
            {"render_target", Render_RenderTarget},
            {"delete_render_target", Render_DeleteRenderTarget},
            {"set_render_target", Render_SetRenderTarget},
            {"enable_render_target", Render_EnableRenderTarget},
            {"disable_render_target", Render_DisableRenderTarget},
            {"set_render_target_size", Render_SetRenderTargetSize},
            {"enable_texture", Render_EnableTexture},
            {"disable_texture", Render_DisableTexture},
            {"get_render_target_width", Render_GetRenderTargetWidth},
            {"get_render_target_height", Render_GetRenderTargetHeight},
            {"clear", Render_Clear},
            {"set_viewport", Render_SetViewport},
            {"set_view", Render_SetView},
            {"set_projection", Render_SetProjection},
            {"set_blend_func", Render_SetBlendFunc},
            {"set_color_mask", Render_SetColorMask},
            {"set_depth_mask", Render_SetDepthMask},
            {"set_depth_func", Render_SetDepthFunc},
            {"set_stencil_mask", Render_SetStencilMask},
            {"set_stencil_func", Render_SetStencilFunc},
            {"set_stencil_op", Render_SetStencilOp},
            {"set_cull_face", Render_SetCullFace},
            {"set_polygon_offset", Render_SetPolygonOffset},
            {"draw", Render_Draw},
            {"draw_debug3d", Render_DrawDebug3d},
            {"draw_debug2d", Render_DrawDebug2d},
            {"get_width", Render_GetWidth},
            {"get_height", Render_GetHeight},
            {"get_window_width", Render_GetWindowWidth},
            {"get_window_height", Render_GetWindowHeight},
            {"predicate", Render_Predicate},
            {"constant_buffer", Render_ConstantBuffer},
            {"enable_material", Render_EnableMaterial},
            {"disable_material", Render_DisableMaterial},
            {0, 0},
        };
        // Leaves the module table on the stack, where the SetConstant calls below need it. The
        // lua_pop at the end removes it again, which the stack check at the top of the function
        // requires.
        luaL_register(L, MODULE, functions);

        // The names scripts use with the values of the graphics enums, so arguments need no
        // translation on their way into a command. The range checks above test those same values,
        // so a constant added here must also lie within the range of the function that takes it.
        static const struct
        {
            const char* m_Name;
            uint32_t    m_Value;
        } constants[] = {
            {"STATE_DEPTH_TEST", qvGraphics::STATE_DEPTH_TEST},
            {"STATE_STENCIL_TEST", qvGraphics::STATE_STENCIL_TEST},
            {"STATE_ALPHA_TEST", qvGraphics::STATE_ALPHA_TEST},
            {"STATE_BLEND", qvGraphics::STATE_BLEND},
            {"STATE_CULL_FACE", qvGraphics::STATE_CULL_FACE},
            {"STATE_POLYGON_OFFSET_FILL", qvGraphics::STATE_POLYGON_OFFSET_FILL},
            {"FORMAT_LUMINANCE", qvGraphics::TEXTURE_FORMAT_LUMINANCE},
            {"FORMAT_RGB", qvGraphics::TEXTURE_FORMAT_RGB},
            {"FORMAT_RGBA", qvGraphics::TEXTURE_FORMAT_RGBA},
            {"FORMAT_DEPTH", qvGraphics::TEXTURE_FORMAT_DEPTH},
            {"FORMAT_STENCIL", qvGraphics::TEXTURE_FORMAT_STENCIL},
            {"FILTER_NEAREST", qvGraphics::TEXTURE_FILTER_NEAREST},
            {"FILTER_LINEAR", qvGraphics::TEXTURE_FILTER_LINEAR},
            {"WRAP_CLAMP_TO_BORDER", qvGraphics::TEXTURE_WRAP_CLAMP_TO_BORDER},
            {"WRAP_CLAMP_TO_EDGE", qvGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE},
            {"WRAP_MIRRORED_REPEAT", qvGraphics::TEXTURE_WRAP_MIRRORED_REPEAT},
            {"WRAP_REPEAT", qvGraphics::TEXTURE_WRAP_REPEAT},
            {"BLEND_ZERO", qvGraphics::BLEND_ZERO},
            {"BLEND_ONE", qvGraphics::BLEND_ONE},
            {"BLEND_SRC_COLOR", qvGraphics::BLEND_SRC_COLOR},
            {"BLEND_ONE_MINUS_SRC_COLOR", qvGraphics::BLEND_ONE_MINUS_SRC_COLOR},
            {"BLEND_DST_COLOR", qvGraphics::BLEND_DST_COLOR},
            {"BLEND_ONE_MINUS_DST_COLOR", qvGraphics::BLEND_ONE_MINUS_DST_COLOR},
            {"BLEND_SRC_ALPHA", qvGraphics::BLEND_SRC_ALPHA},
            {"BLEND_ONE_MINUS_SRC_ALPHA", qvGraphics::BLEND_ONE_MINUS_SRC_ALPHA},
            {"BLEND_DST_ALPHA", qvGraphics::BLEND_DST_ALPHA},
            {"BLEND_ONE_MINUS_DST_ALPHA", qvGraphics::BLEND_ONE_MINUS_DST_ALPHA},
            {"BLEND_SRC_ALPHA_SATURATE", qvGraphics::BLEND_SRC_ALPHA_SATURATE},
            {"BLEND_CONSTANT_COLOR", qvGraphics::BLEND_CONSTANT_COLOR},
            {"BLEND_ONE_MINUS_CONSTANT_COLOR", qvGraphics::BLEND_ONE_MINUS_CONSTANT_COLOR},
            {"BLEND_CONSTANT_ALPHA", qvGraphics::BLEND_CONSTANT_ALPHA},
            {"BLEND_ONE_MINUS_CONSTANT_ALPHA", qvGraphics::BLEND_ONE_MINUS_CONSTANT_ALPHA},
            {"COMPARE_FUNC_NEVER", qvGraphics::COMPARE_FUNC_NEVER},
            {"COMPARE_FUNC_LESS", qvGraphics::COMPARE_FUNC_LESS},
            {"COMPARE_FUNC_LEQUAL", qvGraphics::COMPARE_FUNC_LEQUAL},
            {"COMPARE_FUNC_GREATER", qvGraphics::COMPARE_FUNC_GREATER},
            {"COMPARE_FUNC_GEQUAL", qvGraphics::COMPARE_FUNC_GEQUAL},
            {"COMPARE_FUNC_EQUAL", qvGraphics::COMPARE_FUNC_EQUAL},
            {"COMPARE_FUNC_NOTEQUAL", qvGraphics::COMPARE_FUNC_NOTEQUAL},
            {"COMPARE_FUNC_ALWAYS", qvGraphics::COMPARE_FUNC_ALWAYS},
            {"STENCIL_OP_KEEP", qvGraphics::STENCIL_OP_KEEP},
            {"STENCIL_OP_ZERO", qvGraphics::STENCIL_OP_ZERO},
            {"STENCIL_OP_REPLACE", qvGraphics::STENCIL_OP_REPLACE},
            {"STENCIL_OP_INCR", qvGraphics::STENCIL_OP_INCR},
            {"STENCIL_OP_INCR_WRAP", qvGraphics::STENCIL_OP_INCR_WRAP},
            {"STENCIL_OP_DECR", qvGraphics::STENCIL_OP_DECR},
            {"STENCIL_OP_DECR_WRAP", qvGraphics::STENCIL_OP_DECR_WRAP},
            {"STENCIL_OP_INVERT", qvGraphics::STENCIL_OP_INVERT},
            {"FACE_FRONT", qvGraphics::FACE_FRONT},
            {"FACE_BACK", qvGraphics::FACE_BACK},
            {"FACE_FRONT_AND_BACK", qvGraphics::FACE_FRONT_AND_BACK},
            {"BUFFER_COLOR_BIT", qvGraphics::BUFFER_TYPE_COLOR_BIT},
            {"BUFFER_DEPTH_BIT", qvGraphics::BUFFER_TYPE_DEPTH_BIT},
            {"BUFFER_STENCIL_BIT", qvGraphics::BUFFER_TYPE_STENCIL_BIT},
        };
        for (const auto& constant : constants)
            SetConstant(L, constant.m_Name, constant.m_Value);
        lua_pop(L, 1);
    }
}
