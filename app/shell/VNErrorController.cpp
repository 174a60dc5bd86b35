/*
 * Turns errors into alerts or toasts, mostly by first rewriting them as VNErrorDomain errors whose
 * user info holds a title, a text and a subtext. transmogrifiedErrorOfType picks the rewriting by
 * type; the alert and toast entry points read the strings back and pass them to one builder each.
 * Container errors skip the rewriting: they are recognised by their domain and show the header and
 * message they carry, with generic wording where needed. Generic errors have an alert of their own
 * but no toast.
 */
#include "app/shell/VNErrorController.h"

#include "app/ui-kit/VNAlertView.h"
#include "app/ui-kit/VNAppearance.h"
#include "app/ui-kit/VNTextFormatting.h"
#include "app/ui-kit/VNToastNotificationManager.h"
#include "kit/model/VNKContainer.h"
#include "platform/runtime/Assert.h"
#include "platform/runtime/Idioms.h"

using platform::Error;
using platform::ErrorPtr;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

// A string is returned as it is and an object through its description; anything else, a missing
// key included, gives nullopt, which lets callers choose their own fallback.
std::optional<std::string> stringFor(const Dictionary& info, const std::string& key) {
    auto value = info.objectForKey(key);
    if (value.isString()) return value.stringValue();
    if (auto object = value.object()) return value.description();
    return std::nullopt;
}

// Absent and empty text count as the same here, unlike a plain test of the optional, which takes
// "" as present.
bool isEmpty(const std::optional<std::string>& text) { return !text || text->empty(); }

void assertThat(bool condition, const char* text) {
    if (!condition) platform::runtime::assertionFailure(__func__, __FILE__, __LINE__, text);
}

// Until the camera-upload and playback screens bring their own wording, their errors read as
// any kit error does, under their own type.
ErrorPtr transformedAs(const ErrorPtr& error, int64_t type) {
    // The general rewriting supplies the strings and only the code is replaced, so a playback
    // error reads like a kit error but still passes the code check in transmogrifiedErrorOfType.
    auto general = VNGeneralVornKitErrorTransmogrifier::transmogrifiedErrorFromError(error);
    return general ? Error::make(VNErrorDomain, type, general->userInfo()) : nullptr;
}

}  // namespace

std::string VNErrorGenericContainerErrorTitle() {
    return VNLocalizedString("Generic title for errors coming from a MediaContainer from server", "Uh-oh!");
}

std::string VNErrorGenericContainerErrorMessage() {
    return VNLocalizedString("Generic message for errors coming from a MediaContainer from server",
                             "Something went wrong. Please try again.");
}

bool vnk_isContainerError(const Error& error) { return error.domain() == VNKContainerErrorDomain; }
std::optional<std::string> vnk_header(const Error& error) { return stringFor(error.userInfo(), VNKContainerErrorHeaderKey); }
std::optional<std::string> vnk_message(const Error& error) { return stringFor(error.userInfo(), VNKContainerErrorMessageKey); }

// Accepts a null error: the result then has the title "Uh-oh!", the backup message as text and no
// subtext. An error with an empty description gets the same backup message.
ErrorPtr VNGeneralVornKitErrorTransmogrifier::transmogrifiedErrorFromError(const ErrorPtr& error) {
    Dictionary info;
    info.setObjectForKey(Value(VNLocalizedString("General VornKit Error prompt title", "Uh-oh!")), VNErrorTitleUserInfoKey);
    std::string text = error ? error->localizedDescription() : std::string();
    if (text.empty()) text = VNLocalizedString("General VornKit Error backup message", "Something went wrong. Please try again.");
    info.setObjectForKey(Value(text), VNErrorTextUserInfoKey);
    if (error) {
        // The subtext key is set only for a reason with something in it, so readers find either
        // real text or no key at all.
        if (auto reason = stringFor(error->userInfo(), "NSLocalizedFailureReason"); !isEmpty(reason))
            info.setObjectForKey(Value(*reason), VNErrorSubtextUserInfoKey);
    }
    return Error::make(VNErrorDomain, VNErrorTypeVornKit, std::move(info));
}

