#pragma once
// The first-run screens: the base every one of them shares (the coordinator as weak data source
// and delegate, a transparent look) and the welcome screen shown while the federated sign-in
// options are off. The other screens of the flow come with the sign-in screens.

#include "app/shell/capabilities/VNViewController.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

#include <memory>
#include <optional>
#include <string>

class VNNewFirstRunViewController;
class VNFirstRunWelcomeViewController;
class VNRoundRectangleButton;

class VNNewFirstRunViewControllerDataSource {
public:
    virtual ~VNNewFirstRunViewControllerDataSource() = default;
    virtual std::optional<std::string> firstRunViewControllerActiveServerName(VNNewFirstRunViewController&) { return std::nullopt; }
    virtual std::optional<std::string> firstRunViewControllerUserEmail(VNNewFirstRunViewController&) { return std::nullopt; }
    virtual bool firstRunViewControllerWasSignUpSkipped(VNNewFirstRunViewController&) { return false; }
};

class VNNewFirstRunViewControllerDelegate {
public:
    virtual ~VNNewFirstRunViewControllerDelegate() = default;
    virtual void firstRunViewControllerDidFinishStep(VNNewFirstRunViewController&) {}
};

class VNFirstRunWelcomeViewControllerDelegate : public virtual VNNewFirstRunViewControllerDelegate {
public:
    virtual void welcomeViewControllerDidPressSignInButton(VNFirstRunWelcomeViewController&) {}
    virtual void welcomeViewControllerDidPressSignUpButton(VNFirstRunWelcomeViewController&) {}
    virtual void welcomeViewControllerDidPressWhySignInButton(VNFirstRunWelcomeViewController&) {}
    virtual void welcomeViewControllerDidPressTermsAndConditionsButton(VNFirstRunWelcomeViewController&) {}
};

class VNNewFirstRunViewController : public platform::ui::ViewController, public VNViewController {
    VN_CLASS(VNNewFirstRunViewController, ViewController)

    // Every screen answers its own title.
    std::optional<std::string> title() const override { return std::nullopt; }

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    virtual void configureAppearance();
    virtual void configureActions() {}
    // Back to the idle, empty state.
    virtual void resetState() {}

    std::shared_ptr<VNNewFirstRunViewControllerDataSource> dataSource() const { return dataSource_.lock(); }
    void setDataSource(std::weak_ptr<VNNewFirstRunViewControllerDataSource> dataSource) { dataSource_ = std::move(dataSource); }
    std::shared_ptr<VNNewFirstRunViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VNNewFirstRunViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }

private:
    std::weak_ptr<VNNewFirstRunViewControllerDataSource> dataSource_;
    std::weak_ptr<VNNewFirstRunViewControllerDelegate> delegate_;
};

// The welcome screen's common base; the variant with the federated sign-in options comes with
// the sign-in screens.
class VNFirstRunWelcomeViewController : public VNNewFirstRunViewController {
    VN_CLASS(VNFirstRunWelcomeViewController, VNNewFirstRunViewController)

protected:
    std::shared_ptr<VNFirstRunWelcomeViewControllerDelegate> welcomeDelegate() const;
};

class VNOldFirstRunWelcomeViewController : public VNFirstRunWelcomeViewController {
    VN_CLASS(VNOldFirstRunWelcomeViewController, VNFirstRunWelcomeViewController)

    std::shared_ptr<platform::ui::Label> taglineLabel;
    std::shared_ptr<VNRoundRectangleButton> signupButton;

    void loadView() override;
    void viewDidLoad() override;
    void signUp();
};
