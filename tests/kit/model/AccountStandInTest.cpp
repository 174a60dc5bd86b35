/*
 * Puts a controller on top of a fake account manager and checks that each account change reaches
 * the delegate as a will/did pair around the assignment. The delegate notes the account name
 * visible at the time of each call, so one list of strings proves both the order and the moment
 * the new account takes over.
 */
#include "tests/support/kitfakes/FakeAccountManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class RecordingDelegate : public VNKAccountControllerDelegate {
public:
    void accountControllerWillChangeAccount(VNKAccountController& c) override { calls.push_back("will:" + name(c)); }
    void accountControllerDidChangeAccount(VNKAccountController& c) override { calls.push_back("did:" + name(c)); }
    // A dash stands for no account or for an account without a username.
    static std::string name(VNKAccountController& c) { return c.account() && c.account()->username ? *c.account()->username : "-"; }
    std::vector<std::string> calls;
};

}  // namespace

TEST(AccountStandIn, ControllerForwardsEveryAccountChangeAroundTheAssignment) {
    auto manager = std::make_shared<FakeAccountManager>();
    auto controller = vn::make<FakeAccountController>(manager);
    auto delegate = std::make_shared<RecordingDelegate>();
    controller->setDelegate(delegate);

    auto account = std::make_shared<VNKAccount>();
    account->username = "ada";
    manager->setAccount(account);
    manager->setAccount(nullptr);
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"will:-", "did:ada", "will:ada", "did:-"}));

    delegate.reset();  // held weakly: a gone delegate is simply not called
    manager->setAccount(account);
    EXPECT_EQ(controller->account(), account);
}
