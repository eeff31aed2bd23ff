// Display profiles: filling a set from its message, the best fit for a window against the
// reference scores, orientations, device models, ties, allowed ids and degenerate qualifiers.

#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qdf/qdf.h>
#include <render/display_profiles.h>

#include "render_test_util.h"

using namespace qvRender;

namespace
{
    // Loads the fixture's profiles into a fresh set before each test and deletes the set
    // afterwards, so tests share no state. The message lives only during SetUp: every lookup in
    // the tests runs against the set's own copies.
    class DisplayProfilesTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // The types must be registered before a message can be loaded by its descriptor.
            qvQDF::RegisterAllTypes();
            std::vector<uint8_t> bytes = qvRenderTest::ReadFixture("display_profiles.bin");
            ASSERT_EQ(qvQDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(),
                                         qvRenderQDF::DisplayProfiles::m_QDFDescriptor, &m_Message),
                      qvQDF::RESULT_OK);
            m_Profiles = NewDisplayProfiles();
            DisplayProfilesParams params;
            params.m_DisplayProfilesQDF = (const qvRenderQDF::DisplayProfiles*)m_Message;
            params.m_NameHash = qvHashString64("/builtins/default.display_profilesc");
            // The result is the number of profiles taken from the message, counting those without
            // qualifiers too, as the "Bare" case below shows.
            ASSERT_EQ(SetDisplayProfiles(m_Profiles, params), 6u);
            // The set keeps copies: the message can go.
            qvQDF::FreeMessage(m_Message);
            m_Message = 0;
        }

        void TearDown() override
        {
            DeleteDisplayProfiles(m_Profiles);
        }

        // Without a list of choices every profile of the set may be picked; with one, only the
        // listed ids compete.
        qvHashId Best(uint32_t width, uint32_t height, const qvArray<qvHashId>* choices = 0)
        {
            return GetOptimalDisplayProfile(m_Profiles, width, height, 0, choices);
        }

        void* m_Message = 0;
        HDisplayProfiles m_Profiles = 0;
    };

    qvHashId Id(const char* name)
    {
        return qvHashString64(name);
    }
}

TEST_F(DisplayProfilesTest, the_window_picks_the_profile_of_its_orientation)
{
    // The same two dimensions swapped must give different profiles, so orientation counts and not
    // just the area.
    EXPECT_EQ(Best(1280, 720), Id("Landscape"));
    EXPECT_EQ(Best(720, 1280), Id("Portrait"));
    // A square window is portrait.
    EXPECT_EQ(Best(1000, 1000), Id("Portrait"));
    // A qualifier naming device models never fits this machine, whose device model is empty;
    // identical qualifiers go to the first profile.
    EXPECT_EQ(Best(1920, 1080), Id("Wide"));

    // The allowed ids come before the fit: a portrait window gets Landscape when that is the only
    // choice. With both ids listed, the wide window still gets the better fit, and WideCopy wins
    // because its twin Wide is not allowed.
    qvArray<qvHashId> choices;
    choices.SetCapacity(2);
    choices.Push(Id("Landscape"));
    EXPECT_EQ(Best(720, 1280, &choices), Id("Landscape"));
    choices.Push(Id("WideCopy"));
    EXPECT_EQ(Best(1920, 1080, &choices), Id("WideCopy"));
    choices.SetSize(0);
    choices.Push(Id("Phone"));
    // Phone is the only id allowed and cannot fit, so the answer is 0, meaning no profile, and not
    // some profile outside the list.
    EXPECT_EQ(Best(1280, 720, &choices), 0u);

    EXPECT_EQ(GetDisplayProfilesName(m_Profiles), qvHashString64("/builtins/default.display_profilesc"));
}

