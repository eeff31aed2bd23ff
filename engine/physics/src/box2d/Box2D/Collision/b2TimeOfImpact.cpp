#include <Box2D/Collision/b2TimeOfImpact.h>

namespace
{
    // The separation of the two proxies along one axis, as a function of the step fraction. The
    // axis comes from the distance routine's simplex: two points (e_points), or a face of A or B and
    // a point of the other (e_faceA, e_faceB).
    struct b2SeparationFunction
    {
        enum Type
        {
            e_points,
            e_faceA,
            e_faceB
        };

        // Chooses the axis at fraction t1 and returns the separation along it.
        float32 Initialize(const b2SimplexCache* cache, const b2DistanceProxy* proxyA, const b2Sweep& sweepA,
                           const b2DistanceProxy* proxyB, const b2Sweep& sweepB, float32 t1)
        {
            m_proxyA = proxyA;
            m_proxyB = proxyB;
            int32 count = cache->count;
            b2Assert(0 < count && count < 3);

            m_sweepA = sweepA;
            m_sweepB = sweepB;

            b2Transform xfA, xfB;
            m_sweepA.GetTransform(&xfA, t1);
            m_sweepB.GetTransform(&xfB, t1);

            if (count == 1)
            {
                m_type = e_points;
                m_localPoint.SetZero();
                b2Vec2 localPointA = m_proxyA->GetVertex(cache->indexA[0]);
                b2Vec2 localPointB = m_proxyB->GetVertex(cache->indexB[0]);
                b2Vec2 pointA = b2Mul(xfA, localPointA);
                b2Vec2 pointB = b2Mul(xfB, localPointB);
                m_axis = pointB - pointA;
                float32 s = m_axis.Normalize();
                return s;
            }
            else if (cache->indexA[0] == cache->indexA[1])
            {
                // Two points on B and one on A.
                m_type = e_faceB;
                b2Vec2 localPointB1 = proxyB->GetVertex(cache->indexB[0]);
                b2Vec2 localPointB2 = proxyB->GetVertex(cache->indexB[1]);

                m_axis = b2Cross(localPointB2 - localPointB1, 1.0f);
                m_axis.Normalize();
                b2Vec2 normal = b2Mul(xfB.q, m_axis);

                m_localPoint = 0.5f * (localPointB1 + localPointB2);
                b2Vec2 pointB = b2Mul(xfB, m_localPoint);

                b2Vec2 localPointA = proxyA->GetVertex(cache->indexA[0]);
                b2Vec2 pointA = b2Mul(xfA, localPointA);

                float32 s = b2Dot(pointA - pointB, normal);
                if (s < 0.0f)
                {
                    m_axis = -m_axis;
                    s = -s;
                }
                return s;
            }
            else
            {
                // Two points on A and one or two points on B.
                m_type = e_faceA;
                b2Vec2 localPointA1 = m_proxyA->GetVertex(cache->indexA[0]);
                b2Vec2 localPointA2 = m_proxyA->GetVertex(cache->indexA[1]);

                m_axis = b2Cross(localPointA2 - localPointA1, 1.0f);
                m_axis.Normalize();
                b2Vec2 normal = b2Mul(xfA.q, m_axis);

                m_localPoint = 0.5f * (localPointA1 + localPointA2);
                b2Vec2 pointA = b2Mul(xfA, m_localPoint);

                b2Vec2 localPointB = m_proxyB->GetVertex(cache->indexB[0]);
                b2Vec2 pointB = b2Mul(xfB, localPointB);

                float32 s = b2Dot(pointB - pointA, normal);
                if (s < 0.0f)
                {
                    m_axis = -m_axis;
                    s = -s;
                }
                return s;
            }
        }

        // The deepest points along the axis at fraction t, with their vertex indices (-1 on the
        // side that is a face).
        float32 FindMinSeparation(int32* indexA, int32* indexB, float32 t) const
        {
            b2Transform xfA, xfB;
            m_sweepA.GetTransform(&xfA, t);
            m_sweepB.GetTransform(&xfB, t);

            switch (m_type)
            {
            case e_points:
                *indexA = m_proxyA->GetSupport(b2MulT(xfA.q, m_axis));
                *indexB = m_proxyB->GetSupport(b2MulT(xfB.q, -m_axis));
                break;

            case e_faceA:
                *indexA = -1;
                *indexB = m_proxyB->GetSupport(b2MulT(xfB.q, -b2Mul(xfA.q, m_axis)));
                break;

            case e_faceB:
                *indexB = -1;
                *indexA = m_proxyA->GetSupport(b2MulT(xfA.q, -b2Mul(xfB.q, m_axis)));
                break;

            default:
                b2Assert(false);
                *indexA = -1;
                *indexB = -1;
                return 0.0f;
            }

            return Separation(*indexA, *indexB, xfA, xfB);
        }

        // The separation of the two given vertices along the axis at fraction t.
        float32 Evaluate(int32 indexA, int32 indexB, float32 t) const
        {
            b2Transform xfA, xfB;
            m_sweepA.GetTransform(&xfA, t);
            m_sweepB.GetTransform(&xfB, t);
            return Separation(indexA, indexB, xfA, xfB);
        }

