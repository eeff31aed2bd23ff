// The compare harness: every scene runs in ours_runner (our 2D engine) and, for the tight profile,
// in ref_runner (Debian's Box2D 2.4, an outside oracle in a process of its own), and the driver
// compares their outputs line by line. Scenes the peer cannot run (polygons of 9 to 16 vertices)
// are checked against the double-precision reference geometry instead. World scenes of the
// statistical profile, where the two engines are formulated differently, have tests of their own
// below.

#include <gtest/gtest.h>
#include <dirent.h>
#include <float.h>
#include <math.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <qvtest/files.h>

#include "../reference_geometry.h"
#include "scene.h"

extern char** environ;

namespace
{
    // Queries of the tight profile agree within this many ulps of the larger magnitude (values
    // below 1 at the ulp of 1). In practice every query but one kind is bit-identical.
    const float kTightUlps = 4.0f;
    // The expected difference: polygon mass data. Our engine fans the triangles from the average of
    // the vertices, the peer from its first vertex, so the sums round differently (ours is the
    // closer to the exact value; see the expected-difference test below).
    const float kPolygonMassUlps = 16.0f;

    struct Line
    {
        int m_Line;
        std::vector<std::string> m_Words;
        std::vector<float> m_Values;
    };

    // Runs a runner on a scene; the exit code, and the lines it wrote.
    int RunRunner(const std::string& runner, const std::string& scene, const std::string& output,
                  std::vector<Line>* lines)
    {
        char* argv[] = {(char*)runner.c_str(), (char*)scene.c_str(), (char*)output.c_str(), 0};
        pid_t pid;
        if (posix_spawn(&pid, runner.c_str(), 0, 0, argv, environ) != 0)
            return -1;
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
            return -1;
        if (WEXITSTATUS(status) != 0)
            return WEXITSTATUS(status);

        std::istringstream text(qvTest::ReadText(output));
        for (std::string row; std::getline(text, row);)
        {
            std::istringstream words(row);
            Line line;
            words >> line.m_Line;
            for (std::string word; words >> word;)
            {
                char* end = 0;
                float value = strtof(word.c_str(), &end);
                // Runners write every number as a hex float.
                bool hex = word.compare(0, 2, "0x") == 0 || word.compare(0, 3, "-0x") == 0;
                if (*end == 0 && hex)
                    line.m_Values.push_back(value);
                else
                    line.m_Words.push_back(word);
            }
            lines->push_back(line);
        }
        return 0;
    }

    bool CloseUlps(float a, float b, float ulps)
    {
        if (a == b)
            return true;
        float scale = std::max(1.0f, std::max(fabsf(a), fabsf(b)));
        return fabsf(a - b) <= ulps * FLT_EPSILON * scale;
    }

    std::string Describe(const Line& line)
    {
        std::ostringstream out;
        out << "scene line " << line.m_Line;
        for (const std::string& word : line.m_Words)
            out << " " << word;
        for (float value : line.m_Values)
            out << " " << value;
        return out.str();
    }

    std::vector<qvReference::Point> Points(const qvCompare::ShapeDesc& shape)
    {
        std::vector<float> xy = qvCompare::ShapeVertices(shape);
        std::vector<qvReference::Point> points;
        for (size_t i = 0; i + 1 < xy.size(); i += 2)
            points.push_back({xy[i], xy[i + 1]});
        return points;
    }

    double Radius(const qvCompare::ShapeDesc& shape)
    {
        return shape.m_Kind == qvCompare::SHAPE_CIRCLE ? shape.m_Radius : 0.01;
    }

    std::vector<qvReference::Point> Placed(const qvCompare::Scene& scene, int shape, int place)
    {
        const qvCompare::Placement& p = scene.m_Placements[place];
        return qvReference::Place(Points(scene.m_Shapes[shape]), p.m_X, p.m_Y, p.m_Angle);
    }

