// The gate around a thread's host calls: a thread left behind inside a call gets ThreadAbandoned
// instead of the call's outcome, and never reaches the provider again.
#include "platform/wmi/CallGate.h"
#include "platform/wmi/Wmi.h"
#include "tests/platform/wmi/TestProvider.h"
#include "tests/platform/wmi/WmiTestUtil.h"

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace wmi;
using wmitest::ScopedProvider;
using wmitest::TestProvider;

namespace {

const QString Vm1Path =
    "\\\\TESTHOST\\root\\test:Test_Machine.CreationClassName=\"Test_Machine\",Name=\"VM1\"";

// A method that holds its caller until released, then answers or fails.
class HeldMethod {
public:
    explicit HeldMethod(TestProvider& provider) {
        provider.SetMethodHandler([this](const QString&, const QString&, const ObjectData*) {
            std::unique_lock lock(FMutex);
            FEntered = true;
            FChanged.notify_all();
            FChanged.wait(lock, [&] { return FReleased; });
            if (FFails) throw Error(codes::AccessDenied);
            auto out = std::make_shared<ObjectData>();
            out->ClassName = QStringLiteral("__PARAMETERS");
            PropertyData p;
            p.Name = QStringLiteral("ReturnValue");
            p.Type = CimType::UInt32;
            p.Value = Variant(0);
            out->Properties.push_back(p);
            return std::shared_ptr<const ObjectData>(out);
        });
    }
    void WaitEntered() {
        std::unique_lock lock(FMutex);
        FChanged.wait(lock, [&] { return FEntered; });
    }
    void Release(bool fails) {
        std::scoped_lock lock(FMutex);
        FFails = fails;
        FReleased = true;
        FChanged.notify_all();
    }

private:
    std::mutex FMutex;
    std::condition_variable FChanged;
    bool FEntered = false, FReleased = false, FFails = false;
};

enum class Outcome { Answered, Failed, LeftBehind };

struct GateCase {
    const char* Name;
    bool Fails;    // the held call fails once released
    bool Abandon;  // the owner leaves the thread behind while the call is held
    Outcome Expected;
};
void PrintTo(const GateCase& c, std::ostream* os) {
    *os << c.Name;
}

class CallGateTest : public testing::TestWithParam<GateCase> {
protected:
    std::shared_ptr<TestProvider> Provider = std::make_shared<TestProvider>(QStringList{"TESTHOST"});
    ScopedProvider Registration{Provider};
};

}  // namespace

TEST_P(CallGateTest, AThreadLeftBehindGetsThreadAbandonedWhateverTheCallDid) {
    const GateCase c = GetParam();
    HeldMethod held(*Provider);
    CallGate gate;
    Outcome outcome{};
    int requestsAfter = 0;
    bool abandonedSeen = false;
    std::thread worker([&] {
        BindGate bind(&gate);
        Services svc = Locator().ConnectServer("TESTHOST", "root\\test");
        try {
            svc.ExecMethod(Vm1Path, "Ping");
            outcome = Outcome::Answered;
        } catch (const Error&) {
            outcome = Outcome::Failed;
        } catch (const ThreadAbandoned&) {
            outcome = Outcome::LeftBehind;
            abandonedSeen = ThisThreadAbandoned();
            // A thread left behind never reaches the provider again.
            const auto before = Provider->Requests().size();
            try {
                svc.Get(Vm1Path);
            } catch (const ThreadAbandoned&) {
            }
            requestsAfter = static_cast<int>(Provider->Requests().size() - before);
        }
    });
    held.WaitEntered();
    EXPECT_TRUE(gate.InCall());
    if (c.Abandon) {
        EXPECT_TRUE(gate.Abandon());
        EXPECT_TRUE(gate.Abandon());  // asking again changes nothing
        EXPECT_EQ(ThreadsLeftBehind(), 1);
    }
    held.Release(c.Fails);
    worker.join();
    EXPECT_EQ(outcome, c.Expected);
    EXPECT_EQ(gate.Abandoned(), c.Abandon);
    EXPECT_EQ(abandonedSeen, c.Abandon);
    EXPECT_EQ(requestsAfter, 0);
    EXPECT_EQ(ThreadsLeftBehind(), 0);  // the thread has unwound past its gate
}

INSTANTIATE_TEST_SUITE_P(Cases, CallGateTest,
                         testing::Values(GateCase{"Answers", false, false, Outcome::Answered},
                                         GateCase{"Fails", true, false, Outcome::Failed},
                                         GateCase{"AnswersAfterLeftBehind", false, true, Outcome::LeftBehind},
                                         GateCase{"FailsAfterLeftBehind", true, true, Outcome::LeftBehind}),
                         [](const testing::TestParamInfo<GateCase>& info) {
                             return std::string(info.param.Name);
                         });

TEST(CallGate, AThreadInItsOwnCodeIsNeverLeftBehindAndAThreadWithoutAGateNeverIs) {
    auto provider = std::make_shared<TestProvider>(QStringList{"TESTHOST"});
    ScopedProvider registration{provider};
    CallGate gate;
    {
        BindGate bind(&gate);
        Services svc = Locator().ConnectServer("TESTHOST", "root\\test");
        EXPECT_FALSE(gate.InCall());
        EXPECT_FALSE(gate.Abandon());  // between calls: the owner has to wait
        EXPECT_NO_THROW(svc.Get(Vm1Path));
        // A failing call leaves the gate as it found it.
        EXPECT_THROW(svc.Get("Test_Machine.CreationClassName=\"Test_Machine\",Name=\"none\""), Error);
        EXPECT_FALSE(gate.InCall());
        EXPECT_FALSE(gate.Abandoned());
    }
    EXPECT_FALSE(ThisThreadAbandoned());
    EXPECT_NO_THROW(Locator().ConnectServer("TESTHOST", "root\\test").Get(Vm1Path));
}
