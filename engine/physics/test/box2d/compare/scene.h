#ifndef PHYSICS_COMPARE_SCENE_H
#define PHYSICS_COMPARE_SCENE_H

// The flat text scenes of the 2D engine's compare harness, read alike by our runner, the peer's
// runner and the driver. No engine header is included here: the two runners link different engines
// whose names clash.
//
// One command per line, tokens separated by blanks, '#' to the end of the line is a comment. Numbers
// are anything strtof reads (decimal or hex floats).
//
//   profile tight|ours-only      how the driver compares (tight: against the peer, within a few
//                                ulps; ours-only: shapes the peer cannot make, so against the
//                                driver's double-precision reference only)
//   shape NAME circle RADIUS X Y
//   shape NAME box HX HY
//   shape NAME polygon X0 Y0 X1 Y1 ...     counter-clockwise, convex, 3 to 16 vertices
//   place NAME X Y ANGLE                   a transform
//   mass SHAPE DENSITY
//   aabb SHAPE PLACE
//   ray SHAPE PLACE P1X P1Y P2X P2Y MAXFRACTION
//   distance SHAPE_A PLACE_A SHAPE_B PLACE_B   closest points with the skins (useRadii)
//   overlap SHAPE_A PLACE_A SHAPE_B PLACE_B
//   collide SHAPE_A PLACE_A SHAPE_B PLACE_B    the narrow phase: circle-circle, polygon-circle or
//                                              polygon-polygon (A a polygon when B is one)
//
// Each query writes one output line: its scene line number, its name and its results, floats as
// hex floats (%a), so nothing is lost in the text:
//   L mass MASS CX CY I
//   L aabb LX LY UX UY
//   L ray hit FRACTION NX NY  |  L ray miss
//   L distance DISTANCE PAX PAY PBX PBY
//   L overlap 0x0p+0|0x1p+0
//   L manifold COUNT NX NY PX PY ...       the world manifold: normal from A to B, then COUNT points

#include <stdio.h>

#include <string>
#include <vector>

namespace qvCompare
{
    enum ShapeKind
    {
        SHAPE_CIRCLE,
        SHAPE_BOX,
        SHAPE_POLYGON,
    };

    struct ShapeDesc
    {
        std::string m_Name;
        ShapeKind m_Kind;
        // Circle: radius and centre. Box: half extents in m_X, m_Y.
        float m_Radius;
        float m_X, m_Y;
        // Polygon: x, y pairs.
        std::vector<float> m_Vertices;
    };

    struct Placement
    {
        std::string m_Name;
        float m_X, m_Y, m_Angle;
    };

    enum QueryKind
    {
        QUERY_MASS,
        QUERY_AABB,
        QUERY_RAY,
        QUERY_DISTANCE,
        QUERY_OVERLAP,
        QUERY_COLLIDE,
    };

    struct Query
    {
        int m_Line;
        QueryKind m_Kind;
        // Indices into the scene's shapes and placements; -1 when the query has no second one.
        int m_ShapeA, m_PlaceA;
        int m_ShapeB, m_PlaceB;
        // mass: density; ray: p1x p1y p2x p2y maxFraction.
        float m_Args[5];
    };

    struct Scene
    {
        std::string m_Profile;
        std::vector<ShapeDesc> m_Shapes;
        std::vector<Placement> m_Placements;
        std::vector<Query> m_Queries;
    };

    // False with a message naming the line when the text is not a valid scene.
    bool ParseScene(const std::string& text, Scene* scene, std::string* error);
    bool LoadScene(const char* path, Scene* scene, std::string* error);

    // The shape's vertices as x, y pairs: a circle's centre, a box's four corners, a polygon's list.
    std::vector<float> ShapeVertices(const ShapeDesc& shape);

    // Writes "L name" and then each value as a hex float.
    void WriteLine(FILE* out, const Query& query, const char* name, const float* values, int count);

    // The runners' main: loads argv[1], calls run for every query, writes the lines to argv[2].
    // Returns the process exit code (2 for a bad command line or scene).
    typedef void (*RunQuery)(const Scene& scene, const Query& query, FILE* out, void* context);
    typedef bool (*PrepareScene)(const Scene& scene, void** context, std::string* error);
    int RunnerMain(int argc, char** argv, PrepareScene prepare, RunQuery run);
}

#endif