    // The reference's values for one query, in the order the runners write them; the words the line
    // carries besides its values.
    std::vector<double> Expect(const qvCompare::Scene& scene, const qvCompare::Query& query, std::string* words)
    {
        const qvCompare::ShapeDesc& a = scene.m_Shapes[query.m_ShapeA];
        switch (query.m_Kind)
        {
        case qvCompare::QUERY_MASS:
        {
            *words = "mass";
            qvReference::Mass m = a.m_Kind == qvCompare::SHAPE_CIRCLE
                ? qvReference::CircleMass({a.m_X, a.m_Y}, a.m_Radius, query.m_Args[0])
                : qvReference::PolygonMass(Points(a), query.m_Args[0]);
            return {m.m_Mass, m.m_Center.x, m.m_Center.y, m.m_I};
        }
        case qvCompare::QUERY_AABB:
        {
            *words = "aabb";
            std::vector<qvReference::Point> placed = Placed(scene, query.m_ShapeA, query.m_PlaceA);
            double r = Radius(a);
            double lx = INFINITY, ly = INFINITY, ux = -INFINITY, uy = -INFINITY;
            for (qvReference::Point p : placed)
            {
                lx = std::min(lx, p.x);
                ly = std::min(ly, p.y);
                ux = std::max(ux, p.x);
                uy = std::max(uy, p.y);
            }
            return {lx - r, ly - r, ux + r, uy + r};
        }
        case qvCompare::QUERY_RAY:
        {
            double fraction;
            qvReference::Point normal;
            // Polygons are cast without their skin, circles with their radius.
            bool hit = qvReference::RayCast(Placed(scene, query.m_ShapeA, query.m_PlaceA),
                                            a.m_Kind == qvCompare::SHAPE_CIRCLE ? a.m_Radius : 0.0,
                                            {query.m_Args[0], query.m_Args[1]}, {query.m_Args[2], query.m_Args[3]},
                                            query.m_Args[4], &fraction, &normal);
            *words = hit ? "ray hit" : "ray miss";
            if (!hit)
                return {};
            return {fraction, normal.x, normal.y};
        }
        case qvCompare::QUERY_DISTANCE:
        case qvCompare::QUERY_OVERLAP:
        {
            const qvCompare::ShapeDesc& b = scene.m_Shapes[query.m_ShapeB];
            double core = qvReference::CoreDistance(Placed(scene, query.m_ShapeA, query.m_PlaceA),
                                                    Placed(scene, query.m_ShapeB, query.m_PlaceB));
            double distance = std::max(0.0, core - Radius(a) - Radius(b));
            if (query.m_Kind == qvCompare::QUERY_OVERLAP)
            {
                *words = "overlap";
                return {distance == 0.0 ? 1.0 : 0.0};
            }
            // The reference knows the distance only, not the witness points.
            *words = "distance";
            return {distance};
        }
        case qvCompare::QUERY_COLLIDE:
            // The reference has no narrow phase: manifolds are compared with the peer only.
            *words = "collide is not checked in ours-only scenes";
            return {};
        }
        return {};
    }

    std::string Join(const std::vector<std::string>& words)
    {
        std::string out;
        for (const std::string& word : words)
            out += (out.empty() ? "" : " ") + word;
        return out;
    }

    std::vector<std::string> SceneFiles()
    {
        std::vector<std::string> files;
        std::string world = std::string(QV_COMPARE_SCENES) + "/world";
        for (const char* dir : {QV_COMPARE_SCENES, world.c_str(), QV_COMPARE_GENERATED_SCENES})
        {
            DIR* d = opendir(dir);
            if (!d)
                continue;
            while (dirent* entry = readdir(d))
            {
                std::string name = entry->d_name;
                if (name.size() <= 6 || name.compare(name.size() - 6, 6, ".scene") != 0)
                    continue;
                std::string path = std::string(dir) + "/" + name;
                qvCompare::Scene scene;
                std::string error;
                // Statistical scenes are checked by their own tests; a scene that does not load
                // is kept, so its test reports why.
                if (qvCompare::LoadScene(path.c_str(), &scene, &error) && scene.m_Profile == "statistical")
                    continue;
                files.push_back(path);
            }
            closedir(d);
        }
        std::sort(files.begin(), files.end());
        return files;
    }

