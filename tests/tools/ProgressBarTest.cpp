// The render's progress line fits the terminal it is drawn on, however narrow.

#include "ProgressBar.h"

#include <gtest/gtest.h>

namespace {

ProgressFields Halfway() {
    ProgressFields f;
    f.nFrames = 732;
    f.nTotalFrames = 1464;
    f.dSpeed = 6.5;
    f.dSecondsLeft = 4.6;
    return f;
}

} // namespace

TEST(ProgressText, NarrowTerminalsShrinkTheBarThenDropTheLeastImportantFields) {
    struct Case {
        int nColumns;
        const char* text;
    };
    const Case cases[] = {
        {0, "[############            ]  50%  732/1464 frames  6.5x real time  0:05 left"},
        {80, "[############            ]  50%  732/1464 frames  6.5x real time  0:05 left"},
        {70, "[#########         ]  50%  732/1464 frames  6.5x real time  0:05 left"},
        {62, "[#####     ]  50%  732/1464 frames  6.5x real time  0:05 left"},
        {61, " 50%  732/1464 frames  6.5x real time  0:05 left"},
        {40, " 50%  6.5x real time  0:05 left"},
        {20, " 50%  0:05 left"},
        {10, " 50%"},
        {4, ""},
        {1, ""},
    };
    for (const Case& c : cases) {
        const std::string text = ProgressText(Halfway(), c.nColumns);
        EXPECT_EQ(text, c.text) << c.nColumns << " columns";
        EXPECT_LT(text.size(), size_t(c.nColumns <= 0 ? 80 : c.nColumns)) << c.nColumns;
    }
}

TEST(ProgressText, WithoutATotalTheFramesAreWhatStays) {
    ProgressFields f;
    f.nFrames = 10;
    f.dSpeed = 2;
    EXPECT_EQ(ProgressText(f, 80), "10 frames  2.0x real time");
    EXPECT_EQ(ProgressText(f, 20), "10 frames");
    EXPECT_EQ(ProgressText(f, 5), "");
}
