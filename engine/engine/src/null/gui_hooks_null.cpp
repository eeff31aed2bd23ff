/*
 * Answers the GUI callbacks without looking at the scene: the URL is reset, the user data is 0,
 * and a path becomes a plain 64-bit hash.
 */
#include "gui_hooks_null.h"

#include <qvsdk/qvlib/hash.h>

namespace qvGameSystem
{
    void GuiGetURLCallback(qvGui::HScene scene, qvMessage::URL* url)
    {
        (void)scene;
        qvMessage::ResetURL(url);
    }

    uintptr_t GuiGetUserDataCallback(qvGui::HScene scene)
    {
        (void)scene;
        return 0;
    }

    uint64_t GuiResolvePathCallback(qvGui::HScene scene, const char* path, uint32_t path_size)
    {
        (void)scene;
        // Hashes exactly path_size bytes, so the path needs no terminator.
        return qvHashBuffer64(path, path_size);
    }

    // TextMetrics is only declared in gui_null.h, so out_metrics is left untouched.
    void GuiGetTextMetricsCallback(const void* font, const char* text, float width, bool line_break, float leading,
                                   float tracking, qvGui::TextMetrics* out_metrics)
    {
        (void)font;
        (void)text;
        (void)width;
        (void)line_break;
        (void)leading;
        (void)tracking;
        (void)out_metrics;
    }
}