    std::string SceneName(const std::string& path)
    {
        std::string name = path.substr(path.rfind('/') + 1);
        name.resize(name.size() - 6);
        for (char& c : name)
            if (!isalnum((unsigned char)c))
                c = '_';
        return name;
    }

    float ToleranceUlps(const qvCompare::Scene& scene, const qvCompare::Query& query)
    {
        bool polygonMass = query.m_Kind == qvCompare::QUERY_MASS &&
                           scene.m_Shapes[query.m_ShapeA].m_Kind != qvCompare::SHAPE_CIRCLE;
        return polygonMass ? kPolygonMassUlps : kTightUlps;
    }

    // The peer's values lined up with ours: a manifold's points are a set, so the peer's two points
    // are taken in whichever order is nearer ours.
    std::vector<float> PeerInOurOrder(const Line& ours, const Line& peer)
    {
        std::vector<float> values = peer.m_Values;
        bool twoPoints = ours.m_Words.size() == 2 && ours.m_Words[0] == "manifold" && ours.m_Words[1] == "2";
        if (!twoPoints || values.size() != 6)
            return values;
        auto distance = [&](const std::vector<float>& v) {
            return fabsf(v[2] - ours.m_Values[2]) + fabsf(v[3] - ours.m_Values[3]) + fabsf(v[4] - ours.m_Values[4]) +
                   fabsf(v[5] - ours.m_Values[5]);
        };
        std::vector<float> swapped = {values[0], values[1], values[4], values[5], values[2], values[3]};
        return distance(swapped) < distance(values) ? swapped : values;
    }

    bool HavePeer()
    {
        return !std::string(QV_REF_RUNNER).empty();
    }

    const char* kNoPeer = "libbox2d-dev is not installed (scripts/install-deps adds it): no peer to compare with";

    // Loads a scene and runs it through ours_runner and, when asked, ref_runner.
    void RunScene(const std::string& path, bool withPeer, qvCompare::Scene* scene, std::vector<Line>* ours,
                  std::vector<Line>* ref)
    {
        std::string error;
        ASSERT_TRUE(qvCompare::LoadScene(path.c_str(), scene, &error)) << error;
        ASSERT_FALSE(scene->m_Queries.empty() && !scene->m_HasWorld) << path;
        std::string dir = qvTest::MakeTestDir(SceneName(path));
        ASSERT_EQ(RunRunner(QV_OURS_RUNNER, path, dir + "/ours.txt", ours), 0) << path;
        // One line per query; world commands write theirs after.
        if (scene->m_HasWorld)
            ASSERT_GE(ours->size(), scene->m_Queries.size()) << path;
        else
            ASSERT_EQ(ours->size(), scene->m_Queries.size()) << path;
        if (!withPeer)
            return;
        ASSERT_EQ(RunRunner(QV_REF_RUNNER, path, dir + "/ref.txt", ref), 0) << path;
        ASSERT_EQ(ref->size(), ours->size()) << path;
    }

    class CompareScene : public ::testing::TestWithParam<std::string>
    {
    };
}

