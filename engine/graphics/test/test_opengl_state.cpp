// Render state on Mesa: every enumeration value against what GL reports back, the alpha-test
// warnings, and the one operation that is never checked.

#include <vector>

#include <qvtest/log_capture.h>

#include "shared_context.h"

using namespace qvGraphics;

namespace
{
    // Sets render state through the library's functions and reads it back from GL, so a wrong
    // entry in an enum-to-GL table or a swapped argument shows as a mismatch. The first test walks
    // each enumeration by index against an array of GL constants, then checks viewport, scissor,
    // write masks and polygon offset with single calls. The other two look at side effects: what
    // is logged for a refused state, and whether a pending GL error is left alone. The tests do
    // not put back the state they change, so each sets what it reads.
    class OpenGLStateTest : public qvGraphicsTest::SharedContextTest
    {
    };

    // Only for state with a single value: GL writes as many integers as the state has, so the
    // four-value viewport and scissor box need their own buffer.
    GLint Get(GLenum name)
    {
        GLint value = 0;
        glGetIntegerv(name, &value);
        return value;
    }
}

TEST_F(OpenGLStateTest, every_enumeration_value_reaches_gl_as_its_table_says)
{
    // The position in this array is the BlendFactor value, so its order must follow the
    // enumeration.
    const GLenum blend[] = {GL_ZERO, GL_ONE, GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_DST_COLOR,
                            GL_ONE_MINUS_DST_COLOR, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA,
                            GL_ONE_MINUS_DST_ALPHA, GL_SRC_ALPHA_SATURATE, GL_CONSTANT_COLOR,
                            GL_ONE_MINUS_CONSTANT_COLOR, GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA};
    for (uint32_t i = 0; i < 15; ++i)
    {
        // Source and destination run in opposite directions, so swapped arguments fail in each
        // pass but i = 7, where both are GL_ONE_MINUS_SRC_ALPHA. For i = 0 the pair is GL_ZERO and
        // GL_ONE_MINUS_CONSTANT_ALPHA.
        SetBlendFunc(Context(), (BlendFactor)i, (BlendFactor)(14 - i));
        EXPECT_EQ(Get(GL_BLEND_SRC_RGB), (GLint)blend[i]) << i;
        EXPECT_EQ(Get(GL_BLEND_DST_RGB), (GLint)blend[14 - i]) << i;
    }

    // GL_EQUAL lies between GL_LESS and GL_LEQUAL: only a table gets it right.
    const GLenum compare[] = {GL_NEVER, GL_LESS, GL_LEQUAL, GL_GREATER, GL_GEQUAL, GL_EQUAL, GL_NOTEQUAL, GL_ALWAYS};
    for (uint32_t i = 0; i < 8; ++i)
    {
        SetDepthFunc(Context(), (CompareFunc)i);
        EXPECT_EQ(Get(GL_DEPTH_FUNC), (GLint)compare[i]) << i;
        // Reference and mask change with i, so a value left from the previous pass cannot satisfy
        // the checks.
        SetStencilFunc(Context(), (CompareFunc)i, i, 0xf0 + i);
        EXPECT_EQ(Get(GL_STENCIL_FUNC), (GLint)compare[i]) << i;
        EXPECT_EQ(Get(GL_STENCIL_REF), (GLint)i);
        EXPECT_EQ(Get(GL_STENCIL_VALUE_MASK), (GLint)(0xf0 + i));
        // 7 - i never equals i for a whole number, so front and back always differ here: i = 3 has
        // GL_GREATER in front and GL_GEQUAL behind.
        SetStencilFuncSeparate(Context(), FACE_BACK, (CompareFunc)(7 - i), 2, 3);
        EXPECT_EQ(Get(GL_STENCIL_BACK_FUNC), (GLint)compare[7 - i]) << i;
        EXPECT_EQ(Get(GL_STENCIL_FUNC), (GLint)compare[i]) << "front untouched " << i;
    }

    const GLenum ops[] = {GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_INCR_WRAP, GL_DECR, GL_DECR_WRAP, GL_INVERT};
    for (uint32_t i = 0; i < 8; ++i)
    {
        // Three neighbouring entries, wrapping at the end: i = 7 gives GL_INVERT, GL_KEEP,
        // GL_ZERO. They are always distinct, so mixed-up arguments are caught.
        SetStencilOp(Context(), (StencilOp)i, (StencilOp)((i + 1) % 8), (StencilOp)((i + 2) % 8));
        EXPECT_EQ(Get(GL_STENCIL_FAIL), (GLint)ops[i]) << i;
        EXPECT_EQ(Get(GL_STENCIL_PASS_DEPTH_FAIL), (GLint)ops[(i + 1) % 8]) << i;
        EXPECT_EQ(Get(GL_STENCIL_PASS_DEPTH_PASS), (GLint)ops[(i + 2) % 8]) << i;
    }
    // GL_REPLACE is none of the three back operations set next, so the front check at the end
    // shows whether the separate call leaked.
    SetStencilOp(Context(), STENCIL_OP_REPLACE, STENCIL_OP_REPLACE, STENCIL_OP_REPLACE);
    SetStencilOpSeparate(Context(), FACE_BACK, STENCIL_OP_KEEP, STENCIL_OP_INCR_WRAP, STENCIL_OP_ZERO);
    EXPECT_EQ(Get(GL_STENCIL_BACK_FAIL), GL_KEEP);
    EXPECT_EQ(Get(GL_STENCIL_BACK_PASS_DEPTH_FAIL), GL_INCR_WRAP);
    EXPECT_EQ(Get(GL_STENCIL_BACK_PASS_DEPTH_PASS), GL_ZERO);
    EXPECT_EQ(Get(GL_STENCIL_FAIL), GL_REPLACE);

    const GLenum faces[] = {GL_FRONT, GL_BACK, GL_FRONT_AND_BACK};
    for (uint32_t i = 0; i < 3; ++i)
    {
        SetCullFace(Context(), (FaceType)i);
        EXPECT_EQ(Get(GL_CULL_FACE_MODE), (GLint)faces[i]);
    }
    SetFaceWinding(Context(), FACE_WINDING_CW);
    EXPECT_EQ(Get(GL_FRONT_FACE), GL_CW);
    SetFaceWinding(Context(), FACE_WINDING_CCW);
    EXPECT_EQ(Get(GL_FRONT_FACE), GL_CCW);

    // The 0 at index 3 holds the place of a state without a capability to query here; the loop
    // skips it, and the later indices stay aligned with State.
    const GLenum states[] = {GL_DEPTH_TEST, GL_SCISSOR_TEST, GL_STENCIL_TEST, 0, GL_BLEND, GL_CULL_FACE,
                             GL_POLYGON_OFFSET_FILL};
    for (uint32_t i = 0; i < 7; ++i)
    {
        if (states[i] == 0)
            continue;
        EnableState(Context(), (State)i);
        EXPECT_TRUE(glIsEnabled(states[i])) << i;
        DisableState(Context(), (State)i);
        EXPECT_FALSE(glIsEnabled(states[i])) << i;
    }

    SetViewport(Context(), 1, 2, 30, 40);
    std::vector<GLint> box(4);
    glGetIntegerv(GL_VIEWPORT, box.data());
    EXPECT_EQ(box, (std::vector<GLint>{1, 2, 30, 40}));
    SetScissor(Context(), 3, 4, 10, 20);
    glGetIntegerv(GL_SCISSOR_BOX, box.data());
    EXPECT_EQ(box, (std::vector<GLint>{3, 4, 10, 20}));

    SetColorMask(Context(), true, false, true, false);
    GLboolean mask[4];
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_TRUE(mask[0] && !mask[1] && mask[2] && !mask[3]);
    SetDepthMask(Context(), false);
    EXPECT_EQ(Get(GL_DEPTH_WRITEMASK), GL_FALSE);
    SetStencilMask(Context(), 0x3c);
    EXPECT_EQ(Get(GL_STENCIL_WRITEMASK), 0x3c);
    // Both numbers are exact in binary floating point, so the comparisons below need no tolerance.
    SetPolygonOffset(Context(), -1.0f, 0.5f);
    float offset[2];
    glGetFloatv(GL_POLYGON_OFFSET_FACTOR, &offset[0]);
    glGetFloatv(GL_POLYGON_OFFSET_UNITS, &offset[1]);
    EXPECT_EQ(offset[0], -1.0f);
    EXPECT_EQ(offset[1], 0.5f);
}

