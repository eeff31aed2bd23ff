#include "scene.h"

#include <stdlib.h>
#include <string.h>

#include <sstream>

namespace qvCompare
{
    namespace
    {
        bool ReadFloat(const std::string& token, float* out)
        {
            char* end = 0;
            *out = strtof(token.c_str(), &end);
            return !token.empty() && *end == 0;
        }

        int FindShape(const Scene& scene, const std::string& name)
        {
            for (size_t i = 0; i < scene.m_Shapes.size(); ++i)
                if (scene.m_Shapes[i].m_Name == name)
                    return (int)i;
            return -1;
        }

        int FindPlacement(const Scene& scene, const std::string& name)
        {
            for (size_t i = 0; i < scene.m_Placements.size(); ++i)
                if (scene.m_Placements[i].m_Name == name)
                    return (int)i;
            return -1;
        }
    }

    bool ParseScene(const std::string& text, Scene* scene, std::string* error)
    {
        *scene = Scene();
        scene->m_Profile = "tight";
        std::istringstream lines(text);
        std::string line;
        int number = 0;
        while (std::getline(lines, line))
        {
            ++number;
            size_t hash = line.find('#');
            if (hash != std::string::npos)
                line.resize(hash);
            std::istringstream words(line);
            std::vector<std::string> t;
            for (std::string word; words >> word;)
                t.push_back(word);
            if (t.empty())
                continue;

            std::string where = "line " + std::to_string(number) + ": ";
            const std::string& command = t[0];
            std::vector<float> numbers;
            size_t firstNumber = command == "shape" ? 3 : command == "place" ? 2 : command == "mass" ? 2
                : command == "aabb" ? 3 : command == "ray" ? 3 : t.size();
            for (size_t i = firstNumber; i < t.size(); ++i)
            {
                float value;
                if (!ReadFloat(t[i], &value))
                {
                    *error = where + "'" + t[i] + "' is not a number";
                    return false;
                }
                numbers.push_back(value);
            }

            if (command == "profile" && t.size() == 2 && (t[1] == "tight" || t[1] == "ours-only"))
            {
                scene->m_Profile = t[1];
            }
            else if (command == "shape" && t.size() >= 3)
            {
                ShapeDesc shape;
                shape.m_Name = t[1];
                shape.m_Radius = 0.0f;
                shape.m_X = shape.m_Y = 0.0f;
                if (t[2] == "circle" && numbers.size() == 3)
                {
                    shape.m_Kind = SHAPE_CIRCLE;
                    shape.m_Radius = numbers[0];
                    shape.m_X = numbers[1];
                    shape.m_Y = numbers[2];
                }
                else if (t[2] == "box" && numbers.size() == 2)
                {
                    shape.m_Kind = SHAPE_BOX;
                    shape.m_X = numbers[0];
                    shape.m_Y = numbers[1];
                }
                else if (t[2] == "polygon" && numbers.size() % 2 == 0 && numbers.size() >= 6 && numbers.size() <= 32)
                {
                    shape.m_Kind = SHAPE_POLYGON;
                    shape.m_Vertices = numbers;
                }
                else
                {
                    *error = where + "bad shape";
                    return false;
                }
                if (FindShape(*scene, shape.m_Name) >= 0)
                {
                    *error = where + "shape '" + shape.m_Name + "' defined twice";
                    return false;
                }
                scene->m_Shapes.push_back(shape);
            }
            else if (command == "place" && t.size() == 5)
            {
                Placement place = {t[1], numbers[0], numbers[1], numbers[2]};
                scene->m_Placements.push_back(place);
            }
            else if ((command == "mass" && t.size() == 3) || (command == "aabb" && t.size() == 3) ||
                     (command == "ray" && t.size() == 8) ||
                     ((command == "distance" || command == "overlap" || command == "collide") && t.size() == 5))
            {
                Query query = {};
                query.m_Line = number;
                query.m_Kind = command == "mass" ? QUERY_MASS : command == "aabb" ? QUERY_AABB
                    : command == "ray" ? QUERY_RAY : command == "distance" ? QUERY_DISTANCE
                    : command == "overlap" ? QUERY_OVERLAP : QUERY_COLLIDE;
                query.m_ShapeA = FindShape(*scene, t[1]);
                query.m_PlaceA = command == "mass" ? -1 : FindPlacement(*scene, t[2]);
                query.m_ShapeB = query.m_PlaceB = -1;
                if (query.m_Kind == QUERY_DISTANCE || query.m_Kind == QUERY_OVERLAP || query.m_Kind == QUERY_COLLIDE)
                {
                    query.m_ShapeB = FindShape(*scene, t[3]);
                    query.m_PlaceB = FindPlacement(*scene, t[4]);
                    if (query.m_ShapeB < 0 || query.m_PlaceB < 0)
                    {
                        *error = where + "unknown shape or placement";
                        return false;
                    }
                }
                if (query.m_Kind == QUERY_COLLIDE && scene->m_Shapes[query.m_ShapeA].m_Kind == SHAPE_CIRCLE &&
                    scene->m_Shapes[query.m_ShapeB].m_Kind != SHAPE_CIRCLE)
                {
                    *error = where + "collide takes the polygon as shape A";
                    return false;
                }
                if (query.m_ShapeA < 0 || (command != "mass" && query.m_PlaceA < 0))
                {
                    *error = where + "unknown shape or placement";
                    return false;
                }
                for (size_t i = 0; i < numbers.size() && i < 5; ++i)
                    query.m_Args[i] = numbers[i];
                scene->m_Queries.push_back(query);
            }
            else
            {
                *error = where + "unknown command or wrong argument count: '" + command + "'";
                return false;
            }
        }
        return true;
    }