TEST_P(CompareScene, agrees_with_its_oracle)
{
    const std::string path = GetParam();
    qvCompare::Scene scene;
    std::string error;
    ASSERT_TRUE(qvCompare::LoadScene(path.c_str(), &scene, &error)) << error;
    bool tight = scene.m_Profile == "tight";
    if (tight && !HavePeer())
        GTEST_SKIP() << kNoPeer;

    std::vector<Line> ours, ref;
    RunScene(path, tight, &scene, &ours, &ref);
    if (HasFatalFailure())
        return;

    for (size_t i = 0; i < ours.size(); ++i)
    {
        const Line& a = ours[i];
        if (i >= scene.m_Queries.size())
        {
            // A world line: against the peer's, value by value.
            ASSERT_TRUE(tight) << "world scenes compare with the peer";
            const Line& b = ref[i];
            ASSERT_EQ(a.m_Line, b.m_Line);
            ASSERT_EQ(a.m_Words, b.m_Words) << "ours: " << Describe(a) << "\npeer: " << Describe(b);
            ASSERT_EQ(a.m_Values.size(), b.m_Values.size()) << Describe(a);
            for (size_t k = 0; k < a.m_Values.size(); ++k)
                ASSERT_TRUE(CloseUlps(a.m_Values[k], b.m_Values[k], kTightUlps))
                    << "ours: " << Describe(a) << "\npeer: " << Describe(b) << "\nvalue " << k;
            continue;
        }
        const qvCompare::Query& query = scene.m_Queries[i];
        ASSERT_EQ(a.m_Line, query.m_Line);
        if (!tight)
        {
            std::string words;
            std::vector<double> expected = Expect(scene, query, &words);
            ASSERT_EQ(Join(a.m_Words), words) << Describe(a);
            ASSERT_GE(a.m_Values.size(), expected.size()) << Describe(a);
            for (size_t k = 0; k < expected.size(); ++k)
                EXPECT_NEAR(a.m_Values[k], expected[k], 2e-5 * std::max(1.0, fabs(expected[k])))
                    << Describe(a) << ", value " << k;
            continue;
        }

        const Line& b = ref[i];
        ASSERT_EQ(a.m_Words, b.m_Words) << "ours: " << Describe(a) << "\npeer: " << Describe(b);
        ASSERT_EQ(a.m_Values.size(), b.m_Values.size()) << Describe(a);
        std::vector<float> peer = PeerInOurOrder(a, b);
        float ulps = ToleranceUlps(scene, query);
        for (size_t k = 0; k < a.m_Values.size(); ++k)
            EXPECT_TRUE(CloseUlps(a.m_Values[k], peer[k], ulps))
                << "ours: " << Describe(a) << "\npeer: " << Describe(b) << "\nvalue " << k << ": " << a.m_Values[k]
                << " against " << peer[k];
    }
}

INSTANTIATE_TEST_SUITE_P(Box2DCompare, CompareScene, ::testing::ValuesIn(SceneFiles()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return SceneName(info.param); });

TEST(Box2DCompareHarness, runners_reject_a_bad_scene_with_the_line)
{
    std::string dir = qvTest::MakeTempDir("box2d_compare_bad");
    qvTest::WriteFile(dir + "/bad.scene", std::string("shape a circle 1 0 0\nray a nowhere 0 0 1 1 1\n"));
    std::vector<Line> lines;
    EXPECT_EQ(RunRunner(QV_OURS_RUNNER, dir + "/bad.scene", dir + "/out.txt", &lines), 2);

    qvCompare::Scene scene;
    std::string error;
    EXPECT_FALSE(qvCompare::ParseScene("place p 1 2\n", &scene, &error));
    EXPECT_EQ(error, "line 1: unknown command or wrong argument count: 'place'");
    EXPECT_FALSE(qvCompare::ParseScene("mass a x\n", &scene, &error));
    EXPECT_EQ(error, "line 1: 'x' is not a number");
    EXPECT_FALSE(qvCompare::ParseScene("body a dynamic 0 0 0\n", &scene, &error));
    EXPECT_EQ(error, "line 1: 'body' before 'world'");
    EXPECT_FALSE(qvCompare::ParseScene("world 0 -10\nwatch nobody\n", &scene, &error));
    EXPECT_EQ(error, "line 2: unknown body 'nobody'");
    EXPECT_FALSE(qvCompare::ParseScene("shape g grid 2 2 1 1\nplace o 0 0 0\naabb g o\n", &scene, &error));
    EXPECT_EQ(error, "line 3: grids and chains take part in world scenes only");
}