TEST_F(OpenGLStateTest, the_alpha_test_is_refused_with_one_warning_per_direction)
{
    // Each call is made twice but logged once, so the second of each pair must be silent.
    qvTest::LogCapture log;
    EnableState(Context(), STATE_ALPHA_TEST);
    EnableState(Context(), STATE_ALPHA_TEST);
    DisableState(Context(), STATE_ALPHA_TEST);
    DisableState(Context(), STATE_ALPHA_TEST);
    EXPECT_EQ(log.Messages(),
              (std::vector<std::string>{
                  "Enabling the render.STATE_ALPHA_TEST state is not supported in this OpenGL version.",
                  "Disabling the render.STATE_ALPHA_TEST state is not supported in this OpenGL version."}));
    EXPECT_EQ(log.Lines()[0].m_Severity, qvLog::LOG_SEVERITY_WARNING);
}

// The context verifies every call; a pending error would stop any other operation.
TEST_F(OpenGLStateTest, face_winding_is_never_checked)
{
    // 0xFFFF is no GL capability: the call changes nothing but records GL_INVALID_ENUM, which
    // stays until glGetError reads it.
    glEnable(0xFFFF);
    SetFaceWinding(Context(), FACE_WINDING_CW);
    // Getting the error here proves that SetFaceWinding did not read it first, and clears it for
    // the code that follows.
    EXPECT_EQ(glGetError(), (GLenum)GL_INVALID_ENUM);
    EXPECT_EQ(Get(GL_FRONT_FACE), GL_CW);
}
