#ifndef GAMESYS_RES_LABEL_H
#define GAMESYS_RES_LABEL_H

// Label descriptions ("labelc"): the initial text with its box, colours, typography, pivot and
// blend mode, and the font and material it is drawn with.

#include <render/font_renderer.h>
#include <render/render.h>

#include "gamesys/proto/label_qdf.h"

namespace qvGameSystem
{
    struct LabelResource
    {
        // The loaded message, owned. A recreate replaces it: labels without a text of their own
        // read the text from here each time, never a copy of the pointer.
        qvLabelQDF::LabelDesc* m_Desc;
        // One reference each.
        qvRender::HMaterial    m_Material;
        qvRender::HFontMap     m_Font;
    };
}

#endif