// The one known difference from the peer: polygon mass data. Triangles fanned from the vertex
// average (ours) and from the first vertex (the peer) round differently; ours stays within 4 ulps
// of the exact value and is on the whole the closer one. A box's centre is exactly 0 here, not there.
TEST(Box2DCompareExpectedDifference, polygon_mass_data_is_summed_from_the_vertex_average)
{
    if (!HavePeer())
        GTEST_SKIP() << kNoPeer;
    qvCompare::Scene scene;
    std::vector<Line> ours, ref;
    RunScene(std::string(QV_COMPARE_SCENES) + "/shapes.scene", true, &scene, &ours, &ref);
    if (HasFatalFailure())
        return;

    int differing = 0;
    double oursError = 0.0, peerError = 0.0;
    for (size_t i = 0; i < ours.size(); ++i)
    {
        const qvCompare::Query& query = scene.m_Queries[i];
        if (query.m_Kind != qvCompare::QUERY_MASS || scene.m_Shapes[query.m_ShapeA].m_Kind == qvCompare::SHAPE_CIRCLE)
            continue;
        std::string words;
        std::vector<double> exact = Expect(scene, query, &words);
        differing += ours[i].m_Values != ref[i].m_Values;
        for (size_t k = 0; k < exact.size(); ++k)
        {
            double scale = std::max(1.0, fabs(exact[k])) * FLT_EPSILON;
            double e = fabs(ours[i].m_Values[k] - exact[k]) / scale;
            EXPECT_LE(e, 4.0) << Describe(ours[i]) << ", value " << k;
            oursError += e;
            peerError += fabs(ref[i].m_Values[k] - exact[k]) / scale;
        }
    }
    EXPECT_GT(differing, 0);
    EXPECT_LE(oursError, peerError);

    // The box of half extents 1, 2 (scene line 25): I = 40 / 3 is 13.333334 here, 13.333337 in the
    // peer.
    size_t box = 0;
    while (box < ours.size() && ours[box].m_Line != 25)
        ++box;
    ASSERT_LT(box, ours.size());
    EXPECT_EQ(ours[box].m_Values[3], 0x1.aaaaacp+3f);
    EXPECT_EQ(ref[box].m_Values[3], 0x1.aaaabp+3f);
}

// The second known difference: near a reference-face tie of two polygons. We take B's face only
// when separationB > 0.98 separationA + 0.001; the peer already when separationB beats separationA
// by a small absolute margin. In between the two engines report the same contact through different
// faces: the same point count, different normals and points. Clear cases agree.
TEST(Box2DCompareExpectedDifference, near_a_face_tie_the_peer_takes_the_other_face)
{
    if (!HavePeer())
        GTEST_SKIP() << kNoPeer;
    qvCompare::Scene scene;
    std::vector<Line> ours, ref;
    RunScene(std::string(QV_COMPARE_SCENES) + "/differences/face_tie.scene", true, &scene, &ours, &ref);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(ours.size(), 3u);

    // Near the tie: A's right face here, B's turned left face (reversed) in the peer.
    EXPECT_EQ(ours[0].m_Words, ref[0].m_Words);
    EXPECT_EQ(ours[0].m_Values[0], 1.0f);
    EXPECT_EQ(ours[0].m_Values[1], 0.0f);
    EXPECT_NEAR(ref[0].m_Values[1], -sinf(0.004f), 1e-6f);

    for (size_t i = 1; i < 3; ++i)
    {
        ASSERT_EQ(ours[i].m_Words, ref[i].m_Words) << Describe(ours[i]);
        std::vector<float> peer = PeerInOurOrder(ours[i], ref[i]);
        for (size_t k = 0; k < peer.size(); ++k)
            EXPECT_TRUE(CloseUlps(ours[i].m_Values[k], peer[k], kTightUlps)) << Describe(ours[i]) << ", value " << k;
    }
}

namespace
{
    // The lines one world command wrote (by its scene line), in step order.
    std::vector<const Line*> LinesOf(const std::vector<Line>& lines, int sceneLine)
    {
        std::vector<const Line*> out;
        for (const Line& line : lines)
            if (line.m_Line == sceneLine)
                out.push_back(&line);
        return out;
    }