        // The separation of the two vertices (a face uses its own index only) along the axis with
        // the bodies at xfA and xfB.
        float32 Separation(int32 indexA, int32 indexB, const b2Transform& xfA, const b2Transform& xfB) const
        {
            switch (m_type)
            {
            case e_points:
            {
                b2Vec2 pointA = b2Mul(xfA, m_proxyA->GetVertex(indexA));
                b2Vec2 pointB = b2Mul(xfB, m_proxyB->GetVertex(indexB));
                return b2Dot(pointB - pointA, m_axis);
            }

            case e_faceA:
            {
                b2Vec2 normal = b2Mul(xfA.q, m_axis);
                b2Vec2 pointA = b2Mul(xfA, m_localPoint);
                b2Vec2 pointB = b2Mul(xfB, m_proxyB->GetVertex(indexB));
                return b2Dot(pointB - pointA, normal);
            }

            case e_faceB:
            {
                b2Vec2 normal = b2Mul(xfB.q, m_axis);
                b2Vec2 pointB = b2Mul(xfB, m_localPoint);
                b2Vec2 pointA = b2Mul(xfA, m_proxyA->GetVertex(indexA));
                return b2Dot(pointA - pointB, normal);
            }

            default:
                b2Assert(false);
                return 0.0f;
            }
        }

        const b2DistanceProxy* m_proxyA;
        const b2DistanceProxy* m_proxyB;
        b2Sweep m_sweepA, m_sweepB;
        Type m_type;
        b2Vec2 m_localPoint;
        b2Vec2 m_axis;
    };

    const int32 k_maxIterations = 20;
    const int32 k_maxRootIterations = 50;
}

// Conservative advancement: at t1 the pair is at least target apart along the current axis; the
// deepest points along it are followed to the fraction t2 where they reach the target, which
// becomes the new t1. A new axis is taken from the distance routine at each advance.
void b2TimeOfImpact(b2TOIOutput* output, const b2TOIInput* input)
{
    output->state = b2TOIOutput::e_unset;
    output->t = input->tMax;

    const b2DistanceProxy* proxyA = &input->proxyA;
    const b2DistanceProxy* proxyB = &input->proxyB;

    b2Sweep sweepA = input->sweepA;
    b2Sweep sweepB = input->sweepB;

    // Large rotations make the root finder fail, so the angles are brought near 0.
    sweepA.Normalize();
    sweepB.Normalize();

    float32 tMax = input->tMax;

    float32 totalRadius = proxyA->m_radius + proxyB->m_radius;
    float32 target = b2Max(b2_linearSlop, totalRadius - 3.0f * b2_linearSlop);
    float32 tolerance = 0.25f * b2_linearSlop;
    b2Assert(target > tolerance);

    float32 t1 = 0.0f;
    int32 iter = 0;

    // The simplex carries over from one axis to the next.
    b2SimplexCache cache;
    cache.count = 0;
    b2DistanceInput distanceInput;
    distanceInput.proxyA = input->proxyA;
    distanceInput.proxyB = input->proxyB;
    distanceInput.useRadii = false;

    for (;;)
    {
        b2Transform xfA, xfB;
        sweepA.GetTransform(&xfA, t1);
        sweepB.GetTransform(&xfB, t1);

        distanceInput.transformA = xfA;
        distanceInput.transformB = xfB;
        b2DistanceOutput distanceOutput;
        b2Distance(&distanceOutput, &cache, &distanceInput);

        if (distanceOutput.distance <= 0.0f)
        {
            output->state = b2TOIOutput::e_overlapped;
            output->t = 0.0f;
            break;
        }

        if (distanceOutput.distance < target + tolerance)
        {
            output->state = b2TOIOutput::e_touching;
            output->t = t1;
            break;
        }

        b2SeparationFunction fcn;
        fcn.Initialize(&cache, proxyA, sweepA, proxyB, sweepB, t1);

        // Resolve the deepest point along the axis; a new deepest point may appear (up to one per
        // vertex), so the interval is pushed back until it settles.
        bool done = false;
        float32 t2 = tMax;
        int32 pushBackIter = 0;
        for (;;)
        {
            int32 indexA, indexB;
            float32 s2 = fcn.FindMinSeparation(&indexA, &indexB, t2);

            if (s2 > target + tolerance)
            {
                output->state = b2TOIOutput::e_separated;
                output->t = tMax;
                done = true;
                break;
            }

            if (s2 > target - tolerance)
            {
                // The sweeps advance to t2.
                t1 = t2;
                break;
            }

            float32 s1 = fcn.Evaluate(indexA, indexB, t1);

            if (s1 < target - tolerance)
            {
                output->state = b2TOIOutput::e_failed;
                output->t = t1;
                done = true;
                break;
            }

            if (s1 <= target + tolerance)
            {
                output->state = b2TOIOutput::e_touching;
                output->t = t1;
                done = true;
                break;
            }

            // The root of s(t) = target in [t1, t2]: bisection first, then the secant rule, in
            // turn.
            int32 rootIterCount = 0;
            float32 a1 = t1, a2 = t2;
            for (;;)
            {
                float32 t;
                if (rootIterCount & 1)
                    t = a1 + (target - s1) * (a2 - a1) / (s2 - s1);
                else
                    t = 0.5f * (a1 + a2);

                float32 s = fcn.Evaluate(indexA, indexB, t);

                if (b2Abs(s - target) < tolerance)
                {
                    t2 = t;
                    break;
                }

                if (s > target)
                {
                    a1 = t;
                    s1 = s;
                }
                else
                {
                    a2 = t;
                    s2 = s;
                }

                ++rootIterCount;

                if (rootIterCount == k_maxRootIterations)
                    break;
            }

            ++pushBackIter;

            if (pushBackIter == b2_maxPolygonVertices)
                break;
        }

        ++iter;

        if (done)
            break;

        if (iter == k_maxIterations)
        {
            output->state = b2TOIOutput::e_failed;
            output->t = t1;
            break;
        }
    }
}