TEST_F(DisplayProfilesTest, a_profile_reports_its_first_qualifiers_size)
{
    // Every field starts with a value the profile does not have, so a field left unwritten is
    // noticed; the density, for instance, must change from 3 to 0.
    DisplayProfileDesc desc = {1, 2, 3};
    ASSERT_EQ(GetDisplayProfileDesc(m_Profiles, Id("Wide"), desc), RESULT_OK);
    EXPECT_EQ(desc.m_Width, 1920u);
    EXPECT_EQ(desc.m_Height, 1080u);
    EXPECT_EQ(desc.m_Dpi, 0u);
    DisplayProfileDesc untouched = {1, 2, 3};
    EXPECT_EQ(GetDisplayProfileDesc(m_Profiles, Id("Empty"), untouched), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(GetDisplayProfileDesc(m_Profiles, Id("Missing"), untouched), RESULT_INVALID_PARAMETER);
    // A failed query leaves the caller's description alone.
    EXPECT_EQ(untouched.m_Width, 1u);
}

TEST(DisplayProfiles, sets_without_qualifiers_or_message_choose_nothing)
{
    qvRenderQDF::DisplayProfile profile;
    // Zeroing gives the profile an empty qualifier list. It has to come before the name is set, or
    // it would wipe the name.
    memset(&profile, 0, sizeof(profile));
    profile.m_Name = "Bare";
    qvRenderQDF::DisplayProfiles message;
    message.m_Profiles.m_Data = &profile;
    message.m_Profiles.m_Count = 1;
    DisplayProfilesParams params;
    params.m_DisplayProfilesQDF = &message;
    HDisplayProfiles profiles = NewDisplayProfiles();
    // The profile is counted although it has no qualifier, but with nothing to compare a window
    // against it can never be chosen.
    EXPECT_EQ(SetDisplayProfiles(profiles, params), 1u);
    EXPECT_EQ(GetOptimalDisplayProfile(profiles, 640, 480, 0, 0), 0u);
    DeleteDisplayProfiles(profiles);

    profiles = NewDisplayProfiles();
    // Default parameters carry no message, which gives an empty set and not a failure.
    EXPECT_EQ(SetDisplayProfiles(profiles, DisplayProfilesParams()), 0u);
    EXPECT_EQ(GetOptimalDisplayProfile(profiles, 640, 480, 0, 0), 0u);
    DeleteDisplayProfiles(profiles);
}

TEST(DisplayProfiles, best_fits_match_the_single_precision_reference)
{
    // The file is plain text in which a label word precedes each count and is read and dropped.
    // After the number of sets, each set lists its profiles as a qualifier count with width and
    // height pairs, then its windows as width, height and the index of the expected profile.
    std::ifstream in(RENDER_DISPLAY_REFERENCE_FILE);
    ASSERT_TRUE(in.good()) << RENDER_DISPLAY_REFERENCE_FILE;
    std::string word;
    uint32_t sets = 0;
    in >> word >> sets;
    // A count that could not be read would be 0, and the loops below would then pass without
    // checking anything.
    ASSERT_GT(sets, 0u);
    uint32_t checked = 0;
    for (uint32_t s = 0; s < sets; ++s)
    {
        uint32_t profile_count = 0;
        in >> word >> profile_count;
        // All names are built before any pointer to them is taken, because a growing vector may
        // move its strings and leave earlier c_str() pointers dangling.
        std::vector<std::string> names;
        // Sized up front for the same reason: the records and the message point into these vectors
        // until the set has been filled.
        std::vector<std::vector<qvRenderQDF::DisplayProfileQualifier>> qualifiers(profile_count);
        std::vector<qvRenderQDF::DisplayProfile> records(profile_count);
        for (uint32_t p = 0; p < profile_count; ++p)
            names.push_back("p" + std::to_string(p));
        for (uint32_t p = 0; p < profile_count; ++p)
        {
            uint32_t count = 0;
            in >> count;
            qualifiers[p].resize(count);
            for (qvRenderQDF::DisplayProfileQualifier& q : qualifiers[p])
            {
                // Zeroing first leaves everything but the size empty, so the reference covers fits
                // by width and height alone.
                memset(&q, 0, sizeof(q));
                in >> q.m_Width >> q.m_Height;
            }
            memset(&records[p], 0, sizeof(records[p]));
            records[p].m_Name = names[p].c_str();
            records[p].m_Qualifiers.m_Data = qualifiers[p].data();
            records[p].m_Qualifiers.m_Count = count;
        }
        qvRenderQDF::DisplayProfiles message;
        message.m_Profiles.m_Data = records.data();
        message.m_Profiles.m_Count = profile_count;
        DisplayProfilesParams params;
        params.m_DisplayProfilesQDF = &message;
        HDisplayProfiles profiles = NewDisplayProfiles();
        SetDisplayProfiles(profiles, params);

        uint32_t window_count = 0;
        in >> word >> window_count;
        for (uint32_t w = 0; w < window_count; ++w)
        {
            uint32_t width, height;
            int32_t expected;
            in >> width >> height >> expected;
            qvHashId id = GetOptimalDisplayProfile(profiles, width, height, 0, 0);
            // A negative index in the reference means that no profile fits, which the lookup
            // reports as id 0.
            EXPECT_EQ(id, expected < 0 ? 0 : qvHashString64(names[expected].c_str()))
                << "set " << s << " window " << width << "x" << height;
            ++checked;
        }
        DeleteDisplayProfiles(profiles);
    }
    // One failed read makes all later ones fail, so this single check covers the whole file. It
    // also requires something after the last number, such as a newline, since reaching the end of
    // the file while reading it would clear good().
    ASSERT_TRUE(in.good());
    // The total must match 28 windows per set, so a file with too few windows cannot pass quietly.
    EXPECT_EQ(checked, sets * 28);
}
