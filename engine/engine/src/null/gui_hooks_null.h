#ifndef ENGINE_NULL_GUI_HOOKS_NULL_H
#define ENGINE_NULL_GUI_HOOKS_NULL_H

#include <stdint.h>

#include <gui/gui.h>
#include <qvlib/message.h>

// Stand-in for the gui component's callbacks, which the gui context the engine makes is given: the
// URL and user data of a scene's component, path hashing and text metrics. They go to the game
// systems with the gui component.
namespace qvGameSystem
{
    void GuiGetURLCallback(qvGui::HScene scene, qvMessage::URL* url);
    uintptr_t GuiGetUserDataCallback(qvGui::HScene scene);
    uint64_t GuiResolvePathCallback(qvGui::HScene scene, const char* path, uint32_t path_size);
    void GuiGetTextMetricsCallback(const void* font, const char* text, float width, bool line_break, float leading,
                                   float tracking, qvGui::TextMetrics* out_metrics);
}

#endif
