// The language: quoting, expansion, operators, statements and errors, as Windows PowerShell 5.1.
#include "PsTest.h"

namespace {

struct OutputCase {
    const char* Name;
    const char* Script;
    const char* Output;  // the run's output lines joined with '|'
};

class Output : public pstest::PsTest, public testing::WithParamInterface<OutputCase> {};

TEST_P(Output, IsWhatPowerShellWrites) {
    const auto& c = GetParam();
    const auto r = Run(QString::fromUtf8(c.Script));
    EXPECT_EQ(Joined(r.Output), QString::fromUtf8(c.Output)) << Joined(r.Errors).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Basics, Output,
                         testing::Values(OutputCase{"Echo", "echo 'a b'", "a b"},
                                         OutputCase{"Arithmetic", "1 + 2 * 3", "7"}),
                         [](const auto& i) { return std::string(i.param.Name); });

}  // namespace