    // The scene lines of a world scene's watch commands.
    std::vector<int> WatchLines(const qvCompare::Scene& scene)
    {
        std::vector<int> lines;
        for (const qvCompare::WorldCommand& c : scene.m_WorldCommands)
            if (c.m_Kind == qvCompare::WORLD_WATCH)
                lines.push_back(c.m_Line);
        return lines;
    }

    int SceneLineOf(const qvCompare::Scene& scene, qvCompare::WorldCommandKind kind)
    {
        for (const qvCompare::WorldCommand& c : scene.m_WorldCommands)
            if (c.m_Kind == kind)
                return c.m_Line;
        return -1;
    }

    // The first step at which a watched body is asleep, 0 if never. State values: step, x, y,
    // angle, vx, vy, w, awake.
    int FirstAsleep(const std::vector<const Line*>& states)
    {
        for (const Line* state : states)
            if (state->m_Values[7] == 0.0f)
                return (int)state->m_Values[0];
        return 0;
    }

    // Every watched body ends within tolerance of the peer's in position and angle, and asleep
    // (or awake) as the peer's is.
    void ExpectSameEnd(const qvCompare::Scene& scene, const std::vector<Line>& ours, const std::vector<Line>& ref,
                       float tolerance, const std::string& name)
    {
        for (int watch : WatchLines(scene))
        {
            std::vector<const Line*> a = LinesOf(ours, watch);
            std::vector<const Line*> b = LinesOf(ref, watch);
            ASSERT_FALSE(a.empty());
            ASSERT_EQ(a.size(), b.size());
            const std::vector<float>& x = a.back()->m_Values;
            const std::vector<float>& y = b.back()->m_Values;
            for (int k = 1; k <= 3; ++k)
                EXPECT_NEAR(x[k], y[k], tolerance) << name << ", watch at scene line " << watch << ", value " << k;
            EXPECT_EQ(x[7], y[7]) << name << ", watch at scene line " << watch << ": asleep in one engine only";
        }
    }

    std::string WorldScene(const char* name)
    {
        return std::string(QV_COMPARE_SCENES) + "/world/" + name;
    }
}

// A box set down on the ground: once at rest both engines hold it with m g dt of impulse per step
// (mass 1 here) and put it to sleep at the same step, at the same height.
TEST(Box2DCompareWorld, a_resting_box_is_held_by_its_weight_and_sleeps_with_the_peer)
{
    if (!HavePeer())
        GTEST_SKIP() << kNoPeer;
    qvCompare::Scene scene;
    std::vector<Line> ours, ref;
    RunScene(WorldScene("rest.scene"), true, &scene, &ours, &ref);
    if (HasFatalFailure())
        return;

    int watch = WatchLines(scene)[0];
    int sleptOurs = FirstAsleep(LinesOf(ours, watch));
    int sleptPeer = FirstAsleep(LinesOf(ref, watch));
    ASSERT_GT(sleptOurs, 0);
    EXPECT_NEAR(sleptOurs, sleptPeer, 2);

    const float weight = 10.0f / 60.0f;
    int impulses = SceneLineOf(scene, qvCompare::WORLD_IMPULSES);
    for (const std::vector<Line>* lines : {&ours, &ref})
    {
        for (const Line* line : LinesOf(*lines, impulses))
        {
            int step = (int)line->m_Values[0];
            if (step >= 10 && step < sleptOurs - 2)
            {
                EXPECT_NEAR(line->m_Values[1], weight, 1e-4f) << "step " << step;
            }
        }
    }
    ExpectSameEnd(scene, ours, ref, 1e-5f, "rest");
}

