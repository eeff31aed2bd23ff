// Saves a table to the path given, over and over, until it is killed.

#include <script/script.h>

#include <string>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    qvScript::HContext context = qvScript::NewContext(0, 0, true);
    qvScript::Initialize(context);
    lua_State* L = qvScript::GetLuaState(context);
    std::string code = std::string("local path = '") + argv[1] + "'\n"
                       "local n = 0\n"
                       "while true do\n"
                       "  n = n + 1\n"
                       "  local items = {}\n"
                       "  for i = 1, 5000 do items[i] = n * i end\n"
                       "  sys.save(path, {n = n, items = items})\n"
                       "end\n";
    return luaL_dostring(L, code.c_str());
}
