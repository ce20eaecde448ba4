// The key scripts in examples/ replay to the machine files stored beside them.
#include "tests/run_penwold.h"
#include "tests/texts.h"

namespace {

class Example : public ScratchTest, public testing::WithParamInterface<std::string> {};

TEST_P(Example, ReplaysToItsStoredFiles) {
    const std::string& name = GetParam();
    RunResult run = Run(ReadWhole(EXAMPLES / (name + ".keys")));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Files(), (std::vector<std::string>{name + ".gcode", name + ".sbp"}));
    for (const char* format : {".gcode", ".sbp"}) {
        std::string stored = ReadWhole(EXAMPLES / (name + format));
        ASSERT_FALSE(stored.empty());
        EXPECT_EQ(ReadWhole(dir / (name + format)), stored) << name + format;
    }
}

INSTANTIATE_TEST_SUITE_P(Scripts, Example, testing::Values("square", "letter-l"));

using ExamplePreview = ScratchTest;

// The picture of the L's path that the README shows is what --svg draws.
TEST_F(ExamplePreview, TheReadmePictureIsTheLsPreview) {
    fs::copy_file(EXAMPLES / "letter-l.gcode", dir / "letter-l.gcode");
    RunResult run = RunWith({"--svg", "letter-l.gcode"}, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, ReadWhole(EXAMPLES / "letter-l.svg"));
}

}  // namespace
