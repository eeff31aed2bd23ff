/*
 * Checks the easing lookup at its ends, at its sample times and between them. Built-in curves are
 * sampled at 64 points, so the formula test steps in 63rds and expects straight lines between
 * samples. Loops over the built-in types run from 0 to TYPE_OUTINBOUNCE and lean on those values
 * being consecutive. Custom curves read a caller's vector through a pointer in the Curve. The last
 * test runs the generator script and compares its output with the committed table, so the two must
 * change together.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>

#include <string>
#include <vector>

#include <qvlib/easing.h>
#include <qvtest/files.h>

using qvEasing::GetValue;
using qvEasing::Type;

namespace
{
    // The range test demands that each of these leaves [0, 1] by more than 0.01; a type missing
    // here is held to the stricter branches instead.
    const Type OVERSHOOTING[] =
    {
        qvEasing::TYPE_INELASTIC, qvEasing::TYPE_OUTELASTIC, qvEasing::TYPE_INOUTELASTIC, qvEasing::TYPE_OUTINELASTIC,
        qvEasing::TYPE_INBACK, qvEasing::TYPE_OUTBACK, qvEasing::TYPE_INOUTBACK,
    };

    bool Overshoots(Type type)
    {
        for (Type t : OVERSHOOTING)
            if (t == type)
                return true;
        return false;
    }
}

TEST(Easing, every_curve_starts_at_exactly_0_and_ends_at_exactly_1)
{
    for (uint32_t i = 0; i <= qvEasing::TYPE_OUTINBOUNCE; ++i)
    {
        Type type = (Type)i;
        EXPECT_EQ(0.0f, GetValue(type, 0.0f)) << i;
        EXPECT_EQ(1.0f, GetValue(type, 1.0f)) << i;
        // Time is clamped to [0, 1].
        EXPECT_EQ(0.0f, GetValue(type, -0.5f)) << i;
        EXPECT_EQ(1.0f, GetValue(type, 2.0f)) << i;
        // NaN fails every ordered comparison, so a clamp that only tests for below 0 and above 1
        // would let it through. It has to read as the start of the curve.
        EXPECT_EQ(0.0f, GetValue(type, NAN)) << i;
        EXPECT_EQ(1.0f, GetValue(qvEasing::Curve(type), 1.0f)) << i;
    }
}

TEST(Easing, spot_values)
{
    EXPECT_FLOAT_EQ(0.5f, GetValue(qvEasing::TYPE_LINEAR, 0.5f));
    // Agrees with 1.001 * (1 - 2^(-10/63)): the power is about 0.895813, which leaves 0.104187,
    // and 1.001 times that is 0.104291.
    EXPECT_NEAR(0.104291f, GetValue(qvEasing::TYPE_OUTEXPO, 1.0f / 63.0f), 1e-6);
    EXPECT_NEAR(0.613f, GetValue(qvEasing::TYPE_OUTINELASTIC, 1.0f / 63.0f), 5e-4);
}

TEST(Easing, rows_follow_their_formulas_between_samples)
{
    // At the sample times the table holds the curves' values; between them it interpolates.
    struct Case
    {
        Type     m_Type;
        double (*m_Formula)(double t);
    };
    const Case cases[] =
    {
        { qvEasing::TYPE_LINEAR, [](double t) { return t; } },
        { qvEasing::TYPE_INQUAD, [](double t) { return t * t; } },
        { qvEasing::TYPE_OUTCUBIC, [](double t) { return 1.0 - pow(1.0 - t, 3.0); } },
        { qvEasing::TYPE_INOUTQUART, [](double t) { return t < 0.5 ? pow(2.0 * t, 4.0) / 2.0 : 0.5 + (1.0 - pow(2.0 - 2.0 * t, 4.0)) / 2.0; } },
        { qvEasing::TYPE_OUTINQUINT, [](double t) { return t < 0.5 ? (1.0 - pow(1.0 - 2.0 * t, 5.0)) / 2.0 : 0.5 + pow(2.0 * t - 1.0, 5.0) / 2.0; } },
        { qvEasing::TYPE_INSINE, [](double t) { return 1.0 - cos(t * M_PI / 2.0); } },
        { qvEasing::TYPE_OUTCIRC, [](double t) { return sqrt(1.0 - (t - 1.0) * (t - 1.0)); } },
        { qvEasing::TYPE_INBACK, [](double t) { return t * t * (2.70158 * t - 1.70158); } },
        { qvEasing::TYPE_OUTBOUNCE, [](double t) {
            // Each of the four arcs reaches 1 at its right end, which keeps the curve continuous.
            // For the third, t = 2.5/2.75 shifts to 0.25/2.75, and 0.0625 + 0.9375 = 1.
            if (t < 1.0 / 2.75) return 7.5625 * t * t;
            if (t < 2.0 / 2.75) { t -= 1.5 / 2.75; return 7.5625 * t * t + 0.75; }
            if (t < 2.5 / 2.75) { t -= 2.25 / 2.75; return 7.5625 * t * t + 0.9375; }
            t -= 2.625 / 2.75; return 7.5625 * t * t + 0.984375; } },
    };
    for (const Case& c : cases)
    {
        for (int i = 0; i < 63; ++i)
        {
            double t = i / 63.0;
            EXPECT_NEAR(c.m_Formula(t), GetValue(c.m_Type, (float)t), 1e-6) << c.m_Type << " t=" << t;
            double next = (i + 1) / 63.0;
            double mid = (t + next) / 2.0;
            // The mean of the two samples is what interpolation gives. For INQUAD in the first
            // interval it is about 0.000126, while t * t at 1/126 is about 0.000063, so the
            // tolerance tells the two apart.
            float halfway = (float)((c.m_Formula(t) + c.m_Formula(next)) / 2.0);
            EXPECT_NEAR(halfway, GetValue(c.m_Type, (float)mid), 1e-6) << c.m_Type << " t=" << mid;
        }
    }
}

// OUT-IN back swings around 0.5 and stays inside; OUT-IN elastic swings with the full amplitude.
TEST(Easing, only_elastic_and_back_curves_leave_the_unit_range)
{
    for (uint32_t i = 0; i <= qvEasing::TYPE_OUTINBOUNCE; ++i)
    {
        Type type = (Type)i;
        // Starting at 0 and 1 means these move only on values outside the range, so exact equality
        // below says that no sample left it.
        float low = 0.0f;
        float high = 1.0f;
        for (int k = 0; k <= 1000; ++k)
        {
            float v = GetValue(type, k / 1000.0f);
            low = v < low ? v : low;
            high = v > high ? v : high;
        }
        bool expo = type == qvEasing::TYPE_INEXPO || type == qvEasing::TYPE_INOUTEXPO || type == qvEasing::TYPE_OUTINEXPO;
        if (Overshoots(type))
            EXPECT_TRUE(low < -0.01f || high > 1.01f) << i;
        else if (expo)
            // The expo curves' 0.001 offsets dip a few hundred-thousandths below 0 near their start.
            EXPECT_TRUE(low > -1e-4f && high <= 1.0f) << i;
        else
            EXPECT_TRUE(low == 0.0f && high == 1.0f) << i;
    }
    EXPECT_GT(GetValue(qvEasing::TYPE_OUTBACK, 0.7f), 1.0f);
    EXPECT_LT(GetValue(qvEasing::TYPE_INBACK, 0.2f), 0.0f);
}

TEST(Easing, custom_curves_spread_their_samples_over_the_unit_range)
{
    float values[3] = { 0.0f, 1.0f, 0.0f };
    qvVMath::FloatVector vector = { 3, values };
    qvEasing::Curve curve(qvEasing::TYPE_FLOAT_VECTOR);
    EXPECT_EQ(nullptr, curve.m_Vector);
    EXPECT_EQ(nullptr, curve.m_UserData1);
    EXPECT_EQ(0.0f, GetValue(curve, 0.5f));
    // Three samples lie at t = 0, 0.5 and 1, so 0.25 falls halfway between 0 and 1 and gives 0.5.
    curve.m_Vector = &vector;
    EXPECT_EQ(1.0f, GetValue(curve, 0.5f));
    EXPECT_EQ(0.5f, GetValue(curve, 0.25f));
    EXPECT_EQ(0.0f, GetValue(curve, 1.0f));
    EXPECT_EQ(0.0f, GetValue(curve, -3.0f));

    float one = 0.75f;
    vector = { 1, &one };
    for (float t : { -1.0f, 0.0f, 0.3f, 1.0f, 5.0f })
        EXPECT_EQ(0.75f, GetValue(curve, t));
    vector = { 0, nullptr };
    EXPECT_EQ(0.0f, GetValue(curve, 0.5f));

    // The last sample exactly at t = 1 for every length, including those where the general
    // formula rounds.
    std::vector<float> samples;
    for (int n = 2; n < 300; ++n)
    {
        // Pass n holds n - 1 samples. The vector is set again on each pass because push_back may
        // move the storage.
        samples.push_back(0.1f + 0.37f * n);
        vector = { (int32_t)samples.size(), samples.data() };
        ASSERT_EQ(samples.back(), GetValue(curve, 1.0f)) << n;
    }

    // The type-only form has no samples for a custom curve; unknown types read as linear.
    EXPECT_EQ(0.0f, GetValue(qvEasing::TYPE_FLOAT_VECTOR, 0.5f));
    EXPECT_FLOAT_EQ(0.25f, GetValue((Type)1000, 0.25f));
}

TEST(Easing, committed_table_is_what_the_script_generates)
{
    std::string script = std::string(QV_SOURCE_DIR) + "/engine/qvlib/scripts/gen_easing_table.py";
    FILE* pipe = popen((QV_PYTHON " '" + script + "'").c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    std::string generated;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        generated.append(buffer, n);
    // A failed script is reported here, before its partial output could be mistaken for a stale
    // table.
    ASSERT_EQ(0, pclose(pipe));
    EXPECT_EQ(qvTest::ReadText(std::string(QV_SOURCE_DIR) + "/engine/qvlib/src/data/easing_table.cpp"), generated);
}
