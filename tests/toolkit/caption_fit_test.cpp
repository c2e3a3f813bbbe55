// How much the layout grows for the buttons' captions: never below 1, and the tightest button
// decides.
#include <gtest/gtest.h>

#include "toolkit/caption_fit.h"

namespace {

TEST(CaptionFit, TheSmallestFactorAtWhichEveryCaptionFits)
{
    using toolkit::Caption_Room;
    const struct {
        const char* what;
        // Each room reads as caption width, margin, button width. A button needs (caption +
        // margin) / width: {64, 4, 57} gives 68 / 57, {61, 4, 57} only 65 / 57, so the larger
        // ratio is the result.
        Caption_Room first;
        Caption_Room second;
        double scale;
    } cases[] = {
        {"both fit, one with room to spare", {40, 4, 57}, {50, 4, 57}, 1.0},
        {"one fits exactly", {53, 4, 57}, {30, 4, 57}, 1.0},
        {"a font smaller than the layout's is no reason to shrink", {10, 4, 57}, {10, 4, 57}, 1.0},
        {"one caption too wide", {64, 4, 57}, {50, 4, 57}, 68.0 / 57},
        {"the tighter of two decides", {61, 4, 57}, {64, 4, 57}, 68.0 / 57},
        {"the margin counts, not the caption alone", {55, 8, 57}, {10, 0, 57}, 63.0 / 57},
        {"a button of no width is left out", {500, 4, 0}, {50, 4, 57}, 1.0},
    };
    // A width of 0 gives no usable ratio, so that button must not take part.
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(toolkit::caption_fit_scale({c.first, c.second}), c.scale) << c.what;
    // With no buttons the factor stays 1.
    EXPECT_DOUBLE_EQ(toolkit::caption_fit_scale({}), 1.0);
}

}  // namespace
