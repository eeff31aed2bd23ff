/*
 * Replays the world commands of a scene against a b2World in file order and writes the requested
 * state after each step. RunWorld takes the shape list that Prepare built, creates bodies,
 * fixtures and joints as their commands come up, and keeps them in tables indexed as the parser
 * numbered them. Watch, impulses and contacts commands only switch reporting on; the lines
 * themselves come from the step loop, which reads StepListener for totals. MakeJoint builds the
 * joints defined alike and passes the rest to the runner's MakeSpringJoint. Grid storage is
 * created before the world and deleted after it.
 */
#ifndef PHYSICS_COMPARE_RUNNER_WORLD_H
#define PHYSICS_COMPARE_RUNNER_WORLD_H

// The world commands of a compare scene, written once against the names both 2D engines share
// (b2World, b2BodyDef, b2FixtureDef, b2ContactListener ...), like runner_queries.h, which must come
// first. Each runner supplies what its engine does differently: ConfigureWorld, the grid shape
// (ours) or one box per cell (the peer) in AddGridFixtures, kept alive in its GridStore until the
// world is gone, and the joints whose definitions differ (springs given by frequency and damping
// ratio here, by stiffness and damping there; our rope, the peer's bounded distance joint) in
// MakeSpringJoint. The other kinds are defined alike in both engines.

#include <memory>
#include <vector>

namespace
{
    // Incomplete here, so this header can only pass pointers around; creation and deletion go
    // through the two functions below, which the runner defines where the type is complete.
    struct GridStore;
    GridStore* NewGridStore();
    void DeleteGridStore(GridStore* store);
    void ConfigureWorld(b2World* world);
    void AddGridFixtures(b2Body* body, const qvCompare::ShapeDesc& grid, b2FixtureDef* def, GridStore* store);
    // Distance, rope, weld, wheel and mouse joints.
    b2Joint* MakeSpringJoint(b2World* world, const qvCompare::WorldCommand& c, b2Body* a, b2Body* b);

    // Anchors are world points, and Initialize converts them using where the bodies are at that
    // moment. A joint command placed after some steps therefore attaches to the moved bodies, not
    // to their starting poses.
    b2Joint* MakeJoint(b2World* world, const qvCompare::WorldCommand& c, b2Body* a, b2Body* b,
                       const std::vector<b2Joint*>& joints)
    {
        const float* n = c.m_Args;
        switch (c.m_JointKind)
        {
        case qvCompare::JOINT_REVOLUTE:
        {
            b2RevoluteJointDef def;
            def.Initialize(a, b, b2Vec2(n[0], n[1]));
            return world->CreateJoint(&def);
        }
        case qvCompare::JOINT_PRISMATIC:
        {
            b2PrismaticJointDef def;
            def.Initialize(a, b, b2Vec2(n[0], n[1]), b2Vec2(n[2], n[3]));
            // Bounds of 0 0 mean no limit at all, so a scene cannot ask for a joint locked at zero
            // translation. Bounds of -1 2 switch the limit on with exactly those values.
            def.enableLimit = n[4] != 0.0f || n[5] != 0.0f;
            def.lowerTranslation = n[4];
            def.upperTranslation = n[5];
            return world->CreateJoint(&def);
        }
        case qvCompare::JOINT_PULLEY:
        {
            b2PulleyJointDef def;
            // The numbers are two ground anchors, two body anchors and the ratio, nine in all,
            // which makes this the longest joint command and sets the size of the argument copy in
            // the parser.
            def.Initialize(a, b, b2Vec2(n[0], n[1]), b2Vec2(n[2], n[3]), b2Vec2(n[4], n[5]), b2Vec2(n[6], n[7]), n[8]);
            return world->CreateJoint(&def);
        }
        case qvCompare::JOINT_GEAR:
        {
            b2GearJointDef def;
            def.bodyA = a;
            def.bodyB = b;
            // Both entries are already filled: the parser accepts a gear only after the revolute
            // or prismatic joints it names, and commands run in file order.
            def.joint1 = joints[c.m_Joints[0]];
            def.joint2 = joints[c.m_Joints[1]];
            def.ratio = n[0];
            return world->CreateJoint(&def);
        }
        case qvCompare::JOINT_FRICTION:
        {
            b2FrictionJointDef def;
            def.Initialize(a, b, b2Vec2(n[0], n[1]));
            def.maxForce = n[2];
            def.maxTorque = n[3];
            return world->CreateJoint(&def);
        }
        // A new joint kind defined alike in both engines needs its own case above; without one it
        // ends up in MakeSpringJoint.
        default:
            return MakeSpringJoint(world, c, a, b);
        }
    }