ErrorPtr VNErrorController::transmogrifiedErrorOfType(const ErrorPtr& error, int64_t type) {
    ErrorPtr result;
    switch (type) {
        // Passed through unchanged, so the caller must already have given the error the code
        // VNErrorTypeUserDefined; the check at the end tests for it.
        case VNErrorTypeUserDefined: result = error; break;
        case VNErrorTypeCameraUpload:
        case VNErrorTypePlayback: result = transformedAs(error, type); break;
        case VNErrorTypeVornKit:
            // Container errors and generic ones have no rewritten form. Null tells the caller so,
            // and the alert entry point handles both before it asks.
            if (error && vnk_isContainerError(*error)) return nullptr;
            result = VNGeneralVornKitErrorTransmogrifier::transmogrifiedErrorFromError(error);
            break;
        case VNErrorTypeGeneric: return nullptr;
        default:
            platform::runtime::assertionFailure(__func__, __FILE__, __LINE__,
                                                "You should add support for this error type in a separate category.");
            return nullptr;
    }
    // Indexed by type, so the order of these texts has to follow the values of the four
    // enumerators. Types without a text have returned before this point.
    static const char* const checks[] = {"xmogError.code == VNErrorTypeUserDefined", "xmogError.code == VNErrorTypeCameraUpload",
                                         "xmogError.code == VNErrorTypeVornKit", "xmogError.code == VNErrorTypePlayback"};
    assertThat(result && result->code() == type, checks[type]);
    return result;
}

std::shared_ptr<VNAlertViewController> VNErrorController::alertViewControllerForErrorOfType(const ErrorPtr& error, int64_t type) {
    // These two cases must come first, since transmogrifiedErrorOfType returns null for both and
    // no alert would be made.
    if (type == VNErrorTypeGeneric) return alertViewControllerForGenericError(error);
    if (type == VNErrorTypeVornKit && error && vnk_isContainerError(*error)) return alertViewControllerForContainerError(error);
    auto transformed = transmogrifiedErrorOfType(error, type);
    if (!transformed) return nullptr;
    assertThat(transformed->domain() == VNErrorDomain, "[xmogError.domain isEqualToString:VNErrorDomain]");
    const auto& info = transformed->userInfo();
    auto alert = alertViewControllerWithErrorTitleErrorTextErrorSubtext(
        stringFor(info, VNErrorTitleUserInfoKey), stringFor(info, VNErrorTextUserInfoKey), stringFor(info, VNErrorSubtextUserInfoKey));
    auto url = stringFor(info, VNErrorDetailURLUserInfoKey);
    // The second button appears only when the error names a page to open. Its title comes from the
    // error too, with "Learn More" when that is absent or empty.
    if (!isEmpty(url)) {
        auto title = stringFor(info, VNErrorDetailURLButtonTitleInfoKey);
        auto button = vn::make<VNAlertViewButtonModel>();
        button->setTitle(isEmpty(title) ? VNLocalizedString("Learn More button title in error alert views", "Learn More") : *title);
        button->setAccessibilityTitle("error");
        // The block runs when the button is pressed, long after this method has returned, so it
        // captures its own copy of the address.
        const std::string address = *url;
        button->actionBlock = [address](const auto&, const auto&) { vn_presentURL(address); };
        alert->addButtonViewModel(button);
    }
    return alert;
}

std::shared_ptr<VNAlertViewController> VNErrorController::alertViewControllerForContainerError(const ErrorPtr& error) {
    assertThat(error && vnk_isContainerError(*error), "[error vnk_isContainerError]");
    auto header = error ? vnk_header(*error) : std::nullopt;
    auto message = error ? vnk_message(*error) : std::nullopt;
    // Header and message fall back separately: an error with only a message is shown with that
    // message under the generic title.
    return alertViewControllerWithErrorTitleErrorTextErrorSubtext(header ? header : VNErrorGenericContainerErrorTitle(),
                                                                  message ? message : VNErrorGenericContainerErrorMessage(), "");
}

