#ifndef PHYSICS_TEST_REFERENCE_GEOMETRY_H
#define PHYSICS_TEST_REFERENCE_GEOMETRY_H

// Plain double-precision geometry of convex shapes, written independently of the engine's
// algorithms (brute force where the engine is clever), for the tests to check the engine against.
// A convex shape is its core points (one for a circle, the corners of a polygon, counter-clockwise)
// and a radius.

#include <vector>

namespace qvReference
{
    struct Point
    {
        double x, y;
    };

    struct Mass
    {
        double m_Mass;
        Point m_Center;
        // About the shape origin.
        double m_I;
    };

    // Points placed by a translation and a rotation.
    std::vector<Point> Place(const std::vector<Point>& local, double x, double y, double angle);

    // The distance between the cores of two convex shapes; 0 when they overlap.
    double CoreDistance(const std::vector<Point>& a, const std::vector<Point>& b);

    // Mass data of a polygon (the shoelace sums) and of a circle.
    Mass PolygonMass(const std::vector<Point>& vertices, double density);
    Mass CircleMass(Point center, double radius, double density);

    // The first point of the ray p1 + t (p2 - p1), t in [0, maxFraction], on the boundary of a
    // placed polygon or circle, seen from outside (a ray that starts inside misses), and the
    // outward normal there.
    bool RayCast(const std::vector<Point>& placed, double radius, Point p1, Point p2, double maxFraction,
                 double* fraction, Point* normal);
}

#endif
