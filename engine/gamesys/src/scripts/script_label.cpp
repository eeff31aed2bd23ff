// The Lua module "label": a label's text is replaced by a "set_text" message (the label changes when
// its collection dispatches), and read, with its metrics, from the component at once.

#include <lua.hpp>

#include <gameobject/script.h>
#include <qvlib/message.h>
#include <script/script.h>
#include <script/script_msg.h>
#include <script/script_qdf.h>

#include "gamesys/proto/label_qdf.h"
#include "components/comp_label.h"
#include "scripts/scripts.h"

namespace qvGameSystem
{
    // The read functions look the component up by this extension; set_text instead posts to
    // whatever receiver argument 1 resolves to.
    static const char LABEL_EXT[] = "labelc";

    // label.set_text(url, text)
    static int Label_SetText(lua_State* L)
    {
        // The expected net change is zero, so the table built below has to be popped on the way
        // out. Success means only that the message was posted: a get_text straight afterwards
        // still reads the old text.
        QV_LUA_STACK_CHECK(L, 0);
        qvGameObject::HInstance instance = CheckGoInstance(L);
        // A number argument becomes its string form in place.
        luaL_checklstring(L, 2, 0);
        // CheckQDF reads a Lua table by field name, so the text is wrapped as { text = ... }. With
        // two arguments the table sits at index 3, the copied string at 4; lua_setfield pops the
        // string, which leaves the table at -1 for the serialiser.
        lua_newtable(L);
        lua_pushvalue(L, 2);
        lua_setfield(L, -2, "text");
        // The largest payload a message carries.
        uint8_t buffer[qvMessage::MAX_PAYLOAD_SIZE];
        const qvQDF::Descriptor* descriptor = qvLabelQDF::SetText::m_QDFDescriptor;
        uint32_t size = qvScript::CheckQDF(L, descriptor, buffer, sizeof(buffer), -1);
        qvMessage::URL sender;
        qvScript::GetURL(L, &sender);
        qvMessage::URL receiver;
        qvScript::ResolveURL(L, 1, &receiver, 0);
        // Only the size bytes written are posted, not the whole buffer. The descriptor supplies
        // the message id and travels along to describe the payload.
        if (qvMessage::Post(&sender, &receiver, descriptor->m_NameHash, (uint64_t)(uintptr_t)instance,
                            (uintptr_t)descriptor, buffer, size, 0) != qvMessage::RESULT_OK)
        {
            lua_pop(L, 1);
            return luaL_error(L, "Failed to send label string as message!");
        }
        lua_pop(L, 1);
        return 0;
    }

    // Shared by both read functions, which take the label's url as argument 1.
    static const LabelComponent* CheckLabel(lua_State* L)
    {
        CheckGoInstance(L);
        uintptr_t user_data = 0;
        void* world = 0;
        return (const LabelComponent*)qvGameObject::GetComponentFromLua(L, 1, LABEL_EXT, &world, &user_data, 0);
    }

    // label.get_text(url)
    static int Label_GetText(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        const LabelComponent* component = CheckLabel(L);
        // Lua makes its own copy of the string, so the result stays valid when the label's text
        // changes later.
        lua_pushstring(L, GetLabelText(component));
        return 1;
    }

    // label.get_text_metrics(url) -> { width, height, max_ascent, max_descent }
    static int Label_GetTextMetrics(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        const LabelComponent* component = CheckLabel(L);
        QV_ASSERT(component != 0);
        qvRender::TextMetrics metrics;
        GetLabelTextMetrics(component, &metrics);
        // Presized for four named fields and no array part. Each number is pushed above the table,
        // hence index -2, and lua_setfield pops it again.
        lua_createtable(L, 0, 4);
        lua_pushnumber(L, metrics.m_Width);
        lua_setfield(L, -2, "width");
        lua_pushnumber(L, metrics.m_Height);
        lua_setfield(L, -2, "height");
        lua_pushnumber(L, metrics.m_MaxAscent);
        lua_setfield(L, -2, "max_ascent");
        lua_pushnumber(L, metrics.m_MaxDescent);
        lua_setfield(L, -2, "max_descent");
        return 1;
    }

    // luaL_register stops at the {0, 0} entry, so new functions go before it.
    static const luaL_Reg LABEL_FUNCTIONS[] = {
        {"set_text", Label_SetText},
        {"get_text", Label_GetText},
        {"get_text_metrics", Label_GetTextMetrics},
        {0, 0},
    };

    void ScriptLabelRegister(const ScriptLibContext* context)
    {
        lua_State* L = context->m_LuaState;
        QV_LUA_STACK_CHECK(L, 0);
        luaL_register(L, "label", LABEL_FUNCTIONS);
        // luaL_register leaves the module table on the stack.
        lua_pop(L, 1);
    }

    void ScriptLabelFinalize(const ScriptLibContext* context)
    {
        (void)context;
    }
}
