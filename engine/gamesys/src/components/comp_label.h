#ifndef GAMESYS_COMP_LABEL_H
#define GAMESYS_COMP_LABEL_H

// What the label Lua module reads of a label component (the object its Get callback answers).

#include <render/font_renderer.h>

namespace qvGameSystem
{
    struct LabelComponent;

    // The label's own text after a "set_text", else its resource's current text.
    const char* GetLabelText(const LabelComponent* component);
    // The text measured with the label's font at the box width, with the resource's line break,
    // leading and tracking.
    void GetLabelTextMetrics(const LabelComponent* component, qvRender::TextMetrics* out_metrics);
}

#endif