// Stacks settle where the peer's settle. The ten-box stack stays within a few micrometres of the
// peer's; the 210-box pyramid, whose contacts the two engines find and solve in different orders,
// ends within two centimetres box by box. Both fall asleep.
TEST(Box2DCompareWorld, a_stack_and_a_pyramid_settle_where_the_peer_settles)
{
    if (!HavePeer())
        GTEST_SKIP() << kNoPeer;
    struct Case
    {
        std::string m_Path;
        float m_Tolerance;
    };
    const Case cases[] = {{WorldScene("stack.scene"), 1e-4f},
                          {std::string(QV_COMPARE_GENERATED_SCENES) + "/pyramid.scene", 0.03f}};
    for (const Case& c : cases)
    {
        qvCompare::Scene scene;
        std::vector<Line> ours, ref;
        RunScene(c.m_Path, true, &scene, &ours, &ref);
        if (HasFatalFailure())
            return;
        ExpectSameEnd(scene, ours, ref, c.m_Tolerance, SceneName(c.m_Path));
        for (int watch : WatchLines(scene))
        {
            EXPECT_GT(FirstAsleep(LinesOf(ours, watch)), 0) << SceneName(c.m_Path) << " line " << watch;
            // Upright: no box has tipped.
            EXPECT_NEAR(LinesOf(ours, watch).back()->m_Values[3], 0.0f, 0.02f);
        }
    }
}

// Grids (ours) against one box per cell (the peer), chains, and a bullet through the continuous
// phase: the bodies end where the peer's end.
TEST(Box2DCompareWorld, grids_chains_and_bullets_end_where_the_peer_ends)
{
    if (!HavePeer())
        GTEST_SKIP() << kNoPeer;
    for (const char* name : {"grid.scene", "chain.scene", "bullet.scene"})
    {
        qvCompare::Scene scene;
        std::vector<Line> ours, ref;
        RunScene(WorldScene("differences/") + name, true, &scene, &ours, &ref);
        if (HasFatalFailure())
            return;
        ExpectSameEnd(scene, ours, ref, 0.01f, name);
    }
}

// Kinematic bodies pair with static ones in our engine only: the slider's contact with the wall
// begins and ends here, and never exists in the peer. The motion is the same.
TEST(Box2DCompareWorldDifference, only_ours_pairs_kinematic_with_static_bodies)
{
    if (!HavePeer())
        GTEST_SKIP() << kNoPeer;
    qvCompare::Scene scene;
    std::vector<Line> ours, ref;
    RunScene(WorldScene("differences/kinematic_static.scene"), true, &scene, &ours, &ref);
    if (HasFatalFailure())
        return;
    int contacts = SceneLineOf(scene, qvCompare::WORLD_CONTACTS);
    float begun[2] = {0.0f, 0.0f}, ended[2] = {0.0f, 0.0f};
    for (int engine = 0; engine < 2; ++engine)
    {
        for (const Line* line : LinesOf(engine == 0 ? ours : ref, contacts))
        {
            begun[engine] += line->m_Values[1];
            ended[engine] += line->m_Values[2];
        }
    }
    EXPECT_EQ(begun[0], 1.0f);
    EXPECT_EQ(ended[0], 1.0f);
    EXPECT_EQ(begun[1], 0.0f);
    EXPECT_EQ(ended[1], 0.0f);
    ExpectSameEnd(scene, ours, ref, 1e-6f, "kinematic_static");
}

// Damping is checked against its own law, not the peer: velocities shrink by (1 - damping)^t, here
// over two seconds, within the approximation's error. The peer's law gives visibly more.
TEST(Box2DCompareWorldDifference, damping_follows_the_power_law_not_the_peers)
{
    if (!HavePeer())
        GTEST_SKIP() << kNoPeer;
    qvCompare::Scene scene;
    std::vector<Line> ours, ref;
    RunScene(WorldScene("differences/damping.scene"), true, &scene, &ours, &ref);
    if (HasFatalFailure())
        return;
    int watch = WatchLines(scene)[0];
    const Line& end = *LinesOf(ours, watch).back();
    const Line& peer = *LinesOf(ref, watch).back();
    double t = end.m_Values[0] / 60.0;
    double linear = 4.0 * pow(1.0 - 0.5, t);
    double angular = 3.0 * pow(1.0 - 0.25, t);
    EXPECT_NEAR(end.m_Values[4], linear, 1e-3 * linear);
    EXPECT_NEAR(end.m_Values[6], angular, 1e-3 * angular);
    EXPECT_GT(peer.m_Values[4], 1.2 * linear);
}

