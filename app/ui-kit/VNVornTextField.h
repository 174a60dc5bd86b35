#pragma once
// The app's themed single-line text field. Its own small platform delegate turns the platform's
// callbacks into two messages for the screen (text changed, return tapped), and it pre-fills a
// suggested text that is selected as editing starts, so the first keystroke replaces it.

#include "platform/ui/View.h"

#include <memory>
#include <optional>
#include <string>

class VNVornTextField;

// What a screen hears from the field. (The platform's C++ cannot give a protocol and a class
// one name: the protocol carries the suffix.) Both messages are optional.
class VNVornTextFieldDelegateProtocol {
public:
    virtual ~VNVornTextFieldDelegateProtocol() = default;
    virtual void textFieldTextValueDidChange(VNVornTextField&, const std::optional<std::string>&) {}
    virtual void textFieldDidTapReturnKey(VNVornTextField&) {}
};

class VNVornTextFieldDelegate : public platform::runtime::Object, public platform::ui::TextFieldDelegate {
    VN_CLASS(VNVornTextFieldDelegate, Object)

    // Becomes the field's platform delegate and listens to its editing changes.
    static std::shared_ptr<VNVornTextFieldDelegate> initWithTextField(const std::shared_ptr<VNVornTextField>& field);
    ~VNVornTextFieldDelegate() override;

    std::shared_ptr<VNVornTextField> textField() const { return textField_.lock(); }
    std::shared_ptr<VNVornTextFieldDelegateProtocol> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<VNVornTextFieldDelegateProtocol>& delegate) { delegate_ = delegate; }

    // Tells the screen and answers no: the screen decides what return does.
    std::optional<bool> textFieldShouldReturn(platform::ui::TextField& field) override;
    void textFieldDidBeginEditing(platform::ui::TextField& field) override;

private:
    std::weak_ptr<VNVornTextField> textField_;
    std::weak_ptr<VNVornTextFieldDelegateProtocol> delegate_;
};

class VNVornTextField : public platform::ui::TextField {
    VN_CLASS(VNVornTextField, TextField)

    void init() override;
    void awakeFromNib() override;
    ~VNVornTextField() override;
    void vornTextField_commonInit();

    const std::optional<std::string>& autoFillText() const { return autoFillText_; }
    void setAutoFillText(const std::optional<std::string>& text);
    const std::optional<std::string>& placeholderText() const { return placeholderText_; }
    void setPlaceholderText(const std::optional<std::string>& text);

    // Made on first use.
    std::shared_ptr<VNVornTextFieldDelegate> aDelegate();
    std::shared_ptr<VNVornTextFieldDelegateProtocol> textFieldDelegate() { return aDelegate()->delegate(); }
    void setTextFieldDelegate(const std::shared_ptr<VNVornTextFieldDelegateProtocol>& delegate) { aDelegate()->setDelegate(delegate); }
    // Anything but the field's own delegate object is logged, then set all the same.
    void setDelegate(const std::shared_ptr<platform::ui::TextFieldDelegate>& delegate) override;

private:
    std::optional<std::string> autoFillText_;
    std::optional<std::string> placeholderText_;
    std::shared_ptr<VNVornTextFieldDelegate> aDelegate_;
};
