// The continuous phase of the step: fast bodies stop at thin geometry, impacts that leave no
// contact undo themselves, impacts at the very end of a step wait for the next one, and pairs with
// nothing to sub-step (two non-dynamic bodies, empty grid cells) do not reach the impact search.

#include <gtest/gtest.h>
#include <math.h>

#include <Box2D/Box2D.h>

#include "contact_steps.h"

using qvBox2DTest::MakeBody;
using qvBox2DTest::Recorder;

namespace
{
    const float kDt = 1.0f / 60.0f;

    // A thin static wall at x = 1 and a small fast ball heading at it from x = 0.
    struct WallShot
    {
        explicit WallShot(bool continuous) : m_World(b2Vec2(0.0f, 0.0f))
        {
            m_Wall.SetAsBox(0.05f, 2.0f);
            m_Ball.m_radius = 0.1f;
            m_World.SetContinuousPhysics(continuous);
            m_World.SetContactListener(&m_Recorder);
            m_WallBody = MakeBody(&m_World, b2_staticBody, 1.0f, 0.0f);
            m_WallBody->CreateFixture(&m_Wall, 0.0f);
            m_Bullet = MakeBody(&m_World, b2_dynamicBody, 0.0f, 0.0f);
            m_Bullet->CreateFixture(&m_Ball, 1.0f);
            m_Bullet->SetBullet(true);
            m_Bullet->SetLinearVelocity(b2Vec2(100.0f, 0.0f));
        }

        b2PolygonShape m_Wall;
        b2CircleShape m_Ball;
        Recorder m_Recorder;
        b2World m_World;
        b2Body* m_WallBody;
        b2Body* m_Bullet;
    };

    struct DisableContacts : public b2ContactListener
    {
        void PreSolve(b2Contact* contact, const b2Manifold*) override
        {
            contact->SetEnabled(false);
            ++m_Calls;
        }
        int m_Calls = 0;
    };
}

TEST(Box2DContinuous, a_bullet_stops_at_the_surface_of_a_thin_static_box)
{
    {
        WallShot shot(false);
        shot.m_World.Step(kDt, 10, 10);
        // Without the continuous phase it passes straight through.
        EXPECT_GT(shot.m_Bullet->GetPosition().x, 1.5f);
        EXPECT_EQ(shot.m_Recorder.m_Begin, 0);
    }

    WallShot shot(true);
    EXPECT_TRUE(b2World(b2Vec2(0.0f, 0.0f)).GetContinuousPhysics());
    shot.m_World.Step(kDt, 10, 10);
    // The ball's surface at the wall's skin, within the impact target and the solver's slop.
    float surface = 1.0f - 0.05f - b2_polygonRadius - 0.1f;
    EXPECT_NEAR(shot.m_Bullet->GetPosition().x, surface, 2.0f * b2_linearSlop);
    EXPECT_LT(shot.m_Bullet->GetLinearVelocity().x, 1.0f);
    EXPECT_EQ(shot.m_Recorder.m_Begin, 1);
    EXPECT_TRUE(shot.m_World.m_stepComplete);
}

// An impact whose updated contact is no longer enabled (or has no points) restores both bodies
// exactly and leaves the contact out for the rest of the step: the ball flies on as if the wall
// were not there.
TEST(Box2DContinuous, an_impact_that_leaves_no_contact_restores_both_sweeps)
{
    WallShot free(false);
    free.m_World.DestroyBody(free.m_WallBody);
    free.m_World.Step(kDt, 10, 10);

    WallShot shot(true);
    DisableContacts disable;
    shot.m_World.SetContactListener(&disable);
    shot.m_World.Step(kDt, 10, 10);
    EXPECT_GT(disable.m_Calls, 0);
    EXPECT_EQ(shot.m_Bullet->GetPosition(), free.m_Bullet->GetPosition());
    EXPECT_EQ(shot.m_Bullet->GetLinearVelocity(), free.m_Bullet->GetLinearVelocity());
    EXPECT_EQ(shot.m_WallBody->GetPosition(), b2Vec2(1.0f, 0.0f));
    ASSERT_NE(shot.m_World.GetContactList(), nullptr);
    EXPECT_FALSE(shot.m_World.GetContactList()->IsEnabled());
}