std::shared_ptr<VNAlertViewController> VNErrorController::alertViewControllerForGenericError(const ErrorPtr& error) {
    // The number goes into the subtext, below the error's own description; a null error is shown
    // with code 0.
    const std::string code = VNStringWithInteger(VNLocalizedString("Error code in alert", "Code: %@"), error ? error->code() : 0);
    return alertViewControllerWithErrorTitleErrorTextErrorSubtext(
        VNLocalizedString("Generic error message title", "Uh oh! A problem occurred"),
        error ? error->localizedDescription() : std::string(), code);
}

std::shared_ptr<VNAlertViewController> VNErrorController::alertViewControllerWithErrorTitleErrorTextErrorSubtext(
    const std::optional<std::string>& title, const std::optional<std::string>& text, const std::optional<std::string>& subtext) {
    // Title and text are required, while the subtext may be absent and is passed on as it is.
    assertThat(!isEmpty(title) && !isEmpty(text), "!VNKIsEmpty(errorTitle) && !VNKIsEmpty(errorText)");
    auto model = vn::make<VNAlertViewModel>();
    model->setAlertTitle(title.value_or(""));
    model->setMainText(text.value_or(""));
    model->setSecondaryText(subtext);
    auto ok = vn::make<VNAlertViewButtonModel>();
    ok->setTitle(VNLocalizedString("OK", "OK"));
    ok->setAccessibilityTitle("ok");
    // The OK button is given to the constructor, so each alert built here has it; further buttons,
    // such as the one for a detail page, are added by the caller afterwards.
    return vn::make<VNAlertViewController>(model, ok);
}

void showWithErrorOfType(VNToastNotificationManager& toasts, const ErrorPtr& error, int64_t type, bool includingTitle) {
    // Container errors leave before includingTitle is looked at: their toast shows the server's
    // header whenever there is one.
    if (type == VNErrorTypeVornKit && error && vnk_isContainerError(*error)) {
        showForContainerError(toasts, error);
        return;
    }
    auto transformed = VNErrorController::transmogrifiedErrorOfType(error, type);
    // Null here includes VNErrorTypeGeneric, so a generic error shows no toast, although it does
    // have an alert.
    if (!transformed) return;
    assertThat(transformed->domain() == VNErrorDomain, "[xmogError.domain isEqualToString:VNErrorDomain]");
    const auto& info = transformed->userInfo();
    showWithErrorTitleErrorTextErrorSubtext(toasts, includingTitle ? stringFor(info, VNErrorTitleUserInfoKey) : std::nullopt,
                                            stringFor(info, VNErrorTextUserInfoKey), stringFor(info, VNErrorSubtextUserInfoKey));
}

void showForContainerError(VNToastNotificationManager& toasts, const ErrorPtr& error) {
    assertThat(error && vnk_isContainerError(*error), "[error vnk_isContainerError]");
    auto message = error ? vnk_message(*error) : std::nullopt;
    // Unlike the alert, the toast has no generic title: a missing header is simply left out, and
    // only the message has a fallback.
    showWithErrorTitleErrorTextErrorSubtext(toasts, error ? vnk_header(*error) : std::nullopt,
                                            message ? message : VNErrorGenericContainerErrorMessage(), std::nullopt);
}

void showWithErrorTitleErrorTextErrorSubtext(VNToastNotificationManager& toasts, const std::optional<std::string>& title,
                                             const std::optional<std::string>& text, const std::optional<std::string>& subtext) {
    std::string joined;
    // Empty parts are skipped before the line break is added, so no blank lines arise: title
    // "Uh-oh!", no text and subtext "Try later" give two lines. If all three are empty, no toast
    // is shown.
    for (const auto& part : {title, text, subtext}) {
        if (isEmpty(part)) continue;
        if (!joined.empty()) joined += "\n";
        joined += *part;
    }
    if (!joined.empty()) toasts.showWithText(joined);
}
