// The compare harness: every scene runs in ours_runner (our 2D engine) and, for the tight profile,
// in ref_runner (Debian's Box2D 2.4, an outside oracle in a process of its own), and the driver
// compares their outputs line by line. Scenes the peer cannot run (polygons of 9 to 16 vertices)
// are checked against the double-precision reference geometry instead.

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
        for (const char* dir : {QV_COMPARE_SCENES, QV_COMPARE_GENERATED_SCENES})
        {
            DIR* d = opendir(dir);
            if (!d)
                continue;
            while (dirent* entry = readdir(d))
            {
                std::string name = entry->d_name;
                if (name.size() > 6 && name.compare(name.size() - 6, 6, ".scene") == 0)
                    files.push_back(std::string(dir) + "/" + name);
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
        ASSERT_FALSE(scene->m_Queries.empty()) << path;
        std::string dir = qvTest::MakeTempDir("box2d_compare_" + SceneName(path));
        ASSERT_EQ(RunRunner(QV_OURS_RUNNER, path, dir + "/ours.txt", ours), 0) << path;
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
        const qvCompare::Query& query = scene.m_Queries[i];
        const Line& a = ours[i];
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
