// The host job list's lookups and its count of recent jobs, on a host item of its own.
#include "model/THyperVServerItem.h"

#include <gtest/gtest.h>

namespace {

// Checks how a host counts its recent jobs, how its job list is searched, and that its pass times
// keep rising. The counting cases run as one parameterized test: the fixture fills a host with the
// same six jobs for each case, and the case supplies the two filter lists and the expected count.
// The remaining tests build their own list or host.
struct CountCase {
    const char* Name;
    // Both lists are comma-separated and an empty one accepts everything; names with spaces are
    // put in quotes.
    const char* States;
    const char* Names;
    int Expected;
};
void PrintTo(const CountCase& c, std::ostream* os) {
    *os << c.Name;
}

class CountNewJobs : public testing::TestWithParam<CountCase> {
protected:
    // Five of the six jobs count by time. Of those, three have state 7, one has 4 and one has 10;
    // the expected numbers below rest on this mix.
    void SetUp() override {
        Since = QDateTime(QDate(2024, 3, 1), QTime(10, 0));
        Add(7, "Taking Snapshot", Since.addSecs(5));
        Add(7, "Restoring", Since);  // at the time counts
        Add(4, "Restoring", Since.addSecs(1));
        Add(7, "Adding Resource", Since.addSecs(2));
        Add(10, "Removing Resource", Since.addSecs(3));
        Add(7, "Taking Snapshot", Since.addSecs(-1));  // before: never counts
    }
    void Add(int state, const char* name, const QDateTime& created) {
        auto job = Host.ConcreteJobCollection.Add();
        job->JobState = state;
        job->ElementName = QString::fromLatin1(name);
        job->CreatedDateTime = created;
    }
    THyperVServerItem Host;
    QDateTime Since;
};

TEST_P(CountNewJobs, CountsJobsCreatedSinceThatMatchBothLists) {
    const CountCase& c = GetParam();
    EXPECT_EQ(Host.CountNewJobs(Since, QString::fromLatin1(c.States), QString::fromLatin1(c.Names)),
              c.Expected);
}

// Both filters must match. State 7 with the two names gives 2, because the other recent Restoring
// job has state 4. States 7 and 10 give 3 + 1 = 4. A state that is not a number matches nothing,
// unlike an empty list. GoogleTest requires the case names to be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Lists, CountNewJobs,
    testing::Values(CountCase{"SnapshotsAndRestores", "7", "\"Taking Snapshot\",Restoring", 2},
                    CountCase{"TheSelectedMachineThreadsList", "7",
                              "\"Taking Snapshot\",Restoring,\"Adding Resource\",\"Removing Resource\"", 3},
                    CountCase{"CompletedOfAnyName", "7", "", 3}, CountCase{"EveryJob", "", "", 5},
                    CountCase{"TwoStates", "7,10", "", 4}, CountCase{"StateNotANumber", "done", "", 0},
                    CountCase{"NamesCompareExactly", "", "restoring", 0}),
    [](const auto& i) { return std::string(i.param.Name); });

TEST(JobListLookups, ByMachineWalksFromTheIndexAndByInstanceIdComparesExactly) {
    TConcreteJobCollection jobs;
    for (const char* machine : {"A", "B", "a"}) jobs.Add()->ComputerSystemName = QString::fromLatin1(machine);
    jobs.Items(1)->InstanceID = "Job-1";
    int from = 0;
    EXPECT_EQ(jobs.ItemByComputerSystemName("a", from), jobs.Items(0));
    // The match left the index at 0, so without this step the same job would be found again. The
    // next search skips B and stops at 2, since machine names ignore case.
    ++from;
    EXPECT_EQ(jobs.ItemByComputerSystemName("a", from), jobs.Items(2));
    EXPECT_EQ(from, 2);
    from = 7;
    EXPECT_EQ(jobs.ItemByComputerSystemName("a", from), nullptr);
    EXPECT_EQ(from, 7);
    EXPECT_EQ(jobs.ItemByInstanceID("Job-1"), jobs.Items(1));
    EXPECT_EQ(jobs.ItemByInstanceID("JOB-1"), nullptr);
    EXPECT_EQ(jobs.NewJob, jobs.Items(2));
}

}  // namespace

// Back-to-back read passes of a host stamp strictly later times, also when many fall within one
// millisecond: each pass's sweep removes exactly what that pass did not see.
TEST(PassTimes, BackToBackPassesOfAHostStampStrictlyLaterTimes) {
    THyperVServerItem host;
    QDateTime last = host.NextPassTime();
    for (int i = 0; i < 1000; ++i) {
        const QDateTime next = host.NextPassTime();
        ASSERT_LT(last, next) << "pass " << i;
        last = next;
    }
}
