/*
 * Computes reference answers about convex shapes in double precision: placement, distance, mass
 * and ray hits. Place moves local corners to world coordinates, and its result can be handed to
 * CoreDistance or RayCast, which do not transform anything themselves. CoreDistance first asks
 * Overlap, then measures corners against edges. The functions keep no state. Polygon corners must
 * run counter-clockwise, because the inside test, the mass sums and the ray normals take their
 * signs from that order.
 */
#include "reference_geometry.h"

#include <math.h>

#include <algorithm>

namespace qvReference
{
    namespace
    {
        double Cross(Point a, Point b)
        {
            return a.x * b.y - a.y * b.x;
        }

        Point Sub(Point a, Point b)
        {
            return {a.x - b.x, a.y - b.y};
        }

        // Projects p onto the line and clamps t to the segment: for p (5,4), a (0,0), b (2,0), t
        // is 2.5, clamped to 1, so the distance is 5. A zero-length edge takes t = 0, which lets a
        // single core point act as its own edge.
        double PointSegmentDistance(Point p, Point a, Point b)
        {
            Point e = Sub(b, a);
            double ee = e.x * e.x + e.y * e.y;
            double t = ee > 0.0 ? ((p.x - a.x) * e.x + (p.y - a.y) * e.y) / ee : 0.0;
            t = std::max(0.0, std::min(1.0, t));
            double dx = a.x + t * e.x - p.x, dy = a.y + t * e.y - p.y;
            return sqrt(dx * dx + dy * dy);
        }

        // Whether point p lies inside or on polygon a (counter-clockwise, 3 or more points).
        bool Inside(const std::vector<Point>& a, Point p)
        {
            for (size_t i = 0; i < a.size(); ++i)
                if (Cross(Sub(a[(i + 1) % a.size()], a[i]), Sub(p, a[i])) < 0.0)
                    return false;
            return true;
        }

        // Convex sets overlap when a point of one lies in the other or two edges cross.
        bool Overlap(const std::vector<Point>& a, const std::vector<Point>& b)
        {
            if (a.size() >= 3 && Inside(a, b[0]))
                return true;
            if (b.size() >= 3 && Inside(b, a[0]))
                return true;
            // A lone point has no edge to cross, so a point on a segment returns false here;
            // CoreDistance still measures 0 for it.
            if (a.size() < 2 || b.size() < 2)
                return a.size() == 1 && b.size() == 1 && a[0].x == b[0].x && a[0].y == b[0].y;
            for (size_t i = 0; i < a.size(); ++i)
            {
                Point p = a[i], q = a[(i + 1) % a.size()];
                for (size_t j = 0; j < b.size(); ++j)
                {
                    Point r = b[j], s = b[(j + 1) % b.size()];
                    double d1 = Cross(Sub(q, p), Sub(r, p)), d2 = Cross(Sub(q, p), Sub(s, p));
                    double d3 = Cross(Sub(s, r), Sub(p, r)), d4 = Cross(Sub(s, r), Sub(q, r));
                    // Strict signs accept only a proper crossing. When a corner merely touches an
                    // edge one product is 0, and CoreDistance finds the zero distance from that
                    // corner.
                    if (d1 * d2 < 0.0 && d3 * d4 < 0.0)
                        return true;
                }
            }
            return false;
        }
    }

    std::vector<Point> Place(const std::vector<Point>& local, double x, double y, double angle)
    {
        double c = cos(angle), s = sin(angle);
        std::vector<Point> placed;
        for (Point p : local)
            placed.push_back({c * p.x - s * p.y + x, s * p.x + c * p.y + y});
        return placed;
    }

    double CoreDistance(const std::vector<Point>& a, const std::vector<Point>& b)
    {
        if (Overlap(a, b))
            return 0.0;
        // The closest pair of two separate convex shapes includes a corner of at least one, so
        // corners against edges, with the roles swapped in the second pass, are enough.
        double best = INFINITY;
        for (int pass = 0; pass < 2; ++pass)
        {
            const std::vector<Point>& p = pass == 0 ? a : b;
            const std::vector<Point>& q = pass == 0 ? b : a;
            for (Point v : p)
                for (size_t i = 0; i < q.size(); ++i)
                    best = std::min(best, PointSegmentDistance(v, q[i], q[(i + 1) % q.size()]));
        }
        return best;
    }

