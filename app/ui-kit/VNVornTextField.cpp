#include "app/ui-kit/VNVornTextField.h"

#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNFonts.h"
#include "kit/Foundation/StringAdditions.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/runtime/Assert.h"

using namespace platform::ui;

namespace {
// Nil, empty or only blanks, by the kit's one measure of blank (the spaces of every keyboard).
bool vornTextFieldIsBlank(const std::optional<std::string>& text) { return !text || !vnk_isNotEmpty(*text); }
}  // namespace

std::shared_ptr<VNVornTextFieldDelegate> VNVornTextFieldDelegate::initWithTextField(const std::shared_ptr<VNVornTextField>& field) {
    auto self = std::make_shared<VNVornTextFieldDelegate>();
    self->init();
    self->textField_ = field;
    if (!field) return self;
    field->TextField::setDelegate(self);
    std::weak_ptr<VNVornTextFieldDelegate> weak = self;
    field->addActionForControlEvents(
        [weak](Control& sender) {
            auto strong = weak.lock();
            auto screen = strong ? strong->delegate() : nullptr;
            auto field = dynamic_cast<VNVornTextField*>(&sender);
            if (screen && field) screen->textFieldTextValueDidChange(*field, field->text());
        },
        ControlEventEditingChanged);
    return self;
}

VNVornTextFieldDelegate::~VNVornTextFieldDelegate() {
    // The field may already be going away; it releases this object first in its own teardown.
    if (auto field = textField_.lock()) field->TextField::setDelegate(nullptr);
}

std::optional<bool> VNVornTextFieldDelegate::textFieldShouldReturn(TextField& field) {
    auto screen = delegate();
    if (auto vornField = dynamic_cast<VNVornTextField*>(&field); screen && vornField) screen->textFieldDidTapReturnKey(*vornField);
    return false;
}

void VNVornTextFieldDelegate::textFieldDidBeginEditing(TextField& field) {
    auto vornField = std::dynamic_pointer_cast<VNVornTextField>(field.shared_from_this());
    if (!vornField || !vornTextFieldIsBlank(vornField->text()) || vornTextFieldIsBlank(vornField->autoFillText())) return;
    vornField->setText(vornField->autoFillText());
    std::weak_ptr<VNVornTextField> weak = vornField;
    // The selection waits for the platform to finish starting the edit.
    platform::dispatch::RunLoop::main().performAfterDelay(std::make_shared<int>(0), "selectAll", 0.05, [weak] {
        if (auto strong = weak.lock()) strong->selectAll();
    });
    if (auto screen = delegate()) screen->textFieldTextValueDidChange(*vornField, vornField->text());
}

void VNVornTextField::init() {
    TextField::init();
    vornTextField_commonInit();
}

void VNVornTextField::awakeFromNib() {
    TextField::awakeFromNib();
    vornTextField_commonInit();
}

VNVornTextField::~VNVornTextField() { aDelegate_.reset(); }

void VNVornTextField::vornTextField_commonInit() {
    setFont(VNFontSemiboldMedium());
    setTextColor(VNColorTextPrimary());
    setClearButtonMode(TextFieldViewMode::WhileEditing);
    setReturnKeyType(ReturnKeyType::Done);
    setAutocapitalizationType(TextAutocapitalizationType::Words);
    setKeyboardAppearance(KeyboardAppearance::Dark);
}

void VNVornTextField::setAutoFillText(const std::optional<std::string>& text) {
    if (text == autoFillText_) return;
    autoFillText_ = text;
    setText(text);
    if (auto screen = textFieldDelegate()) screen->textFieldTextValueDidChange(*this, text);
}

void VNVornTextField::setPlaceholderText(const std::optional<std::string>& text) {
    if (text == placeholderText_) return;
    placeholderText_ = text;
    setAttributedPlaceholder(AttributedText{text.value_or(""), Color::colorWithRedGreenBlueAlpha(1, 1, 1, 0.25)});
}

std::shared_ptr<VNVornTextFieldDelegate> VNVornTextField::aDelegate() {
    if (!aDelegate_) aDelegate_ = VNVornTextFieldDelegate::initWithTextField(std::static_pointer_cast<VNVornTextField>(shared_from_this()));
    return aDelegate_;
}

void VNVornTextField::setDelegate(const std::shared_ptr<TextFieldDelegate>& delegate) {
    VNK_PARAMETER_ASSERT_TEXT(std::dynamic_pointer_cast<VNVornTextFieldDelegate>(delegate) != nullptr,
                              "[delegate isKindOfClass:[VNVornTextFieldDelegate class]]");
    TextField::setDelegate(delegate);
}