// An impact later than 1 - 10 epsilon of the step is left to the next step: the phase ends without
// sub-stepping it. At that fraction exactly, it is sub-stepped.
TEST(Box2DContinuous, impacts_in_the_last_millionth_of_a_step_wait_for_the_next)
{
    const float limit = 1.0f - 10.0f * b2_epsilon;
    struct Case
    {
        float m_Alpha;
        bool m_SubStepped;
    };
    for (Case c : {Case{nextafterf(limit, 2.0f), false}, Case{limit, true}})
    {
        // The ball at rest, overlapping the wall's skin.
        WallShot shot(true);
        shot.m_Bullet->SetLinearVelocity(b2Vec2(0.0f, 0.0f));
        shot.m_Bullet->SetTransform(b2Vec2(1.0f - 0.05f - b2_polygonRadius - 0.1f + 0.005f, 0.0f), 0.0f);
        shot.m_World.Step(0.0f, 10, 10);
        b2Contact* contact = shot.m_World.GetContactList();
        ASSERT_NE(contact, nullptr);
        ASSERT_TRUE(contact->IsTouching());

        // A step that resumes an interrupted continuous phase uses the cached time of impact.
        shot.m_World.m_stepComplete = false;
        contact->m_flags |= b2Contact::e_toiFlag;
        contact->m_toi = c.m_Alpha;
        shot.m_World.Step(kDt, 10, 10);
        if (c.m_SubStepped)
            EXPECT_GT(contact->m_toiCount, 0) << "alpha " << c.m_Alpha;
        else
            EXPECT_EQ(contact->m_toiCount, 0) << "alpha " << c.m_Alpha;
        EXPECT_TRUE(shot.m_World.m_stepComplete);
    }
}

// Kinematic bodies pair with static ones; with the continuous phase on, such a contact has nothing
// to sub-step and is passed over like a sensor's, instead of failing the impact search's
// precondition.
TEST(Box2DContinuous, pairs_without_a_dynamic_body_are_passed_over)
{
    b2PolygonShape box;
    box.SetAsBox(0.5f, 0.5f);
    b2World world(b2Vec2(0.0f, -10.0f));
    Recorder recorder;
    world.SetContactListener(&recorder);
    MakeBody(&world, b2_staticBody, 0.0f, 0.0f)->CreateFixture(&box, 0.0f);
    b2Body* kinematic = MakeBody(&world, b2_kinematicBody, -3.0f, 0.5f);
    kinematic->CreateFixture(&box, 0.0f);
    kinematic->SetLinearVelocity(b2Vec2(6.0f, 0.0f));
    for (int i = 0; i < 60; ++i)
        world.Step(kDt, 10, 10);
    EXPECT_EQ(recorder.m_Begin, 1);
    EXPECT_EQ(recorder.m_End, 1);
    EXPECT_NEAR(kinematic->GetPosition().x, 3.0f, 1e-4f);
}

// A grid cell has no distance proxy of its own: the impact search measures the cell's polygon, so
// a bullet stops at a tile instead of failing; an empty cell is never hit.
TEST(Box2DContinuous, a_bullet_stops_at_a_grid_cell)
{
    qvBox2DTest::SquareHulls hulls;
    // One column of three cells centred on x = 2; the middle one filled.
    b2GridShape grid(&hulls.m_Set, b2Vec2(2.0f, 0.0f), 1.0f, 1.0f, 3, 1);
    grid.m_cells[1] = 0;

    b2CircleShape ball;
    ball.m_radius = 0.1f;
    b2World world(b2Vec2(0.0f, 0.0f));
    b2Body* tiles = MakeBody(&world, b2_staticBody, 0.0f, 0.0f);
    tiles->CreateFixture(&grid, 0.0f);
    b2Body* bullet = MakeBody(&world, b2_dynamicBody, 0.0f, 0.0f);
    bullet->CreateFixture(&ball, 1.0f);
    bullet->SetBullet(true);
    bullet->SetLinearVelocity(b2Vec2(100.0f, 0.0f));
    b2Body* missing = MakeBody(&world, b2_dynamicBody, 0.0f, 1.0f);
    missing->CreateFixture(&ball, 1.0f);
    missing->SetBullet(true);
    missing->SetLinearVelocity(b2Vec2(100.0f, 0.0f));

    world.Step(kDt, 10, 10);
    EXPECT_NEAR(bullet->GetPosition().x, 2.0f - 0.5f - b2_polygonRadius - 0.1f, 2.0f * b2_linearSlop);
    // The bullet one row up crosses where the empty cell is.
    EXPECT_NEAR(missing->GetPosition().x, 100.0f * kDt, 1e-4f);
}