// Joints against the peer's, whose formulation differs (springs by stiffness, a rope as a bounded
// distance joint): each scene's bodies end where the peer's end, and the physics both must obey
// holds in both. The pendulum's period agrees within 1 % and its anchor stays put; the rope never
// stretches past its length and a few slops; the spring settles stretched by g / omega^2; the
// slider rests at its limit.
TEST(Box2DCompareWorld, joints_behave_as_the_peers_do)
{
    if (!HavePeer())
        GTEST_SKIP() << kNoPeer;
    struct Case
    {
        const char* m_Name;
        float m_Tolerance;
    };
    const Case cases[] = {{"pendulum", 1e-3f}, {"prismatic", 0.01f}, {"distance", 1e-3f}, {"rope", 1e-2f},
                          {"weld", 1e-3f},     {"wheel", 1e-3f},     {"pulley", 1e-3f},   {"gear", 1e-3f},
                          {"mouse", 1e-2f},    {"friction", 1e-2f}};
    for (const Case& c : cases)
    {
        qvCompare::Scene scene;
        std::vector<Line> ours, ref;
        RunScene(WorldScene("joints/") + c.m_Name + ".scene", true, &scene, &ours, &ref);
        if (HasFatalFailure())
            return;
        ExpectSameEnd(scene, ours, ref, c.m_Tolerance, c.m_Name);

        std::string name = c.m_Name;
        int watch = WatchLines(scene)[0];
        for (const std::vector<Line>* lines : {&ours, &ref})
        {
            const char* engine = lines == &ours ? "ours" : "peer";
            std::vector<const Line*> states = LinesOf(*lines, watch);
            const std::vector<float>& end = states.back()->m_Values;
            if (name == "pendulum" || name == "rope")
            {
                for (const Line* state : states)
                {
                    float length = hypotf(state->m_Values[1], state->m_Values[2] - 10.0f);
                    if (name == "pendulum")
                        ASSERT_NEAR(length, 2.0f, 2.0f * 0.005f) << engine << " " << Describe(*state);
                    else
                        ASSERT_LE(length, 3.0f + 3.0f * 0.005f) << engine << " " << Describe(*state);
                }
            }
            if (name == "distance")
            {
                EXPECT_NEAR(end[2], 8.0f - 10.0f / (4.0f * 3.14159265f * 3.14159265f * 4.0f), 1e-3f) << engine;
            }
            if (name == "prismatic")
            {
                EXPECT_NEAR(hypotf(end[1], end[2] - 5.0f), 2.0f, 0.005f) << engine;
            }
        }
        if (name == "pendulum")
        {
            // Periods from the upward crossings of the horizontal velocity.
            double periods[2];
            for (int engine = 0; engine < 2; ++engine)
            {
                std::vector<float> crossings;
                float last = 0.0f;
                for (const Line* state : LinesOf(engine == 0 ? ours : ref, watch))
                {
                    float v = state->m_Values[4];
                    if (last < 0.0f && v >= 0.0f)
                        crossings.push_back(state->m_Values[0]);
                    last = v;
                }
                ASSERT_GE(crossings.size(), 3u);
                periods[engine] = (crossings.back() - crossings.front()) / (crossings.size() - 1) / 60.0;
            }
            EXPECT_NEAR(periods[0], periods[1], 0.01 * periods[1]);
            // 2 pi sqrt(L / g), lengthened by about theta^2 / 16 at 30 degrees.
            EXPECT_NEAR(periods[0], 2.0 * M_PI * sqrt(0.2) * 1.017, 0.02 * periods[0]);
        }
    }
}