    bool LoadScene(const char* path, Scene* scene, std::string* error)
    {
        FILE* file = fopen(path, "rb");
        if (!file)
        {
            *error = std::string("cannot open ") + path;
            return false;
        }
        std::string text;
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof(buffer), file)) > 0;)
            text.append(buffer, n);
        fclose(file);
        if (!ParseScene(text, scene, error))
        {
            *error = std::string(path) + ", " + *error;
            return false;
        }
        return true;
    }

    std::vector<float> ShapeVertices(const ShapeDesc& shape)
    {
        switch (shape.m_Kind)
        {
        case SHAPE_CIRCLE:
            return {shape.m_X, shape.m_Y};
        case SHAPE_BOX:
            return {-shape.m_X, -shape.m_Y, shape.m_X, -shape.m_Y, shape.m_X, shape.m_Y, -shape.m_X, shape.m_Y};
        case SHAPE_POLYGON:
            return shape.m_Vertices;
        }
        return {};
    }

    void WriteLine(FILE* out, const Query& query, const char* name, const float* values, int count)
    {
        fprintf(out, "%d %s", query.m_Line, name);
        for (int i = 0; i < count; ++i)
            fprintf(out, " %a", (double)values[i]);
        fprintf(out, "\n");
    }

    int RunnerMain(int argc, char** argv, PrepareScene prepare, RunQuery run)
    {
        if (argc != 3)
        {
            fprintf(stderr, "usage: %s SCENE OUTPUT\n", argv[0]);
            return 2;
        }
        Scene scene;
        std::string error;
        void* context = 0;
        if (!LoadScene(argv[1], &scene, &error) || !prepare(scene, &context, &error))
        {
            fprintf(stderr, "%s\n", error.c_str());
            return 2;
        }
        FILE* out = fopen(argv[2], "wb");
        if (!out)
        {
            fprintf(stderr, "cannot write %s\n", argv[2]);
            return 2;
        }
        for (const Query& query : scene.m_Queries)
            run(scene, query, out, context);
        fclose(out);
        return 0;
    }
}