    // What the step reported: impulses summed, contacts begun and ended.
    struct StepListener : public b2ContactListener
    {
        void BeginContact(b2Contact*) override { ++m_Begin; }
        void EndContact(b2Contact*) override { ++m_End; }
        // Adds normal impulses only; friction impulses are left out. As a float sum it depends
        // slightly on the order in which the engine reports its contacts.
        void PostSolve(b2Contact*, const b2ContactImpulse* impulse) override
        {
            for (int32 i = 0; i < impulse->count; ++i)
                m_Impulses += impulse->normalImpulses[i];
        }

        float m_Impulses = 0.0f;
        int m_Begin = 0;
        int m_End = 0;
    };

    void RunWorld(const qvCompare::Scene& scene, FILE* out, void* context)
    {
        // This is the list made by Prepare, so fixtures are built from the same shape objects the
        // queries used.
        Shapes* shapes = (Shapes*)context;
        // Shapes and grids outlive the world.
        GridStore* store = NewGridStore();
        {
            b2World world(b2Vec2(scene.m_Gravity[0], scene.m_Gravity[1]));
            world.SetContinuousPhysics(scene.m_Continuous);
            ConfigureWorld(&world);
            StepListener listener;
            world.SetContactListener(&listener);

            // Sized for the whole scene up front and filled as commands run, so an entry is null
            // until its body or joint has been created.
            std::vector<b2Body*> bodies(scene.m_Bodies.size(), nullptr);
            std::vector<b2Joint*> joints(scene.m_Joints.size(), nullptr);
            // Points into scene.m_WorldCommands, which is const during the run, so the pointers
            // stay valid.
            std::vector<const qvCompare::WorldCommand*> watched;
            // These hold the scene line that asked for the report, or -1 for none. A later command
            // of the same kind replaces the line, and steps made before the command report
            // nothing.
            int impulsesLine = -1;
            int contactsLine = -1;
            // Counts over the whole scene: "step 3" followed by "step 2" reports steps 1 to 5.
            int stepNumber = 0;
            for (const qvCompare::WorldCommand& c : scene.m_WorldCommands)
            {
                // Null for commands without a body, such as step. For a body command it is null as
                // well, since the body is created only in that case below.
                b2Body* body = c.m_Body >= 0 ? bodies[c.m_Body] : nullptr;
                switch (c.m_Kind)
                {
                case qvCompare::WORLD_BODY:
                {
                    b2BodyDef def;
                    // The parser stores 0, 1 or 2 for static, kinematic and dynamic, which is the
                    // order of b2BodyType; changing either order would change body types without
                    // an error.
                    def.type = (b2BodyType)scene.m_Bodies[c.m_Body].m_Type;
                    def.position.Set(c.m_Args[0], c.m_Args[1]);
                    def.angle = c.m_Args[2];
                    bodies[c.m_Body] = world.CreateBody(&def);
                    break;
                }
                case qvCompare::WORLD_FIXTURE:
                {
                    b2FixtureDef def;
                    def.density = c.m_Args[0];
                    def.friction = c.m_Args[1];
                    def.restitution = c.m_Args[2];
                    // The shape list holds an empty entry for a grid, so grids have to go through
                    // the runner's AddGridFixtures instead of def.shape.
                    if (scene.m_Shapes[c.m_Shape].m_Kind == qvCompare::SHAPE_GRID)
                    {
                        AddGridFixtures(body, scene.m_Shapes[c.m_Shape], &def, store);
                    }
                    else
                    {
                        def.shape = shapes->m_Shapes[c.m_Shape].get();
                        body->CreateFixture(&def);
                    }
                    break;
                }
                case qvCompare::WORLD_VELOCITY:
                    body->SetLinearVelocity(b2Vec2(c.m_Args[0], c.m_Args[1]));
                    body->SetAngularVelocity(c.m_Args[2]);
                    break;
                case qvCompare::WORLD_DAMPING:
                    body->SetLinearDamping(c.m_Args[0]);
                    body->SetAngularDamping(c.m_Args[1]);
                    break;
                case qvCompare::WORLD_BULLET:
                    body->SetBullet(true);
                    break;
                case qvCompare::WORLD_WATCH:
                    watched.push_back(&c);
                    break;
                case qvCompare::WORLD_IMPULSES:
                    impulsesLine = c.m_Line;
                    break;
                case qvCompare::WORLD_CONTACTS:
                    contactsLine = c.m_Line;
                    break;
                case qvCompare::WORLD_JOINT:
                    // Stored under the parser's joint index so that later gear, motor and target
                    // commands find it.
                    joints[c.m_Joint] = MakeJoint(&world, c, body, bodies[c.m_BodyB], joints);
                    break;
                case qvCompare::WORLD_MOTOR:
                {
                    // The downcast relies on the parser, which accepts motor only for a revolute
                    // joint and target only for a mouse joint.
                    b2RevoluteJoint* revolute = (b2RevoluteJoint*)joints[c.m_Joint];
                    revolute->EnableMotor(true);
                    revolute->SetMotorSpeed(c.m_Args[0]);
                    revolute->SetMaxMotorTorque(c.m_Args[1]);
                    break;
                }
                case qvCompare::WORLD_TARGET:
                    ((b2MouseJoint*)joints[c.m_Joint])->SetTarget(b2Vec2(c.m_Args[0], c.m_Args[1]));
                    break;
                case qvCompare::WORLD_STEP:
                    for (int i = 0; i < c.m_Count; ++i)
                    {
                        // Clears the totals so that they cover a single step. Assigning keeps the
                        // object at the address the world was given, so the listener need not be
                        // registered again.
                        listener = StepListener();
                        // The step length and the 10 velocity and 10 position iterations are part
                        // of the comparison, because results from the two runners only correspond
                        // when both use the same values.
                        world.Step(1.0f / 60.0f, 10, 10);
                        ++stepNumber;
                        for (const qvCompare::WorldCommand* w : watched)
                        {
                            b2Body* b = bodies[w->m_Body];
                            // The order of these values is the output format: step, position,
                            // angle, linear velocity, angular velocity, awake flag.
                            float values[] = {(float)stepNumber,
                                              b->GetPosition().x,
                                              b->GetPosition().y,
                                              b->GetAngle(),
                                              b->GetLinearVelocity().x,
                                              b->GetLinearVelocity().y,
                                              b->GetAngularVelocity(),
                                              b->IsAwake() ? 1.0f : 0.0f};
                            // Tagged with the line of the watch command, not of the step, so each
                            // watched body keeps one tag through the whole run.
                            qvCompare::WriteWorldLine(out, w->m_Line, "state", values, 8);
                        }
                        if (impulsesLine >= 0)
                        {
                            float values[] = {(float)stepNumber, listener.m_Impulses};
                            qvCompare::WriteWorldLine(out, impulsesLine, "impulses", values, 2);
                        }
                        if (contactsLine >= 0)
                        {
                            float values[] = {(float)stepNumber, (float)listener.m_Begin, (float)listener.m_End};
                            qvCompare::WriteWorldLine(out, contactsLine, "contacts", values, 3);
                        }
                    }
                    break;
                }
            }
            // The listener is declared after the world and so is destroyed before it; detaching it
            // first keeps the world from holding a pointer to a dead object.
            world.SetContactListener(nullptr);
        }
        // The world is destroyed at the closing brace above, so nothing in it can still refer to
        // the grid shapes deleted here.
        DeleteGridStore(store);
    }
}

#endif
