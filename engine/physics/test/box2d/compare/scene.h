#ifndef PHYSICS_COMPARE_SCENE_H
#define PHYSICS_COMPARE_SCENE_H

// The flat text scenes of the 2D engine's compare harness, read alike by our runner, the peer's
// runner and the driver. No engine header is included here: the two runners link different engines
// whose names clash.
//
// One command per line, tokens separated by blanks, '#' to the end of the line is a comment. Numbers
// are anything strtof reads (decimal or hex floats).
//
//   profile tight|ours-only|statistical
//                                how the driver compares (tight: against the peer, within a few
//                                ulps; ours-only: shapes the peer cannot make, so against the
//                                driver's double-precision reference only; statistical: world
//                                scenes whose engines differ in formulation, checked by tests of
//                                their own)
//   shape NAME circle RADIUS X Y
//   shape NAME box HX HY
//   shape NAME polygon X0 Y0 X1 Y1 ...     counter-clockwise, convex, 3 to 16 vertices
//   shape NAME grid ROWS COLUMNS CELLW CELLH   world scenes only: every cell filled with a square;
//                                the peer gets one box fixture per cell instead
//   shape NAME chain X0 Y0 X1 Y1 ...       world scenes only: an open chain of 2 or more vertices
//                                (the peer's ghost vertices continue the end segments)
//   place NAME X Y ANGLE                   a transform
//   mass SHAPE DENSITY
//   aabb SHAPE PLACE
//   ray SHAPE PLACE P1X P1Y P2X P2Y MAXFRACTION
//   distance SHAPE_A PLACE_A SHAPE_B PLACE_B   closest points with the skins (useRadii)
//   overlap SHAPE_A PLACE_A SHAPE_B PLACE_B
//   collide SHAPE_A PLACE_A SHAPE_B PLACE_B    the narrow phase: circle-circle, polygon-circle or
//                                              polygon-polygon (A a polygon when B is one)
//
// World scenes step one world after the queries, commands in order:
//   world GX GY [continuous]               gravity; the continuous phase off unless asked for; our
//                                          velocity threshold 1 (the peer's)
//   body NAME static|kinematic|dynamic X Y ANGLE
//   fixture BODY SHAPE DENSITY FRICTION RESTITUTION
//   velocity BODY VX VY W
//   damping BODY LINEAR ANGULAR
//   bullet BODY
//   step COUNT                             COUNT steps of 1/60 s, 10 velocity and 10 position
//                                          iterations
//   watch BODY                             after every later step: L state STEP X Y ANGLE VX VY W
//                                          AWAKE (the body origin, the angle, the velocities)
//   impulses                               after every later step: L impulses STEP SUM, the normal
//                                          impulses PostSolve reported in the step, summed
//   contacts                               after every later step: L contacts STEP BEGIN END, the
//                                          contacts that began and ended in the step
//   joint NAME KIND BODY_A BODY_B ...      a joint; anchors and axes are world points and
//                                          directions, taken where the bodies are now:
//       revolute AX AY                     a hinge at A
//       prismatic AX AY DX DY LOWER UPPER  a slider at A along D; limits on unless both are 0
//       distance AX AY BX BY HZ ZETA       rest length the anchors' distance; the peer's
//                                          stiffness and damping from its own conversion
//       rope AX AY BX BY LENGTH            the peer: a distance joint of minimum 0, maximum
//                                          LENGTH and no spring
//       weld AX AY HZ ZETA                 (the peer's angular conversion)
//       wheel AX AY DX DY HZ ZETA
//       pulley GAX GAY GBX GBY AX AY BX BY RATIO
//       gear JOINT1 JOINT2 RATIO           two earlier revolute or prismatic joints
//       mouse TX TY MAXFORCE HZ ZETA
//       friction AX AY MAXFORCE MAXTORQUE
//   motor JOINT SPEED MAXTORQUE            switches a revolute joint's motor on
//   target JOINT X Y                       moves a mouse joint's target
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
        SHAPE_GRID,
        SHAPE_CHAIN,
    };

    struct ShapeDesc
    {
        std::string m_Name;
        ShapeKind m_Kind;
        // Circle: radius and centre. Box: half extents in m_X, m_Y.
        float m_Radius;
        float m_X, m_Y;
        // Polygon and chain: x, y pairs.
        std::vector<float> m_Vertices;
        // Grid: rows and columns of cells of m_X by m_Y.
        int m_Rows, m_Columns;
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

    enum WorldCommandKind
    {
        WORLD_BODY,
        WORLD_FIXTURE,
        WORLD_VELOCITY,
        WORLD_DAMPING,
        WORLD_BULLET,
        WORLD_STEP,
        WORLD_WATCH,
        WORLD_IMPULSES,
        WORLD_CONTACTS,
        WORLD_JOINT,
        WORLD_MOTOR,
        WORLD_TARGET,
    };

    enum JointKind
    {
        JOINT_REVOLUTE,
        JOINT_PRISMATIC,
        JOINT_DISTANCE,
        JOINT_ROPE,
        JOINT_WELD,
        JOINT_WHEEL,
        JOINT_PULLEY,
        JOINT_GEAR,
        JOINT_MOUSE,
        JOINT_FRICTION,
    };

    struct BodyDesc
    {
        std::string m_Name;
        // 0 static, 1 kinematic, 2 dynamic: both engines number their body types so.
        int m_Type;
    };

    struct WorldCommand
    {
        int m_Line;
        WorldCommandKind m_Kind;
        // Indices into the scene's bodies, shapes and joints; -1 where the command has none.
        // A joint: its bodies m_Body and m_BodyB, itself m_Joint, a gear's two joints m_Joints.
        int m_Body;
        int m_BodyB;
        int m_Shape;
        int m_Joint;
        int m_Joints[2];
        JointKind m_JointKind;
        // step: the step count.
        int m_Count;
        // body: x y angle; fixture: density friction restitution; velocity: vx vy w; damping:
        // linear angular; joint, motor, target: their numbers in order.
        float m_Args[9];
    };

    struct Scene
    {
        std::string m_Profile;
        std::vector<ShapeDesc> m_Shapes;
        std::vector<Placement> m_Placements;
        std::vector<Query> m_Queries;

        bool m_HasWorld = false;
        float m_Gravity[2] = {0.0f, 0.0f};
        bool m_Continuous = false;
        std::vector<BodyDesc> m_Bodies;
        // Joint names, and each joint's kind.
        std::vector<std::string> m_Joints;
        std::vector<JointKind> m_JointKinds;
        std::vector<WorldCommand> m_WorldCommands;
    };

    // False with a message naming the line when the text is not a valid scene.
    bool ParseScene(const std::string& text, Scene* scene, std::string* error);
    bool LoadScene(const char* path, Scene* scene, std::string* error);

    // The shape's vertices as x, y pairs: a circle's centre, a box's four corners, a polygon's list.
    std::vector<float> ShapeVertices(const ShapeDesc& shape);

    // Writes "L name" and then each value as a hex float.
    void WriteLine(FILE* out, const Query& query, const char* name, const float* values, int count);

    // The runners' main: loads argv[1], calls run for every query, then runWorld when the scene has
    // a world, and writes the lines to argv[2]. Returns the process exit code (2 for a bad command
    // line or scene).
    typedef void (*RunQuery)(const Scene& scene, const Query& query, FILE* out, void* context);
    typedef bool (*PrepareScene)(const Scene& scene, void** context, std::string* error);
    typedef void (*RunWorld)(const Scene& scene, FILE* out, void* context);
    int RunnerMain(int argc, char** argv, PrepareScene prepare, RunQuery run, RunWorld runWorld);

    // Writes "L name" and then each value as a hex float, for world commands.
    void WriteWorldLine(FILE* out, int line, const char* name, const float* values, int count);
}

#endif
