// The ladder as published, for the tests (the independent reference keeps
// its own copy on purpose): each bound starts a row, and the box sizes 0.025,
// 0.05 and 0.1 are the floats nearest those decimals.
#ifndef ORTAVEX_TESTS_LADDER_H
#define ORTAVEX_TESTS_LADDER_H

#include <vector>

namespace ladder {

// Below the first bound every price takes this box.
constexpr float kFirstBox = 0.025f;

struct Row {
    float from;  // the row's lower bound, itself in the row
    float box;
};

inline const std::vector<Row> &Rows()
{
    static const std::vector<Row> rows = {
        {0.25f, 0.05f}, {0.5f, 0.1f}, {1, 0.25f},  {5, 0.5f},   {20, 1},      {100, 2},
        {200, 5},       {500, 10},    {1000, 20},  {2000, 50},  {5000, 100},  {10000, 200},
    };
    return rows;
}

// The twelve bounds alone.
inline const std::vector<float> &Bounds()
{
    static const std::vector<float> bounds = [] {
        std::vector<float> out;
        for (const Row &row : Rows()) {
            out.push_back(row.from);
        }
        return out;
    }();
    return bounds;
}

}  // namespace ladder

#endif
