// GoogleTest's main for every unit test program, which also prints why a run skipped as a
// CTest label, as run_case.py does for the end-to-end cases: ctest then lists each
// skipped entry's reason in its summary. Only a run all of whose tests skipped (one
// discovered entry that skipped) names its reasons, so that the labels count exactly the
// entries ctest counts as skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

class SkipLabels : public ::testing::EmptyTestEventListener {
    std::set<std::string> reasons;

    void OnTestPartResult(const ::testing::TestPartResult& result) override
    {
        if (!result.skipped())
            return;
        // One line, without the ';' that would cut a CTest label list.
        std::string reason;
        for (char c : std::string(result.message()))
            reason += c == '\n' || c == ';' ? ' ' : c;
        reasons.insert(reason.empty() ? "no reason given" : reason);
    }

    void OnTestProgramEnd(const ::testing::UnitTest& run) override
    {
        if (run.test_to_run_count() == 0 || run.skipped_test_count() != run.test_to_run_count())
            return;
        for (const std::string& reason : reasons)
            std::printf("<CTestLabel>skipped: %s</CTestLabel>\n", reason.c_str());
        std::fflush(stdout);
    }
};

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new SkipLabels);
    return RUN_ALL_TESTS();
}