    // Sums signed triangles from the origin to each edge. The square (0,0) to (1,1) with density 1
    // gives area 1, center (0.5, 0.5) and inertia 2/3. The area must not be zero, since the center
    // divides by it.
    Mass PolygonMass(const std::vector<Point>& v, double density)
    {
        double area = 0.0, cx = 0.0, cy = 0.0, ixx = 0.0, iyy = 0.0;
        for (size_t i = 0; i < v.size(); ++i)
        {
            Point p = v[i], q = v[(i + 1) % v.size()];
            double d = Cross(p, q);
            area += 0.5 * d;
            cx += (p.x + q.x) * d / 6.0;
            cy += (p.y + q.y) * d / 6.0;
            ixx += (p.y * p.y + p.y * q.y + q.y * q.y) * d / 12.0;
            iyy += (p.x * p.x + p.x * q.x + q.x * q.x) * d / 12.0;
        }
        return {density * area, {cx / area, cy / area}, density * (ixx + iyy)};
    }

    Mass CircleMass(Point center, double radius, double density)
    {
        double mass = density * M_PI * radius * radius;
        // The parallel axis term moves the inertia from the circle's center to the shape origin.
        return {mass, center, mass * (0.5 * radius * radius + center.x * center.x + center.y * center.y)};
    }

    bool RayCast(const std::vector<Point>& placed, double radius, Point p1, Point p2, double maxFraction,
                 double* fraction, Point* normal)
    {
        Point d = Sub(p2, p1);
        if (placed.size() == 1)
        {
            // |p1 + t d - c| = r, the smaller root.
            Point s = Sub(p1, placed[0]);
            // Half of the linear coefficient is kept in b, so the usual 2 and 4 drop out. From
            // (-3,0) to (3,0) against a unit circle at the origin: a = 36, b = -18, c = 8, disc =
            // 36, t = 1/3.
            double a = d.x * d.x + d.y * d.y;
            double b = s.x * d.x + s.y * d.y;
            double c = s.x * s.x + s.y * s.y - radius * radius;
            double disc = b * b - a * c;
            // A ray without length would divide by zero, and a negative c means the start is
            // inside.
            if (a == 0.0 || disc < 0.0 || c < 0.0)
                return false;
            double t = (-b - sqrt(disc)) / a;
            if (t < 0.0 || t > maxFraction)
                return false;
            double nx = s.x + t * d.x, ny = s.y + t * d.y, n = sqrt(nx * nx + ny * ny);
            *fraction = t;
            *normal = {nx / n, ny / n};
            return true;
        }

        // Clip the ray against each edge's half plane.
        double lower = 0.0, upper = maxFraction;
        // Stays -1 when no edge is entered after the start, as for a ray starting inside.
        int entered = -1;
        for (size_t i = 0; i < placed.size(); ++i)
        {
            Point a = placed[i], b = placed[(i + 1) % placed.size()];
            Point e = Sub(b, a);
            double length = sqrt(e.x * e.x + e.y * e.y);
            Point n = {e.y / length, -e.x / length};
            double distance = n.x * (p1.x - a.x) + n.y * (p1.y - a.y);
            double speed = n.x * d.x + n.y * d.y;
            if (speed == 0.0)
            {
                // A parallel ray outside this edge can never enter; one inside is not limited by
                // it.
                if (distance > 0.0)
                    return false;
                continue;
            }
            double t = -distance / speed;
            // Negative speed enters the half plane, positive leaves it. The latest entry and
            // earliest exit bound the part inside, and an entry beyond maxFraction fails the check
            // below.
            if (speed < 0.0 && t > lower)
            {
                lower = t;
                entered = (int)i;
            }
            else if (speed > 0.0 && t < upper)
            {
                upper = t;
            }
            if (upper < lower)
                return false;
        }
        if (entered < 0)
            return false;
        Point a = placed[entered], b = placed[(entered + 1) % placed.size()];
        Point e = Sub(b, a);
        double length = sqrt(e.x * e.x + e.y * e.y);
        *fraction = lower;
        *normal = {e.y / length, -e.x / length};
        return true;
    }
}
